// Exception delivery at safe points: translated code cannot be interrupted between two guest
// instructions, so interrupts are taken only where a check knows the guest PC to resume at. A
// delivered interrupt performs the R3000A exception entry and runs the guest handler nested on
// the host stack; its RFE return unwinds back into the check with a longjmp.
#include "core/exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fatal.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/mmio_quiet.h"
#include "core/scheduler.h"
#include "core/slicing.h"
#include "core/threads.h"
#include "debug.h"
#include "core/traps.h"
#include "interrupts_internal.h"
#include "irq_entry_internal.h"
#include "mods.h"
#include "netplay.h"
#include "overlays.h"
#include "platform.h"
#include "state.h"

extern u32 g_dirty_safe_resume_pc; // owned by the dirty-RAM dispatcher

// Event-ring records of the check.
static const u16 kRingDelivery = 1;
static const u16 kRingBlocked = 2;
static const u16 kRingIstat = 4;

static const u32 kSentinel = PSX_EXCEPTION_SENTINEL;
static const u32 kMaintenanceMask = 0x3FFFu; // polls run every 16,384th time
static const u64 kCooldownUnacked = 8192;
static const u64 kCooldownDefault = 128;

// Thread-log events of switches made by a handler.
static const int kEvSwitchNow = 30;
static const int kEvSwitchDeferred = 31;
static const int kEvDeferredApplied = 32;
static const int kEvDeferredDropped = 33;
static const int kEvSwitchRefused = 34;

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

u64 g_sched_switch_refused;

extern "C" {
PSX_SWITCH_DEFINE(in_exception);
u32 dispatch_count;
u64 post_exception_cooldown_until;
u32 g_async_rfe_resume_pc;
int exception_nest_depth;
jmp_buf exception_jmpbuf; // escape point of the innermost delivery
u64 g_exc_setjmp_epoch;
int g_pending_exception_longjmp;
PSX_SWITCH_DEFINE(g_rfe_escape_pending);
u32 g_exc_escape_reason; // PsxExcReason
u32 g_exception_real_epc;
u32 g_cosim_dirty_pump_site;
PsxFiber *g_exception_owner_fiber;
PSX_SWITCH_DEFINE(g_psx_irq_quick_off);
// The last check's PC and cycle, read in place by the interpreting loop.
u32 g_psx_last_irq_check_pc;
u64 g_psx_last_irq_check_cycle = ~0ull; // all ones = no check yet
}

static u32 s_compiled_interrupt_resume_pc;
static u32 s_snapshot_host_call_depth;
static u32 s_prev_full_istat;
static i16 s_last_outcome = -1;
static u32 s_next_handler_pc; // where the nested run (re)starts; static so longjmp leaves it intact

// A thread switch a handler made while the interrupted code ran nested: taken at a later check.
static u8 s_defer_switch_pending;
static u32 s_defer_switch_from;   // TCB current when the interrupt came
static u32 s_defer_switch_target; // TCB the handler made current
static int s_defer_switch = -1;   // PSX_DEFER_SWITCH, -1 until read

static void set_defer_pending(u8 on) {
    s_defer_switch_pending = on;
    if (on)
        g_psx_irq_quick_off |= PSX_IRQ_QUICK_OFF_DEFER;
    else
        g_psx_irq_quick_off &= ~PSX_IRQ_QUICK_OFF_DEFER;
}

static void clear_deferred_switch() {
    set_defer_pending(0);
    s_defer_switch_from = s_defer_switch_target = 0;
}

// Environment switches, read once.
static int s_clear_resume_latch = -1;
static int s_same_thread_mode = -2; // -2 = not read yet

static int clear_resume_latch() {
    if (s_clear_resume_latch < 0) {
        const char *v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        s_clear_resume_latch = v ? (std::atoi(v) != 0) : 1;
    }
    return s_clear_resume_latch;
}

extern "C" int defer_switch_enabled(void) {
    if (s_defer_switch < 0) {
        const char *v = std::getenv("PSX_DEFER_SWITCH");
        s_defer_switch = !(v && v[0] == '0');
    }
    return s_defer_switch;
}

