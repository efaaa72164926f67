/* The PC probe table beyond what the server's start-up arms (debug.h). Emulation thread only. */
#ifndef PSX_DEBUG_PROBE_H
#define PSX_DEBUG_PROBE_H

#include "debug.h"

PSX_EXTERN_C_BEGIN

/* The preset a number selects: 2 ot, 3 wood, 4 depth, 5 wood display lists, 0 none, any other
 * the intro's default list. */
void pc_probe_arm_preset(int which);
u32 pc_probe_pc(int slot); /* the physical PC of a slot in use, else 0 */

PSX_EXTERN_C_END

#endif
