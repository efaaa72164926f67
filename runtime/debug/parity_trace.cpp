// The parity and device traces: guest calls and thread switches of one guest thread with up to
// six watched guest words and who wrote each last, frozen at a chosen trigger so the moment of
// interest stays in the ring; and every interrupt source raised, with cycle and frame. Static
// rings that cost one flag test while unarmed.
#include <cstring>

#include "core/cyc_inline.h"
#include "debug_recorders.h"
#include "sio_recorders.h"

PSX_SWITCH_DEFINE(g_parity_trace_armed);
PSX_SWITCH_DEFINE(g_debug_store_notes_armed); // the parity trace's and the card-data watch's store notes

namespace {

constexpr int kWatchMax = 6;

// Both offsets are added to s_watched_tcb when a record is taken; the state offset stays 0 until
// parity_trace_config sets it.
u32 s_watched_tcb, s_trigger, s_epc_off = 136, s_state_off;
u32 s_watch[kWatchMax];
int s_watch_count;
// Set when the trigger matches and cleared only by parity_trace_reset; arming or configuring again
// leaves a frozen trace frozen.
u8 s_frozen;
// The last writer of each watched word, index for index with s_watch.
u32 s_wpc[kWatchMax], s_wframe[kWatchMax], s_wtcb[kWatchMax];
u64 s_wcycle[kWatchMax];
// The thread seen by the latest record call, kept even when the thread filter drops that call, so
// that store notes can name a thread without reading guest memory.
u32 s_last_current_tcb;

ParityTraceRecord s_ring[PSX_PARITY_RING];
// Runs on without wrapping: it is the next record's sequence number, and its low bits pick the
// slot.
u64 s_count;

int s_dev_armed;
DeviceTraceRecord s_dev_ring[PSX_DEVICE_RING];
u64 s_dev_count;

void clear_writers(void) {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
}

// The store-note switch is shared with the card-data watch, so it has to be worked out again
// whenever this flag changes.
void set_armed(int on) {
    g_parity_trace_armed = on != 0;
    debug_store_notes_refresh();
}

// The newest min(n, count, capacity) records of a ring, oldest first.
template <class R> unsigned newest(const R *ring, u64 count, u64 capacity, R *out, unsigned n) {
    if (!out || n == 0) return 0;
    u64 k = n;
    if (k > count) k = count;
    if (k > capacity) k = capacity;
    // The mask needs a power-of-two capacity. With count 10, capacity 8 and n 3, records 7, 8 and
    // 9 come from slots 7, 0 and 1.
    for (u64 i = 0; i < k; ++i)
        out[i] = ring[(count - k + i) & (capacity - 1)];
    return static_cast<unsigned>(k);
}

u64 used(u64 count, u64 capacity) { return count < capacity ? count : capacity; }

// Expects lo already masked to a physical address; only word is masked here. For a word at
// 0x80001000, a one-byte store at 0x1003 overlaps and one at 0x1004 does not.
bool overlaps(u32 lo, u32 len, u32 word) {
    const u32 w = word & 0x1FFFFFFFu;
    return lo < w + 4 && w < lo + len;
}

} // namespace

extern "C" {

u32 parity_host_frame(void) { return static_cast<u32>(s_frame_count); }
u64 parity_host_cycle(void) { return psx_cyc_now(); }
// A reader in the form parity_trace_record takes; a missing context or read function gives 0.
u32 parity_rw_cb(CPUState *ctx, u32 addr) { return ctx && ctx->read32 ? ctx->read32(addr) : 0; }

// [SECTION] Parity trace -------------------------------------------------------------------

void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watch, unsigned n) {
    s_watched_tcb = tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = n > static_cast<unsigned>(kWatchMax) ? kWatchMax : static_cast<int>(n);
    // Writers are kept by watch index, so old entries would otherwise be credited to the new
    // addresses.
    clear_writers();
    for (int i = 0; i < kWatchMax; ++i)
        s_watch[i] = watch && i < s_watch_count ? watch[i] : 0;
}

void parity_trace_arm(int on) { set_armed(on); }
int parity_trace_is_armed(void) { return g_parity_trace_armed; }
int parity_trace_is_frozen(void) { return s_frozen; }
u64 parity_trace_total(void) { return s_count; }

