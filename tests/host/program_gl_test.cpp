// psx-runtime's OpenGL start-up in the real program, under an X server of its own (see
// CMakeLists.txt): a GL driver that cannot be loaded leaves the demo running on the software
// renderer, presented through SDL's software renderer, with one line saying so; and dynamic
// resolution on a windowed OpenGL run lowers the internal scale under a load that grows with the
// pixel count (the feed's test seam), writes its trace, raises the scale once the load is gone,
// and answers enabled over the debug server; bloom lights the demo's lamp; and a pause shows the
// last picture again. Every process started here is ended and reaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host_child.h"
#include "host_test_util.h"
#include "platform.h"

#include "third_party_begin.h"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include "third_party_end.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A folder holding the program, our BIOS image in bios/ and the demo's description naming the
// demo disc that runs until it is stopped, with extra [video] keys.
class Install {
  public:
    explicit Install(const std::string &video) : exe_(dir() / "psx-runtime") {
        std::error_code ec;
        fs::create_hard_link(PSX_RUNTIME_EXE, exe_, ec);
        if (ec) fs::copy_file(PSX_RUNTIME_EXE, exe_);
        fs::create_directories(dir() / "bios");
        fs::create_symlink(PSX_RUNTIME_ROM, dir() / "bios" / "openbios.bin");
        std::string game = host_slurp(DEMO_DISC_DIR "/game.toml");
        const size_t line = game.find("\ndiscs = ");
        if (line != std::string::npos) game.erase(line + 1, game.find('\n', line + 1) - line);
        const size_t table = game.find("[game]\n");
        game.insert(table == std::string::npos ? 0 : table + 7, "discs = [\"" DEMO_DISC_DIR "/demo_single.cue\"]\n");
        if (!video.empty()) game = host_with_video_table(game, video);
        std::ofstream(game_toml()) << game;
    }

    fs::path dir() const { return tmp_.path; }
    fs::path exe() const { return exe_; }
    fs::path game_toml() const { return dir() / "game.toml"; }
    fs::path cards() const { return dir() / "cards"; }
    std::string out() const { return host_slurp(dir() / "stdout.txt"); }
    std::string err() const { return host_slurp(dir() / "stderr.txt"); }
    std::string logs() const { return "stdout:\n" + out() + "\nstderr:\n" + err(); }

  private:
    HostTempDir tmp_;
    fs::path exe_;
};

