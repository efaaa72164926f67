// The set-up window in-process on a real X server (Xvfb, one per test, see CMakeLists.txt): keys
// and clicks pushed from the per-frame hook, pixels read back before the swap, the files it
// writes in a working folder of the test's own. Controls are clicked at the centres of the
// rectangles the window records for them, after one frame of hover. Expected texts and colours
// are written out by hand; no golden images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "host.h"
#include "host_test_util.h"
#include "input.h"
#include "launcher/setup_window_internal.h"
#include "sdl_layer.h"

namespace fs = std::filesystem;

namespace {

// The key number given to psx_sdl_push_key_event. The click queues below write the same number as
// text, "key:41".
constexpr int kEscape = 41;
constexpr u16 kAlt = 0x0100; // SDL's left Alt bit

// The window takes a plain function as its frame hook, which cannot carry captures, so hook
// forwards to this object. run puts a new script in for each window and TearDown empties it; while
// it is empty, hook does nothing.
std::function<void(SDL_Window *, int)> s_script;
void hook(SDL_Window *w, int frame) {
    if (s_script) s_script(w, frame);
}

// A missing file reads as empty text. FolderButtonsOpenFoldersOnly relies on that while it polls
// for a file that its helper script may not have written yet.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
void spit(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

// Gives the middle of the rectangle the window recorded for a control. It returns false while
// there is no such rectangle, and x and y then keep their values.
bool centre_of(const char *control, int *x, int *y) {
    float rx, ry, rw, rh;
    if (!setup_window_control_rect(control, &rx, &ry, &rw, &rh)) return false;
    *x = static_cast<int>(rx + rw / 2);
    *y = static_cast<int>(ry + rh / 2);
    return true;
}

// Pixels of the drawn frame, top row first, as R, G, B.
struct Frame {
    int w = 0, h = 0;
    // Four bytes a pixel in the order glReadPixels delivers them, which is bottom row first; at()
    // turns the rows round.
    std::vector<u8> rgba;
    // In a frame 720 high, y = 0 reads stored row 719. The cast comes first so that the product is
    // worked out in size_t and not in int. x and y must lie inside the frame, as nothing here
    // checks them.
    const u8 *at(int x, int y) const { return &rgba[(static_cast<size_t>(h - 1 - y) * w + x) * 4]; }
    // Counts pixels of exactly this colour. The rectangle leaves out x1 and y1 and is clipped to
    // the frame, so a control that reaches past an edge does no harm. There is no tolerance:
    // blended pixels at the edges of letters are not counted.
    int count(int x0, int y0, int x1, int y1, int r, int g, int b) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                const u8 *p = at(x, y);
                n += p[0] == r && p[1] == g && p[2] == b;
            }
        return n;
    }
};

// Must run while the window's context is current and before the swap, that is from the frame hook,
// because it reads the back buffer. The GL functions are looked up through SDL at run time.
Frame read_frame(SDL_Window *w) {
    Frame f;
    // The size in pixels, not in window units: glReadPixels counts pixels, and the two can differ
    // on a scaled display.
    psx_sdl_get_window_size_in_pixels(w, &f.w, &f.h);
    f.rgba.resize(static_cast<size_t>(f.w) * f.h * 4);
    auto read = reinterpret_cast<PFNGLREADPIXELSPROC>(psx_sdl_gl_get_proc_address("glReadPixels"));
    auto store = reinterpret_cast<PFNGLPIXELSTOREIPROC>(psx_sdl_gl_get_proc_address("glPixelStorei"));
    auto buffer = reinterpret_cast<PFNGLREADBUFFERPROC>(psx_sdl_gl_get_proc_address("glReadBuffer"));
    buffer(GL_BACK);
    // Rows must follow each other without padding, or the offset worked out in at() would drift.
    // An alignment of 8 with an odd width, for one, would add four bytes to each row.
    store(GL_PACK_ALIGNMENT, 1);
    read(0, 0, f.w, f.h, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
    return f;
}

// A click on a control: hover at one frame, press and release at the next.
struct Clicker {
    // Controls to click, in order; "key:N[:alt]" presses a key, "wait:N" lets N frames pass.
    std::vector<std::string> queue;
    // step is the queue entry at work and phase the progress inside it: ticks waited, or the stage
    // of a click. phase is back at 0 whenever step moves on.
    int step = 0, phase = 0;
    bool done() const { return step >= static_cast<int>(queue.size()); }
    // Called once a frame, it carries out at most one stage of one entry. Hover, press and release
    // so fall in three frames, and a click takes three ticks once its control is drawn.
    void tick(SDL_Window *w) {
        if (done()) return;
        const std::string &c = queue[static_cast<size_t>(step)];
        if (c.rfind("wait:", 0) == 0) {
            // The tick that ends the wait is used up too: "wait:2" returns on two ticks, moves on
            // in the third, and the next entry starts in the fourth.
            if (++phase > std::atoi(c.c_str() + 5)) {
                phase = 0;
                ++step;
            }
            return;
        }
        if (c.rfind("key:", 0) == 0) {
            // atoi stops at the first character that is no digit, so "key:40:alt" gives 40 and the
            // suffix is looked for separately.
            const int code = std::atoi(c.c_str() + 4);
            const u16 mods = c.find(":alt") != std::string::npos ? kAlt : 0;
            psx_sdl_push_key_event(1, code, mods, w);
            psx_sdl_push_key_event(0, code, mods, w);
            ++step;
            return;
        }
        int x = 0, y = 0;
        // step and phase stay as they are, so the entry is tried again in the next frame. That
        // lets a queue name a control of a tab that is still to open. A control that never appears
        // holds the queue until run sends its Escape.
        if (!centre_of(c.c_str(), &x, &y)) return; // not drawn yet
        if (phase == 0) {
            psx_sdl_push_mouse_motion(x, y, w);
            phase = 1;
        } else if (phase == 1) {
            psx_sdl_push_mouse_button(x, y, 1, w);
            phase = 2;
        } else {
            psx_sdl_push_mouse_button(x, y, 0, w);
            phase = 0;
            ++step;
        }
    }
};

// Gives each test a folder of its own as the current directory, where the window finds its assets
// and writes config.ini. Tests go through run, which opens one window, feeds it the queue and
// leaves the returned disc path in out_.
class SetupWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The current directory belongs to the whole process. TearDown restores it while dir_
        // still exists, as members are destroyed after it.
        old_cwd_ = fs::current_path();
        fs::create_directories(dir_.path / "work" / "assets");
        // A link, not a copy: a test can take the faces away by removing the link, and the shared
        // folder behind it stays whole.
        fs::create_directory_symlink(SETUP_FONTS_DIR, dir_.path / "work" / "assets" / "fonts");
        fs::current_path(dir_.path / "work");
        setup_window_set_frame_hook_for_test(hook);
        morvek_launcher_set_preserve_sdl(1);
        g_active_config_path = nullptr;
    }
    void TearDown() override {
        // The last script refers to locals of a run that has returned, so it must not be called
        // again.
        s_script = nullptr;
        setup_window_set_frame_hook_for_test(nullptr);
        // Tests point this at a string of their own, which is gone by now.
        g_active_config_path = nullptr;
        fs::current_path(old_cwd_);
    }
    fs::path work() const { return dir_.path / "work"; }
    // Runs the window with clicks and keys; gives up after frames frames with Escape.
    int run(MorvekLauncherCSettings *rec, const char *disc, Clicker clicks, int frames = 200,
            std::function<void(SDL_Window *, int)> extra = {}) {
        Clicker c = std::move(clicks);
        // Capturing by reference works because the window runs inside this function: c, extra and
        // frames live until it has closed.
        s_script = [&](SDL_Window *w, int frame) {
            // extra comes before the queue, so it looks at the frame as drawn, before this frame's
            // input is pushed.
            if (extra) extra(w, frame);
            if (frame >= 2) c.tick(w);
            // The limit ends a run whose queue is stalled or empty. Escape gives result 1, which
            // is why tests that only look at pixels expect 1.
            if (frame == frames) psx_sdl_push_key_event(1, kEscape, 0, w);
        };
        // Otherwise a path left by an earlier run could pass for the result of this one.
        std::memset(out_, 0, sizeof out_);
        return morvek_launcher_run_window("t", rec, nullptr, "", disc, out_, sizeof out_);
    }
    HostTempDir dir_;
    fs::path old_cwd_;
    char out_[1024];
};

