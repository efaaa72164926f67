// Choosing and identifying game images, disc slots and the remembered-image sidecars, on files the
// tests write. Expected digests come from fixture_digests.py.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// Reads at most 1 MiB and does not report a failed read. Callers compare the result with non-empty
// text, so a missing file appears there as a mismatch.
std::string slurp_file(const fs::path &p) {
    std::vector<uint8_t> data;
    std::string err;
    Velkaroth::platform::read_whole_file(p, 1 << 20, data, err);
    return std::string(data.begin(), data.end());
}

// Digests of pattern(4096), used both as expected output and as entries in the known-dump tables.
// The case of the letters matters where the model's text is compared: digests in lower case, CRC
// in upper case.
const char *kPattern4096Sha256 = "7486da8f1e13943fae21a0b043f1e99640d7d8ebafb25266478b5cddae1272b5";
const char *kPattern4096Sha1 = "6272f6754cd52a09ecc9c22764b6cc138a7c907b";
const char *kPattern4096Crc = "5E4E1995";

// Repeatable contents: 3, 10, 17 and so on, wrapping at a byte, so index 36 gives 255 and index 37
// gives 6. Changing the formula invalidates every fixed digest in these tests.
std::vector<u8> pattern(size_t n) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<u8>(i * 7 + 3);
    return v;
}

// A temporary folder for one test, removed with its contents at the end. The executable-folder
// override is set and reset along with it but lives outside the object, so two overlapping
// instances would undo each other's setting.
struct Files {
    fs::path dir;
    Files() {
        // Must be a writable array, because mkdtemp replaces the trailing X characters in place
        // and returns the same pointer.
        char tmpl[] = "/tmp/psx-test-launcher-rom-XXXXXX";
        dir = mkdtemp(tmpl);
        lm_set_exe_dir_for_test("");
    }
    ~Files() {
        lm_set_exe_dir_for_test(nullptr);
        fs::remove_all(dir);
    }
    // The stream is a temporary that closes at the end of its statement, so the data is on file
    // before the path is returned. Writing an existing name replaces its contents, which the
    // sidecar test uses to swap rom.cfg.
    std::string write(const std::string &name, const std::vector<u8> &data) const {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        return p.string();
    }
    // Copies by the string's length, so embedded zero bytes reach the file.
    std::string write(const std::string &name, const std::string &text) const {
        return write(name, std::vector<u8>(text.begin(), text.end()));
    }
};

// Zeroing first means that whatever a test does not set is absent: no known dumps, no built-in
// values, no callbacks and no lock. Tests switch on just the fields they are about.
LauncherGameInfoView cartridge_game() {
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.title = "Test Game";
    v.platform_name = "SUPER NINTENDO";
    return v;
}

// Owns one model on the heap. make_unique value-initialises it, and the operators let a test write
// m->field while passing m.get() to the C-style functions.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
    std::string headline() {
        char h[128];
        launcher_model_rom_headline(m.get(), h, sizeof h);
        return h;
    }
};

TEST(RomIdentify, HeadersAreDroppedBeforeHashing) {
    Files f;
    std::vector<u8> copier(512, 0xEE);
    const std::vector<u8> body = pattern(1048576);
    copier.insert(copier.end(), body.begin(), body.end());
    ASSERT_EQ(copier.size(), 1049088u);
    std::vector<u8> nes = {'N', 'E', 'S', 0x1A};
    // Keeps the four signature bytes and pads with twelve more to the 16-byte header.
    nes.resize(16, 0x11);
    const std::vector<u8> small = pattern(4096);
    nes.insert(nes.end(), small.begin(), small.end());

    LauncherGameInfoView v = cartridge_game();
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, f.write("copier.smc", copier).c_str());
    EXPECT_STREQ(m->rom_sha256_hex, "172c15dc2e12b50e523d8e657cbe7fbb11c1053252bbf1e1431077d57d8128fd");
    EXPECT_STREQ(m->rom_sha1_hex, "9d4a07b141606cf1c54373230e895e684c654460");
    EXPECT_STREQ(m->rom_crc32_hex, "4A24D8FA");
    EXPECT_STREQ(m->rom_size_text, "1.00 MB (8 Mbit)");
    EXPECT_STREQ(m->rom_name, "copier.smc");

    // Loads a second image into the same model, so the digests of the first must be fully
    // replaced.
    launcher_model_set_rom(m.get(), f.write("game.nes", nes).c_str());
    EXPECT_STREQ(m->rom_sha256_hex, kPattern4096Sha256);
    EXPECT_STREQ(m->rom_sha1_hex, kPattern4096Sha1);
    EXPECT_STREQ(m->rom_crc32_hex, kPattern4096Crc);
    EXPECT_EQ(m->rom_verdict, 2); // nothing to verify against
}

