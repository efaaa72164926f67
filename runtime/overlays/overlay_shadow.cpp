// Shadow comparison: a candidate checked against the interpreter while the game runs. The
// interpreter executes the call for real while every memory access is recorded; the native function
// then runs on a copy of the context with those accesses replayed, and the two end states are
// compared. Also the clean-ups of escapes out of guest code and the native-call fingerprint ring.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/dirty_ram.h"
#include "core/scheduler.h"
#include "debug.h"
#include "gte.h"
#include "overlay_internal.h"

// Checks a native candidate by running one guest call twice from the same starting context.
// shadow_run leaves the interpreter's result in the caller's context and uses the native result
// only for the comparison, which raises or clears the candidate's passes. s_in_shadow and
// s_shadow_cand tell how far a run has got; the two escape fix-ups read them to undo a run that
// was jumped out of. save_state must come before any switch changes, because normal ends and
// escapes restore from the same s_saved. The fingerprint ring is separate: it keeps registers
// before and after a call and is written out as JSON.
PsxOverlayFingerprint s_fp = {0x14650fb0739d0383ull,
                              0x14650fb0739d0383ull,
                              0,
                              0,
                              0x14650fb0739d0383ull,
                              0,
                              0x14650fb0739d0383ull,
                              0,
                              0};

