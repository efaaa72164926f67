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

// [SECTION] On-screen status line

// PSX_FPS_TELEMETRY's readout: each second's rates on standard error and in the status line, the
// on-screen display's box (0x202020) at the window's top left.
TEST(HostProgramFpsStatus, TheReadoutShowsInTheStatusLine) {
    Install in;
    const std::string title = "VelkarothFpsStatus";
    auto program = in.start({"--no-launcher", "--disc", kDemo, "--renderer", "software", "--window-title",
                             title, "--memcard-dir", in.cards().string()},
                            {"SDL_AUDIODRIVER=dummy", "PSX_FPS_TELEMETRY=1"});
    ASSERT_TRUE(program->started()) << program->error();
    XScreen x;
    XRect r;
    ASSERT_TRUE(x.wait_for(title, &r, std::chrono::seconds(120))) << in.logs();
    ASSERT_TRUE(in.wait_err(*program, "[FPS] game: ", std::chrono::seconds(120))) << in.logs();
    settle(500);
    ASSERT_TRUE(x.find(title, &r));
    const XPicture p = x.grab(r);
    int box = 0;
    for (int y = 0; y < std::min(p.h, 80); ++y)
        for (int xx = 0; xx < std::min(p.w, 480); ++xx)
            box += p.at(xx, y) == 0x202020;
    EXPECT_GT(box, 1000) << "no status line at the top left";
    program->end(SIGTERM, std::chrono::seconds(20));
}

// [SECTION] A disc whose directory no reader takes

