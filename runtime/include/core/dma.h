/* DMA controller: seven channels between guest RAM and the devices, DPCR and DICR, the
 * ordering-table walker that feeds GPU linked lists to GP0, the snapshot, and the rings and
 * counters the debug server reads.
 *
 * Index
 *   [SECTION] Current transfer
 *   [SECTION] Registers and time
 *   [SECTION] Host delivery and snapshot
 *   [SECTION] Linked-list walker
 *   [SECTION] Widescreen hooks the walker calls
 *   [SECTION] Diagnostics
 */
#ifndef PSX_CORE_DMA_H
#define PSX_CORE_DMA_H

#include "psx_types.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Current transfer -------------------------------------------------------------- */
/* Read by the bus's store path while DMA code moves words. */
/* g_dma_exec_depth: a switch (core/switch_rows.h); > 0 while DMA code moves words (nested) */
extern u32 g_dma_cur_ch;        /* channel whose words move; 0xFFFFFFFF (-1) when none */
extern u32 g_dma_cur_madr;      /* RAM address of the word being written */
extern u32 g_dma_cur_bcr;       /* that channel's BCR (host CD writes: the word count) */
extern u32 g_dma_initiator_pc;  /* guest PC of the store that started the moving channel */
extern u64 g_io_openbus_reads;  /* register reads outside the DMA map */
extern u64 g_io_openbus_writes; /* register writes outside the DMA map */
/* The stores the channels that run beside the CPU (decoder output, drive data) made into RAM, also
 * counted in g_guest_store_count: idle skipping tells them from the CPU's own. */
extern u64 g_dma_async_stores;

/* [SECTION] Registers and time ------------------------------------------------------------ */
void dma_init(void);    /* power-on reset */
u32 dma_read(u32 addr); /* 0x1F801080-0x1F8010FF */
void dma_write(u32 addr, u32 value);
void dma_write_masked(u32 addr, u32 value, u32 lane_mask); /* only the bits in lane_mask */
void dma_advance(u32 cycles);                              /* let device time pass */
u32 dma_cycles_to_internal_event(void);                    /* next state change; ~0 none */
u32 dma_cycles_to_irq(u32 i_mask);                         /* lower bound to a completion */
u32 dma_cycles_to_deliverable_irq(u32 i_mask);             /* only DICR-enabled channels */
u32 dma_get_dicr(void);                                    /* read form: bit 31 computed */
u32 dma_get_dpcr(void);
int dma_gpu_linked_list_active(void);
int dma_cdrom_transfer_active(void); /* armed, from drive to RAM, busy and enabled */

/* [SECTION] Host delivery and snapshot ---------------------------------------------------- */
/* Writes host bytes into RAM as if channel 3 had delivered them; 0 on a misaligned request or
 * one leaving RAM, 1 otherwise. tag >= 0 is logged as the sector. No register changes. */
int dma_host_cdrom_write(u32 addr, const void *data, u32 len, i32 tag);

#define PSX_DMA_SNAPSHOT_BYTES 253u
u32 dma_snapshot_bytes(void);
void dma_snapshot_write(u8 *p);
/* 1 when taken over; 0, with the state unchanged, on a wrong size or an inconsistent record. */
int dma_snapshot_read(const u8 *p, int size);

/* [SECTION] Linked-list walker ------------------------------------------------------------ */
/* One walk over a chain of nodes (header: next link in bits 0-23, word count in bits 24-31;
 * link 0xFFFFFF ends). Idle: active = phase = 0. Running: phase 1 header, 2 begin node,
 * 3 words; index <= count; nodes <= node_limit. */
