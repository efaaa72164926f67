// Save-state slots: names, gates and refusals, the one-time move of older slot files, serving at a
// safe point with the deferral and its give-up on a fake clock, and loads that fail or succeed;
// slot files that are not regular files or are write-protected, and the temporaries ended runs
// left, which configuring removes.
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/scheduler.h"
#include "cpu_state.h"
#include "gpu.h"
#include "gte.h"
#include "motion.h"
#include "platform.h"
#include "textures.h"
#include "state_fixture.h"
#include "support/ended_process.h"
#include "support/watchdog.h"

using namespace state_test;
namespace fs = std::filesystem;

namespace {

// Fake time in milliseconds: the deferral test moves it from 1000 to 3000 to pass two seconds. It
// changes only when a test assigns it, so no test has to sleep.
double s_now;
double fake_now() { return s_now; }

// Fixture for the slot tests: the Machine setup plus a temporary slot folder and the fake clock.
// SetUp does not configure the slots, because some tests check the state before configuring or
// must place files that configuring then finds.
class Slots : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        // Set again for each test, since the variable is static and a test that moves the clock
        // would otherwise hand its time to the next one.
        s_now = 1000;
        savestate_test_support_set_clock(fake_now);
    }
    // The last argument ties header word 0x1234 to the folder "openbios": the move test expects
    // files with that word there, and a file with 0x9999 under "scph1001". Tests call this a
    // second time to configure the same folder again.
    void configure() { savestate_configure(dir.path().c_str(), bios(), kEntry, "openbios", 0x1234u); }
    // Turns a refused slot into an empty path, so a test can compare the refusal like any other
    // name.
    std::string slot_path(int slot) {
        char p[600];
        return savestate_slot_path(slot, p, sizeof p) ? p : "";
    }
    TempDir dir;
};

// A served load resumes the guest through the scheduler's escape point; the test stands in for it.
u32 poll_until_resumed(u32 resume_pc) {
    // The first pass through setjmp returns 0 and polls. A served load jumps back here with a
    // nonzero value, which skips the poll and returns the PC the scheduler was told to resume at.
    // The jump buffer is valid only while this function is active, so the poll has to be made from
    // inside it.
    if (setjmp(g_scheduler_jmpbuf) == 0) {
        savestate_poll(&g_cpu, resume_pc);
        // Reached when the poll returns normally, that is, when no load resumed the guest. 0
        // therefore means "not resumed", and tests of a successful load must use a nonzero PC.
        return 0;
    }
    return g_sched_escape.resume_pc;
}

