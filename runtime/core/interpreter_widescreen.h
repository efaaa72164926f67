/* The interpreter's widescreen hooks: at configured guest sites (and at the computations the
 * interpreter recognises by itself) the value an instruction writes, the way a branch goes, the
 * value a load gives and the halfword a store writes are replaced by the widened ones. Called only
 * from the interpreter's hooked path while g_psx_ws_sites_live is set. */
#ifndef PSX_CORE_INTERPRETER_WIDESCREEN_H
#define PSX_CORE_INTERPRETER_WIDESCREEN_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Published after a backdrop site ran with a layer count: the guest range it reads. */
extern u32 g_ws_backdrop_lo, g_ws_backdrop_hi;

/* Where the game keeps what the backdrop recogniser traces and reports: the halfword of the
 * camera angle, and the registers that hold the layer count, the layer table and the display
 * list at a backdrop edge. The defaults are this game's; another program sets its own. */
typedef struct WsBackdropLayout {
    u32 camera_addr; /* guest address of the signed camera halfword [0x1F800176] */
    u8 layers_reg;   /* [23] */
    u8 table_reg;    /* [20] */
    u8 list_reg;     /* [16] */
} WsBackdropLayout;
void psx_ws_set_backdrop_layout(const WsBackdropLayout *layout); /* null: the defaults */

/* The value an ALU instruction at pc writes into its destination; plain is its own result.
 * Registers still hold their values from before the instruction. */
u32 psx_ws_interp_alu(CPUState *ctx, u32 pc, u32 insn, u32 plain);
/* Whether a conditional branch at pc is taken; taken is the plain condition. */
int psx_ws_interp_branch(CPUState *ctx, u32 pc, u32 insn, int taken);
/* The value a load at pc gives its register; loaded is the value the bus returned, extended. */
u32 psx_ws_interp_load(u32 pc, u32 insn, u32 loaded);
/* The halfword an SH at pc stores. */
u32 psx_ws_interp_store_half(u32 pc, u32 value);

/* The detectors, cached per PC and code generation. */
int ws_cull_site(u32 pc);
int ws_cull_bltz_site(u32 pc);
u32 sxy_fold_word(u32 addr);
u32 ws_clip_edge_load(u32 pc, u32 value);
/* Backward tracers over a word window: the constant reg holds just before word idx, and whether
 * reg at idx derives from the camera halfword. */
int psx_ws_bd_constant(const u32 *words, int count, int idx, int lower, int reg, int depth, u32 *out);
int psx_ws_bd_camera(const u32 *words, int count, int idx, int lower, int reg, int depth);
/* The backdrop kind (0 none, 1 left edge, 2 right edge) and delta of the instruction at index
 * pc_index of a window, classifying every candidate in it. */
int psx_ws_bd_classify(const u32 *words, int count, int pc_index, int *delta);
void psx_ws_interp_caches_reset(void); /* test hook */

PSX_EXTERN_C_END

#endif
