/* DMA controller, as the bus decode and the cycle service see it. */
#ifndef PSX_CORE_DMA_H
#define PSX_CORE_DMA_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

extern int g_dma_exec_depth;    /* > 0 while a DMA transfer executes */
extern u32 g_dma_cur_ch;        /* channel of the executing transfer */
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
extern u32 g_dma_initiator_pc;  /* guest PC that started the executing transfer */

void dma_init(void);
u32 dma_read(u32 addr);
void dma_write(u32 addr, u32 value);
void dma_write_masked(u32 addr, u32 value, u32 lane_mask);
void dma_advance(u32 cycles);
u32 dma_cycles_to_internal_event(void);
u32 dma_cycles_to_deliverable_irq(u32 mask);
int dma_cdrom_transfer_active(void);

PSX_EXTERN_C_END

#endif
