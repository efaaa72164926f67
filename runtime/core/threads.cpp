// Guest BIOS threads. Each thread has a 192-byte control block (TCB) in guest RAM; a change-thread
// call makes another one current. Guest code runs as native functions on the host stack, so a
// switch needs host help: by default the old context goes into its TCB and a scheduler escape
// abandons the native stack, the loop then continues the new thread from its TCB (everything stays
// in guest memory, so save states and replays see it); with PSX_HLE_SCHEDULER=0 every guest thread
// runs on a host fiber instead and keeps its native stack while suspended.
// Escapes longjmp through this unit: plain data only.
#include "core/threads.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios.h"
#include "core/data_shards.h"
#include "core/exceptions.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/traps.h"
#include "debug.h"
#include "overlays.h"

// Thread-log event kinds.
enum : int {
    kEvSaved = 1,
    kEvRestored = 2,
    kEvRequested = 3,
    kEvRefused = 4,
    kEvToCurrent = 5,
    kEvNotResumable = 6,
    kEvNotRunnable = 7,
    kEvSwitching = 8,
    kEvSwitcherResumed = 9,
    kEvFiberStarted = 10,
    kEvFiberThreadEnded = 11,
    kEvFiberReturns = 12,
    kEvFiberDispatchReturned = 13,
    kEvFiberDispatchReturnedInExc = 26,
    kEvChangeCall = 20,
    kEvChangeCallInExc = 24,
};

PsxThreadCtxRecord g_thread_ctx_ring[256];
u64 g_thread_ctx_ring_seq;

static int s_hle_sched_default = 1;
static int s_hle_mode = -1;  // -1 until read
static u32 s_fiber_stack_kb; // 0 until read
static PsxHostThread s_host_threads[PSX_HOST_THREADS_MAX];
static PsxFiber *s_main_fiber; // the emulation thread's own fiber, from the first fiber switch on
static u8 s_sched_jump_pending; // a thread's fiber asked the main fiber to take a scheduler escape

static inline u32 rd(CPUState *ctx, u32 addr) { return ctx->read32(addr); }

static void ring_note(CPUState *ctx, u8 kind, u32 tcb, u32 resume_pc) {
    const u64 seq = g_thread_ctx_ring_seq++;
    g_thread_ctx_ring[seq & 255] = {
        static_cast<u32>(seq),  u32(s_frame_count),     kind, tcb, resume_pc, ctx->gpr[29], ctx->gpr[31],
        ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_EPC]};
}

[[noreturn]] static void sentinel_persisted(u32 tcb, const char *where) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_SENTINEL, tcb, where);
    trap_crash(msg);
}

// A refused or empty switch: the call returns as if it had done nothing.
static int no_switch(CPUState *ctx, int event, u32 cur, u32 next) {
    debug_server_log_thread_event(event, ctx, cur, next, ctx->pc);
    ctx->pc = 0;
    return 0;
}

extern "C" {

// [SECTION] TCB access ------------------------------------------------------------------------

int psx_tcb_is_valid(CPUState *ctx, u32 tcb) {
    const u32 base = rd(ctx, PSX_KERNEL_TCB_TABLE), size = rd(ctx, PSX_KERNEL_TCB_TABLE_SIZE);
    const u32 off = tcb - base;
    return size != 0 && base - 1u < tcb && off < size && off % PSX_TCB_SIZE == 0;
}

u32 psx_tcb_state(CPUState *ctx, u32 tcb) {
    return tcb != 0 && psx_tcb_is_valid(ctx, tcb) ? rd(ctx, tcb + PSX_TCB_OFF_STATUS) : 0;
}

u32 psx_sched_current_tcb(CPUState *ctx) {
    const u32 p = rd(ctx, PSX_KERNEL_CUR_THREAD_PTR);
    return p ? rd(ctx, p) : 0;
}

void psx_sched_set_current_tcb(CPUState *ctx, u32 tcb) {
    if (const u32 p = rd(ctx, PSX_KERNEL_CUR_THREAD_PTR)) ctx->write32(p, tcb);
}

u32 traps_parity_rw(CPUState *ctx, u32 address) { return rd(ctx, address); }

// [SECTION] Scheduler choice ------------------------------------------------------------------

void psx_hle_scheduler_set_default(int on) { s_hle_sched_default = on != 0; }

int psx_hle_scheduler_enabled(void) {
    if (s_hle_mode < 0) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        s_hle_mode = (v && *v) ? v[0] != '0' : s_hle_sched_default;
    }
    return s_hle_mode;
}

