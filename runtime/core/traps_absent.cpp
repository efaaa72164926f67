// Stand-in for the CPU traps until they are built: SYSCALL serves the two critical-section calls and
// delivers every other one to the guest's handler; BREAK stops the run. An address with no body,
// no game code and no interpretable code stops the run with its report (the trampoline forms are
// not decoded yet). Thread switches by SYSCALL 3 wait for guest threads and stop the run.
#include <cstdio>

#include "core/bios.h"
#include "core/dispatch.h"
#include "core/fatal.h"
#include "debug.h"

u32 g_pc0_reason;

extern "C" int psx_syscall(CPUState *ctx, u32) {
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    const u32 a0 = ctx->gpr[4];
    char msg[128];
    switch (a0) {
    case 1: // enter critical section
        ctx->gpr[2] = sr & 1u;
        sr &= ~1u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 2: // exit critical section
        sr |= 0x401u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 3:
        std::snprintf(msg, sizeof msg, "SYSCALL 3 (change thread) with no guest threads @ PC=0x%08X", ctx->pc);
        trap_crash(msg);
    default:
        break;
    }
    if (ctx->read32(0x80000080u) == 0) {
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
        trap_crash(msg);
    }
    const u32 old_sr = sr;
    ctx->cop0[PSX_COP0_EPC] = ctx->pc;
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & 0xFFFFFF83u) | 0x20u;
    sr = psx_sr_push(sr);
    psx_dispatch(ctx, (old_sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

extern "C" void psx_break(CPUState *, u32 code, u32 pc) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(msg);
}

extern "C" void psx_unknown_dispatch(CPUState *ctx, u32 pc, u32 key) {
    if (pc == 0 || key == 0xE10) {
        ctx->pc = 0;
        return;
    }
    u32 r31 = ctx->gpr[31], a0 = ctx->gpr[4], a1 = ctx->gpr[5];
    psx_unknown_dispatch_record(pc, key, r31, a0, a1);
    psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it — "
                  "recompiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                  pc, key, r31, a0, a1);
    trap_crash(msg);
}
