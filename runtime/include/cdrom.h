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

PSX_EXTERN_C_END

#endif
