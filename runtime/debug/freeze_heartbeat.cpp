// The freeze heartbeat: a watchdog thread that samples the guest's progress every 100 ms,
// rewrites psx_freeze_heartbeat.json, judges the last two seconds and asks its dump policy for
// a freeze dump when the guest is wedged. Counters of the emulation thread are read without
// locks (relaxed), so one sample may mix moments.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/traps.h"
#include "crash_internal.h"
#include "freeze_heartbeat.h"
#include "host_profile.h"
#include "mdec.h"
#include "platform.h"
#include "sio.h"

// Turns raw emulator counters into a verdict on whether the guest is stuck, a possible dump and a
// JSON status file. One detached thread repeats heartbeat_tick_once: read_tick takes a snapshot, a
// ring keeps it, freeze_wedge_classify compares the newest 20 entries, and FreezeDumpPolicy
// decides whether the verdict earns a dump. The file is written last, so it already shows the
// outcome of a dump. Classifier, diversity count and policy work on their arguments alone and can
// run without the thread. Ring, policy and text buffer are plain statics shared by the steps, so
// two ticks must not overlap.
extern u64 g_dirty_pump_max_gap_insns;

// Weak: a test program that links fakes of the core's interrupt and timer units does not pull the
// real ones in through these reads (0 there).
extern "C" {
// Where no unit defines these symbols their addresses are null, so each use below tests the
// address before it reads or calls.
extern u64 g_vblank_raise_count __attribute__((weak));
void timers_get_debug(u32 n, u16 *count, u16 *target, u32 *mode, u64 *irq_fired) __attribute__((weak));
}