typedef struct PsxGpuLinkedListWalk {
    u8 active;
    u8 phase;        /* 1 header, 2 begin node, 3 words; 0 idle */
    u8 node_enabled; /* 0: the node's words are neither read nor emitted */
    u8 aborted;      /* ended at the node limit or on a bad phase */
    u32 start;       /* list head after resolution */
    u32 node;        /* current node */
    u32 next;        /* current node's link */
    u32 count;       /* current node's word count */
    u32 index;       /* words of the node already processed */
    u32 countdown;   /* cycles until the next step */
    u32 nodes;       /* headers read */
    u32 node_limit;  /* headers allowed before the walk aborts */
    u32 steps;       /* headers plus words processed */
    i32 empty_nodes; /* word-count-0 nodes seen, from -1: the ordering-table rank */
} PsxGpuLinkedListWalk;

/* The walker's callbacks; a null slot takes the default given beside it. */
typedef struct PsxGpuLinkedListOps {
    u32 (*resolve_address)(void *ctx, u32 addr);             /* default: unchanged */
    u32 (*read_word)(void *ctx, u32 addr);                   /* required */
    void (*observe_header)(void *ctx, u32 node, u32 header); /* default: skipped */
    int (*begin_node)(void *ctx, u32 node, u32 count);       /* 0 disables; default enabled */
    void (*emit_word)(void *ctx, u32 addr, u32 word);        /* default: skipped */
    void (*complete)(void *ctx, int aborted);                /* default: skipped */
} PsxGpuLinkedListOps;

#define PSX_GPU_LL_NODE_LIMIT 0x40000u

void dma_gpu_ll_start(PsxGpuLinkedListWalk *w, u32 head, u32 node_limit);
void dma_gpu_ll_cancel(PsxGpuLinkedListWalk *w);
u32 dma_gpu_ll_cycles_to_event(const PsxGpuLinkedListWalk *w); /* ~0 when idle, else >= 1 */
/* Lets cycles pass (0xFFFFFFFF runs the walk to its end). */
void dma_gpu_ll_advance(PsxGpuLinkedListWalk *w, u32 cycles, const PsxGpuLinkedListOps *ops, void *ctx);

/* [SECTION] Widescreen hooks the walker calls --------------------------------------------- */
/* Defined by the widescreen layer; none changes guest state. */
void gpu_ws_begin_linked_list(void);                           /* rank = -1 at a walk's start */
void gpu_ws_end_linked_list(void);                             /* rank = -1 at its end or cancel */
void gpu_ws_prepass_linked_list(u32 head);                     /* classify ahead of the walk */
void gpu_ws_restore_linked_list_rank(int rank);                /* after a restore mid-walk */
void gpu_ws_validate_linked_list_header(u32 node, u32 header); /* same list as the prepass? */
void gpu_ws_validate_linked_list_node(u32 node, u32 count);
void gpu_set_gp0_linked_list_node(u32 node, u32 count); /* rank += 1 on an empty node */

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
/* Every ring is written at (sequence mod capacity); a reader takes the last
 * min(sequence, capacity) entries. */
#define PSX_DMA_TRACE_CAP 16384u
#define PSX_CD_DMA_HISTORY_CAP 8192u
#define PSX_CD_DMA_LOG_CAP 65536u
#define PSX_DMA_HOLD_RING_CAP 4096u

typedef struct PsxDmaTraceEntry {
    u64 seq;
    u32 frame;
    u32 kind;            /* 'S' start, 'C' completion, 'W' DICR write */
    i32 channel;         /* -1 for W */
    u32 words;           /* S only */
    u32 reg_addr;        /* W only: 0x1F8010F4 */
    u32 value;           /* W only */
    u32 mask;            /* W only */
    u32 madr, bcr, chcr; /* S and C */
    u32 dpcr;
    u32 dicr_before, dicr_after; /* read form */
    u32 i_stat_before, i_stat_after;
    u32 func; /* guest function being executed */
    u32 last_store_pc;
    u32 zero;
} PsxDmaTraceEntry;

