/* CD-ROM controller: the entry points the core calls. */
#ifndef PSX_CDROM_H
#define PSX_CDROM_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

u8 cdrom_read(u32 addr);                 /* 0x1F801800-0x1F801803 */
void cdrom_write(u32 addr, u32 value);   /* low 8 bits used */
void cdrom_advance(u32 cycles);
u32 cdrom_cycles_to_irq(u32 mask);
u32 cdrom_dma_read(void);
int cdrom_dma_ready(void);
u32 cdrom_dma_sector_word_count(void);
i32 cdrom_get_setloc_lba(void);
int cdrom_load_in_progress(void);
void cdrom_notify_game_started(void); /* the game proper started: the remembered drive speed applies */

/* What the DMA controller's CD-ROM history records of the drive. */
typedef struct CdromDebugSnapshot {
    u8 mode;              /* mode register */
    u8 data_remaining;    /* read position < size and size > 0 */
    u8 last_sector_mode;  /* mode byte of the last sector read */
    u8 pad;
    u32 data_pos;         /* data-buffer read position */
    i32 data_size;        /* data-buffer size */
    i32 last_lba;         /* LBA of the last sector read */
    i32 last_sector_size;
} CdromDebugSnapshot;
void cdrom_debug_snapshot(CdromDebugSnapshot *out);

PSX_EXTERN_C_END

#endif
