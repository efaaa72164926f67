// The run's internal resolution and live video settings: the integer scale the renderer draws at
// (from the configured resolution, a supersampling factor and the display), the look (screen
// model, scanlines, filters) from the configuration and the mods' requests, and the record the
// menu and tools read and hand back. Emulation thread, except the applied pair under its mutex.
// A display's height reads 0 without the window library (a headless run): "match display" then
// measures nothing and the supersample threshold never trips.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "config.h"
#include "frame_window.h"
#include "gl.h"
#include "gpu.h"
#include "host.h"
#include "mods.h"
#include "sdl_layer.h"

// Turns the configured picture settings, the mods' requests and the environment into one set of
// globals that the renderer setup reads, and keeps them consistent when they change mid-run. A
// resolution goes through psx_video_effective_internal_res, which picks whose choice counts, then
// through the resolver, which converts lines to an integer scale. The look goes through
// resolve_look and store_look at session start and on a live change alike. The first
// psx_video_current call of a session snapshots the settings as the boot record, and
// psx_video_apply_live measures later requests against that record, updated with the resolution
// last applied, to tell which still need a restart.
int g_video_internal_res, g_video_dynres, g_video_internal_res_env, g_video_dynres_min_env;
int g_video_dynres_env = -1; // PSX_DYNRES: -1 unset
int g_video_dynres_min = 720;
// The configuration's own values, held apart from the live ones below so that a session start, or
// a mod withdrawing its request, can return to them.
int g_title_resolution_lines, g_title_resolution_dynamic, g_title_scale = 1, g_title_ss_milli = 1000;
// Supersampling factors are held in thousandths: 1000 is off and 1500 is 1.5x. The requested scale
// is what the renderer was asked for, which can differ from the scale it ends up with.
int g_video_requested_scale = 1, g_video_ss_milli = 1000, g_video_ref_lines = 240, g_video_match_max_lines,
    g_video_ss_disable_at_lines, g_video_scale_applies = 1, g_video_hidpi_window, g_video_boot_valid;
// Valid once g_video_boot_valid is set. It stays fixed for the session, so differences from it
// show what has changed since the start.
PsxHostVideoSettings g_video_boot;
// The order is screen model, scanlines, strength in percent, smoothing, texture filter, movie
// filter, enhanced audio. resolve_look and video_settings_from_config both rely on these
// positions.
int g_title_look[7] = {0, 0, 50, 1, 0, 0, 0};
int g_video_screen, g_video_scanlines, g_video_aa = 1, g_video_post_aa, g_video_texfilter, g_video_fmv_filter;
float g_video_scanline_strength = 0.5f;
float g_video_bloom;
std::string g_video_post_shader;
int g_audio_spu_hq, g_rewind_enabled, g_rewind_depth = 50, g_rewind_interval = 15, g_smooth_60fps;
// A value of 0 or more in g_mod_texfilter takes precedence over the configured texture filter; -1
// leaves the choice to the settings.
int g_video_renderer = 1, g_gl_active, g_mod_texfilter = -1;
int g_video_scale = 1;
int g_render_thread, g_present_thread, g_frame_generation, g_frame_generation_method, g_present_thread_slots = 3,
    g_render_thread_frames = 2;
int g_ws_engaged, g_ws_native_wide = 1, g_ws_hud_sprt;
u32 g_ws_anchor_addr;

