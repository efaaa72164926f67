// The host services: the pause stack, the draw slots (also replaced from inside their own
// callbacks), command-line quoting, the menu registry, the relaunch that saves first, the
// sidecar files written whole, and the disc preparation script run with an argument vector.
#include <gtest/gtest.h>

#include "host/host_test_util.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "core/memory.h"
#include "host.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// The pause stack is shared by the whole process, so each stage here pops what it pushed and the
// next one starts from an empty stack.
TEST(HostPause, StackOfEightWithARefuseProbe) {
    const char *reasons[9] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    // The ninth push finds eight entries and is dropped: the depth stays 8 and the top reason is
    // "h", not "i".
    for (const char *r : reasons)
        psx_host_pause_push(r);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    EXPECT_STREQ(psx_host_pause_reason(), "h");
    while (psx_host_pause_depth())
        psx_host_pause_pop();
    // One pop more than there were pushes has to change nothing: the reason stays null and the
    // next push still works.
    psx_host_pause_pop();
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    EXPECT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    psx_host_pause_pop();
    psx_host_pause_set_refuse_probe([](const char *r) { return r[0] == 'x' ? 1 : 0; });
    EXPECT_EQ(psx_host_pause_push("x"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    // A probe stays installed until another replaces it, so the test ends on
    // host_pause_refuse_netplay and not on the lambda that refuses "x".
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
    EXPECT_EQ(psx_host_pause_push("overlay"), 1) << "no network play refuses it";
    psx_host_pause_pop();
}

// A sum of areas, not a count of calls: one 2 x 3 draw gives 6, two would give 12.
int s_draws;
void clearing_draw(int w, int h, void *) {
    s_draws += w * h;
    psx_host_overlay_set_draw_cb(nullptr, nullptr); // from inside: must not wait on itself
}
// Adds the width to the int behind user and empties its own slot, so the second draw finds no
// callback and the sum stays 7 instead of 14.
void hud_draw(int w, int, void *user) {
    *static_cast<int *>(user) += w;
    psx_host_set_hud_draw_cb(nullptr, nullptr);
}

TEST(HostDrawSlots, CallbacksMayClearTheirOwnSlot) {
    s_draws = 0;
    psx_host_overlay_set_draw_cb(clearing_draw, nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 1);
    // Had this call reached the callback, it would have added 0 and cleared the slot, and the 2 x
    // 3 draw below would have left the sum at 0 instead of 6.
    psx_host_overlay_draw(0, 5); // too small: not drawn
    psx_host_overlay_draw(2, 3);
    EXPECT_EQ(s_draws, 6);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    psx_host_overlay_draw(2, 3);
    EXPECT_EQ(s_draws, 6);
    int hud = 0;
    psx_host_set_hud_draw_cb(hud_draw, &hud);
    psx_host_hud_draw(7, 1);
    psx_host_hud_draw(7, 1);
    EXPECT_EQ(hud, 7);
}

TEST(HostServices, QuotingForTheWindowsCommandLine) {
    const struct {
        const char *arg, *quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"a\\\"b", "\"a\\\\\\\"b\""},      // a, backslash, quote, b: three backslashes before the quote
        {"dir with\\", "\"dir with\\\\\""}, // a trailing backslash doubled before the closing quote
        {"c:\\x y\\z", "\"c:\\x y\\z\""},   // other backslashes stay
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_EQ(psx_win_cmdline_quote(c.arg, buf, sizeof buf), std::strlen(c.quoted)) << c.arg;
        EXPECT_STREQ(buf, c.quoted) << c.arg;
    }
    // Four bytes take three characters and the null, yet the full length comes back: seven
    // characters and two quotes make 9. A result not below the buffer size therefore means the
    // text was cut.
    char small[4];
    EXPECT_EQ(psx_win_cmdline_quote("a b c d", small, sizeof small), 9u);
    EXPECT_STREQ(small, "\"a ");
    EXPECT_EQ(psx_win_cmdline_quote(nullptr, nullptr, 0), 2u);
    char a0[] = "run", a1[] = "two words", a2[] = "";
    char *argv[] = {a0, a1, a2};
    // The joined line is heap memory that the caller releases with free, also for zero arguments,
    // where it is an empty string and not null.
    char *joined = psx_win_cmdline_join(3, argv);
    EXPECT_STREQ(joined, "run \"two words\" \"\"");
    std::free(joined);
    joined = psx_win_cmdline_join(0, nullptr);
    EXPECT_STREQ(joined, "");
    std::free(joined);
}

TEST(HostServices, MenuProviderOfVersionOneOnly) {
    PsxMenuProvider one{}, two{};
    one.version = 1;
    two.version = 2;
    EXPECT_EQ(psx_menu_set_provider(&one), 1);
    EXPECT_EQ(psx_menu_set_provider(&two), 0);
    EXPECT_EQ(psx_menu_provider(), &one);
    // Both providers live on this stack frame, so the registry must be emptied before the test
    // returns. A refused provider, as above, leaves the registered one in place.
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
    EXPECT_EQ(psx_menu_provider(), nullptr);
}

// The relaunch replaces the process, so nothing after it runs: what it must keep is saved first.
TEST(HostServices, RelaunchSavesTheGameOptionsBeforeItReplacesTheProcess) {
    HostTempDir t;
    const std::string options = (t.path / "game.options").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child makes the call because a relaunch in the parent would replace the test run itself.
    // The parent made the folder before the fork and can read there what the child saved.
    if (pid == 0) {
        const u32 addr = 0x80001800u;
        const int size = 1;
        const char *name = "speed";
        const i32 lo = 0, hi = 9;
        game_options_configure(options.c_str(), &addr, &size, &name, &lo, &hi, 1);
        memory_get_ram_ptr()[0x1800] = 3;
        psx_game_option_store(addr, 3);
        // /proc/self/exe is the running test program. The filter matches no test, so the new image
        // ends with status 0 instead of coming back here and forking again.
        char self[] = "/proc/self/exe", filter[] = "--gtest_filter=NoSuchTest";
        char *argv[] = {self, filter};
        psx_relaunch_self(2, argv);
        // _exit skips the exit handlers and stream buffers inherited from the parent, and 99 makes
        // the parent's status check fail.
        _exit(99); // the relaunch failed
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the new run of the test program lists no test and ends";
    EXPECT_NE(host_slurp(options).find("speed=3\n"), std::string::npos) << host_slurp(options);
}

// A file fault hook: a non-zero answer makes that step fail with the given error. This one lets
// the other steps pass and breaks the rename.
int fail_renames(Velkaroth::platform::FileStep step, const fs::path &) {
    return step == Velkaroth::platform::FileStep::rename ? EIO : 0;
}

// bios.cfg and disc.cfg sit beside the executable: here, the test program's folder.
TEST(Sidecars, WrittenWholeOrNotAtAll) {
    // The process id keeps two runs that share the program's folder from writing each other's
    // file.
    const std::string name = "psx_host_test_" + std::to_string(getpid()) + ".cfg";
    const fs::path file = sidecar_cfg_path(nullptr, name.c_str());
    ASSERT_TRUE(write_cached_path(nullptr, name.c_str(), "/elsewhere/SCPH1001.BIN"));
    EXPECT_EQ(host_slurp(file), "/elsewhere/SCPH1001.BIN\n");
    Velkaroth::platform::set_file_fault_hook(fail_renames);
    EXPECT_FALSE(write_cached_path(nullptr, name.c_str(), "/other/torn.bin"));
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_EQ(host_slurp(file), "/elsewhere/SCPH1001.BIN\n") << "a failed write leaves the old line";
    // A line as a user might have typed it, with CR LF and a relative path: the line end must go
    // and the path is taken from the executable's folder.
    std::ofstream(file, std::ios::binary) << "bios/x.bin\r\n";
    EXPECT_EQ(read_cached_path(nullptr, name.c_str()), exe_dir_from_argv(nullptr) / "bios/x.bin");
    fs::remove(file);
    EXPECT_EQ(read_cached_path(nullptr, name.c_str()), fs::path());
}

// A preparation script that records its arguments and writes the prepared cue sheet.
const char kScript[] = R"(import pathlib, sys
out = pathlib.Path(sys.argv[3])
(out / "args.txt").write_text("\n".join(sys.argv[1:]) + "\n")
if "fail" in sys.argv[1]:
    sys.exit(3)
if "nothing" not in sys.argv[1]:
    (out / "prepared.bin").write_bytes(b"\0" * 2352)
    (out / "prepared.cue").write_text('FILE "prepared.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
)";

TEST(PrepareDisc, ScriptGetsThePathsAsTheyAre) {
    HostTempDir t;
    fs::create_directories(t.path / "tools");
    std::ofstream(t.path / "tools" / "prepare_disc.py") << kScript;
    fs::create_directories(t.path / "app" / "bin");
    // The script chooses its behaviour by the source name: "fail" exits with 3, "nothing" writes
    // no cue sheet. The first name holds quotes, a semicolon and a command substitution, which
    // must arrive as plain text.
    const struct {
        const char *source;
        int result;
        const char *err;
    } cases[] = {
        {"dump \"$(touch pwned)\"; x.bin", 1, ""},
        {"fail.bin", 0, "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector."},
        {"nothing.bin", 0, "prepare_disc finished but no .cue/.bin was written."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        // Without this the "nothing" case would find the prepared.cue that the first case left
        // behind.
        fs::remove_all(t.path / "vomar");
        const fs::path source = t.path / c.source;
        std::ofstream(source) << "dump";
        char out[512], err[256];
        EXPECT_EQ(host_prepare_disc(t.path / "app" / "bin", source.c_str(), out, sizeof out, err, sizeof err), c.result);
        EXPECT_STREQ(err, c.err);
        EXPECT_EQ(host_slurp(t.path / "vomar" / "args.txt"), source.string() + "\n--out-dir\n" + (t.path / "vomar").string() + "\n");
        if (c.result) {
            EXPECT_EQ(fs::path(out), t.path / "vomar" / "prepared.cue");
        }
    }
    EXPECT_FALSE(fs::exists(t.path / "pwned"));
    char out[64], err[96];
    EXPECT_EQ(host_prepare_disc(t.path, (t.path / "none.bin").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");
    // fail.bin still exists from the loop, so this call passes the check on the source and fails
    // in the search for the script.
    EXPECT_EQ(host_prepare_disc("/", (t.path / "fail.bin").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");
    EXPECT_EQ(host_prepare_disc(t.path, "", out, sizeof out, err, sizeof err), 0);
}

} // namespace
