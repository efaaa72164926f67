// Idle skipping. A loop that only waits for an interrupt shows up at the interrupt check as the
// same resume PC visited again and again, each iteration taking the same cycles, touching no
// device and changing at most one register (or one audited memory word) by exactly -1. Once six
// visits agree, guest time jumps to the next event that can raise an enabled interrupt, and the
// counter is lowered as if the skipped iterations had run. A quiet loop with several check points
// (no store, no device access, no register change, its code read back and found to only read)
// jumps to just before the next event of any device instead. So does a loop that polls device
// registers whose values only an event changes, touching nothing else, its one pass followed
// from its code: its passes are run at once, each access counted and traced as it would have
// been. Every doubt means no skip.
#include "core/idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/mmio_quiet.h"
#include "core/scheduler.h"
#include "core/slicing.h"
#include "core/timeline.h"
#include "cdrom.h"
#include "host.h"
#include "sio.h"
#include "state.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

PSX_SWITCH_DEFINE(g_idle_skip_enabled);
int g_idle_skip_ext = -1;
int g_idle_note_suppress;

u64 g_idle_skip_count;
u64 g_idle_skip_poll_count;
u64 g_idle_skip_cycles;
u32 g_idle_skip_last_pc;
u32 g_idle_skip_last_quantum;

static constexpr u32 kNone = 0xFFFFFFFFu;
static constexpr i32 kNoPattern = -2; // progress: no usable pattern
static constexpr i32 kNoChange = -1;  // progress: no register changes
static constexpr u32 kMaxQuantum = 32768;
static constexpr u64 kMaxSkip = 1200000;
static constexpr u32 kStreakCap = 999999;
static constexpr u32 kMaxEdges = 8;
static constexpr u32 kQuietBlockMax = 16; // instructions read back per block of a quiet loop

// Hooks: by default no writer and a tracker that never tracks anything.
static PsxIdleHostWriter s_idle_host_write;
static int s_dummy_track;
static const u32 s_no_store = kNone;
static int *s_track = &s_dummy_track;
static const u32 *s_last_addr = &s_no_store;
static const u32 *s_last_val = &s_no_store;
static u32 s_idle_sites[PSX_IDLE_SITES_MAX];
static int s_idle_site_count;

// The candidate loop. The snapshot holds what the previous visit saw; the pattern (quantum,
// progress, delta, memory progress, edges) is what the last iteration did, and the streak counts
// consecutive iterations equal to it.
static u32 s_idle_pc; // check-point PC of the candidate, 0 = none
static u8 s_idle_have_snap;
static u32 s_idle_gpr[32]; // 1..31 used
static u32 s_idle_hi, s_idle_lo;
static u64 s_idle_last_cycle, s_idle_last_stores, s_idle_last_mmio;
static u32 s_idle_quantum; // cycles per iteration
static i32 s_idle_progress_reg = kNoPattern;
static i32 s_idle_progress_delta;
static u32 s_idle_mem_progress;       // a memory counter drops by 1 per iteration
static u32 s_idle_store_addr = kNone; // the previous iteration's counter store
static u32 s_idle_store_val;
static u32 s_idle_streak;
static u32 s_idle_edges;      // other check points passed since the last visit
static u32 s_idle_iter_edges; // the same, in the previous iteration
// Quiet loops: the other check points this iteration passed, those of the stored pattern, and
// whether the loop's code was read back as quiet (-1 not yet read, 0 no, 1 yes).
static u32 s_idle_edge_pcs[kMaxEdges];
static u32 s_idle_pattern_pcs[kMaxEdges];
static i32 s_idle_quiet = -1;
// Polling loops: the quiet device accesses and drive trace records at the previous visit, and
// per iteration in the stored pattern; whether one pass was followed through its code and found
// to poll (-1 not yet, 0 no, 1 yes).
static PsxMmioQuiet s_idle_last_quiet;
static u64 s_idle_last_trace, s_idle_last_events;
static PsxMmioQuiet s_idle_pattern_quiet;
static u64 s_idle_pattern_trace;
static i32 s_idle_polls = -1;
static u64 s_idle_pass_memory_ops; // loads and stores of one pass, as pass_only_polls followed it
// Set while a handler's visit is noted: there only polling loops are taken, since no interrupt
// can end a wait inside a handler.
static bool s_idle_handler;
static constexpr u32 kPollPathMax = 64; // instructions of one pass followed
// The polling loop skipped last (pc 0 = none) and the pass it made: met again, the loop is taken
// at its first pass alike, not after two.
struct PollMemo {
    u32 pc, q, edges;
    i32 progress;
    PsxMmioQuiet quiet;
    u64 trace;
    u32 pcs[kMaxEdges];
};
static PollMemo s_poll_memo;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static int env_first_is_1(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] == '1';
}