namespace {

// Guards the two ints below as a pair, so a reader cannot get the resolution of one change with
// the supersample of another.
std::mutex s_applied_mutex;
int s_applied_ir, s_applied_ss = 1000;
// Written as live changes are tried and read without the mutex; each flag stands on its own, so
// atomics are enough.
std::atomic<unsigned char> s_live_capable{0}, s_live_failed{0};
std::filesystem::path s_settings_path;

// The OpenGL back end, number 1, goes up to 32x; the others stop at 4x.
int max_scale() { return gr_backend() == 1 ? 32 : 4; }

// The height in pixels of the window's display, else the primary's; 0 when there is none. SDL2
// reports no display density: a high-density window's drawable over its size stands for it.
int display_px_h(const void *window_ptr) {
    SDL_Window *window = const_cast<SDL_Window *>(static_cast<const SDL_Window *>(window_ptr));
    int display = window ? psx_sdl_display_for_window(window) : -1;
    // A window whose display cannot be determined falls back to the primary one, as does a null
    // window.
    if (display < 0) display = psx_sdl_primary_display();
    PsxSdlDisplayMode mode{};
    if (display < 0 || !psx_sdl_get_current_display_mode(display, &mode) || mode.h <= 0) return 0;
    // A density of zero means it was not reported and counts as 1. A mode 1080 high at density 1.5
    // gives 1620 pixels.
    double density = mode.pixel_density > 0.0f ? mode.pixel_density : 1.0;
    int w = 0, h = 0, pw = 0, ph = 0;
    // The drawable's ratio replaces the mode's density only if both sizes can be read and are
    // positive, which also keeps the division from hitting zero. A window 720 high with a 1440
    // drawable has a density of 2.
    if (window && (psx_sdl_get_window_flags(window) & PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY) != 0 &&
        psx_sdl_get_window_size(window, &w, &h) && psx_sdl_get_window_size_in_pixels(window, &pw, &ph) &&
        h > 0 && ph > 0)
        density = static_cast<double>(ph) / h;
    return static_cast<int>(mode.h * density + 0.5);
}

// Asks the renderer afresh and publishes the answer for psx_video_resolution_applied, so that
// function needs no renderer call of its own.
bool refresh_live_capable() {
    const bool capable = g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
    s_live_capable.store(capable ? 1 : 0);
    return capable;
}

void set_applied(int ir, int ss) {
    const std::lock_guard<std::mutex> lock(s_applied_mutex);
    s_applied_ir = ir;
    s_applied_ss = ss;
}

// The look both the start of the session and a live change resolve to.
struct Look {
    int screen, scanlines, strength_percent, smoothing, texfilter, fmv_filter, audio;
    int rewind, rewind_depth, rewind_interval;
    bool crt, image, any_request;
    bool rewind_requested;
};

// Starts from the configuration's look and lays each requested group over it. Since it begins
// again from g_title_look each time, a request that has been withdrawn leaves nothing behind.
Look resolve_look() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    // Filled by position, so the members of Look and the entries of g_title_look must keep
    // matching orders. Rewind starts off, with depth 50 and interval 15, because the
    // configuration's look has no entry for it.
    Look l{g_title_look[0], g_title_look[1], g_title_look[2], g_title_look[3], g_title_look[4], g_title_look[5],
           g_title_look[6], 0, 50, 15, r.crt_requested != 0, r.image_requested != 0, false, r.rewind_requested != 0};
    if (l.crt) {
        // In the request block -1 means the mod made no choice for that item, so the configured
        // value stands.
        if (r.crt_screen_kind != -1) l.screen = r.crt_screen_kind;
        if (r.crt_scanlines != -1) {
            l.scanlines = r.crt_scanlines != 0;
            // The strength is taken along with a request that turns scanlines on; a request that
            // turns them off leaves the configured percentage in place.
            if (l.scanlines) l.strength_percent = r.crt_strength;
        }
    }
    if (l.image) {
        if (r.image_texture_filter != -1) l.texfilter = r.image_texture_filter;
        if (r.image_fmv_filter != -1) l.fmv_filter = r.image_fmv_filter;
        if (r.image_smoothing != -1) l.smoothing = r.image_smoothing != 0;
    }
    if (r.audio_requested) l.audio = 1;
    if (l.rewind_requested) {
        l.rewind = 1;
        l.rewind_depth = r.rewind_depth;
        l.rewind_interval = r.rewind_interval;
    }
    l.any_request = l.crt || l.image || r.audio_requested || l.rewind_requested;
    if (l.any_request)
        std::printf("velkaroth: host enhancements:%s%s%s%s\n", l.crt ? " CRT Filter" : "", l.image ? " Image Filtering" : "",
                    r.audio_requested ? " Enhanced Audio" : "", l.rewind_requested ? " Rewind" : "");
    return l;
}

// Writes the globals and nothing else. Whoever calls it must still hand the values to the
// renderer, as host_look_apply_live does right after and the start-up code does in its later
// steps.
void store_look(const Look &l) {
    g_video_scanlines = l.scanlines != 0;
    g_video_screen = l.screen;
    g_video_aa = l.smoothing != 0;
    // Percent to fraction: 50 becomes 0.5.
    g_video_scanline_strength = static_cast<float>(l.strength_percent) / 100.0f;
    g_video_texfilter = l.texfilter;
    g_video_fmv_filter = l.fmv_filter;
    g_audio_spu_hq = l.audio != 0;
    g_rewind_enabled = l.rewind;
    g_rewind_depth = l.rewind_depth;
    g_rewind_interval = l.rewind_interval;
}

} // namespace

