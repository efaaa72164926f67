/* Motion decoder: the entry points the core calls. */
#ifndef PSX_MDEC_H
#define PSX_MDEC_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

u32 mdec_read(u32 addr);                 /* 0x1F801820 data, 0x1F801824 status */
void mdec_write(u32 addr, u32 value);
int mdec_dma_read_ready(void);
u32 mdec_dma_read_word(void);
int mdec_dma_write_ready(void);
void mdec_dma_write_word(u32 word);
u32 mdec_dma_write_words(const u32 *src, u32 count);

/* DMA bracket notes: the input end adds to the decoder's DMA-input word counter. */
void mdec_debug_dma_in_start(u32 addr);
void mdec_debug_dma_in_end(u32 addr, u32 words);
void mdec_debug_dma_out_start(u32 addr);
void mdec_debug_dma_out_end(u32 addr, u32 words);

PSX_EXTERN_C_END

#endif
