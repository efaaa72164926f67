// Stand-in for the GPU until it is built: commands are accepted and dropped, and the status word
// reports an idle GPU ready for commands, VRAM reads and DMA.
#include "gpu.h"

extern "C" {
u32 gpu_read_gpuread(void) { return 0; }
u32 gpu_read_gpustat(void) { return 0x14802000u; }
void gpu_set_gp0_source(u32) {}
void gpu_write_gp0(u32) {}
void gpu_write_gp1(u32) {}
void gpu_vblank_tick(void) {}
void gpu_vblank_clear_deferred_present(void) {}
void gpu_vblank_flush_present(void) {}
}
