// The timing members the debug server reports: the guest standard, the pacing and panel rates,
// who owns the cadence, fast forward, the SPU shadow mixer's state and the renderer's swap timing.
// Kept apart from the pacer so that linking the pacer pulls in none of what it reads.
#include <cstdio>

#include "gl.h"
#include "host.h"
#include "host_frame.h"
#include "spu.h"

extern "C" int psx_display_timing_json(char *buf, int size) {
    PsxSpuShadowInfo spu{};
    spu_shadow_get_info(&spu);
    char swaps[2048];
    swaps[0] = 0;
    gl_renderer_swap_timing_json(swaps, static_cast<int>(sizeof swaps));
    swaps[sizeof swaps - 1] = 0;
    const int pal = psx_video_timing_is_pal() != 0;
    return std::snprintf(
        buf, buf && size > 0 ? static_cast<size_t>(size) : 0,
        "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,\"swap_requested\":%d,"
        "\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,"
        "\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
        "\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
        pal, pal ? 50.0 : 59.94, g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0, g_host_refresh_hz,
        g_video_vsync, present_effective_swap_interval(), present_vsync_owns_cadence(),
        host_frame_presentation_fast_forward(), spu.enabled ? 1 : 0, spu.shadow_active ? 1 : 0,
        static_cast<unsigned long long>(spu.demotions), static_cast<double>(spu.correlation),
        static_cast<double>(spu.level_ratio), static_cast<double>(spu.gain), manual_fast_forward_multiplier(),
        g_fast_forward_toggle_mode ? 1 : 0, swaps);
}