// Fields not set here are zero, so a test can tell what the window fills in: widescreen,
// linear_filtering and setup_window_flag go in as 0 and come back as 1.
MorvekLauncherCSettings record(int deadzone, int fullscreen, int vsync) {
    MorvekLauncherCSettings r{};
    r.window_scale = 4;
    r.display_aspect = 1;
    r.volume = 80;
    r.vsync = vsync;
    r.deadzone = deadzone;
    r.fullscreen = fullscreen;
    return r;
}

// Disc = old must give way to the new path, while [KeyMap] and [Mystery] have to come through
// behind the four sections.
const char kIniWithKeyMap[] = "[General]\nDisc = old\n\n[KeyMap]\nRewind = F1\n\n[Mystery]\nq = 1\n";

TEST_F(SetupWindow, ReturnStartsAndEverythingIsWritten) {
    spit(work() / "Zarkhold (Disc 2).cue", "FILE x\n");
    spit(work() / "config.ini", kIniWithKeyMap);
    MorvekLauncherCSettings r = record(50, 2, 1);
    ASSERT_EQ(run(&r, "Zarkhold (Disc 2).cue", {{"key:40"}}), 0);
    // The disc was given as a relative name; it comes back joined to the working folder, both in
    // out_ and in the file.
    const std::string disc = (work() / "Zarkhold (Disc 2).cue").string();
    EXPECT_EQ(std::string(out_), disc);
    // The file gets values inside the window's own ranges: deadzone 50 is written as 30 and
    // fullscreen 2 as 1. The record checked below still holds 50 and 2.
    EXPECT_EQ(slurp(work() / "config.ini"),
              "[General]\nSkipLauncher = 0\nDisc = " + disc +
                  "\n\n[Graphics]\nFullscreen = 1\nDisplayAspect = 16:9\nWidescreen = 1\nVSync = 1\nPGXP = 1\n"
                  "Renderer = opengl\n\n[Sound]\nEnableAudio = 1\nVolume = 80\nAudioFreq = 48000\nSPU_HQ = 1\n\n"
                  "[Controller]\nPadMode = 1\nDeadzone = 30\n\n[KeyMap]\nRewind = F1\n\n[Mystery]\nq = 1\n");
    // Values nobody touched go back as they came.
    EXPECT_EQ(r.deadzone, 50);
    EXPECT_EQ(r.fullscreen, 2);
    EXPECT_EQ(r.vsync, 1);
    EXPECT_EQ(r.window_scale, 4);
    EXPECT_EQ(r.display_aspect, 1);
    EXPECT_EQ(r.widescreen, 1);
    EXPECT_EQ(r.linear_filtering, 1);
    EXPECT_EQ(r.volume, 80);
    EXPECT_EQ(r.setup_window_flag, 1);
    EXPECT_EQ(r.resolution_preset, 0); // no resolution chosen: not written
}

TEST_F(SetupWindow, AltReturnStartsAndEscapeQuitsStillWriting) {
    spit(work() / "a.cue", "FILE x\n");
    MorvekLauncherCSettings r = record(10, 1, 2);
    EXPECT_EQ(run(&r, "a.cue", {{"key:40:alt"}}), 0);
    EXPECT_EQ(r.vsync, 2);
    // The first run wrote this file. With it gone, its presence after the second run proves that
    // quitting writes as well.
    fs::remove(work() / "config.ini");
    MorvekLauncherCSettings q = record(10, 1, 2);
    EXPECT_EQ(run(&q, "a.cue", {{"key:41"}}), 1);
    EXPECT_TRUE(fs::exists(work() / "config.ini"));
    EXPECT_EQ(q.setup_window_flag, 1);
    EXPECT_EQ(std::string(out_), (work() / "a.cue").string());
}