namespace {

using ull = unsigned long long;

// One ring entry: the values the classifier compares, plus context for whoever reads the file.
// wall counts whole seconds, so about ten neighbouring entries share one value. gcp_total marks
// where the guest cycle profile stood, which later bounds the profile samples that belong to a
// window.
struct Sample {
    u64 frame, cyc, exc_re, dirty_insns;
    u32 cur_fn, store_pc, i_stat;
    u16 sio_stat, sio_ctrl;
    u8 in_exc, mc_max;
    i64 wall;
    u64 tcp_ms;
    u16 t1_count;
    u64 t1_irq_fired, gcp_total;
};

// Twenty samples 100 ms apart span about 1.9 s from first to last, and 64 keep more than six
// seconds of history. kRing must not drop below kWindow, or a window would never fill.
constexpr unsigned kRing = 64, kWindow = 20;
constexpr size_t kTextCap = 64 * 1024;

char s_backend[32] = "psx-runtime";
std::atomic<int> s_started{0};
std::atomic<int> s_paused{0};
// Holds the kind of the last dump requested, not the current verdict: a recovery leaves it
// standing, while a paused tick clears it.
std::atomic<u32> s_last_wedge_kind{0};
Sample s_ring[kRing];
// s_ring_head is the next slot to write. The i-th oldest entry sits at (head + 64 - count + i) %
// 64: head 3 with count 5 gives slots 62, 63, 0, 1, 2.
unsigned s_ring_head, s_ring_count;
FreezeDumpPolicy s_policy;
char s_text[kTextCap];

// The counters are plain globals written by another thread. The atomic load keeps a value from
// being torn or cached by the compiler, but it orders nothing between two counters.
template <class T> T relaxed(const T &v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

// Appends formatted text at pos and returns the new end, so calls can be chained without checking
// each one.
size_t put(char *buf, size_t pos, size_t size, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
size_t put(char *buf, size_t pos, size_t size, const char *fmt, ...) {
    if (pos >= size) return pos;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + pos, size - pos, fmt, ap);
    va_end(ap);
    // A piece that does not fit is dropped whole: the terminator goes back to pos and pos is
    // returned unchanged. A later, shorter piece may still be appended.
    if (n < 0 || static_cast<size_t>(n) >= size - pos) {
        buf[pos] = 0;
        return pos;
    }
    return pos + static_cast<size_t>(n);
}

// A full snapshot. Only the Sample part enters the ring; the rest serves the status file and the
// dump of this one tick.
struct Tick {
    Sample s;
    u64 total_checks, exc_entries;
    u32 dispatch_count, in_exc, cooldown;
    int sio_pending, sio_countdown, sio_card_active;
    u32 i_mask_v, tx_writes;
};

// Collects the snapshot from the core, SIO, timer and debug server without changing ring or
// policy, which is why freeze_heartbeat_sample_now can use it too.
Tick read_tick() {
    Tick t{};
    Sample &s = t.s;
    s.cyc = psx_get_cycle_count();
    s.frame = relaxed(s_frame_count);
    s.cur_fn = relaxed(g_debug_current_func_addr);
    s.store_pc = relaxed(g_debug_last_store_pc);
    u64 reentry = 0;
    psx_get_freeze_diag(&t.total_checks, &t.dispatch_count, &t.in_exc, &t.cooldown, &t.exc_entries, &reentry);
    s.exc_re = reentry;
    s.dirty_insns = relaxed(g_dirty_ram_insns_run);
    s.i_stat = relaxed(i_stat);
    t.i_mask_v = relaxed(i_mask);
    sio_get_freeze_diag(&t.sio_pending, &t.sio_countdown, &s.sio_stat, &s.sio_ctrl, &t.sio_card_active);
    // The ring keeps a plain 0 or 1, while Tick.in_exc keeps the raw value for the file and the
    // dump.
    s.in_exc = static_cast<u8>(t.in_exc != 0);
    s.mc_max = static_cast<u8>(sio_get_mc_max_state());
    t.tx_writes = sio_get_tx_writes();
    s.wall = static_cast<i64>(std::time(nullptr));
    s.tcp_ms = debug_server_get_tcp_stall_ms();
    u16 count = 0, target = 0;
    u32 mode = 0;
    u64 fired = 0;
    if (timers_get_debug) timers_get_debug(1, &count, &target, &mode, &fired);
    s.t1_count = count;
    s.t1_irq_fired = fired;
    s.gcp_total = guest_cycle_profile_total();
    return t;
}

// Writes one sample as a JSON object on its own line. The caller must flag the final one, because
// JSON allows no comma after the last array element.
size_t put_sample(char *buf, size_t pos, size_t size, const Sample &s, bool last) {
    return put(
        buf, pos, size,
        "    "
        "{\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%"
        "08X\","
        "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
        "\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
        static_cast<long long>(s.wall), static_cast<ull>(s.frame), static_cast<ull>(s.cyc),
        static_cast<ull>(s.exc_re), static_cast<ull>(s.dirty_insns), s.cur_fn, s.store_pc, s.i_stat,
        s.sio_stat, s.sio_ctrl, s.in_exc, s.mc_max, s.t1_count, static_cast<ull>(s.t1_irq_fired),
        static_cast<ull>(s.tcp_ms), last ? "" : ",");
}

// The fatal member: null, or the reason with control bytes as blanks, escaped, 383 at most.
void fatal_text(char *out, size_t size) {
    const char *r = psx_fatal_reason();
    if (!r) {
        std::snprintf(out, size, "null");
        return;
    }
    size_t o = 0;
    out[o++] = '"';
    // The bound of o + 3 leaves room for an escaped pair, the closing quote and the terminator in
    // the same buffer.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(r); *p && o + 3 < size; p++) {
        unsigned char c = *p < 0x20 ? ' ' : *p;
        const bool esc = c == '"' || c == '\\';
        // o - 1 is the text length without the opening quote. Counting both bytes of an escape
        // before writing stops the cut from falling between a backslash and its character.
        if (o - 1 + (esc ? 2 : 1) > 383) break;
        if (esc) out[o++] = '\\';
        out[o++] = static_cast<char>(c);
    }
    out[o++] = '"';
    out[o] = 0;
}

// Formats the whole document into s_text and replaces the status file. Values come from the tick
// where it has them; the remaining counters are read now and can be slightly newer.
void write_heartbeat_file(const Tick &t) {
    const Sample &s = t.s;
    u16 c1 = 0, tg1 = 0;
    u32 mode1 = 0;
    u64 fired1 = 0;
    // Timer 1 is read a second time because the tick keeps neither target nor mode. The t1_count
    // at the top may therefore differ from that of the newest ring entry.
    if (timers_get_debug) timers_get_debug(1, &c1, &tg1, &mode1, &fired1);
    u32 top_ra = 0, top_pc = 0, top_site_sp = 0, top_guest_sp = 0, top_unique = 0;
    u64 top_count = 0;
    psx_bail_ledger_top(&top_ra, &top_pc, &top_site_sp, &top_guest_sp, &top_count, &top_unique);
    char fatal[400];
    fatal_text(fatal, sizeof fatal);
    size_t pos = put(
        s_text, 0, kTextCap,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  "
        "\"psx_cycle_count\":%llu,\n"
        "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"post_exception_cooldown\":%d,\n"
        "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_irq_pending\":%d,\n"
        "  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  "
        "\"sio_card_active\":%d,\n"
        "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n"
        "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
        "  \"dirty_pump_count\":%llu,\n  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n"
        "  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
        s_backend, static_cast<long long>(s.wall), static_cast<ull>(s.frame), static_cast<ull>(s.cyc),
        s.cur_fn, s.store_pc, static_cast<ull>(t.total_checks), t.dispatch_count, static_cast<int>(t.in_exc),
        static_cast<int>(t.cooldown), static_cast<ull>(t.exc_entries), static_cast<ull>(s.exc_re),
        t.sio_pending, t.sio_countdown, s.sio_stat, s.sio_ctrl, t.sio_card_active, s.i_stat, t.i_mask_v,
        s.mc_max, static_cast<int>(t.tx_writes), static_cast<ull>(relaxed(g_dirty_ram_blocks_run)),
        static_cast<ull>(s.dirty_insns), static_cast<ull>(relaxed(g_dirty_pump_max_gap_insns)),
        static_cast<ull>(relaxed(g_dirty_pump_count)), c1, tg1, mode1 & 0xFFFFu, (mode1 >> 8) & 3u,
        (mode1 >> 4) & 1u, static_cast<ull>(fired1));
    // The fatal member is printed without quotes because fatal_text supplies either a quoted
    // string or the bare word null. The limit of 2 matches the policy: one successful dump for
    // hard freezes and one shared by the other kinds.
    pos = put(
        s_text, pos, kTextCap,
        "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  "
        "\"bail_top_site_sp\":\"0x%08X\",\n"
        "  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n"
        "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  "
        "\"bail_first_frame\":%u,\n"
        "  \"bail_first_in_exc\":%u,\n  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  "
        "\"ra_tw_pc\":\"0x%08X\",\n"
        "  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  "
        "\"ra_tw_sp\":\"0x%08X\",\n"
        "  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
        "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
        "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  "
        "\"bail_anomaly\":%llu,\n"
        "  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  "
        "\"suppressed_freeze_events\":%u,\n"
        "  \"automatic_freeze_dump_limit\":%u,\n  \"fatal\":%s,\n  \"ring\":[\n",
        top_ra, top_pc, top_site_sp, top_guest_sp, static_cast<ull>(top_count), top_unique,
        relaxed(g_bail_first_site_ra), relaxed(g_bail_first_wild_pc), relaxed(g_bail_first_frame),
        relaxed(g_bail_first_in_exc), relaxed(g_ra_tw_latched), relaxed(g_ra_tw_site), relaxed(g_ra_tw_pc),
        relaxed(g_ra_tw_prev_ra), relaxed(g_ra_tw_frame), relaxed(g_ra_tw_in_exc), relaxed(g_ra_tw_sp),
        static_cast<ull>(&g_vblank_raise_count ? relaxed(g_vblank_raise_count) : 0), static_cast<ull>(relaxed(g_vblank_deliver_count)),
        static_cast<ull>(relaxed(g_vblank_ack_count)), static_cast<ull>(relaxed(g_irq_deliver_count)),
        static_cast<ull>(s.tcp_ms), static_cast<u32>(debug_server_get_tcp_drops()),
        static_cast<ull>(relaxed(g_psx_bail_first)), static_cast<ull>(relaxed(g_psx_bail_resolved)),
        static_cast<ull>(relaxed(g_psx_bail_flattened)), static_cast<ull>(relaxed(g_psx_bail_anomaly)),
        s_policy.dumps_ok, s_policy.dumps_failed, s_policy.suppressed, 2u, fatal);
    // Runs from oldest to newest. While paused the count is 0 and the array is written empty.
    for (unsigned i = 0; i < s_ring_count; i++)
        pos = put_sample(s_text, pos, kTextCap, s_ring[(s_ring_head + kRing - s_ring_count + i) % kRing],
                         i + 1 == s_ring_count);
    pos = put(s_text, pos, kTextCap, "  ],\n");
    // The formatter returns a length relative to the pointer it was given, so pos is added back.
    pos = hb_format_cpu_scratchpad(s_text + pos, kTextCap - pos) + pos;
    pos = put(s_text, pos, kTextCap, "\n}\n");
    std::string err;
    // err is not examined: the next tick writes the file anew.
    Velkaroth::platform::write_file_durable("psx_freeze_heartbeat.json", std::string_view(s_text, pos), err);
}

// One full pass. The sample enters the ring before the judgement, so the newest window entry is
// always the current tick.
void heartbeat_tick_once() {
    const Tick t = read_tick();
    s_ring[s_ring_head] = t.s;
    s_ring_head = (s_ring_head + 1) % kRing;
    if (s_ring_count < kRing) s_ring_count++;
    u32 kind = 0;
    const bool paused = s_paused.load(std::memory_order_relaxed) != 0;
    if (paused) {
        // Dropping the history keeps the standstill of a pause from being judged as a freeze
        // afterwards: 20 fresh samples are needed before the classifier runs again. The head can
        // stay where it is, since entries are located from the count.
        s_ring_count = 0;
        s_last_wedge_kind.store(0);
    } else if (s_ring_count >= kWindow) {
        FreezeWindowRecord w[kWindow];
        for (unsigned i = 0; i < kWindow; i++) {
            const Sample &s = s_ring[(s_ring_head + kRing - kWindow + i) % kRing];
            w[i] = {s.frame, s.exc_re, s.dirty_insns, s.cur_fn, s.store_pc};
        }
        // The first pass gives -1 for an unknown diversity. Only a spin verdict pays for the walk
        // over the profile samples; the other verdicts do not depend on it.
        kind = static_cast<u32>(freeze_wedge_classify(w, kWindow, -1, mdec_recently_active));
        if (kind == kWedgeSpin) {
            const u64 first = s_ring[(s_ring_head + kRing - kWindow) % kRing].gcp_total;
            // Counts the functions seen between the window's oldest sample and now. More than 8
            // different ones turn the spin verdict into healthy, since code that moves around that
            // much is not a tight loop.
            const int div =
                freeze_window_fn_diversity(first, t.s.gcp_total, guest_cycle_profile_oldest(), gcp_sample_fn);
            kind = static_cast<u32>(freeze_wedge_classify(w, kWindow, div, mdec_recently_active));
        }
    }
    // While paused the policy is not consulted at all, so an open episode neither ages nor closes.
    if (!paused && freeze_dump_policy_observe(&s_policy, kind, psx_fatal_reason() != nullptr)) {
        // Stored before the dump starts, so that freeze_heartbeat_last_kind already answers with
        // the kind being dumped.
        s_last_wedge_kind.store(kind);
        const int ok = freeze_dump_write(t.s.wall, t.s.frame, t.s.cyc, t.s.exc_re, t.s.cur_fn, t.s.store_pc,
                                         t.s.i_stat, t.i_mask_v, t.in_exc, t.total_checks, t.dispatch_count,
                                         t.exc_entries, t.s.sio_stat, t.s.sio_ctrl,
                                         static_cast<u32>(t.sio_card_active), t.s.mc_max, t.tx_writes);
        // Every request by the policy must be answered here: the result clears pending_kind and
        // decides whether this class of dump may happen again.
        freeze_dump_policy_record_result(&s_policy, ok);
    }
    write_heartbeat_file(t);
}

size_t peek_json(char *buf, size_t pos, size_t size, u32 addr, u32 len) {
    return hb_append_ram_peek(buf, pos, size, addr, len);
}

} // namespace

