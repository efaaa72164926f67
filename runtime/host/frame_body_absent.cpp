// Stand-in for the windowed part of the host frame and for the panel probe of the present cadence
// until they land: a windowed frame drains the window's events, serves the in-game menu provider
// and the host pause, paces by the wall clock at the guest's own period and presents the display
// through the software present path. No display is probed, so the refresh stays unknown.
#include "display_query.h"
#include "gpu.h"
#include "gte.h"
#include "window/window_internal.h"

extern void (*g_host_frame_window_tail)(void);

namespace {
FramePacer s_pacer;
bool s_blank_presented;
void host_frame_window_tail(void);
} // namespace

void host_display_query_set(const HostDisplayQuery *) {}

extern "C" {

void refresh_host_display_cadence(int force_apply, int) {
    if (sdl_window && force_apply) apply_present_cadence();
}

void apply_present_cadence(void) {
    const int interval = present_effective_swap_interval();
    software_present_set_vsync(interval != 0);
    latency_ring_set_present_mode(interval);
}

void host_frame_window_tail_install(void) { g_host_frame_window_tail = host_frame_window_tail; }

} // extern "C"

namespace {

void host_frame_window_tail(void) {
    if (!drain_host_events()) return;
    host_pause_service();
    if (psx_host_pause_depth() > 0) host_pause_loop();
    window_adaptive_view_tick();
    refresh_host_display_cadence(0, 0);
    if (present_should_wall_pace()) frame_pacer_wait(&s_pacer, g_frame_period_ms);
    if (gpu_depth24_present_hold_tick()) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    depth24_cutover_tick(info.depth24 != 0);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        smooth_60_present(nullptr, 0, 0, false);
        present_ring_commit(0, static_cast<u16>(info.width), static_cast<u16>(info.height), 0);
        if (!s_blank_presented) software_present_blank();
        s_blank_presented = true;
        return;
    }
    s_blank_presented = false;
    const int present_h = info.depth24 && info.frame_height > 0 ? info.frame_height : info.height;
    const bool native_43 = info.depth24 || g_ws_engaged || gpu_ws_present_native_43();
    PresentRingEntry *entry =
        present_ring_commit(native_43 ? 1 : 3, static_cast<u16>(info.width), static_cast<u16>(info.height),
                            static_cast<u16>(info.width));
    software_present_frame(&info, present_h, native_43, false, info.width, entry);
}

} // namespace