TEST_F(SetupWindow, AMissingDiscIsKeptShownAmberAndReturned) {
    // -1 marks a count that was never taken, so a look that did not happen cannot pass for "no
    // such pixel".
    int amber = -1, green = -1;
    auto look = [&](SDL_Window *w, int frame) {
        if (frame != 3) return;
        float x, y, cw, ch;
        // Inside a lambda ASSERT_TRUE leaves just the lambda: the test goes on, and the counts
        // keep what they held.
        ASSERT_TRUE(setup_window_control_rect("status", &x, &y, &cw, &ch));
        const Frame f = read_frame(w);
        amber = f.count(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + cw), static_cast<int>(y + ch), 255,
                        166, 38);
        green = f.count(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + cw), static_cast<int>(y + ch), 51,
                        224, 115);
    };
    const char *missing = "/nowhere/Zarkhold (Disc 2).cue";
    EXPECT_EQ(run(nullptr, missing, {}, 6, look), 1);
    // Letters are mostly blended edge pixels, so the test asks for a fair number in the full
    // colour and not for an exact count. None of the other colour may appear at all.
    EXPECT_GE(amber, 20);
    EXPECT_EQ(green, 0);
    EXPECT_STREQ(out_, missing);
    EXPECT_NE(slurp(work() / "config.ini").find(std::string("Disc = ") + missing + "\n"), std::string::npos);

    spit(work() / "here.cue", "FILE x\n");
    EXPECT_EQ(run(nullptr, "here.cue", {}, 6, look), 1);
    EXPECT_GE(green, 20);
    EXPECT_EQ(amber, 0);
}

// With no record to hand values back in, the file is where the defaults show. The null disc still
// gets its line, with nothing after the equals sign, and out_ is an empty string.
TEST_F(SetupWindow, WithoutARecordTheDefaultsAreWritten) {
    EXPECT_EQ(run(nullptr, nullptr, {{"key:41"}}), 1);
    const std::string ini = slurp(work() / "config.ini");
    EXPECT_NE(ini.find("DisplayAspect = 16:9\nWidescreen = 1\nVSync = 0\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Volume = 100\n"), std::string::npos);
    EXPECT_NE(ini.find("Disc = \n"), std::string::npos);
    EXPECT_STREQ(out_, "");
}

TEST_F(SetupWindow, DiscCardsKeepThePathOfADiscNotFound) {
    spit(work() / "x (Disc 2).cue", "FILE x\n");
    MorvekLauncherCSettings r = record(10, 1, 2);
    EXPECT_EQ(run(&r, "x (Disc 2).cue", {{"disc1", "key:41"}}), 1);
    // Disc 1 was not found at start: the card changes the index only.
    EXPECT_STREQ(out_, (work() / "x (Disc 2).cue").c_str());
}

TEST_F(SetupWindow, DiscTwoInThePathSelectsTheSecondCardAtStartAndAfterBrowsing) {
    // The selected card's fill, (20, 36, 62), counted inside each card.
    auto selected_fill = [](const Frame &f, const char *card) {
        float x, y, w, h;
        // A card without a rectangle gives -1, which fails both the check for 0 and the check for
        // more than 1000.
        if (!setup_window_control_rect(card, &x, &y, &w, &h)) return -1;
        return f.count(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w), static_cast<int>(y + h), 20, 36,
                       62);
    };
    int first[2] = {-1, -1}, later[2] = {-1, -1};
    auto look = [&](SDL_Window *w, int frame) {
        // Frame 3 shows the state at start. Frame 30 comes after the browse click in the second
        // run, which lasts 35 frames; the first run ends at 6 and never gets there.
        if (frame != 3 && frame != 30) return;
        const Frame f = read_frame(w);
        int *into = frame == 3 ? first : later;
        into[0] = selected_fill(f, "disc1");
        into[1] = selected_fill(f, "disc2");
    };
    spit(work() / "Zarkhold (Disc 2).cue", "FILE x\n");
    spit(work() / "Zarkhold (Disc 1).cue", "FILE x\n");
    EXPECT_EQ(run(nullptr, "Zarkhold (Disc 2).cue", {}, 6, look), 1);
    EXPECT_EQ(first[0], 0);
    EXPECT_GT(first[1], 1000);

    const fs::path bin = dir_.path / "bin";
    fs::create_directories(bin);
    // A script named zenity, put first in PATH below, answers in place of the desktop dialog. The
    // path stands in single quotes because its blanks and brackets would mean something to the
    // shell.
    spit(bin / "zenity", "#!/bin/sh\necho '" + (work() / "Zarkhold (Disc 2).cue").string() + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // This run opens with disc 1 and the dialog answers disc 2, so the counts at frame 3 and at
    // frame 30 must be the reverse of each other.
    EXPECT_EQ(run(nullptr, "Zarkhold (Disc 1).cue", {{"browse"}}, 35, look), 1);
    // PATH holds for the whole process, so it is put back as soon as the window has closed.
    setenv("PATH", path.c_str(), 1);
    EXPECT_GT(first[0], 1000);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(later[0], 0);
    EXPECT_GT(later[1], 1000);
    EXPECT_EQ(std::string(out_), (work() / "Zarkhold (Disc 2).cue").string());
}

