// The cartridge extras of the launcher model on files the tests write: the password block and
// file, the battery save and its backup, the MSU-1 copy, the ROM patch cache (over the patches
// make_patches.py encodes, with SHA-1s from hashlib) and the small switches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher_binds.h"
#include "launcher_model.h"
#include "patch_fixtures.h"
#include "platform.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace plat = Velkaroth::platform;

namespace {

// Runs the launcher model's extras against real files in a scratch folder and then reads back both
// the model's fields and the bytes on disk. The Extras fixture owns the paths and a view that
// points at them; a test edits the view, calls init() to build the model from it, and then calls
// the model's functions. A change to the view counts from the next init(), so that order matters.
// Failed writes are brought about by a hook that makes renames fail, which shows that old files
// survive. Patch results are compared with digests and sizes from the fixture manifest.
std::vector<uint8_t> bytes_of(const fs::path &p) {
    std::vector<uint8_t> data;
    std::string err;
    // Reads at most 1 << 26 = 67,108,864 bytes. The result and err are dropped, so a failed read
    // shows up in the tests as bytes or a size that don't match.
    plat::read_whole_file(p, uint64_t{1} << 26, data, err);
    return data;
}

std::string text_of(const fs::path &p) {
    const auto b = bytes_of(p);
    return std::string(b.begin(), b.end());
}

// The stream is a temporary and closes at the end of the statement, so the text is in the file
// before the next line runs. Binary mode keeps "\r\n" as written.
void put(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

void put(const fs::path &p, const std::vector<uint8_t> &data) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Fails the rename step alone with an I/O error; 0 lets the other steps go on. A write therefore
// gets as far as its temporary file and breaks at the moment it would replace the target.
int fail_renames(plat::FileStep step, const fs::path &) { return step == plat::FileStep::rename ? EIO : 0; }

// Keeps the fault hook set for one scope. The hook belongs to no model, so it has to be taken off
// again before other file work is expected to succeed.
struct RenameFault {
    RenameFault() { plat::set_file_fault_hook(fail_renames); }
    ~RenameFault() { plat::set_file_fault_hook(nullptr); }
};

// A Super Nintendo game in a scratch folder, every extra offered; the view's texts point into the
// fixture, which outlives the model.
struct Extras : testing::Test {
    // Comes first because the path members below are built from it in declaration order; for the
    // same reason it is destroyed after them.
    testsupport::TempDir tmp;
    std::string save = (tmp.path() / "game.sav").string();
    std::string srm = (tmp.path() / "game.srm").string();
    std::string text_file = (tmp.path() / "password.txt").string();
    std::string cache = (tmp.path() / "cache").string();
    // Owns the digest text that sha1_list points to, which the view in turn points to.
    std::string builtin_sha1;
    const char *sha1_list[1] = {nullptr};
    LauncherGameInfoView view{};
    // Declared after the strings and the view, so it is destroyed before them and never outlives
    // the texts it was given.
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherModel *m = model.get();

    Extras() {
        lm_set_exe_dir_for_test("");
        std::memset(&view, 0, sizeof view);
        view.title = "Patch Test";
        view.platform_name = "SUPER NINTENDO";
        view.sram_path = srm.c_str();
        view.password_save_path = save.c_str();
        view.msu1_offered = 1;
        view.solar_offered = view.integer_scale_offered = view.hdpack_offered = view.zapper_offered = 1;
        view.rom_patch_offered = 1;
        view.patch_cache_dir = cache.c_str();
    }
    // Undoes the constructor's override of the executable folder, so that it doesn't carry over
    // into later tests.
    ~Extras() override { lm_set_exe_dir_for_test(nullptr); }

    // The model over view, with rom (a fixture name copied into the scratch folder, or "") chosen;
    // verified makes the ROM's hashlib SHA-1 the game's own.
    void init(const std::string &rom = "", bool verified = true) {
        std::string path;
        if (!rom.empty()) {
            path = (tmp.path() / rom).string();
            // Overwriting is needed since tests call init() several times with the same ROM;
            // copy_file would otherwise throw on the second call.
            fs::copy_file(patch_fixtures::dir() / rom, path, fs::copy_options::overwrite_existing);
            builtin_sha1 = patch_fixtures::manifest().file_sha1.at(rom);
            // Taken again after every assignment, because assigning to builtin_sha1 may move its
            // buffer.
            sha1_list[0] = builtin_sha1.c_str();
            // With no digest list the same ROM gets verdict 2 instead of 1. When rom is empty this
            // block is skipped, and the digest fields keep what the last init() gave them.
            view.builtin_sha1 = verified ? sha1_list : nullptr;
            view.builtin_sha1_count = verified ? 1 : 0;
        }
        lm_model_init_view(m, nullptr, &view, path.empty() ? nullptr : path.c_str());
    }

    // Copies a patch fixture into the scratch folder and returns the copy's path, so the tests
    // never work on the fixture itself.
    std::string patch(const std::string &name) {
        const std::string p = (tmp.path() / name).string();
        fs::copy_file(patch_fixtures::dir() / name, p, fs::copy_options::overwrite_existing);
        return p;
    }
};

/* [SECTION] Password */

TEST_F(Extras, PasswordCommittedToAMissingSaveMakesTheBlockAndReloadsInThreeGroups) {
    // A save size of 0 or less means 2,048 bytes, and a negative offset means 0. The file grows
    // when the 22-byte block would not fit: offset 3000 gives 3000 + 22 = 3022. A large enough
    // size is kept, as in the 4,096 row.
    struct Row {
        int save_size, offset;
        size_t file_size;
    } rows[] = {{0, 0, 2048}, {0, 3000, 3022}, {4096, 100, 4096}, {-5, -7, 2048}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.offset);
        fs::remove(save);
        view.password_save_size = row.save_size;
        view.password_offset = row.offset;
        init();
        launcher_model_password_commit(m, "1234-5678-1234\n");
        const auto file = bytes_of(save);
        ASSERT_EQ(file.size(), row.file_size);
        const size_t at = row.offset > 0 ? static_cast<size_t>(row.offset) : 0;
        // Eight bytes of magic with its NUL, version 1 at index 8, the twelve digits as values 1
        // to 8 at 9 to 20, and the check byte at 21.
        const uint8_t block[22] = {'K', 'P', 'L', 'P', 'A', 'S', 'S', 0, 1, 1, 2,
                                   3,   4,   5,   6,   7,   8,   1,   2, 3, 4, 0x56};
        EXPECT_EQ(std::memcmp(file.data() + at, block, sizeof block), 0);
        size_t nonzero = 0;
        for (uint8_t b : file)
            nonzero += b != 0;
        EXPECT_EQ(nonzero, 21u); // the block's NUL is its only zero
        EXPECT_STREQ(m->password_text, "1234-5678-1234");
        // Built anew so that the text has to come from the file and not from what the commit left
        // in memory.
        init();
        EXPECT_STREQ(m->password_text, "1234-5678-1234");
    }
}

TEST_F(Extras, PasswordsOutsideTwelveDigitsOneToEightWriteNothing) {
    init();
    // In turn: a 9, a 0, thirteen digits, eleven digits, a letter and nothing at all. The save
    // doesn't exist beforehand, so creating it, even empty, would fail the check.
    for (const char *text :
         {"1234-5678-1239", "0234 5678 1234", "1234-5678-12341", "1234-5678-123", "12a4-5678-1234", ""}) {
        launcher_model_password_commit(m, text);
        EXPECT_FALSE(fs::exists(save)) << text;
    }
    // Blanks, line ends and dashes may stand anywhere; the twelve digits count, and the text is
    // put back into groups of four.
    launcher_model_password_commit(m, " 1234\t5678\r\n-1234 ");
    EXPECT_STREQ(m->password_text, "1234-5678-1234");
}

TEST_F(Extras, DamagedPasswordBlocksShowNoPassword) {
    // Moves the block away from the start of the file, so the rows below add 16 to the index
    // inside the block.
    view.password_offset = 16;
    init();
    launcher_model_password_commit(m, "888877776666");
    ASSERT_STREQ(m->password_text, "8888-7777-6666");
    const auto good = bytes_of(save);
    struct Row {
        const char *what;
        size_t at;
        int delta;
    } rows[] = {
        {"check byte", 16 + 21, 1}, {"version", 16 + 8, 1}, {"magic", 16, 1}, {"digit 9", 16 + 12, 1}};
    for (const Row &row : rows) {
        // Starts from the good bytes every time, so a row tests its own damage and not that of the
        // rows before it.
        auto bad = good;
        bad[row.at] = static_cast<uint8_t>(bad[row.at] + row.delta);
        put(save, bad);
        launcher_model_password_reload(m);
        EXPECT_STREQ(m->password_text, "") << row.what;
    }
    // Keeps 37 bytes, one short of the 38 the block needs, so just the check byte is gone. Reading
    // on past the end is not an option for the loader.
    put(save, std::vector<uint8_t>(good.begin(), good.begin() + 16 + 21)); // cut inside the block
    launcher_model_password_reload(m);
    EXPECT_STREQ(m->password_text, "");
}

TEST_F(Extras, PasswordTextFileHoldsOneLine) {
    // With no save path and a text path set, the password is free text in a file of its own, and
    // the rule of twelve digits doesn't apply.
    view.password_save_path = nullptr;
    view.password_text_path = text_file.c_str();
    init();
    launcher_model_password_commit(m, "JUSTIN BAILEY");
    EXPECT_EQ(text_of(text_file), "JUSTIN BAILEY\n");
    EXPECT_STREQ(m->password_text, "JUSTIN BAILEY");
    put(text_file, "FIRST LINE\r\nsecond\n");
    launcher_model_password_reload(m);
    EXPECT_STREQ(m->password_text, "FIRST LINE");
    // Longer than the field: 127 characters are kept, and the rest of the line is dropped without
    // an error.
    put(text_file, std::string(300, 'x'));
    launcher_model_password_reload(m);
    EXPECT_EQ(std::string(m->password_text), std::string(127, 'x'));
}

/* [SECTION] Battery save */

TEST_F(Extras, ImportBacksTheSaveUpAndRefusesTheSaveItself) {
    init();
    const std::string chosen = (tmp.path() / "other.srm").string();
    put(srm, "old save");
    put(chosen, "new save");
    launcher_model_import_sram(m, chosen.c_str());
    EXPECT_EQ(text_of(srm), "new save");
    EXPECT_EQ(text_of(srm + ".bak"), "old save");

    // The same file by another name would be emptied by copying it onto itself.
    fs::remove(srm + ".bak");
    // The second name has a "." folder in the middle, so comparing the two paths as text would
    // miss that they are one file. A new .bak would show that the import had begun.
    for (const std::string &same : {srm, (tmp.path() / "." / "game.srm").string()}) {
        launcher_model_import_sram(m, same.c_str());
        EXPECT_EQ(text_of(srm), "new save");
        EXPECT_FALSE(fs::exists(srm + ".bak"));
    }
    // A missing chosen file leaves the save as it was.
    launcher_model_import_sram(m, (tmp.path() / "missing.srm").string().c_str());
    EXPECT_EQ(text_of(srm), "new save");
}

TEST_F(Extras, ClearRemovesTheSaveOnlyAfterItsBackupIsWhole) {
    init();
    put(srm, "battery");
    launcher_model_clear_sram(m);
    EXPECT_FALSE(fs::exists(srm));
    EXPECT_EQ(text_of(srm + ".bak"), "battery");
    // A second clear finds no save and must not replace the good backup with an empty or missing
    // one.
    launcher_model_clear_sram(m); // nothing to clear: the backup stays
    EXPECT_EQ(text_of(srm + ".bak"), "battery");
    EXPECT_EQ(lm_copy_file((tmp.path() / "missing").string().c_str(), (tmp.path() / "to").string().c_str()),
              0);
    EXPECT_FALSE(fs::exists(tmp.path() / "to"));
}

/* [SECTION] MSU-1 */

TEST_F(Extras, Msu1CopyIsWrittenBesideTheRomAndSelected) {
    // The ROM sits in a subfolder, so the result shows that the copy goes beside the ROM and not
    // into some other folder.
    fs::create_directories(tmp.path() / "folder");
    fs::copy_file(patch_fixtures::dir() / "rom.sfc", tmp.path() / "folder" / "name.sfc");
    const std::string rom = (tmp.path() / "folder" / "name.sfc").string();
    const std::string ips = patch("ips_records.ips");
    view.msu1_patch_path = ips.c_str();
    // Calls the model directly instead of init(), because the ROM has a name of its own here and
    // is not one of the fixture names that init() copies.
    lm_model_init_view(m, nullptr, &view, rom.c_str());
    ASSERT_TRUE(m->msu1_patch_offered);
    const auto before = bytes_of(rom);
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string target = (tmp.path() / "folder" / "name.msu1.sfc").string();
    // Searched for and not compared as a whole, so other lines on stderr don't matter.
    EXPECT_NE(log.find("launcher: wrote MSU-1 patched ROM: " + target + "\n"), std::string::npos) << log;
    EXPECT_STREQ(m->rom_path, target.c_str());
    EXPECT_TRUE(m->msu1_patch_done);
    // The patched ROM is a separate file; the player's own must stay byte for byte the same.
    EXPECT_EQ(bytes_of(rom), before);
    const auto &want = patch_fixtures::manifest().cases;
    const auto it =
        std::find_if(want.begin(), want.end(), [](const auto &c) { return c.name == "ips_records"; });
    ASSERT_NE(it, want.end());
    EXPECT_EQ(bytes_of(target).size(), it->size);

    // A patch that is not IPS: reported, nothing written, the choice kept.
    const std::string bps = patch("bps_actions.bps");
    view.msu1_patch_path = bps.c_str();
    // Chooses the original ROM again, since the first half left rom_path on the patched copy.
    lm_model_init_view(m, nullptr, &view, rom.c_str());
    // Removed so that a target found after the failed patch can only be a new one.
    fs::remove(target);
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + bps + ")\n");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_STREQ(m->rom_path, rom.c_str());
    // Skipping sets the same done flag as a successful patch and also withdraws the offer, so done
    // alone doesn't mean that a copy exists.
    launcher_model_skip_msu1_patch(m);
    EXPECT_FALSE(m->msu1_patch_offered);
    EXPECT_TRUE(m->msu1_patch_done);
}