// For the dumps: the heartbeat ring's samples in the heartbeat file's form, and the kind.
size_t freeze_heartbeat_ring_text(char *buf, size_t size) {
    // Oldest first, like the ring in the status file. buf needs at least one byte, because the
    // terminator is set even for an empty ring.
    size_t pos = 0;
    buf[0] = 0;
    for (unsigned i = 0; i < s_ring_count; i++)
        pos = put_sample(buf, pos, size, s_ring[(s_ring_head + kRing - s_ring_count + i) % kRing],
                         i + 1 == s_ring_count);
    return pos;
}
u32 freeze_heartbeat_last_kind() { return s_last_wedge_kind.load(); }
const char *freeze_heartbeat_backend() { return s_backend; }
void freeze_heartbeat_set_last_kind(u32 kind) { s_last_wedge_kind.store(kind); }
// Takes a fresh snapshot outside the heartbeat's rhythm; nothing is added to the ring. Every
// pointer is written unconditionally, so none may be null.
void freeze_heartbeat_sample_now(i64 *wall, u64 *frame, u64 *cyc, u64 *exc_re, u32 *cur_fn, u32 *store_pc,
                                 u32 *istat, u32 *imask, u32 *in_exc, u64 *checks, u32 *dispatch,
                                 u64 *entries, u16 *sstat, u16 *sctrl, u32 *card, u32 *mc, u32 *tx) {
    const Tick t = read_tick();
    *wall = t.s.wall;
    *frame = t.s.frame;
    *cyc = t.s.cyc;
    *exc_re = t.s.exc_re;
    *cur_fn = t.s.cur_fn;
    *store_pc = t.s.store_pc;
    *istat = t.s.i_stat;
    *imask = t.i_mask_v;
    *in_exc = t.in_exc;
    *checks = t.total_checks;
    *dispatch = t.dispatch_count;
    *entries = t.exc_entries;
    *sstat = t.s.sio_stat;
    *sctrl = t.s.sio_ctrl;
    *card = static_cast<u32>(t.sio_card_active);
    *mc = t.s.mc_max;
    *tx = t.tx_writes;
}
void freeze_dump_capture_prepare(void); // freeze_dump.cpp: the stack capture of the starting thread