void psx_video_set_settings_path(const std::filesystem::path &path) { s_settings_path = path; }

extern "C" {

// Reports what can be switched while running: 0x01 full screen, 0x40 frame generation, 0x80
// resolution or supersample. A missing record counts as no change.
int psx_host_video_live_changes(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b) {
    if (!a || !b) return 0;
    return (a->fullscreen != b->fullscreen ? 0x01 : 0) | (a->frame_generation != b->frame_generation ? 0x40 : 0) |
           (a->internal_resolution != b->internal_resolution || a->supersample != b->supersample ? 0x80 : 0);
}

// Reports what takes a restart: 0x1 renderer, 0x2 integer supersampling, 0x4 either of the two
// threads.
int psx_host_video_restart_bits(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b) {
    if (!a || !b) return 0;
    return (a->renderer != b->renderer ? 0x1 : 0) | (a->supersampling != b->supersampling ? 0x2 : 0) |
           (a->render_thread != b->render_thread || a->present_thread != b->present_thread ? 0x4 : 0);
}

// Adds the resolution to the restart bits when it cannot be changed live. It shares bit 0x2 with
// supersampling, since both end up as the internal scale.
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings *current, const PsxHostVideoSettings *requested,
                                        int live_scale_ok) {
    if (!current || !requested) return 0;
    int bits = psx_host_video_restart_bits(current, requested);
    if (!live_scale_ok && (current->internal_resolution != requested->internal_resolution ||
                           current->supersample != requested->supersample))
        bits |= 0x2;
    return bits;
}

// Reads a factor such as "1.5", "2" or "2x" into thousandths, and returns 0 for anything malformed
// or outside 1.0 to 4.0. Working digit by digit keeps the result independent of the locale's
// decimal separator.
int psx_ss_parse_milli(const char *text) {
    if (!text || *text < '0' || *text > '9') return 0;
    const char *c = text;
    long whole = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        whole = whole * 10 + (*c - '0');
        // Stopping past 100 keeps a long run of digits from overflowing; such values are out of
        // range anyway.
        if (whole > 100) return 0;
    }
    long frac = 0;
    if (*c == '.') {
        ++c;
        if (*c < '0' || *c > '9') return 0;
        // Digits after the third are read but dropped, so "1.2345" gives 1234. For "1.25" the sum
        // is 200 + 50, giving 1250.
        for (int n = 0; *c >= '0' && *c <= '9'; ++c, ++n)
            if (n < 3) frac += (*c - '0') * (n == 0 ? 100 : n == 1 ? 10 : 1);
    }
    if (*c == 'x' || *c == 'X') ++c;
    // Text left over after the optional x makes the whole value invalid.
    if (*c) return 0;
    const long milli = whole * 1000 + frac;
    return milli >= 1000 && milli <= 4000 ? static_cast<int>(milli) : 0;
}

// Turns a resolution choice into an integer scale by rounding up, so the drawn height is at least
// the one asked for unless a limit cuts in. With 240 reference lines, 1080 gives (1080 + 239) /
// 240 = 5. With a 1.5x supersample it becomes 1620 lines and scale 7.
int psx_resolve_internal_scale_ss_cap(int ir, int ref_lines, int display_lines, int max_scale, int ss_milli,
                                      int match_cap) {
    int r = ir;
    // 0 means no resolution was chosen. Callers take a 0 result as leave the scale alone, so it
    // must stay distinct from scale 1.
    if (r == 0) return 0;
    // Dynamic resolution, -2, uses the match-display scale.
    if (r == -2) r = -1;
    const bool ss_on = ss_milli > 1000;
    const long long ss = ss_milli < 1000 ? 1000 : ss_milli > 4000 ? 4000 : ss_milli;
    long long t = r;
    if (r == -1) {
        t = display_lines;
        if (ss_on && display_lines > 0) t = (display_lines * ss + 999) / 1000;
    } else if (r >= 2 && ss_on) {
        // The line count is capped at 34560. The + 999 rounds up, so a fractional factor does not
        // lose a line.
        t = r * ss > 34560000 ? 34560 : (r * ss + 999) / 1000;
    }
    // A choice of 1, or a negative value other than the two handled above, draws at native scale.
    // Match display goes on even with no height measured, and the clamp below then makes it 1.
    if (r != -1 && t < 2) return 1;
    const long long ref = ref_lines > 0 ? ref_lines : 240;
    const auto clamp_scale = [&](long long lines) {
        long long s = (lines + ref - 1) / ref;
        if (s > max_scale) s = max_scale;
        return static_cast<int>(s < 1 ? 1 : s);
    };
    int scale = clamp_scale(t);
    // The cap applies to match display alone and is not multiplied by the supersample. A 2160-line
    // display at 2x asks for 4320 lines, scale 18, but a 1440-line cap holds it to 6.
    if (r == -1 && match_cap > 0) {
        if (match_cap < 2 || match_cap <= ref) return 1;
        const int cap_scale = clamp_scale(match_cap);
        if (scale > cap_scale) scale = cap_scale;
    }
    return scale;
}