void write_file(const fs::path &p, const std::vector<u8> &bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the first 36 bytes of a state file with just three words set: the magic at offset 0, a 9
// at offset 4 and the BIOS word at offset 8. This is enough for the move of older files, which
// picks the target folder by the BIOS word, but there is no machine state behind it.
std::vector<u8> header_with_bios(u32 bios_word) {
    std::vector<u8> h(36, 0);
    const u32 words[3] = {BOOT_STATE_MAGIC, 9, bios_word};
    std::memcpy(h.data(), words, sizeof words);
    return h;
}

TEST_F(Slots, NamesCarryEntryDiscAndContent) {
    configure();
    const std::string digest(64, 'a');
    savestate_set_disc_scope(2);
    ASSERT_EQ(savestate_set_content_scope(digest.c_str()), 1);
    // The entry is written as eight hex digits and the slot as two decimal digits, counted from 0.
    // The disc and content parts sit between them.
    EXPECT_EQ(slot_path(3), (dir.path() / "openbios" / ("state_80010000_disc2_mods_" + digest + "_slot03.pst")).string());
    // Disc scope 0 leaves the disc part out of the name altogether instead of writing "disc0".
    savestate_set_disc_scope(0);
    savestate_set_content_scope("");
    EXPECT_EQ(slot_path(11), (dir.path() / "openbios" / "state_80010000_slot11.pst").string());
    // Slots run from 0 to 11, so 12 is the first number refused, both as a path and as a request.
    EXPECT_EQ(slot_path(12), "");
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_TRUE(g_toasts.empty()) << "an out-of-range slot is refused silently";
}

TEST_F(Slots, GatesRefuseWithTheirTexts) {
    // Asked before configuring on purpose: the request is refused, and the toast is the only sign
    // of it to the user.
    EXPECT_EQ(savestate_request_save(0), 0);
    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts.back(), "Save states are not available yet");
    configure();
    // A digest has to be 64 lowercase hex digits: the third entry has 63, and the fourth has the
    // right length but uppercase letters. A null pointer is accepted and means no content scope.
    const struct {
        const char *digest;
        bool valid;
    } scopes[] = {{"", true}, {nullptr, true}, {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", false},
                  {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false}};
    for (const auto &s : scopes) {
        g_toasts.clear();
        EXPECT_EQ(savestate_set_content_scope(s.digest), s.valid);
        // A valid scope accepts the load although the slot has no file. Whether the file exists is
        // found out only when a safe point serves the request.
        EXPECT_EQ(savestate_request_load(0), s.valid);
        // A refused scope also takes away the path, so no file can be read or written under the
        // name of a scope that was valid before.
        EXPECT_EQ(slot_path(0).empty(), !s.valid);
        if (!s.valid) {
            ASSERT_FALSE(g_toasts.empty());
            EXPECT_EQ(g_toasts.back(), "Save states require a verified content plan");
        }
        // Returns to an accepted scope, so that the next case starts with this gate open and the
        // title check below meets only its own gate.
        savestate_set_content_scope("");
    }
    g_toasts.clear();
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_request_save(1), 0);
    EXPECT_EQ(g_toasts.back(), "Save states are unavailable in this game mode");
    savestate_set_title_blocked(0);
}

TEST_F(Slots, ChangingTheModPlanCancelsAPendingLoad) {
    configure();
    // Slot 4 has no file, but nothing polls in this test, so the failure seen below comes from the
    // scope change and not from the missing file.
    ASSERT_EQ(savestate_request_load(4), 1);
    EXPECT_EQ(savestate_pending(), 1);
    savestate_set_content_scope(std::string(64, 'b').c_str());
    EXPECT_EQ(savestate_pending(), 0);
    // Taking the flag clears it: the first call reports the cancelled load and the second finds
    // nothing.
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0);
}

TEST_F(Slots, OlderSlotFilesMoveIntoTheirBiosFolderOnce) {
    // Which names count as older slot files: an entry of one to eight hex digits followed directly
    // by the slot. "1F" qualifies, while the name with a disc part and the one with nine digits do
    // not. The folder in the fourth row has a fitting name but is not a file.
    const struct {
        const char *name;
        u32 bios_word;
        bool folder;
        const char *ends_in; // "" stays in the root
    } files[] = {{"state_80010000_slot00.pst", 0x1234u, false, "openbios"},
                 {"state_1F_slot01.pst", 0x9999u, false, "scph1001"},
                 {"state_80010000_disc1_slot00.pst", 0x1234u, false, ""},
                 {"state_80010000_slot02.pst", 0x1234u, true, ""},
                 {"state_123456789_slot00.pst", 0x1234u, false, ""}};
    for (const auto &f : files) {
        if (f.folder)
            fs::create_directories(dir.path() / f.name);
        else
            write_file(dir.path() / f.name, header_with_bios(f.bios_word));
    }
    // A file already at the target is not replaced: the source is counted as skipped.
    fs::create_directories(dir.path() / "scph1001");
    // The one-byte file occupies the target of the second row, whose name and header would
    // otherwise let it move.
    write_file(dir.path() / "scph1001" / "state_1F_slot01.pst", {1});
    configure();
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        // Two rows have a target folder, but the second one's place is taken, so only the first
        // file really moves.
        const bool moved = *f.ends_in && std::strcmp(f.name, "state_1F_slot01.pst") != 0;
        EXPECT_EQ(fs::exists(dir.path() / f.name), !moved);
        if (moved) {
            EXPECT_TRUE(fs::exists(dir.path() / f.ends_in / f.name));
        }
    }
    std::vector<u8> marker;
    std::string err;
    ASSERT_TRUE(Velkaroth::platform::read_whole_file(dir.path() / ".pst_bios_isolated", 4096, marker, err));
    // Five entries give moved=1 and skipped=1: only the file with the occupied target is counted
    // as skipped. The two names that do not fit and the folder appear in neither count.
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "velkaroth-pst-bios-isolated-v1\nmoved=1\nskipped=1\n");

    // This file would have moved in the first pass, so its staying put can only come from the
    // marker.
    write_file(dir.path() / "state_80010000_slot05.pst", header_with_bios(0x1234u));
    configure();
    EXPECT_TRUE(fs::exists(dir.path() / "state_80010000_slot05.pst")) << "the marker stops a second move";
}

