// The scripted driver: TVR_SCRIPT's ";"-separated commands run one per frame, as synthetic SDL
// events the views take like real input, or as model operations, with screenshots read back from
// the GL framebuffer. Everything here belongs to the thread of the launcher's frame loop.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <GL/glcorearb.h>

#include "launcher_model.h"
#include "launcher_platform.h"
#include "platform.h"
#include "present.h"
#include "sdl_layer.h"

namespace {

// The loop in launcher_debug_init stops at this count and leaves the rest of the script unread.
// The 64th command is still properly ended, because its separator has already become a NUL.
constexpr int kMaxCommands = 64;
constexpr size_t kScriptSize = 2048; // 2,047 characters and the NUL
constexpr size_t kTextSize = 256;
// Each synthetic button and axis event carries this one id, so a press and its release name the
// same pad.
constexpr i32 kSyntheticPad = 42;
constexpr int kMaxWindowSide = 8192; // a bigger drawable is only a way to run out of memory
constexpr i32 kKeyEscape = 27;
constexpr int kMaxShotSide = 16384; // larger than any framebuffer GL gives

// The entries of commands point into script of the same object. A copied Driver would therefore
// still refer to the first one's buffer, so work on s_driver in place.
struct Driver {
    char script[kScriptSize];
    const char *commands[kMaxCommands];
    int count;
    bool active;
    bool finished; // quit ran: every later step ends the run
    int next;
    // Steps still to be sat out before the next command. A pending press is served first and does
    // not use one up.
    int wait;
    char text[kTextSize]; // the last text command's text
    bool press_pending;   // clickid: hovered last frame; the press and release come now
    // The point as hovered. The press goes there even if the widget has moved in the meantime.
    float press_x, press_y;
};
Driver s_driver;
// Kept outside Driver so that the reset in launcher_debug_init does not drop it. While it is null,
// every clickid command reports that there is no widget.
int (*s_id_resolver)(const char *id, float *x, float *y);

// On a match arg points into s itself and lives as long as s does; otherwise it is left untouched.
bool starts(const char *s, const char *prefix, const char **arg) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(s, prefix, n) != 0) return false;
    *arg = s + n;
    return true;
}

bool trailing_blank(const char *end) {
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == '\0';
}

// A whole decimal number (blanks after it allowed); false for anything else or out of int range.
bool parse_int(const char *s, const char **rest, int *out) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would make
    // a good number fail.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // end == s means no digits were read. The int limits matter where long has 64 bits: 3000000000
    // parses without ERANGE but does not fit an int.
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    if (rest) *rest = end;
    return true;
}

// Accepts "12" and "12 " but not "12x", so a mistyped argument is ignored instead of being half
// used.
bool parse_whole_int(const char *s, int *out) {
    const char *rest = nullptr;
    return parse_int(s, &rest, out) && trailing_blank(rest);
}

// The separator must follow the first number directly: "640x480" gives 640 and 480, while "640
// x480" fails. The first value may already be stored when the second fails, so use the results
// only on true.
bool parse_pair(const char *s, char sep, int *a, int *b) {
    const char *rest = nullptr;
    return parse_int(s, &rest, a) && *rest == sep && parse_whole_int(rest + 1, b);
}

bool parse_float_pair(const char *s, float *a, float *b) {
    char *end = nullptr;
    *a = std::strtof(s, &end);
    if (end == s || *end != ',') return false;
    const char *second = end + 1;
    *b = std::strtof(second, &end);
    return end != second && trailing_blank(end);
}

// Everything not listed counts as needing the model, unknown commands included. A new command that
// works without one must be added here, or it will hold up the script until a model exists.
bool needs_model(const char *c) {
    static const char *const kWithout[] = {"size:", "click:", "clickid:", "key:", "text:", "wait:", "shot:"};
    for (const char *p : kWithout)
        if (!std::strncmp(c, p, std::strlen(p))) return false;
    return std::strcmp(c, "quit") != 0;
}

void view_command(LauncherModel *model, const char *name) {
    static const struct {
        const char *name;
        int view;
    } kViews[] = {{"dashboard", 0},    {"settings", 1}, {"controller", 2},
                  {"assist_tools", 5}, {"credits", 6},  {"netplay_mode", 8},
                  {"netplay", 3},      {"lobby", 7},    {"mods", 4}};
    for (const auto &v : kViews)
        if (!std::strcmp(name, v.name)) {
            // Cleared ahead of the switch, so launcher_model_set_view runs with it at 0. An
            // unknown view name matches no row and leaves the model as it was.
            if (v.view == 3) model->netplay_pending = 0;
            launcher_model_set_view(model, v.view);
            return;
        }
}