TEST(ExtrasPaths, Msu1TargetsAndCacheExtensions) {
    // ".msu1" goes in front of the last extension, or at the end when there is none. A dot in a
    // folder name doesn't count, as "dir.x/name" shows.
    struct Row {
        const char *rom, *msu1;
    } rows[] = {{"folder/name.sfc", "folder/name.msu1.sfc"},
                {"name", "name.msu1"},
                {"dir.x/name", "dir.x/name.msu1"},
                {"a\\b.c.smc", "a\\b.c.msu1.smc"}};
    for (const Row &row : rows) {
        char out[600];
        ASSERT_EQ(lm_msu1_target_path(row.rom, out), 1);
        EXPECT_STREQ(out, row.msu1);
    }
    char out[600];
    // 596 characters and ".msu1" make 601, which with the NUL can't fit into 600. The function
    // refuses instead of returning a cut path that would name another file.
    EXPECT_EQ(lm_msu1_target_path(std::string(596, 'a').c_str(), out), 0);

    // An extension is kept up to eleven characters after the dot; twelve, none, or a dot with
    // nothing behind it give ".rom". Both slash and backslash end a folder name.
    struct Ext {
        const char *path, *ext;
    } exts[] = {{"x/rom.sfc", ".sfc"},        {"x.dir/rom", ".rom"}, {"rom.abcdefghijk", ".abcdefghijk"},
                {"rom.abcdefghijkl", ".rom"}, {"rom.", ".rom"},      {"a\\b.c\\rom", ".rom"}};
    for (const Ext &e : exts)
        EXPECT_STREQ(lm_path_extension(e.path), e.ext) << e.path;
}