// An older slot file that is not a regular file is not read (a FIFO would wait for ever): it stays
// where it is, said in one line, and the other files move as before.
TEST_F(Slots, AnOlderSlotFileThatIsAFifoStaysInPlace) {
    const fs::path fifo = dir.path() / "state_80010000_slot03.pst";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    write_file(dir.path() / "state_80010000_slot00.pst", header_with_bios(0x1234u));
    // Opening a FIFO for reading blocks until a writer appears, and here none ever does. The
    // watchdog turns such a hang into a failure after ten seconds.
    const testsupport::Watchdog dog("the move of older slot files", std::chrono::seconds(10));
    testing::internal::CaptureStderr();
    configure();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: cannot read \"" + fifo.string() + "\": not a regular file; left in place\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::exists(dir.path() / "openbios" / "state_80010000_slot00.pst"));
    std::vector<u8> marker;
    std::string err;
    ASSERT_TRUE(Velkaroth::platform::read_whole_file(dir.path() / ".pst_bios_isolated", 4096, marker, err));
    // The FIFO is counted as skipped, unlike the folder in the test before, which is not counted
    // at all.
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "velkaroth-pst-bios-isolated-v1\nmoved=1\nskipped=1\n");
}

// Each reader of a slot's files refuses a FIFO, a folder or a device in a file's place at once,
// with one line naming it; a missing file is an empty slot and says nothing.
TEST_F(Slots, SlotFilesThatAreNotRegularFilesAreRefused) {
    configure();
    const fs::path pst = slot_path(1);
    // The three files of a slot share one name and differ in the extension, so each row needs just
    // its extension and the call that reads it. Every reader returns 0 when it has nothing to
    // give.
    const struct {
        const char *what, *ext;
        int (*read)();
    } readers[] = {
        {"state file", "pst",
         [] {
             u8 *data = nullptr;
             size_t len = 0;
             const int ok = savestate_read_slot(1, &data, &len);
             // The buffer belongs to the caller. After a refusal the pointer is still null, which
             // free accepts.
             std::free(data);
             return ok;
         }},
        {"thumbnail", "thumb",
         [] {
             std::vector<u32> px(128 * 96);
             return savestate_read_thumb(1, px.data(), 128, 96);
         }},
        {"texture residency", "hdres", [] { return savestate_read_hd_residency(1); }},
    };
    // Each maker puts one kind of object at the path. The device is reached through a symlink, so
    // the check must look at what the link points to; reading /dev/zero would never come to an
    // end. The makers return void because a fatal gtest assertion can only be used in such a
    // function.
    const struct {
        const char *name;
        void (*make)(const fs::path &);
    } kinds[] = {
        {"a FIFO", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a folder", [](const fs::path &p) { fs::create_directory(p); }},
        {"a device", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }},
        {nullptr, nullptr}, // missing
    };
    for (const auto &r : readers) {
        // Replaces the extension rather than adding one: slot01.pst becomes slot01.thumb or
        // slot01.hdres.
        const fs::path file = fs::path(pst).replace_extension(r.ext);
        for (const auto &k : kinds) {
            SCOPED_TRACE(std::string(r.what) + ", " + (k.name ? k.name : "missing"));
            if (k.make) k.make(file);
            const testsupport::Watchdog dog(std::string("reading the slot's ") + r.what, std::chrono::seconds(10));
            testing::internal::CaptureStderr();
            EXPECT_EQ(r.read(), 0);
            const std::string err = testing::internal::GetCapturedStderr();
            // The whole of stderr is compared, so a second line would fail the test as well as a
            // missing one, and the empty slot must print nothing.
            EXPECT_EQ(err, k.make ? "savestate: slot 1 " + std::string(r.what) + " not read: cannot read \"" +
                                        file.string() + "\": not a regular file\n"
                                  : "");
            std::error_code ec;
            // Frees the name for the next kind, since creating a FIFO, folder or link fails where
            // something already exists. A symlink is removed itself, not its target.
            fs::remove(file, ec);
        }
    }
    ASSERT_EQ(::mkfifo(pst.c_str(), 0644), 0);
    char reason[64];
    // The queries about a slot treat a FIFO like no file at all: the reason is "missing" and the
    // slot does not exist.
    EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    EXPECT_EQ(savestate_slot_exists(1), 0);
}

