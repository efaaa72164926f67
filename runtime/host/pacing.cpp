// Frame pacing and the present cadence: how long a host frame waits, the panel refresh that may
// take over the pacing period when it is within 2 % of the guest rate, whether driver vsync or
// the wall clock owns the cadence, the swap interval the renderers get, the manual fast-forward
// multiplier. Without a window there is no panel to probe, so the refresh stays unknown and
// frames are paced by the wall clock.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display_query.h"
#include "frame_window.h"
#include "gl.h"
#include "host.h"
#include "host_frame.h"
#include "platform.h"

// The guest's video standard sets the base frame period, and the panel probe may then move
// g_frame_period_ms onto the panel's own rate. From that period, the vsync setting and the session
// state comes one swap interval, which apply_present_cadence passes to the renderers.
// frame_pacer_wait holds frames to deadlines on the steady clock. The guest period has to be set
// before the probe, because the probe compares the panel against it.
int g_video_timing_generation_seen;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
// Differs from the -1 used when no display query can answer, so the first probe counts as a new
// display.
int g_host_refresh_display_idx = -2;
// 0 means no probe has run yet.
u64 g_host_refresh_last_probe_ms = 0;
int g_present_vsync_disabled = 0;
int g_frame_interpolation_blend = 0;
bool g_netplay_vsync_forced_off = false;

namespace {
constexpr u64 kTicksPerSecond = 1000000000ull;
constexpr double kNtscPeriodMs = 1000.0 / 59.94;
constexpr u64 kProbeIntervalMs = 1000;

const HostDisplayQuery *s_display_query;
u64 (*s_ticks_clock)(void);

// Netplay turns synchronized swaps off, so the local panel cannot hold a frame back.
bool session_forces_free_run() { return g_netplay_vsync_forced_off || psx_netplay_active(); }

bool driver_vsync_trusted() {
    // Only a live OpenGL render thread can be distrusted; ask the window and the driver only then.
    if (g_video_renderer != 1 || !g_gl_active || !gl_renderer_render_thread_active()) return true;
    return present_driver_vsync_trusted(std::getenv("PSX_TRUST_DRIVER_VSYNC"), g_video_renderer, g_gl_active,
                                        psx_window_fullscreen_mode(), 1, gl_renderer_vendor_is_nvidia()) != 0;
}

// A decimal number making up the whole text, else 0 (so it is not used).
double env_hz(const char *name) {
    const char *v = std::getenv(name);
    if (!v || !*v) return 0.0;
    char *end = nullptr;
    const double x = std::strtod(v, &end);
    // The number must reach the end of the text: "59.94" is used, while "60Hz" counts as not set.
    return end && *end == 0 && std::isfinite(x) && x > 0 ? x : 0.0;
}

double guest_rate() { return g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }
// For a 59.94 Hz guest the 2 percent is about 1.2 Hz, so a 60 Hz panel matches and a 75 Hz one
// does not. An unknown refresh, 0, does not match.
bool panel_matches_guest(double refresh) {
    const double guest = guest_rate();
    return refresh > 0 && guest > 0 && std::fabs(refresh - guest) <= 0.02 * guest;
}
} // namespace

// Keeps the pointer, not a copy, so the struct must live as long as it is set. Null makes the
// refresh unknown unless the environment gives one.
void host_display_query_set(const HostDisplayQuery *q) { s_display_query = q; }

void host_ticks_set_clock(u64 (*ms)(void)) { s_ticks_clock = ms; }
u64 host_ticks_ms(void) { return s_ticks_clock ? s_ticks_clock() : psx_host_mono_ms(); }