/* [SECTION] ROM patch */

TEST_F(Extras, APatchedVerifiedRomIsCachedUnderBothDigests) {
    struct Row {
        const char *rom, *patch, *fixture_case, *ext;
    } rows[] = {{"rom.sfc", "ips_records.ips", "ips_records", ".sfc"},
                {"rom_header.smc", "ips_on_header_rom.ips", "ips_on_header_rom", ".smc"},
                {"rom.sfc", "bps_actions.bps", "bps_actions", ".sfc"}};
    const auto &fx = patch_fixtures::manifest();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.patch);
        init(row.rom);
        ASSERT_EQ(m->rom_verdict, 1);
        launcher_model_set_rom_patch(m, patch(row.patch).c_str());
        ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1) << m->patch_status_text;
        EXPECT_STREQ(m->patch_status_text, "Patch prepared and checksum-verified.");
        // The name is made of the source's digest, the patch's digest and the ROM's extension, so
        // another ROM or another patch gets another file and can't be taken for this one.
        const std::string name = fx.file_sha1.at(row.rom) + "-" + fx.file_sha1.at(row.patch) + row.ext;
        EXPECT_EQ(fs::path(m->patched_rom_path), fs::path(cache) / name);
        EXPECT_STREQ(launcher_model_effective_rom_path(m), m->patched_rom_path);
        const auto c = std::find_if(fx.cases.begin(), fx.cases.end(),
                                    [&](const auto &x) { return x.name == row.fixture_case; });
        ASSERT_NE(c, fx.cases.end());
        EXPECT_EQ(m->settings.rom_patch_output_crc32, c->crc32);
        // The expected values come from the manifest and not from the model's own hashing, so an
        // error in the patcher can't confirm itself.
        EXPECT_EQ(m->patched_rom_sha1, c->sha1);
        EXPECT_EQ(m->settings.rom_patch_output_sha1, c->sha1);
        EXPECT_EQ(bytes_of(m->patched_rom_path).size(), c->size);
        // Remembers which ROM the patch was applied to, as the path to be launched is now the
        // cached one.
        EXPECT_STREQ(m->settings.rom_patch_source_path, m->rom_path);
    }
}

