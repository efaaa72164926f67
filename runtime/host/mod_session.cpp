// The mod session plan: the host values mods may own are put back to their non-mod state before
// the plan's plugins run, so that nothing a previous session set leaks into the next, and the two
// that start-up consumes itself (controller mode, load acceleration) are taken over afterwards;
// save states are scoped to the committed plan.
#include <cstdio>
#include <string>

#include "core/cycles.h"
#include "core/patch_sites.h"
#include "debug.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "host.h"
#include "mods.h"
#include "present.h"
#include "sio.h"
#include "state.h"

namespace {
struct Baseline {
    bool captured = false;
    int vsync = 0, interpolation = 0, interpolation_fps = 0, auto_skip_fmv = 0;
    double guest_period_ms = 0, host_period_ms = 0;
} s_baseline;
} // namespace

namespace {
// Every value a mod may own, back to what it is without mods.
void reset_mod_owned_values() {
    mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
    g_mod_controller_mode_override = -1;
    mod_controller_source_reset();
    mod_pad_transform_reset();
    g_direct_shortcut_allowed = 0;
    g_mod_rumble = {};
    g_p1_claimed_buttons = 0;
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    g_mod_controller_policy = {nullptr, 1, 0};
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    psx_mod_internal_resolution_reset();
    memcard_set_extension_codec(nullptr, nullptr);
    psx_local_mouse_clear();
    psx_keybinds_clear_session_players();
    g_mod_texfilter = -1;
    gr_set_texture_filter(g_video_texfilter);
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_reset();
    psx_mod_set_guest_cycle_scale_gate(0);
    g_bezel_path.clear();
    g_frame_interpolation_blend = g_frame_interpolation_source = 0;
    psx_pgxp_session_reset();
    psx_host_enh_reset();
    render_pass_reset_session();
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);
}
} // namespace

void mod_session_forget_baseline_for_test() { s_baseline = {}; }

bool apply_mod_session_plan(int *controller_mode, bool network_play) {
    reset_mod_owned_values();
    mod_runtime_activate_plugins();
    if (const char *error = mod_runtime_activation_error()) {
        std::fprintf(stderr, "velkaroth: %s\n", error);
        return false;
    }
    func_override_install();
    // A network session's own-view plan confines the widescreen machinery to this player's view.
    gpu_ws_set_local_view_only(network_play && VelkarothV4::mod_runtime_netplay_view_active() ? 1 : 0);

    if (!s_baseline.captured) {
        s_baseline = {true, g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps, g_auto_skip_fmv,
                      g_guest_frame_period_ms, g_frame_period_ms};
    } else {
        g_video_vsync = s_baseline.vsync;
        g_frame_interpolation = s_baseline.interpolation;
        g_frame_interpolation_fps = s_baseline.interpolation_fps;
        g_auto_skip_fmv = s_baseline.auto_skip_fmv;
        if (g_mod_native_vblank_rate) {
            g_guest_frame_period_ms = s_baseline.guest_period_ms;
            g_frame_period_ms = s_baseline.host_period_ms;
        }
    }
    g_mod_native_vblank_rate = 0;

    // Save states of this session carry the plan's scope, so that one made with other content is
    // never loaded into it. Without a catalogue (the mods were unavailable) the run goes on
    // without mods, and without save states, since no one can tell which of them fit.
    std::string scope, why;
    if (!VelkarothV4::mod_runtime_savestate_scope(scope, &why) || !savestate_set_content_scope(scope.c_str())) {
        savestate_set_content_scope("invalid");
        std::fprintf(stderr, "velkaroth: cannot establish save-state scope: %s\n", why.c_str());
        if (VelkarothV4::mod_runtime_initialized()) return false;
    }
    apply_netplay_local_viewport_aspect(network_play);

    if (g_mod_controller_mode_override >= 0 && controller_mode) *controller_mode = g_mod_controller_mode_override;
    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier >= 2;
        if (g_mod_load_wall_multiplier > 0)
            std::printf("velkaroth: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                        g_mod_load_release_frames);
        else
            std::printf("velkaroth: mod selected uncapped load acceleration (%d release frames)\n", g_mod_load_release_frames);
    }
    return true;
}
