// Start-up's launcher steps in the real program: psx-runtime, installed in a folder of its own
// (settings.toml, bios.cfg and disc.cfg live beside it), shows the set-up window under an X server
// of its own (see CMakeLists.txt); X server keys (xdotool) start or quit. The files it leaves are
// compared with texts written by hand. Every process started here is ended and reaped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_child.h"
#include "host_test_util.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Entries without an equals sign give only a name, and the last one gives a name and a value.
// options() puts a test's own entries after these, so a case can list PSX_NO_LAUNCHER again with a
// value, and the order of the two must stay.
const std::vector<std::string> kCleanEnv = {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT",
                                            "PSX_NETPLAY", "PSX_LAUNCHER_BOOT_TIMING", "TVR_BOOT_TIMING",
                                            "SDL_AUDIODRIVER=dummy"};
// The order matters: the first test searches for each mark from where the one before it was found.
const char *const kMarks[] = {"host:main_enter",         "host:crash_handlers",   "host:game_config_done",
                              "host:pre_overlay_worker", "host:before_sdl_init",  "host:after_sdl_init",
                              "host:setup_checks_done",  "host:before_run_window", "host:after_run_window"};

// The program beside our BIOS image, run from a working folder below it (where config.ini goes).
class Install {
  public:
    Install() {
        std::error_code ec;
        // The error_code overload reports a failed link in ec instead of throwing. A hard link
        // cannot cross file systems, so the program is copied when the link fails; a failed copy
        // throws.
        fs::create_hard_link(PSX_RUNTIME_EXE, exe(), ec);
        if (ec) fs::copy_file(PSX_RUNTIME_EXE, exe());
        fs::create_directories(dir() / "bios");
        fs::create_symlink(PSX_RUNTIME_ROM, dir() / "bios" / "openbios.bin");
        // This also creates work() itself, which options() names as the child's working folder.
        fs::create_directories(work() / "assets");
        fs::create_directory_symlink(SETUP_FONTS_DIR, work() / "assets" / "fonts");
    }
    fs::path dir() const { return tmp_.path; }
    fs::path exe() const { return dir() / "psx-runtime"; }
    fs::path work() const { return dir() / "run"; }
    std::string logs() const {
        return "stdout:\n" + host_slurp(dir() / "stdout.txt") + "\nstderr:\n" + host_slurp(dir() / "stderr.txt") +
               "\nxdotool:\n" + host_slurp(dir() / "xdotool_err.txt");
    }
    Velkaroth::platform::ProcessOptions options(std::vector<std::string> env = {}) const {
        Velkaroth::platform::ProcessOptions o;
        o.cwd = work();
        o.env = kCleanEnv;
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.stdout_file = dir() / "stdout.txt";
        o.stderr_file = dir() / "stderr.txt";
        return o;
    }
    // Types keys into the window titled title once it shows; false when it did not within 120 s.
    bool keys(Child &program, const char *title, const std::vector<std::string> &keys) const {
        Velkaroth::platform::ProcessOptions xo;
        xo.stdout_file = dir() / "xdotool_out.txt";
        xo.stderr_file = dir() / "xdotool_err.txt";
        // One xdotool call chains the steps: wait for a matching window, focus it, pause a second,
        // then press the keys. With {"Return"} it ends in "sleep 1 key Return". xdotool reads the
        // title as a regular expression, so characters special to one would need escaping.
        std::vector<std::string> argv = {"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync",
                                         "sleep", "1", "key"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        Child x(argv, xo);
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        // The search has no time limit of its own, so the loop also stops when the program has
        // ended, since its window can then no longer appear, or at the deadline.
        while (x.running() && program.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Still running here means that xdotool was given up on, so its exit code is looked at
        // only once it has ended.
        return !x.running() && x.exit_code() == 0;
    }

  private:
    HostTempDir tmp_;
};

const char *const kSetupTitle = "Setup & Configuration Launcher";

TEST(StartupLauncher, ReturnStartsTheDemoWithTheWindowsChoices) {
    Install in;
    const std::string disc = DEMO_DISC_DIR "/demo_single.cue";
    const fs::path cards = in.dir() / "cards";
    Child program({in.exe().string(), "--disc", disc, "--memcard-dir", cards.string()},
                  in.options({"PSX_LAUNCHER_BOOT_TIMING=1"}));
    ASSERT_TRUE(program.started()) << program.error();
    // keys() returns only after xdotool ends, so Return has been sent before the search for the
    // next window begins.
    ASSERT_TRUE(in.keys(program, kSetupTitle, {"Return"})) << in.logs();
    // The game window follows.
    ASSERT_TRUE(in.keys(program, "Velkaroth Demo", {"shift"})) << in.logs();
    EXPECT_TRUE(program.running()) << in.logs();
    program.end(SIGTERM, std::chrono::seconds(20));
    // The path is normalised as text only: "a/../b" becomes "b", and symbolic links are not
    // resolved.
    const std::string abs = fs::absolute(disc).lexically_normal().string();
    // PGXP as the demo's description has it.
    EXPECT_EQ(
        host_slurp(in.work() / "config.ini"),
        "[General]\nSkipLauncher = 0\nDisc = " + abs +
            "\n\n[Graphics]\nFullscreen = 0\nDisplayAspect = 4:3\nWidescreen = 0\nVSync = 1\nPGXP = 0\n"
            "Renderer = opengl\n\n[Sound]\nEnableAudio = 1\nVolume = 100\nAudioFreq = 48000\nSPU_HQ = 1\n\n"
            "[Controller]\nPadMode = 1\nDeadzone = 10\n");
    EXPECT_EQ(host_slurp(in.dir() / "disc.cfg"), abs + "\n");
    // An empty line and no path, unlike disc.cfg.
    EXPECT_EQ(host_slurp(in.dir() / "bios.cfg"), "\n");
    EXPECT_TRUE(fs::exists(in.dir() / "settings.toml"));
    // The nine boot marks, in order.
    const std::string err = host_slurp(in.dir() / "stderr.txt");
    size_t at = 0;
    for (const char *mark : kMarks) {
        // The newline makes the mark end its line. If host:after_sdl_init stood at offset 400 and
        // host:before_sdl_init at 500, the search for the former would start at 500 and find
        // nothing.
        const size_t found = err.find(std::string("  ") + mark + "\n", at);
        EXPECT_NE(found, std::string::npos) << mark << "\n" << err;
        // A missing mark leaves the position alone, so the later marks are still checked from the
        // last one found.
        if (found != std::string::npos) at = found;
    }
}

TEST(StartupLauncher, EscapeQuitsAndSavesTheSettings) {
    struct Case {
        const char *name;
        // args follow the fixed arguments and env follows kCleanEnv; name only labels failures.
        std::vector<std::string> args, env;
    } const cases[] = {
        {"plain", {}, {}},
        {"--launcher over --no-launcher", {"--launcher", "--no-launcher"}, {}},
        {"--launcher over PSX_NO_LAUNCHER", {"--launcher"}, {"PSX_NO_LAUNCHER=1"}},
        {"--launcher over --headless", {"--launcher", "--headless"}, {}},
    };
    for (const Case &c : cases) {
        // A fresh folder for each case keeps one run's settings.toml from satisfying the next
        // run's check. It is declared before the child, so the child is destroyed first and the
        // folder after it.
        Install in;
        std::vector<std::string> argv = {in.exe().string(), "--disc", DEMO_DISC_DIR "/demo_single.cue",
                                         "--memcard-dir", (in.dir() / "cards").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child program(argv, in.options(c.env));
        ASSERT_TRUE(program.started()) << program.error();
        ASSERT_TRUE(in.keys(program, kSetupTitle, {"Escape"})) << c.name << "\n" << in.logs();
        EXPECT_TRUE(program.wait_until(Clock::now() + std::chrono::seconds(60))) << c.name;
        EXPECT_EQ(program.exit_code(), 0) << c.name << "\n" << in.logs();
        // Read after the wait for the exit, as output to a file can stay buffered until the
        // program ends.
        EXPECT_NE(host_slurp(in.dir() / "stdout.txt").find("velkaroth: launcher closed; exiting.\n"), std::string::npos)
            << c.name << "\n" << in.logs();
        EXPECT_TRUE(fs::exists(in.dir() / "settings.toml")) << c.name;
        EXPECT_FALSE(fs::exists(in.dir() / "disc.cfg")) << c.name; // quitting applies nothing
    }
}

TEST(StartupLauncher, TheWindowIsSkippedAsAsked) {
    struct Case {
        const char *name;
        std::vector<std::string> args, env;
    } const cases[] = {
        {"PSX_NO_LAUNCHER=0", {}, {"PSX_NO_LAUNCHER=0"}},
        {"--no-launcher", {"--no-launcher"}, {}},
        {"--headless", {}, {}},
    };
    for (const Case &c : cases) {
        Install in;
        // Each case runs with --headless, so the third adds nothing. No key or signal is sent: the
        // run has to end by itself within the wait below.
        std::vector<std::string> argv = {in.exe().string(), "--headless", "--disc", DEMO_DISC_DIR "/demo_short_single.cue",
                                         "--memcard-dir", (in.dir() / "cards").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = c.env;
        // The checks below read the boot marks, so each case turns them on.
        env.push_back("PSX_LAUNCHER_BOOT_TIMING=1");
        Child program(argv, in.options(env));
        ASSERT_TRUE(program.started()) << program.error();
        EXPECT_TRUE(program.wait_until(Clock::now() + std::chrono::seconds(120))) << c.name;
        EXPECT_EQ(program.exit_code(), 0) << c.name << "\n" << in.logs();
        const std::string err = host_slurp(in.dir() / "stderr.txt");
        // Finding this mark shows that marks were being written. Without it, an empty log would
        // pass the next check, which expects a later mark to be absent.
        EXPECT_NE(err.find("host:pre_overlay_worker"), std::string::npos) << c.name;
        EXPECT_EQ(err.find("host:before_sdl_init"), std::string::npos) << c.name;
        // The first test finds this file after Return in the window; here no window has written
        // it.
        EXPECT_FALSE(fs::exists(in.work() / "config.ini")) << c.name;
    }
}

} // namespace
