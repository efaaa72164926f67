// The dirty-RAM dispatcher: runs guest code that the BIOS table does not cover. Game code whose
// RAM still equals its generation image runs as the generated function; the exception sentinel is
// answered here; everything else is declined (0) until the interpreter exists, and the dispatch
// loop then reports the address as unknown. Escapes longjmp through this unit: plain data only.
#include <cstdio>
#include <cstdlib>

#include "core/code_change.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "debug.h"

int g_dirty_interp_active;
int g_exec_phase;
int g_mixed_depth;
u64 g_dirty_ram_insns_run;
u64 g_dirty_pump_max_gap_insns;
u64 g_dirty_pump_count;
u32 g_dirty_safe_resume_pc;
u32 g_dirty_interp_chain_target;
u64 g_sentinel_reach_dirty;
u64 g_sentinel_reach_traps;
u32 g_sentinel_reach_async;
u64 g_async_rfe_fire_count;
u64 g_pczero_count;

// The first dispatch that left no next PC.
struct PsxPcZeroLatch {
    u32 latched; // 1 once filled
    u32 pc, r31, in_exception, async_rfe_resume_pc, safe_resume_pc;
};
PsxPcZeroLatch g_pczero_latched;

static u64 s_last_dirty_irq_pump_insns;
static int s_interp_entry_poll;
static int s_recursion_limit; // 0 until read
static int s_recursion_tripped;

// The pending-load record of the interpreter's load-delay model.
static u32 s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed;

static int recursion_limit(void) {
    if (s_recursion_limit == 0) {
        const char *v = std::getenv("PSX_RECURSION_LIMIT");
        int n = (v && *v) ? std::atoi(v) : 256;
        s_recursion_limit = n < 32 ? 32 : n;
    }
    return s_recursion_limit;
}

extern "C" {

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_ld_delay_flush(u32 *gpr) {
    if (s_ld_pend_armed) {
        s_ld_pend_armed = 0;
        s_ld_pend_age = 0;
        if (s_ld_pend_rt != 0) gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
        gpr[0] = 0;
    }
}

void dirty_ram_ld_delay_discard(void) { s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = s_ld_pend_armed = 0; }

void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

// Every return with 1 passes here: latch the first lost PC and keep interrupts flowing when many
// instructions ran without a poll.
static int tail(CPUState *ctx, u32 pc, int saved_active, int saved_phase) {
    if (ctx->pc == 0) {
        g_pczero_count++;
        if (!g_pczero_latched.latched)
            g_pczero_latched = {1, pc, ctx->gpr[31], static_cast<u32>(psx_get_in_exception() != 0),
                                g_async_rfe_resume_pc, g_dirty_safe_resume_pc};
    }
    const u64 gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap >= 4096) {
        g_dirty_pump_count++;
        s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
        const u32 p = ctx->pc;
        g_dirty_safe_resume_pc = p;
        psx_check_interrupts(ctx);
        if (ctx->pc == 0 && p != 0) {
            ctx->pc = p;
            g_async_rfe_fire_count++;
        }
        g_dirty_safe_resume_pc = 0;
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

int dirty_ram_dispatch(CPUState *ctx, u32 pc, u32 return_pc) {
    (void)return_pc;
    if (g_psx_dispatch_depth > recursion_limit() && !s_recursion_tripped) {
        s_recursion_tripped = 1;
        psx_fatal_halt("dispatch recursion guard tripped — runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(ctx, pc);

    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    if (pc == PSX_EXCEPTION_SENTINEL) {
        g_sentinel_reach_dirty++;
        const int in_exc = psx_get_in_exception() != 0;
        if (!in_exc) g_sentinel_reach_traps++;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        ctx->pc = 0;
        if (in_exc) psx_exception_longjmp();
        if (g_async_rfe_resume_pc != 0) {
            g_async_rfe_fire_count++;
            ctx->pc = g_async_rfe_resume_pc;
        }
        return tail(ctx, pc, saved_active, saved_phase);
    }

    // No interpret-only span is active, so every PC is outside it.
    if (psx_game_text_native_ok(pc)) {
        g_mixed_depth++;
        g_exec_phase = 3;
        const int r = psx_dispatch_game_compiled(ctx, pc);
        g_exec_phase = 1;
        g_mixed_depth--;
        if (r == 1) return tail(ctx, pc, saved_active, saved_phase);
    }

    // Overlay shards and the interpreter come later: decline.
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 0;
}

} // extern "C"