static int same_thread_mode() {
    if (s_same_thread_mode == -2) {
        const char *v = std::getenv("PSX_SAME_THREAD_RESTORE");
        int m = v ? std::atoi(v) : -1;
        if (m < -1 || m > 3) m = -1;
        s_same_thread_mode = m;
    }
    // Automatic: 3 while the determinism self-check runs (network play is absent), else 1.
    if (s_same_thread_mode == -1) return psx_selfcheck_enabled() ? 3 : 1;
    return s_same_thread_mode;
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static inline u32 pending_lines() { return i_stat & i_mask & PSX_IRQ_LINE_MASK; }
static inline bool sr_allows(u32 sr) { return (sr & 1u) && (sr & 0x400u); }
static inline bool same29(u32 a, u32 b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

static inline u32 resume_hint() {
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

// The machine-state services and the debug server, polled at the check's maintenance points.
static void run_polls(CPUState *ctx, u32 pc) {
    // the exits taken again are told apart by a 32-bit difference: counted here, it stays small
    psx_irq_path_again_count();
    savestate_poll(ctx, pc);
    psx_netplay_poll_snap(ctx, pc);
    psx_selfcheck_poll(ctx, pc);
    psx_rewind_poll(ctx, pc);
    debug_server_poll();
}
static inline bool maintenance_due(u32 count) { return (count & kMaintenanceMask) == 0 || g_psx_savestate_pending; }

static void suppress_end() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

static void set_latches(u32 hint) {
    g_psx_last_irq_check_pc = hint;
    g_psx_last_irq_check_cycle = psx_get_cycle_count();
}

static void note_outcome(i16 outcome) {
    if (outcome >= 0x201 && outcome <= 0x204 && outcome != s_last_outcome)
        event_ring_record(kRingBlocked, static_cast<u8>(outcome - 0x200));
    s_last_outcome = outcome;
}

static bool epc_candidate_ok(u32 pc) {
    if (pc & 3u) return false;
    if ((pc & 0x1FFFFFFFu) < g_psx_ram_size) return true;
    return (pc & 0x1FF80000u) == 0x1FC00000u && psx_is_dispatchable(pc);
}

// Unwinds to the innermost delivery's escape point. Its jump buffer lives on the owner fiber's
// stack: from another fiber the escape is handed over and the owner takes it when it resumes.
[[noreturn]] static void escape(int code) {
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    if (g_exception_owner_fiber && g_exception_owner_fiber != psx_fiber_current()) {
        g_pending_exception_longjmp = code;
        psx_fiber_switch(g_exception_owner_fiber);
    }
    longjmp(exception_jmpbuf, code);
}

// Runs the handler; answers the escape code that ended it (0: the dispatch loop ended by itself).
// An escape abandons the frames of any mod hook the handler entered: the plugin call context and
// the host-call depth go back to what they were at delivery.
static int run_handler(CPUState *ctx, const u8 *mod_context, u32 host_calls) {
    for (;;) {
        ++g_exc_setjmp_epoch;
        const int code = setjmp(exception_jmpbuf);
        if (code == 0) {
            psx_dispatch(ctx, s_next_handler_pc);
            return 0;
        }
        mod_runtime_function_entry_context_restore(mod_context);
        s_snapshot_host_call_depth = host_calls;
        g_psx_dispatch_depth = 0;
        if (code != PSX_EXC_ESCAPE_LONGJMP) return code;
        // A guest longjmp inside the handler: go on from where it landed, in this same frame.
        psx_irq_diag_redirect();
        s_next_handler_pc = ctx->pc;
    }
}

// ---------------------------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------------------------

// Register file of one delivery, saved at entry. Lives in the delivering check's frame.
struct SavedRegs {
    u32 gpr[32];
    u32 hi, lo;
};

// Leaves the check for the scheduler loop, which continues the thread now current.
[[noreturn]] static void switch_escape(u32 target) {
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    g_sched_escape = {PSX_ESC_THREAD_SWITCH, target, 0};
    suppress_end(); // the check's own exit is abandoned
    psx_sched_longjmp();
}

// After a non-nested delivery: the handler may have made another thread current. Taken at once
// when the interrupted code is at top level; when native frames of the old thread sit below,
// the switch is undone for now and taken at a later check at a dispatchable PC.
static void interrupt_exit_switch(CPUState *ctx, const SavedRegs &saved, u32 sr_entry, u32 epc, u32 from, u32 to) {
    if (!psx_hle_scheduler_enabled() || from == 0 || to == 0 || from == to) return;
    // A status word alone could be any RAM: the new TCB must also lie on the table's grid.
    if (ctx->read32(to & 0x1FFFFFFFu) != PSX_TCB_STATUS_IN_USE || !psx_tcb_is_valid(ctx, to)) return;
    if (overlay_loader_shadow_native_thread_switch_bail()) return;
    // With no scheduler loop to escape to, the switch waits like one under native frames does.
    const bool must_wait = g_call_unit_depth != 0 || g_psx_dispatch_depth != 0 || !g_in_scheduler_run;
    if (defer_switch_enabled() && (epc & 0x1FFF0000u) != 0 && must_wait && epc != kSentinel && !(epc & 3u) &&
        psx_is_dispatchable(epc)) {
        std::memcpy(ctx->gpr, saved.gpr, sizeof saved.gpr);
        ctx->hi = saved.hi;
        ctx->lo = saved.lo;
        ctx->cop0[PSX_COP0_SR] = sr_entry;
        ctx->pc = epc;
        psx_sched_set_current_tcb(ctx, from);
        s_defer_switch_from = from;
        s_defer_switch_target = to;
        set_defer_pending(1);
        s_compiled_interrupt_resume_pc = 0;
        debug_server_log_thread_event(kEvSwitchDeferred, ctx, from, to, epc);
        return;
    }
    if (!g_in_scheduler_run) {
        // Nowhere to escape to and nothing to resume at later: say so instead of losing it quietly.
        ++g_sched_switch_refused;
        debug_server_log_thread_event(kEvSwitchRefused, ctx, from, to, epc);
        if (g_sched_switch_refused == 1)
            std::fprintf(stderr,
                         "velkaroth: thread switch 0x%08X -> 0x%08X at interrupt exit refused: no scheduler loop runs "
                         "(EPC 0x%08X)\n",
                         from, to, epc);
        return;
    }
    debug_server_log_thread_event(kEvSwitchNow, ctx, from, to, epc);
    switch_escape(to);
}

// A later check outside handlers, at resume PC pc. Answers 1 when the check must end at once.
static int apply_deferred_switch(CPUState *ctx, u32 pc) {
    const u32 from = s_defer_switch_from, to = s_defer_switch_target;
    if (from == 0 || to == 0 || psx_sched_current_tcb(ctx) != from) {
        clear_deferred_switch();
        debug_server_log_thread_event(kEvDeferredDropped, ctx, from, to, pc);
        return 0;
    }
    // Interpreter sites resume mid-function: wait for a PC the loop can dispatch.
    if (g_cosim_dirty_pump_site != 0 || pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc)) return 0;
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (!g_in_scheduler_run) return 0;
    clear_deferred_switch();
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(ctx, to);
    debug_server_log_thread_event(kEvDeferredApplied, ctx, from, to, pc);
    switch_escape(to);
}

static void deliver(CPUState *ctx, u32 hint) {
    note_outcome(0x100);
    event_ring_record_aux(kRingDelivery, 0, hint);

    const u32 istat_entry = i_stat;
    const u32 pending_entry = pending_lines();
    const u8 nested = in_exception;
    const u32 sr_entry = ctx->cop0[PSX_COP0_SR];
    const u64 entry_cycle = psx_get_cycle_count();

    ++exception_nest_depth;
    in_exception = 1;

    ctx->cop0[PSX_COP0_CAUSE] &= 0xFFFFFF83u;
    psx_irq_refresh_cause_ip2();
    ctx->cop0[PSX_COP0_SR] = psx_sr_push(ctx->cop0[PSX_COP0_SR]);
    g_rfe_escape_pending = 0;

    // EPC: the resume hint when it is a real address, else the sentinel.
    u32 candidate = hint;
    if (candidate == 0 && psx_scheduler_top_level_resume_active()) {
        const u32 pc = ctx->pc;
        if (pc != 0 && !(pc & 3u) &&
            ((pc & 0x1FFFFFFCu) < g_psx_ram_size || (pc & 0x1FF80000u) == 0x1FC00000u))
            candidate = pc;
    }
    u32 epc;
    if (candidate != 0 && epc_candidate_ok(candidate)) {
        epc = candidate;
        g_exc_escape_reason = PSX_EXC_REASON_NONE;
    } else {
        psx_host_write_word(kSentinel, 0);
        epc = kSentinel;
        g_exc_escape_reason = PSX_EXC_REASON_SENTINEL;
    }
    ctx->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;

    const PsxIrqEntryInfo entry = {sr_entry, candidate, epc, g_cosim_dirty_pump_site};
    psx_irq_diag_delivery(ctx, &entry);
    ls_note_exception_entry();

    SavedRegs saved;
    std::memcpy(saved.gpr, ctx->gpr, sizeof saved.gpr);
    saved.hi = ctx->hi;
    saved.lo = ctx->lo;
    const u32 tcb_entry = psx_sched_current_tcb(ctx);

    // Handler: the immediates of the lui / addiu pair at the RAM vector, as if it had run.
    u32 handler;
    if (ctx->cop0[PSX_COP0_SR] & PSX_SR_BEV) {
        handler = 0xBFC00180u;
    } else {
        const u32 w0 = ctx->read32(0x80000080u), w1 = ctx->read32(0x80000084u);
        handler = (w0 << 16) + static_cast<u32>(static_cast<i32>(static_cast<i16>(w1 & 0xFFFFu)));
        const u32 rt = (w1 >> 16) & 31u;
        if (rt != 0) ctx->gpr[rt] = handler;
    }

    // The nested run sees a fresh dispatch road; everything comes back afterwards.
    PsxFiber *const owner = g_exception_owner_fiber;
    const int pending_code = g_pending_exception_longjmp;
    const int interp_active = g_dirty_interp_active;
    const u32 safe_resume = g_dirty_safe_resume_pc;
    const int phase = g_exec_phase;
    const int depth = g_psx_dispatch_depth;
    const u32 host_calls = s_snapshot_host_call_depth;
    const u32 handler_start = s_next_handler_pc;
    jmp_buf outer;
    std::memcpy(outer, exception_jmpbuf, sizeof outer);
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    g_dirty_interp_active = 0;
    if (clear_resume_latch()) g_dirty_safe_resume_pc = 0;
    g_exec_phase = 3;
    g_psx_dispatch_depth = 0;
    if (g_psx_call_bail) {
        // a bail left over from the interrupted code is not the handler's
        g_psx_call_bail = 0;
        ++g_psx_bail_anomaly;
    }

    u8 mod_context[32];
    mod_runtime_function_entry_context_save(mod_context);

    s_next_handler_pc = handler;
    run_handler(ctx, mod_context, host_calls);
    s_snapshot_host_call_depth = host_calls;

    g_exception_owner_fiber = owner;
    g_pending_exception_longjmp = pending_code;
    g_dirty_interp_active = interp_active;
    std::memcpy(exception_jmpbuf, outer, sizeof outer);
    if (clear_resume_latch()) g_dirty_safe_resume_pc = safe_resume;
    g_exec_phase = phase;
    g_psx_dispatch_depth = depth;
    s_next_handler_pc = handler_start;
    const u32 tcb_exit = psx_sched_current_tcb(ctx);

    // Whether the handler came back to the thread it interrupted.
    const int mode = same_thread_mode();
    const u32 reason = g_exc_escape_reason;
    const bool tcb_same = tcb_entry != 0 && tcb_entry == tcb_exit;
    const bool real_return = g_exception_real_epc != 0 && reason != PSX_EXC_REASON_SENTINEL &&
                             same29(ctx->pc, g_exception_real_epc);
    bool same = false;
    switch (mode) {
    case 1: same = real_return; break;
    case 2: same = real_return && tcb_same; break;
    case 3: same = tcb_same && (reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_BIOS_RETURN); break;
    default: break;
    }
    if (!same && tcb_same && g_exception_real_epc == kSentinel &&
        (reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_BIOS_RETURN)) {
        same = true;
        if (psx_scheduler_top_level_resume_active()) {
            const u32 pc = s_compiled_interrupt_resume_pc ? s_compiled_interrupt_resume_pc : g_psx_last_irq_check_pc;
            if (pc) ctx->pc = pc;
        } else {
            ctx->pc = 0;
        }
    }

    const bool restore = same || reason == PSX_EXC_REASON_SENTINEL;
    // The record sees the registers as the handler left them.
    const PsxIrqExitInfo exit_info = {ctx->pc,      reason,       static_cast<u32>(same), static_cast<u32>(restore),
                                      saved.gpr[2], saved.gpr[3], saved.gpr[31]};
    psx_irq_diag_exit(ctx, &exit_info, pending_entry, entry_cycle);
    if (restore) {
        // k0 keeps the handler's value when the handler returned straight to its own EPC.
        const bool keep_k0 = mode == 1 && same && reason == PSX_EXC_REASON_RFE && !nested && tcb_same &&
                             epc != 0 && epc != kSentinel && same29(ctx->pc, epc) &&
                             same29(g_exception_real_epc, epc);
        const u32 k0 = ctx->gpr[26];
        std::memcpy(ctx->gpr, saved.gpr, sizeof saved.gpr);
        ctx->hi = saved.hi;
        ctx->lo = saved.lo;
        if (keep_k0) ctx->gpr[26] = k0;
    }

    g_rfe_escape_pending = 0;
    g_exc_escape_reason = PSX_EXC_REASON_NONE;
    if (!(ctx->cop0[PSX_COP0_SR] & 1u)) ctx->cop0[PSX_COP0_SR] = psx_sr_pop_load(ctx->cop0[PSX_COP0_SR]);

    in_exception = nested;
    if (exception_nest_depth > 0) --exception_nest_depth;

    // An unacknowledged source would re-enter at once; the controller port must not wait.
    const u64 now = psx_get_cycle_count();
    const u32 sio0 = 1u << PSX_IRQ_SIO0;
    if (pending_lines() && i_stat == istat_entry)
        post_exception_cooldown_until = now + kCooldownUnacked;
    else if ((pending_lines() & sio0) || ((istat_entry & ~i_stat) & sio0))
        post_exception_cooldown_until = 0;
    else
        post_exception_cooldown_until = now + kCooldownDefault;

    if (!nested) {
        interrupts_vblank_hold_ended();
        interrupt_exit_switch(ctx, saved, sr_entry, epc, tcb_entry, tcb_exit);
    }
}

// ---------------------------------------------------------------------------------------------
// The check
// ---------------------------------------------------------------------------------------------

static void check(CPUState *ctx) {
    if (g_psx_guest_time_frozen) {
        g_psx_slice_event_valid = 0;
        return;
    }
    if (g_psx_cyc_batch) psx_cyc_batch_flush_fn(); // a service on the way forgets the next event
    // The quick exits (nothing pending, or pending but blocked by SR), as generated code takes
    // them inline; they leave a pending save state, idle skip and the maintenance polls to the
    // path below. They touch no device, so the next event slicing remembers stays right.
    if (psx_check_interrupts_quick(ctx)) return;
    g_psx_slice_event_valid = 0; // the paths below may poll the host, which may touch devices
    const u32 hint = resume_hint();
    if (!in_exception && g_psx_savestate_pending) savestate_poll(ctx, hint);
    ++s_irq_path_entry;

    const u32 sr = ctx->cop0[PSX_COP0_SR];
    // Blocked by SR outside a handler: the common case while the game masks interrupts.
    if (!in_exception && !s_defer_switch_pending && pending_lines() && !sr_allows(sr)) {
        ++s_irq_path_fast_sr;
        if (maintenance_due(++s_fast_maintenance)) run_polls(ctx, s_compiled_interrupt_resume_pc);
        return;
    }
    u32 sw = ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u;

    if (in_exception) {
        if (!(sr & 1u)) {
            // a handler's wait on a device, such as the pads' serial bytes, may be run at once
            if (g_idle_skip_enabled > 0) psx_idle_note_handler_check(ctx, hint);
            return;
        }
        goto full;
    }
    if (s_defer_switch_pending) goto full; // the full path applies it
    // the detector itself keeps off under network play and the self-check
    if (g_idle_skip_enabled && !pending_lines() && sw == 0 && (g_idle_skip_enabled > 0 || psx_idle_skip_is_enabled())) {
        set_latches(hint);
        psx_idle_note_check(ctx, hint); // may skip forward to the next event
    }
    if (!pending_lines() && sw == 0) {
        // reached when the quick exits declined (see psx_check_interrupts_quick)
        ++s_irq_path_fast_none;
        if (maintenance_due(++s_fast_maintenance)) run_polls(ctx, s_compiled_interrupt_resume_pc);
        return;
    }
    if (pending_lines()) {
        set_latches(hint);
        ++g_ls_suppress_record;
        if (maintenance_due(++total_checks)) run_polls(ctx, hint);
        goto evaluate;
    }

full:
    set_latches(hint);
    ++g_ls_suppress_record;
    if (((++total_checks) & kMaintenanceMask) == 0) debug_server_poll();
    interrupts_service_scheduled_events();
    if (g_idle_skip_enabled && !pending_lines()) psx_idle_note_check(ctx, g_psx_last_irq_check_pc);
    if (!in_exception) {
        savestate_poll(ctx, g_psx_last_irq_check_pc);
        psx_netplay_poll_snap(ctx, g_psx_last_irq_check_pc);
        psx_selfcheck_poll(ctx, g_psx_last_irq_check_pc);
        psx_rewind_poll(ctx, g_psx_last_irq_check_pc);
        if (s_defer_switch_pending && psx_hle_scheduler_enabled()) {
            if (apply_deferred_switch(ctx, hint)) {
                suppress_end();
                return;
            }
        }
        ++dispatch_count;
    }
    if (i_stat != s_prev_full_istat) {
        s_prev_full_istat = i_stat;
        event_ring_record(kRingIstat, 0);
    }

evaluate:
    ++s_irq_path_eval;
    sw = ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300u;
    {
        const u32 cur_sr = ctx->cop0[PSX_COP0_SR];
        if (!pending_lines() && sw == 0) {
            note_outcome(0);
        } else if (in_exception &&
                   (exception_nest_depth >= 2 || g_rfe_escape_pending || g_exc_escape_reason || !(cur_sr & 1u))) {
            if (exception_nest_depth >= 2)
                ++g_nestgate_depth;
            else if (g_rfe_escape_pending)
                ++g_nestgate_rfepend;
            else if (g_exc_escape_reason)
                ++g_nestgate_escreason;
            else
                ++g_nestgate_iec;
            ++exception_reentry_blocks;
            note_outcome(0x201);
        } else if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
            note_outcome(0x202);
        } else {
            post_exception_cooldown_until = 0;
            if (!(cur_sr & 1u))
                note_outcome(0x203);
            else if (((cur_sr & 0x400u) && pending_lines()) || sw)
                deliver(ctx, hint);
            else
                note_outcome(0x204);
        }
    }
    suppress_end();
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

void psx_exception_state_reset(void) {
    in_exception = 0;
    exception_nest_depth = 0;
    dispatch_count = 0;
    post_exception_cooldown_until = 0;
    g_exception_real_epc = 0;
    g_exc_escape_reason = PSX_EXC_REASON_NONE;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    clear_deferred_switch();
    g_async_rfe_resume_pc = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    g_ls_suppress_record = 0;
    s_compiled_interrupt_resume_pc = 0;
    g_psx_last_irq_check_pc = 0;
    g_psx_last_irq_check_cycle = ~0ull;
    s_prev_full_istat = 0;
    s_last_outcome = -1;
}

void psx_check_interrupts(CPUState *ctx) { check(ctx); }

void psx_check_interrupts_at(CPUState *ctx, u32 resume_pc) {
    const u32 prev = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    check(ctx);
    s_compiled_interrupt_resume_pc = prev;
}

void psx_irq_dispatch_entry_full(CPUState *ctx, u32 pc) { psx_check_interrupts_at(ctx, pc); }
void psx_check_interrupts_dispatch_entry(CPUState *ctx, u32 pc) { psx_irq_dispatch_entry_check(ctx, pc); }

int psx_interrupts_checked_at_current_cycle(u32 pc) { return psx_irq_checked_at_now(pc); }

int psx_interrupt_delivery_needed(CPUState *ctx) {
    if (g_psx_guest_time_frozen) return 0;
    if (s_defer_switch_pending) return ++s_need_defer, 1;
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    if (!pending_lines()) return ++s_skip_none, 0;
    if (!sr_allows(sr)) return ++s_skip_sr, 0;
    if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until)
        return ++s_skip_cooldown, 0;
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason))
        return ++s_skip_nested, 0;
    ++s_need_irq;
    return 1;
}

