// The host frame that runs at every guest vertical blank, headless: the debug frame counter, the
// diagnostics lines, idle pads in both slots, the audio pump, the mod frame hooks and the
// widescreen projection's boot hold. A headless frame never presents and is never paced, so the
// guest runs as fast as the host allows.
#include <cstdio>
#include <cstdlib>

#include "core/dirty_ram.h"
#include "debug.h"
#include "host.h"
#include "platform.h"
#include "sio.h"
#include "spu.h"

// The windowed rest of the frame, installed by the window's start-up; null headless.
void (*g_host_frame_window_tail)(void);

namespace {

u64 s_audio_frames;
u32 s_audio_buf[2048];

// The frame report (PSX_FRAME_REPORT_MS) and the FPS readout (PSX_FPS_TELEMETRY), read once.
struct Telemetry {
    int report_ms = -1; // -1 unread, 0 off
    u64 report_first_ms = 0, report_last_ms = 0, report_last_frame = 0;
    int fps_enabled = -1;
    u64 fps_last_ms = 0, fps_last_frame = 0;
    bool fps_started = false;
} s_tel;

bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && v[0] != '0';
}

double nominal_rate() { return g_psx_lines_per_frame == 314 ? 50.0 : 59.94; }

void frame_report_tick(u64 now) {
    if (s_tel.report_ms < 0) {
        const char *v = std::getenv("PSX_FRAME_REPORT_MS");
        s_tel.report_ms = v ? std::atoi(v) : 0;
        if (s_tel.report_ms < 1) s_tel.report_ms = 0;
        if (s_tel.report_ms) std::printf("velkaroth: frame report every %d ms\n", s_tel.report_ms);
        s_tel.report_first_ms = s_tel.report_last_ms = now;
        s_tel.report_last_frame = s_frame_count;
    }
    if (!s_tel.report_ms || now - s_tel.report_last_ms < static_cast<u64>(s_tel.report_ms)) return;
    const u64 frames = s_frame_count;
    const double since = static_cast<double>(now - s_tel.report_last_ms) / 1000.0;
    const double total = static_cast<double>(now - s_tel.report_first_ms) / 1000.0;
    const double fps = static_cast<double>(frames - s_tel.report_last_frame) / since;
    const double avg = total > 0 ? static_cast<double>(frames) / total : 0.0;
    // No pacer waits and no render thread headless: the emulation is busy all the time.
    std::printf("velkaroth: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(now - s_tel.report_first_ms),
                fps, avg, 100.0, 0.0, 1, 0.0, 0.0, fps);
    s_tel.report_last_ms = now;
    s_tel.report_last_frame = frames;
}

void fps_readout_tick(u64 now) {
    if (s_tel.fps_enabled < 0) s_tel.fps_enabled = env_on("PSX_FPS_TELEMETRY");
    if (!s_tel.fps_enabled) return;
    if (!s_tel.fps_started) {
        s_tel.fps_started = true;
        s_tel.fps_last_ms = now;
        s_tel.fps_last_frame = s_frame_count;
        return;
    }
    if (now - s_tel.fps_last_ms < 1000) return;
    const double seconds = static_cast<double>(now - s_tel.fps_last_ms) / 1000.0;
    const double rate = static_cast<double>(s_frame_count - s_tel.fps_last_frame) / seconds;
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", rate, rate / nominal_rate(),
                 static_cast<unsigned long long>(s_frame_count));
    s_tel.fps_last_ms = now;
    s_tel.fps_last_frame = s_frame_count;
}

void audio_pump() {
    spu_catch_up();
    // No device headless: the output is taken (so the ring never fills) and counted.
    for (u32 n; (n = spu_output_pop(s_audio_buf, 2048)) != 0;)
        s_audio_frames += n;
}

} // namespace

extern "C" {

u64 psx_host_audio_frames(void) { return s_audio_frames; }

void present_session_reset(void) {
    s_tel.fps_started = false;
}

void fps_telemetry_toggle(void) {
    if (s_tel.fps_enabled < 0) s_tel.fps_enabled = env_on("PSX_FPS_TELEMETRY");
    s_tel.fps_enabled = !s_tel.fps_enabled;
    s_tel.fps_started = false;
    host_osd_push(s_tel.fps_enabled ? "FPS readout on" : "FPS readout off", 1500);
}

void sdl_audio_pump_midframe(void) { audio_pump(); }
int spu_output_suppressed(void) { return 0; }

void sdl_vblank_present(void) {
    sync_guest_cadence_to_video_standard();
    PostLoadProbeScope probe; // ends after the performance stamp below
    RuntimePerfFrameScope perf;
    ++s_frame_count;
    const u64 now = psx_host_mono_ms();
    openxr_ready_receipt_tick(s_frame_count, now);
    psx_runtime_perf_frame_tick(s_frame_count, now, s_audio_frames);
    frame_report_tick(now);
    fps_readout_tick(now);
    stack_profile_tick(static_cast<u32>(s_frame_count));
    if (psx_host_pause_depth() > 0) host_pause_loop();
    // Headless input: both pads idle, nothing held.
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
    audio_trace_note_frame(static_cast<u32>(s_frame_count));
    audio_pump();
    mod_frame_hooks_run();
    widescreen_boot_hold_tick();
    // Headless frames end here: no present, no pacing.
    if (g_host_frame_window_tail) g_host_frame_window_tail();
}

} // extern "C"