namespace ovl {

int s_in_shadow;
// Set only while the native side runs, otherwise -1, so an escape during the interpreter's
// recording blames no candidate.
int s_shadow_cand = -1;
u64 s_shadow_calls, s_divergences, s_shadow_skipped, s_interior_gated;
u32 s_escapes, s_escapes_native;
u32 s_detail_addr;
int s_detail_captured;

ShadowDetail s_detail;
ShadowRecord s_sdiv[kShadowRecords];
int s_sdiv_n;

namespace {

// Bounds the dispatcher calls that finish a native run which left through pc. A run cut off here
// keeps its non-zero pc, and that pc enters the comparison.
constexpr int kReplaySteps = 8192;

// What a shadow run saves and puts back.
struct Saved {
    int irq_suppress, irq_ratelimit, native_exec, phase, call_bail;
    u32 func_addr, irq_calls;
    u64 irq_suppressed;
};
// There is one slot, so shadow runs cannot nest: an inner save_state would overwrite what the
// outer run still has to put back.
Saved s_saved;
u64 s_epoch;
int s_sched_bail;
// True while the matching replay is open, which lets end_replays be called from any point and
// close only what was opened.
bool s_gte_replay, s_cycle_replay;

void save_state() {
    s_saved = {s_irq_suppress,  s_irq_ratelimit,           s_native_exec, g_exec_phase,
               g_psx_call_bail, g_debug_current_func_addr, s_irq_calls,   s_irq_suppressed};
}

// The values date from before the recording, so the interrupt counts of both runs are dropped. A
// skipped comparison does not call this and keeps the counts of the interpreted call.
void restore_counters() {
    g_debug_current_func_addr = s_saved.func_addr;
    g_psx_call_bail = s_saved.call_bail;
    s_irq_calls = s_saved.irq_calls;
    s_irq_suppressed = s_saved.irq_suppressed;
}

void restore_switches() {
    s_irq_suppress = s_saved.irq_suppress;
    s_irq_ratelimit = s_saved.irq_ratelimit;
    s_in_shadow = 0;
    s_native_exec = s_saved.native_exec;
}

void end_replays() {
    if (s_gte_replay) gte_replay_side_effects_end();
    s_gte_replay = false;
    if (s_cycle_replay) psx_cycle_replay_end();
    s_cycle_replay = false;
}

// The first difference in kind order, with its index; 0 when the states agree.
int compare(const CPUState &n, const CPUState &i, u64 cn, u64 ci, int *index) {
    *index = -1;
    if (n.pc != i.pc) return 1;
    // The comma operator stores the index and then returns the kind: a difference first seen in
    // gpr[4] gives kind 2 with index 4.
    for (int r = 0; r < 32; ++r)
        if (n.gpr[r] != i.gpr[r]) return *index = r, 2;
    if (n.hi != i.hi) return 3;
    if (n.lo != i.lo) return 4;
    for (int r = 0; r < 32; ++r)
        if (n.cop0[r] != i.cop0[r]) return *index = r, 5;
    for (int r = 0; r < 32; ++r)
        if (n.gte_data[r] != i.gte_data[r]) return *index = r, 6;
    for (int r = 0; r < 32; ++r)
        if (n.gte_ctrl[r] != i.gte_ctrl[r]) return *index = r, 7;
    if (n.muldiv_ready != i.muldiv_ready) return 8;
    if (n.gte_ready != i.gte_ready) return 9;
    for (int b = 0; b < 33; ++b)
        if (n.load_counters[b] != i.load_counters[b]) return *index = b, 10;
    if (n.absorbing_reg != i.absorbing_reg) return 11;
    if (n.last_load_reg != i.last_load_reg) return 12;
    if (n.pending_load_reg != i.pending_load_reg) return 13;
    if (n.pending_delay != i.pending_delay) return 14;
    // Elapsed cycles come last, so kind 15 means that every state field tested above agreed and
    // only the timing differs.
    if (cn != ci) return 15;
    return 0;
}

// Does for an abandoned run what the end of shadow_run would have done. The candidate index is
// tested before it is reset: if it is set, the escape came from the native side, so the candidate
// loses its passes and is held.
void cleanup_after_escape() {
    if (s_shadow_cand >= 0) {
        s_cand[s_shadow_cand].passes = 0;
        s_cand[s_shadow_cand].held = 1;
        chain_forget();
    }
    end_replays();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    s_escapes++;
    if (s_shadow_cand >= 0) {
        s_escapes_native++;
        if (gte_precision_speculative_open()) gte_precision_speculative_end();
    }
    s_shadow_cand = -1;
    restore_switches();
    g_exec_phase = s_saved.phase;
    restore_counters();
}

void flush_pending() {
    // The pointer is cleared before the call so that the same callback cannot be run a second time
    // through it.
    if (void (*f)(void) = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        f();
    }
}

void regs_of(const CPUState *ctx, u32 out[34]) {
    std::memcpy(out, ctx->gpr, 32 * 4);
    out[32] = ctx->hi;
    out[33] = ctx->lo;
}

// Starts at register 1, since register 0 is constant zero on MIPS: r1 to r31, hi and lo make 33
// words, or 132 bytes.
u32 regs_crc(const u32 regs[34]) { return crc32_compute(reinterpret_cast<const u8 *>(regs + 1), 33 * 4); }

struct FpRecord {
    u64 seq, cycle;
    u32 addr, in_crc, out_crc;
    i32 native;
    u32 in[34], out[34];
};
FpRecord s_fp_ring[65536];
u64 s_fp_seq;

} // namespace

// Returns 0 only when nothing was run and the caller still has to execute the call. After a 1 the
// call has taken effect in ctx, even if the comparison was skipped or failed, and must not be
// executed again.
int shadow_run(CPUState *ctx, u32 pc, int ci) {
    if (psx_get_in_exception()) {
        s_interior_gated++;
        return 0;
    }
    Candidate &c = s_cand[ci];
    s_in_shadow = 1;
    s_epoch = psx_exception_setjmp_epoch();
    save_state();
    s_irq_suppress = 1;
    s_irq_ratelimit = 0;
    s_native_exec = 0;
    s_sched_bail = 0;
    const CPUState before = *ctx;
    const u64 start = psx_get_cycle_count();
    const u32 ra = ctx->gpr[31];

    const bool icache_rec = psx_icache_shadow_record_begin() != 0;
    const bool mem_rec = icache_rec && ls_shadow_record_begin() != 0;
    // Runs even when recording could not start, because this is the call the game is waiting for;
    // without a recording only the comparison is lost.
    psx_dispatch_call(ctx, pc, ra);
    u32 ops = 0;
    int saw_exception = 0;
    const bool replayable = mem_rec && ls_shadow_record_end(&ops, &saw_exception) != 0;
    s_shadow_calls++;
    const CPUState interp = *ctx;
    const u64 interp_end = psx_get_cycle_count();
    // Without a complete recording, or with an exception inside it, there is nothing fair to
    // compare, so the candidate's passes and hold stay as they were.
    if (!replayable || saw_exception) {
        s_shadow_skipped++;
        psx_icache_shadow_abort();
        if (mem_rec && !replayable) ls_shadow_abort();
        restore_switches();
        return 1;
    }

    CPUState native = before;
    u64 native_end = start;
    // Each replay opens only if the one before it did, so s_gte_replay being true proves that all
    // four are open. The native function must not run with fewer.
    const bool mem_rep = ls_shadow_replay_begin() != 0;
    const bool icache_rep = mem_rep && psx_icache_shadow_replay_begin() != 0;
    s_cycle_replay = icache_rep && psx_cycle_replay_begin(start) != 0;
    s_gte_replay = s_cycle_replay && gte_replay_side_effects_begin() != 0;
    const bool ran = s_gte_replay;
    if (ran) {
        s_shadow_cand = ci;
        void (*const prev)(void) = g_overlay_flush_pending_cycles;
        if (prev) prev();
        // The candidate's owner gets its own flush callback for the run. It is called again after
        // the function returns, before psx_cycle_replay_end reads the clock, or cycles still
        // pending would be absent from the native count.
        g_overlay_flush_pending_cycles = s_dll_flush[c.owner];
        g_exec_phase = 2;
        g_overlay_stay_key = 0; // the replay comes back for every jump
        c.fn(&native);
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = prev;
        // A native function may leave with pc set to a further target instead of finishing. The
        // dispatcher carries on from there; pc is zeroed before each call so that only a newly
        // requested jump keeps the loop going.
        for (int steps = 0; native.pc != 0 && native.pc != ra && !g_psx_call_bail && steps < kReplaySteps;
             ++steps) {
            const u32 t = native.pc;
            native.pc = 0;
            g_exec_phase = 3;
            psx_dispatch_call(&native, t, ra);
        }
        // back at the return address: the dispatcher ends a call there with pc 0, as the recording's did
        if (native.pc == ra) native.pc = 0;
        s_shadow_cand = -1;
        g_exec_phase = s_saved.phase;
        gte_replay_side_effects_end();
        s_gte_replay = false;
        native_end = psx_cycle_replay_end();
        s_cycle_replay = false;
    } else {
        end_replays();
    }
    if (icache_rep) psx_icache_shadow_replay_end();
    u32 rops = 0, tpc = 0, taddr = 0, texp = 0, tact = 0;
    int tkind = 0;
    const bool matched = mem_rep && ls_shadow_replay_end(&rops, &tkind, &tpc, &taddr, &texp, &tact) != 0;
    if (!mem_rep) ls_shadow_abort();
    psx_icache_shadow_abort();
    restore_counters();

    int index = -1;
    // Kind 16 stands for a replay that did not run or whose memory trace did not match; the end
    // states are then not compared and index stays -1.
    int kind = ran && matched ? compare(native, interp, native_end - start, interp_end - start, &index) : 16;
    // A refused thread switch fails the candidate even when the states agree. If they differ, the
    // more specific kind is kept, and the test below therefore looks at the flag and not at kind
    // 18.
    if (kind == 0 && s_sched_bail) kind = 18;
    if (kind == 0) {
        // Passes count agreements since the last divergence and stop at 32; one divergence returns
        // them to 0.
        if (c.passes < 32) c.passes++;
    } else {
        s_divergences++;
        c.passes = 0;
        c.held = 1;
        chain_forget();
        if (s_sched_bail) {
            // Only a candidate still in state 0 is counted as valid, so a second blacklisting
            // cannot lower the count twice.
            if (c.state == 0) s_valid_count--;
            c.state = 2;
            loader_log("blacklist shadow scheduler divergence 0x%08X", c.segment | c.entry);
        }
        if (!s_detail_captured) {
            s_detail_captured = 1;
            s_detail_addr = pc;
            regs_of(&native, s_detail.native);
            regs_of(&interp, s_detail.interp);
        }
        // One address may fill at most 16 records, which keeps a call that diverges constantly
        // from crowding out the others.
        int same_addr = 0;
        for (int i = 0; i < s_sdiv_n; ++i)
            same_addr += s_sdiv[i].addr == pc;
        if (s_sdiv_n < kShadowRecords && same_addr < 16) {
            ShadowRecord &r = s_sdiv[s_sdiv_n++];
            r = {};
            r.seq = s_shadow_calls;
            r.addr = pc;
            r.kind = kind;
            r.index = index;
            r.cycle_native = native_end - start;
            r.cycle_interp = interp_end - start;
            r.trace_ops = ops;
            r.replay_ops = rops;
            r.trace_kind = tkind;
            r.trace_pc = tpc;
            r.trace_addr = taddr;
            r.trace_expected = texp;
            r.trace_actual = tact;
            // Only kind 2 has an index into gpr. For other kinds it may be -1 or point into
            // another array, so the register fields must not use it.
            r.reg = kind == 2 ? index : -1;
            r.reg_native = kind == 2 ? native.gpr[index] : 0;
            r.reg_interp = kind == 2 ? interp.gpr[index] : 0;
            r.hi = kind == 3;
            r.lo = kind == 4;
            r.ram_off = -1;
        }
    }
    restore_switches();
    return 1;
}

void reset_shadow() {
    s_in_shadow = 0;
    s_shadow_cand = -1;
    s_shadow_calls = s_divergences = s_shadow_skipped = s_interior_gated = 0;
    s_escapes = s_escapes_native = 0;
    s_detail_addr = 0;
    s_detail_captured = 0;
    s_detail = {};
    s_sdiv_n = 0;
    s_fp_seq = 0;
}

} // namespace ovl