void size_command(LauncherPlatform *platform, const char *arg) {
    int w = 0, h = 0;
    if (!platform || !platform->window || !parse_pair(arg, 'x', &w, &h) || w <= 0 || h <= 0) return;
    // Each side is limited by itself, so the proportions can change: 10000x100 becomes 8192x100.
    psx_sdl_set_window_size(platform->window, std::min(w, kMaxWindowSide), std::min(h, kMaxWindowSide));
    // The order counts: ask for the size, sync, then refresh the metrics. A later shot takes its
    // dimensions from those stored metrics.
    psx_sdl_sync_window(platform->window);
    launcher_platform_refresh_metrics(platform);
}

void key_command(LauncherPlatform *platform, const char *name) {
    // "escape" is matched first, exactly and in lower case; other names go through the lookup,
    // where 0 means unknown.
    const i32 key = !std::strcmp(name, "escape") ? kKeyEscape : psx_sdl_key_from_name(name);
    if (key == 0) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    synth_key(platform, key);
}

// Hovers the centre of a widget the views named in their last frame; the press follows next frame.
void clickid_command(LauncherPlatform *platform, const char *id) {
    float x = 0, y = 0;
    if (!s_id_resolver || !s_id_resolver(id, &x, &y)) {
        std::fprintf(stderr, "[dbg] no widget: %s\n", id);
        return;
    }
    SDL_Window *window = platform ? platform->window : nullptr;
    psx_sdl_warp_mouse_in_window(window, static_cast<int>(x), static_cast<int>(y));
    psx_sdl_push_mouse_motion(static_cast<int>(x), static_cast<int>(y), window);
    // The press is left to the next step, which gives the views a frame to react to the hover.
    // step handles it before any wait or command, so nothing from the script comes in between.
    s_driver.press_pending = true;
    s_driver.press_x = x;
    s_driver.press_y = y;
}

// Runs one command; 1 when it ends the run.
int run_command(LauncherPlatform *platform, LauncherModel *model, const char *c) {
    const char *arg = nullptr;
    int a = 0, b = 0;
    // The branches that use model do not check it for null. They rely on step holding back
    // whatever needs_model reports while there is no model.
    if (starts(c, "view:", &arg)) {
        view_command(model, arg);
    } else if (starts(c, "player:", &arg)) {
        // Numbers out of range are clamped, so player:12 selects 7 and player:-1 selects 0; text
        // that is not a number changes nothing.
        if (parse_whole_int(arg, &a)) model->config_player = std::clamp(a, 0, 7);
    } else if (starts(c, "capbtn:", &arg)) {
        if (parse_whole_int(arg, &a)) launcher_model_begin_capture(model, a);
    } else if (starts(c, "cappad:", &arg)) {
        if (parse_whole_int(arg, &a)) launcher_model_begin_pad_capture(model, a);
    } else if (starts(c, "padbutton:", &arg)) {
        if (parse_whole_int(arg, &a)) synth_pad_button(a);
    } else if (starts(c, "padaxis:", &arg)) {
        if (parse_pair(arg, ',', &a, &b)) synth_pad_axis(a, b);
    } else if (starts(c, "caphk:", &arg)) {
        if (parse_whole_int(arg, &a)) launcher_model_begin_hk_capture(model, a);
    } else if (starts(c, "size:", &arg)) {
        size_command(platform, arg);
    } else if (starts(c, "clickid:", &arg)) {
        clickid_command(platform, arg);
    } else if (starts(c, "click:", &arg)) {
        float x = 0, y = 0;
        if (parse_float_pair(arg, &x, &y)) synth_click(platform, x, y);
    } else if (starts(c, "key:", &arg)) {
        key_command(platform, arg);
    } else if (starts(c, "text:", &arg)) {
        // Cut to 255 bytes. The copy outlives this call, so the pushed text stays readable until
        // the next text command overwrites it.
        std::snprintf(s_driver.text, sizeof s_driver.text, "%s", arg);
        psx_sdl_push_text_input(s_driver.text, platform ? platform->window : nullptr);
    } else if (starts(c, "wait:", &arg)) {
        // With wait:3 run in frame N, frames N+1 to N+3 count down and the next command runs in
        // frame N+4. Zero or a negative number adds no delay.
        if (parse_whole_int(arg, &a)) s_driver.wait = a;
    } else if (starts(c, "shot:", &arg)) {
        if (platform) launcher_capture_png(arg, platform->pixel_width, platform->pixel_height);
    } else if (!std::strcmp(c, "quit")) {
        s_driver.finished = true;
        return 1;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", c);
    }
    return 0;
}

