// Frame pacing and the present cadence: how long a host frame waits, whether driver vsync or the
// wall clock owns the cadence, the swap interval the renderers get, and the manual fast-forward
// multiplier. A headless run has no panel, so its refresh stays unknown and nothing owns vsync.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host.h"
#include "platform.h"

static int s_generation_seen;

double g_host_refresh_hz = 0.0;
int g_present_vsync_disabled = 0;
bool g_netplay_vsync_forced_off = false;

namespace {
constexpr u64 kTicksPerSecond = 1000000000ull;

u64 counter_now() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Driver vsync is distrusted only for GL swaps through a compositor, which needs a window.
bool driver_vsync_trusted() { return true; }
bool session_forces_free_run() { return g_netplay_vsync_forced_off || psx_netplay_active(); }
} // namespace

// Without a window there is no panel to probe and no renderer to hand a swap interval, so a
// change of standard only moves the two periods.
extern "C" void sync_guest_cadence_to_video_standard(void) {
    const int generation = psx_video_timing_generation();
    if (generation == s_generation_seen) return;
    s_generation_seen = generation;
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? 20.0 : 1000.0 / 59.94;
    if (period == g_guest_frame_period_ms) return;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    std::printf("velkaroth: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
}

extern "C" u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 ticks_per_second, u64 period_ticks) {
    if (now >= deadline || ticks_per_second == 0) return 0;
    const u64 left = deadline - now < period_ticks ? deadline - now : period_ticks;
    const u64 ms = left * 1000 / ticks_per_second;
    return ms >= 2 ? static_cast<u32>(ms - 1) : 0;
}

extern "C" void frame_pacer_wait(FramePacer *pacer, double period_ms) {
    if (!pacer) return;
    const u64 period = static_cast<u64>(period_ms / 1000.0 * static_cast<double>(kTicksPerSecond));
    u64 now = counter_now();
    const u64 d = pacer->deadline;
    if (d == 0 || now >= d + 12 * period) {
        pacer->deadline = now + period;
        return;
    }
    if (now < d) {
        for (u32 ms; (ms = frame_pacing_sleep_ms(now, d, kTicksPerSecond, period)) > 0; now = counter_now())
            psx_host_sleep_ms(ms);
        while (counter_now() < d) {
        }
    }
    pacer->deadline = d + period;
}

double fast_forward_multiplier() {
    if (const char *v = std::getenv("PSX_FAST_FORWARD_SPEED"); v && *v) {
        const std::string s = v;
        if (s == "max" || s == "MAX" || s == "0") return -1.0;
        char *end = nullptr;
        const double x = std::strtod(v, &end);
        if (end && *end == 0 && std::isfinite(x) && x >= 1.0 && x <= 16.0) return std::floor(x * 10.0 + 0.5) / 10.0;
    }
    return fast_forward_preference(g_fast_forward_preference);
}

extern "C" int present_effective_swap_interval(void) {
    if (session_forces_free_run() || g_frame_interpolation || g_present_vsync_disabled || !driver_vsync_trusted())
        return 0;
    const double pacing_hz = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0;
    if ((g_video_vsync == 1 || g_video_vsync == -1) && g_host_refresh_hz > 0 && pacing_hz > 0)
        return g_host_refresh_hz >= 0.98 * pacing_hz ? g_video_vsync : 0;
    return 0;
}

extern "C" int present_vsync_owns_cadence(void) {
    if ((g_video_vsync != 1 && g_video_vsync != -1) || g_present_vsync_disabled || !driver_vsync_trusted() ||
        g_frame_period_ms <= 0 || g_frame_interpolation || session_forces_free_run() || g_host_refresh_hz <= 0 ||
        g_guest_frame_period_ms <= 0)
        return 0;
    const double guest_hz = 1000.0 / g_guest_frame_period_ms;
    return std::fabs(g_host_refresh_hz - guest_hz) <= 0.02 * guest_hz;
}

extern "C" int psx_present_vsync_owns_cadence(void) { return present_vsync_owns_cadence(); }

// The renderer's interpolation never owns the cadence without OpenGL.
extern "C" int present_should_wall_pace(void) { return g_frame_period_ms > 0; }

extern "C" void log_present_cadence(void) {
    const double p = g_frame_period_ms;
    if (present_vsync_owns_cadence())
        std::printf("velkaroth: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, p);
    else if (p <= 0) std::printf("velkaroth: present cadence: uncapped (no pacer, no vsync)\n");
    else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off)
        std::printf("velkaroth: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
    else if (!driver_vsync_trusted())
        std::printf("velkaroth: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", p,
                    "Windows GL, NVIDIA render thread: DWM composes");
    else if (present_effective_swap_interval())
        std::printf("velkaroth: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
                    p, g_host_refresh_hz);
    else if (g_host_refresh_hz > 0)
        std::printf("velkaroth: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    p, g_host_refresh_hz);
    else
        std::printf("velkaroth: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    p);
}
