// Stand-in for the SPU until it is built: registers read 0, SPU interrupts stay off.
#include "spu.h"

extern "C" {
u16 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
u16 spu_ctrl_read(void) { return 0; }
u32 spu_dma_read(void) { return 0; }
void spu_dma_write(u32) {}
void audio_trace_event(u8, u32, u32) {}
}
