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

/* Code-change notes: a store hit a watched code page (then the loader checks that store), and
 * guest RAM was replaced by a restore. */
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(u32 addr, u32 width);
void overlay_loader_resync_validation_after_restore(void);

/* Before CD-ROM data overwrites RAM: keep executed pages for the overlay store. */
void overlay_capture_before_dma(u32 addr, u32 len);
/* After CD-ROM data reached RAM: record the region once the game has started. */
void overlay_capture_on_dma(u32 addr, u32 len, const u8 *bytes);

PSX_EXTERN_C_END

#endif