// Runs one image per outcome through a new model and checks verdict, headline and note together.
// Verdict 1 needs an accepted row, 2 means there was nothing to compare with, 3 is a match with a
// row that is not accepted, and 4 is no match. Archives give 5 and unreadable files 6.
TEST(RomIdentify, EveryVerdictWithItsHeadlineAndNote) {
    Files f;
    const std::string good = f.write("good.sfc", pattern(4096));
    const std::string other = f.write("other.sfc", pattern(2048));
    // The length is explicit, and only the leading signature is real archive data. That is enough,
    // since the file is recognised and never unpacked.
    const std::string zip = f.write("game.zip", std::string("PK\x03\x04 compressed", 15));
    const std::string empty = f.write("empty.sfc", std::string());
    const std::string huge = (f.dir / "huge.sfc").string();
    { std::ofstream(huge).put('x'); }
    // Stretches a one-byte file to one byte past 1 GiB without writing that much data. The model
    // has to refuse it for its size.
    fs::resize_file(huge, (1ull << 30) + 1);
    static const LauncherKnownDump rows[] = {
        {"Rev A (USA)", nullptr, nullptr, nullptr, 0, "Rev A crashes in level 3."},
        {"Rev B (USA)", kPattern4096Sha256, nullptr, nullptr, 1, nullptr},
    };
    // Rev A matches the 2048-byte file through its CRC only.
    static char other_crc[9];
    {
        // A throwaway model computes the CRC of other.sfc. The text is copied to a static buffer,
        // nine bytes with the terminator, because the table keeps only a pointer and the model
        // ends with this block.
        Model probe;
        LauncherGameInfoView pv = cartridge_game();
        lm_model_init_view(probe.get(), nullptr, &pv, other.c_str());
        std::memcpy(other_crc, probe->rom_crc32_hex, 9);
    }
    // A changeable copy of the rows, needed because the CRC is known only at run time. Rev A ends
    // up with a CRC and no other digest.
    static LauncherKnownDump with_rev_a[2];
    with_rev_a[0] = rows[0];
    with_rev_a[0].crc32 = other_crc;
    with_rev_a[1] = rows[1];

    struct Case {
        const char *name;
        const std::string *path;
        bool known;
        int verdict;
        const char *headline;
        std::string note;
    };
    const std::string none;
    const std::string missing = (f.dir / "gone.sfc").string();
    const std::string folder = f.dir.string();
    // The requirement names accepted rows only, so Rev A does not appear although it is in the
    // table.
    const std::string requirement = std::string("Rev B (USA) (SHA-256 ") + kPattern4096Sha256 + ")";
    // The wrong-dump note shows the order of the parts: what the file is, what the game needs, the
    // remark of the matched row, then the note of the game itself. A missing file and a folder
    // share one text, as neither can be opened as a file.
    const Case cases[] = {
        {"nothing", &none, true, 0, "No ROM loaded", ""},
        {"accepted row", &good, true, 1, "ROM verified", ""},
        {"nothing to verify", &good, false, 2, "ROM not verified", ""},
        {"wrong dump", &other, true, 3, "Wrong ROM",
         "This is Rev A (USA). Test Game needs " + requirement +
             ". Rev A crashes in level 3. Use the cartridge."},
        {"unknown dump", &empty /*replaced below*/, true, 4, "ROM not recognized", ""},
        {"archive", &zip, true, 5, "Archive, not a ROM",
         "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
        {"empty", &empty, true, 6, "ROM unreadable", "This file is empty."},
        {"missing", &missing, true, 6, "ROM unreadable",
         "This file could not be opened. It may have been moved or deleted."},
        {"folder", &folder, true, 6, "ROM unreadable",
         "This file could not be opened. It may have been moved or deleted."},
        {"huge", &huge, true, 6, "ROM unreadable", "This file is too large to be a ROM."},
    };
    // 3000 bytes of the same pattern: a readable file whose digests match neither row.
    const std::string unknown = f.write("unknown.sfc", pattern(3000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherGameInfoView v = cartridge_game();
        if (c.known) {
            v.known_dumps = with_rev_a;
            v.known_dump_count = 2;
            v.requirement_note = "Use the cartridge.";
        }
        // The unknown-dump row is picked out by its name, so renaming it in the table would make
        // it test the empty file instead. Both choices are existing strings, so the reference
        // binds without a copy.
        const std::string &path = std::string(c.name) == "unknown dump" ? unknown : *c.path;
        Model m;
        lm_model_init_view(m.get(), nullptr, &v, path.c_str());
        EXPECT_EQ(m->rom_verdict, c.verdict);
        EXPECT_EQ(m.headline(), c.headline);
        // The note column is not used for verdict 4; the long text is put together here from the
        // requirement string.
        if (c.verdict == 4) {
            EXPECT_EQ(std::string(m->rom_note),
                      "This file matches no known dump: it may be another revision or region, a hack, a "
                      "translation or a bad dump. Test Game needs " +
                          requirement + ". Use the cartridge.");
        } else {
            EXPECT_EQ(std::string(m->rom_note), c.note);
        }
    }
}

// With the lock set, neither a different file nor a null path may replace the image given at
// start.
TEST(RomIdentify, ALockedImageKeepsItsPath) {
    Files f;
    const std::string mine = f.write("mine.sfc", pattern(4096));
    const std::string other = f.write("other.sfc", pattern(2048));
    LauncherGameInfoView v = cartridge_game();
    v.image_locked = 1;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, mine.c_str());
    EXPECT_EQ(std::string(m->rom_path), mine);
    launcher_model_set_rom(m.get(), other.c_str());
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_EQ(std::string(m->rom_path), mine);
    launcher_model_set_rom(m.get(), mine.c_str()); // the same path is looked at again
    // Verdict 2 shows the file was read again and hashed: the view lists no dumps, so there is
    // nothing to verify it against.
    EXPECT_EQ(m->rom_verdict, 2);
}

TEST(RomIdentify, ArchiveKindsAndTheUnknownDumpText) {
    Files f;
    struct Kind {
        std::string bytes;
        const char *kind;
    };
    // Lengths are given because two of the signatures end in a zero byte, which the plain string
    // constructor would drop. Each file holds its signature and nothing more, so a few bytes must
    // be enough to recognise it.
    const Kind kinds[] = {{std::string("PK\x03\x04", 4), "ZIP"},
                          {std::string("PK\x05\x06", 4), "ZIP"},
                          {std::string("PK\x07\x08", 4), "ZIP"},
                          {std::string("\x37\x7A\xBC\xAF\x27\x1C\x00", 7), "7-Zip"},
                          {std::string("Rar!\x1A\x07\x00", 7), "RAR"},
                          {std::string("\x1F\x8B", 2), "gzip"}};
    static const LauncherKnownDump accepted[] = {{"Rev B", kPattern4096Sha256, nullptr, nullptr, 1, nullptr}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.kind);
        LauncherGameInfoView v = cartridge_game();
        v.known_dumps = accepted;
        v.known_dump_count = 1;
        // The noun replaces "ROM" in both places where the note uses it.
        v.media_noun = "Cartridge";
        Model m;
        // The name ends in .bin for every kind, so recognition has to come from the contents.
        lm_model_init_view(m.get(), nullptr, &v, f.write("a.bin", k.bytes).c_str());
        EXPECT_EQ(m->rom_verdict, 5);
        EXPECT_EQ(std::string(m->rom_note),
                  std::string("This is a ") + k.kind +
                      " archive, not a Cartridge. Extract it first, then select the "
                      "Cartridge file that was inside.");
    }
    // "PK" alone is no archive
    LauncherGameInfoView v = cartridge_game();
    v.known_dumps = accepted;
    v.known_dump_count = 1;
    // Stands in for the host's own guess about an unknown dump. It records the size it was given
    // through the user pointer, fills the text buffer and returns 1 to have that text used.
    struct Spy {
        static int text(void *user, const u8 *, size_t size, char *out, size_t out_size) {
            *static_cast<size_t *>(user) = size;
            std::snprintf(out, out_size, "It looks like the Japanese release.");
            return 1;
        }
    };
    size_t seen = 0;
    v.unknown_dump = &Spy::text;
    v.unknown_dump_user = &seen;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, f.write("b.bin", std::string("PK\x01\x02", 4)).c_str());
    EXPECT_EQ(m->rom_verdict, 4);
    // Four is the whole file, so the callback saw the image at its full size.
    EXPECT_EQ(seen, 4u);
    // The sentence from the callback takes the place of the general one about revisions, hacks and
    // bad dumps. The requirement still follows it.
    EXPECT_EQ(std::string(m->rom_note),
              std::string("This file matches no known dump. It looks like the Japanese "
                          "release. Test Game needs Rev B (SHA-256 ") +
                  kPattern4096Sha256 + ").");
}