void psx_rfe_mark_escape(void) {
    if (in_exception != 1) return;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != PSX_EXC_REASON_SENTINEL) g_exc_escape_reason = PSX_EXC_REASON_RFE;
}

void psx_rfe_escape_check(CPUState *ctx) {
    if (!g_rfe_escape_pending || !(in_exception & 1u) || ctx->pc == kSentinel ||
        psx_fiber_current() != g_exception_owner_fiber)
        return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_EXC_REASON_SENTINEL) g_exc_escape_reason = PSX_EXC_REASON_RFE;
    escape(PSX_EXC_ESCAPE_RETURN);
}

void psx_exception_longjmp(void) {
    if (!in_exception) trap_crash("exception escape requested with no exception running");
    debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    escape(PSX_EXC_ESCAPE_RETURN);
}

void psx_restore_state_escape(void) {
    if (in_exception != 1) return;
    debug_server_log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    escape(PSX_EXC_ESCAPE_LONGJMP);
}

int psx_exception_nest_depth(void) { return exception_nest_depth; }
u64 psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
int psx_irq_last_outcome(void) { return s_last_outcome; }

u32 psx_last_irq_check_pc(void) { return g_psx_last_irq_check_pc; }
u32 psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
u64 psx_last_irq_check_cycle(void) { return g_psx_last_irq_check_cycle; }