// The hash-named texture tracking travels with a slot in its residency file: a load brings it
// back, and a slot of another pack is refused with the notice while the tracking stays.
TEST_F(Slots, ASlotCarriesTheHashNamedTextureTrackingOfItsOwnPackOnly) {
    configure();
    // Makes a replacement pack: a folder with one file whose name has the form the pack expects
    // and whose single byte is not an image.
    auto pack = [&](const char *name, const char *png) {
        const fs::path p = dir.path() / name;
        fs::create_directories(p);
        write_file(p / png, {0}); // tracking does not need the image
        return p;
    };
    // Copies a 16 by 16 block into VRAM through GP0: the 0xA0 command, the position and the size,
    // then the pixels. 256 pixels of 16 bits are 512 bytes, hence the 128 data words. The data
    // depends on x, so the uploads at 640 and at 0 have different contents.
    auto upload = [](u32 x, u32 y) {
        for (u32 w : {0xA0000000u, x | y << 16, 16u | 16u << 16})
            gpu_write_gp0(w);
        for (u32 i = 0; i < 128; ++i)
            gpu_write_gp0(0x12345678u * (i + x));
    };
    // Gives the number of tracked uploads covering a point. The point (648, 8) lies inside the
    // block uploaded at (640, 0), which spans 640 to 655 and 0 to 15.
    auto tracked_at = [](int x, int y) {
        char json[1024];
        return gpu_hd_textures_debug_uploads_at(x, y, json, sizeof json);
    };
    char err[256];
    const fs::path mine = pack("mine-texture-replacements", "1-0.png");
    ASSERT_EQ(gpu_hd_textures_configure(mine.c_str(), 1, 0, err, sizeof err), 1) << err;
    upload(640, 0);
    ASSERT_EQ(tracked_at(648, 8), 1);
    ASSERT_EQ(savestate_request_save(2), 1);
    savestate_poll(&g_cpu, kEntry + 0x80);
    ASSERT_TRUE(fs::exists(fs::path(slot_path(2)).replace_extension("hdres")));

    // Forgets the upload first, so that the count of 1 after the load can only come from the
    // residency file.
    gpu_hd_textures_reset_tracking();
    ASSERT_EQ(tracked_at(648, 8), 0);
    ASSERT_EQ(savestate_request_load(2), 1);
    EXPECT_EQ(poll_until_resumed(kEntry + 0x200), kEntry + 0x80);
    EXPECT_EQ(tracked_at(648, 8), 1);

    const fs::path other = pack("other-texture-replacements", "2-0.png");
    ASSERT_EQ(gpu_hd_textures_configure(other.c_str(), 1, 0, err, sizeof err), 1) << err;
    EXPECT_EQ(tracked_at(648, 8), 0) << "another folder starts with nothing tracked";
    upload(0, 0);
    ASSERT_EQ(savestate_request_load(2), 1);
    testing::internal::CaptureStderr();
    // The machine state loads and resumes as usual even though its residency file is refused: a
    // different pack costs the tracking, not the load.
    EXPECT_EQ(poll_until_resumed(kEntry + 0x200), kEntry + 0x80);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("savestate: slot 2 HD texture residency not restored (different pack or VRAM)"),
              std::string::npos)
        << out;
    // Nothing of the first pack's tracking may appear under the second pack.
    EXPECT_EQ(tracked_at(648, 8), 0);
    gpu_hd_textures_shutdown();
}

