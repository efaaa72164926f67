/* Instruction patch sites from the game description: draw-distance clamps and mod immediate
 * operands, applied by the interpreter to the instructions it executes. A site matches only when
 * the word found at its address is the expected one, so replaced code is never patched.
 *
 * Index
 *   [SECTION] Draw-distance clamp
 *   [SECTION] Mod immediates
 */
#ifndef PSX_CORE_PATCH_SITES_H
#define PSX_CORE_PATCH_SITES_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Draw-distance clamp ----------------------------------------------------------- */

#define PSX_CLAMP_SITES_MAX 256

/* Before the instruction at address runs (when it is the expected word), register reg is clamped
 * to max as a signed value. */
typedef struct PSXDrawDistanceClampSite {
    u32 address; /* physical once installed */
    u32 expected;
    u32 reg; /* 1..31 */
    i32 max;
} PSXDrawDistanceClampSite;

extern int g_psx_draw_distance_clamp;      /* the switch as last set */
extern int g_psx_draw_distance_clamp_live; /* the switch is on and a site is installed */

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count); /* installed count */
int psx_draw_distance_clamp_site_count(void);
/* The site for the instruction word at pc, or null; only the first site of an address counts. */
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 insn);
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

/* [SECTION] Mod immediates ---------------------------------------------------------------- */

#define PSX_IMM_SITES_MAX 4096
#define PSX_IMM_GROUPS 64
#define PSX_IMM_VALUES_MAX 15

/* While a mod selects value k (1..count) for the site's group, the instruction's 16-bit
 * immediate is values[k - 1]. */
typedef struct ZIDUraImmediateSite {
    u32 address; /* physical once installed */
    u32 expected;
    u32 group;       /* 0..63 */
    u32 value_count; /* 1..15 */
    u16 values[PSX_IMM_VALUES_MAX];
} ZIDUraImmediateSite;

extern int g_psx_mod_immediate_live; /* a site is installed and a group has a selection */

int psx_mod_immediate_set_sites(const ZIDUraImmediateSite *sites, int count); /* installed count */
int psx_mod_immediate_site_count(void);
int psx_mod_immediate_select(u32 group);   /* a group's selection; 0 for group >= 64 */
int psx_mod_immediate_selector(u32 group); /* the same */
/* 1 when stored with sites installed; 0 when refused (bad group or value, outside an activation
 * window, non-zero while online) or when no site is installed. */
int psx_mod_set_immediate_selector(u32 group, u32 selection);
void psx_mod_immediate_reset(void);              /* selections, window and online flags cleared */
int psx_mod_immediate_begin_session(int online); /* returns online != 0 */
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_immediate_session_valid(void); /* 0 once a selection was refused while online */
/* The word to execute in place of insn at pc (insn itself when no selection applies). */
u32 psx_mod_immediate_patch(u32 pc, u32 insn);

PSX_EXTERN_C_END

#endif
