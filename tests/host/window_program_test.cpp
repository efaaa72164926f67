// The game window end to end: the windowed test driver (tests/host/window_driver.cpp) runs the
// program's own start-up on the demo discs in a real window under Xvfb, and these tests read what
// it reports: a window close ends the run in order, the screenshots equal the disc runner's
// pictures of the same frames pixel for pixel, a hidden window presents without message boxes, a
// run without a display stops before writing anything, and the in-game menu's exit requests end
// the run with their codes. Each test runs under an X server of its own (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_util.h"
#include "platform.h"

#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {

const std::string kDemo = DEMO_DISC_DIR "/demo_single.cue";            // runs until stopped
const std::string kDemoShort = DEMO_DISC_DIR "/demo_short_single.cue"; // stops after 150 frames

struct RunResult {
    int code = -1;
    std::string out, err, report;
    double seconds = 0;
    bool has(const std::string &line) const {
        return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
    }
};

// A run of the driver in a fresh folder: its memory cards in cards/, its screenshots under
// cards/screenshots/, its game description (when given) in game.toml.
class Session {
  public:
    fs::path dir() const { return tmp_.path; }
    // Runs a copy of the driver inside the folder, with our BIOS beside it, so that a settings.toml
    // written there is the one the run reads.
    void own_program() {
        driver_ = tmp_.path / "driver";
        fs::create_hard_link(WINDOW_DRIVER, driver_);
        fs::create_directories(tmp_.path / "bios");
        fs::create_symlink(PSX_RUNTIME_ROM, tmp_.path / "bios" / "openbios.bin");
    }
    fs::path cards() const { return tmp_.path / "cards"; }

    // The demo's own game description with the window's settings for a picture test: software
    // drawing at 1x, no smoothing of the picture, a 640-pixel window.
    fs::path picture_game_toml() const {
        const std::string text =
            host_with_video_table(host_slurp(fs::path(DEMO_DISC_DIR) / "game.toml"),
                                  "renderer = \"software\"\nsupersampling = 1\nantialiasing = false\nwindow_width = 640\n");
        const fs::path p = tmp_.path / "game.toml";
        std::ofstream(p) << text;
        return p;
    }

