/* Instruction patch sites from the game description: draw-distance clamps and mod immediate
 * operands, applied by the interpreter to the instructions it executes. */
#ifndef PSX_CORE_PATCH_SITES_H
#define PSX_CORE_PATCH_SITES_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Before the instruction at address runs (when it is the expected word), register reg is clamped
 * to max as a signed value. */
typedef struct PSXDrawDistanceClampSite {
    u32 address; /* physical once installed */
    u32 expected;
    u32 reg; /* 1..31 */
    i32 max;
} PSXDrawDistanceClampSite;

extern int g_psx_draw_distance_clamp_live; /* the switch is on and a site is installed */
extern int g_psx_mod_immediate_live;       /* a site is installed and a group has a selection */
/* The site for the instruction word at pc, or null. */
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 insn);
/* The word to execute in place of insn at pc (insn itself when no selection applies). */
u32 psx_mod_immediate_patch(u32 pc, u32 insn);

PSX_EXTERN_C_END

#endif