// Asked at every visit that restarts detection: the switch is read once, out of line.
[[gnu::noinline, gnu::cold]] static void read_ext() { g_idle_skip_ext = env_first_is_1("PSX_IDLE_SKIP_EXT"); }

static inline int ext_enabled() {
    if (g_idle_skip_ext < 0) read_ext();
    return g_idle_skip_ext > 0;
}

static bool is_counter_site(u32 pc) {
    for (int i = 0; i < s_idle_site_count; ++i)
        if (s_idle_sites[i] == pc) return true;
    return false;
}

// A word the detector may write back: aligned, in RAM below 8 MiB or in the scratchpad.
static bool counter_address_ok(u32 a) {
    if (a & 3u) return false;
    return (a & 0x1F800000u) == 0 || (a & 0x1FFFFC00u) == 0x1F800000u;
}

// An instruction a quiet loop may hold besides its branches: arithmetic that cannot trap, moves
// from HI/LO and loads. No store, call, return, system call or coprocessor access.
static bool quiet_instruction(u32 w) {
    const u32 op = w >> 26;
    if (op == 0) {
        const u32 f = w & 63u;
        return f == 0x00 || f == 0x02 || f == 0x03 || f == 0x04 || f == 0x06 || f == 0x07 || f == 0x10 ||
               f == 0x12 || f == 0x21 || (f >= 0x23 && f <= 0x27) || f == 0x2A || f == 0x2B;
    }
    return (op >= 0x09 && op <= 0x0F) || (op >= 0x20 && op <= 0x26);
}

// 1 for a branch a quiet loop may hold (conditional, or j), -1 for any other jump, 0 otherwise.
static int quiet_branch(u32 w) {
    const u32 op = w >> 26, rt = (w >> 16) & 31u;
    if (op == 0x01) return rt <= 1u ? 1 : -1;
    if (op == 0x02 || (op >= 0x04 && op <= 0x07)) return 1;
    if (op == 0x03 || (op == 0 && ((w & 63u) == 0x08 || (w & 63u) == 0x09))) return -1;
    return 0;
}

static bool is_loop_pc(u32 a, u32 head, const u32 *pcs, u32 n) {
    if (a == head) return true;
    for (u32 i = 0; i < n; ++i)
        if (pcs[i] == a) return true;
    return false;
}

// The loop's code read back from memory: every block that starts at one of its check points
// reaches a branch within a few quiet instructions, its delay slot is quiet, and a jump stays
// among the check points. With nothing stored and no device touched, such a loop changes nothing
// until an event does.
static bool loop_code_is_quiet(u32 head, const u32 *pcs, u32 n) {
    for (u32 b = 0; b <= n; ++b) {
        const u32 start = b == 0 ? head : pcs[b - 1];
        bool ended = false;
        for (u32 i = 0; i < kQuietBlockMax && !ended; ++i) {
            const u32 at = start + 4u * i;
            u32 w = 0, slot = 0;
            if (!psx_peek_word(at, &w)) return false;
            const int br = quiet_branch(w);
            if (br < 0) return false;
            if (br == 0) {
                if (!quiet_instruction(w)) return false;
                continue;
            }
            if (!psx_peek_word(at + 4u, &slot) || !quiet_instruction(slot)) return false;
            if ((w >> 26) == 0x02 && !is_loop_pc(((at + 4u) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), head, pcs, n))
                return false;
            ended = true;
        }
        if (!ended) return false;
    }
    return true;
}

