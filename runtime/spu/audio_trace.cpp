// The audio trace: counters at four taps along the sound path (SPU output, CD input, host output,
// dry voice mix) and a ring of audio events from every stage, for the debug server and the host.
// Counters only: no PCM history is kept.
#include "spu_internal.h"

namespace {

// PCM blocks and events come in by separate calls: a block only updates the totals of its tap,
// while an event fills the next ring slot and may bump a counter chosen by its kind. The two paths
// meet in tap 0, whose frame total stamps each event. The getters copy totals and slots out
// without changing them.
struct Tap {
    u64 frames, nonzero, audible;
    i32 peak;
};

Tap s_taps[AUDIO_TRACE_TAPS];
int s_tap_rate[AUDIO_TRACE_TAPS] = {44100, 44100, 44100, 44100};
PsxAudioTraceEvent s_events[AUDIO_TRACE_RING]; // preallocated; slots wrap silently
// Runs on without wrapping to the ring size; its low bits pick the slot, and its value is the next
// sequence number.
u64 s_event_head;
u32 s_noted_frame;
u64 s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
u32 s_queue_hiwater;
u32 s_queue_lowater = 0xFFFFFFFFu; // none yet

} // namespace

extern "C" {

void audio_trace_init(void) {
    for (Tap &t : s_taps)
        t = Tap{};
    // Old slots stay filled, but with the head at 0 audio_trace_events_get copies none of them.
    // The tap rates also survive a reset.
    s_event_head = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(u32 tap, int rate) {
    if (tap < AUDIO_TRACE_TAPS && rate != 0) s_tap_rate[tap] = rate;
}

int audio_trace_tap_rate(u32 tap) { return tap < AUDIO_TRACE_TAPS ? s_tap_rate[tap] : 44100; }

void audio_trace_note_frame(u32 frame) { s_noted_frame = frame; }

void audio_trace_pcm(u32 tap, const i16 *frames, int n) {
    // n counts stereo pairs, so frames must hold 2 * n samples.
    if (!frames || tap >= AUDIO_TRACE_TAPS || n <= 0) return;
    Tap &t = s_taps[tap];
    for (int i = 0; i < n; ++i) {
        const i32 l = frames[2 * i], r = frames[2 * i + 1];
        const u32 al = static_cast<u16>(l < 0 ? -l : l), ar = static_cast<u16>(r < 0 ? -r : r);
        // -32768 keeps its magnitude of 32768 in 16 unsigned bits
        const i32 mag = static_cast<i32>(al > ar ? al : ar);
        if (mag) ++t.nonzero;
        // The louder channel decides: l = -300, r = 100 gives 300 and counts as nonzero and
        // audible, while exactly 256 is only nonzero.
        if (mag > 256) ++t.audible;
        if (mag > t.peak) t.peak = mag;
    }
    t.frames += static_cast<u64>(n);
}

void audio_trace_event(u32 kind, i32 a, u32 b) {
    PsxAudioTraceEvent &e = s_events[s_event_head & (AUDIO_TRACE_RING - 1)];
    e.seq = s_event_head;
    // The mixer adds to tap 0 once per batch, so an event raised while a batch is being mixed
    // carries the total from before it.
    e.smp = s_taps[0].frames;
    e.frame = s_noted_frame;
    e.kind = static_cast<u16>(kind);
    e.reserved = 0;
    e.a = a;
    e.b = b;
    ++s_event_head;
    switch (kind) {
    case AUDIO_EV_RENDER:
        ++s_pump_calls;
        // The first render event sets both marks: b = 700 is above the starting 0 and below the
        // starting 0xFFFFFFFF.
        if (b > s_queue_hiwater) s_queue_hiwater = b;
        if (b < s_queue_lowater) s_queue_lowater = b;
        break;
    case AUDIO_EV_SKIP:
        ++s_pump_skips;
        break;
    case AUDIO_EV_UNDERRUN:
        ++s_underruns;
        break;
    case AUDIO_EV_MUTE:
        ++s_mute_events;
        break;
    case AUDIO_EV_UNMUTE:
        ++s_unmute_events;
        break;
    default:
        break;
    }
}

void audio_trace_get_stats(PsxAudioTraceStats *out) {
    if (!out) return;
    *out = PsxAudioTraceStats{};
    for (u32 i = 0; i < AUDIO_TRACE_TAPS; ++i) {
        out->frames[i] = s_taps[i].frames;
        out->nonzero[i] = s_taps[i].nonzero;
        out->audible[i] = s_taps[i].audible;
        out->peak[i] = s_taps[i].peak;
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    // Until a render event lowers the mark, readers get 0 instead of the sentinel.
    out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    out->mute_events = s_mute_events;
    out->unmute_events = s_unmute_events;
    out->events = s_event_head;
}

u64 audio_trace_tap_total(u32 tap) { return tap < AUDIO_TRACE_TAPS ? s_taps[tap].frames : 0; }
u64 audio_trace_events_total(void) { return s_event_head; }

// When max is smaller than what the ring holds, the older events are the ones left out.
u64 audio_trace_events_get(PsxAudioTraceEvent *out, u32 max) {
    return spu::ring_copy_newest(out, max, s_events, s_event_head);
}

int audio_trace_dump_wav(u32, const char *, u64) { return -1; }

} // extern "C"