    // while_running, when given, runs once the driver has started and before it is waited for.
    RunResult run(const std::vector<std::string> &driver_args, const std::vector<std::string> &program_args,
                  std::vector<std::string> env = {}, const std::function<void()> &while_running = {}) const {
        std::vector<std::string> argv{driver_.string(), "--report", (tmp_.path / "report.txt").string()};
        argv.insert(argv.end(), driver_args.begin(), driver_args.end());
        argv.push_back("--");
        argv.insert(argv.end(), program_args.begin(), program_args.end());
        for (const char *name : {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT"})
            env.insert(env.begin(), name);
        Velkaroth::platform::ProcessOptions o;
        o.cwd = tmp_.path;
        o.env = env;
        o.stdout_file = tmp_.path / "stdout.txt";
        o.stderr_file = tmp_.path / "stderr.txt";
        std::string err;
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
        EXPECT_GT(pid, 0) << err;
        if (while_running) while_running();
        RunResult r;
        r.code = Velkaroth::platform::wait_process(pid);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.out = host_slurp(o.stdout_file);
        r.err = host_slurp(o.stderr_file);
        r.report = host_slurp(tmp_.path / "report.txt");
        return r;
    }

  private:
    HostTempDir tmp_;
    fs::path driver_ = WINDOW_DRIVER;
};

std::string all_of(const RunResult &r) {
    return "stdout:\n" + r.out + "\nstderr:\n" + r.err + "\nreport:\n" + r.report;
}

// The full demo runs until it is stopped: here by a close pushed at frame 200, past the card save
// 30 frames into the scene.
TEST(WindowedRun, ClosingTheWindowEndsTheRunInOrder) {
    Session s;
    const RunResult r =
        s.run({"--quit-at", "200"}, {"--no-launcher", "--disc", kDemo, "--memcard-dir", s.cards().string()});
    ASSERT_EQ(r.code, 0) << all_of(r);
    EXPECT_TRUE(r.has("quit-pushed 200")) << all_of(r);
    EXPECT_TRUE(r.has("origin sdl_window_close")) << all_of(r);
    // The close is drained in the next frame, before its present: frame 200 was the last shown.
    EXPECT_NE(r.report.find(" last 200\n"), std::string::npos) << all_of(r);
    // The card the demo saved its boot counter on was flushed on the way out.
    EXPECT_NE(r.err.find("tty: demo: card save done"), std::string::npos) << all_of(r);
    ASSERT_TRUE(fs::exists(s.cards() / "card1.mcd"));
    EXPECT_EQ(fs::file_size(s.cards() / "card1.mcd"), 131072u);
    const std::string card = host_slurp(s.cards() / "card1.mcd");
    EXPECT_NE(card.find("BEVELK-00001DEMO"), std::string::npos) << "the demo's save is on the card";
    // Paced by the wall clock at the NTSC field rate: Xvfb reports no refresh.
    EXPECT_NE(
        r.out.find("velkaroth: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host "
                   "refresh unknown)\n"),
        std::string::npos)
        << all_of(r);
    // Paced, not free-running (the demo runs 200 frames in well under a second unpaced). The bound
    // leaves room for the frames the pacer lets run ahead after a late one and for its restarts.
    EXPECT_GE(r.seconds, 150 * 0.0166834) << "200 paced frames took far less than their periods";
}

// The picture of a frame, as the window shows it at 1x with a 640-pixel window (each guest pixel
// doubled by repetition), equals the disc runner's displayed picture of the same frame. A shot
// asked for at host frame N is taken by the next present, so it shows frame N + 1, which is the
// runner's --frames N + 1 (both count vertical blanks from the reset). Frames 80, 180 and 240 are
// the opening movie, the scene under the jingle and the scene while the speech plays. Both runs
// start from a fresh card, since the demo draws the boot counter it reads from it.
TEST(WindowedRun, ScreenshotsEqualTheDiscRunnerPixelForPixel) {
    Session s;
    const int frames[] = {80, 180, 240};
    std::vector<std::string> driver;
    for (int f : frames)
        driver.insert(driver.end(),
                      {"--shot", std::to_string(f - 1) + ":shot_" + std::to_string(f) + ".png"});
    driver.insert(driver.end(), {"--quit-at", "245"});
    const RunResult r = s.run(driver, {"--no-launcher", "--game", s.picture_game_toml().string(), "--disc",
                                       kDemo, "--memcard-dir", s.cards().string()});
    ASSERT_EQ(r.code, 0) << all_of(r);
    std::vector<std::vector<unsigned char>> shots;
    for (int f : frames) {
        SCOPED_TRACE(f);
        const std::string name = "shot_" + std::to_string(f) + ".png";
        EXPECT_TRUE(r.has("shot " + std::to_string(f) + " " + name + " ok=1")) << all_of(r);
        const fs::path card = s.dir() / ("runner_" + std::to_string(f) + ".mcd");
        const fs::path want_png = s.dir() / ("runner_" + std::to_string(f) + ".png");
        Velkaroth::platform::ProcessOptions o;
        o.stdout_file = s.dir() / "runner_out.txt";
        o.stderr_file = s.dir() / "runner_err.txt";
        std::string err;
        const int64_t pid = Velkaroth::platform::spawn_process(
            {RUNDISC, "--disc", kDemo, "--card", card.string(), "--fresh-card", "--frames", std::to_string(f),
             "--last-png", want_png.string()},
            o, err);
        ASSERT_GT(pid, 0) << err;
        ASSERT_EQ(Velkaroth::platform::wait_process(pid), 0) << host_slurp(o.stderr_file);

        int gw = 0, gh = 0, gn = 0, ww = 0, wh = 0, wn = 0;
        unsigned char *got = stbi_load((s.cards() / "screenshots" / name).c_str(), &gw, &gh, &gn, 3);
        unsigned char *want = stbi_load(want_png.c_str(), &ww, &wh, &wn, 3);
        ASSERT_NE(got, nullptr);
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(gw, 2 * ww);
        EXPECT_EQ(gh, 2 * wh);
        size_t differ = 0, first = 0;
        if (gw == 2 * ww && gh == 2 * wh)
            for (int y = 0; y < gh; ++y)
                for (int x = 0; x < gw; ++x)
                    for (int c = 0; c < 3; ++c)
                        if (got[(static_cast<size_t>(y) * gw + x) * 3 + c] !=
                                want[(static_cast<size_t>(y / 2) * ww + x / 2) * 3 + c] &&
                            differ++ == 0)
                            first = static_cast<size_t>(y) * gw + x;
        EXPECT_EQ(differ, 0u) << "first at (" << first % gw << ", " << first / (gw ? gw : 1) << ")";
        shots.emplace_back(got, got + static_cast<size_t>(gw) * gh * 3);
        stbi_image_free(got);
        stbi_image_free(want);
    }
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_NE(shots[0], shots[1]);
    EXPECT_NE(shots[1], shots[2]);
}

// The runner's picture of frame f with the pad's mask held the whole run, from a fresh card.
std::vector<unsigned char> runner_picture(const Session &s, int f, unsigned pad, int *w, int *h) {
    const std::string tag = std::to_string(f) + "_" + std::to_string(pad);
    const fs::path card = s.dir() / ("runner_" + tag + ".mcd"), png = s.dir() / ("runner_" + tag + ".png");
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = s.dir() / "runner_out.txt";
    o.stderr_file = s.dir() / "runner_err.txt";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(
        {RUNDISC, "--disc", kDemo, "--card", card.string(), "--fresh-card", "--frames", std::to_string(f),
         "--pad", std::to_string(pad), "--last-png", png.string()},
        o, err);
    EXPECT_GT(pid, 0) << err;
    EXPECT_EQ(Velkaroth::platform::wait_process(pid), 0) << host_slurp(o.stderr_file);
    int n = 0;
    unsigned char *px = stbi_load(png.c_str(), w, h, &n, 3);
    if (!px) return {};
    std::vector<unsigned char> out(px, px + static_cast<size_t>(*w) * *h * 3);
    stbi_image_free(px);
    return out;
}

// The window's shot (each guest pixel doubled) as the guest picture, halved back.
std::vector<unsigned char> window_picture(const fs::path &png, int *w, int *h) {
    int gw = 0, gh = 0, n = 0;
    unsigned char *px = stbi_load(png.c_str(), &gw, &gh, &n, 3);
    if (!px) return {};
    *w = gw / 2;
    *h = gh / 2;
    std::vector<unsigned char> out(static_cast<size_t>(*w) * *h * 3);
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(y) * *w + x) * 3 + c] =
                    px[(static_cast<size_t>(2 * y) * gw + 2 * x) * 3 + c];
    stbi_image_free(px);
    return out;
}