TEST(RomIdentify, RowScoringAndBuiltInValues) {
    Files f;
    const std::string good = f.write("good.sfc", pattern(4096));
    // A row whose CRC differs is out even though its SHA-256 matches; the accepted row wins over an
    // earlier one.
    static const LauncherKnownDump rows[] = {
        {"Bad CRC", kPattern4096Sha256, nullptr, "00000000", 1, nullptr},
        {"Early", nullptr, kPattern4096Sha1, nullptr, 0, nullptr},
        {"Accepted", kPattern4096Sha256, nullptr, kPattern4096Crc, 1, nullptr},
        {"", nullptr, nullptr, nullptr, 1, nullptr}, // nothing to compare: never a candidate
    };
    LauncherGameInfoView v = cartridge_game();
    v.known_dumps = rows;
    v.known_dump_count = 4;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, good.c_str());
    // "Early" matches by SHA-1 and comes first, but is not accepted. "Accepted" is chosen in spite
    // of its later position, which makes the verdict 1 and not 3.
    EXPECT_STREQ(m->rom_identified_as, "Accepted");
    EXPECT_EQ(m->rom_verdict, 1);
    char req[640];
    // All three accepted rows are listed in table order and joined with "or", including the one
    // that could never match this file. The unnamed row becomes "the supported ROM", and "Early"
    // is left out because it is not accepted.
    lm_rom_requirement(m.get(), req);
    EXPECT_EQ(std::string(req), std::string("Bad CRC (SHA-256 ") + kPattern4096Sha256 +
                                    ") or Accepted (SHA-256 " + kPattern4096Sha256 +
                                    ") or the supported ROM");

    // Built-in values: a CRC that matches but a SHA-1 list that does not keeps it from verdict 1.
    LauncherGameInfoView b = cartridge_game();
    b.has_builtin_crc32 = 1;
    // The same value as kPattern4096Crc, here as a number. With no known-dump table these built-in
    // values alone decide the verdict.
    b.builtin_crc32 = 0x5E4E1995;
    lm_model_init_view(m.get(), nullptr, &b, good.c_str());
    EXPECT_EQ(m->rom_verdict, 1);
    EXPECT_EQ(m->rom_crc_match, 1);
    static const char *const wrong_sha1[] = {"0000000000000000000000000000000000000000"};
    b.builtin_sha1 = wrong_sha1;
    b.builtin_sha1_count = 1;
    lm_model_init_view(m.get(), nullptr, &b, good.c_str());
    EXPECT_EQ(m->rom_verdict, 4);
    // The right digest in upper case, while the model computes lower case, so the comparison has
    // to ignore case.
    static const char *const right_sha1[] = {"6272F6754CD52A09ECC9C22764B6CC138A7C907B"};
    b.builtin_sha1 = right_sha1;
    lm_model_init_view(m.get(), nullptr, &b, good.c_str());
    EXPECT_EQ(m->rom_verdict, 1);
    EXPECT_EQ(m->rom_sha1_match, 1);

    // A count of 0 switches the SHA-1 list off even though its pointer is still set. That leaves
    // the CRC as the sole requirement, and it does not match.
    b.builtin_sha1_count = 0;
    b.builtin_crc32 = 0x12345678;
    lm_model_init_view(m.get(), nullptr, &b, good.c_str());
    lm_rom_requirement(m.get(), req);
    EXPECT_STREQ(req, "the ROM it was built from (CRC32 12345678)");
    char report[2048];
    // The return value is the length of the text without its terminator.
    const int n = launcher_model_rom_report(m.get(), report, sizeof report);
    EXPECT_EQ(n, static_cast<int>(std::strlen(report)));
    EXPECT_EQ(
        std::string(report),
        "Test Game: ROM not recognized\nFile: " + good + "\nSHA-256: " + kPattern4096Sha256 +
            "\nSHA-1: " + kPattern4096Sha1 + "\nCRC32: " + kPattern4096Crc +
            "\nRequired: the ROM it was built from (CRC32 12345678)\n"
            "This file matches no known dump: it may be another revision or region, a hack, a translation "
            "or a bad dump. Test Game needs the ROM it was built from (CRC32 12345678).\n");
    // With no room even for a terminator, the function must write nothing and return 0.
    EXPECT_EQ(launcher_model_rom_report(m.get(), report, 0), 0);
    // Three of the seven usable chars are taken, so four of "defghij" fit and the result is
    // "abcdefg". The return value is the length reached, not the length wanted, and a further
    // append to the full buffer leaves it at 7.
    char tiny[8] = "abc";
    EXPECT_EQ(lm_appendf(tiny, sizeof tiny, "%s", "defghij"), 7u);
    EXPECT_STREQ(tiny, "abcdefg");
    EXPECT_EQ(lm_appendf(tiny, sizeof tiny, "x"), 7u);
}

