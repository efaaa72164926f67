// The scheduler loop: picks the guest PC to run (a resume PC left by a restore, the current BIOS
// thread's saved context, or the context's own pc), dispatches it through the active BIOS back end,
// and takes the structured escapes (thread switch, resume-at, lobby, fatal) that abandon the native
// frames of generated code by longjmp. No frame an escape crosses may hold an object with a
// destructor, so this unit keeps to plain C data.
#include <cstdio>
#include <cstring>

#include "core/bios.h"
#include "core/cycles.h"
#include "core/fatal.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "debug.h"
#include "netplay.h"
#include "mods.h"
#include "overlays.h"

jmp_buf g_scheduler_jmpbuf;
PsxSchedEscapeRecord g_sched_escape;
u8 g_in_scheduler_run;
u32 g_sched_return_tcb;
u8 g_sched_top_level_resume;
u8 g_sched_restore_edge_check;
u8 g_return_to_lobby_req;
PsxSchedEscapeRingRecord g_sched_escape_ring[256];
u64 g_sched_escape_seq;

// Codes 2 and 4 carry no target: code and target are one 64-bit store.
static void set_escape(u32 code, u32 resume_pc) {
    u64 code_and_target = code;
    std::memcpy(&g_sched_escape, &code_and_target, sizeof code_and_target);
    g_sched_escape.resume_pc = resume_pc;
}

extern "C" {

void psx_sched_escape_ring_note(u32 kind, u32 current_tcb, u32 target_tcb, const CPUState *ctx) {
    u64 seq = g_sched_escape_seq++;
    g_sched_escape_ring[seq & 255] = {static_cast<u32>(seq), u32(s_frame_count), kind, current_tcb, target_tcb,
                                      0, ctx->pc, ctx->gpr[31], ctx->gpr[29]};
}

void psx_scheduler_resume_at(u32 pc) {
    if (pc == 0 || pc == PSX_EXCEPTION_SENTINEL) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(msg);
    }
    set_escape(PSX_ESC_RESUME_AT, pc);
    g_sched_top_level_resume = 1;
    g_sched_restore_edge_check = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    psx_sched_longjmp();
}

void psx_request_return_to_lobby(void) {
    g_return_to_lobby_req = 1;
    if (!g_in_scheduler_run) return;
    set_escape(PSX_ESC_LOBBY, 0);
    psx_sched_longjmp();
}

int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }
int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

// Undo what the frames an escape abandoned would have undone on a normal return.
static void reset_after_escape(void) {
    psx_snapshot_host_call_reset();
    u8 no_entry[32] = {};
    mod_runtime_function_entry_context_restore(no_entry);
    overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

void psx_scheduler_run(CPUState *ctx) {
    g_in_scheduler_run = 1;
    g_sched_escape.code = PSX_ESC_NONE;
    for (;;) {
        if (setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();

        switch (g_sched_escape.code) {
        case PSX_ESC_EXIT:
        case PSX_ESC_LOBBY:
            g_in_scheduler_run = 0;
            return;
        case PSX_ESC_FATAL:
            g_in_scheduler_run = 0;
            trap_crash("scheduler: structured FATAL escape");
        default:
            break;
        }

        u32 pc;
        if (g_sched_escape.code == PSX_ESC_RESUME_AT && g_sched_escape.resume_pc != 0) {
            pc = g_sched_escape.resume_pc;
            ctx->pc = pc;
            g_sched_escape.code = PSX_ESC_NONE;
            psx_irq_arm_compiled_resume_pc(pc);
            if (g_sched_restore_edge_check == 1) {
                g_sched_restore_edge_check = 0;
                psx_check_interrupts_dispatch_entry(ctx, pc);
            }
        } else {
            u32 t = psx_sched_current_tcb(ctx);
            if (t != 0 && psx_tcb_is_valid(ctx, t)) {
                pc = psx_restore_context_from_tcb(ctx, t);
                if (pc == 0 || pc == PSX_EXCEPTION_SENTINEL) {
                    char msg[112];
                    std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X",
                                  t, pc);
                    trap_crash(msg);
                }
            } else {
                pc = ctx->pc;
            }
            ctx->pc = pc;
            g_sched_escape.code = PSX_ESC_NONE;
        }

        psx_dispatch(ctx, pc);

        // The top-level code ended: continue a thread that waits for it, if any.
        u32 w = g_sched_return_tcb;
        if (w != 0 && psx_tcb_is_valid(ctx, w) && w != psx_sched_current_tcb(ctx)) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(ctx, w);
            g_sched_escape.code = PSX_ESC_THREAD_SWITCH;
            psx_sched_escape_ring_note(1, psx_sched_current_tcb(ctx), w, ctx);
            continue;
        }

        u32 recovered = 0;
        if (psx_netplay_rb_recover_null_pc(ctx, &recovered) && recovered != 0) {
            set_escape(PSX_ESC_RESUME_AT, recovered);
            continue;
        }

        g_sched_escape.code = PSX_ESC_EXIT;
        g_in_scheduler_run = 0;
        return;
    }
}

} // extern "C"
