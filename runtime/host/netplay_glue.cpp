// What ties a network session to a run, in an edition without network play: the mod commit a
// session needs, the local viewport and the display aspect it implies, the launcher's session
// request taken into the configuration, and the admission barrier (which has no session to admit).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/scheduler.h"
#include "debug.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "mods.h"
#include "netplay.h"

// Turns match data, launcher choices and the local viewport setting into the state a network run
// uses, and ends such a run. Mods are committed with an aspect code derived from the match or,
// failing that, from the display aspect held here. The viewport step goes through the same aspect
// setters that mods call, so it replaces an aspect chosen during plugin activation. The lobby flag
// set while taking over a launch request later decides whether the exit returns to the lobby or
// ends the process.
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 21;
int g_ws_adaptive_max_den = 9;
int g_netplay_from_lobby = 0;
int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_content_negotiation = 0;
// Borrowed from the literal texts of netplay_exit_reason_text; null when there is no text for the
// reason.
const char *g_netplay_exit_reason_text = nullptr;

int netplay_aspect_code(int num, int den) {
    if (num <= 0 || den <= 0) return 0;
    // The wider type keeps the products from overflowing for large terms.
    const long long n = num, d = den;
    // Cross-multiplying recognises unreduced ratios: 42:18 gives 378 on both sides and code 2,
    // 32:18 gives 288 on both sides and code 1. Anything else, such as 4:3, is code 0.
    if (n * 9 == d * 21) return 2;
    if (n * 9 == d * 16) return 1;
    return 0;
}

bool netplay_commit_mods(const std::string &disc, std::string *error) {
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    const bool matched = caps && caps->valid;
    if (psx_mod_netplay_profile()) {
        // A valid match record supplies the aspect, so the choice comes from the match rather than
        // from this player's own display setting.
        const int code = matched ? netplay_aspect_code(caps->aspect_width, caps->aspect_height)
                                 : netplay_aspect_code(g_video_aspect_num, g_video_aspect_den);
        // If the profile does not accept the code, 0 is set instead, and the commit goes on.
        if (!psx_mod_netplay_set_aspect(code)) psx_mod_netplay_set_aspect(0);
        return VelkarothV4::mod_runtime_commit_netplay(disc, error);
    }
    // Without content negotiation the view commit is used even when a valid match record exists;
    // the record matters only past this point.
    if (!g_netplay_content_negotiation) return VelkarothV4::mod_runtime_commit_netplay_view(disc, error);
    if (matched) return VelkarothV4::mod_runtime_commit_for_netplay(disc, error);
    return VelkarothV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

namespace {
// A headless run has no live presenter (no GL, Vulkan or SDL renderer): only the latency ring
// hears of the interval.
void hand_swap_interval_to_presenters() { latency_ring_set_present_mode(present_effective_swap_interval()); }

} // namespace

void apply_netplay_local_viewport_aspect(bool active) {
    // All three conditions are needed. Otherwise the viewport is explicitly turned off, so one
    // from an earlier session does not linger; the display aspect is left alone.
    if (!active || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    switch (g_netplay_local_viewport_aspect) {
    case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
    case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
    case 3:
        // The order matters: the fixed call sets 16:9 as the initial aspect but clears the
        // adaptive view, which the second call turns on again with 21:9 as its limit.
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    case 4:
        // Keeps an ultrawide display at 21:9 and brings every other aspect, 4:3 included, to 16:9.
        if (netplay_aspect_code(g_video_aspect_num, g_video_aspect_den) == 2) psx_mod_set_fixed_display_aspect(21, 9);
        else psx_mod_set_fixed_display_aspect(16, 9);
        break;
    default: break;
    }
}

void netplay_barrier_admit(int) {
    if (!psx_netplay_active()) return;
}

extern "C" int ae_np_launch_is_ice_hub(const MorvekLauncherCNetplayLaunch *launch) {
    if (!launch || !launch->ice_hub) return 0;
    const u8 *join = psx_lobby_join_info();
    if (!join) return 0;
    u32 first = 0, hub = 0;
    // Copying the bytes avoids any alignment demand on the u8 buffer. The second read ends at byte
    // 356, inside the 512-byte record; that record is all zero here, so the answer is 0.
    std::memcpy(&first, join, 4);
    std::memcpy(&hub, join + 352, 4);
    return first && hub;
}

bool netplay_config_from_launch(const MorvekLauncherCNetplayLaunch &launch, PsxNetplayConfig *config) {
    // A disabled launch returns before anything is written, so the caller's configuration stays
    // whole. Fields not assigned below, such as transport, also keep their earlier values.
    if (!launch.enabled || !config) return false;
    config->enabled = 1;
    config->local_slot = launch.slot;
    config->input_player = launch.input_player;
    std::snprintf(config->bind, sizeof config->bind, "%.63s", launch.bind);
    std::snprintf(config->peer, sizeof config->peer, "%.63s", launch.peer);
    config->session_id = launch.session_id;
    config->input_delay = launch.input_delay;
    config->prediction = launch.prediction;
    config->force_turn = launch.force_turn != 0;
    config->mode = launch.mode != 0;
    config->guest_memcard = launch.guest_memcard != 0;
    config->host_spectates = launch.host_spectates != 0;
    config->slots = launch.host_spectates ? 2 : 1;
    config->ice_hub = ae_np_launch_is_ice_hub(&launch);
    // The handoff query answers 0, so this becomes 1 and netplay_soft_exit will take the lobby
    // route.
    g_netplay_from_lobby = !psx_lobby_handoff_active();
    std::printf("velkaroth: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", config->local_slot,
                config->slots, static_cast<unsigned>(launch.seat_mask), config->bind, config->peer, config->session_id);
    std::fflush(stdout);
    return true;
}

void netplay_soft_exit(const char *reason) {
    // A boot mismatch is told apart from a plain disconnect by the rollback engine, which this
    // edition does not have, so the reason stands as given.
    g_netplay_exit_reason_text = netplay_exit_reason_text(reason);
    psx_crash_trace_set_exit_origin(reason);
    // The flag is dropped before the interval is worked out again, and a second exit finds it
    // clear and skips the step.
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = false;
        hand_swap_interval_to_presenters();
    }
    psx_netplay_shutdown();
    // On the lobby route the function returns, so callers must cope with control coming back; the
    // other route shuts the runtime down and exits with status 0 whatever the reason.
    if (g_netplay_from_lobby) {
        std::printf("velkaroth: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", reason ? reason : "?");
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (g_netplay_exit_reason_text) std::fprintf(stderr, "velkaroth: %s\n", g_netplay_exit_reason_text);
    shutdown_runtime();
    std::exit(0);
}

void netplay_host_present_uncap(void) {
    // Set before the interval is handed on, and kept until netplay_soft_exit undoes it.
    g_netplay_vsync_forced_off = true;
    hand_swap_interval_to_presenters();
}