TEST_F(Extras, PreparingHoldsPlayWithTheReasonAndLeavesTheCache) {
    init("rom.sfc");
    const std::string ips = patch("ips_records.ips");
    launcher_model_set_rom_patch(m, ips.c_str());
    ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1);
    const std::string cached = m->patched_rom_path;
    // Deliberately not a valid result, so any write to this path by the calls below would show.
    put(cached, "previous cache");
    const std::string expected_wrong = std::string(40, '0');
    // Two folder names of 250 characters stay under the usual 255 for a single name, but together
    // with the cache file's 85-character name the path passes 580. The folder is never created.
    const std::string long_dir = (tmp.path() / std::string(250, 'd') / std::string(250, 'e')).string();
    // Every row breaks one thing and leaves the rest in order, so the status text names that cause
    // and not an earlier check.
    struct Row {
        const char *status;
        std::string patch;
        const char *cache_dir;
        const char *expected_sha1;
    } rows[] = {
        {"Patch file or cache directory is unavailable.", ips, "", nullptr},
        {"Could not read the source ROM or patch file.", (tmp.path() / "missing.ips").string(), cache.c_str(),
         nullptr},
        {"Patch rejected: wrong source, invalid data, or checksum failure.", patch("ips_cut_record.ips"),
         cache.c_str(), nullptr},
        {"This executable was built for a different patch release.", ips, cache.c_str(),
         expected_wrong.c_str()},
        {"The patched-ROM cache path is too long.", ips, long_dir.c_str(), nullptr},
    };
    for (const Row &row : rows) {
        view.patch_cache_dir = row.cache_dir;
        view.patch_expected_sha1 = row.expected_sha1;
        // The model is built again for each row, so the status of the row before can't pass for
        // this one's.
        init("rom.sfc");
        launcher_model_set_rom_patch(m, row.patch.c_str());
        EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0) << row.status;
        EXPECT_STREQ(m->patch_status_text, row.status);
        EXPECT_EQ(text_of(cached), "previous cache");
    }
    // Not verified: play is held with the verify message, and the launch gate sees the patch on.
    view.patch_cache_dir = cache.c_str();
    view.patch_expected_sha1 = nullptr;
    init("rom.sfc", false);
    // Verdict 2 is a ROM that didn't verify. Preparing must stop before patching, even though the
    // patch itself is good.
    ASSERT_EQ(m->rom_verdict, 2);
    launcher_model_set_rom_patch(m, ips.c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0);
    EXPECT_STREQ(m->patch_status_text, "The source ROM must verify before applying a patch.");
    EXPECT_EQ(text_of(cached), "previous cache");
    // Patching off: play goes on with the ROM itself.
    launcher_model_toggle_rom_patch(m);
    // 1 means that play may go on, not that a patch was applied; the empty patched path tells the
    // two apart.
    EXPECT_EQ(launcher_model_prepare_rom_patch(m), 1);
    EXPECT_STREQ(m->patched_rom_path, "");
    EXPECT_STREQ(m->settings.rom_patch_source_path, m->rom_path);
}