// Supersampling switches off on a display at or above the configured height, where the extra cost
// would be largest. A threshold of 0 or less disables this test.
int display_supersample_for_height(int display_px_h) {
    return g_video_ss_disable_at_lines > 0 && display_px_h >= g_video_ss_disable_at_lines ? 1000 : g_video_ss_milli;
}

// Gives the smaller of the display's height and the configured cap. A display measured as 0 stays
// 0, because a positive cap is then above it.
int match_display_px_h_for_height(int display_px_h) {
    return g_video_match_max_lines > 0 && g_video_match_max_lines <= display_px_h ? g_video_match_max_lines
                                                                                 : display_px_h;
}

int display_supersample(const void *window) { return display_supersample_for_height(display_px_h(window)); }
int match_display_px_h(const void *window) { return match_display_px_h_for_height(display_px_h(window)); }

// The environment comes first, then a mod's request, then the setting. A value of 0 at any level
// means no choice there and passes to the next.
int psx_video_effective_internal_res(void) {
    if (g_video_internal_res_env) return g_video_internal_res_env;
    if (const int mod = psx_mod_internal_resolution_request()) return mod;
    return g_video_internal_res;
}

// Works before any window exists, so it takes its supersample threshold from the primary display.
// The scale is kept if no resolution was chosen.
void apply_internal_resolution(int display_lines) {
    const int scale = psx_resolve_internal_scale_ss_cap(psx_video_effective_internal_res(), g_video_ref_lines,
                                                        display_lines, max_scale(), display_supersample(nullptr),
                                                        g_video_match_max_lines);
    if (scale) g_video_scale = scale;
}

