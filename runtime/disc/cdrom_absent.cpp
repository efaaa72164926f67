// Stand-in for the CD-ROM controller until it is built: no disc, no data, no interrupts.
#include "cdrom.h"

extern "C" {
u8 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}
void cdrom_advance(u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
u32 cdrom_dma_read(void) { return 0; }
int cdrom_dma_ready(void) { return 0; }
u32 cdrom_dma_sector_word_count(void) { return 2048 / 4; }
i32 cdrom_get_setloc_lba(void) { return -1; }
int cdrom_load_in_progress(void) { return 0; }
void cdrom_notify_game_started(void) {}
void cdrom_debug_snapshot(CdromDebugSnapshot *out) { *out = CdromDebugSnapshot{}; }
}