TEST_F(Extras, AFailedReplaceLeavesTheSaveTheBatterySaveAndTheCache) {
    init("rom.sfc");
    // The good state is made before the fault is set, as it needs renames that work.
    launcher_model_password_commit(m, "1111-2222-3333");
    launcher_model_set_rom_patch(m, patch("ips_records.ips").c_str());
    ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1);
    const std::string cached = m->patched_rom_path;
    put(cached, "previous cache");
    put(srm, "battery");
    const std::string chosen = (tmp.path() / "chosen.srm").string();
    put(chosen, "chosen");
    const auto save_before = bytes_of(save);
    {
        // Lives until the closing brace; the checks after it run with normal file handling again.
        RenameFault fault;
        launcher_model_password_commit(m, "4444-5555-6666");
        // The shown password goes with the file: when the write fails the old text stays, so the
        // launcher doesn't show something that was never saved.
        EXPECT_STREQ(m->password_text, "1111-2222-3333");
        EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0);
        EXPECT_STREQ(m->patch_status_text, "Could not write the patched-ROM cache.");
        // The backup can't be completed here, so the save must not be removed. The import after it
        // has to stop at the same point, before it touches the save.
        launcher_model_clear_sram(m);
        launcher_model_import_sram(m, chosen.c_str());
    }
    EXPECT_EQ(bytes_of(save), save_before);
    EXPECT_EQ(text_of(cached), "previous cache");
    EXPECT_EQ(text_of(srm), "battery");
    EXPECT_FALSE(fs::exists(srm + ".bak"));
    // Covers the cache folder as well. A failed replace has to take its temporary file away, or
    // leftovers would pile up with every try.
    for (const auto &e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Extras, RomPatchSwitchNeedsAPatchFile) {
    init("rom.sfc");
    launcher_model_toggle_rom_patch(m);
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    // The reason goes into the detail text and the status stays empty, so a caller has to look at
    // both fields.
    EXPECT_STREQ(m->patch_detail_text, "Select a patch file first.");
    EXPECT_STREQ(m->patch_status_text, "");
    // No such file is made: choosing a patch stores the path and switches patching on, and a
    // missing file comes out later, when the patch is prepared.
    launcher_model_set_rom_patch(m, "some.ips");
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    EXPECT_STREQ(m->patch_status_text, "");
    EXPECT_STREQ(m->patch_detail_text, "");
    launcher_model_toggle_rom_patch(m);
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    launcher_model_clear_rom_patch(m);
    EXPECT_STREQ(m->settings.rom_patch_path, "");
    view.rom_patch_offered = 0;
    init("rom.sfc");
    launcher_model_set_rom_patch(m, "some.ips");
    EXPECT_STREQ(m->settings.rom_patch_path, "");
    // With the extra not offered the choice is ignored, and preparing answers 1 so that play isn't
    // held up.
    EXPECT_EQ(launcher_model_prepare_rom_patch(m), 1);
}

