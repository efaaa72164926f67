/* Native overlays: the services the core calls. */
#ifndef PSX_OVERLAYS_H
#define PSX_OVERLAYS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Set while native overlay code with uncharged cycles runs; stores call it first. */
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_call_unit_depth; /* nesting depth of native-overlay calls */

/* After a scheduler escape: runs the loader's pending escape callback, drops abandoned frames. */
void overlay_loader_shadow_scheduler_escape_fixup(void);

PSX_EXTERN_C_END

#endif