void parity_trace_reset(void) {
    // Saved before the count is zeroed, because it sets how much of the ring has to be cleared.
    const u64 count_before = s_count;
    s_count = 0;
    s_frozen = 0;
    // only what was written: the rest is still zero, and its pages stay untouched
    std::memset(s_ring, 0, sizeof(ParityTraceRecord) * used(count_before, PSX_PARITY_RING));
    clear_writers();
    s_last_current_tcb = 0;
}

void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, u32 (*read)(CPUState *, u32),
                         CPUState *ctx) {
    if (!read || !g_parity_trace_armed || s_frozen) return;
    // Two steps lead to the current thread: the word at 0x108 points to a block whose first word
    // is the thread's address. A zero pointer gives thread 0.
    const u32 w = read(ctx, 0x108);
    const u32 tcb = w ? read(ctx, w) : 0;
    s_last_current_tcb = tcb;
    // A watched thread of 0 turns the filter off, and the epc and state fields then stay 0.
    if (s_watched_tcb != 0 && tcb != s_watched_tcb) return;
    ParityTraceRecord &r = s_ring[s_count & (PSX_PARITY_RING - 1)];
    r.seq = s_count;
    r.frame = parity_host_frame();
    r.cycle = parity_host_cycle();
    r.kind = static_cast<u32>(kind);
    r.cur_tcb = tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    r.epc = s_watched_tcb ? read(ctx, s_watched_tcb + s_epc_off) : 0;
    r.state = s_watched_tcb ? read(ctx, s_watched_tcb + s_state_off) : 0;
    for (int i = 0; i < kWatchMax; ++i) {
        r.w[i] = i < s_watch_count && s_watch[i] != 0 ? read(ctx, s_watch[i]) : 0;
        r.wwpc[i] = s_wpc[i];
        r.wwcy[i] = s_wcycle[i];
        r.wwf[i] = s_wframe[i];
        r.wwt[i] = s_wtcb[i];
    }
    s_count++;
    // The matching record is already counted, so it is the newest one in the frozen ring; kind 6
    // replaces the kind the caller gave. Calls dropped by the thread filter never reach this test.
    if (s_trigger != 0 && target == s_trigger) {
        r.kind = 6;
        s_frozen = 1;
    }
}

void parity_trace_note_write(u32 addr, u32 size, u32 pc) {
    if (!g_parity_trace_armed || s_frozen) return;
    const u32 lo = addr & 0x1FFFFFFFu, len = size ? size : 1;
    for (int i = 0; i < s_watch_count; ++i) {
        // The loop goes on after a hit, since one store can touch several watched words.
        if (s_watch[i] == 0 || !overlaps(lo, len, s_watch[i])) continue;
        s_wpc[i] = pc;
        s_wcycle[i] = parity_host_cycle();
        s_wframe[i] = parity_host_frame();
        s_wtcb[i] = s_last_current_tcb;
    }
}

unsigned parity_trace_get(ParityTraceRecord *out, unsigned n) {
    return newest(s_ring, s_count, PSX_PARITY_RING, out, n);
}

const char *parity_kind_str(unsigned kind) {
    static const char *const kNames[] = {"dispatch", "changethread", "rfe",    "yield",
                                         "save",     "restore",      "trigger"};
    return kind < 7 ? kNames[kind] : "?";
}

// [SECTION] Device trace -------------------------------------------------------------------

void device_trace_arm(int on) { s_dev_armed = on != 0; }
int device_trace_is_armed(void) { return s_dev_armed; }
u64 device_trace_total(void) { return s_dev_count; }

void device_trace_reset(void) {
    // The size comes from s_dev_count, so the clearing must precede the zeroing.
    std::memset(s_dev_ring, 0, sizeof(DeviceTraceRecord) * used(s_dev_count, PSX_DEVICE_RING));
    s_dev_count = 0;
}

void device_trace_note(int source, int detail) {
    if (!s_dev_armed) return;
    s_dev_ring[s_dev_count & (PSX_DEVICE_RING - 1)] = {s_dev_count, parity_host_cycle(), parity_host_frame(),
                                                       static_cast<u32>(source), static_cast<u32>(detail)};
    s_dev_count++;
}

unsigned device_trace_get(DeviceTraceRecord *out, unsigned n) {
    return newest(s_dev_ring, s_dev_count, PSX_DEVICE_RING, out, n);
}

const char *device_source_str(unsigned source) {
    static const char *const kNames[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0", "sio1",  "spu", "pio"};
    return source < 11 ? kNames[source] : "?";
}

} // extern "C"
