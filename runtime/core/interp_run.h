/* The interpreter's runs as the dirty-RAM dispatcher drives them. */
#ifndef PSX_CORE_INTERP_RUN_H
#define PSX_CORE_INTERP_RUN_H

#include "core/interpreter.h"

PSX_EXTERN_C_BEGIN

/* interp_run_plain from pc to its page's end that goes on across branches and jumps: after each
 * one (executed, counted in g_dirty_ram_insns_run, no unsupported instruction) follow(ctx, env,
 * ran) decides with ctx->pc holding the target: non-zero = the run goes on there, up to that
 * page's end, the transfer counted in ran (2: follow called nothing that could change machine
 * state, so the run keeps what it read before); 0 = the run ends with *stopped = 1, pc the
 * transfer's address, the transfer not counted in ran. */
typedef int (*PsxRunFollow)(CPUState *ctx, void *env, u32 ran);
PsxPlainRun interp_run_follow(CPUState *ctx, u32 pc, u32 stop_pc, u32 budget, PsxRunFollow follow, void *env,
                              u32 *stopped);

PSX_EXTERN_C_END

#endif
