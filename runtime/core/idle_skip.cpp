// Idle skipping. A loop that only waits for an interrupt shows up at the interrupt check as the
// same resume PC visited again and again, each iteration taking the same cycles, touching no
// device and changing at most one register (or one audited memory word) by exactly -1. Once six
// visits agree, guest time jumps to the next event that can raise an enabled interrupt, and the
// counter is lowered as if the skipped iterations had run. A quiet loop with several check points
// (no store, no device access, no register change, its code read back and found to only read)
// jumps to just before the next event of any device instead. Every doubt means no skip.
#include "core/idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/slicing.h"
#include "host.h"
#include "state.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

PSX_SWITCH_DEFINE(g_idle_skip_enabled);
int g_idle_skip_ext = -1;
int g_idle_note_suppress;

u64 g_idle_skip_count;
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

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static int env_first_is_1(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] == '1';
}

static int ext_enabled() {
    if (g_idle_skip_ext < 0) g_idle_skip_ext = env_first_is_1("PSX_IDLE_SKIP_EXT");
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
}

// Detection starts afresh with pc as the candidate.
static void restart_at(u32 pc, u64 now, u64 stores, u64 mmio) {
    s_idle_pc = pc;
    reset_pattern();
    s_idle_have_snap = 0;
    s_idle_store_addr = kNone;
    s_idle_edges = 0;
    set_refs(now, stores, mmio);
}

static bool tracking_wanted() { return ext_enabled() && s_idle_host_write && s_track != &s_dummy_track; }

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
    s_idle_progress_reg = kNoPattern;
    s_idle_quiet = -1;
    s_idle_last_cycle = cycle;
}

void psx_idle_note_check(CPUState *ctx, u32 pc) {
    // The common visits, at nearly every check of code that polls a device or stores as it goes:
    // a device register was accessed since the previous visit, or a store was made where no
    // counter site can take it, so detection starts afresh here, as the whole test below would
    // decide. Network play is absent and the self-check switches idle skipping off, so the switch
    // and the core's own modes tell all that test would.
    const u64 mmio = g_mmio_access_count, stores = g_guest_store_count;
    if ((mmio != s_idle_last_mmio || stores != s_idle_last_stores) && g_idle_skip_enabled > 0 &&
        !g_ls_replay_active && !g_idle_note_suppress && pc && !in_exception && !g_psx_call_bail &&
        !psx_precise_slicing_on() && !psx_lockstep_active()) {
        const bool tracking = tracking_wanted();
        if (mmio != s_idle_last_mmio || !tracking || s_idle_site_count == 0) {
            *s_track = tracking ? 1 : 0;
            restart_at(pc, psx_cyc_now(), stores, mmio);
            return;
        }
    }
    if (!watching_allowed_now()) return;
    if (pc == 0 || in_exception || g_psx_call_bail || psx_precise_slicing_on() ||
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
        return;
    }

    // Register progress: nothing changed, or one register counting down by 1.
    i32 progress = kNoChange, delta = 0;
    if (ctx->hi != s_idle_hi || ctx->lo != s_idle_lo) {
        progress = kNoPattern;
    } else {
        int changed = 0;
        for (int r = 1; r < 32 && changed < 2; ++r) {
            if (ctx->gpr[r] == s_idle_gpr[r]) continue;
            if (++changed == 1) {
                delta = static_cast<i32>(ctx->gpr[r] - s_idle_gpr[r]);
                progress = delta == -1 ? r : kNoPattern;
            }
        }
        if (changed >= 2) progress = kNoPattern;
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
               mem_progress == s_idle_mem_progress && edges == s_idle_iter_edges) {
        if (s_idle_streak > kStreakCap) {
            ready = true;
        } else {
            ready = s_idle_streak >= 3;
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
    }

    // The snapshot for the next visit.
    s_idle_store_addr = have_store ? store_addr : kNone;
    s_idle_store_val = store_val;
    s_idle_iter_edges = edges;
    snap_registers(ctx);
    s_idle_edges = 0;
    set_refs(now, stores, mmio);
    if (!ready) return;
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
        const u32 dma = dma_cycles_to_internal_event();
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
    set_refs(psx_get_cycle_count(), g_guest_store_count, g_mmio_access_count);
}

} // extern "C"
