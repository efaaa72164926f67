// State and helpers shared by the DMA units only (controller, linked-list glue, diagnostics).
// Everything here runs on the emulation thread.
#ifndef PSX_CORE_DMA_INTERNAL_H
#define PSX_CORE_DMA_INTERNAL_H

#include "core/dma.h"

// Registers keep all 32 bits as written.
struct PsxDmaChannel {
    u32 madr, bcr, chcr;
};

// Armed while active; remaining <= total; credit is cycles granted but not yet spent on words.
struct PsxDmaAsyncTransfer {
    u8 active;
    u8 started; // MDEC: 1 once armed; CD-ROM: always 0
    u32 total_words;
    u32 remaining_words;
    u32 credit_cycles;
    u32 aux; // CD-ROM: RAM start address; MDEC: 0
};

// Words already moved; the busy bit and the interrupt follow when cycles_left runs out.
struct PsxDmaDelayedCompletion {
    u8 active;
    u32 words;
    u32 cycles_left;
};

constexpr int kDmaChannels = 7;
constexpr u32 kChcrBusy = 1u << 24;
constexpr u32 kChcrTrigger = 1u << 28;

extern PsxDmaChannel dma_channels[kDmaChannels];
extern u32 dma_dpcr;
extern u32 dma_dicr; // stored form; bit 31 is never stored
extern PsxDmaAsyncTransfer dma_mdec_async[2];
extern PsxDmaAsyncTransfer dma_cdrom_async;
extern PsxDmaDelayedCompletion dma_delayed[kDmaChannels];
extern u32 dma_ch_initiator_pc[kDmaChannels];
extern PsxGpuLinkedListWalk gpu_linked_list;
extern const PsxGpuLinkedListOps gpu_ll_ops;

static inline bool dma_channel_enabled(int ch) { return (dma_dpcr >> (4 * ch + 3)) & 1u; }
static inline u32 dma_dicr_read_form(u32 d) {
    const bool master = (d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u));
    return (d & 0x7FFFFFFFu) | (master ? 0x80000000u : 0u);
}

// Controller (dma.cpp).
void dma_complete_transfer(int ch);

// Linked-list glue (gpu_linked_list.cpp).
void dma_gpu_ll_channel_start(void); // channel-2 start in linked-list mode, with the hold
void dma_gpu_ll_channel_cancel(void);
u32 dma_gpu_ll_channel_cycles_to_event(void); // the walk's next event, read ahead while it holds
void dma_gpu_ll_channel_advance(u32 cycles);  // the walk's share of an advance

// Diagnostics (dma_diag.cpp).
void dma_diag_reset(void); // trace and CD-ROM history, with their sequences and open entry
void dma_diag_trace(u32 kind, int ch, u32 words, u32 value, u32 mask, u32 dicr_before, u32 i_stat_before);
void dma_diag_cd_open(u32 start, u32 words);
void dma_diag_cd_word(u32 word);
void dma_diag_cd_close(u32 end_addr, int completed);
void dma_diag_cd_log(i32 lba, u32 addr, u32 len);
void dma_diag_chcr2_read(void);
void dma_diag_ot_walk_started(void);
void dma_diag_ot_restart(void);
void dma_diag_ot_walk_completed(void);
void dma_diag_ot_walk_cancelled(void);
void dma_diag_hold_record(u64 start_cycle, u64 cycles, u32 steps, u32 polls, u64 micros, int in_exception,
                          int still_active);

#endif