typedef struct PsxCdDmaHistoryEntry {
    u64 seq;
    u32 frame_start, frame_end;
    u32 start_addr, end_addr;
    u32 words_requested, words_moved;
    u32 bcr, chcr, dpcr;      /* at start */
    u32 dicr_start, dicr_end; /* read form */
    u32 i_stat_start, i_stat_end;
    u32 func, last_store_pc; /* at start */
    u32 lba, sector_size, read_pos_start, read_pos_end;
    u8 mode, remained_start, remained_end, completed;
    u8 first_count, last_count; /* each at most 16 */
    u8 pad0[2];
    u32 first_words[16];
    u32 last_words[16]; /* newest last */
    u32 pad1;
} PsxCdDmaHistoryEntry;

typedef struct PsxCdDmaLogEntry {
    i32 lba; /* the caller's tag for host writes */
    u32 addr;
    u32 len;
} PsxCdDmaLogEntry;

typedef struct PsxDmaHoldStats {
    u64 holds, cycles, micros, steps, polls;
    u64 exc_holds, exc_cycles, exc_micros; /* holds begun inside exception handling */
} PsxDmaHoldStats;

typedef struct PsxDmaHoldEntry {
    u64 seq;
    u64 start_cycle;
    u32 cycles; /* low 32 bits */
    u32 steps;
    u32 polls;
    u32 micros; /* saturated */
    u32 frame;
    u32 last_store_pc;
    u32 madr2;
    u8 in_exception;
    u8 still_active;
    u8 pad[2];
} PsxDmaHoldEntry;

typedef struct PsxGpuOtCancel {
    u32 last_store_pc, chcr2, nodes, steps, cycles, chcr2_reads;
} PsxGpuOtCancel;

typedef struct PsxGpuOtStats {
    u64 walks_started;
    u64 starts_while_active;
    u64 walks_completed;
    u64 walks_cancelled;
    u32 last_nodes, max_nodes;
    u32 last_steps, max_steps;
    u64 last_cycles, max_cycles;
    u8 active; /* filled in by the getter */
    u8 pad[7];
    u64 chcr2_reads;
    u64 chcr2_reads_active;
    u32 initiator_pc; /* filled in by the getter */
    u32 cancel_count; /* next cancellation slot is (count & 7) */
    PsxGpuOtCancel cancels[8];
} PsxGpuOtStats;

typedef struct PsxDmaDebugChannel {
    u32 madr, bcr, chcr, busy, words_left, cycles;
} PsxDmaDebugChannel;

typedef struct PsxDmaDebugState {
    u32 dpcr;
    u32 dicr; /* read form */
    PsxDmaDebugChannel ch[7];
} PsxDmaDebugState;

u64 dma_debug_get_trace(PsxDmaTraceEntry **ring);
void dma_debug_clear_trace(void);
u64 dma_debug_get_cdrom_history(PsxCdDmaHistoryEntry **ring);
void dma_debug_clear_cdrom_history(void);
u32 cd_dma_log_get_total(void);
/* Copies entry i while it is still in the ring; else *lba = -1 and the rest is untouched. */
void cd_dma_log_get_entry(u32 i, i32 *lba, u32 *addr, u32 *len);
void dma_debug_get_gpu_hold(PsxDmaHoldStats *stats, PsxDmaHoldEntry **ring);
void dma_debug_get_gpu_ot_stats(PsxGpuOtStats *out);
void dma_debug_get_state(PsxDmaDebugState *out);

PSX_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(PsxGpuLinkedListWalk) == 44, "walker record is 44 bytes");
static_assert(sizeof(PsxDmaTraceEntry) == 80, "trace entry is 80 bytes");
static_assert(sizeof(PsxCdDmaHistoryEntry) == 224, "CD history entry is 224 bytes");
static_assert(sizeof(PsxCdDmaLogEntry) == 12, "CD log entry is 12 bytes");
static_assert(sizeof(PsxDmaHoldStats) == 64, "hold totals are 8 u64");
static_assert(sizeof(PsxDmaHoldEntry) == 48, "hold entry is 48 bytes");
static_assert(sizeof(PsxGpuOtStats) == 288, "ordering-table statistics are 288 bytes");
static_assert(sizeof(PsxDmaDebugState) == 176, "debug state is 176 bytes");
#endif

#endif