// Slots are addressed by index from 0, while settings keep the disc's own number from 1: choosing
// index 1 stores 2. The roster paths do not exist, so no slot is ready until a real file is
// supplied.
TEST(RomDiscs, SelectionByStemAndSiblingAutofill) {
    Files f;
    const std::string d1 = f.write("Game (Disc 1).cue", "cue");
    const std::string d2 = f.write("Game (Disc 2).cue", "cue");
    const std::string elsewhere = (f.dir / "copy").string();
    fs::create_directory(elsewhere);
    // The name matches disc 2 except for case and extension, and it lies in another folder, so
    // only a comparison of stems can connect it with slot 2.
    const std::string moved = (fs::path(elsewhere) / "GAME (DISC 2).BIN").string();
    { std::ofstream(moved) << "bin"; }
    MorvekLauncherCDisc roster[] = {{1, {}, nullptr, "/nowhere/Game (Disc 1).cue"},
                                    {2, {}, "Second", "/nowhere/Game (Disc 2).cue"}};
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.platform_name = "PLAYSTATION";
    v.discs = roster;
    v.disc_count = 2;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    ASSERT_EQ(launcher_model_disc_count(m.get()), 2);
    // A slot without a label gets one from its number, and an index past the end gives an empty
    // string.
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Second");
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "Game (Disc 2).cue");
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 0);

    launcher_model_set_rom(m.get(), moved.c_str()); // same stem as slot 2, other case and extension
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
    EXPECT_EQ(m->settings.selected_disc, 2);

    launcher_model_set_disc_path(m.get(), 0, d1.c_str());
    // A null path drops the moved file from slot 2, so the autofill below has something to fill.
    launcher_model_set_disc_path(m.get(), 1, nullptr);
    // Starts from the file in slot 1, changes the number in its name and looks for the result in
    // the same folder. It returns how many slots it filled, here one.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_EQ(std::string(launcher_model_disc_path(m.get(), 1)), d2);
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
    // Selecting a slot also makes its file the current image. Index 5 lies outside the roster and
    // leaves the selection as it was.
    launcher_model_select_disc(m.get(), 0);
    EXPECT_EQ(std::string(m->rom_path), d1);
    launcher_model_select_disc(m.get(), 5);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
}

