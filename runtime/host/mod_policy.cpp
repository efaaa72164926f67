// The mod-facing host policy: the setters a mod calls while it activates or runs, each checking
// its arguments, storing one host static and saying what it chose on standard output; a refusal
// says why on standard error and changes nothing. The vblank road, pacing, the presenters and
// start-up read the statics.
#include <algorithm>
#include <cstdio>
#include <string>

#include "gl.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "mods.h"
#include "state.h"

namespace {

// Aspects a mod may fix: both terms 1..99 and no narrower than 4:3.
bool aspect_ok(unsigned num, unsigned den) {
    // Each term is held to 1..99 before the products are formed, so neither multiplication can
    // wrap. Cross-multiplying compares the ratio with 4:3 without division: 4:3 gives 12 >= 12 and
    // passes, 16:9 gives 48 >= 36 and passes, 5:4 gives 15 >= 16 and is refused.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

// Vsync must go for presents the panel cannot pace; the mod runtime warns when the plugin did not
// declare it.
void force_vsync_off() {
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
}

} // namespace

extern "C" {

void psx_mod_set_texture_filter(int filter) {
    if (filter < 0 || filter > 2) return;
    // The static records the mod's choice and the next call hands it to the renderer. The session
    // reset undoes both: -1 here, and the configured filter back to the renderer.
    g_mod_texfilter = filter;
    gr_set_texture_filter(filter);
}

int psx_mod_allow_direct_shortcut(int slot) {
    if (slot < 0 || slot > 3) return 0;
    // One bit per slot, so slot 2 sets 4. Grants add up over calls and there is no call here to
    // withdraw one; the session reset clears the whole mask.
    g_direct_shortcut_allowed |= 1 << slot;
    return 1;
}

int psx_mod_set_rewind_blocked(int on) {
    psx_rewind_set_title_blocked(on);
    // The answer is the argument itself, so lifting the block returns 0, whereas the save-state
    // setter below returns 1 for either value.
    return on;
}

int psx_mod_set_savestate_blocked(int on) {
    savestate_set_title_blocked(on);
    return 1;
}

int psx_mod_set_host_rumble(int player, int small_on, int strength) {
    if (player != 0) return 0;
    // The stamp is the current VBlank count, which gives the request a limited life in
    // psx_mod_rumble_apply; a mod that wants a longer rumble has to call again. Clamping to 0..255
    // here is what lets the later cast to u8 keep the value.
    g_mod_rumble = {small_on != 0, std::clamp(strength, 0, 255), 1, g_rumble_vblank};
    return 1;
}

void psx_mod_rumble_apply(u8 *small_motor, u8 *large_motor) {
    // A request stamped at VBlank 100 still counts at 107 and lapses at 108, so a mod that stops
    // calling cannot leave the motors running.
    if (!g_mod_rumble.active || g_rumble_vblank - g_mod_rumble.stamp > 7) return;
    if (g_mod_rumble.small_on && small_motor) *small_motor = 255;
    // The request can raise a motor but not lower it: with strength 128, a game value of 90
    // becomes 128 and one of 200 stays. Either pointer may be null, and that motor is then
    // skipped.
    if (large_motor && *large_motor < g_mod_rumble.strength) *large_motor = static_cast<u8>(g_mod_rumble.strength);
}

int psx_mod_set_widescreen_hud_size(int size) {
    if (size != 0 && size != 1) return 0;
    gpu_ws_set_auto_ui_proportional(size);
    return 1;
}

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
    // The check comes before any store, so a refused aspect leaves the previous one, fixed or
    // adaptive, in force.
    if (!aspect_ok(num, den)) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = static_cast<int>(num);
    g_video_aspect_den = static_cast<int>(den);
    // Fixed and adaptive exclude each other and the last call wins. Code that wants a fixed
    // starting aspect with an adaptive view must call this setter first and the adaptive one
    // second.
    g_ws_adaptive_view = 0;
    std::printf("velkaroth: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den) {
    // Only 0:0 means fit to window. With a single zero, such as 0:9, the pair goes through
    // aspect_ok and is refused.
    const bool fit = num == 0 && den == 0;
    if (!fit && !aspect_ok(num, den)) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return 0;
    }
    // Only the upper limit is stored. g_video_aspect_num and g_video_aspect_den keep what they
    // held and serve as the initial aspect named in the message.
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = static_cast<int>(num);
    g_ws_adaptive_max_den = static_cast<int>(den);
    if (fit)
        std::printf(
                     "velkaroth: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                     "limit)\n",
                     g_video_aspect_num, g_video_aspect_den);
    else
        std::printf(
                     "velkaroth: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                     g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

int psx_mod_set_native_vblank_rate(unsigned fps) {
    // Zero asks for uncapped pacing; other rates must lie in 60..1000, so 59 is refused.
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    // From its second run on, the session plan looks at this flag to decide whether the two
    // periods go back to their baseline, and then clears it.
    g_mod_native_vblank_rate = 1;
    // At 120 FPS the period is 8.3333 ms. Zero gets a period of 0.0, which also avoids dividing by
    // zero.
    const double period = fps ? 1000.0 / fps : 0.0;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    // Exactly 60 leaves the vsync setting alone; uncapped and anything above 60 switch it off.
    if (fps == 0 || fps > 60) force_vsync_off();
    if (fps == 0)
        std::printf("velkaroth: mod selected uncapped native guest VBlank pacing\n");
    else
        std::printf("velkaroth: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                     period);
    return 1;
}

int psx_mod_set_frame_interpolation(unsigned fps) {
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    // Blending brings its own renderer choice and drops vsync whatever the rate, even at 60. The
    // guest and host frame periods are not touched, so game timing stays as it was.
    g_video_renderer = 1;
    force_vsync_off();
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = static_cast<int>(fps);
    if (fps)
        std::printf(
                     "velkaroth: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                     "remains stock (no motion vectors)\n",
                     fps);
    else
        std::printf("velkaroth: mod selected display-refresh presentation-only temporal blending; guest "
                             "timing remains stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(unsigned mode) {
    static const char *const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    // This bound also protects the lookup in kNames, which has entries for 0 to 2 only.
    if (mode > 2) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid frame-interpolation blend %u\n", mode);
        return 0;
    }
    g_frame_interpolation_blend = static_cast<int>(mode);
    gl_renderer_set_interpolation_blend(static_cast<int>(mode));
    std::printf("velkaroth: frame-interpolation blend = %s\n", kNames[mode]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(unsigned source) {
    if (source > 1) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = static_cast<int>(source);
    std::printf("velkaroth: frame-interpolation source = %s\n",
                 source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    if (on != 0 && on != 1) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    g_auto_skip_fmv = on;
    std::printf("velkaroth: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char *path) {
    if (!path || !*path) {
        std::fprintf(stderr, "velkaroth: mod rejected empty bezel artwork path\n");
        return 0;
    }
    // The string takes its own copy, so the caller may release its buffer afterwards. An empty
    // path is refused above, so artwork is removed by the session reset rather than by this call.
    g_bezel_path = path;
    g_video_renderer = 1;
    std::printf("velkaroth: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "velkaroth: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    // Nothing is switched on yet. apply_mod_session_plan reads both values once the plugins have
    // been activated, so they must be set during activation to count for that plan. There -1 means
    // no choice was made, 0 means uncapped, and 2 or more also enables the turbo audio sink.
    g_mod_load_wall_multiplier = static_cast<int>(multiplier);
    g_mod_load_release_frames = static_cast<int>(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget) {
    // A non-zero divisor decides alone and the budget is not looked at; with divisor 0 the budget
    // must be 1..256.
    const bool ok = divisor ? divisor <= 1024 : instant_budget >= 1 && instant_budget <= 256;
    if (!ok) {
        std::fprintf(stderr, "velkaroth: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return 0;
    }
    g_mod_disc_speed_divisor = static_cast<int>(divisor);
    // A rate of -1 marks the divisor as the one in use: (4, 0) stores 4 and -1, while (0, 32)
    // stores 0 and 32.
    g_mod_disc_instant_rate = divisor ? -1 : static_cast<int>(instant_budget);
    return 1;
}

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode) {
    if (player != 0 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "velkaroth: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    // The session plan copies this into the caller's controller mode after activation; its resting
    // value of -1 fails the plan's >= 0 test and leaves that mode alone.
    g_mod_controller_mode_override = static_cast<int>(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(unsigned player, PsxControllerPolicyFn callback, unsigned initial_mode,
                                               int flag) {
    if (!callback || player != 0 || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "velkaroth: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // The callback is only stored here, not called, and it has to stay callable until another
    // policy or the session reset replaces it.
    g_mod_controller_policy = {callback, static_cast<int>(initial_mode), flag != 0};
    return 1;
}

int psx_presentation_fast_forward(void) { return g_presentation_fast_forward; }

void debug_get_fmv_config(i32 *out_auto_skip, u32 *out_total_table, u32 *out_movie_id, i32 *out_no_xa_hold,
                          const char **out_config_path) {
    if (out_auto_skip) *out_auto_skip = g_auto_skip_fmv;
    if (out_total_table) *out_total_table = g_fmv_skip_total_table;
    if (out_movie_id) *out_movie_id = g_fmv_skip_movie_id;
    if (out_no_xa_hold) *out_no_xa_hold = g_fmv_skip_no_xa_hold;
    // The caller borrows this pointer and must not free it. With no active configuration it gets a
    // literal text instead of null, so the result can be printed directly.
    if (out_config_path) *out_config_path = g_active_config_path ? g_active_config_path : "(null)";
}

} // extern "C"