void psx_irq_arm_compiled_resume_pc(u32 pc) {
    if (pc == 0 || (pc & 3u)) return;
    s_compiled_interrupt_resume_pc = pc;
    g_psx_last_irq_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
    s_compiled_interrupt_resume_pc = 0;
    g_psx_last_irq_check_pc = 0;
    g_psx_last_irq_check_cycle = ~0ull;
}

u32 psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
u32 psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(u32 pc) {
    if (psx_mod_function_entry_active() || s_snapshot_host_call_depth != 0) return 0;
    const u32 kind = g_cosim_dirty_pump_site;
    if (kind == 0) return 1;
    if (in_exception || g_call_unit_depth != 0 || g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u) || g_dirty_safe_resume_pc == 0 ||
        !same29(pc, g_dirty_safe_resume_pc) || kind >= 7)
        return 0;
    static const int k_safe[6] = {1, 1, 1, 1, 0, 1};
    return k_safe[kind - 1];
}

int psx_irq_resume_context_snapshot_safe(void) { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

void psx_snapshot_host_call_begin(void) { ++s_snapshot_host_call_depth; }
u32 psx_snapshot_host_call_end(void) {
    if (s_snapshot_host_call_depth) --s_snapshot_host_call_depth;
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
u32 psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(u32 depth) { s_snapshot_host_call_depth = depth; }

} // extern "C"
