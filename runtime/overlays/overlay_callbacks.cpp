// The host callback table handed to shards and native BIOS modules, and the four services the
// loader itself puts in it: the probed guest call, the two interrupt checks at block exits (with
// the operator's suppression, budget and deferral switches) and cycle charging.
#include <cstdlib>

#include "core/bios.h"
#include "core/cross_probe.h"
#include "core/cycles.h"
#include "core/cyc_inline.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/patch_sites.h"
#include "core/scheduler.h"
#include "core/slicing.h"
#include "core/traps.h"
#include "debug.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "mods.h"
#include "overlay_internal.h"

namespace ovl {
namespace {

// Fills one static table with the runtime's functions and returns its address on each request. A
// shard's interrupt checks arrive through two wrappers in interrupt_check, which either skips the
// check or passes it to the core, and counts the outcome in s_ci_skip. Guest calls and cycle
// charges have their own wrappers, which add probing and scaling.
OverlayHostCallbacks s_callbacks;
const OverlayPgxpHooks s_pgxp = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};

// PSX_OVERLAY_UNIT_IRQ_DEFER: on only for a value starting with "1", "y" or "Y"; read once.
bool unit_irq_defer() {
    static const bool on = [] {
        const char *v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        return v && (*v == '1' || *v == 'y' || *v == 'Y');
    }();
    return on;
}

// Tells whether the resume address stays with the running shard: it is either the return address
// in register 31 or inside a range of the innermost active candidate. For start 0x10000 and length
// 0x100, 0x800100FC is inside and 0x80010100 is not.
bool local_resume(const CPUState *ctx, u32 resume) {
    if (resume == ctx->gpr[31]) return true;
    if (s_active_depth <= 0) return false;
    const Candidate &c = s_cand[s_active_stack[s_active_depth - 1]];
    if ((resume & 0xE0000000u) != c.segment) return false;
    const u32 a = resume & 0x1FFFFFFFu;
    for (int k = 0; k < c.n; ++k)
        if (a >= c.start[k] && a - c.start[k] < c.len[k]) return true;
    return false;
}

void deliver(CPUState *ctx, bool at, u32 resume) {
    if (at)
        psx_check_interrupts_at(ctx, resume);
    else
        psx_check_interrupts(ctx);
}

// The tests run from the operator's switches to the machine's state, and the first that applies
// ends the check. A check held back by deferral, suppression or budget therefore does no
// maintenance either.
void interrupt_check(CPUState *ctx, bool at, u32 resume) {
    if (g_call_unit_depth > 0 && unit_irq_defer()) {
        s_ci_skip[0]++;
        return;
    }
    // The short circuit matters: s_irq_calls advances only while suppression is on with a positive
    // limit and outside shadow runs. From 0 with a limit of 4, three calls are held and the fourth
    // passes.
    const bool suppressed = s_in_shadow ||
                            (s_irq_suppress && (s_irq_ratelimit <= 0 ||
                                                ++s_irq_calls % static_cast<u32>(s_irq_ratelimit) != 0)) ||
                            (s_irq_no_cdrom && (i_stat & i_mask) == 4u);
    if (suppressed) {
        s_irq_suppressed++;
        s_ci_skip[1]++;
        return;
    }
    if (s_irq_budget_set) {
        const u64 now = psx_get_cycle_count();
        // A negative last check means none has happened, so the first one passes. With a budget of
        // 1000 and a last check at 5000, cycle 5900 is held, and cycle 6000 passes and becomes the
        // new mark.
        if (s_irq_last_check >= 0 && now - static_cast<u64>(s_irq_last_check) < s_irq_budget) {
            s_irq_suppressed++;
            s_ci_skip[1]++;
            return;
        }
        s_irq_last_check = static_cast<i64>(now);
    }
    // The shard's inline exits decline at every maintenance boundary; the core's check counts past
    // it and runs the host polls there, as it does for generated code. Left alone, every later exit
    // would decline too and the polls would never run while the shard loops.
    const bool maintenance = ((psx_interrupt_fast_maintenance() + 1u) & 0x3FFFu) == 0;
    // For a count of 0x3FFF the sum is 0x4000, whose low 14 bits are zero, so maintenance falls on
    // one count in 16384. Only then does a check with nothing pending go on to the core.
    if ((i_stat & i_mask) == 0) {
        s_ci_skip[2]++;
        if (maintenance) deliver(ctx, at, resume);
        return;
    }
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    // Bit 0 of the status register enables interrupts and bit 10 unmasks the hardware line; with
    // either clear a pending source has to wait.
    if (!(sr & 1u) || !(sr & 0x400u)) {
        s_ci_skip[3]++;
        if (maintenance) deliver(ctx, at, resume);
        return;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        s_ci_skip[4]++;
        return;
    }
    s_ci_skip[5]++;
    const bool local = at && local_resume(ctx, resume);
    // Raised and lowered by one around the delivery, so a nested check returns the counter to the
    // value the outer one set.
    if (local) g_idle_note_suppress++;
    if (s_irq_defer_cdrom && (i_stat & 4u)) {
        // The CD-ROM bit is hidden during the delivery and set again afterwards, so that interrupt
        // stays pending for a later check.
        i_stat &= ~4u;
        deliver(ctx, at, resume);
        i_stat |= 4u;
    } else {
        deliver(ctx, at, resume);
    }
    if (local) g_idle_note_suppress--;
}

} // namespace
} // namespace ovl