TEST(RomDiscs, AutofillKeepsCaseSkipsLongerNumbersAndLongPaths) {
    Files f;
    struct Case {
        const char *source;
        const char *target; // expected, or null when nothing may be filled
    };
    // Only the number may change: "cd1" must become "cd2" with its small letters, or the file
    // would not be found on a case-sensitive file system.
    const Case cases[] = {
        {"Quest CD 1.cue", "Quest CD 2.cue"},
        {"Quest cd1.cue", "Quest cd2.cue"},
        {"Saga Disc 10.cue", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const std::string src = f.write(c.source, "cue");
        if (c.target) f.write(c.target, "cue");
        // A decoy. Changing just the first digit of "Saga Disc 10" would give "Saga Disc 20", and
        // this file makes that mistake succeed and so show up in the count.
        f.write("Saga Disc 20.cue", "cue");
        MorvekLauncherCDisc roster[] = {{1, {}, nullptr, "x1"}, {2, {}, nullptr, "x2"}};
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = "PLAYSTATION";
        v.discs = roster;
        v.disc_count = 2;
        Model m;
        lm_model_init_view(m.get(), nullptr, &v, src.c_str());
        EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), c.target ? 1 : 0);
        if (c.target) {
            EXPECT_EQ(std::string(launcher_model_disc_path(m.get(), 1)), (f.dir / c.target).string());
        }
    }
    // a result beyond 511 characters is refused
    std::string deep = f.dir.string();
    // Nested folders are needed because a single name cannot be this long. create_directory makes
    // one level at a time, so each is created as soon as it is appended.
    while (deep.size() < 480) {
        deep += "/dddddddddddddddddddddddddddddd";
        fs::create_directory(deep);
    }
    const std::string longer = deep + "/Long Disc 1.cue";
    { std::ofstream(longer) << "cue"; }
    { std::ofstream(deep + "/Long Disc 2.cue") << "cue"; }
    MorvekLauncherCDisc roster[] = {{1, {}, nullptr, "x1"}, {2, {}, nullptr, "x2"}};
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.platform_name = "PLAYSTATION";
    v.discs = roster;
    v.disc_count = 2;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    std::strcpy(m->disc_override[0], longer.c_str());
    // The temporary folder's path may differ in length between systems, so the expected count is
    // worked out from the real length. The source's length serves for the target too, since only
    // one digit differs.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), longer.size() <= 511 ? 1 : 0);
}