/* [SECTION] Switches */

TEST_F(Extras, SwitchesChangeOnlyWhenOffered) {
    // Offered comes first, so the second round also shows that init() clears the settings the
    // first one made.
    for (int offered : {1, 0}) {
        SCOPED_TRACE(offered);
        view.solar_offered = view.integer_scale_offered = view.hdpack_offered = view.zapper_offered = offered;
        view.msu1_offered = offered;
        init();
        LauncherSettings &s = m->settings;
        launcher_model_set_solar_zip(m, "  \t90210-1234-56789 ");
        launcher_model_set_solar_country(m, "\tUS-CALIFORNIA");
        launcher_model_set_solar_source(m, 5);
        launcher_model_set_solar_manual_step(m, 11);
        launcher_model_set_solar_full_sun(m, 100);
        launcher_model_toggle_integer_scale(m);
        launcher_model_toggle_hdpack(m);
        launcher_model_toggle_msu1(m);
        // Sends the zapper switches to the override settings; without it they go to the binds
        // file.
        m->bindings_in_settings = 1;
        launcher_model_toggle_zapper_mouse(m);
        // Leading blanks go first and then the text is cut to 15 characters, so the last 9 is
        // lost. The country is treated alike and keeps 7.
        EXPECT_STREQ(s.solar_zip, offered ? "90210-1234-5678" : "");
        EXPECT_STREQ(s.solar_country, offered ? "US-CALI" : "");
        EXPECT_EQ(s.solar_source, offered);
        // Numbers out of range are pulled to the nearest limit instead of being refused: 11
        // becomes 8, and a full sun of 100 becomes 300.
        EXPECT_EQ(s.solar_manual_step, offered ? 8 : 0);
        EXPECT_EQ(s.solar_full_sun, offered ? 300 : 0);
        EXPECT_EQ(s.integer_scale, offered);
        EXPECT_EQ(s.hdpack_enabled, offered);
        EXPECT_EQ(s.msu1_enabled, offered);
        EXPECT_EQ(m->zapper_mouse, offered);
        EXPECT_EQ(s.zapper_mouse_override, offered ? 1 : 0);
    }
    launcher_model_set_solar_zip(m, nullptr);
    launcher_model_set_msu1_dir(m, std::string(600, 'm').c_str());
    // Of the 600 characters 511 are kept. A null folder, just below, clears the setting.
    EXPECT_EQ(std::strlen(m->settings.msu1_dir), 511u);
    launcher_model_set_hdpack_dir(m, nullptr);
    EXPECT_STREQ(m->settings.hdpack_dir, "");

    view.zapper_offered = view.solar_offered = 1;
    init();
    m->bindings_in_settings = 1;
    m->zapper_crosshair = 1;
    launcher_model_toggle_zapper_crosshair(m);
    // Switched off is stored as -1, not 0: 0 means that nothing overrides the binds file, 1 that
    // the switch is forced on.
    EXPECT_EQ(m->settings.zapper_crosshair_override, -1);
    launcher_model_set_solar_full_sun(m, 5000);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
}

