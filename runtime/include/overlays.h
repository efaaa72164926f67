/* Native overlays: the services the core calls. */
#ifndef PSX_OVERLAYS_H
#define PSX_OVERLAYS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Set while native overlay code with uncharged cycles runs; stores call it first. */
extern void (*g_overlay_flush_pending_cycles)(void);

PSX_EXTERN_C_END

#endif
