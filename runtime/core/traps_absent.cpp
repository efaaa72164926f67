// Stand-in for the CPU traps until they are built: an address with no body, no game code and no
// interpretable code stops the run with its report (the trampoline forms are not decoded yet).
#include <cstdio>

#include "core/dispatch.h"
#include "core/fatal.h"
#include "debug.h"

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
