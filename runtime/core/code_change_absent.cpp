// Stand-in for code-change tracking until it is built: the store notes record nothing, and the
// text bounds keep their start-up values.
#include "core/code_change.h"
#include "core/dispatch.h"

u32 g_dirty_ram_code_gen = 1;
u32 g_text_image_lo = 0x10000;
u32 g_overlay_region_floor = 0x98000;

extern "C" {
void dirty_ram_mark_kernel_write(u32) {}
void text_guard_note_write(u32, u32, u32) {}
void overlay_watch_note_write(u32, u32) {}
void dirty_ram_reset_for_memory_init(void) { g_dirty_ram_code_gen++; }
}

extern "C" {
int dirty_ram_text_native_ok(u32) { return 0; }
int dirty_ram_is_dirty(u32) { return 0; }
}