extern "C" {

// kWedgeNone has no name of its own and yields "unknown", like any value outside the enum.
const char *freeze_wedge_kind_name(u32 kind) {
    switch (kind) {
    case kWedgeHard:
        return "hard_freeze";
    case kWedgeReentry:
        return "reentry_storm";
    case kWedgeSlow:
        return "slow_frames";
    case kWedgeFatal:
        return "fatal";
    case kWedgeSpin:
        return "spin_freeze";
    default:
        return "unknown";
    }
}

// Judges a window ordered oldest to newest and returns 0 for healthy. The order of the tests sets
// the priority: a standing frame counter first, then exception reentry, then slow frames, and a
// spin only if frames still flow.
int freeze_wedge_classify(const FreezeWindowRecord *w, int count, int diversity, int (*mdec_active)(int)) {
    if (!w || count < 2) return 0;
    const FreezeWindowRecord &o = w[0], &n = w[count - 1];
    // Also catches a frame counter that went backwards. Past this line at least one frame has gone
    // by, so the division below cannot be by zero.
    if (n.frame <= o.frame) return kWedgeHard;
    const u64 frames = n.frame - o.frame;
    const u64 re = n.exc_re > o.exc_re ? n.exc_re - o.exc_re : 0;
    // Integer division per frame: over 2 frames, 40001 blocks give 20000 and pass, 40002 give
    // 20001 and count as a storm.
    if (re / frames > 20000) return kWedgeReentry;
    // Fewer than 10 frames in the roughly 1.9 s of a full window means about 5 per second or less.
    if (frames < 10) return kWedgeSlow;
    // A spin needs function, store address and dirty RAM instruction count to be identical in all
    // samples; one difference anywhere proves progress.
    for (int i = 1; i < count; i++)
        if (w[i].cur_fn != o.cur_fn || w[i].store_pc != o.store_pc || w[i].dirty_insns != o.dirty_insns)
            return 0;
    if (diversity != -1 && diversity > 8) return 0;
    const u64 capped = frames > 4294967294ull ? 4294967294ull : frames;
    // Video decoding can look like a spin from outside, so activity reported by the callback
    // clears the verdict. It is asked with the frame span plus one: 100 frames give 101. A null
    // callback skips this test.
    if (mdec_active && mdec_active(static_cast<int>(capped + 1))) return 0;
    return kWedgeSpin;
}

// Counts distinct functions among profile samples first to end - 1. The result is 1 to 8, 9 for
// "more than 8", or -1 when no usable sample exists, which the classifier treats as unknown and
// not as low diversity.
int freeze_window_fn_diversity(u64 first, u64 end, u64 oldest, FreezeSampleReader reader) {
    if (!reader) return -1;
    // Samples before oldest have been overwritten; starting there avoids asking the reader for
    // numbers it must refuse.
    if (first < oldest) first = oldest;
    u32 seen[8];
    int distinct = 0, counted = 0;
    for (u64 n = first; n < end; n++) {
        u32 fn = 0;
        int flagged = 0;
        // Flagged samples were taken inside an exception. Counting handler functions would make a
        // spinning game look varied.
        if (!reader(n, &fn, &flagged) || flagged) continue;
        counted++;
        int i = 0;
        while (i < distinct && seen[i] != fn)
            i++;
        if (i < distinct) continue;
        // A ninth function settles the classifier's test for more than 8, and returning here keeps
        // seen within its 8 entries.
        if (distinct == 8) return 9;
        seen[distinct++] = fn;
    }
    return counted ? distinct : -1;
}

// Adapts the profile to FreezeSampleReader. Bit 0 of flags is the in-exception mark set by
// gcp_record; 0 is returned for a sample no longer held.
int gcp_sample_fn(u64 seq, u32 *fn, int *flagged) {
    GuestCycleSample s;
    if (!guest_cycle_profile_get(seq, &s)) return 0;
    *fn = s.fn;
    *flagged = s.flags & 1;
    return 1;
}

// Returns 1 when the caller should dump now. An episode runs from the first wedged tick to 20
// healthy ticks in a row and asks for one dump, plus a second if it worsens into a hard freeze. A
// fatal stop freezes the policy's state.
int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int fatal) {
    if (!p || fatal) return 0;
    if (kind == 0) {
        // The 20th healthy tick in a row closes the episode, about two seconds. Ticks without a
        // full window arrive as kind 0 and count as healthy.
        if (p->in_episode && ++p->healthy_run > 19) p->healthy_run = p->episode_kind = p->in_episode = 0;
        return 0;
    }
    if (kind != 1 && kind != 2 && kind != 3 && kind != 5) return 0;
    // A single wedged tick restarts the healthy count, so a flickering verdict remains one
    // episode.
    p->healthy_run = 0;
    if (p->in_episode) {
        // Inside an episode only the step from another kind to hard freeze (1) is news. Setting
        // episode_kind to 1 then keeps that step from firing twice.
        if (kind != 1 || p->episode_kind == 1) return 0;
        p->episode_kind = 1;
        if (p->hard_disabled) {
            p->suppressed++;
            return 0;
        }
        p->pending_kind = 1;
        return 1;
    }
    p->in_episode = 1;
    p->episode_kind = kind;
    // Hard freezes have their own switch; reentry, slow and spin share the other. A suppressed
    // episode still opens, so it is counted once and not on every tick.
    if (kind == 1 ? p->hard_disabled : p->other_disabled) {
        p->suppressed++;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

// Closes the request that observe opened. With nothing pending the call does nothing, so a dump
// made by other means does not use up the budget.
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok) {
    if (!p || !p->pending_kind) return;
    const bool hard = p->pending_kind == 1;
    if (ok) {
        // One success is enough: the class is switched off for good and later episodes of it only
        // raise suppressed.
        p->dumps_ok++;
        (hard ? p->hard_disabled : p->other_disabled) = 1;
    } else {
        p->dumps_failed++;
        // Nothing resets these counts, so the third failure of a class switches it off even if the
        // failures lie far apart.
        u32 &run = hard ? p->hard_fail_run : p->other_fail_run;
        if (++run >= 3) (hard ? p->hard_disabled : p->other_disabled) = 1;
        // Ending the episode after a failure lets the very next wedged tick ask again instead of
        // waiting for a recovery.
        p->healthy_run = p->episode_kind = p->in_episode = 0;
    }
    p->pending_kind = 0;
}

// Appends guest memory as a JSON object. At most 1024 bytes are requested, and len reports what
// the peek delivered, not what was asked for.
size_t hb_append_ram_peek(char *buf, size_t pos, size_t size, u32 addr, u32 len) {
    u8 bytes[1024];
    const u32 n = crash_guest_peek(addr, len > 1024 ? 1024 : len, bytes);
    pos = put(buf, pos, size, "{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", addr, n);
    static const char digits[] = "0123456789abcdef";
    // Each round needs two digits and a terminator. With a short buffer the hex text ends early,
    // on a whole byte.
    for (u32 i = 0; i < n && pos + 3 < size; i++) {
        buf[pos++] = digits[bytes[i] >> 4];
        buf[pos++] = digits[bytes[i] & 15];
        buf[pos] = 0;
    }
    return put(buf, pos, size, "\"}");
}

// Writes the cpu, scratchpad and ram_peeks members without a trailing comma or newline; the caller
// adds what follows. A null buffer or one under 64 bytes yields length 0.
size_t hb_format_cpu_scratchpad(char *buf, size_t size) {
    if (!buf || size < 64) {
        if (buf && size) buf[0] = 0;
        return 0;
    }
    const CPUState *c = debug_cpu_ptr;
    // cop0 12, 13 and 14 are status, cause and exception PC. Without a CPU state all registers are
    // printed as 0, so the members keep their shape.
    const u32 sr = c ? c->cop0[12] : 0;
    size_t pos = put(buf, 0, size,
                     "  "
                     "\"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                     "\"cause\":\"0x%08X\","
                     "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                     c ? c->pc : 0, c ? c->hi : 0, c ? c->lo : 0, sr, c ? c->cop0[13] : 0,
                     c ? c->cop0[14] : 0, sr & 1u, (sr >> 10) & 1u);
    for (int i = 0; i < 32; i++)
        pos = put(buf, pos, size, "%s\"0x%08X\"", i ? "," : "", c ? c->gpr[i] : 0);
    pos = put(buf, pos, size, "]},\n  \"scratchpad\":\"");
    if (const u8 *sp = memory_get_scratchpad_ptr()) {
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 1024 && pos + 3 < size; i++) {
            buf[pos++] = digits[sp[i] >> 4];
            buf[pos++] = digits[sp[i] & 15];
            buf[pos] = 0;
        }
    }
    pos = put(buf, pos, size, "\"");
    // Registers 31 and 16 are ra and s0. A wedged guest may leave odd values in them, so both are
    // aligned down to a word before use as addresses.
    const u32 ra = c ? c->gpr[31] : 0, s0 = c ? c->gpr[16] : 0, ra4 = ra & ~3u, s04 = s0 & ~3u;
    pos = put(buf, pos, size, ",\n  \"ram_peeks\":{\"ra\":");
    // Shows 32 bytes on each side of ra: 0x80010008 starts at 0x8000FFE8. Below 32 the start stays
    // at ra itself, since the unsigned subtraction would wrap.
    pos = peek_json(buf, pos, size, ra4 < 32 ? ra4 : ra4 - 32, 64);
    pos = put(buf, pos, size, ",\"s0\":");
    pos = peek_json(buf, pos, size, s04 < 16 ? s04 : s04 - 16, 48);
    pos = put(buf, pos, size, ",\"jal_target\":");
    u8 b[4];
    u32 target = 0, tlen = 0;
    // On MIPS, ra points past the delay slot, so the call sits 8 bytes before it. The test for ra
    // above 7 keeps that address from wrapping below zero.
    if (ra > 7 && crash_guest_peek(ra4 - 8, 4, b) == 4) {
        const u32 w = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
                      static_cast<u32>(b[3]) << 24;
        // This range covers the opcodes of J and JAL. A call through a register carries no target
        // in its word; target and length then stay 0.
        if (w >= 0x08000000u && w <= 0x0FFFFFFFu) {
            // The low 26 bits are a word index within the 256 MB region of the call: word
            // 0x0C005000 at 0x80010000 leads to 0x80014000.
            target = ((ra4 - 8) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            tlen = 64;
        }
    }
    pos = peek_json(buf, pos, size, target, tlen);
    pos = put(buf, pos, size, ",\"overlay_80165000\":");
    pos = peek_json(buf, pos, size, 0x80165000u, 64);
    return put(buf, pos, size, "}");
}

// Takes effect at the next tick; a tick that has already read the flag finishes under the old
// value.
void freeze_heartbeat_set_paused(int paused) { s_paused.store(paused ? 1 : 0, std::memory_order_relaxed); }

// Starts the thread once; further calls return at once. A null or empty name keeps the default
// backend name.
void freeze_heartbeat_start(const char *name) {
    if (s_started.load()) return;
    if (name && *name) {
        // The name must be complete before the thread exists, because the thread reads s_backend
        // without a lock. strncpy may leave out the terminator, hence the next line.
        std::strncpy(s_backend, name, sizeof s_backend - 1);
        s_backend[sizeof s_backend - 1] = 0;
    }
    freeze_dump_capture_prepare();
    try {
        std::thread([] {
            for (;;) {
                heartbeat_tick_once();
                // The pause comes after the work, so the real period is 100 ms plus the duration
                // of the tick, longer when a dump was written.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }).detach();
        // Set only once the thread exists, so a failed creation leaves the way open for another
        // attempt.
        s_started.store(1);
    } catch (...) {
        // No thread: the heartbeat stays off; a later start tries again.
    }
}

// Works on the same ring, policy and file as the thread, so repeated calls fill the window and can
// trigger a real dump.
void freeze_heartbeat_tick_for_test(void) { heartbeat_tick_once(); }

void freeze_heartbeat_set_kind_for_test(u32 kind) { s_last_wedge_kind.store(kind); }
const FreezeDumpPolicy *freeze_heartbeat_policy(void) { return &s_policy; }

} // extern "C"