TEST_F(SetupWindow, F11AndTheButtonToggleAndLeavingCentres) {
    int w = 0, h = 0, x = 0, y = 0;
    u32 first = 0, second = 0;
    auto look = [&](SDL_Window *win, int frame) {
        if (frame == 12) {
            // A change of window state may still be under way. Waiting for it makes the flags,
            // size and position read next the final ones.
            psx_sdl_sync_window(win);
            first = psx_sdl_get_window_flags(win);
            psx_sdl_get_window_size(win, &w, &h);
            psx_sdl_get_window_position(win, &x, &y);
        }
        if (frame == 40) second = psx_sdl_get_window_flags(win);
    };
    // The window opens fullscreen: F11 leaves, the button enters again.
    EXPECT_EQ(run(nullptr, nullptr, {{"key:68", "wait:12", "fullscreen", "wait:30"}}, 45, look), 1);
    const float s = 1.0f;
    EXPECT_FALSE(first & PSX_SDL_WINDOW_FULLSCREEN);
    EXPECT_TRUE(second & PSX_SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(w, static_cast<int>(1280 * s));
    EXPECT_EQ(h, static_cast<int>(720 * s));
    // The test display is 1920 x 1080, so a centred window of 1280 x 720 stands at x = 320 and y =
    // 180.
    EXPECT_EQ(x, (1920 - w) / 2);
    EXPECT_EQ(y, (1080 - h) / 2);
}

// Each code point of a button's text is in the font that draws it: a missing one would show as
// the font's "?" (the fullscreen button's symbol did). The buttons of the first and the audio tab.
TEST_F(SetupWindow, ButtonTextsUseOnlyGlyphsTheFontsHave) {
    std::vector<std::string> missing;
    // Texts of buttons that are not drawn are empty and skipped. Without this count the test would
    // pass having looked at nothing.
    size_t checked = 0;
    auto look = [&](SDL_Window *, int frame) {
        // Frame 1 comes before the queue starts and shows the first tab. The click on tab3 takes
        // frames 2 to 4, so frame 30 shows the audio tab.
        if (frame != 1 && frame != 30) return;
        for (const char *name :
             {"main", "fullscreen", "quit", "16:9 Widescreen", "4:3 Clásico", "installer"}) {
            const std::string text = setup_window_control_text_for_test(name);
            if (text.empty()) continue;
            ++checked;
            for (const char *p = text.c_str(); *p;) {
                unsigned int c = 0;
                // The call returns how many bytes the character took, so p moves by whole
                // characters: the á of "Clásico" is two bytes and one code point.
                p += ImTextCharFromUtf8(&c, p, nullptr);
                // A plain FindGlyph would answer with the fallback glyph and hide the gap; this
                // one gives null when the font lacks the character.
                if (!ImGui::GetIO().FontDefault->FindGlyphNoFallback(static_cast<ImWchar>(c)))
                    missing.push_back(std::string(name) + ": code point " + std::to_string(c));
            }
        }
    };
    EXPECT_EQ(run(nullptr, nullptr, {{"tab3", "wait:10"}}, 40, look), 1);
    EXPECT_GE(checked, 6u) << "the buttons were not drawn";
    EXPECT_TRUE(missing.empty()) << missing.front();
}

// Every text the window draws, on each of its tabs, uses only glyphs of the font that draws it: with
// the bundled faces the dash and the symbols show as written; with none found (the built-in font)
// the dash is a hyphen and a symbol goes, never the font's "?".
TEST_F(SetupWindow, EveryTextUsesOnlyGlyphsItsFontHas) {
    spit(work() / "here.cue", "FILE x\n");
    const struct {
        const char *name;
        bool faces;
        std::vector<std::string> shown; // texts drawn as they must read
    } cases[] = {
        {"the bundled faces",
         true,
         {"ZARKHOLD \xE2\x80\x94 RECOMPILED PC EDITION", "PlayStation \xE2\x80\x94 Edición Española",
          "\xE2\x9C\x94 Disco verificado: SLES-00000", "  \xE2\x96\xB6 INICIAR ZARKHOLD  ",
          "\xE2\x9A\xA1 Ejecutar Asistente de Texturas (INSTALAR_PACK_TEXTURAS_HD.bat)",
          "\xE2\x9C\x94 Turbo Seek CD-ROM: Cargas instantáneas."}},
        {"the built-in font",
         false,
         {"ZARKHOLD - RECOMPILED PC EDITION", "PlayStation - Edición Española",
          "Disco verificado: SLES-00000", "  INICIAR ZARKHOLD  ",
          "Ejecutar Asistente de Texturas (INSTALAR_PACK_TEXTURAS_HD.bat)",
          "Turbo Seek CD-ROM: Cargas instantáneas."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link and leaves the folder behind it. It is not put back, so the case
        // without faces has to come last.
        if (!c.faces) fs::remove(work() / "assets" / "fonts");
        std::vector<std::string> missing, seen;
        auto look = [&](SDL_Window *, int frame) {
            // Looks at frames 5, 15, 25 and so on. By the queue below, the tab clicks end in
            // frames 13, 25 and 37, so frame 5 sees the first tab, 15 and 25 the second, 35 the
            // third, and 45 and 55 the fourth.
            if (frame % 10 != 5) return;
            for (const SetupWindowDrawnText &t : setup_window_drawn_texts_for_test()) {
                seen.push_back(t.text);
                for (const char *p = t.text.c_str(); *p;) {
                    unsigned int cp = 0;
                    p += ImTextCharFromUtf8(&cp, p, nullptr);
                    // Each text brings the font that drew it, as bold and regular faces need not
                    // hold the same characters.
                    if (!t.font->FindGlyphNoFallback(static_cast<ImWchar>(cp)))
                        missing.push_back("\"" + t.text + "\": code point " + std::to_string(cp));
                }
            }
        };
        EXPECT_EQ(run(nullptr, "here.cue", {{"wait:8", "tab1", "wait:8", "tab2", "wait:8", "tab3", "wait:8"}},
                      60, look),
                  1);
        EXPECT_GT(seen.size(), 100u) << "the texts were not drawn";
        EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first " << missing.front();
        // The whole string has to match, so the two blanks at each end of the start button's label
        // count as well.
        for (const std::string &want : c.shown)
            EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << "not drawn: " << want;
    }
}

TEST_F(SetupWindow, TheBannerAndTheActiveTabsUnderline) {
    int corner[3] = {}, under = 0, other = 0;
    auto look = [&](SDL_Window *w, int frame) {
        if (frame != 3) return;
        const Frame f = read_frame(w);
        const u8 *p = f.at(0, 0);
        for (int i = 0; i < 3; ++i) corner[i] = p[i];
        float x, y, cw, ch;
        ASSERT_TRUE(setup_window_control_rect("tab0", &x, &y, &cw, &ch));
        // The strip counted is the six rows just below the tab's rectangle. The same strip under
        // tab1, which is not active, must hold no pixel of this colour.
        under = f.count(static_cast<int>(x), static_cast<int>(y + ch), static_cast<int>(x + cw),
                        static_cast<int>(y + ch + 6), 255, 118, 0);
        ASSERT_TRUE(setup_window_control_rect("tab1", &x, &y, &cw, &ch));
        other = f.count(static_cast<int>(x), static_cast<int>(y + ch), static_cast<int>(x + cw),
                        static_cast<int>(y + ch + 6), 255, 118, 0);
    };
    EXPECT_EQ(run(nullptr, nullptr, {}, 5, look), 1);
    EXPECT_NEAR(corner[0], 14, 1);
    EXPECT_NEAR(corner[1], 24, 1);
    EXPECT_NEAR(corner[2], 45, 1);
    EXPECT_GT(under, 20);
    EXPECT_EQ(other, 0);
}

TEST_F(SetupWindow, MovingTheDeadzoneChangesOnlyTheDeadzone) {
    const std::string base = "[game]\nname = \"G\"\n[video]\ninternal_resolution = \"1440p\"\nsupersample = 1.5\n"
                             "pgxp_depth_buffer = false\naspect_ratio = \"16:9\"\nvsync = \"on\"\n";
    spit(work() / "game.toml", base);
    const std::string toml = (work() / "game.toml").string();
    // The global takes the pointer from c_str(), so toml has to stay alive and unchanged for as
    // long as windows run in this test.
    g_active_config_path = toml.c_str();
    MorvekLauncherCSettings r = record(50, 2, 1);
    EXPECT_EQ(run(&r, nullptr, {{"key:41"}}), 1);
    EXPECT_EQ(r.deadzone, 50);
    EXPECT_EQ(r.fullscreen, 2);
    // record left this field at 0; the 1 comes from internal_resolution in game.toml. Without that
    // file it stays 0, as in ReturnStartsAndEverythingIsWritten.
    EXPECT_EQ(r.resolution_preset, 1); // 1440p, as it came
    EXPECT_EQ(slurp(toml), base);      // nothing touched, nothing changed
    MorvekLauncherCSettings m = record(50, 2, 1);
    // The click lands in the middle of the deadzone control, whose values lie between 0 and 30.
    // Whatever it gives must differ from the 50 that came in, so the checks ask for the range and
    // not for one value.
    EXPECT_EQ(run(&m, nullptr, {{"tab2", "deadzone", "key:41"}}), 1);
    EXPECT_NE(m.deadzone, 50);
    EXPECT_GE(m.deadzone, 0);
    EXPECT_LE(m.deadzone, 30);
    EXPECT_EQ(m.fullscreen, 2);
    EXPECT_EQ(slurp(toml), base);
}

TEST_F(SetupWindow, TheControlsTableShowsTheLiveBinding) {
    const fs::path kb = work() / "keybinds.ini";
    spit(kb, "[player1]\ncross = K\n");
    // The binding is loaded before the window opens, and K has to show up in the row of the
    // controls table that is read below.
    psx_keybinds_init(kb.string().c_str());
    std::string shown;
    EXPECT_EQ(run(nullptr, nullptr, {{"tab2"}}, 12,
                  [&](SDL_Window *, int frame) {
                      // The click on tab2 takes frames 2 to 4, and Escape follows at frame 12, so
                      // the table has been up for some frames by now.
                      if (frame == 11) shown = setup_window_controls_keys_for_test("Acción de postura");
                  }),
              1);
    EXPECT_NE(shown.find("K"), std::string::npos) << shown;
}

TEST_F(SetupWindow, BrowseWithTheDesktopDialog) {
    const fs::path bin = dir_.path / "bin";
    fs::create_directories(bin);
    const fs::path args = dir_.path / "args.txt";
    spit(work() / "picked (Disc 2).cue", "FILE x\n");
    const std::string picked = (work() / "picked (Disc 2).cue").string();
    // Writes a zenity that first saves its arguments, one a line, and then runs body, which
    // decides the output and the exit status. Each start overwrites the saved arguments, so the
    // checks after the loop see those of the last case.
    auto fake = [&](const std::string &body) {
        spit(bin / "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args.string() + "\n" + body);
        fs::permissions(bin / "zenity", fs::perms::owner_all);
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    struct Case {
        const char *name, *body;
        int result;
        std::string out;
    } const cases[] = {
        {"an existing pick starts", "echo '" "PICK" "'\n", 0, picked},
        {"a missing pick changes nothing", "echo /nowhere.cue\n", 1, ""},
        {"empty output changes nothing", "true\n", 1, ""},
        {"a failing tool changes nothing", "exit 3\n", 1, ""},
    };
    for (const Case &c : cases) {
        std::string body = c.body;
        // The path is known only at run time and the table holds fixed text, so the word PICK
        // marks where it goes.
        if (const size_t at = body.find("PICK"); at != std::string::npos) body.replace(at, 4, picked);
        fake(body);
        // A usable pick closes the window at once with 0. In the other cases the window stays open
        // until the Escape at frame 40 gives 1, and no path may have been taken over.
        EXPECT_EQ(run(nullptr, nullptr, {{"main"}}, 40), c.result) << c.name;
        EXPECT_EQ(std::string(out_), c.out) << c.name;
    }
    setenv("PATH", path.c_str(), 1);
    const std::string argv = slurp(args);
    // Finding the text up to its line end shows that the title, blanks and brackets included,
    // arrived as one argument.
    EXPECT_NE(argv.find("--title=Selecciona la imagen de disco de Zarkhold (.cue, .chd, .bin)\n"), std::string::npos)
        << argv;
    EXPECT_NE(argv.find("--file-filter=Imágenes de disco PS1 (*.cue;*.chd;*.bin;*.iso) | *.cue *.chd *.bin *.iso\n"),
              std::string::npos)
        << argv;
    EXPECT_NE(argv.find("--file-filter=Todos los archivos (*.*) | *\n"), std::string::npos) << argv;
}

TEST_F(SetupWindow, FolderButtonsOpenFoldersOnly) {
    const fs::path bin = dir_.path / "bin";
    fs::create_directories(bin);
    const fs::path args = dir_.path / "open.txt";
    // Logs the number of arguments and the first one, so "1|" proves that the path was not split.
    // It appends because three starts share the file.
    spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> " + args.string() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    spit(work() / "INSTALAR_PACK_TEXTURAS_HD.bat", "echo hi\n");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    EXPECT_EQ(run(nullptr, nullptr, {{"tab3", "replacements", "dumps", "installer"}}, 60), 1);
    setenv("PATH", path.c_str(), 1);
    const std::string w = work().string();
    // The third entry is the working folder itself, although the .bat file lies in it: the
    // installer button opens the folder and does not run the file.
    const std::string want = "1|" + w + "/mods/texture-packs/SLES-00000/replacements\n1|" + w +
                             "/mods/texture-packs/SLES-00000/dumps\n1|" + w + "/.\n";
    // The opener is not waited for inside the frame: give the three a moment to write, in any order.
    for (int i = 0; i < 250 && slurp(args).size() < want.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each line keeps its line end, so a last line that was cut short differs from a whole one.
    // Sorting takes out the order in which the three openers happened to finish.
    const auto sorted_lines = [](const std::string &text) {
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            const size_t end = nl == std::string::npos ? text.size() : nl + 1;
            lines.push_back(text.substr(at, end - at));
            at = end;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted_lines(slurp(args)), sorted_lines(want));
}

TEST_F(SetupWindow, NoGlWindowGivesTwoAndTouchesNothing) {
    // SDL chooses its video driver when it starts, so it has to be shut down before the variable
    // can have an effect. The same goes for the way back to x11 below.
    psx_sdl_quit();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    MorvekLauncherCSettings r = record(10, 1, 1);
    const MorvekLauncherCSettings before = r;
    EXPECT_EQ(run(&r, nullptr, {}), 2);
    // With result 2 the window never ran: the record must be as it was, without even
    // setup_window_flag, which the runs above set on quitting.
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_FALSE(fs::exists(work() / "config.ini"));
    psx_sdl_quit();
    setenv("SDL_VIDEODRIVER", "x11", 1);
}

TEST_F(SetupWindow, AtTheLowerScaleTheMainButtonIsSmaller) {
    float x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(run(nullptr, nullptr, {}, 4, [&](SDL_Window *, int frame) {
                  if (frame == 3) setup_window_control_rect("main", &x, &y, &w, &h);
              }),
              1);
    int sw = 0, sh = 0;
    PsxSdlDisplayMode m{};
    psx_sdl_get_desktop_display_mode(psx_sdl_primary_display(), &m);
    sw = m.w;
    sh = m.h;
    // The scale follows the screen height, held between 0.8 and 2.5. At 1080 it is 1 and the
    // button measures 340 x 54; at 768 the ratio of 0.71 is raised to 0.8, which makes 272 x 43.2.
    const float s = std::clamp(static_cast<float>(sh) / 1080.0f, 0.8f, 2.5f);
    EXPECT_NEAR(h, 54 * s, 0.5) << sw << "x" << sh;
    EXPECT_NEAR(w, 340 * s, 0.5);
}

} // namespace

namespace {

// PNG files written by hand: the signature, an IHDR with its CRC, the pixels in one stored
// (uncompressed) zlib block, and IEND.
u32 crc_png(const std::string &bytes) {
    // The CRC-32 that PNG uses: it starts with all bits set, takes the low bit first and is
    // inverted at the end.
    u32 c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // goes in just when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}
// PNG stores its numbers high byte first: 400 becomes 00 00 01 90.
void be32(std::string *s, u32 v) {
    for (int i = 3; i >= 0; --i) s->push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
}
void chunk(std::string *png, const char *type, const std::string &data) {
    be32(png, static_cast<u32>(data.size()));
    // The length in front counts the data alone, while the CRC covers type and data together.
    const std::string body = std::string(type, 4) + data;
    png->append(body);
    be32(png, crc_png(body));
}
// The signature and IHDR with no pixels behind them. Used alone, it makes a file that claims a
// size it does not hold.
std::string png_header(u32 w, u32 h) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(&ihdr, w);
    be32(&ihdr, h);
    // The length is given because the text contains null bytes, at the first of which the string
    // would otherwise end.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    chunk(&png, "IHDR", ihdr);
    return png;
}
// rgba: h rows of w RGBA pixels.
std::string png_of(int w, int h, const std::vector<u8> &rgba) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // Each row starts with its filter type; 0 means that the bytes stand unfiltered.
        raw.push_back(0);
        raw.append(reinterpret_cast<const char *>(&rgba[static_cast<size_t>(y) * w * 4]), static_cast<size_t>(w) * 4);
    }
    std::string z = "\x78\x01";
    size_t at = 0;
    // A stored block gives its length in 16 bits, so longer data is split: the 400 x 200 poster
    // has 200 rows of 1601 bytes, 320200 in all, which takes five blocks. Testing at the end gives
    // even empty data its one final block.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        // The lowest bit marks the last block, and the two zero bits above it mean "stored".
        z.push_back(at + n == raw.size() ? 1 : 0);
        // The length goes low byte first and is followed by its complement, which a decoder
        // compares with it.
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    // The Adler-32 sum over the unpacked bytes, filter bytes included. Unlike the block lengths it
    // is stored high byte first.
    u32 a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    be32(&z, (b << 16) | a);
    std::string png = png_header(static_cast<u32>(w), static_cast<u32>(h));
    chunk(&png, "IDAT", z);
    chunk(&png, "IEND", "");
    return png;
}

// Tells a file refused by its header from one that was decoded: the first leaves the count alone.
// SetUp starts it at 0 for each test.
int s_decodes;
void count_decode() { ++s_decodes; }

class LauncherTextures : public ::testing::Test {
  protected:
    void SetUp() override {
        // An earlier test may have left SDL's video running, so it is started only when it is not
        // up.
        ASSERT_TRUE(psx_sdl_was_init(PSX_SDL_INIT_VIDEO) || psx_sdl_init(PSX_SDL_INIT_VIDEO)) << "run under xvfb-run";
        // SDL reads these attributes when the window and the context are made, so they have to be
        // set first.
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        window_ = psx_sdl_create_window("textures", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << psx_sdl_get_error();
        ctx_ = psx_sdl_gl_create_context(window_);
        ASSERT_NE(ctx_, nullptr) << psx_sdl_get_error();
        ASSERT_TRUE(psx_sdl_gl_make_current(window_, ctx_));
        s_decodes = 0;
        launcher_texture_set_decode_hook(count_decode);
    }
    void TearDown() override {
        launcher_texture_set_decode_hook(nullptr);
        psx_sdl_gl_destroy_context(ctx_);
        psx_sdl_destroy_window(window_);
    }
    // Reads the texture back from GL as RGBA. The size comes from t, so t must hold a loaded
    // texture, and the pixels come in the order they were uploaded.
    std::vector<u8> pixels_of(const LauncherTexture &t) {
        std::vector<u8> px(static_cast<size_t>(t.width) * t.height * 4);
        auto bind = reinterpret_cast<PFNGLBINDTEXTUREPROC>(psx_sdl_gl_get_proc_address("glBindTexture"));
        auto get = reinterpret_cast<PFNGLGETTEXIMAGEPROC>(psx_sdl_gl_get_proc_address("glGetTexImage"));
        auto store = reinterpret_cast<PFNGLPIXELSTOREIPROC>(psx_sdl_gl_get_proc_address("glPixelStorei"));
        bind(GL_TEXTURE_2D, t.tex);
        store(GL_PACK_ALIGNMENT, 1);
        get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        bind(GL_TEXTURE_2D, 0);
        return px;
    }
    HostTempDir dir_;
    SDL_Window *window_ = nullptr;
    PsxSdlGlContext ctx_ = nullptr;
};

TEST_F(LauncherTextures, HugeHeadersAreRefusedBeforeDecoding) {
    const fs::path lie = dir_.path / "lie.png";
    // The header claims 4097 x 4096 pixels, over 67 million bytes as RGBA, while 4096 bytes of
    // filler are all that follows.
    spit(lie, png_header(4097, 4096) + std::string(4096, '\x5a'));
    // Starts from values other than zero, so the checks show that a failed load clears the three
    // fields.
    LauncherTexture t{7, 8, 9};
    launcher_texture_load(&t, lie.c_str());
    EXPECT_EQ(t.tex, 0u);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
    int w = -1, h = -1;
    EXPECT_EQ(launcher_image_load_rgba(lie.c_str(), &w, &h), nullptr);
    // Unlike the texture call, the image loader leaves the caller's size alone when it fails.
    EXPECT_EQ(w, -1);
    EXPECT_EQ(s_decodes, 0);
    // Above the context's own limit, while under the pixel count.
    GLint max = 0;
    reinterpret_cast<PFNGLGETINTEGERVPROC>(psx_sdl_gl_get_proc_address("glGetIntegerv"))(GL_MAX_TEXTURE_SIZE, &max);
    ASSERT_GT(max, 0);
    const fs::path wide = dir_.path / "wide.png";
    // A real image one pixel wider than the context allows and a single row high, so the width is
    // what gets it refused.
    spit(wide, png_of(max + 1, 1, std::vector<u8>(static_cast<size_t>(max + 1) * 4, 0x80)));
    launcher_texture_load(&t, wide.c_str());
    EXPECT_EQ(t.tex, 0u);
    EXPECT_EQ(s_decodes, 0);
    // The image loader has no context limit.
    unsigned char *px = launcher_image_load_rgba(wide.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, max + 1);
    EXPECT_EQ(h, 1);
    launcher_image_free(px);
}

TEST_F(LauncherTextures, TheColourKeyClearsExactlyWhatMatches) {
    // 3 x 2: the key colour twice, a near miss, and three others.
    const std::vector<u8> px = {10, 20, 30, 255, 10, 20, 30, 255, 11, 20, 30, 255,
                                200, 0, 0, 255,  0, 200, 0, 255,  0, 0, 200, 255};
    const fs::path f = dir_.path / "key.png";
    spit(f, png_of(3, 2, px));
    LauncherTexture t{};
    launcher_texture_load_colorkey(&t, f.c_str(), 0);
    ASSERT_NE(t.tex, 0u);
    std::vector<u8> got = pixels_of(t);
    // The key is the colour of the first pixel. Pixels 0 and 1 have it and turn transparent; pixel
    // 2, with red 11 instead of 10, stays.
    const u8 alpha0[6] = {0, 0, 255, 255, 255, 255};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[static_cast<size_t>(i) * 4 + 3], alpha0[i]) << i;
    launcher_texture_free(&t);
    EXPECT_EQ(t.tex, 0u);
    // Freeing sets tex to 0, but the size stays readable.
    EXPECT_EQ(t.width, 3);
    // Tolerance 1 takes the near miss too; a negative one is exact.
    launcher_texture_load_colorkey(&t, f.c_str(), 1);
    got = pixels_of(t);
    // Byte 2 * 4 + 3 = 11 is the alpha of the near miss.
    EXPECT_EQ(got[2 * 4 + 3], 0);
    launcher_texture_free(&t);
    launcher_texture_load_colorkey(&t, f.c_str(), -5);
    got = pixels_of(t);
    EXPECT_EQ(got[2 * 4 + 3], 255);
    launcher_texture_free(&t);
    // A unique first pixel: only it is cleared.
    std::vector<u8> uniq = px;
    // Byte 4 is the red of the second pixel, which so no longer equals the first.
    uniq[4] = 99;
    spit(f, png_of(3, 2, uniq));
    launcher_texture_load_colorkey(&t, f.c_str(), 0);
    got = pixels_of(t);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[static_cast<size_t>(i) * 4 + 3], i == 0 ? 0 : 255) << i;
    launcher_texture_free(&t);
    // Four loads and four decodes: the file is read anew each time, even for a path loaded before.
    // The rewritten key.png above depends on that.
    EXPECT_EQ(s_decodes, 4);
}

TEST_F(LauncherTextures, NullsAndBadFilesAreNothing) {
    launcher_texture_free(nullptr);
    // With tex 0 there is nothing to release, and the call leaves the other fields as they are.
    LauncherTexture none{0, 5, 6};
    launcher_texture_free(&none);
    EXPECT_EQ(none.width, 5);
    EXPECT_EQ(launcher_texture_load(nullptr, "x.png"), nullptr);
    EXPECT_EQ(launcher_image_load_rgba(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(launcher_image_load_rgba("", nullptr, nullptr), nullptr);
    EXPECT_EQ(launcher_image_load_rgba((dir_.path / "missing.png").c_str(), nullptr, nullptr), nullptr);
    spit(dir_.path / "junk.png", "not an image at all");
    EXPECT_EQ(launcher_image_load_rgba((dir_.path / "junk.png").c_str(), nullptr, nullptr), nullptr);
    LauncherTexture t{};
    launcher_texture_load(&t, std::string(2000, 'a').c_str()); // too long a path
    EXPECT_EQ(t.tex, 0u);
    int w = 0, h = 0;
    spit(dir_.path / "ok.png", png_of(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    unsigned char *px = launcher_image_load_rgba((dir_.path / "ok.png").c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    // Byte 4 is the first byte of the second pixel, so the pixels come back in file order with
    // four channels each.
    EXPECT_EQ(px[4], 5);
    launcher_image_free(px);
    launcher_image_free(nullptr);
}

} // namespace

namespace {

// A poster of four coloured quadrants with white outer fifths, wider than the banner: the crop
// keeps the middle, so the banner's left edge shows the left quadrants and its right edge the
// right ones, top and bottom; a stretch, or a crop off centre, would show white at an edge.
TEST_F(SetupWindow, ThePosterIsCroppedSymmetrically) {
    const int w = 400, h = 200;
    std::vector<u8> px(static_cast<size_t>(w) * h * 4);
    const u8 colours[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}}; // TL, TR, BL, BR
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            static const u8 white[3] = {255, 255, 255};
            // A fifth of 400 is 80, so columns 0 to 79 and 320 to 399 are white. The index follows
            // the order of colours: the pixel at (250, 150) gives 1 * 2 + 1 = 3, bottom right.
            const u8 *c = x < w / 5 || x >= w - w / 5 ? white : colours[(y >= h / 2) * 2 + (x >= w / 2)];
            u8 *p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    fs::create_directories(work() / "assets" / "img");
    spit(work() / "assets" / "img" / "poster.png", png_of(w, h, px));
    int seen[4][3] = {};
    float bw = 0;
    auto look = [&](SDL_Window *win, int frame) {
        if (frame != 3) return;
        const Frame f = read_frame(win);
        float x, y, cw, ch;
        ASSERT_TRUE(setup_window_control_rect("status", &x, &y, &cw, &ch));
        bw = x - 36 - 34; // the panel starts 36 right of the banner, its text 34 in
        // Two columns just inside the banner's edges and two rows, one in each half. A crop off
        // centre by more than a few pixels brings white into one of these columns.
        const int xs[2] = {2, static_cast<int>(bw) - 3};
        const int ys[2] = {100, f.h / 2 + 100};
        for (int i = 0; i < 4; ++i) {
            // i % 2 picks the column and i / 2 the row, the same order as in colours: i = 2 is
            // bottom left.
            const u8 *p = f.at(xs[i % 2], ys[i / 2]);
            for (int k = 0; k < 3; ++k) seen[i][k] = p[k];
        }
    };
    EXPECT_EQ(run(nullptr, nullptr, {}, 5, look), 1);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(seen[i][k], colours[i][k], 2) << "quadrant " << i << " channel " << k;
}

// Faces that are junk fall back to the built-in font; the window still runs and writes.
TEST_F(SetupWindow, BrokenFontsFallBack) {
    // The link has to go first. With it in place, the two files written below would land in the
    // shared fonts folder.
    fs::remove(work() / "assets" / "fonts");
    fs::create_directories(work() / "assets" / "fonts");
    spit(work() / "assets" / "fonts" / "LatoLatin-Regular.ttf", std::string(5000, '\x7f'));
    spit(work() / "assets" / "fonts" / "LatoLatin-Bold.ttf", "");
    // Going through the tabs makes the window draw the texts of each with the fallback font before
    // Escape closes it.
    EXPECT_EQ(run(nullptr, nullptr, {{"tab1", "tab2", "tab3", "key:41"}}), 1);
    EXPECT_TRUE(fs::exists(work() / "config.ini"));
}

} // namespace