// At window creation, where the scale follows the display (match display, or a supersample
// threshold configured): measured against the window's own display.
void window_internal_resolution(const void *window) {
    const int ir = psx_video_effective_internal_res();
    // A fixed line count with no threshold gives the same scale on every display, so there is
    // nothing to measure again.
    if (!g_video_scale_applies || (ir != -1 && ir != -2 && g_video_ss_disable_at_lines <= 0)) return;
    const int px = display_px_h(window);
    const int ss = display_supersample_for_height(px);
    const int scale = psx_resolve_internal_scale_ss_cap(ir, g_video_ref_lines, px, 32, ss, g_video_match_max_lines);
    // The resolver gives 0 if no resolution was chosen, which can reach here when a supersample
    // threshold is configured.
    if (scale <= 0) return;
    gr_set_scale(scale);
    g_video_requested_scale = scale;
    const char *label = psx_ir_label_for(ir);
    std::printf("velkaroth: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                label ? label : "custom", px, scale, ss / 1000.0);
}

// Sets the session's starting point: a mod's resolution if one is requested, else the
// configuration's. The environment is not consulted here; it takes precedence later, in
// psx_video_effective_internal_res.
void session_internal_resolution(void) {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    if (r.resolution_requested && r.resolution_value != 0) {
        g_video_internal_res = r.resolution_value;
        g_video_dynres = r.resolution_value == -2;
        const char *label = psx_ir_label_for(r.resolution_value);
        std::printf("velkaroth: host enhancements: Internal Resolution %s\n", label ? label : "?");
    } else {
        g_video_internal_res = g_title_resolution_lines;
        g_video_dynres = g_title_resolution_dynamic;
    }
    // The scale and supersample go back to the configured values so that a live change from an
    // earlier session does not carry over.
    g_video_scale = g_title_scale;
    g_video_ss_milli = g_title_ss_milli;
}

// Leaves the renderer calls to the start-up steps that follow it, unlike the live version below.
void session_host_look(void) { store_look(resolve_look()); }

// Resolves the look again and pushes it to the renderer at once. The audio and rewind values are
// stored with it but get no call here.
int host_look_apply_live(void) {
    const Look l = resolve_look();
    const float kept = g_video_scanline_strength;
    store_look(l);
    const float strength = static_cast<float>(l.strength_percent) / 100.0f;
    // A mod's strength outside 0 to 100 percent is refused, and the one in force before the change
    // comes back.
    if (strength < 0.0f || strength > 1.0f) g_video_scanline_strength = kept;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    gpu_set_screen_kind(g_video_screen);
    if (g_mod_texfilter < 0) gr_set_texture_filter(g_video_texfilter);
    if (g_gl_active) gl_renderer_set_fmv_filter(g_video_fmv_filter);
    return 1;
}

// Changes the resolution without a restart and returns 1, or 0 if the renderer cannot or does not
// take it. A supersample outside 1000 to 4000, such as 0, means keep the current one.
int video_resolution_apply_live(int ir, int dynamic, int ss_milli) {
    const int was_dynres = g_video_dynres;
    g_video_internal_res = ir;
    g_video_dynres = dynamic ? 1 : 0;
    if (ss_milli >= 1000 && ss_milli <= 4000) g_video_ss_milli = ss_milli;
    const int previous_scale = g_video_scale;
    // The scale goes back to what is being drawn, but the new choice stays in the settings. The
    // applied pair is not touched, so it still holds the old resolution and psx_video_apply_live
    // reports that a restart is due.
    const auto fail = [&] {
        g_video_scale = previous_scale;
        s_live_failed.store(1);
        std::printf("velkaroth: internal resolution change needs a relaunch (live change unavailable)\n");
        return 0;
    };
    if (!refresh_live_capable()) return fail();
    // With no resolution chosen anywhere, the next call leaves the scale as it is. The configured
    // scale has to be loaded first, or the previous choice's scale would remain.
    if (!g_video_internal_res_env && !psx_mod_internal_resolution_request() && ir == 0) g_video_scale = g_title_scale;
    apply_internal_resolution(match_display_px_h(nullptr));
    const int took = gl_renderer_set_internal_scale_live(g_video_scale);
    if (!took) return fail();
    std::printf("velkaroth: internal scale %dx (live)\n", took);
    // The renderer's answer is the scale it really took, so that value is stored rather than the
    // one requested.
    g_video_scale = took;
    // Recorded after success only. Dynamic resolution is stored as -2, the same form
    // psx_video_current reports, so the two can be compared.
    set_applied(g_video_dynres ? -2 : ir, g_video_ss_milli);
    s_live_failed.store(0);
    // Dynamic resolution follows the new choice. The renderer's ceiling stays 0 until it is told:
    // switched on here, the new scale becomes the ceiling the controllers are set up with.
    const bool wanted = g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0;
    int running = 0;
    psx_dynres_summary(&running, nullptr, nullptr, nullptr);
    if (!wanted)
        gl_renderer_set_dynamic_resolution(0);
    else if (!(was_dynres && running))
        gl_renderer_set_dynamic_resolution(1);
    dynres_setup();
    return 1;
}

// Called when the mods' requests change. With no request left it returns to the configuration's
// resolution; the 0 passed in both cases keeps the supersample.
int host_resolution_apply_live(void) {
    if (!refresh_live_capable()) return 0;
    if (const int v = psx_mod_internal_resolution_request()) return video_resolution_apply_live(v, v == -2, 0);
    return video_resolution_apply_live(g_title_resolution_lines, g_title_resolution_dynamic, 0);
}

void psx_video_current(PsxHostVideoSettings *out) {
    if (!out) return;
    *out = PsxHostVideoSettings{};
    out->fullscreen = psx_window_fullscreen_mode(); // windowed without a window
    out->frame_generation = g_frame_generation ? 1 : 0;
    out->renderer = g_video_renderer;
    out->internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
    // After the first call this repeats the boot value, so a live change of internal scale does
    // not look like a change of supersampling, which would need a restart.
    out->supersampling = g_video_boot_valid ? g_video_boot.supersampling : g_video_scale;
    out->render_thread = g_render_thread ? 1 : 0;
    out->present_thread = g_present_thread ? 1 : 0;
    out->supersample = g_video_ss_milli;
    refresh_live_capable();
    // The first call of a session takes the snapshot, and also seeds the applied pair with what
    // the run started on.
    if (!g_video_boot_valid) {
        g_video_boot = *out;
        g_video_boot_valid = 1;
        set_applied(out->internal_resolution, out->supersample);
    }
}

// Applies what can change now, saves the settings and returns the restart bits for the rest. The
// current state is read first, which also makes sure the boot record exists before it is used
// below.
int psx_video_apply_live(const PsxHostVideoSettings *requested) {
    if (!requested) return 0;
    PsxHostVideoSettings now;
    psx_video_current(&now);
    const int changes = psx_host_video_live_changes(&now, requested);
    // Without a window there is nothing to switch; a failed switch keeps the swap interval.
    if ((changes & 0x01) != 0 && sdl_window &&
        psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, requested->fullscreen) == 0) {
        // A new window mode can change the effective swap interval, so both presenters and the
        // latency records are given it again.
        const int interval = present_effective_swap_interval();
        if (g_gl_active) gl_renderer_set_swap_interval(interval);
        software_present_set_vsync(interval != 0);
        latency_ring_set_present_mode(interval);
        log_present_cadence();
    }
    if ((changes & 0x80) != 0) {
        // A requested resolution of 0 names no choice, so it is treated like an unchanged one: the
        // current resolution stays and just the supersample is passed on.
        if (requested->internal_resolution != now.internal_resolution && requested->internal_resolution != 0)
            video_resolution_apply_live(requested->internal_resolution, requested->internal_resolution == -2,
                                        requested->supersample);
        else
            video_resolution_apply_live(g_video_internal_res, g_video_dynres, requested->supersample);
    }
    if ((changes & 0x40) != 0 && g_gl_active) {
        g_frame_generation = requested->frame_generation != 0;
        gl_renderer_set_frame_generation(g_frame_generation);
    }
    if (!s_settings_path.empty()) {
        try {
            VelkarothV4::UserSettings s = VelkarothV4::load_user_settings(s_settings_path);
            // A file that could not be parsed is not written, so its contents survive for the user
            // to repair. Loading first keeps the settings this function does not set.
            if (!s.parse_error) {
                s.fullscreen = {true, requested->fullscreen};
                s.frame_generation = {true, requested->frame_generation != 0};
                s.renderer = {true, requested->renderer};
                s.render_thread = {true, requested->render_thread != 0};
                s.present_thread = {true, requested->present_thread != 0};
                VelkarothV4::save_user_settings(s_settings_path, s);
            }
        } catch (const std::exception &) {
            // The file stays as it was.
        }
    }
    // Renderer and thread choices are compared with the boot record, resolution and supersample
    // with what was last applied. After a live change that worked they match the request and raise
    // no bit; after a failed one they differ and raise 0x2.
    PsxHostVideoSettings base = g_video_boot;
    psx_video_resolution_applied(&base.internal_resolution, &base.supersample, nullptr, nullptr);
    return psx_host_video_restart_bits_backend(&base, requested, 0);
}