using namespace ovl;

extern "C" {

int psx_overlay_shadow_diff_active(void) { return s_in_shadow; }

int overlay_loader_set_diff_mode(int on) {
    g_overlay_stay_key = 0;
    return s_diff_mode = on != 0;
}

// Returns 1 only during the native side of a run, telling the caller not to switch threads. The
// bail flag ends the dispatcher loop in shadow_run, and s_sched_bail later gets the candidate
// blacklisted.
int overlay_loader_shadow_native_thread_switch_bail(void) {
    if (!s_in_shadow || s_shadow_cand < 0) return 0;
    s_sched_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

// Cleans up only a run begun at the given epoch or later: with epoch 5, a run begun at 4 is left
// alone. Pending cycles are flushed first, while the replay is still open.
void overlay_loader_shadow_escape_fixup(u64 epoch) {
    flush_pending();
    if (s_in_shadow && s_epoch >= epoch) cleanup_after_escape();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    flush_pending();
    if (s_in_shadow) cleanup_after_escape();
    // the escape abandoned every native call in progress
    s_active_depth = 0;
    s_native_inprogress = 0;
}

int overlay_fp_enabled(void) {
    // Read once at the first call; changing the variable afterwards has no effect.
    static const int on = env_set("PSX_OVERLAY_FP_LOG");
    return on;
}

void overlay_regs_snap(const CPUState *ctx, PsxOverlayRegsSnap *out) {
    std::memcpy(out->gpr, ctx->gpr, sizeof out->gpr);
    out->hi = ctx->hi;
    out->lo = ctx->lo;
}

void overlay_fp_log(u32 pc, const PsxOverlayRegsSnap *before, const CPUState *ctx, int ran) {
    // The low 16 bits of the sequence pick the slot, so record 65536 overwrites record 0.
    FpRecord &r = s_fp_ring[s_fp_seq & 0xFFFF];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    // Drops the segment bits so that mirrors of one address log alike: 0x80010000 becomes
    // 0x00010000.
    r.addr = pc & 0x1FFFFFFFu;
    r.native = ran;
    std::memcpy(r.in, before->gpr, 32 * 4);
    r.in[32] = before->hi;
    r.in[33] = before->lo;
    regs_of(ctx, r.out);
    r.in_crc = regs_crc(r.in);
    r.out_crc = regs_crc(r.out);
}

int overlay_loader_write_fp_file(const char *path) {
    if (!path || !*path) return -1;
    FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    // Writes oldest first: after 70000 calls, 65536 records remain and the first one written has
    // sequence 4464.
    const u64 n = s_fp_seq < 65536 ? s_fp_seq : 65536;
    std::fputs("[", f);
    for (u64 i = 0; i < n; ++i) {
        const FpRecord &r = s_fp_ring[(s_fp_seq - n + i) & 0xFFFF];
        std::fprintf(
            f,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
            "\"native\":%d,\"in_regs\":[",
            i ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
            r.addr, r.in_crc, r.out_crc, r.native);
        for (int k = 0; k < 34; ++k)
            std::fprintf(f, "%s\"0x%08X\"", k ? "," : "", r.in[k]);
        std::fputs("],\"out_regs\":[", f);
        for (int k = 0; k < 34; ++k)
            std::fprintf(f, "%s\"0x%08X\"", k ? "," : "", r.out[k]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    // Buffered writes may fail only when flushed, so the flush is checked before the record count
    // is returned; a failure gives -1.
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    std::fclose(f);
    return ok ? static_cast<int>(n) : -1;
}

} // extern "C"