// One frame's work: a pending press, one tick of a wait, or one command. Returns 1 when the script
// has ended.
int step(LauncherPlatform *platform, LauncherModel *model, bool with_model) {
    // Once the model has an exit code the script stands still and reports 0, even if commands are
    // left.
    if (!s_driver.active || (model && model->exit_code != 0)) return 0;
    if (s_driver.press_pending) {
        SDL_Window *window = platform ? platform->window : nullptr;
        const int x = static_cast<int>(s_driver.press_x), y = static_cast<int>(s_driver.press_y);
        psx_sdl_push_mouse_button(x, y, 1, window);
        psx_sdl_push_mouse_button(x, y, 0, window);
        s_driver.press_pending = false;
        return 0;
    }
    if (s_driver.wait > 0) {
        --s_driver.wait;
        return 0;
    }
    // Running out of commands ends the run just as quit does. The check comes after the press and
    // the wait, so a clickid or wait at the end of the script is still completed.
    if (s_driver.finished || s_driver.next >= s_driver.count) return 1;
    const char *c = s_driver.commands[s_driver.next];
    // Returns before next moves on, so the command stays at the head and is tried again. Those
    // behind it wait too, which keeps the script's order.
    if (!with_model && needs_model(c)) return 0;
    ++s_driver.next;
    return run_command(platform, model, c);
}

// The few GL calls a screenshot needs, from the current context.
struct ShotGl {
    PFNGLREADBUFFERPROC ReadBuffer;
    PFNGLREADPIXELSPROC ReadPixels;
    PFNGLPIXELSTOREIPROC PixelStorei;
    PFNGLGETINTEGERVPROC GetIntegerv;
    // The lookups need the launcher's context to be current. All four must be found, since the
    // capture calls them without further checks.
    bool load() {
        ReadBuffer = reinterpret_cast<PFNGLREADBUFFERPROC>(psx_sdl_gl_get_proc_address("glReadBuffer"));
        ReadPixels = reinterpret_cast<PFNGLREADPIXELSPROC>(psx_sdl_gl_get_proc_address("glReadPixels"));
        PixelStorei = reinterpret_cast<PFNGLPIXELSTOREIPROC>(psx_sdl_gl_get_proc_address("glPixelStorei"));
        GetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(psx_sdl_gl_get_proc_address("glGetIntegerv"));
        return ReadBuffer && ReadPixels && PixelStorei && GetIntegerv;
    }
};

} // namespace