// Each output pointer may be null. The lock covers the pair, and the two flags are read after it
// is released.
void psx_video_resolution_applied(int *out_ir, int *out_ss, int *out_live_capable, int *out_live_failed) {
    {
        const std::lock_guard<std::mutex> lock(s_applied_mutex);
        if (out_ir) *out_ir = s_applied_ir;
        if (out_ss) *out_ss = s_applied_ss;
    }
    if (out_live_capable) *out_live_capable = s_live_capable.load();
    if (out_live_failed) *out_live_failed = s_live_failed.load();
}

// Takes effect at once and returns the renderer's answer. A strength outside 0 to 1 leaves the
// present one, so the switch can be changed alone.
int psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    return gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float *out_strength) {
    if (out_strength) *out_strength = g_video_scanline_strength;
    return g_video_scanlines;
}

// Clearing the valid flag makes the next psx_video_current take a new boot snapshot, so a new
// session is not compared with the last one's settings.
void psx_video_session_reset(void) {
    g_video_boot_valid = 0;
    set_applied(0, 1000);
    s_live_failed.store(0);
    s_live_capable.store(0);
}

int psx_smooth_60fps_set(int flag) { return g_smooth_60fps = flag ? 1 : 0; }

// Expresses the scale as 1000 over its thousandths: 1.25 gives 1000/1250. Zero, negative and
// not-a-number inputs, like 1.0, give 1/1, and the denominator is at least 1 for tiny scales.
void fov_scale_ratio(double scale, int *num, int *den) {
    if (scale > 0 && scale != 1.0) {
        const double milli = std::round(scale * 1000.0);
        *num = 1000;
        *den = milli < 1 ? 1 : static_cast<int>(milli);
    } else {
        *num = *den = 1;
    }
}

} // extern "C"