TEST(RomDiscs, DiscIdentityFromTheHostOrItsPlaceholder) {
    Files f;
    const std::string cue = f.write("d.cue", "cue");
    // Two host callbacks that misbehave in different ways. One writes a serial and then reports
    // failure; the other succeeds but fills the whole field without a terminator.
    struct Fake {
        static int fail(const char *, MorvekLauncherCDiscVerify *out) {
            std::snprintf(out->serial, sizeof out->serial, "JUNK");
            return 0;
        }
        static int ok(const char *, MorvekLauncherCDiscVerify *out) {
            std::memset(out->serial, 'S', sizeof out->serial); // not terminated
            out->verdict = 2;
            return 1;
        }
    };
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.platform_name = "PLAYSTATION";
    v.region = "PAL";
    Model m;
    // No callback is set here, so the model supplies a placeholder serial, verdict 1 and the
    // region from the view.
    lm_model_init_view(m.get(), nullptr, &v, cue.c_str());
    EXPECT_STREQ(m->disc.serial, "SCUS-00000");
    EXPECT_STREQ(m->disc.region, "PAL");
    EXPECT_EQ(m->disc.verdict, 1);
    EXPECT_EQ(m->rom_verdict, 0); // discs are not hashed

    v.disc_verify = &Fake::fail;
    lm_model_init_view(m.get(), nullptr, &v, cue.c_str());
    // The text left behind by the failed callback must not reach the model.
    EXPECT_STREQ(m->disc.serial, "");
    EXPECT_EQ(m->disc.verdict, 0);
    EXPECT_STREQ(m->status_text, "Disc check failed.");

    v.disc_verify = &Fake::ok;
    lm_model_init_view(m.get(), nullptr, &v, cue.c_str());
    // The last byte has to be given over to a terminator, or strlen would run past the field.
    EXPECT_EQ(std::strlen(m->disc.serial), sizeof m->disc.serial - 1);
    EXPECT_EQ(m->disc.verdict, 2);
}

