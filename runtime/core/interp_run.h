/* The interpreter's runs as the dirty-RAM dispatcher drives them. */
#ifndef PSX_CORE_INTERP_RUN_H
#define PSX_CORE_INTERP_RUN_H

#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/scheduler.h"
#include "irq_entry_internal.h"
#include "mods.h"
#include "overlays.h"

/* What the dispatcher's loop knows of its dispatch at a transfer. */
struct PsxFollowEnv {
    u32 return_pc, n;
    bool stop_after_transfer, may_handoff;
};

/* The last page a transfer found dirty: it stays so while the tracker's generation (moved by
 * every clear) and the windows the answer reads stay as they were. */
struct PsxDirtyPageMemo {
    u32 page, gen, floor, text_lo, ram_size;
};
PSX_EXTERN_C_BEGIN
extern PsxDirtyPageMemo g_dirty_follow_page_memo;
PSX_EXTERN_C_END

__attribute__((always_inline)) static inline bool psx_follow_page_memo_hit(u32 tm) {
    const PsxDirtyPageMemo &m = g_dirty_follow_page_memo;
    return (tm >> 12) == m.page && m.gen == g_dirty_ram_native_key[0] && m.floor == g_overlay_region_floor &&
           m.text_lo == g_text_image_lo && m.ram_size == g_psx_ram_size;
}

PSX_EXTERN_C_BEGIN

/* interp_run_plain from pc to its page's end that goes on across branches and jumps: after each
 * one (executed, counted in g_dirty_ram_insns_run, no unsupported instruction) follow(ctx, env,
 * ran, overlay) decides with ctx->pc holding the target: non-zero = the run goes on there, up to
 * that page's end, the transfer counted in ran (2: follow called nothing that could change machine
 * state, so the run keeps what it read before); 0 = the run ends with *stopped = 1, pc the
 * transfer's address, the transfer not counted in ran. The run answers the common transfer itself;
 * overlay = 1 when it got as far as a target the overlay loader wants. */
typedef int (*PsxRunFollow)(CPUState *ctx, const PsxFollowEnv *env, u32 ran, int overlay);
PsxPlainRun interp_run_follow(CPUState *ctx, u32 pc, u32 stop_pc, u32 budget, PsxRunFollow follow,
                              const PsxFollowEnv *env, u32 *stopped);

PSX_EXTERN_C_END

#endif