// A loopback port nobody listens on now.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// One request line to the debug server and its answer line; "" when there is none in 10 s.
std::string ask(int port, const std::string &request) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const std::string line = request + "\n";
        std::string reply;
        if (::send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buf[4096];
            for (ssize_t got; reply.find('\n') == std::string::npos && (got = ::recv(s, buf, sizeof buf, 0)) > 0;)
                reply.append(buf, static_cast<size_t>(got));
        }
        ::close(s);
        return reply.substr(0, reply.find('\n'));
    }
    return "";
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits while the program runs until the file holds the text; whether it does.
bool wait_for(Child &program, const fs::path &file, const std::string &text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (program.running() && Clock::now() < deadline) {
        if (host_slurp(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return host_slurp(file).find(text) != std::string::npos;
}

Velkaroth::platform::ProcessOptions options(const Install &in, std::vector<std::string> env) {
    Velkaroth::platform::ProcessOptions o;
    o.cwd = in.dir();
    o.env = {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "PSX_NETPLAY",
             "PSX_DYNRES",   "PSX_RENDER_THREAD", "SDL_AUDIODRIVER=dummy"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.stdout_file = in.dir() / "stdout.txt";
    o.stderr_file = in.dir() / "stderr.txt";
    return o;
}

// Without a loadable GL driver (the X server keeps its GLX) the demo runs whichever renderer was
// asked for: one line says OpenGL is unavailable, and the window shows the demo's picture, read
// back from SDL's software renderer.
TEST(HostProgramGlFallback, WithoutAGlDriverTheDemoRunsOnTheSoftwareRenderer) {
    for (const char *renderer : {"opengl", "software"}) {
        SCOPED_TRACE(renderer);
        Install in("");
        const int port = free_port();
        Child program({in.exe().string(), "--no-launcher", "--game", in.game_toml().string(), "--renderer", renderer,
                       "--memcard-dir", in.cards().string(), "--debug-port", std::to_string(port)},
                      options(in, {"LIBGL_DRIVERS_PATH=/nonexistent"}));
        ASSERT_TRUE(program.started()) << program.error();
        ASSERT_TRUE(wait_for(program, in.dir() / "stderr.txt", "demo: card save done", std::chrono::seconds(120)))
            << "the demo did not run\n"
            << in.logs();

        const std::string staged = ask(port, R"({"id":1,"cmd":"present_shot","path":"window.png"})");
        EXPECT_NE(staged.find("\"ok\":true"), std::string::npos) << staged;
        const fs::path png = in.cards() / "screenshots" / "window.png";
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!fs::exists(png) && program.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(program.running()) << in.logs();
        program.end(SIGTERM, std::chrono::seconds(20));

        const std::string out = in.out();
        EXPECT_EQ(count(out, "velkaroth: OpenGL unavailable ("), 1) << in.logs();
        EXPECT_NE(out.find("; the software renderer presents through SDL's software renderer\n"), std::string::npos)
            << in.logs();
        EXPECT_EQ(out.find("OpenGL context created"), std::string::npos) << in.logs();
        int w = 0, h = 0, n = 0;
        unsigned char *px = stbi_load(png.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << "no picture read back from the window\n" << in.logs();
        int lit = 0;
        for (int i = 0; i < w * h; ++i)
            lit += px[3 * i] + px[3 * i + 1] + px[3 * i + 2] > 48;
        stbi_image_free(px);
        EXPECT_GE(w, 640);
        EXPECT_GT(lit, w * h / 50) << "the window shows no picture";
    }
}

// A window picture read back from a present shot; empty when none was written.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    int at(double x, double y, int c) const { // x, y in the guest's 320x240 picture
        return rgb[(static_cast<size_t>(y * h / 240) * w + static_cast<size_t>(x * w / 320)) * 3 + c];
    }
};

// The window at the next present, through the debug server's present shot.
Picture shot_of(const Install &in, Child &program, int port, const std::string &name) {
    Picture p;
    const std::string staged = ask(port, R"({"id":1,"cmd":"present_shot","path":")" + name + "\"}");
    EXPECT_NE(staged.find("\"ok\":true"), std::string::npos) << staged;
    const fs::path png = in.cards() / "screenshots" / name;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(png) && program.running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the file is complete once renamed in
    int n = 0;
    unsigned char *px = stbi_load(png.c_str(), &p.w, &p.h, &n, 3);
    EXPECT_NE(px, nullptr) << "no picture " << name << "\n" << in.logs();
    if (px) p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * 3);
    stbi_image_free(px);
    return p;
}

Child demo_on_opengl(const Install &in, int port, std::vector<std::string> env = {}) {
    return Child({in.exe().string(), "--no-launcher", "--game", in.game_toml().string(), "--renderer", "opengl",
                  "--memcard-dir", in.cards().string(), "--debug-port", std::to_string(port)},
                 options(in, std::move(env)));
}

// Bloom as a player sets it in the game's description: the demo's additive lamp glows, brighter
// than without bloom, while the background, which bloom does not select, keeps its colour.
TEST(HostProgramGlBloom, TheDemosLampGlowsAndNothingElseChanges) {
    const auto shot = [](const std::string &video) {
        Install in(video);
        const int port = free_port();
        Child program = demo_on_opengl(in, port);
        EXPECT_TRUE(program.started()) << program.error();
        EXPECT_TRUE(
            wait_for(program, in.dir() / "stderr.txt", "demo: card save done", std::chrono::seconds(120)))
            << in.logs();
        const Picture p = shot_of(in, program, port, "window.png");
        program.end(SIGTERM, std::chrono::seconds(20));
        EXPECT_NE(in.out().find("OpenGL context created"), std::string::npos) << in.logs();
        return p;
    };
    const Picture plain = shot(""), glow = shot("bloom = 2.0\n");
    ASSERT_FALSE(plain.rgb.empty());
    ASSERT_EQ(glow.w, plain.w);
    ASSERT_EQ(glow.h, plain.h);
    // The lamp's centre (40, 28) and a corner of the background no sprite, text or object reaches.
    int lamp_plain = 0, lamp_glow = 0;
    for (int c = 0; c < 3; ++c) {
        lamp_plain += plain.at(40.5, 28.5, c);
        lamp_glow += glow.at(40.5, 28.5, c);
        EXPECT_EQ(glow.at(4.5, 232.5, c), plain.at(4.5, 232.5, c)) << "channel " << c;
    }
    EXPECT_GT(lamp_glow, lamp_plain + 30) << "the lamp does not glow";
}

// With smoothing off each texel is a block of window pixels, and the window is held as the display
// area it came from. A burst of present shots across a pause: every present while paused (they
// carry the next host frame's number) shows the last picture presented before it, exactly.
TEST(HostProgramGlHold, APauseShowsTheLastPictureAgain) {
    Install in("antialiasing = false\n");
    const int port = free_port();
    constexpr int kShots = 16;
    Child program = demo_on_opengl(in, port, {"PSX_PRESENT_SHOT_BURST=" + std::to_string(kShots)});
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for(program, in.dir() / "stderr.txt", "demo: card save done", std::chrono::seconds(120)))
        << in.logs();
    const std::string staged = ask(port, R"({"id":1,"cmd":"present_shot","path":"burst.png"})");
    EXPECT_NE(staged.find("\"ok\":true"), std::string::npos) << staged;
    const std::string paused = ask(port, R"({"id":2,"cmd":"host_pause","on":1})");
    EXPECT_NE(paused.find("\"depth\":1"), std::string::npos) << paused;
    const fs::path dir = in.cards() / "screenshots";
    const std::regex name(R"(burst.*_(\d+)_r_f(\d+)\.png)");
    std::map<int, std::pair<long, fs::path>> shots; // by index: frame and file
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((int)shots.size() < kShots && program.running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir, ec)) {
            std::smatch m;
            const std::string file = e.path().filename().string();
            if (std::regex_match(file, m, name)) shots[std::stoi(m[1])] = {std::stol(m[2]), e.path()};
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last file written whole
    program.end(SIGTERM, std::chrono::seconds(20));
    ASSERT_EQ((int)shots.size(), kShots) << in.logs();
    const auto load = [](const fs::path &png) {
        int w = 0, h = 0, n = 0;
        unsigned char *px = stbi_load(png.c_str(), &w, &h, &n, 3);
        std::vector<unsigned char> rgb;
        if (px) rgb.assign(px, px + static_cast<size_t>(w) * h * 3);
        stbi_image_free(px);
        return rgb;
    };
    const long held_frame = shots.rbegin()->second.first;
    std::vector<unsigned char> last_running;
    int held = 0;
    for (const auto &[index, shot] : shots) {
        const std::vector<unsigned char> rgb = load(shot.second);
        ASSERT_FALSE(rgb.empty()) << shot.second;
        if (shot.first < held_frame) {
            last_running = rgb;
            continue;
        }
        ASSERT_FALSE(last_running.empty()) << "the pause began before the burst";
        EXPECT_TRUE(rgb == last_running) << "held present " << index << " is not the last picture";
        ++held;
    }
    EXPECT_GE(held, 2);
}