// The window opens on a disc whose root directory claims 4 GiB, so the reader refuses it: the BIOS
// finds no boot file on it at once and stops with its line naming the file, and the run ends by
// itself, as on a disc without one, instead of leaving the window on the BIOS's walk for most of
// an hour.
TEST(HostProgramRefusedDisc, AWindowedRunEndsWithTheBiosLineInsteadOfWalkingTheDirectory) {
    Install in;
    const fs::path disc = in.dir() / "sparse.iso";
    ASSERT_TRUE(host_write_sparse_iso(disc));
    auto program = in.start({"--no-launcher", "--disc", disc.string(), "--renderer", "software",
                             "--window-title", "VelkarothRefusedDisc", "--memcard-dir", in.cards().string()},
                            {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(program->started()) << program->error();
    // about 30 s alone (the BIOS's own waits); a loaded machine has taken twice that
    ASSERT_TRUE(program->wait_until(Clock::now() + std::chrono::seconds(180))) << in.logs();
    EXPECT_EQ(program->exit_code(), 255) << in.logs();
    EXPECT_NE(host_slurp(in.dir() / "stdout.txt").find("velkaroth: present cadence: "), std::string::npos)
        << "not a windowed run\n"
        << in.logs();
    EXPECT_NE(
        in.err().find("cdrom: The disc image \"" + disc.string() + "\" claims a directory of 4294965248"),
        std::string::npos)
        << in.logs();
    EXPECT_NE(in.err().find("BIOS: cannot load the boot file cdrom:PSX.EXE;1\n"), std::string::npos)
        << in.logs();
}

// [SECTION] The set-up window

// The set-up window at 1920 x 1080 (scale 1): the centres of its four tab labels, and the rows of
// the active tab's underline.
constexpr int kTabY = 121, kTabX[4] = {723, 897, 1056, 1217};
constexpr int kUnderlineTop = 140, kUnderlineBottom = 148;
constexpr uint32_t kAccent = 0xFF7600, kWindowBg = 0x0C121F, kFrameBg = 0x172238;

bool tab_active(const XPicture &p, int tab) {
    int n = 0;
    for (int y = kUnderlineTop; y < kUnderlineBottom; ++y)
        for (int x = kTabX[tab] - 30; x < kTabX[tab] + 30; ++x)
            n += p.at(x, y) == kAccent;
    return n > 60;
}

// Opens the tab with a click; its picture, or an empty one when the tab did not become active.
XPicture open_tab(const Install &in, int tab) {
    EXPECT_EQ(in.click(kSetupTitle, kTabX[tab], kTabY), 0) << in.logs();
    XScreen x;
    XPicture p;
    for (int tries = 0; tries < 50; ++tries) {
        settle(100);
        p = x.grab_screen();
        if (p.w == 1920 && p.h == 1080 && tab_active(p, tab)) return p;
    }
    ADD_FAILURE() << "tab " << tab << " did not open\n" << in.logs();
    return {};
}

// Where the audio tab's volume slider stands, 0 to 1 along its track: the grab's centre in its frame
// (ImGui's grab of 10 pixels inside a padding of 2); -1 when no slider shows.
double volume_slider(const XPicture &p) {
    if (p.w != 1920) return -1;
    int top = -1, bottom = -1, left = p.w, right = -1;
    for (int y = 160; y < 420; ++y)
        for (int x = 650; x < 1900; ++x)
            if (p.at(x, y) == kAccent) {
                if (top < 0) top = y;
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    if (top < 0 || right - left > 12 || bottom - top < 20) return -1;
    const int mid = (top + bottom) / 2;
    int frame_l = left, frame_r = right;
    while (frame_l > 0 && p.at(frame_l - 1, mid) != kWindowBg)
        --frame_l;
    while (frame_r + 1 < p.w && p.at(frame_r + 1, mid) != kWindowBg)
        ++frame_r;
    const double start = frame_l + 2 + 5, track = (frame_r - frame_l + 1) - 4 - 10;
    return track > 0 ? ((left + right) / 2.0 - start) / track : -1;
}

// The largest magnitude of the 16-bit samples SDL's disk driver recorded.
int recorded_peak(const fs::path &raw) {
    const std::string bytes = host_slurp(raw);
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const int16_t v =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

// The demo from its start to the end of its voice, recorded; the recording's peak.
int play_to_voice_end(const Install &in, Child &program, const fs::path &raw) {
    EXPECT_TRUE(in.wait_err(program, "demo: voice done", std::chrono::seconds(240))) << in.logs();
    program.end(SIGTERM, std::chrono::seconds(20));
    return recorded_peak(raw);
}

// The volume set in the set-up window (28 %, typed into its slider) is the one the next start
// shows there and plays: the recording's peak is 28 % of a run at full volume.
TEST(HostProgramVolume, TheChosenVolumeIsShownAndPlayedAtTheNextStart) {
    Install in;
    const std::vector<std::string> args{"--disc", kDemo, "--memcard-dir", in.cards().string()};
    {
        auto program = in.start(args, {"SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(program->started()) << program->error();
        XScreen x;
        XRect r;
        ASSERT_TRUE(x.wait_for(kSetupTitle, &r, std::chrono::seconds(120))) << in.logs();
        settle(1000);
        const XPicture before = open_tab(in, 3);
        EXPECT_NEAR(volume_slider(before), 1.0, 0.02);
        // Tab focuses the slider's text entry (held across a frame: this ImGui reads the key's state
        // once a frame); each digit takes effect as it is typed.
        ASSERT_EQ(in.xdotool(kSetupTitle, {"keydown", "Tab", "sleep", "0.3", "keyup", "Tab", "sleep", "0.3",
                                           "type", "28"}),
                  0)
            << in.logs();
        settle(500);
        ASSERT_EQ(in.click(kSetupTitle, 1500, 900), 0) << in.logs();
        settle(800);
        EXPECT_NEAR(volume_slider(x.grab_screen()), 0.28, 0.02) << "the slider did not take 28";
        ASSERT_EQ(in.keys(kSetupTitle, {"Escape"}), 0) << in.logs();
        EXPECT_TRUE(program->wait_until(Clock::now() + std::chrono::seconds(60))) << in.logs();
    }
    ASSERT_NE(host_slurp(in.work() / "config.ini").find("\nVolume = 28\n"), std::string::npos)
        << host_slurp(in.work() / "config.ini");

    const fs::path quiet = in.dir() / "quiet.raw";
    auto program = in.start(args, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + quiet.string()});
    ASSERT_TRUE(program->started()) << program->error();
    XScreen x;
    XRect r;
    ASSERT_TRUE(x.wait_for(kSetupTitle, &r, std::chrono::seconds(120))) << in.logs();
    settle(1000);
    EXPECT_NEAR(volume_slider(open_tab(in, 3)), 0.28, 0.02) << "the next start does not show 28";
    ASSERT_EQ(in.keys(kSetupTitle, {"Return"}), 0) << in.logs();
    const int peak_quiet = play_to_voice_end(in, *program, quiet);

    Install full;
    const fs::path loud = full.dir() / "loud.raw";
    auto reference = full.start({"--no-launcher", "--disc", kDemo, "--memcard-dir", full.cards().string()},
                                {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + loud.string()});
    ASSERT_TRUE(reference->started()) << reference->error();
    const int peak_loud = play_to_voice_end(full, *reference, loud);
    ASSERT_GT(peak_loud, 1000) << "the full-volume run recorded no sound\n" << full.logs();
    EXPECT_NEAR(static_cast<double>(peak_quiet) / peak_loud, 0.28, 0.03)
        << "peaks " << peak_quiet << " and " << peak_loud;
}

// Whether the choice button around (x, y) is drawn selected: the accent orange fills it.
bool selected_at(const XPicture &p, int x, int y) {
    int n = 0;
    for (int j = y - 8; j < y + 8; ++j)
        for (int i = x - 30; i < x + 30; ++i)
            n += channel_diff(p.at(i, j), kAccent) <= 20;
    return n > 400;
}

// The bundled demo's own description beside the program: the window's video choices (1080p,
// vsync off, PGXP on, 16:9) are written into its [video] table, and the next start shows them.
TEST(HostProgramDemoVideo, TheWindowsVideoChoicesReachTheDemosDescription) {
    Install in;
    fs::copy_file(DEMO_DISC_DIR "/game.toml", in.dir() / "game.toml");
    const std::vector<std::string> args{"--disc", kDemo, "--memcard-dir", in.cards().string()};
    // Button centres at scale 1: 16:9 on the first tab; vsync off, 1080p and PGXP on the second.
    constexpr int k169[2] = {724, 564}, kVsyncOff[2] = {889, 270}, k1080p[2] = {1079, 347},
                  kPgxp[2] = {900, 393};
    {
        auto program = in.start(args, {"SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(program->started()) << program->error();
        XScreen x;
        XRect r;
        ASSERT_TRUE(x.wait_for(kSetupTitle, &r, std::chrono::seconds(120))) << in.logs();
        settle(1000);
        ASSERT_EQ(in.click(kSetupTitle, k169[0], k169[1]), 0) << in.logs();
        open_tab(in, 1);
        for (const int *at : {kVsyncOff, k1080p, kPgxp}) {
            ASSERT_EQ(in.click(kSetupTitle, at[0], at[1]), 0) << in.logs();
            settle(300);
        }
        settle(500);
        EXPECT_TRUE(selected_at(x.grab_screen(), k1080p[0], k1080p[1])) << "1080p was not chosen";
        ASSERT_EQ(in.keys(kSetupTitle, {"Escape"}), 0) << in.logs();
        EXPECT_TRUE(program->wait_until(Clock::now() + std::chrono::seconds(60))) << in.logs();
    }
    const std::string toml = host_slurp(in.dir() / "game.toml");
    const size_t video = toml.find("\n[video]\n");
    ASSERT_NE(video, std::string::npos) << toml;
    for (const char *line : {"\naspect_ratio = \"16:9\"\n", "\ninternal_resolution = \"1080p\"\n",
                             "\nsupersample = 1.0\n", "\nvsync = \"off\"\n", "\npgxp_depth_buffer = true\n"})
        EXPECT_NE(toml.find(line, video), std::string::npos) << line << "\n" << toml;

    auto program = in.start(args, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(program->started()) << program->error();
    XScreen x;
    XRect r;
    ASSERT_TRUE(x.wait_for(kSetupTitle, &r, std::chrono::seconds(120))) << in.logs();
    settle(1000);
    EXPECT_TRUE(selected_at(open_tab(in, 1), k1080p[0], k1080p[1])) << "the next start does not show 1080p";
    ASSERT_EQ(in.keys(kSetupTitle, {"Escape"}), 0) << in.logs();
    EXPECT_TRUE(program->wait_until(Clock::now() + std::chrono::seconds(60))) << in.logs();
}

// Which preset cards of the first tab are lit (their border in the accent orange), as bits.
int lit_presets(const XPicture &p) {
    constexpr int kTop = 392, kLeft[4] = {650, 956, 1262, 1568}, kWidth = 293;
    int bits = 0;
    for (int card = 0; card < 4; ++card) {
        int n = 0;
        for (int y = kTop; y < kTop + 8; ++y)
            for (int x = kLeft[card] + 20; x < kLeft[card] + kWidth - 20; ++x)
                n += p.at(x, y) == kAccent;
        bits |= (n > 150) << card;
    }
    return bits;
}

// The glyph after the title's first word space on a set-up window picture (1920 x 1080, scale 1):
// how many rows its lit pixels span, -1 when no such glyph shows. The title's white text, above the
// status line; a gap of 5 columns or more is a space.
int title_second_word_rows(const XPicture &p) {
    if (p.w != 1920 || p.h != 1080) return -1;
    constexpr int kX0 = 670, kX1 = 1300, kY0 = 12, kY1 = 40;
    const auto lit = [&](int x, int y) {
        const uint32_t c = p.at(x, y);
        return (c >> 16 & 0xFF) > 160 && (c >> 8 & 0xFF) > 160 && (c & 0xFF) > 160;
    };
    std::vector<bool> column(kX1 - kX0);
    for (int x = kX0; x < kX1; ++x)
        for (int y = kY0; y < kY1; ++y)
            column[x - kX0] = column[x - kX0] || lit(x, y);
    int x = 0;
    while (x < kX1 - kX0 && !column[x])
        ++x; // the first word
    for (int gap = 0; x < kX1 - kX0 && gap < 5; ++x)
        gap = column[x] ? 0 : gap + 1;
    while (x < kX1 - kX0 && !column[x])
        ++x; // the glyph after the space
    if (x >= kX1 - kX0) return -1;
    int top = kY1, bottom = -1;
    for (; x < kX1 - kX0 && column[x]; ++x)
        for (int y = kY0; y < kY1; ++y)
            if (lit(x + kX0, y)) top = std::min(top, y), bottom = std::max(bottom, y);
    return bottom - top + 1;
}

// Started from a folder without the set-up window's faces, the window draws in the built-in font,
// which has no dash: the title's dash shows as a hyphen (one row of pixels), not the font's "?".
TEST(HostProgramSetupGlyphs, WithoutTheFacesTheTitlesDashIsAHyphen) {
    Install in;
    fs::remove(in.work() / "assets" / "fonts");
    auto program =
        in.start({"--disc", kDemo, "--memcard-dir", in.cards().string()}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(program->started()) << program->error();
    XScreen x;
    XRect r;
    ASSERT_TRUE(x.wait_for(kSetupTitle, &r, std::chrono::seconds(120))) << in.logs();
    settle(1500);
    const int rows = title_second_word_rows(x.grab_screen());
    EXPECT_GE(rows, 1) << "no title drawn";
    EXPECT_LE(rows, 2) << "the title's dash shows as a glyph " << rows << " rows tall";
    ASSERT_EQ(in.keys(kSetupTitle, {"Escape"}), 0) << in.logs();
    EXPECT_TRUE(program->wait_until(Clock::now() + std::chrono::seconds(60))) << in.logs();
}

// No card is lit while the choices match none; "Retro" lights its card, and a change of aspect
// afterwards leaves it, and every other, dark.
TEST(HostProgramSetupPresets, ACardIsLitOnlyWhileTheChoicesAreItsOwn) {
    Install in;
    fs::copy_file(DEMO_DISC_DIR "/game.toml", in.dir() / "game.toml");
    auto program =
        in.start({"--disc", kDemo, "--memcard-dir", in.cards().string()}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(program->started()) << program->error();
    XScreen x;
    XRect r;
    ASSERT_TRUE(x.wait_for(kSetupTitle, &r, std::chrono::seconds(120))) << in.logs();
    settle(1500);
    EXPECT_EQ(lit_presets(x.grab_screen()), 0) << "a card is lit for choices that are none of the presets";
    ASSERT_EQ(in.click(kSetupTitle, 1408, 450), 0) << in.logs();
    settle(800);
    EXPECT_EQ(lit_presets(x.grab_screen()), 1 << 2) << "Retro's card is not the one lit";
    ASSERT_EQ(in.click(kSetupTitle, 724, 564), 0) << in.logs(); // 16:9 Widescreen
    settle(800);
    EXPECT_EQ(lit_presets(x.grab_screen()), 0) << "a card stays lit after the choices left it";
    ASSERT_EQ(in.keys(kSetupTitle, {"Escape"}), 0) << in.logs();
    EXPECT_TRUE(program->wait_until(Clock::now() + std::chrono::seconds(60))) << in.logs();
}

// A keybinds.ini and an input.ini beside the program that rebind cross: the controls tab's row for
// cross shows other keyboard and pad texts than with the built-in bindings, and nothing else differs.
TEST(HostProgramControlsTab, RebindingsInTheFilesShowInTheTab) {
    XPicture tabs[2];
    for (int rebound = 0; rebound < 2; ++rebound) {
        Install in;
        if (rebound) {
            in.write(in.dir() / "keybinds.ini", "[player1]\ncross = K\n");
            in.write(in.dir() / "input.ini", "[mapping]\ncross = y\n");
        }
        auto program =
            in.start({"--disc", kDemo, "--memcard-dir", in.cards().string()}, {"SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(program->started()) << program->error();
        XScreen x;
        XRect r;
        ASSERT_TRUE(x.wait_for(kSetupTitle, &r, std::chrono::seconds(120))) << in.logs();
        settle(1000);
        tabs[rebound] = open_tab(in, 2);
        ASSERT_EQ(tabs[rebound].w, 1920);
        ASSERT_EQ(in.keys(kSetupTitle, {"Escape"}), 0) << in.logs();
        EXPECT_TRUE(program->wait_until(Clock::now() + std::chrono::seconds(60))) << in.logs();
    }
    int top = -1, bottom = -1;
    std::vector<int> columns;
    for (int y = 160; y < 1000; ++y)
        for (int x = 650; x < 1920; ++x)
            if (tabs[0].at(x, y) != tabs[1].at(x, y)) {
                if (top < 0) top = y;
                bottom = y;
                columns.push_back(x);
            }
    ASSERT_GE(top, 0) << "the rebound keys do not show in the controls tab";
    EXPECT_LT(bottom - top, 24) << "more than one row differs";
    // Two texts apart: the keyboard column's and the pad column's.
    std::sort(columns.begin(), columns.end());
    int widest_gap = 0;
    for (size_t i = 1; i < columns.size(); ++i)
        widest_gap = std::max(widest_gap, columns[i] - columns[i - 1]);
    EXPECT_GT(widest_gap, 150) << "only one column of the row changed (" << columns.front() << ".."
                               << columns.back() << ")";
}

} // namespace