static bool store_instruction(u32 w) {
    const u32 op = w >> 26;
    return op == 0x28 || op == 0x29 || op == 0x2B;
}

// The register an instruction a polling loop may hold writes (0 for none).
static u32 written_reg(u32 w) {
    const u32 op = w >> 26;
    if (op == 0) return (w >> 11) & 31u;
    if ((op >= 0x09 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return (w >> 16) & 31u;
    return 0;
}

static bool names_reg(u32 w, u32 r) {
    const u32 op = w >> 26;
    if (op == 0x02 || op == 0x03) return false;
    return ((w >> 21) & 31u) == r || ((w >> 16) & 31u) == r || (op == 0 && ((w >> 11) & 31u) == r);
}

// The counter may only count down by one and be tested against zero.
static bool counter_use(u32 w, u32 r) {
    const u32 op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    if (op == 0x09) return rs == r && rt == r && (w & 0xFFFFu) == 0xFFFFu;
    if (op == 0x04 || op == 0x05) return (rs == r && rt == 0) || (rs == 0 && rt == r);
    if (op == 0x06 || op == 0x07) return rs == r && rt == 0;
    if (op == 0x01) return rs == r && rt <= 1u;
    return false;
}

// Whether the conditional branch or j at `at` is taken, its operands' values given.
static bool branch_taken(u32 w, u32 a, u32 b) {
    switch (w >> 26) {
    case 0x01: return ((w >> 16) & 1u) ? static_cast<i32>(a) >= 0 : static_cast<i32>(a) < 0;
    case 0x04: return a == b;
    case 0x05: return a != b;
    case 0x06: return static_cast<i32>(a) <= 0;
    case 0x07: return static_cast<i32>(a) > 0;
    default: return true; // j
    }
}

// One pass of a polling loop followed from its check point pc through its code, each branch's way
// worked out from the registers held at the check point: the pass must come back to pc within a
// few dozen instructions, holding only arithmetic that cannot trap, loads, stores (every store a
// pass made was a quiet device write, as the counts showed) and branches. A register a branch
// tests has, where it is tested, the value the check point shows when no later instruction of the
// pass writes it (the passes are alike); the counter, when there is one, is worked out exactly and
// must count down once. Any other way through the code means no skip.
static bool pass_only_polls(const CPUState *ctx, u32 pc, i32 counter) {
    const u32 r = counter > 0 ? static_cast<u32>(counter) : 0u;
    u32 tested[kPollPathMax], tested_at[kPollPathMax], n_tested = 0;
    u32 writes[kPollPathMax], n = 0, decrements = 0;
    u32 at = pc;
    u64 memory_ops = 0;
    auto take = [&](u32 w) {
        const u32 op = w >> 26;
        if ((op >= 0x20 && op <= 0x26) || store_instruction(w)) ++memory_ops;
        if (r && names_reg(w, r)) {
            if (!counter_use(w, r)) return false;
            if ((w >> 26) == 0x09) ++decrements;
        }
        writes[n++] = written_reg(w);
        return true;
    };
    while (n + 2 <= kPollPathMax) {
        u32 w = 0;
        if (!psx_peek_word(at, &w)) return false;
        const int br = quiet_branch(w);
        if (br < 0) return false;
        if (br == 0) {
            if (!(quiet_instruction(w) || store_instruction(w)) || !take(w)) return false;
            at += 4u;
            continue;
        }
        u32 slot = 0;
        if (!psx_peek_word(at + 4u, &slot) || quiet_branch(slot) != 0 || !(quiet_instruction(slot) || store_instruction(slot)))
            return false;
        const u32 rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, op = w >> 26;
        auto value = [&](u32 reg) { return reg == r ? ctx->gpr[reg] - decrements : ctx->gpr[reg]; };
        const bool taken = branch_taken(w, value(rs), op == 0x04 || op == 0x05 ? value(rt) : 0u);
        if (op != 0x02) {
            for (const u32 reg : {rs, (op == 0x04 || op == 0x05) ? rt : 0u})
                if (reg != 0 && reg != r) {
                    tested[n_tested] = reg;
                    tested_at[n_tested++] = n;
                }
        }
        if (!take(w) || !take(slot)) return false;
        const u32 next = op == 0x02 ? ((at + 4u) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)
                         : taken    ? at + 4u + (static_cast<u32>(static_cast<i32>(static_cast<i16>(w & 0xFFFFu))) << 2)
                                    : at + 8u;
        if (next == pc) {
            if (r ? decrements != 1 : false) return false;
            for (u32 i = 0; i < n_tested; ++i)
                for (u32 j = tested_at[i]; j < n; ++j)
                    if (writes[j] == tested[i]) return false;
            s_idle_pass_memory_ops = memory_ops;
            return true;
        }
        at = next;
    }
    return false;
}

static PsxMmioQuiet quiet_since(const PsxMmioQuiet &then) {
    const PsxMmioQuiet &q = g_mmio_quiet;
    return PsxMmioQuiet{q.accesses - then.accesses, q.stores - then.stores, q.cdrom - then.cdrom, q.sio - then.sio};
}

static bool same_quiet(const PsxMmioQuiet &a, const PsxMmioQuiet &b) {
    return a.accesses == b.accesses && a.stores == b.stores && a.cdrom == b.cdrom && a.sio == b.sio;
}

// Device accesses and stores as detection counts them: quiet ones left out. So are the words a
// channel running beside the CPU stored into RAM where, since the last look, the CPU stored
// nothing and polled a quiet register: only a polling pass can then skip, and one that may read
// what those words change does not (skip_polling), while any other loop sees them as stores.
static u64 loud_mmio() { return g_mmio_access_count - g_mmio_quiet.accesses; }
static u64 s_seen_stores, s_seen_async, s_seen_quiet, s_async_left_out;
[[gnu::always_inline]] static inline u64 loud_stores() {
    const u64 all = g_guest_store_count - g_mmio_quiet.stores, async = g_dma_async_stores - s_seen_async;
    if (__builtin_expect(async != 0, 0)) {
        if (all - s_seen_stores == async && g_mmio_quiet.accesses != s_seen_quiet) s_async_left_out += async;
        s_seen_async = g_dma_async_stores;
    }
    s_seen_stores = all;
    s_seen_quiet = g_mmio_quiet.accesses;
    return all - s_async_left_out;
}
static u64 trace_seq() { return cdrom_debug_get_trace(nullptr); }

static void forget_candidate() {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_edges = 0;
}

static void reset_pattern() {
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = kNoPattern;
    s_idle_progress_delta = 0;
    s_idle_mem_progress = 0;
}

static void set_refs(u64 now, u64 stores, u64 mmio) {
    s_idle_last_cycle = now;
    s_idle_last_stores = stores;
    s_idle_last_mmio = mmio;
    s_idle_last_quiet = g_mmio_quiet;
    s_idle_last_trace = trace_seq();
    s_idle_last_events = g_psx_tl_counters.events;
}

// Detection starts afresh with pc as the candidate.
// The polling references are taken with the snapshot at the next visit: a restart, the common
// visit, leaves them.
static void restart_at(u32 pc, u64 now, u64 stores, u64 mmio) {
    s_idle_pc = pc;
    reset_pattern();
    s_idle_have_snap = 0;
    s_idle_store_addr = kNone;
    s_idle_edges = 0;
    s_idle_last_cycle = now;
    s_idle_last_stores = stores;
    s_idle_last_mmio = mmio;
}

[[gnu::always_inline]] static inline bool tracking_wanted() {
    return ext_enabled() && s_idle_host_write && s_track != &s_dummy_track;
}

static void snap_registers(const CPUState *ctx) {
    std::memcpy(&s_idle_gpr[1], &ctx->gpr[1], 31 * sizeof(u32));
    s_idle_hi = ctx->hi;
    s_idle_lo = ctx->lo;
}

// The switch and the core's own modes, read at every visit. Network play and the self-check,
// which also keep skipping off, are asked only where a skip would be made: watching a loop
// changes nothing in the machine.
static bool watching_allowed_now() {
    return !g_ls_replay_active && g_idle_note_suppress == 0 &&
           (g_idle_skip_enabled > 0 || (g_idle_skip_enabled < 0 && psx_idle_skip_is_enabled()));
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

int psx_idle_skip_is_enabled(void) {
    if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_first_is_1("PSX_IDLE_SKIP");
    return g_idle_skip_enabled > 0;
}

void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer) { s_idle_host_write = writer; }

void psx_idle_skip_set_store_tracker(int *flag, u32 *last_addr, u32 *last_val) {
    s_track = flag ? flag : &s_dummy_track;
    s_last_addr = last_addr ? last_addr : &s_no_store;
    s_last_val = last_val ? last_val : &s_no_store;
}

void psx_idle_skip_set_store_counter_sites(const u32 *sites, int count) {
    if (!sites || count < 0) count = 0;
    if (count > PSX_IDLE_SITES_MAX) count = PSX_IDLE_SITES_MAX;
    if (count) std::memcpy(s_idle_sites, sites, static_cast<size_t>(count) * sizeof(u32));
    s_idle_site_count = count;
}

void psx_idle_skip_reset_detector(u64 cycle) {
    forget_candidate();
    s_poll_memo = PollMemo{};
    s_idle_progress_reg = kNoPattern;
    s_idle_quiet = -1;
    s_idle_last_cycle = cycle;
}

// A polling loop's passes run at once: to just before the next event of any device, and never
// past the counter's last useful value. Every access a pass made is counted again, and the drive's
// trace and the serial port's poll count take the records and reads the passes would have made.
static void skip_polling(CPUState *ctx, u32 pc, u32 q, u32 edges, const PsxMmioQuiet &per, u64 trace_per) {
    const i32 reg = s_idle_progress_reg;
    if (s_idle_mem_progress || reg == kNoPattern || per.cdrom != trace_per) return;
    if (edges && std::memcmp(s_idle_pattern_pcs, s_idle_edge_pcs, edges * sizeof(u32)) != 0) return;
    if (s_idle_polls < 0) s_idle_polls = pass_only_polls(ctx, pc, reg);
    if (!s_idle_polls || (per.cdrom && !cdrom_trace_can_repeat(static_cast<u32>(per.cdrom)))) return;
    // the MDEC's output lands in RAM word by word: a pass that reads RAM would see it come
    if (dma_mdec_moving() && s_idle_pass_memory_ops != per.accesses) return;
    u32 d = devices_cycles_to_next_any_event();
    const u64 now = psx_cyc_now(), synced = psx_devices_synced_cycle();
    const u64 lag = now > synced ? now - synced : 0;
    if (lag >= d) return;
    d -= static_cast<u32>(lag);
    if (d <= q) return;
    u64 n = (d - 1) / q; // every access of the passes before the event
    if (reg > 0) {
        const i32 v = static_cast<i32>(ctx->gpr[reg]);
        if (v < 2) return;
        if (n > static_cast<u64>(v - 1)) n = static_cast<u64>(v - 1);
    }
    if (n > kMaxSkip / q) n = kMaxSkip / q;
    if (n == 0 || psx_netplay_active() || psx_selfcheck_enabled()) return;

    if (reg > 0) ctx->gpr[reg] -= static_cast<u32>(n);
    g_mmio_access_count += n * per.accesses;
    g_guest_store_count += n * per.stores;
    g_mmio_quiet.accesses += n * per.accesses;
    g_mmio_quiet.stores += n * per.stores;
    g_mmio_quiet.cdrom += n * per.cdrom;
    g_mmio_quiet.sio += n * per.sio;
    if (per.cdrom) cdrom_trace_repeat(static_cast<u32>(per.cdrom), n, q);
    if (per.sio) sio_note_quiet_reads(n * per.sio);
    const u64 skip = n * q;
    ++g_idle_skip_count;
    ++g_idle_skip_poll_count;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = q;
    psx_advance_cycles(static_cast<u32>(skip));

    s_poll_memo.pc = pc;
    s_poll_memo.q = q;
    s_poll_memo.edges = edges;
    s_poll_memo.progress = reg;
    s_poll_memo.quiet = per;
    s_poll_memo.trace = trace_per;
    std::memcpy(s_poll_memo.pcs, s_idle_edge_pcs, edges * sizeof(u32));
    s_idle_streak = 0;
    snap_registers(ctx);
    s_idle_store_addr = kNone;
    s_idle_have_snap = 1;
    set_refs(psx_get_cycle_count(), loud_stores(), loud_mmio());
}

static void note_check_watch(CPUState *ctx, u32 pc, u64 mmio, u64 stores);

void psx_idle_note_check(CPUState *ctx, u32 pc) {
    // The common visits, at nearly every check of code that polls a device or stores as it goes:
    // a device register was accessed since the previous visit, or a store was made where no
    // counter site can take it, so detection starts afresh here, as the whole test below would
    // decide. Network play is absent and the self-check switches idle skipping off, so the switch
    // and the core's own modes tell all that test would.
    const u64 mmio = loud_mmio(), stores = loud_stores();
    if ((mmio != s_idle_last_mmio || stores != s_idle_last_stores) && g_idle_skip_enabled > 0 &&
        !g_ls_replay_active && !g_idle_note_suppress && pc && (!in_exception || s_idle_handler) && !g_psx_call_bail &&
        !psx_precise_slicing_on() && !psx_lockstep_active()) {
        const bool tracking = tracking_wanted();
        if (mmio != s_idle_last_mmio || !tracking || s_idle_site_count == 0) {
            *s_track = tracking ? 1 : 0;
            restart_at(pc, psx_cyc_now(), stores, mmio);
            return;
        }
    }
    note_check_watch(ctx, pc, mmio, stores);
}

// The rest of a visit, out of line: the common visits above then save no registers for it.
[[gnu::noinline]] static void note_check_watch(CPUState *ctx, u32 pc, u64 mmio, u64 stores) {
    if (!watching_allowed_now()) return;
    if (pc == 0 || (in_exception && !s_idle_handler) || g_psx_call_bail || psx_precise_slicing_on() ||
        psx_lockstep_active()) {
        forget_candidate();
        return;
    }
    const u64 now = psx_cyc_now();

    // Audited store-counter loops: passes through the loop's other check points are edges.
    const u32 head = s_idle_pc ? s_idle_pc : pc;
    const bool tracking = tracking_wanted();
    *s_track = tracking ? 1 : 0;
    bool at_site = false;
    if (tracking && is_counter_site(head)) {
        if (s_idle_pc && pc != s_idle_pc && s_idle_edges < kMaxEdges && mmio == s_idle_last_mmio) {
            s_idle_edge_pcs[s_idle_edges++] = pc;
            return;
        }
        at_site = true;
    } else if (s_idle_pc && pc != s_idle_pc && s_idle_edges < kMaxEdges && stores == s_idle_last_stores &&
               mmio == s_idle_last_mmio) {
        // another check point of a loop that has stored nothing and touched no device so far
        s_idle_edge_pcs[s_idle_edges++] = pc;
        return;
    }

    // This visit's counter store, if any.
    bool have_store = false, restart = false;
    u32 store_addr = kNone, store_val = 0;
    const u64 new_stores = stores - s_idle_last_stores;
    if (new_stores == 1 && at_site && counter_address_ok(*s_last_addr)) {
        have_store = true;
        store_addr = *s_last_addr;
        store_val = *s_last_val;
    } else if (new_stores != 0) {
        restart = true;
    }
    if (restart || pc != s_idle_pc || mmio != s_idle_last_mmio) {
        restart_at(pc, now, stores, mmio);
        return;
    }
    if (!s_idle_have_snap) {
        snap_registers(ctx);
        s_idle_store_addr = have_store ? store_addr : kNone;
        s_idle_store_val = store_val;
        s_idle_iter_edges = s_idle_edges;
        reset_pattern();
        s_idle_edges = 0;
        s_idle_have_snap = 1;
        s_idle_last_cycle = now;
        s_idle_last_stores = stores;
        s_idle_last_quiet = g_mmio_quiet;
        s_idle_last_trace = trace_seq();
        s_idle_last_events = g_psx_tl_counters.events;
        return;
    }
    const PsxMmioQuiet polled = quiet_since(s_idle_last_quiet);
    const u64 trace = trace_seq() - s_idle_last_trace;
    const bool device_moved = g_psx_tl_counters.events != s_idle_last_events;

    // Register progress: nothing changed, or one register counting down by 1.
    i32 progress = kNoChange, delta = 0;
    if (ctx->hi != s_idle_hi || ctx->lo != s_idle_lo) {
        progress = kNoPattern;
    } else {
        // the whole file compared at once; where it differs, the first register that does, and
        // whether the rest is alike
        if (std::memcmp(&ctx->gpr[1], &s_idle_gpr[1], 31 * sizeof(u32)) != 0) {
            int r = 1;
            while (ctx->gpr[r] == s_idle_gpr[r])
                ++r;
            if (r < 31 && std::memcmp(&ctx->gpr[r + 1], &s_idle_gpr[r + 1], (31 - r) * sizeof(u32)) != 0) {
                progress = kNoPattern;
            } else {
                delta = static_cast<i32>(ctx->gpr[r] - s_idle_gpr[r]);
                progress = delta == -1 ? r : kNoPattern;
            }
        }
    }

    // Memory progress: the counter store drops by 1 from the previous iteration's.
    bool pattern_broken = false;
    u32 mem_progress = 0;
    if (!have_store) {
        if (s_idle_store_addr != kNone) progress = kNoPattern;
    } else {
        if (store_addr != s_idle_store_addr || static_cast<i32>(store_val) < 2 ||
            store_val != s_idle_store_val - 1)
            pattern_broken = true;
        mem_progress = 1;
        if (progress > 0 && ctx->gpr[progress] != store_val) pattern_broken = true;
    }

    // The pattern of this iteration against the stored one.
    const u32 q = static_cast<u32>(now - s_idle_last_cycle);
    const u32 edges = s_idle_edges;
    bool ready = false;
    if (pattern_broken) reset_pattern();
    if (progress == kNoPattern || q == 0 || q > kMaxQuantum) {
        reset_pattern();
    } else if (q == s_idle_quantum && progress == s_idle_progress_reg && delta == s_idle_progress_delta &&
               mem_progress == s_idle_mem_progress && edges == s_idle_iter_edges &&
               same_quiet(polled, s_idle_pattern_quiet) && (!polled.accesses || trace == s_idle_pattern_trace)) {
        if (s_idle_streak > kStreakCap) {
            ready = true;
        } else {
            // a polling pass is followed through its code: two alike in a row are enough
            ready = s_idle_streak >= (polled.accesses ? 1u : 3u);
            ++s_idle_streak;
        }
    } else {
        s_idle_quantum = q;
        s_idle_progress_reg = progress;
        s_idle_progress_delta = delta;
        s_idle_mem_progress = mem_progress;
        s_idle_streak = 1;
        std::memcpy(s_idle_pattern_pcs, s_idle_edge_pcs, edges * sizeof(u32));
        s_idle_quiet = -1;
        s_idle_pattern_quiet = polled;
        s_idle_pattern_trace = trace;
        s_idle_polls = -1;
        // the polling loop skipped last, met again: its first pass alike is enough
        const PollMemo &m = s_poll_memo;
        ready = polled.accesses && m.pc == pc && m.q == q && m.progress == progress && m.edges == edges &&
                same_quiet(m.quiet, polled) && m.trace == trace &&
                std::memcmp(m.pcs, s_idle_edge_pcs, edges * sizeof(u32)) == 0;
    }

    // The snapshot for the next visit.
    s_idle_store_addr = have_store ? store_addr : kNone;
    s_idle_store_val = store_val;
    s_idle_iter_edges = edges;
    snap_registers(ctx);
    s_idle_edges = 0;
    set_refs(now, stores, mmio);
    if (!ready) return;
    if (s_idle_handler && !polled.accesses) return;
    if (polled.accesses) {
        // a value polled before an event of this iteration may differ after it
        if (!device_moved) skip_polling(ctx, pc, q, edges, polled, trace);
        return;
    }
    // Several check points and no memory counter: only a quiet loop, taking the same way again.
    const bool quiet = !s_idle_mem_progress && edges != 0;
    if (quiet) {
        if (s_idle_progress_reg != kNoChange ||
            std::memcmp(s_idle_pattern_pcs, s_idle_edge_pcs, edges * sizeof(u32)) != 0)
            return;
        if (s_idle_quiet < 0) s_idle_quiet = loop_code_is_quiet(pc, s_idle_edge_pcs, edges);
        if (!s_idle_quiet) return;
    }

    // Distance to the event, from now: the devices count from their last catch-up. A quiet loop
    // reads memory, which a DMA transfer may change without an interrupt: it stops before that.
    u32 d = devices_cycles_to_next_idle_event();
    if (quiet) {
        u32 dma = dma_cycles_to_internal_event();
        // the controller's answer for a drive transfer is the run it reads, a word stored a cycle
        if (dma > 1 && dma_cdrom_transfer_active() && cdrom_dma_ready()) dma = 1;
        if (dma < d) d = dma;
    }
    const u64 synced = psx_devices_synced_cycle();
    const u64 lag = now > synced ? now - synced : 0;
    if (lag >= d) return;
    d -= static_cast<u32>(lag);
    if (d <= q) return;

    // Whole iterations: to just before the event when the loop has inner check points, else to
    // just after it; never past the counter's last useful value.
    u64 n = edges ? (d - 1) / q : (static_cast<u64>(d) + q - 1) / q;
    const i32 reg = s_idle_progress_reg;
    if (reg > 0) {
        const u32 v = ctx->gpr[reg];
        const u64 cap = v ? v - 1u : 0;
        if (n > cap) n = cap;
    }
    if (s_idle_mem_progress) {
        const u64 cap = static_cast<i32>(s_idle_store_val) > 1 ? s_idle_store_val - 1u : 0;
        if (n > cap) n = cap;
    }
    const u64 skip = n * q;
    if (n == 0 || skip > kMaxSkip || psx_netplay_active() || psx_selfcheck_enabled()) return;

    if (reg > 0) ctx->gpr[reg] -= static_cast<u32>(n);
    if (s_idle_mem_progress) s_idle_host_write(s_idle_store_addr, s_idle_store_val - static_cast<u32>(n));
    ++g_idle_skip_count;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = q;
    psx_advance_cycles(static_cast<u32>(skip));

    s_idle_streak = 0;
    snap_registers(ctx);
    if (s_idle_mem_progress)
        s_idle_store_val -= static_cast<u32>(n);
    else
        s_idle_store_addr = kNone;
    s_idle_have_snap = 1;
    set_refs(psx_get_cycle_count(), loud_stores(), loud_mmio());
}

void psx_idle_note_handler_check(CPUState *ctx, u32 pc) {
    s_idle_handler = true;
    psx_idle_note_check(ctx, pc);
    s_idle_handler = false;
}

} // extern "C"