TEST_F(Extras, ZapperSwitchesGoToTheNesBindsFileWithoutSettingsBindings) {
    view.platform_name = "NINTENDO ENTERTAINMENT SYSTEM";
    init();
    // The binding pages keep the path for the process: it must outlive the test.
    static std::string binds;
    binds = (tmp.path() / "keybinds.ini").string();
    launcher_binds_load(m, nullptr, binds.c_str());
    ASSERT_TRUE(m->zapper_mouse);
    ASSERT_TRUE(m->zapper_crosshair);
    launcher_model_toggle_zapper_mouse(m);
    // The line breaks on both sides make this match a whole line, so another key that ends in
    // "mouse" can't satisfy it.
    EXPECT_NE(text_of(binds).find("\nmouse = false\n"), std::string::npos) << text_of(binds);
    EXPECT_NE(text_of(binds).find("\ncrosshair = true\n"), std::string::npos);
    // Both switches are changed before the file is read, so writing one must keep the other's new
    // value.
    launcher_model_toggle_zapper_crosshair(m);
    launcher_model_toggle_zapper_mouse(m);
    EXPECT_NE(text_of(binds).find("\nmouse = true\n"), std::string::npos) << text_of(binds);
    EXPECT_NE(text_of(binds).find("\ncrosshair = false\n"), std::string::npos);
    EXPECT_EQ(m->settings.zapper_mouse_override, 0);
}

