// The fallback Game menu in the real program: psx-runtime, windowed with the software renderer so
// that the fallback menu is the one shown, runs a game description naming two copies of the demo
// disc; real X server keys (xdotool through XTEST) open the menu, choose disc 2 and insert it, and
// the user settings file beside the program then records disc 2 as the last used disc. Runs under
// an X server of its own (see CMakeLists.txt). The Game menu runs do the same with the OpenGL
// renderer, where the built-in ImGui menu attaches: a disc change, a quit and a relaunch for the
// render thread. Every process started here is ended and reaped on every path.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "host_child.h"
#include "host_test_util.h"
#include "platform.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The [disc] table's values in a settings file, as text: the last used disc's number and path.
struct LastDisc {
    std::string selected, path;
};
LastDisc last_disc(const std::string &settings) {
    LastDisc d;
    std::string table;
    size_t at = 0;
    while (at < settings.size()) {
        size_t end = settings.find('\n', at);
        if (end == std::string::npos) end = settings.size();
        const std::string line = settings.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            table = line;
            continue;
        }
        if (table != "[disc]") continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        key.erase(key.find_last_not_of(' ') + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "selected") d.selected = value;
        if (key == "path") d.path = value;
    }
    return d;
}

// A folder holding the program (settings.toml lives beside it), our BIOS image in bios/, two
// copies of the demo disc (the one that runs until it is stopped) and a game.toml naming both.
// The program may be another build of the same start-up (the windowed test driver).
class Install {
  public:
    explicit Install(const fs::path &program = PSX_RUNTIME_EXE) : exe_(dir() / program.filename()) {
        std::error_code ec;
        fs::create_hard_link(program, exe(), ec);
        if (ec) fs::copy_file(program, exe());
        fs::create_directories(dir() / "bios");
        fs::create_symlink(PSX_RUNTIME_ROM, dir() / "bios" / "openbios.bin");
        fs::create_directories(dir() / "discs");
        const std::string cue = host_slurp(DEMO_DISC_DIR "/demo_single.cue");
        std::string roster;
        for (int n = 1; n <= 2; ++n) {
            const std::string name = "disc" + std::to_string(n);
            fs::copy_file(DEMO_DISC_DIR "/demo_single.bin", dir() / "discs" / (name + ".bin"));
            std::string text = cue;
            const size_t at = text.find("demo_single.bin");
            if (at != std::string::npos) text.replace(at, 15, name + ".bin");
            std::ofstream(dir() / "discs" / (name + ".cue")) << text;
            roster += (n > 1 ? ", \"" : "\"") + (dir() / "discs" / (name + ".cue")).string() + "\"";
        }
        // The demo's own description with this roster in place of its disc.
        std::string game = host_slurp(DEMO_DISC_DIR "/game.toml");
        const size_t line = game.find("\ndiscs = ");
        if (line != std::string::npos) game.erase(line + 1, game.find('\n', line + 1) - line);
        const size_t table = game.find("[game]\n");
        game.insert(table == std::string::npos ? 0 : table + 7, "discs = [" + roster + "]\n");
        std::ofstream(game_toml()) << game;
    }

    fs::path dir() const { return tmp_.path; }
    fs::path exe() const { return exe_; }
    fs::path game_toml() const { return dir() / "game.toml"; }

  private:
    HostTempDir tmp_;
    fs::path exe_;
};

std::string logs(const Install &in) {
    return "stdout:\n" + host_slurp(in.dir() / "stdout.txt") + "\nstderr:\n" +
           host_slurp(in.dir() / "stderr.txt") + "\nsettings.toml:\n" +
           host_slurp(in.dir() / "settings.toml") + "\nxdotool:\n" + host_slurp(in.dir() / "xdotool_err.txt");
}

