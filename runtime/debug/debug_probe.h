/* The PC probe table beyond what the server's start-up arms (debug.h), and the ordering-table
 * hints: guest addresses remembered in the 32 KiB window at 0x800F0000. Emulation thread only. */
#ifndef PSX_DEBUG_PROBE_H
#define PSX_DEBUG_PROBE_H

#include "debug.h"

PSX_EXTERN_C_BEGIN

/* The preset a number selects: 2 ot, 3 wood, 4 depth, 5 wood display lists, 0 none, any other
 * the intro's default list. */
void pc_probe_arm_preset(int which);
u32 pc_probe_pc(int slot); /* the physical PC of a slot in use, else 0 */

/* Each note keeps addr only when it is a word-aligned address of the window. */
void psx_qv_note_wood_batch_ot(u32 addr);
/* Also by tag: "CODE", "GLOW" or "BOX_" as a little-endian word. */
void psx_qv_note_wood_batch_ot_tagged(u32 addr, u32 tag);
u32 psx_qv_wood_batch_ot(void); /* the CODE, GLOW, BOX_ address first, else the untagged one */
void psx_qv_note_sibling_ot_hint(u32 addr);
u32 psx_qv_sibling_ot_hint(void);
void psx_qv_ot_hints_reset(void); /* test seam: every hint back to 0 */

PSX_EXTERN_C_END

#endif