// One window line of a dynamic-resolution trace: the level after it, its load and where it ends.
struct TraceWindow {
    int level;
    double load;
    size_t end;
};

std::vector<TraceWindow> trace_windows(const std::string &text) {
    std::vector<TraceWindow> out;
    for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();) {
        const size_t next = text.find('\n', at + 1);
        if (next == std::string::npos) break;
        const std::string line = text.substr(at + 1, next - at - 1);
        const size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
        if (c1 != std::string::npos && c2 != std::string::npos && c2 + 1 < line.size() && line[c2 + 1] != ',')
            out.push_back({std::atoi(line.c_str() + c1 + 1), std::atof(line.c_str() + c2 + 1), next + 1});
        at = next;
    }
    return out;
}

// Windows at the level that end after the offset.
int windows_after(const std::string &text, size_t offset, int level) {
    int n = 0;
    for (const TraceWindow &w : trace_windows(text))
        n += w.end > offset && w.level == level;
    return n;
}

// 480 lines on the reference 240 is 2x, the ceiling; 240 lines the floor. The feed's cost seam
// makes each frame's work 6 ms times the square of the scale the renderer draws at, whatever else
// loads the machine: 24 ms at 2x is late and busy, so the scale goes down to 1x, where 6 ms (0.36
// of the period, the drop a pixel-bound load gives) forecasts 2x above the headroom. Once the file
// says 0 the scale goes up to 2x again, never undone as a step that did not help. The scale in
// force is the one reported, and the debug server sees each level.
TEST(HostProgramDynres, TheScaleFollowsTheLoadAndTheDebugServerSeesIt) {
    Install in("internal_resolution = 480\ndynamic_resolution = true\ndynamic_resolution_min = 240\nwindow_width = 640\n");
    const fs::path trace = in.dir() / "dynres.csv", load = in.dir() / "load.txt";
    std::ofstream(load) << "6\n";
    const int port = free_port();
    Child program({in.exe().string(), "--no-launcher", "--game", in.game_toml().string(), "--renderer",
                   "opengl", "--memcard-dir", in.cards().string(), "--debug-port", std::to_string(port)},
                  options(in, {"PSX_DYNRES_TRACE=" + trace.string(),
                               "PSX_DYNRES_FRAME_COST_FOR_TEST=" + load.string()}));
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for(program, trace, "step 2->1", std::chrono::seconds(120)))
        << "no step down\ntrace:\n"
        << host_slurp(trace) << in.logs();
    // The load stays on for 14 windows at 1x, seven seconds of frames: longer than a step up takes
    // to arm (three seconds of headroom, five since the step down), so one it did not forecast
    // would show. The second of them judged the step: its load fell to a quarter, all the pixel
    // count's doing, so the share of the cost that follows the pixel count moved from 0.6 towards
    // its top.
    const size_t stepped = host_slurp(trace).find("step 2->1");
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (program.running() && Clock::now() < deadline && windows_after(host_slurp(trace), stepped, 1) < 14)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string answer = ask(port, R"({"id":7,"cmd":"dynres"})");
    for (const char *member :
         {"\"enabled\":1", "\"ceiling\":2", "\"floor\":1", "\"level\":1", "\"internal_lines\":240",
          "\"scaled_share\":0.705", "\"downs\":1", "\"ups\":0", "\"up_blocked\":{"})
        EXPECT_NE(answer.find(member), std::string::npos) << member << "\n"
                                                          << answer << "\ntrace:\n"
                                                          << host_slurp(trace);
    const size_t down = host_slurp(trace).size();
    std::ofstream(load) << "0\n";
    EXPECT_TRUE(wait_for(program, trace, "step 1->2", std::chrono::seconds(90)))
        << "no step up once the load went\ntrace:\n"
        << host_slurp(trace) << in.logs();
    const std::string after = ask(port, R"({"id":8,"cmd":"dynres"})");
    EXPECT_NE(after.find("\"level\":2,"), std::string::npos) << after;
    EXPECT_NE(after.find("\"ups\":1,"), std::string::npos) << after;
    EXPECT_TRUE(program.running()) << in.logs();
    program.end(SIGTERM, std::chrono::seconds(20));

    const std::string text = host_slurp(trace);
    EXPECT_EQ(text.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << text;
    EXPECT_EQ(text.find("step 1->2"), text.find("step 1->2", down)) << "up while the load was on\n" << text;
    EXPECT_EQ(text.find("undo"), std::string::npos) << text;
    // The load the windows saw is the cost at the scale the renderer drew at: 1.44 at 2x in the one
    // window that decided the step, 0.36 in those after it while the load was on.
    int deciding = 0, loaded = 0, off = 0;
    for (const TraceWindow &w : trace_windows(text)) {
        if (w.end < stepped) {
            ++deciding;
            off += std::abs(w.load - 1.44) > 0.05;
        } else if (w.end <= down) {
            ++loaded;
            off += w.level != 1 || std::abs(w.load - 0.36) > 0.02;
        }
    }
    EXPECT_EQ(deciding, 1) << text;
    EXPECT_GE(loaded, 14) << text;
    EXPECT_EQ(off, 0) << "windows whose load is not the cost at the renderer's scale\n" << text;
    const std::string out = in.out();
    EXPECT_NE(out.find("velkaroth: dynamic resolution on: 1x..2x (240..480 lines)\n"), std::string::npos)
        << in.logs();
    EXPECT_NE(out.find("velkaroth: internal resolution 480 lines (reference 240 lines): 2x requested\n"),
              std::string::npos)
        << in.logs();
    EXPECT_EQ(out.find("dynamic resolution off"), std::string::npos) << in.logs();
}