// Keys pushed on SDL's queue play the pad: Right held from the first frame moves the demo's cube
// exactly as the runner's pad with right held does, X as Cross. SDL's own keyboard state never
// sees pushed keys, so this also shows the keyboard view the pad reads.
TEST(WindowedRun, PushedKeysPlayThePadAsTheRunnersPadDoes) {
    const struct {
        int scancode;
        unsigned pad;
    } keys[] = {{79, 0x20}, {27, 0x4000}};
    constexpr int kFrame = 240;
    for (const auto &k : keys) {
        SCOPED_TRACE(k.scancode);
        Session s;
        const RunResult r =
            s.run({"--key", "1:down:" + std::to_string(k.scancode), "--shot",
                   std::to_string(kFrame - 1) + ":keys.png", "--quit-at", std::to_string(kFrame + 5)},
                  {"--no-launcher", "--game", s.picture_game_toml().string(), "--disc", kDemo,
                   "--memcard-dir", s.cards().string()});
        ASSERT_EQ(r.code, 0) << all_of(r);
        ASSERT_TRUE(r.has("shot " + std::to_string(kFrame) + " keys.png ok=1")) << all_of(r);
        int ww = 0, wh = 0, rw = 0, rh = 0, iw = 0, ih = 0;
        const auto got = window_picture(s.cards() / "screenshots" / "keys.png", &ww, &wh);
        const auto want = runner_picture(s, kFrame, k.pad, &rw, &rh);
        const auto idle = runner_picture(s, kFrame, 0, &iw, &ih);
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(ww, rw);
        ASSERT_EQ(wh, rh);
        EXPECT_TRUE(got == want) << "the window's picture differs from the runner's with pad " << k.pad;
        EXPECT_FALSE(want == idle) << "the pad changes nothing in the picture: the test shows nothing";
    }
}

