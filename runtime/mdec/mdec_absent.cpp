// Stand-in for the motion decoder until it is built: it takes no input and has no output.
#include "mdec.h"

static u64 s_dma_in_words; // words the decoder was handed by DMA

extern "C" {
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}
int mdec_dma_read_ready(void) { return 0; }
u32 mdec_dma_read_word(void) { return 0; }
int mdec_dma_write_ready(void) { return 0; }
void mdec_dma_write_word(u32) {}
u32 mdec_dma_write_words(const u32 *, u32) { return 0; }
void mdec_debug_dma_in_start(u32) {}
void mdec_debug_dma_in_end(u32, u32 words) { s_dma_in_words += words; }
void mdec_debug_dma_out_start(u32) {}
void mdec_debug_dma_out_end(u32, u32) {}
}
