// Stand-in for the DMA controller until it is built: registers are stored and read back, no
// transfer ever runs.
#include "core/dma.h"

int g_dma_exec_depth;
u32 g_dma_cur_ch;
u32 g_dma_cur_madr;
u32 g_dma_cur_bcr;
u32 g_dma_initiator_pc;
static u32 s_regs[32]; // 0x1F801080-0x1F8010FF, one word each

extern "C" {
void dma_init(void) {
    for (u32 &r : s_regs) r = 0;
}
u32 dma_read(u32 addr) { return s_regs[(addr >> 2) & 31]; }
void dma_write(u32 addr, u32 value) { s_regs[(addr >> 2) & 31] = value; }
void dma_write_masked(u32 addr, u32 value, u32 lane_mask) {
    u32 &r = s_regs[(addr >> 2) & 31];
    r = (r & ~lane_mask) | (value & lane_mask);
}
void dma_advance(u32) {}
u32 dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_deliverable_irq(u32) { return 0xFFFFFFFFu; }
int dma_cdrom_transfer_active(void) { return 0; }
}