// A real key held on the X server (xdotool through XTEST, an oracle outside our event handling)
// plays the pad as the runner's pad does: Right pressed once the window has the focus, before
// the scene starts, and held to the end.
TEST(WindowedRun, AnXServerKeyPlaysThePadAsTheRunnersPadDoes) {
    Session s;
    constexpr int kFrame = 240;
    bool pressed = false;
    const RunResult r =
        s.run({"--shot", std::to_string(kFrame - 1) + ":x.png", "--quit-at", std::to_string(kFrame + 5)},
              {"--no-launcher", "--game", s.picture_game_toml().string(), "--disc", kDemo, "--memcard-dir",
               s.cards().string(), "--window-title", "VelkarothXdotool"},
              {}, [&] {
                  Velkaroth::platform::ProcessOptions o;
                  o.stdout_file = s.dir() / "xdotool_out.txt";
                  o.stderr_file = s.dir() / "xdotool_err.txt";
                  std::string err;
                  const int64_t pid = Velkaroth::platform::spawn_process(
                      {"xdotool", "search", "--sync", "--name", "VelkarothXdotool", "windowfocus", "--sync",
                       "keydown", "Right"},
                      o, err);
                  pressed = pid > 0 && Velkaroth::platform::wait_process(pid) == 0;
              });
    ASSERT_TRUE(pressed) << host_slurp(s.dir() / "xdotool_err.txt");
    ASSERT_EQ(r.code, 0) << all_of(r);
    ASSERT_TRUE(r.has("shot " + std::to_string(kFrame) + " x.png ok=1")) << all_of(r);
    int ww = 0, wh = 0, rw = 0, rh = 0;
    const auto got = window_picture(s.cards() / "screenshots" / "x.png", &ww, &wh);
    const auto want = runner_picture(s, kFrame, 0x20, &rw, &rh);
    ASSERT_EQ(ww, rw);
    ASSERT_EQ(wh, rh);
    EXPECT_TRUE(got == want) << "the window's picture differs from the runner's with right held";
}

// One of SDL's virtual game controllers, attached at the first present with its d-pad right held,
// plays the pad as the runner's pad with right held does (developer input: every connected
// gamepad drives port 1 beside the keyboard).
TEST(WindowedRun, AVirtualControllerPlaysThePadAsTheRunnersPadDoes) {
    Session s;
    constexpr int kFrame = 240;
    const RunResult r = s.run({"--virtual-pad", "1:14", "--shot", std::to_string(kFrame - 1) + ":pad.png",
                               "--quit-at", std::to_string(kFrame + 5)},
                              {"--no-launcher", "--game", s.picture_game_toml().string(), "--disc", kDemo,
                               "--memcard-dir", s.cards().string()},
                              {"PSX_DEV_INPUT=1"});
    ASSERT_EQ(r.code, 0) << all_of(r);
    ASSERT_NE(r.report.find(" attached\n"), std::string::npos) << all_of(r);
    ASSERT_TRUE(r.has("shot " + std::to_string(kFrame) + " pad.png ok=1")) << all_of(r);
    int ww = 0, wh = 0, rw = 0, rh = 0;
    const auto got = window_picture(s.cards() / "screenshots" / "pad.png", &ww, &wh);
    const auto want = runner_picture(s, kFrame, 0x20, &rw, &rh);
    ASSERT_EQ(ww, rw);
    ASSERT_EQ(wh, rh);
    EXPECT_TRUE(got == want) << "the window's picture differs from the runner's with right held";
}

// The player's gamepad, opened when it is attached, is closed by the run's end (its motors
// stopped), before the window and SDL go.
TEST(WindowedRun, ThePlayersGamepadIsClosedWhenTheRunEnds) {
    Session s;
    s.own_program();
    std::ofstream(s.dir() / "settings.toml") << "[controller]\np1_device = \"gamepad\"\n";
    const RunResult r = s.run({"--virtual-pad", "1:0", "--quit-at", "90"},
                              {"--no-launcher", "--disc", kDemo, "--memcard-dir", s.cards().string()});
    ASSERT_EQ(r.code, 0) << all_of(r);
    ASSERT_NE(r.out.find("velkaroth runtime: opened controller for slot 1"), std::string::npos) << all_of(r);
    const size_t quit = r.report.find("quit-pushed 90\n"), close = r.report.find("\ngamepad-close\n");
    ASSERT_NE(quit, std::string::npos) << all_of(r);
    ASSERT_NE(close, std::string::npos) << all_of(r);
    EXPECT_GT(close, quit) << all_of(r);
    EXPECT_EQ(close, r.report.rfind("\ngamepad-close\n")) << "closed once\n" << all_of(r);
}