// A write-protected slot file is the user's: neither a save at a safe point nor a tool's write
// replaces it, each failing with a message, and the file and its mode stay. The mode is judged, so
// this holds for the superuser too.
TEST_F(Slots, WriteProtectedSlotFilesAreNeverReplaced) {
    configure();
    const fs::path pst = slot_path(2);
    fs::create_directories(pst.parent_path());
    const std::vector<u8> kept{1, 2, 3};
    write_file(pst, kept);
    ASSERT_EQ(::chmod(pst.c_str(), 0444), 0);
    const u8 data[4] = {9, 9, 9, 9};
    testing::internal::CaptureStderr();
    // The path a tool takes to write a slot directly: it returns 0 and explains itself on stderr.
    EXPECT_EQ(savestate_write_slot(2, data, sizeof data), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: write_slot('" + pst.string() + "') failed: \"" + pst.string() + "\" is write-protected\n");

    fill_machine(17);
    // The request itself is accepted, because the protection is met only when the poll tries to
    // write the file. The failure is then reported through the flag and the toast.
    ASSERT_EQ(savestate_request_save(2), 1);
    savestate_poll(&g_cpu, kEntry + 0x80);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    // Toasts count slots from 1, so slot 2 of the interface is "slot 3" to the user.
    EXPECT_EQ(g_toasts.back(), "Save failed slot 3");

    std::ifstream in(pst, std::ios::binary);
    EXPECT_EQ(std::vector<u8>(std::istreambuf_iterator<char>(in), {}), kept);
    struct stat st {};
    ASSERT_EQ(::stat(pst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // A refused save must not leave its temporary beside the slot either.
    for (const auto &e : fs::directory_iterator(pst.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A run killed while saving leaves a temporary of a slot file or of the folder's marker.
// Configuring removes those whose process is gone, in the root and the BIOS folder, and nothing
// else: a live writer's temporary, another form and other names stay.
TEST_F(Slots, ConfiguringRemovesTemporariesOfEndedRuns) {
    const std::string dead = std::to_string(testsupport::ended_process_id());
    const std::string me = std::to_string(::getpid());
    const fs::path bios_dir = dir.path() / "openbios";
    fs::create_directories(bios_dir);
    // A temporary is a dot, the target's name, the process id, a number and ".tmp". The marker's
    // own name starts with a dot, hence the two dots in the third row. The four that stay each
    // miss one condition: a running process, a target that is neither slot file nor marker, the
    // parts in another order, and no number after the process id.
    const struct {
        fs::path path;
        bool stays;
    } files[] = {
        {bios_dir / (".state_80010000_slot01.pst." + dead + ".0.tmp"), false},
        {bios_dir / (".state_80010000_slot01.thumb." + dead + ".4.tmp"), false},
        {dir.path() / ("..pst_bios_isolated." + dead + ".2.tmp"), false},
        {dir.path() / (".state_80010000_slot00.pst." + dead + ".1.tmp"), false},
        {bios_dir / (".state_80010000_slot01.pst." + me + ".1.tmp"), true},
        {bios_dir / (".notes.txt." + dead + ".0.tmp"), true},
        {bios_dir / ("state_80010000_slot01.pst.tmp." + dead + ".1"), true},
        {bios_dir / (".state_80010000_slot01.pst." + dead + ".tmp"), true},
    };
    for (const auto &f : files)
        write_file(f.path, std::vector<u8>(100, 7));
    testing::internal::CaptureStderr();
    configure();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const auto &f : files) {
        EXPECT_EQ(fs::exists(f.path), f.stays) << f.path;
        if (!f.stays) {
            // Each removal is announced with the full path and the process id, so the user can
            // tell what was deleted.
            EXPECT_NE(err.find("savestate: removed \"" + f.path.string() + "\", a temporary file left by process " +
                               dead + ", which no longer runs\n"),
                      std::string::npos)
                << err;
        }
    }
}

TEST_F(Slots, ASaveWithoutASafePcWaitsTwoSecondsThenFails) {
    configure();
    // A save needs a PC to resume at. The CPU's PC, the return address in register 31 and the PC
    // given to the poll are all 0 here, so no candidate is left.
    g_cpu.pc = 0;
    g_cpu.gpr[31] = 0;
    ASSERT_EQ(savestate_request_save(2), 1);
    // The limit is inclusive: at 2999 the save has waited 1999 ms and stays pending, at 3000 it
    // has waited 2000 ms and is given up. The request and the first poll both happen at 1000, so
    // the wait counts from there either way.
    const struct {
        double now;
        bool pending;
    } steps[] = {{1000, true}, {2500, true}, {2999, true}, {3000, false}};
    for (const auto &s : steps) {
        s_now = s.now;
        savestate_poll(&g_cpu, 0);
        EXPECT_EQ(savestate_pending(), s.pending) << s.now;
    }
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    ASSERT_FALSE(g_toasts.empty());
    EXPECT_EQ(g_toasts.back(), "Save failed slot 3");
    EXPECT_FALSE(fs::exists(slot_path(2)));
}

TEST_F(Slots, ASaveWritesTheSlotAndItsThumbnail) {
    configure();
    fill_machine(12);
    ASSERT_EQ(savestate_request_save(0), 1);
    char json[256];
    savestate_status_json(json, sizeof json);
    // The status is a list of JSON members without the enclosing braces, for a caller to place
    // inside its own object.
    EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":0,\"polls\":0,"
                       "\"wait\":\"boundary\"");
    savestate_poll(&g_cpu, kEntry + 0x80);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_last_save_pc(), kEntry + 0x80);
    EXPECT_EQ(g_toasts.back(), "Saved slot 1");
    EXPECT_EQ(savestate_slot_exists(0), 1);
    EXPECT_EQ(savestate_slot_exists(1), 0);
    i64 t = 0;
    EXPECT_EQ(savestate_slot_mtime(0, &t), 1);
    EXPECT_GT(t, 0);
    char reason[128];
    EXPECT_EQ(savestate_slot_compatible(0, reason, sizeof reason), 1);
    EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    std::vector<u32> px(128 * 96);
    ASSERT_EQ(savestate_read_thumb(0, px.data(), 128, 96), 1);
    // The size must match the stored 128 by 96; a smaller one is refused, not scaled.
    EXPECT_EQ(savestate_read_thumb(0, px.data(), 64, 48), 0);
    for (u32 p : px)
        ASSERT_EQ(p, 0xFF000000u) << "a disabled display gives a black thumbnail";
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json, "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":0,\"polls\":1,"
                       "\"wait\":\"\"");
    // With no buffer the call still returns the length of the text, without the terminating zero,
    // so a caller can size its buffer first.
    EXPECT_EQ(savestate_status_json(nullptr, 0), static_cast<int>(std::strlen(json)));
}

TEST_F(Slots, ALoadResumesAtTheRestoredPc) {
    configure();
    fill_machine(13);
    ASSERT_EQ(savestate_request_save(5), 1);
    savestate_poll(&g_cpu, kEntry + 0x100);
    const std::vector<u8> saved_ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 4096);
    // Overwrites the machine with a different pattern; without this the RAM comparison below would
    // pass even if the load restored nothing.
    fill_machine(14);
    ASSERT_EQ(savestate_request_load(5), 1);
    // The poll is made at 0x200 but the guest resumes at 0x100, the PC recorded by the save: the
    // place of the load has no effect on where the game goes on.
    EXPECT_EQ(poll_until_resumed(kEntry + 0x200), kEntry + 0x100);
    EXPECT_EQ(g_cpu.pc, kEntry + 0x100);
    EXPECT_EQ(std::memcmp(saved_ram.data(), memory_get_ram_ptr(), 4096), 0);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_EQ(g_toasts.back(), "Loaded slot 6");
    EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(Slots, ABlobWhosePcIsZeroIsRolledBack) {
    configure();
    fill_machine(15);
    // Only the copy gets PC 0, so the live CPU keeps its own value and the state file is otherwise
    // a well-formed one.
    CPUState copy = g_cpu;
    copy.pc = 0;
    u8 *blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(boot_state_save_buffer(&copy, bios(), kEntry, &blob, &len), 1);
    fill_machine(16);
    save_raw(); // devices up to now, as the rollback copy leaves them
    const Digests before = digests();
    ASSERT_EQ(savestate_request_load_blob_protocol(blob, len), 1);
    // Freed before the poll that serves the load, so the request must have taken its own copy of
    // the bytes.
    std::free(blob);
    EXPECT_EQ(poll_until_resumed(kEntry + 0x10), 0u);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    // The digests match those taken before the request, which shows that the rejected state left
    // nothing behind in the machine.
    EXPECT_EQ(digests().text(), before.text());
    EXPECT_EQ(g_toasts.back(), "Load failed slot 1");
    // A missing file takes the same course: accepted as a request, then failed at the safe point
    // without resuming.
    ASSERT_EQ(savestate_request_load(7), 1); // no file
    EXPECT_EQ(poll_until_resumed(kEntry + 0x10), 0u);
    EXPECT_EQ(savestate_take_load_failed(), 1);
}

// A loaded state is another moment of the game: what the projection capture saw before the load
// must not pair with what it sees after.
class ProjectionCaptureLoads : public Slots {
  protected:
    // Records one frame holding a single projected vertex and returns the history's figures for
    // it. A second call on the same history should find the vertex of the first one and pair with
    // it.
    PSXProjectionStats capture_one(PSXProjectionHistory *h) {
        CPUState cpu{};
        // The vertex in packed form: x is 16 in the low half and y is 32 in the high half.
        cpu.gte_data[0] = 0x00200010u;
        // 4096 is 1.0 in the GTE's fixed-point format. Control registers 0, 2 and 4 hold the
        // diagonal of the rotation matrix, so this is the identity, and the vertex is moved only
        // by the translation in register 5.
        cpu.gte_ctrl[0] = 4096;
        cpu.gte_ctrl[2] = 4096;
        cpu.gte_ctrl[4] = 4096;
        cpu.gte_ctrl[5] = static_cast<u32>(++tx);
        psx_projection_capture_begin(h);
        psx_projection_command(&cpu, 0x0180001u); // an RTPS as the GTE hands it over
        psx_projection_capture_end(h, 1, 100.0);
        PSXProjectionStats s;
        psx_projection_stats(h, &s);
        return s;
    }
    // Grows by one with each capture, so the vertex moves a little between frames instead of
    // standing still.
    i32 tx = 0;
};

TEST_F(ProjectionCaptureLoads, ASaveStateLoadEmptiesEveryHistory) {
    configure();
    fill_machine(13);
    ASSERT_EQ(savestate_request_save(5), 1);
    savestate_poll(&g_cpu, kEntry + 0x100);
    PSXProjectionHistory *a = psx_projection_create(4), *b = psx_projection_create(4);
    // Shows that pairing works before the load, as otherwise the unpaired result afterwards would
    // prove nothing. Two histories are used because the load has to empty each of them, not just
    // the one being captured.
    for (PSXProjectionHistory *h : {a, b}) {
        capture_one(h);
        ASSERT_EQ(capture_one(h).paired, 1u);
    }
    psx_projection_capture_begin(a); // left open across the load
    ASSERT_EQ(savestate_request_load(5), 1);
    ASSERT_EQ(poll_until_resumed(kEntry + 0x200), kEntry + 0x100);
    // The load also ends the open capture by removing the command hook; left in place, it would go
    // on recording the new state into the old frame.
    EXPECT_EQ(g_psx_projection_command, nullptr);
    for (PSXProjectionHistory *h : {a, b}) {
        const PSXProjectionStats s = capture_one(h);
        // The vertex is the same as before and would have paired, so an unmatched one means that
        // the earlier frames are gone.
        EXPECT_EQ(s.paired, 0u);
        EXPECT_EQ(s.unmatched, 1u);
    }
    psx_projection_destroy(a);
    psx_projection_destroy(b);
}

} // namespace