TEST_F(Extras, SkipLauncherAsksBeforeTurningOnAndRelayCodesHaveTheirTexts) {
    init();
    // Turning the setting on raises a question and leaves the setting alone until it is confirmed;
    // cancelling drops the question. Turning it off, further down, happens at once.
    launcher_model_request_skip_toggle(m);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_TRUE(m->skip_confirm_pending);
    launcher_model_skip_cancel(m);
    EXPECT_FALSE(m->skip_confirm_pending);
    launcher_model_request_skip_toggle(m);
    launcher_model_skip_confirm(m);
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_FALSE(m->skip_confirm_pending);
    launcher_model_request_skip_toggle(m);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_FALSE(m->skip_confirm_pending);

    m->settings.scale = 3;
    m->settings.audio_rate = 44100;
    EXPECT_STREQ(launcher_model_scale_label(m), "3x");
    EXPECT_STREQ(launcher_model_freq_label(m), "44100 Hz");

    // The same code can have two texts: for "relay_unavailable" the second argument decides
    // between a guest with no connection and one who can't reach the port. Codes match by exact
    // case, and an unknown, empty or null code gives null, so the caller has to bring its own
    // text.
    struct Row {
        const char *code;
        int no_connection;
        const char *starts;
    } rows[] = {{"ice_not_connected", 0, "Couldn't start: not every player"},
                {"host_relay_unproven", 1, "Couldn't start through the host: a guest hasn't proven"},
                {"host_relay_spectators", 0, "A match carried by the host can't include spectators."},
                {"relay_unavailable", 1, "Couldn't start through the host. A guest has no connection"},
                {"relay_unavailable", 0, "Couldn't start through the host. A guest can't reach your port"},
                {"Relay_unavailable", 0, nullptr},
                {"", 0, nullptr},
                {nullptr, 0, nullptr}};
    for (const Row &row : rows) {
        const char *text = launcher_model_relay_error_text(row.code, row.no_connection);
        if (!row.starts) {
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_NE(text, nullptr) << row.code;
        // rfind with position 0 can match at the start and nowhere else, which makes this a test
        // of how the text begins.
        EXPECT_EQ(std::string(text).rfind(row.starts, 0), 0u) << text;
    }
}

} // namespace