// The game description's device for player 1 is the one the run opens, unless the player's settings
// name another: a gamepad named there opens the attached controller, the keyboard named in
// settings.toml over it opens none.
TEST(WindowedRun, TheGameDescriptionsPlayerOneDeviceIsTheDefault) {
    const struct {
        const char *name, *settings;
        bool opened;
    } cases[] = {
        {"the game description alone", nullptr, true},
        {"settings naming the keyboard", "[controller]\np1_device = \"keyboard\"\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.own_program();
        if (c.settings) std::ofstream(s.dir() / "settings.toml") << c.settings;
        const fs::path game = s.dir() / "game.toml";
        std::ofstream(game) << host_slurp(fs::path(DEMO_DISC_DIR) / "game.toml")
                            << "\n[controller]\np1_device = \"gamepad\"\n";
        const RunResult r = s.run(
            {"--virtual-pad", "1:0", "--quit-at", "60"},
            {"--no-launcher", "--game", game.string(), "--disc", kDemo, "--memcard-dir", s.cards().string()});
        ASSERT_EQ(r.code, 0) << all_of(r);
        ASSERT_NE(r.report.find(" attached\n"), std::string::npos) << all_of(r);
        EXPECT_EQ(r.out.find("velkaroth runtime: opened controller for slot 1") != std::string::npos,
                  c.opened)
            << all_of(r);
    }
}

// Holding Tab fast-forwards: while it is down the game runs several frames for each one the window
// shows. The frames between the key's press and its release, 25 presents apart, tell: about 25
// without fast forward, four times that with it. The short demo ends by itself.
TEST(WindowedRun, HoldingTabFastForwards) {
    Session s;
    const RunResult r = s.run({"--key", "10:down:43", "--key", "35:up:43"},
                              {"--no-launcher", "--disc", kDemoShort, "--memcard-dir", s.cards().string()});
    ASSERT_EQ(r.code, 0) << all_of(r);
    const auto frame_of = [&](const std::string &tail) -> long {
        const size_t end = r.report.find(tail);
        if (end == std::string::npos) return -1;
        const size_t start = r.report.rfind("\nkey ", end);
        return std::strtol(r.report.c_str() + (start == std::string::npos ? 4 : start + 5), nullptr, 10);
    };
    const long down = frame_of(" down 43\n"), up = frame_of(" up 43\n");
    ASSERT_GT(down, 0) << all_of(r);
    ASSERT_GT(up, 0) << all_of(r);
    EXPECT_GE(up - down, 50) << "the frames ran at the window's pace while Tab was held\n" << all_of(r);
}

// The save-state road from the keyboard: F7 opens the menu (holding it does not close it),
// Shift+Return saves slot 1 into the card folder, F7 and Return load it back.
TEST(WindowedRun, TheSaveStateMenuSavesAndLoadsFromTheKeyboard) {
    Session s;
    const RunResult r = s.run({"--key", "200:down:64", "--key", "206:up:64", "--key", "210:down:40:1",
                               "--key", "212:up:40:1", "--key", "240:down:64", "--key", "242:up:64", "--key",
                               "250:down:40", "--key", "252:up:40", "--quit-at", "300"},
                              {"--no-launcher", "--disc", kDemo, "--memcard-dir", s.cards().string()});
    ASSERT_EQ(r.code, 0) << all_of(r);
    EXPECT_NE(r.err.find("savestate: SAVED slot 0"), std::string::npos) << all_of(r);
    EXPECT_NE(r.err.find("savestate: LOADED slot 0"), std::string::npos) << all_of(r);
    bool slot_file = false;
    for (const auto &e : fs::recursive_directory_iterator(s.cards()))
        slot_file = slot_file || e.path().extension() == ".pst";
    EXPECT_TRUE(slot_file) << "no slot file under the card folder";
}

// A hidden window presents like a shown one but never shows a message box; a shown one does.
TEST(WindowedRun, AHiddenWindowPresentsAndShowsNoBox) {
    {
        Session s;
        const RunResult r = s.run({"--quit-at", "60"},
                                  {"--hidden-window", "--disc", kDemo, "--memcard-dir", s.cards().string()});
        ASSERT_EQ(r.code, 0) << all_of(r);
        EXPECT_NE(r.report.find(" last 60\n"), std::string::npos) << all_of(r);
        EXPECT_EQ(r.report.find("box "), std::string::npos) << all_of(r);
    }
    for (const char *mode : {"--no-launcher", "--hidden-window"}) {
        SCOPED_TRACE(mode);
        Session s;
        // The warning is given and the run goes on with an empty drive, to the BIOS's own end.
        const RunResult r = s.run({}, {mode, "--disc", (s.dir() / "gone.cue").string()});
        EXPECT_NE(r.err.find("Disc Image Not Found: "), std::string::npos) << all_of(r);
        EXPECT_EQ(r.has("box Disc Image Not Found"), std::string(mode) == "--no-launcher") << all_of(r);
    }
}

// A disc the reader refuses is named in the box with the reader's own reason, and the run goes on
// to the BIOS's end with an empty drive.
TEST(WindowedRun, ARefusedDiscGivesTheReadersReasonInTheBox) {
    const struct {
        const char *name, *file;
        std::string reason; // {path} is the disc's path
    } cases[] = {
        {"a cue sheet too large to read", "big.cue",
         "The cue sheet could not be read: \"{path}\" is 4294967296 bytes, more than the limit of 1048576."},
        {"a CHD whose metadata chain is broken", "loop.chd",
         "The CHD image \"{path}\" cannot be read: the metadata chain is broken"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const fs::path disc = s.dir() / c.file;
        if (std::string(c.file) == "loop.chd") {
            fs::copy_file(PSX_TEST_CHD_DIR "/bad_meta_loop.chd", disc);
        } else {
            std::ofstream(disc) << "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
            ASSERT_EQ(::truncate(disc.c_str(), off_t(4) << 30), 0);
        }
        std::string reason = c.reason;
        reason.replace(reason.find("{path}"), 6, disc.string());
        const RunResult r =
            s.run({}, {"--no-launcher", "--disc", disc.string(), "--memcard-dir", s.cards().string()});
        EXPECT_TRUE(r.has("box Disc Image Not Found")) << all_of(r);
        EXPECT_NE(r.report.find("\nbox-text " + reason), std::string::npos) << all_of(r);
        EXPECT_NE(r.report.find("\\n\\nSelected path:\\n" + disc.string() + "\n"), std::string::npos)
            << all_of(r);
        EXPECT_NE(r.err.find("Disc Image Not Found: " + reason), std::string::npos) << all_of(r);
    }
}

// Without DISPLAY and WAYLAND_DISPLAY SDL would fall back to a driver that shows nothing: the run
// says so and ends before writing a card; asking for that driver by name is a run.
TEST(WindowedRun, WithoutADisplayNothingIsWritten) {
    {
        Session s;
        const RunResult r = s.run({"--quit-at", "30"},
                                  {"--no-launcher", "--disc", kDemo, "--memcard-dir", s.cards().string()},
                                  {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
        EXPECT_EQ(r.code, 1) << all_of(r);
        EXPECT_NE(
            r.err.find("velkaroth: no display for the game window (SDL video driver offscreen); run with "
                       "--headless\n"),
            std::string::npos)
            << all_of(r);
        EXPECT_EQ(r.report.find("present "), std::string::npos) << all_of(r);
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(s.cards()) || fs::is_empty(s.cards(), ec)) << "nothing written";
        EXPECT_FALSE(fs::exists(s.dir() / "psx_cps_exit_trace.json"));
    }
    {
        Session s;
        const RunResult r = s.run({"--quit-at", "30"},
                                  {"--no-launcher", "--disc", kDemo, "--memcard-dir", s.cards().string()},
                                  {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen"});
        EXPECT_EQ(r.code, 0) << all_of(r);
        EXPECT_NE(r.report.find(" last 30\n"), std::string::npos) << all_of(r);
    }
}

// The in-game menu's exit requests, posted at frame 30 and served in the next frame: back to the
// frontend (no lobby in this edition: the run ends with 0), a quit, and a relaunch that fails.
TEST(WindowedRun, MenuExitRequestsEndTheRun) {
    struct Case {
        const char *kind;
        bool relaunch_fails;
        int code;
        const char *out_has, *origin;
    } cases[] = {
        {"2", false, 0, "velkaroth: in-game menu -> frontend loop\n", nullptr},
        {"1", false, 0, "", "origin menu_quit"},
        {"3", true, 1, "velkaroth: relaunch failed (No such file or directory)\n", "origin menu_relaunch"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Session s;
        std::vector<std::string> driver{"--menu-exit", std::string("30:") + c.kind};
        if (c.relaunch_fails) driver.push_back("--relaunch-fails");
        const RunResult r =
            s.run(driver, {"--no-launcher", "--disc", kDemo, "--memcard-dir", s.cards().string()});
        EXPECT_EQ(r.code, c.code) << all_of(r);
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << all_of(r);
        if (c.origin) {
            EXPECT_TRUE(r.has(c.origin)) << all_of(r);
        }
        EXPECT_NE(r.report.find(" last 30\n"), std::string::npos) << "served before frame 31's present\n"
                                                                  << all_of(r);
        EXPECT_TRUE(fs::exists(s.cards() / "card1.mcd")) << "the cards were flushed";
    }
}

} // namespace
