/* Code-change tracking and kernel-body verification, as the bus sees them. */
#ifndef PSX_CORE_CODE_CHANGE_H
#define PSX_CORE_CODE_CHANGE_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

extern u32 g_dirty_ram_code_gen;
extern u32 g_text_image_lo;
extern u32 g_overlay_region_floor;

/* Store notes, in this order, for every RAM store before its bytes are written. */
void dirty_ram_mark_kernel_write(u32 phys);
void text_guard_note_write(u32 phys, u32 value, u32 width);
void overlay_watch_note_write(u32 phys, u32 width);

/* memory_init: clear every tracking bitmap, bump the code generation and set kernel-body
 * verification back to undecided. */
void dirty_ram_reset_for_memory_init(void);

PSX_EXTERN_C_END

#endif