// F10 opens the Game menu on its section list; Return enters "Disc", Right chooses disc 2, Down
// moves to "Insert disc and resume" and Return inserts it. The disc tray's hook then stores disc
// 2 as the last used disc. The keys come in one xdotool call, so that several of them may reach
// the program in one batch of events.
TEST(HostProgramMenus, TheGameMenuInsertsDiscTwoFromTheKeyboard) {
    Install in;
    const std::string title = "VelkarothProgramMenus";
    Velkaroth::platform::ProcessOptions o;
    o.cwd = in.dir();
    o.env = {"PSX_HEADLESS",  "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER",
             "PSX_EXIT_HALT", "PSX_NETPLAY",       "SDL_AUDIODRIVER=dummy"};
    o.stdout_file = in.dir() / "stdout.txt";
    o.stderr_file = in.dir() / "stderr.txt";
    Child program({in.exe().string(), "--no-launcher", "--game", in.game_toml().string(), "--renderer",
                   "software", "--window-title", title, "--memcard-dir", (in.dir() / "cards").string()},
                  o);
    ASSERT_TRUE(program.started()) << program.error();

    Velkaroth::platform::ProcessOptions xo;
    xo.stdout_file = in.dir() / "xdotool_out.txt";
    xo.stderr_file = in.dir() / "xdotool_err.txt";
    {
        Child keys({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "key", "F10",
                    "Return", "Right", "Down", "Return"},
                   xo);
        ASSERT_TRUE(keys.started()) << keys.error();
        // xdotool waits for the window: for at most 120 s, and not beyond the program's end.
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (keys.running() && program.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(program.running()) << "the program ended before the keys were typed\n" << logs(in);
        ASSERT_FALSE(keys.running()) << "no window titled " << title << " within 120 s\n" << logs(in);
        ASSERT_EQ(keys.exit_code(), 0) << logs(in);
    }

    const fs::path settings = in.dir() / "settings.toml";
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    LastDisc d;
    while (program.running() && Clock::now() < deadline) {
        d = last_disc(host_slurp(settings));
        if (d.selected == "2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(program.running()) << "the program ended after the insert\n" << logs(in);
    program.end(SIGTERM, std::chrono::seconds(20));
    EXPECT_FALSE(program.running());
    EXPECT_EQ(d.selected, "2") << logs(in);
    EXPECT_EQ(fs::path(d.path).filename().string(), "disc2.cue") << d.path;
}

#ifdef WINDOW_DRIVER
// The Game menu over OpenGL. The keys wait for the demo's card save, past its start-up reads: a
// disc changed while the guest still loads its files ends the demo, as changing a real disc would.
class GameMenuRun {
  public:
    GameMenuRun(const Install &in, std::vector<std::string> argv) : in_(in) {
        Velkaroth::platform::ProcessOptions o;
        o.cwd = in.dir();
        o.env = {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER",      "PSX_EXIT_HALT",
                 "PSX_NETPLAY",  "PSX_OVERLAY",       "SDL_AUDIODRIVER=dummy"};
        o.stdout_file = in.dir() / "stdout.txt";
        o.stderr_file = in.dir() / "stderr.txt";
        const std::vector<std::string> args{"--no-launcher", "--game",        in.game_toml().string(),
                                            "--renderer",    "opengl",        "--window-title",
                                            kTitle,          "--memcard-dir", (in.dir() / "cards").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        program_ = std::make_unique<Child>(argv, o);
    }

    Child &program() { return *program_; }

    // Whether the text appeared in standard error (unbuffered: the guest's tty) at least `times`
    // times while the program ran.
    bool wait_stderr(const std::string &text, std::chrono::seconds limit, int times = 1) {
        const auto seen = [&] {
            const std::string err = host_slurp(in_.dir() / "stderr.txt");
            int n = 0;
            for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
                ++n;
            return n >= times;
        };
        const auto deadline = Clock::now() + limit;
        while (program_->running() && Clock::now() < deadline) {
            if (seen()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen();
    }

    // Types the keys into the window through the X server; xdotool's exit code.
    int keys(const std::vector<std::string> &keys) {
        Velkaroth::platform::ProcessOptions xo;
        xo.stdout_file = in_.dir() / "xdotool_out.txt";
        xo.stderr_file = in_.dir() / "xdotool_err.txt";
        std::vector<std::string> argv{"xdotool", "search",      "--sync", "--name",
                                      kTitle,    "windowfocus", "--sync", "key"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        Child x(argv, xo);
        if (!x.started()) return -1;
        if (!x.wait_until(Clock::now() + std::chrono::seconds(60))) return -2;
        return x.exit_code();
    }

    static constexpr const char *kTitle = "VelkarothGameMenuGl";

  private:
    const Install &in_;
    std::unique_ptr<Child> program_;
};

// The menu attaches; F10, three sections down to "Disc", Return, Right for disc 2, Down to "Insert
// disc and resume" and Return insert disc 2; then F10, "System", three items down to "Quit game"
// and Return twice (the second confirms) quit with 0. Standard output is read at the end: to a
// file it is flushed only then.
TEST(HostProgramGameMenu, InsertsDiscTwoThenQuitsFromTheKeyboard) {
    Install in;
    GameMenuRun run(in, {in.exe().string()});
    ASSERT_TRUE(run.program().started()) << run.program().error();
    ASSERT_TRUE(run.wait_stderr("demo: card save done", std::chrono::seconds(120))) << logs(in);
    ASSERT_EQ(run.keys({"F10", "Down", "Down", "Down", "Return", "Right", "Down", "Return"}), 0) << logs(in);

    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (run.program().running() && Clock::now() < deadline &&
           last_disc(host_slurp(in.dir() / "settings.toml")).selected != "2")
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(run.program().running()) << "the program ended after the insert\n" << logs(in);
    EXPECT_EQ(last_disc(host_slurp(in.dir() / "settings.toml")).selected, "2") << logs(in);

    ASSERT_EQ(run.keys({"F10", "Down", "Return", "Down", "Down", "Down", "Return", "Return"}), 0) << logs(in);
    EXPECT_TRUE(run.program().wait_until(Clock::now() + std::chrono::seconds(30)))
        << "the quit did not end the run\n"
        << logs(in);
    run.program().end(SIGKILL, std::chrono::seconds(10));
    EXPECT_EQ(run.program().exit_code(), 0) << logs(in);
    const std::string out = host_slurp(in.dir() / "stdout.txt");
    EXPECT_NE(out.find("velkaroth: in-game menu ready (morvek-ui)\n"), std::string::npos) << logs(in);
    EXPECT_NE(out.find("velkaroth: in-game menu disc 2 -> 0\n"), std::string::npos) << logs(in);
}

// The same quit in the windowed driver, psx-runtime's start-up with the exit-origin record wrapped:
// the run ends as a menu quit.
TEST(HostProgramGameMenu, TheMenuQuitIsTheExitsOrigin) {
    Install in(WINDOW_DRIVER);
    const fs::path report = in.dir() / "report.txt";
    GameMenuRun run(in, {in.exe().string(), "--report", report.string(), "--"});
    ASSERT_TRUE(run.program().started()) << run.program().error();
    ASSERT_TRUE(run.wait_stderr("demo: card save done", std::chrono::seconds(120))) << logs(in);
    ASSERT_EQ(run.keys({"F10", "Down", "Return", "Down", "Down", "Down", "Return", "Return"}), 0) << logs(in);
    EXPECT_TRUE(run.program().wait_until(Clock::now() + std::chrono::seconds(30)))
        << "the quit did not end the run\n"
        << logs(in);
    run.program().end(SIGKILL, std::chrono::seconds(10));
    EXPECT_EQ(run.program().exit_code(), 0) << logs(in);
    const std::string r = host_slurp(report);
    EXPECT_NE(r.find("origin menu_quit\n"), std::string::npos) << r << logs(in);
    EXPECT_EQ(r.find("origin sdl_window_close"), std::string::npos) << r;
}
// Render thread turned on and the menu closed: the program relaunches itself (the same process,
// so the same output files) and the new run starts with the setting in force; a menu quit then
// ends it with 0.
TEST(HostProgramGameMenu, TurningOnTheRenderThreadRelaunchesOnClose) {
    Install in;
    GameMenuRun run(in, {in.exe().string()});
    ASSERT_TRUE(run.program().started()) << run.program().error();
    ASSERT_TRUE(run.wait_stderr("demo: card save done", std::chrono::seconds(120))) << logs(in);
    // F10, two sections down to "Graphics", Return, Return toggles "Render thread", F10 closes.
    ASSERT_EQ(run.keys({"F10", "Down", "Down", "Return", "Return", "F10"}), 0) << logs(in);
    ASSERT_TRUE(run.wait_stderr("demo: card save done", std::chrono::seconds(120), 2))
        << "no relaunched run\n"
        << logs(in);
    ASSERT_EQ(run.keys({"F10", "Down", "Return", "Down", "Down", "Down", "Return", "Return"}), 0) << logs(in);
    EXPECT_TRUE(run.program().wait_until(Clock::now() + std::chrono::seconds(30)))
        << "the quit did not end the run\n"
        << logs(in);
    run.program().end(SIGKILL, std::chrono::seconds(10));
    EXPECT_EQ(run.program().exit_code(), 0) << logs(in);

    const std::string out = host_slurp(in.dir() / "stdout.txt");
    const std::string err = host_slurp(in.dir() / "stderr.txt");
    const size_t relaunch = out.find("velkaroth: in-game menu -> relaunch for restart-only settings\n");
    ASSERT_NE(relaunch, std::string::npos) << logs(in);
    EXPECT_NE(err.find("velkaroth: relaunching\n"), std::string::npos) << logs(in);
    // The relaunched run's own start.
    const std::string again = out.substr(relaunch);
    EXPECT_NE(again.find("velkaroth: loaded game config "), std::string::npos) << logs(in);
    EXPECT_NE(again.find("velkaroth: in-game menu ready (morvek-ui)\n"), std::string::npos) << logs(in);
    // "render thread on" or "requested but not started": either way asked for, and only after the relaunch.
    const size_t render_thread = out.find("velkaroth: render thread ");
    EXPECT_NE(render_thread, std::string::npos) << logs(in);
    EXPECT_GT(render_thread, relaunch) << logs(in);
    const std::string settings = host_slurp(in.dir() / "settings.toml");
    EXPECT_NE(settings.find("render_thread = true"), std::string::npos) << logs(in);
}
#endif

} // namespace