u32 psx_fiber_stack_kb(void) {
    if (s_fiber_stack_kb == 0) {
        const char *v = std::getenv("PSX_FIBER_STACK_KB");
        long kb = (v && *v) ? std::strtol(v, nullptr, 10) : 1024;
        s_fiber_stack_kb = kb < 257 ? 256u : static_cast<u32>(kb);
    }
    return s_fiber_stack_kb;
}

// [SECTION] Context save and restore ----------------------------------------------------------

void psx_save_context_to_tcb(CPUState *ctx, u32 tcb, u32 resume_pc) {
    if (resume_pc == PSX_EXCEPTION_SENTINEL) sentinel_persisted(tcb, "save_context_to_tcb");
    for (u32 i = 1; i < 32; ++i)
        if (i != 26) ctx->write32(tcb + PSX_TCB_OFF_GPR + 4 * i, ctx->gpr[i]); // k0 belongs to the kernel
    ctx->write32(tcb + PSX_TCB_OFF_PC, resume_pc);
    ctx->write32(tcb + PSX_TCB_OFF_HI, ctx->hi);
    ctx->write32(tcb + PSX_TCB_OFF_LO, ctx->lo);
    ctx->write32(tcb + PSX_TCB_OFF_SR, psx_sr_push(ctx->cop0[PSX_COP0_SR]));
    ctx->write32(tcb + PSX_TCB_OFF_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
    ring_note(ctx, 0, tcb, resume_pc);
    debug_server_log_thread_event(kEvSaved, ctx, tcb, tcb, resume_pc);
}

void psx_sched_save_context(CPUState *ctx, u32 tcb, u32 resume_pc) {
    psx_save_context_to_tcb(ctx, tcb, resume_pc);
}

u32 psx_restore_context_from_tcb(CPUState *ctx, u32 tcb) {
    for (u32 i = 1; i < 32; ++i)
        if (i != 26) ctx->gpr[i] = rd(ctx, tcb + PSX_TCB_OFF_GPR + 4 * i);
    ctx->hi = rd(ctx, tcb + PSX_TCB_OFF_HI);
    ctx->lo = rd(ctx, tcb + PSX_TCB_OFF_LO);
    ctx->cop0[PSX_COP0_SR] = psx_sr_pop_load(rd(ctx, tcb + PSX_TCB_OFF_SR));
    ctx->cop0[PSX_COP0_CAUSE] = rd(ctx, tcb + PSX_TCB_OFF_CAUSE);
    psx_irq_refresh_cause_ip2(); // the stored IP2 bit may be stale
    const u32 pc = rd(ctx, tcb + PSX_TCB_OFF_PC);
    ctx->gpr[26] = pc;
    if (pc == PSX_EXCEPTION_SENTINEL) sentinel_persisted(tcb, "restore_context_from_tcb");
    ring_note(ctx, 1, tcb, pc);
    debug_server_log_thread_event(kEvRestored, ctx, psx_sched_current_tcb(ctx), tcb, pc);
    return pc;
}

// [SECTION] Host-thread table -----------------------------------------------------------------

PsxHostThread *psx_find_host_thread(u32 tcb) {
    for (PsxHostThread &h : s_host_threads)
        if (h.in_use && h.tcb == tcb) return &h;
    return nullptr;
}

PsxHostThread *psx_alloc_host_thread(void) {
    for (PsxHostThread &h : s_host_threads)
        if (!h.in_use) {
            h = PsxHostThread{};
            h.in_use = 1;
            return &h;
        }
    trap_crash("BIOS thread fiber table full");
}

void psx_threads_reset_for_tests(void) {
    PsxFiber *running = psx_fiber_current();
    for (PsxHostThread &h : s_host_threads)
        if (h.own_fiber && h.fiber != running) psx_fiber_destroy(h.fiber);
    std::memset(s_host_threads, 0, sizeof s_host_threads);
    s_main_fiber = nullptr;
    s_sched_jump_pending = 0;
    s_hle_sched_default = 1;
    s_hle_mode = -1;
    s_fiber_stack_kb = 0;
}

void psx_thread_fiber_entry(void *record) {
    auto *nh = static_cast<PsxHostThread *>(record);
    CPUState *ctx = nh->ctx;
    debug_server_log_thread_event(kEvFiberStarted, ctx, nh->tcb, nh->tcb, 0);
    psx_sched_set_current_tcb(ctx, nh->tcb);
    const u32 pc = psx_restore_context_from_tcb(ctx, nh->tcb);
    if (pc == PSX_EXCEPTION_SENTINEL) sentinel_persisted(nh->tcb, "thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    if (pc != 0) psx_dispatch(ctx, pc);

    debug_server_log_thread_event(psx_get_in_exception() ? kEvFiberDispatchReturnedInExc
                                                         : kEvFiberDispatchReturned,
                                  ctx, nh->tcb, g_pc0_reason, ctx->pc);
    debug_server_log_thread_event(kEvFiberThreadEnded, ctx, nh->tcb, nh->tcb, ctx->pc);
    nh->finished = 1;
    if (nh->return_fiber) {
        if (psx_tcb_is_valid(ctx, nh->return_tcb)) {
            psx_sched_set_current_tcb(ctx, nh->return_tcb);
            psx_restore_context_from_tcb(ctx, nh->return_tcb);
        }
        debug_server_log_thread_event(kEvFiberReturns, ctx, nh->tcb, nh->return_tcb, ctx->pc);
        psx_fiber_switch(nh->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

} // extern "C"

// [SECTION] Change thread ---------------------------------------------------------------------

// Inside a handler: return from the exception into whatever thread is current now.
[[noreturn]] static void leave_exception_into_current(CPUState *ctx) {
    const u32 t = psx_sched_current_tcb(ctx);
    if (psx_tcb_is_valid(ctx, t)) {
        u32 pc = rd(ctx, t + PSX_TCB_OFF_PC);
        for (u32 i = 1; i < 32; ++i)
            ctx->gpr[i] = rd(ctx, t + PSX_TCB_OFF_GPR + 4 * i);
        ctx->hi = rd(ctx, t + PSX_TCB_OFF_HI);
        ctx->lo = rd(ctx, t + PSX_TCB_OFF_LO);
        ctx->cop0[PSX_COP0_SR] = psx_sr_pop_load(rd(ctx, t + PSX_TCB_OFF_SR));
        if (pc == 0) pc = ctx->cop0[PSX_COP0_EPC];
        ctx->pc = pc;
    } else {
        ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
    }
    g_exc_escape_reason = PSX_EXC_REASON_BIOS_RETURN;
    g_rfe_escape_pending = 0;
    psx_exception_longjmp();
}

// The refusals both schedulers share. True with the current-thread pointer and the current TCB
// when the switch may go on; otherwise *result is the call's result.
static bool switch_may_go_on(CPUState *ctx, u32 next, u32 *p_out, u32 *cur_out, int *result) {
    const u32 p = rd(ctx, PSX_KERNEL_CUR_THREAD_PTR);
    if (p == 0) {
        *result = no_switch(ctx, kEvRefused, 0, next);
        return false;
    }
    const u32 cur = rd(ctx, p);
    debug_server_log_thread_event(kEvRequested, ctx, cur, next, ctx->pc);
    if (!psx_tcb_is_valid(ctx, cur) || !psx_tcb_is_valid(ctx, next)) {
        *result = no_switch(ctx, kEvRefused, cur, next);
        return false;
    }
    if (cur == next) {
        g_pc0_reason = 1;
        *result = no_switch(ctx, kEvToCurrent, cur, next);
        return false;
    }
    *p_out = p;
    *cur_out = cur;
    return true;
}

// The deterministic scheduler: save, make the new thread current, escape to the loop.
static int change_by_escape(CPUState *ctx, u32 next) {
    u32 p, cur;
    int result;
    if (!switch_may_go_on(ctx, next, &p, &cur, &result)) return result;
    if (rd(ctx, next) != PSX_TCB_STATUS_IN_USE) return no_switch(ctx, kEvNotRunnable, cur, next);
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;

    const u32 status = rd(ctx, cur);
    // The thread continues as if its change-thread call had returned.
    if (status == PSX_TCB_STATUS_IN_USE || status == PSX_TCB_STATUS_CLOSED)
        psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
    ctx->write32(p, next);
    g_sched_return_tcb = cur;
    g_sched_escape = {PSX_ESC_THREAD_SWITCH, next, 0};
    psx_sched_escape_ring_note(1, cur, next, ctx);
    debug_server_log_thread_event(kEvSwitching, ctx, cur, next, ctx->pc);
    if (parity_trace_is_armed())
        parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], next, traps_parity_rw, ctx);
    psx_sched_longjmp();
}

static PsxFiber *create_thread_fiber(PsxHostThread *nh, u32 tcb, CPUState *ctx) {
    *nh = PsxHostThread{};
    nh->tcb = tcb;
    nh->ctx = ctx;
    nh->in_use = 1;
    nh->own_fiber = 1;
    nh->fiber =
        psx_fiber_create(static_cast<size_t>(psx_fiber_stack_kb()) * 1024u, psx_thread_fiber_entry, nh);
    if (!nh->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
    return nh->fiber;
}

// The fiber scheduler: the calling thread stays suspended inside this call on its own fiber.
static int change_by_fiber(CPUState *ctx, u32 next) {
    ds_note_thread_switch();
    u32 p, cur;
    int result;
    if (!switch_may_go_on(ctx, next, &p, &cur, &result)) return result;
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }

    PsxFiber *me = psx_fiber_current();
    PsxHostThread *h = psx_find_host_thread(cur);
    if (!h) h = psx_alloc_host_thread();
    h->tcb = cur;
    h->fiber = me;
    h->ctx = ctx;
    h->in_use = 1;
    h->own_fiber = me != s_main_fiber;
    h->finished = 0;

    bool saved = false;
    const u32 status = rd(ctx, cur);
    if (status == PSX_TCB_STATUS_IN_USE) {
        psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
        saved = true;
    } else {
        // A thread that closed itself is saved for the record but never resumed.
        if (status == PSX_TCB_STATUS_CLOSED) {
            psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
            h->finished = 1;
        }
        debug_server_log_thread_event(kEvNotResumable, ctx, cur, status, ctx->pc);
    }

    if (rd(ctx, next) != PSX_TCB_STATUS_IN_USE) return no_switch(ctx, kEvNotRunnable, cur, next);
    PsxHostThread *nh = psx_find_host_thread(next);
    PsxFiber *target;
    if (!nh) {
        nh = psx_alloc_host_thread();
        target = create_thread_fiber(nh, next, ctx);
    } else if (!nh->fiber || (nh->finished && !nh->own_fiber)) {
        target = create_thread_fiber(nh, next, ctx);
    } else if (!nh->finished) {
        target = nh->fiber; // suspended inside its own change-thread call
    } else {
        if (nh->fiber != me) psx_fiber_destroy(nh->fiber);
        target = create_thread_fiber(nh, next, ctx);
    }
    nh->return_fiber = h->fiber;
    nh->return_tcb = cur;
    ctx->write32(p, next);
    psx_restore_context_from_tcb(ctx, next);
    debug_server_log_thread_event(kEvSwitching, ctx, cur, next, ctx->pc);
    psx_fiber_switch(target);

    if (s_sched_jump_pending && psx_fiber_current() == s_main_fiber) {
        // A scheduler escape taken on a thread's fiber: the loop's escape point is on this stack.
        s_sched_jump_pending = 0;
        longjmp(g_scheduler_jmpbuf, 1);
    }
    // Resumed: another thread switched back to this one.
    if (saved && psx_tcb_is_valid(ctx, cur)) {
        psx_sched_set_current_tcb(ctx, cur);
        psx_restore_context_from_tcb(ctx, cur);
    }
    if (g_pending_exception_longjmp != 0 && psx_fiber_current() == g_exception_owner_fiber) {
        // An exception escape was requested while another fiber ran; it belongs to this stack.
        const int code = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
        longjmp(exception_jmpbuf, code);
    }
    debug_server_log_thread_event(kEvSwitcherResumed, ctx, cur, next, ctx->pc);
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

extern "C" void psx_sched_longjmp(void) {
    PsxFiber *me = psx_fiber_current();
    if (s_main_fiber && me && me != s_main_fiber) {
        // This fiber's frames are abandoned: its thread restarts from its TCB if switched to again.
        for (PsxHostThread &h : s_host_threads)
            if (h.in_use && h.fiber == me) h.finished = 1;
        s_sched_jump_pending = 1;
        psx_fiber_switch(s_main_fiber);
        trap_crash("an abandoned BIOS thread fiber was resumed");
    }
    longjmp(g_scheduler_jmpbuf, 1);
}

extern "C" int psx_change_thread(CPUState *ctx) {
    const u32 next = ctx->gpr[5];
    const bool in_exc = psx_get_in_exception() != 0;
    debug_server_log_thread_event(in_exc ? kEvChangeCallInExc : kEvChangeCall, ctx,
                                  psx_sched_current_tcb(ctx), next, ctx->pc);
    if (in_exc) leave_exception_into_current(ctx);
    return psx_hle_scheduler_enabled() ? change_by_escape(ctx, next) : change_by_fiber(ctx, next);
}