extern "C" u64 frame_pacer_ticks_per_second(void) { return kTicksPerSecond; }
// Nanoseconds from the steady clock, which changes to the system time do not move.
extern "C" u64 frame_pacer_counter_now(void) {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

extern "C" void sync_guest_cadence_to_video_standard(void) {
    const int generation = psx_video_timing_generation();
    if (generation == g_video_timing_generation_seen) return;
    g_video_timing_generation_seen = generation;
    // A mod that sets the vblank rate keeps its own period.
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? 20.0 : kNtscPeriodMs;
    if (period == g_guest_frame_period_ms) return;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    std::printf("velkaroth: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (sdl_window) {
        // Both flags are forced: the panel may be the same, but the guest rate it is compared with
        // has changed.
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    // Comes after the refresh, because it passes on the panel rate and frame period that the
    // refresh may just have changed.
    if (g_frame_interpolation && g_gl_active)
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                      1000.0 / g_frame_period_ms, g_frame_interpolation_blend);
}

extern "C" void refresh_host_display_cadence(int force_apply, int force_probe) {
    if (!sdl_window) return;
    const HostDisplayQuery *q = s_display_query;
    const int display = q && q->window_display_index ? q->window_display_index() : -1;
    const u64 now = host_ticks_ms();
    // Limits probing to once a second on the same display. A window that moved to another display
    // is probed at once.
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        now - g_host_refresh_last_probe_ms < kProbeIntervalMs)
        return;
    // A clock reading of 0 is stored as 1, since 0 would look like no probe yet.
    g_host_refresh_last_probe_ms = now ? now : 1;

    double refresh = q && q->current_refresh_hz ? q->current_refresh_hz(display) : 0.0;
    double max = 0.0;
    if (refresh > 0) {
        max = q->max_refresh_hz_same_size ? q->max_refresh_hz_same_size(display) : 0.0;
        if (max < refresh) max = refresh;
    }
    // The environment overrides the probed values, and also supplies a refresh where no query
    // exists.
    if (const double r = env_hz("PSX_HOST_REFRESH_HZ"); r > 0) refresh = r;
    if (const double m = env_hz("PSX_HOST_REFRESH_MAX_HZ"); m > 0) max = m;
    g_host_refresh_max_hz = refresh > max ? refresh : max;

    // Readings within 0.05 Hz count as the same panel rate. A step from 59.94 to 60 is 0.06 and so
    // is acted on.
    if (!force_apply && display == g_host_refresh_display_idx && std::fabs(refresh - g_host_refresh_hz) <= 0.05)
        return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = refresh;
    // Starts again from the guest period, so that moving from a matching panel to another one does
    // not keep the old panel's rate.
    g_frame_period_ms = g_guest_frame_period_ms;
    const double guest = guest_rate();
    if (panel_matches_guest(refresh)) {
        g_frame_period_ms = 1000.0 / refresh;
        std::printf("velkaroth: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                    g_frame_period_ms);
    } else if (refresh > 0) {
        std::printf("velkaroth: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh,
                    guest);
    } else {
        std::printf("velkaroth: host refresh unknown; keeping %.2f Hz pacing\n", guest);
    }
    apply_present_cadence();
}

// Returns how long to sleep, one millisecond short of the time left, because a sleep can overrun;
// the caller spins through the rest. With 16.68 ms left it gives 15, and below 2 ms it gives 0.
// Limiting the time to one period also keeps the multiplication by 1000 small.
extern "C" u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 ticks_per_second, u64 period_ticks) {
    if (now >= deadline || ticks_per_second == 0) return 0;
    const u64 left = deadline - now < period_ticks ? deadline - now : period_ticks;
    const u64 ms = left * 1000 / ticks_per_second;
    return ms >= 2 ? static_cast<u32>(ms - 1) : 0;
}

extern "C" void frame_pacer_wait(FramePacer *pacer, double period_ms) {
    if (!pacer) return;
    const u64 period = static_cast<u64>(period_ms / 1000.0 * static_cast<double>(kTicksPerSecond));
    u64 now = frame_pacer_counter_now();
    const u64 d = pacer->deadline;
    // The first call, or a delay of 12 periods or more (about 200 ms at 59.94 Hz), starts a new
    // schedule from now. Without this, a long stall would be followed by a burst of frames without
    // any wait.
    if (d == 0 || now >= d + 12 * period) {
        pacer->deadline = now + period;
        return;
    }
    if (now < d) {
        for (u32 ms; (ms = frame_pacing_sleep_ms(now, d, kTicksPerSecond, period)) > 0; now = frame_pacer_counter_now())
            psx_host_sleep_ms(ms);
        // Spins through the last stretch, which is too short for a sleep to hit accurately.
        while (frame_pacer_counter_now() < d) {
        }
    }
    // Steps from the old deadline, not from now, so small overruns do not add up and a slightly
    // late frame is caught up.
    pacer->deadline = d + period;
}

extern "C" double manual_fast_forward_multiplier(void) {
    if (const char *v = std::getenv("PSX_FAST_FORWARD_SPEED"); v && *v) {
        const std::string s = v;
        if (s == "max" || s == "MAX" || s == "0") return -1.0;
        char *end = nullptr;
        const double x = std::strtod(v, &end);
        // Accepts 1 to 16 and rounds to tenths: 2.25 becomes floor(22.5 + 0.5) / 10 = 2.3. Other
        // text falls through to the saved preference.
        if (end && *end == 0 && std::isfinite(x) && x >= 1.0 && x <= 16.0) return std::floor(x * 10.0 + 0.5) / 10.0;
    }
    return fast_forward_preference(g_fast_forward_preference);
}

extern "C" int present_driver_vsync_trusted(const char *trust_env, int renderer, int gl_active, int fullscreen_mode,
                                            int render_thread_running, int vendor_nvidia) {
    // Any value except "0" grants trust, even an empty one. "0" does not force distrust; it leaves
    // the decision to the other conditions.
    const bool env_trusts = trust_env && std::strcmp(trust_env, "0") != 0;
    return env_trusts || renderer != 1 || !gl_active || fullscreen_mode == 2 || !render_thread_running ||
           !vendor_nvidia;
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
        g_frame_period_ms <= 0 || g_frame_interpolation || session_forces_free_run())
        return 0;
    // Stricter than the swap interval test: a 144 Hz panel may have synchronized swaps, but it
    // cannot set the pace of a 60 Hz game.
    return panel_matches_guest(g_host_refresh_hz);
}

extern "C" int psx_present_vsync_owns_cadence(void) { return present_vsync_owns_cadence(); }

// Stays on even when vsync owns the cadence, where the wall clock acts as a cap. It gives way when
// OpenGL interpolation does the timing.
extern "C" int present_should_wall_pace(void) {
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
    return g_frame_period_ms > 0;
}

// Run it after a change to anything the interval depends on, so the renderers and the latency
// record agree. The software path takes just on or off.
extern "C" void apply_present_cadence(void) {
    const int interval = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    software_present_set_vsync(interval != 0);
    latency_ring_set_present_mode(interval);
}

extern "C" void log_present_cadence(void) {
    const double p = g_frame_period_ms;
    // The first matching branch names the reason, so the order matters: the later branches rely on
    // the earlier causes being ruled out.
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