using namespace ovl;

extern "C" {

// The probe is told of the call before and after the dispatch, and its second answer is the
// result. The phase is put back from a saved copy, so a nested call returns to its caller's phase.
int overlay_dispatch_call_probed(CPUState *ctx, u32 target, u32 return_pc) {
    dirty_ram_xprobe_call_note(ctx, target, return_pc, 0);
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, return_pc);
    g_exec_phase = phase;
    return dirty_ram_xprobe_call_note(ctx, target, return_pc, 1);
}

void overlay_ci_wrapper(CPUState *ctx) { interrupt_check(ctx, false, 0); }
void overlay_ci_at_wrapper(CPUState *ctx, u32 resume_pc) { interrupt_check(ctx, true, resume_pc); }

// At unity speed the cycles pass unchanged. Otherwise they are scaled first, and a charge that
// scales to zero does not advance the clock.
void overlay_cpu_charge(u32 cycles) {
    if (g_psx_gcs_recip_q16 != PSX_GCS_UNITY) {
        cycles = psx_cyc_scale(cycles);
        if (!cycles) return;
    }
    psx_advance_cycles(cycles);
}

const OverlayHostCallbacks *overlay_loader_callbacks(void) {
    OverlayHostCallbacks &t = s_callbacks;
    t.dispatch_call = overlay_dispatch_call_probed;
    t.check_interrupts = overlay_ci_wrapper;
    t.check_interrupts_at = overlay_ci_at_wrapper;
    t.cpu_charge = overlay_cpu_charge;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    // This slot is null, so nothing may call through it.
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    // The bail fields carry addresses and not values, so a shard that reads through them sees the
    // runtime's current state.
    t.call_bail = reinterpret_cast<const int *>(&g_psx_call_bail);
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.native_bad_entry = psx_native_bad_entry;
    t.cyc_load_word_slow = psx_cyc_load_word_slow;
    t.cyc_load_half_slow = psx_cyc_load_half_slow;
    t.cyc_load_byte = psx_cyc_load_byte;
    t.cyc_lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.game_text_native_ok = psx_game_text_native_ok;
    t.pgxp = &s_pgxp;
    t.ws_screen_x_bound = psx_ws_screen_x_bound;
    t.mod_function_entry = psx_mod_function_entry;
    t.last_store_pc = &g_debug_last_store_pc;
    t.ws_masked_reject = psx_ws_masked_reject;
    t.ws_nclip_branch = psx_ws_nclip_branch;
    t.ws_cull_scale = psx_ws_cull_scale;
    t.gte_nclip_exact_sign = gte_nclip_exact_sign;
    t.mod_instruction = psx_mod_instruction;
    t.mod_memory_address = psx_mod_memory_address;
    t.mod_immediate_select = psx_mod_immediate_select;
    return &t;
}

} // extern "C"

// With 8-byte pointers this is 432 bytes. Adding or removing a slot stops the build until the
// count is changed too.
static_assert(sizeof(OverlayHostCallbacks) == 54 * sizeof(void *), "the table is 54 pointer-sized slots");