TEST(RomSidecar, RememberedImageIsReadWrittenAndJunkIgnored) {
    Files f;
    const std::string rom = f.write("good.sfc", pattern(4096));
    const std::string cwd = fs::current_path().string();
    // The sidecar is looked for in the current directory, so the test moves into its own folder.
    ASSERT_EQ(::chdir(f.dir.c_str()), 0);
    // Goes back on every way out, including a failed ASSERT. It is declared after the Files object
    // and so destroyed first, which means the process has left the folder before it is deleted.
    struct Back {
        std::string dir;
        ~Back() { (void)::chdir(dir.c_str()); }
    } back{cwd};

    static const LauncherKnownDump accepted[] = {{"Rev B", kPattern4096Sha256, nullptr, nullptr, 1, nullptr}};
    LauncherGameInfoView v = cartridge_game();
    v.known_dumps = accepted;
    v.known_dump_count = 1;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, rom.c_str());
    ASSERT_EQ(m->rom_verdict, 1);
    // The commit writes the sidecar, here because the image was verified: the path on one line,
    // ended by a newline.
    launcher_model_commit(m.get(), nullptr);
    const std::string content = slurp_file(f.dir / "rom.cfg");
    EXPECT_EQ(content, rom + "\n");

    Model next;
    // The proposed path does not exist, so the remembered one is used in its place.
    lm_model_init_view(next.get(), nullptr, &v, "/nowhere/else.sfc");
    EXPECT_EQ(std::string(next->rom_path), rom);

    struct Junk {
        const char *name;
        std::string text;
        bool taken;
    };
    // Only the first line counts, with a carriage return stripped. The long row has 1100 chars,
    // more than the 1024-byte result buffer, and the binary row needs its explicit length because
    // of the zero byte inside.
    const Junk junk[] = {
        {"crlf", rom + "\r\n", true},
        {"second line ignored", rom + "\nother\n", true},
        {"missing file", "/nowhere/x.sfc\n", false},
        {"binary", std::string("\x01\x02\x00zz", 5), false},
        {"too long", std::string(1100, 'a') + "\n", false},
    };
    for (const Junk &j : junk) {
        SCOPED_TRACE(j.name);
        f.write("rom.cfg", j.text);
        char out[1024];
        EXPECT_EQ(lm_load_cached_rom_path(&v, "/nowhere/else.sfc", out), j.taken ? 1 : 0);
        if (j.taken) {
            EXPECT_EQ(std::string(out), rom);
        }
    }
    char out[1024];
    EXPECT_EQ(lm_load_cached_rom_path(&v, rom.c_str(), out), 0); // the proposed path opens

    // a failed verification does not overwrite what was remembered; a verified one with a
    // too-long path removes it
    f.write("rom.cfg", rom + "\n");
    const std::string bad = f.write("bad.sfc", pattern(100));
    // bad.sfc can be opened, so it is used rather than the remembered path, and its contents match
    // no accepted row.
    lm_model_init_view(m.get(), nullptr, &v, bad.c_str());
    launcher_model_commit(m.get(), nullptr);
    EXPECT_TRUE(fs::exists(f.dir / "rom.cfg"));

    // Sixteen bytes take at most 15 chars. "dir/name.cfg" has 12 and fits, while
    // "a-long-folder/name.cfg" has 22 and is refused. A name that already contains a slash is used
    // without the folder.
    char path[16];
    EXPECT_EQ(lm_cache_candidate_path("dir", "name.cfg", path, sizeof path), 1);
    EXPECT_STREQ(path, "dir/name.cfg");
    EXPECT_EQ(lm_cache_candidate_path("dir", "a/name.cfg", path, sizeof path), 1);
    EXPECT_STREQ(path, "a/name.cfg");
    EXPECT_EQ(lm_cache_candidate_path("a-long-folder", "name.cfg", path, sizeof path), 0);
    EXPECT_EQ(lm_write_sidecar_in_dir(f.dir.c_str(), "side.cfg", "text"), 1);
    EXPECT_TRUE(fs::exists(f.dir / "side.cfg"));
    // Writing empty text deletes the file instead of leaving an empty one, and a trailing slash on
    // the folder is accepted.
    EXPECT_EQ(lm_write_sidecar_in_dir((f.dir.string() + "/").c_str(), "side.cfg", ""), 1);
    EXPECT_FALSE(fs::exists(f.dir / "side.cfg"));
}

