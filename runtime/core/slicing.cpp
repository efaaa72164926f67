// Precise slicing: generated code polls for interrupts only at block boundaries, so in this mode a
// block that could cross the next device event, or that starts with an interrupt deliverable, is
// run by the interpreter one instruction at a time with a delivery check after each. The
// interrupt then lands on the exact instruction, as it would on the console.
#include <cstdlib>

#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/slicing.h"

extern "C" u32 g_dirty_safe_resume_pc;
extern u64 g_async_rfe_fire_count;

extern "C" {
int g_psx_precise_slice;

u64 g_slice_fired;
u64 g_slice_irq_taken;
u32 g_slice_entry_deliverable;
u32 g_slice_last_block;
u32 g_slice_last_first_pc;
u32 g_slice_last_first_insn;
u32 g_slice_last_committed;
u32 g_slice_last_istat;
u32 g_slice_last_imask;
u32 g_slice_last_sr;
u32 g_slice_exit_pc;
u32 g_slice_exit_reason;
u32 g_slice_exit_iter;
u32 g_slice_exit_want;
u32 g_slice_exit_dispatchable;
u32 g_slice_exit_dirty;
u32 g_slice_exit_in_text;
}

static const u32 kIterationLimit = 200000;
static const u32 kSiteSlice = 7; // the interrupt-check site kind of a slice

int g_psx_slice_always = -1; // -1 until read
int g_psx_slice_margin = -1;

static int &s_slice_always = g_psx_slice_always;
static int &s_slice_margin = g_psx_slice_margin;

static void read_settings() {
    if (s_slice_always >= 0) return;
    const char *always = std::getenv("PSX_PRECISE_ALWAYS");
    const char *margin = std::getenv("PSX_PRECISE_MARGIN");
    const long m = margin && margin[0] ? std::strtol(margin, nullptr, 10) : 0;
    s_slice_margin = m > 0 ? static_cast<int>(m > 0x7FFFFFFF ? 0x7FFFFFFF : m) : 0;
    s_slice_always = always && always[0] == '1';
}

// Flushes the pending cycle batch first, so that an event due by now has raised its line.
static bool deliverable(const CPUState *ctx) {
    if (g_psx_cyc_batch) psx_cyc_batch_flush();
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    const u32 sw = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    return ((sw | (i_stat & i_mask)) != 0) && !psx_get_in_exception() && (sr & 1u) && ((sr & 0x400u) | sw) != 0;
}

// The devices' distances count from their last catch-up; the slice needs them from now. The
// event's cycle is remembered for the generated code's inline test (psx_slice_may).
static u32 cycles_from_now_to_next_event() {
    const u32 d = cycles_to_next_event();
    const u64 synced = psx_devices_synced_cycle();
    g_psx_slice_event_at = synced + d;
    g_psx_slice_event_valid = 1;
    const u64 lag = psx_get_cycle_count() - synced;
    return d > lag ? static_cast<u32>(d - lag) : 0;
}

// Where the slice must hand back to the dispatcher: outside the text, changed code, a function.
static bool leaves_function(u32 pc) {
    return !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc) || psx_game_is_function_entry(pc);
}

static void note_exit_place(u32 pc) {
    g_slice_exit_dirty = static_cast<u32>(dirty_ram_is_dirty(pc) != 0);
    g_slice_exit_in_text = static_cast<u32>(psx_game_address_in_text(pc) != 0);
}

// Delivers the deliverable interrupt at pc; answers the PC to go on at.
static u32 deliver_at(CPUState *ctx, u32 pc) {
    g_slice_last_committed = pc;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    ctx->pc = pc;
    const u32 site = g_cosim_dirty_pump_site, resume = g_dirty_safe_resume_pc;
    g_cosim_dirty_pump_site = kSiteSlice;
    g_dirty_safe_resume_pc = pc;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts(ctx);
    g_cosim_dirty_pump_site = site;
    g_dirty_safe_resume_pc = resume;
    u32 next = pc;
    if (ctx->pc == 0 && pc != 0)
        g_async_rfe_fire_count++; // an asynchronous return left no PC: go on where we were
    else
        next = ctx->pc;
    g_slice_irq_taken++;
    return next;
}

extern "C" {

void psx_precise_slice_init_from_env(void) {
    const char *v = std::getenv("PSX_PRECISE_SLICE");
    g_psx_precise_slice = (g_psx_precise_slice & PSX_PRECISE_SLICE_LEADERS) | (v && v[0] == '1');
}

int psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32 block_insns, int force) {
    if (g_psx_precise_slice & PSX_PRECISE_SLICE_LEADERS) ls_at_leader(block_pc & 0x1FFFFFFFu, ctx);
    if (!psx_precise_slicing_on() || g_precise_mode || psx_get_in_exception()) return 0;
    read_settings();
    const bool irq_now = deliverable(ctx);
    if (!irq_now && !s_slice_always && !force) {
        const u64 reach = static_cast<u64>(block_insns) + static_cast<u32>(s_slice_margin);
        const u32 limit = reach > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(reach);
        if (cycles_from_now_to_next_event() > limit) return 0;
    }

    g_slice_entry_deliverable = irq_now;
    g_slice_fired++;
    ctx->pc = block_pc;
    const int saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = block_pc;
    g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = fetch_word(block_pc);
    g_slice_exit_pc = block_pc;
    g_slice_exit_reason = PSX_SLICE_EXIT_NONE;
    g_slice_exit_iter = 0;
    g_slice_exit_dispatchable = 0;
    g_slice_exit_want = 0;
    note_exit_place(block_pc);

    u32 pc = block_pc, reason = PSX_SLICE_EXIT_NONE, want = 0, iter = 0;
    bool after_irq = false;
    for (;;) {
        if (!after_irq && deliverable(ctx)) {
            pc = deliver_at(ctx, pc);
            if (leaves_function(pc)) {
                reason = PSX_SLICE_EXIT_LEFT;
                want = 1;
                break;
            }
            after_irq = true;
        } else {
            g_unsupported_seen = 0;
            u32 next = 0;
            const int r = exec_one_fetched(ctx, pc, fetch_word(pc), &next);
            g_dirty_ram_insns_run++;
            if (g_unsupported_seen) {
                g_unsupported_seen = 0;
                pc = r ? ctx->pc : next;
                reason = PSX_SLICE_EXIT_UNSUPPORTED;
                break;
            }
            pc = r ? ctx->pc : next;
            bool transfer = r != 0 || after_irq;
            if (!after_irq && deliverable(ctx)) {
                pc = deliver_at(ctx, pc);
                after_irq = true;
                transfer = true;
            }
            ctx->pc = pc;
            if (g_psx_call_bail) {
                reason = PSX_SLICE_EXIT_CALL_BAIL;
                break;
            }
            if (transfer && leaves_function(pc)) {
                reason = PSX_SLICE_EXIT_LEFT;
                want = 1;
                break;
            }
        }
        if (++iter >= kIterationLimit) {
            reason = PSX_SLICE_EXIT_ITERATIONS;
            break;
        }
    }

    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_want = want;
    ctx->pc = pc;
    g_slice_exit_pc = pc;
    g_slice_exit_dispatchable = static_cast<u32>(leaves_function(pc));
    note_exit_place(pc);
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

void psx_precise_slice_test_support_reset(void) {
    s_slice_always = -1;
    s_slice_margin = -1;
    g_psx_slice_event_valid = 0;
}

} // extern "C"
