// What a player meets in the real program: psx-runtime, installed in a folder of its own with our
// BIOS (settings.toml, input.ini and keybinds.ini beside it, config.ini in the working folder
// below it), run under an X server of its own (see CMakeLists.txt), driven by X server keys and
// clicks (xdotool) and judged by the screen's pixels read back from the server, the files it
// leaves and the sound SDL's disk driver records. Every process started here is ended and reaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_child.h"
#include "host_test_util.h"
#include "platform.h"
#include "x_screen.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kDemo = DEMO_DISC_DIR "/demo_single.cue";
const char *const kSetupTitle = "Setup & Configuration Launcher";
const std::vector<std::string> kCleanEnv = {"PSX_HEADLESS",    "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER",
                                            "PSX_EXIT_HALT",   "PSX_NETPLAY",       "PSX_OVERLAY",
                                            "PSX_ASPECT_RATIO"};

int channel_diff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8)
        d = std::max(d, std::abs(static_cast<int>(a >> s & 0xFF) - static_cast<int>(b >> s & 0xFF)));
    return d;
}
bool dark(uint32_t c) { return channel_diff(c, 0) <= 12; }

// The program beside our BIOS image, run from a working folder below it that holds the set-up
// window's fonts (and so its config.ini).
class Install {
  public:
    Install() {
        std::error_code ec;
        fs::create_hard_link(PSX_RUNTIME_EXE, exe(), ec);
        if (ec) fs::copy_file(PSX_RUNTIME_EXE, exe());
        fs::create_directories(dir() / "bios");
        fs::create_symlink(PSX_RUNTIME_ROM, dir() / "bios" / "openbios.bin");
        fs::create_directories(work() / "assets");
        fs::create_directory_symlink(SETUP_FONTS_DIR, work() / "assets" / "fonts");
    }
    fs::path dir() const { return tmp_.path; }
    fs::path exe() const { return dir() / "psx-runtime"; }
    fs::path work() const { return dir() / "run"; }
    fs::path cards() const { return dir() / "cards"; }
    void write(const fs::path &file, const std::string &text) const {
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string err() const { return host_slurp(dir() / "stderr.txt"); }
    std::string logs() const {
        return "stdout:\n" + host_slurp(dir() / "stdout.txt") + "\nstderr:\n" + err() + "\nxdotool:\n" +
               host_slurp(dir() / "xdotool_err.txt");
    }

    // Starts the program with the arguments after its path and the environment added to a clean one.
    std::unique_ptr<Child> start(const std::vector<std::string> &args,
                                 const std::vector<std::string> &env = {}) const {
        Velkaroth::platform::ProcessOptions o;
        o.cwd = work();
        o.env = kCleanEnv;
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.stdout_file = dir() / "stdout.txt";
        o.stderr_file = dir() / "stderr.txt";
        std::vector<std::string> argv{exe().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(argv, o);
    }

    // Runs xdotool with these arguments after a search for the window and its focus; its exit code.
    int xdotool(const std::string &title, const std::vector<std::string> &args) const {
        Velkaroth::platform::ProcessOptions xo;
        xo.stdout_file = dir() / "xdotool_out.txt";
        xo.stderr_file = dir() / "xdotool_err.txt";
        std::vector<std::string> argv{"xdotool", "search",      "--sync", "--name",
                                      title,     "windowfocus", "--sync"};
        argv.insert(argv.end(), args.begin(), args.end());
        Child x(argv, xo);
        if (!x.started()) return -1;
        if (!x.wait_until(Clock::now() + std::chrono::seconds(60))) return -2;
        return x.exit_code();
    }
    int keys(const std::string &title, const std::vector<std::string> &keys) const {
        std::vector<std::string> args{"key"};
        args.insert(args.end(), keys.begin(), keys.end());
        return xdotool(title, args);
    }
    int click(const std::string &title, int x, int y) const {
        return xdotool(title, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }

    // Whether standard error (the guest's tty, unbuffered) showed the text while the program ran.
    bool wait_err(Child &program, const std::string &text, std::chrono::seconds limit) const {
        const auto deadline = Clock::now() + limit;
        while (program.running() && Clock::now() < deadline) {
            if (err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return err().find(text) != std::string::npos;
    }

  private:
    HostTempDir tmp_;
};

void settle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// [SECTION] Fullscreen start

// fullscreen = 1 in settings.toml: the window covers the whole 1920 x 1080 screen from its corner,
// and the 4:3 picture stands in its middle, 1440 wide, with equal black bars either side.
TEST(HostProgramFullscreenStart, TheWindowCoversTheDisplayWithThePictureCentred) {
    for (const char *renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        Install in;
        in.write(in.dir() / "settings.toml", "[video]\nfullscreen = 1\n");
        const std::string title = std::string("VelkarothFullscreen_") + renderer;
        auto program = in.start({"--no-launcher", "--disc", kDemo, "--renderer", renderer, "--window-title",
                                 title, "--memcard-dir", in.cards().string()},
                                {"SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(program->started()) << program->error();
        XScreen x;
        ASSERT_TRUE(x.open()) << "no X server";
        XRect r;
        ASSERT_TRUE(x.wait_for(title, &r, std::chrono::seconds(120))) << in.logs();
        ASSERT_TRUE(in.wait_err(*program, "demo: movie and jingle", std::chrono::seconds(120))) << in.logs();
        settle(3000);
        ASSERT_TRUE(x.find(title, &r));
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
        EXPECT_EQ(r.w, 1920);
        EXPECT_EQ(r.h, 1080);
        const XPicture p = x.grab_screen();
        ASSERT_EQ(p.w, 1920);
        int bars_lit = 0, left_edge = 0, right_edge = 0, rows = 0;
        for (int y = 300; y < 780; y += 4, ++rows) {
            for (int xx = 0; xx < 236; ++xx)
                bars_lit += !dark(p.at(xx, y)) + !dark(p.at(1919 - xx, y));
            bool l = false, rr = false;
            for (int xx = 0; xx < 12; ++xx) {
                l = l || !dark(p.at(244 + xx, y));
                rr = rr || !dark(p.at(1675 - xx, y));
            }
            left_edge += l;
            right_edge += rr;
        }
        EXPECT_EQ(bars_lit, 0) << "the bars either side of the picture are not black";
        EXPECT_GT(left_edge, rows * 3 / 4) << "the picture does not start 240 pixels from the left";
        EXPECT_GT(right_edge, rows * 3 / 4) << "the picture does not end 240 pixels from the right";
        program->end(SIGTERM, std::chrono::seconds(20));
    }
}

// [SECTION] Save-state menu on OpenGL

// F7 in a windowed run (960 x 720, the 4:3 window a 1080-line display gets): the menu's picture
// as the window shows it.
XPicture save_state_menu(const Install &in, Child &program, const std::string &title) {
    XScreen x;
    XRect r;
    EXPECT_TRUE(x.wait_for(title, &r, std::chrono::seconds(120))) << in.logs();
    EXPECT_TRUE(in.wait_err(program, "demo: movie and jingle", std::chrono::seconds(120))) << in.logs();
    settle(1500);
    EXPECT_EQ(in.keys(title, {"F7"}), 0) << in.logs();
    settle(1500);
    x.find(title, &r);
    return x.grab(r);
}

TEST(HostProgramSaveStateMenuGl, F7ShowsTheMenuThenShiftReturnSavesAndReturnLoads) {
    XPicture soft, gl;
    {
        Install in;
        auto program = in.start({"--no-launcher", "--disc", kDemo, "--renderer", "software", "--window-title",
                                 "VelkarothMenuSoftware", "--memcard-dir", in.cards().string()},
                                {"SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(program->started()) << program->error();
        soft = save_state_menu(in, *program, "VelkarothMenuSoftware");
        program->end(SIGTERM, std::chrono::seconds(20));
    }
    Install in;
    const std::string title = "VelkarothMenuGl";
    auto program = in.start({"--no-launcher", "--disc", kDemo, "--renderer", "opengl", "--window-title",
                             title, "--memcard-dir", in.cards().string()},
                            {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(program->started()) << program->error();
    gl = save_state_menu(in, *program, title);
    ASSERT_EQ(soft.w, 960);
    ASSERT_EQ(soft.h, 720);
    ASSERT_EQ(gl.w, soft.w);
    ASSERT_EQ(gl.h, soft.h);
    // The same image scaled the same way, give or take the two scalers' rounding.
    size_t close = 0, lit = 0;
    for (size_t i = 0; i < gl.px.size(); ++i) {
        close += channel_diff(gl.px[i], soft.px[i]) <= 24;
        lit += !dark(gl.px[i]);
    }
    EXPECT_GT(close, gl.px.size() * 98 / 100)
        << "the OpenGL window does not show the software renderer's menu";
    EXPECT_GT(lit, gl.px.size() / 2) << "the OpenGL window is dark";

    ASSERT_EQ(in.keys(title, {"shift+Return"}), 0) << in.logs();
    EXPECT_TRUE(in.wait_err(*program, "savestate: SAVED slot 0", std::chrono::seconds(30))) << in.logs();
    settle(1000);
    ASSERT_EQ(in.keys(title, {"F7"}), 0) << in.logs();
    settle(1000);
    ASSERT_EQ(in.keys(title, {"Return"}), 0) << in.logs();
    EXPECT_TRUE(in.wait_err(*program, "savestate: LOADED slot 0", std::chrono::seconds(30))) << in.logs();
    EXPECT_TRUE(program->running()) << in.logs();
    program->end(SIGTERM, std::chrono::seconds(20));
}

} // namespace