// Runs the same setup twice: first without a host callback, when the model writes its sidecar
// files itself, then with one, when the host receives the data.
TEST(RomSidecar, SetUpPersistenceWritesTheThreeFilesAndTellsTheHost) {
    Files f;
    const std::string cwd = fs::current_path().string();
    ASSERT_EQ(::chdir(f.dir.c_str()), 0);
    struct Back {
        std::string dir;
        ~Back() { (void)::chdir(dir.c_str()); }
    } back{cwd};
    const std::string d1 = f.write("g1.cue", "cue");
    // The roster holds a bare pointer into d1, so that string has to outlive every use of the
    // view.
    MorvekLauncherCDisc roster[] = {{1, {}, nullptr, d1.c_str()}, {2, {}, nullptr, "/nowhere/g2.cue"}};
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.platform_name = "PLAYSTATION";
    v.bios_applies = 1;
    v.discs = roster;
    v.disc_count = 2;
    auto s = std::make_unique<MorvekLauncherCSettings>();
    std::memset(s.get(), 0, sizeof *s);
    std::strcpy(s->bios_path, "/bios/scph.bin");
    Model m;
    lm_model_init_view(m.get(), s.get(), &v, d1.c_str());
    lm_persist_setup_sidecars(m.get());
    auto slurp = [&](const char *name) { return slurp_file(f.dir / name); };
    EXPECT_EQ(slurp("rom.cfg"), d1 + "\n");
    // One line for each slot in roster order, whether or not its file exists, so a line's position
    // tells which disc it belongs to.
    EXPECT_EQ(slurp("disc.cfg"), d1 + "\n/nowhere/g2.cue\n");
    EXPECT_EQ(slurp("bios.cfg"), "/bios/scph.bin\n");

    // Static, because a function of a local class cannot use the ordinary local variables around
    // it.
    static std::string s_told;
    struct Spy {
        static int discs(void *, const char **paths, int count, const char *bios) {
            s_told = std::to_string(count) + " " + paths[1] + " " + bios;
            return 1;
        }
    };
    v.persist_discs = &Spy::discs;
    // Removes the file left by the first run, so that its absence afterwards proves the second run
    // did not write it.
    fs::remove(f.dir / "rom.cfg");
    lm_model_init_view(m.get(), s.get(), &v, d1.c_str());
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(s_told, "2 /nowhere/g2.cue /bios/scph.bin");
    EXPECT_FALSE(fs::exists(f.dir / "rom.cfg")); // the host keeps its own
}

} // namespace