// The renderer's diagnostics on the program's real path, on OpenGL at 2x: the runtime cadence line
// counts the VRAM uploads GL made, the post-load probe, armed by a state load through the debug
// server, counts the presents that followed it and ends the frame in which the demo sends the GPU
// nothing (it waits for the drive to pause after its speech) with the stall and live address tables,
// and the internal resolution is reported at the scale in force, as is precise geometry.
TEST(HostProgramGlDiagnostics, TheCadenceCountsUploadsAndTheProbeCountsPresentsAfterALoad) {
    Install in("internal_resolution = 480\ngeometry_correction = true\n");
    const int port = free_port();
    Child program({in.exe().string(), "--no-launcher", "--game", in.game_toml().string(), "--renderer", "opengl",
                   "--memcard-dir", in.cards().string(), "--debug-port", std::to_string(port)},
                  options(in, {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=1000", "PSX_POST_LOAD_PROBE=1"}));
    ASSERT_TRUE(program.started()) << program.error();
    ASSERT_TRUE(wait_for(program, in.dir() / "stderr.txt", "demo: card save done", std::chrono::seconds(120)))
        << in.logs();
    // Each operation moves the state machinery's generation on once it has run.
    const auto generation = [&] {
        const std::string st = ask(port, R"({"id":3,"cmd":"savestate_status"})");
        const size_t at = st.find("\"generation\":");
        return at == std::string::npos ? -1L : std::atol(st.c_str() + at + 13);
    };
    const auto run = [&](const char *op) {
        const long before = generation();
        const std::string queued =
            ask(port, std::string(R"({"id":1,"cmd":"savestate","slot":0,"op":")") + op + "\"}");
        if (queued.find("\"ok\":true") == std::string::npos) return "not queued: " + queued;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (program.running() && Clock::now() < deadline) {
            const std::string st = ask(port, R"({"id":3,"cmd":"savestate_status"})");
            if (generation() != before && st.find("\"pending\":0") != std::string::npos)
                return st.find("\"last_ok\":1") != std::string::npos ? std::string() : "failed: " + st;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string("did not run");
    };
    ASSERT_EQ(run("save"), "") << in.logs();
    ASSERT_EQ(run("load"), "") << in.logs();
    EXPECT_TRUE(wait_for(program, in.dir() / "stderr.txt", "post_load_probe DONE:", std::chrono::seconds(60)))
        << in.logs();
    program.end(SIGTERM, std::chrono::seconds(20));

    const std::string err = in.err();
    const size_t probe = err.find("post_load_probe DONE:");
    ASSERT_NE(probe, std::string::npos) << in.logs();
    const size_t swaps = err.find("swap_tot=", probe);
    ASSERT_NE(swaps, std::string::npos) << err.substr(probe, 200);
    EXPECT_GT(std::atoll(err.c_str() + swaps + 9), 0) << err.substr(probe, 200);
    // A stall's end, then its tables: where stalls began and where the guest waited, with counts.
    const size_t stall = err.find("post_load_probe STALL_END at #");
    ASSERT_NE(stall, std::string::npos) << in.logs();
    const std::regex tables(R"(\)\npost_load_probe stall_pcs \(end\):( 0x[0-9A-F]{8}\xC3\x97[1-9][0-9]*)+\n)"
                            R"(post_load_probe live_pcs \(end\):( 0x[0-9A-F]{8}\xC3\x97[1-9][0-9]*)+\n)");
    EXPECT_TRUE(std::regex_search(err.substr(stall, probe - stall), tables)) << err.substr(stall, 600);
    const std::string out = in.out();
    double most = 0;
    for (size_t at = out.find("; GL upload="); at != std::string::npos; at = out.find("; GL upload=", at + 1))
        most = std::max(most, std::atof(out.c_str() + at + 12));
    EXPECT_GT(most, 0.0) << "no GL upload counted in a cadence line\n" << in.logs();
    // 480 lines on the reference 240: the scale in force, once the context has it.
    EXPECT_NE(out.find("velkaroth: internal resolution 480 lines (reference 240 lines): 2x requested\n"),
              std::string::npos)
        << in.logs();
    EXPECT_EQ(out.find("(reference 240 lines): 1x requested"), std::string::npos) << in.logs();
    // Precise geometry shows at 2x: its line carries no note asking for more.
    const size_t geometry = out.find("velkaroth: geometry correction on,");
    ASSERT_NE(geometry, std::string::npos) << in.logs();
    EXPECT_EQ(out.substr(geometry, out.find('\n', geometry) - geometry).find("needs an internal resolution"),
              std::string::npos)
        << in.logs();
}

} // namespace
