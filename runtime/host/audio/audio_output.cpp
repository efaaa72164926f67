// Sound out of the sound processor to the host's default audio device, 44,100 Hz S16 stereo. By
// default SDL's audio thread pulls from the rate-adaptive buffer and the emulation thread pushes
// into it under the stream lock; with VELKAROTH_AUDIO_LEGACY the emulation thread queues frames
// into the device itself. Around both: the per-frame pump (fade-in, host volume, at most 2,048
// frames), the mid-frame pump, the output gate and the frame's update that fades out and mutes
// while movies are skipped and sinks the output during fast loads. Without a device (headless,
// or a device that would not open) the pump takes the output and drops it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_output.h"
#include "host.h"
#include "netplay.h"
#include "sdl_layer.h"
#include "spu.h"
#include "state.h"
#include "core/interrupts.h"

u32 sdl_audio_device;
int sdl_audio_fadein_left;
int g_audio_unmute_resync, g_turbo_audio_sink_active;
int g_audio_host_rate = 44100;
u64 g_turbo_audio_sink_frames, g_legacy_underruns;

namespace {

constexpr int kRate = 44100;
constexpr u16 kDeviceFrames = 1024;
constexpr u32 kPumpMax = 2048;      // frames moved by one pump
constexpr int kFade = 1764;         // 40 ms
constexpr u32 kLegacyCap = 35280;   // bytes queued, 200 ms
constexpr int kHangover = 8;        // frames muted after a movie skip ends
constexpr double kTargetMs = 180.0; // buffered audio aimed for, unless the game says

int real_volume() { return host_volume_get(); }
const AudioOutSources kReal = {spu_catch_up,    spu_output_available, spu_output_pop,
                               spu_output_drop, spu_output_flush,     real_volume};
AudioOutSources s_src = kReal;

RabBuffer s_drc;
bool s_drc_ready;
int s_legacy = -1; // -1 unread
int s_gate;
u32 sdl_audio_buf[kPumpMax]; // the pump's staging frames, packed as the sound processor hands them
i16 s_pcm[2 * kPumpMax];     // the same frames as samples, scaled in place
u64 s_frames_taken;
bool s_muted, s_sink_was_active, s_had_audio;
int s_hangover;
u64 s_prev_underruns;
constexpr i32 kPullChunk = 4096; // frames
i16 s_pull_pcm[2 * kPullChunk];  // the audio thread's own

// Up to max frames from the sound processor into s_pcm; the count.
u32 take_frames(u32 max) {
    const u32 n = s_src.pop(sdl_audio_buf, max);
    std::memcpy(s_pcm, sdl_audio_buf, n * 4u); // the left sample is the low half
    s_frames_taken += n;
    return n;
}

bool legacy() { return audio_legacy_mode() != 0; }

i16 trunc16(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return static_cast<i16>(v); // toward zero
}

// Frames into the device: the buffer under the stream lock, or the legacy queue with the host tap.
void push_to_device(const i16 *frames, u32 count) {
    if (!sdl_audio_device || !count) return;
    if (legacy()) {
        audio_trace_pcm(2, frames, static_cast<int>(count));
        psx_sdl_audio_queue(sdl_audio_device, frames, count * 4);
        s_had_audio = true;
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, frames, static_cast<i32>(count));
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

// The buffer's statistics, read under the stream lock the audio thread pulls under.
RabStats drc_stats() {
    RabStats st;
    psx_sdl_audio_lock(sdl_audio_device);
    rab_get_stats(&s_drc, &st);
    psx_sdl_audio_unlock(sdl_audio_device);
    return st;
}

// The fade-in continues from where the last pump left it, linearly over kFade frames: from
// g0 = 1 - f / kFade by (g1 - g0) / m = 1 / kFade per frame, each gain one division.
void apply_fade_in(i16 *s, u32 count) {
    const int f = sdl_audio_fadein_left;
    if (f <= 0 || !count) return;
    const int m = f < static_cast<int>(count) ? f : static_cast<int>(count);
    for (int k = 0; k < m; ++k) {
        const double g = static_cast<double>(kFade - f + k) / kFade;
        s[2 * k] = trunc16(s[2 * k] * g);
        s[2 * k + 1] = trunc16(s[2 * k + 1] * g);
    }
    sdl_audio_fadein_left = f - m;
}

void apply_volume(i16 *s, u32 count, int volume) {
    if (volume >= 100) return;
    const float v = static_cast<float>(volume < 0 ? 0 : volume) / 100.0f;
    for (u32 i = 0; i < 2 * count; ++i)
        s[i] = static_cast<i16>(static_cast<float>(s[i]) * v);
}

void startup_line(const char *step) {
    std::fprintf(stderr, "velkaroth: %s (%s); running without sound\n", step, psx_sdl_get_error());
}

void open_device(double target_ms) {
    if (!psx_sdl_was_init(PSX_SDL_INIT_AUDIO) && !psx_sdl_init_subsystem(PSX_SDL_INIT_AUDIO)) {
        startup_line("audio subsystem did not start");
        return;
    }
    const bool bridge = !legacy();
    PsxSdlAudioRequest want{};
    want.freq = kRate;
    want.format = PSX_SDL_AUDIO_S16;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.use_callback = bridge;
    want.callback = bridge ? sdl_drc_callback : nullptr;
    PsxSdlAudioRequest got{};
    const u32 dev = psx_sdl_audio_open(&want, &got);
    if (!dev) {
        startup_line("audio device open failed");
        return;
    }
    if (bridge) {
        RabConfig c;
        rab_config_defaults(&c);
        c.channels = 2;
        c.input_rate = kRate;
        c.output_rate = got.freq;
        c.target_ms = target_ms > 0.0 && target_ms < 1e9 ? target_ms : kTargetMs;
        // The controller is proportional: against a device its full correction off, the fill settles
        // at target x (1 + correction / gain), a quarter above a long target, which the ring's 40 ms
        // over the target cannot hold, and the device takes a buffer at a time on top of that.
        const double settled = c.target_ms * (1.0 + c.max_correction / c.kp) + 2000.0 * kDeviceFrames / kRate;
        if (settled > c.max_ms) c.max_ms = settled;
        // The callback may already run: the buffer is made ready under the stream lock.
        psx_sdl_audio_lock(dev);
        const i32 code = rab_init(&s_drc, &c);
        s_drc_ready = code == RAB_OK;
        psx_sdl_audio_unlock(dev);
        if (!s_drc_ready)
            std::fprintf(stderr,
                         "velkaroth: audio buffer did not initialise (code %d); running without sound\n",
                         static_cast<int>(code));
    }
    sdl_audio_device = dev;
    g_audio_host_rate = got.freq;
    audio_trace_set_tap_rate(2, got.freq);
    psx_sdl_audio_resume(dev);
}

} // namespace

extern "C" {

void audio_out_set_sources_for_test(const AudioOutSources *s) {
    s_src = kReal;
    if (!s) return;
    if (s->catch_up) s_src.catch_up = s->catch_up;
    if (s->available) s_src.available = s->available;
    if (s->pop) s_src.pop = s->pop;
    if (s->drop) s_src.drop = s->drop;
    if (s->flush) s_src.flush = s->flush;
    if (s->volume) s_src.volume = s->volume;
}

int audio_legacy_from_env(const char *value) { return value && std::strcmp(value, "0") != 0; }

int audio_legacy_mode(void) {
    if (s_legacy < 0) s_legacy = audio_legacy_from_env(std::getenv("VELKAROTH_AUDIO_LEGACY"));
    return s_legacy;
}

RabBuffer *audio_out_drc(void) { return &s_drc; }

void audio_out_reset_for_test(void) {
    host_audio_shutdown();
    s_drc = RabBuffer{};
    s_legacy = -1;
    s_gate = 0;
    s_muted = s_sink_was_active = s_had_audio = false;
    s_hangover = 0;
    s_prev_underruns = 0;
    s_frames_taken = 0;
    sdl_audio_fadein_left = 0;
    g_audio_unmute_resync = g_turbo_audio_sink_active = 0;
    g_audio_cycle_resync = 0;
    g_turbo_audio_sink_frames = g_legacy_underruns = 0;
    g_audio_host_rate = kRate;
}

void sdl_drc_callback(void *, u8 *buffer, i32 bytes) {
    if (!buffer || bytes <= 0) return;
    const i32 frames = bytes / 4;
    if (!s_drc_ready || frames == 0) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return;
    }
    // Through samples of our own: SDL's bytes carry no alignment.
    for (i32 at = 0; at < frames;) {
        const i32 n = frames - at < kPullChunk ? frames - at : kPullChunk;
        rab_pull(&s_drc, s_pull_pcm, n);
        audio_trace_pcm(2, s_pull_pcm, n);
        std::memcpy(buffer + at * 4, s_pull_pcm, static_cast<size_t>(n) * 4);
        at += n;
    }
    if (bytes % 4) std::memset(buffer + frames * 4, 0, static_cast<size_t>(bytes % 4));
}

void host_audio_startup(int open, double target_ms) {
    if (open) {
        open_device(target_ms);
        if (g_turbo_audio_sink_enabled) std::printf("velkaroth: turbo_audio_sink enabled (opt-in)\n");
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump_midframe();
}

void host_audio_shutdown(void) {
    if (sdl_audio_device) {
        psx_sdl_audio_clear();
        psx_sdl_audio_close(); // the audio thread has ended when this returns
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = false;
    }
}

u64 psx_host_audio_frames(void) { return s_frames_taken; }

void sdl_audio_pump(int discard) {
    bool may_push = false;
    u32 level = 0;
    if (!discard && sdl_audio_device && legacy()) {
        const u32 q = psx_sdl_audio_queued_size();
        if (q == 0 && s_had_audio) {
            ++g_legacy_underruns;
            audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
        }
        level = q;
        if (q > kLegacyCap)
            audio_trace_event(AUDIO_EV_SKIP, static_cast<i32>(q), 0);
        else
            may_push = true;
    } else if (!discard && sdl_audio_device && s_drc_ready) {
        const RabStats st = drc_stats();
        const u64 u = st.underruns;
        if (g_audio_unmute_resync) {
            s_prev_underruns = u;
            g_audio_unmute_resync = 0;
        } else if (u > s_prev_underruns) {
            audio_trace_event(AUDIO_EV_UNDERRUN, static_cast<i32>(u - s_prev_underruns), 1);
            s_prev_underruns = u;
        }
        may_push = true;
        level = static_cast<u32>(st.fill_ms);
    }

    s_src.catch_up();
    if (g_audio_cycle_resync) {
        // After a pause: what the sound processor made meanwhile is not played.
        s_src.flush();
        g_audio_cycle_resync = 0;
        if (legacy())
            psx_sdl_audio_clear();
        else
            g_audio_unmute_resync = 1;
        return;
    }
    u32 n = s_src.available();
    if (!n) return;
    if (n > kPumpMax) {
        s_src.drop(n - kPumpMax);
        if (discard) g_turbo_audio_sink_frames += n - kPumpMax;
        n = kPumpMax;
    }
    audio_trace_event(AUDIO_EV_RENDER, static_cast<i32>(n), level);
    const u32 count = take_frames(n);
    if (discard) {
        g_turbo_audio_sink_frames += count;
        audio_trace_event(AUDIO_EV_SINK_DROP, static_cast<i32>(count), 0);
        return;
    }
    if (!may_push || !sdl_audio_device || !count) return;
    apply_fade_in(s_pcm, count);
    apply_volume(s_pcm, count, s_src.volume());
    push_to_device(s_pcm, count);
}

void sdl_audio_pump_midframe(void) {
    if (s_gate == 1) return;
    sdl_audio_pump(s_gate == 2);
}

int spu_output_suppressed(void) {
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_gate == 1;
}

void sdl_audio_frame_update(u32 frame, int movie_skip, int turbo) {
    audio_trace_note_frame(frame);
    if (movie_skip) {
        if (!s_muted) {
            // Fade from the present level (part-way through a fade-in, at the host volume) to silence.
            const int volume = s_src.volume();
            const int f = sdl_audio_fadein_left > 0 ? sdl_audio_fadein_left : 0;
            sdl_audio_fadein_left = 0;
            s_src.catch_up();
            const u32 n = take_frames(kFade);
            const double g = (1.0 - static_cast<double>(f) / kFade) * (volume < 0 ? 0 : volume) / 100.0;
            i16 *s = s_pcm;
            for (u32 k = 0; k < n; ++k) {
                const double gk = g * (1.0 - static_cast<double>(k) / n);
                s[2 * k] = trunc16(s[2 * k] * gk);
                s[2 * k + 1] = trunc16(s[2 * k + 1] * gk);
            }
            audio_trace_event(AUDIO_EV_MUTE, static_cast<i32>(n), 0);
            push_to_device(s_pcm, n);
            s_muted = true;
        }
        s_gate = 1;
        s_hangover = kHangover;
        return;
    }
    if (s_muted) {
        if (s_hangover > 0) {
            --s_hangover;
            return;
        }
        s_muted = false;
        sdl_audio_fadein_left = kFade;
        audio_trace_event(AUDIO_EV_UNMUTE, kFade, 0);
        g_audio_unmute_resync = 1;
    }
    const bool sink = g_turbo_audio_sink_enabled && turbo;
    if (sink && !s_sink_was_active) audio_trace_event(AUDIO_EV_MUTE, 0, 2);
    if (!sink && s_sink_was_active) {
        sdl_audio_fadein_left = kFade;
        audio_trace_event(AUDIO_EV_UNMUTE, kFade, 2);
        g_audio_unmute_resync = 1;
    }
    s_sink_was_active = sink;
    g_turbo_audio_sink_active = sink;
    s_gate = sink ? 2 : 0;
    sdl_audio_pump(sink);
}

int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflows,
                        double *correction, i32 *legacy_mode, i32 *rate) {
    const bool lg = legacy();
    if (legacy_mode) *legacy_mode = lg;
    if (rate) *rate = g_audio_host_rate;
    if (!lg && s_drc_ready) {
        const RabStats st = drc_stats();
        if (fill_ms) *fill_ms = st.fill_ms;
        if (target_ms) *target_ms = s_drc.cfg.target_ms;
        if (underruns) *underruns = st.underruns;
        if (overflows) *overflows = st.overflows;
        if (correction) *correction = st.correction;
        return 1;
    }
    if (fill_ms)
        *fill_ms =
            sdl_audio_device ? static_cast<double>(psx_sdl_audio_queued_size()) / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overflows) *overflows = 0;
    if (correction) *correction = 0;
    return sdl_audio_device != 0;
}

} // extern "C"