extern "C" {

void launcher_debug_init(void) {
    s_driver = Driver{};
    const char *script = std::getenv("TVR_SCRIPT");
    if (!script || !*script) return;
    // A private copy, because the split below writes NULs into the text and the environment's own
    // string must stay whole.
    std::snprintf(s_driver.script, sizeof s_driver.script, "%s", script);
    char *p = s_driver.script;
    while (*p && s_driver.count < kMaxCommands) {
        char *end = std::strchr(p, ';');
        if (end) *end = '\0';
        // Only leading blanks are dropped; trailing ones stay part of the command.
        while (*p == ' ' || *p == '\t')
            ++p;
        // Empty pieces take no place: "view:mods; wait:2;;quit" yields three commands.
        if (*p) s_driver.commands[s_driver.count++] = p;
        if (!end) break;
        p = end + 1;
    }
    // A script of nothing but separators stays inactive; otherwise the first step would find no
    // commands and end the run at once.
    s_driver.active = s_driver.count > 0;
    std::fprintf(stderr, "[dbg] script: %d commands\n", s_driver.count);
}

int launcher_debug_active(void) { return s_driver.active ? 1 : 0; }

void launcher_debug_set_id_resolver_for_test(int (*resolve)(const char *id, float *x, float *y)) {
    s_id_resolver = resolve;
}

int launcher_debug_step(LauncherPlatform *platform, LauncherModel *model) {
    if (!model) return launcher_debug_step_pending(platform);
    const int ended = step(platform, model, true);
    // Because of this code, later steps with the same model return 0: the end is reported once.
    // The pending variant has no model to mark and goes on returning 1.
    if (ended) model->exit_code = 2;
    return ended;
}

int launcher_debug_step_pending(LauncherPlatform *platform) { return step(platform, nullptr, false); }

int launcher_capture_png(const char *path, int width, int height) {
    if (!path || !*path || width <= 0 || height <= 0) return 0;
    // At the limit the RGBA buffer is 16384 x 16384 x 4 bytes, which is 1 GiB.
    if (width > kMaxShotSide || height > kMaxShotSide) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    ShotGl gl{};
    std::string why;
    bool ok = gl.load();
    const size_t row = static_cast<size_t>(width) * 4;
    // A missing GL function and a failed allocation both leave pixels null and take the same
    // failure path.
    u8 *pixels = ok ? static_cast<u8 *>(std::malloc(row * static_cast<size_t>(height))) : nullptr;
    u8 *png = nullptr;
    size_t png_size = 0;
    if (pixels) {
        GLint alignment = 4;
        // The pack alignment is context state shared with the rest of the launcher's drawing, so
        // it is saved here and put back after the read.
        gl.GetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        // Rows must come without padding to fit the buffer. With an alignment of 8, a row 3 pixels
        // wide would take 16 bytes instead of 12.
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadBuffer(GL_BACK);
        gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        gl.PixelStorei(GL_PACK_ALIGNMENT, alignment);
        // RGBA to RGB in place, then the rows turned over: GL's first row is the bottom one.
        const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
        // The loop must run upwards, so that each write lands on bytes already read. Pixel 1 moves
        // from bytes 4-6 to 3-5; the ranges overlap, hence memmove.
        for (size_t i = 0; i < n; ++i)
            std::memmove(pixels + i * 3, pixels + i * 4, 3);
        const size_t rgb_row = static_cast<size_t>(width) * 3;
        std::vector<u8> tmp(rgb_row);
        // Swaps rows in pairs from the outside in. With a height of 5, rows 0 and 4 then 1 and 3
        // change places, and row 2 stays.
        for (int y = 0; y < height / 2; ++y) {
            u8 *top = pixels + rgb_row * static_cast<size_t>(y);
            u8 *bottom = pixels + rgb_row * static_cast<size_t>(height - 1 - y);
            std::memcpy(tmp.data(), top, rgb_row);
            std::memcpy(top, bottom, rgb_row);
            std::memcpy(bottom, tmp.data(), rgb_row);
        }
        ok = png_encode_rgb(pixels, static_cast<u32>(width), static_cast<u32>(height), &png, &png_size) != 0;
    } else {
        ok = false;
    }
    if (ok) ok = Velkaroth::platform::write_file_durable(path, std::span<const u8>(png, png_size), why);
    // Success and failure both come through here; png may still be null, which free accepts.
    std::free(png);
    std::free(pixels);
    if (!ok) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}

void synth_pad_button(int button) {
    // The mask of pressed buttons has 32 bits at most, so numbers beyond 31 are dropped without a
    // message.
    if (button < 0 || button >= 32) return;
    psx_sdl_push_gamepad_button_event(kSyntheticPad, button, 1);
    psx_sdl_push_gamepad_button_event(kSyntheticPad, button, 0);
}

void synth_pad_axis(int axis, int value) {
    // Values outside the signed 16-bit range of an SDL axis are dropped, not clamped.
    if (axis < 0 || axis >= 6 || value < -32768 || value > 32767) return;
    psx_sdl_push_gamepad_axis_event(kSyntheticPad, axis, value);
}

void synth_click(LauncherPlatform *platform, float x, float y) {
    SDL_Window *window = platform ? platform->window : nullptr;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    psx_sdl_warp_mouse_in_window(window, ix, iy);
    // The motion goes ahead of the button events so that the views know what is under the pointer.
    // Unlike clickid, hover, press and release are all queued in the same frame.
    psx_sdl_push_mouse_motion(ix, iy, window);
    psx_sdl_push_mouse_button(ix, iy, 1, window);
    psx_sdl_push_mouse_button(ix, iy, 0, window);
}

void synth_key(LauncherPlatform *platform, i32 keycode) {
    SDL_Window *window = platform ? platform->window : nullptr;
    // The events carry a scancode, so the keycode is translated first; press and release use the
    // same one.
    const int scancode = psx_sdl_scancode_from_key(keycode);
    psx_sdl_push_key_event(1, scancode, 0, window);
    psx_sdl_push_key_event(0, scancode, 0, window);
}

} // extern "C"
