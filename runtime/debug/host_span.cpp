// The host clock and the host span ring. Spans come from any thread: a record takes its sequence
// by fetch-and-add and its slot by a busy flag; a writer or reader that meets a busy slot gives
// up rather than wait, so a collision drops the record or fails the read.
//
// A library of its own (psx_host_span), so that a test can put a recording fake in its place.
#include <atomic>

#include "host_profile.h"
#include "perf_counter.h"

namespace {

struct SpanSlot {
    std::atomic<u32> busy{0};
    std::atomic<u64> commit{0};
    u64 start_us = 0;
    u32 dur_us = 0, frame = 0, arg = 0;
    u16 kind = 0, on_frame_thread = 0;
};

std::atomic<u64> s_origin_us{0};
std::atomic<u64> s_span_seq{0};
SpanSlot *s_spans = new SpanSlot[HOST_SPAN_CAP]; // allocated once, never freed

std::atomic<u32> s_cur_frame{0};
std::atomic<u64> s_emu_tid{0};
std::atomic<u64> s_tid_next{1};

u64 this_thread_tag() {
    thread_local const u64 tag = s_tid_next.fetch_add(1, std::memory_order_relaxed);
    return tag;
}

u64 counter_us() {
    static const u64 f = psx_perf_frequency();
    const u64 c = psx_perf_counter();
    return (c / f) * 1000000ull + (c % f) * 1000000ull / f;
}

} // namespace

extern "C" {

u64 host_clock_us(void) {
    const u64 us = counter_us();
    u64 origin = s_origin_us.load(std::memory_order_acquire);
    if (origin == 0) {
        const u64 mine = us ? us : 1;
        // The loser of the race keeps the winner's origin (written into origin by the CAS).
        origin = s_origin_us.compare_exchange_strong(origin, mine, std::memory_order_acq_rel) ? mine : origin;
    }
    return us >= origin ? us - origin : 0;
}

u64 host_span_begin(void) { return host_clock_us(); }

void host_span_note_frame(u32 frame) {
    s_emu_tid.store(this_thread_tag(), std::memory_order_relaxed);
    s_cur_frame.store(frame, std::memory_order_relaxed);
}

int host_span_on_frame_thread(void) { return s_emu_tid.load(std::memory_order_relaxed) == this_thread_tag(); }

void host_span_record(u32 kind, u64 start_us, u64 dur_us, u32 arg) {
    if (dur_us < HOST_SPAN_MIN_US) return;
    const u64 s = s_span_seq.fetch_add(1, std::memory_order_relaxed);
    SpanSlot &slot = s_spans[s & (HOST_SPAN_CAP - 1)];
    u32 idle = 0;
    if (!slot.busy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return;
    if (s >= slot.commit.load(std::memory_order_relaxed)) {
        slot.start_us = start_us;
        slot.dur_us = dur_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(dur_us);
        slot.frame = s_cur_frame.load(std::memory_order_relaxed);
        slot.arg = arg;
        slot.kind = static_cast<u16>(kind);
        slot.on_frame_thread = static_cast<u16>(host_span_on_frame_thread());
        slot.commit.store(s + 1, std::memory_order_relaxed);
    }
    slot.busy.store(0, std::memory_order_release);
}

void host_span_end(int kind, u64 start, int detail) {
    const u64 now = host_clock_us();
    host_span_record(static_cast<u32>(kind), start, now >= start ? now - start : 0, static_cast<u32>(detail));
}

u64 host_span_total(void) { return s_span_seq.load(std::memory_order_relaxed); }

int host_span_get(u64 n, HostSpanRecord *out) {
    const u64 total = host_span_total();
    if (!out || n >= total || total - n > HOST_SPAN_CAP) return 0;
    SpanSlot &slot = s_spans[n & (HOST_SPAN_CAP - 1)];
    u32 idle = 0;
    if (!slot.busy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return 0;
    int ok = 0;
    if (slot.commit.load(std::memory_order_relaxed) == n + 1) {
        out->busy = 0;
        out->commit = n + 1;
        out->start_us = slot.start_us;
        out->dur_us = slot.dur_us;
        out->frame = slot.frame;
        out->arg = slot.arg;
        out->kind = slot.kind;
        out->on_frame_thread = slot.on_frame_thread;
        ok = 1;
    }
    slot.busy.store(0, std::memory_order_release);
    return ok;
}

const char *host_span_kind_name(unsigned kind) {
    static const char *const names[] = {
        "none",          "autocapture_tick", "provider_poll",  "publish_commit",     "loader_rescan",
        "dll_register",  "lazy_load",        "capture_on_dma", "capture_before_dma", "ac_request",
        "ac_done_join",  "ac_prepare_image", "ac_child",       "overlay_dispatch",   "mod_work",
        "frame_present", "disc_read"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}
}
