// DMA diagnostics: the register trace, the CD-ROM transfer history, the CD DMA log, the GPU hold
// totals and ring, and the ordering-table statistics, with the getters the debug server reads.
// Nothing here feeds back into emulation; every ring is a fixed static array.
#include <cstring>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "debug.h"
#include "dma_internal.h"

// [SECTION] State ---------------------------------------------------------------------------

// Each ring holds entry k at (k mod capacity); its sequence counts every entry ever written.
static PsxDmaTraceEntry s_dma_trace[PSX_DMA_TRACE_CAP];
// Doubles as the write position: the next entry goes to this value modulo the capacity, so the
// newest one sits at (sequence - 1) modulo the capacity.
static u64 s_dma_trace_seq;

// The open entry is filled while s_cdrom_history_open is set and lands in the ring when closed.
static PsxCdDmaHistoryEntry s_cdrom_history[PSX_CD_DMA_HISTORY_CAP];
static u64 s_cdrom_history_seq;
// Filled in place between dma_diag_cd_open and dma_diag_cd_close, so readers of the ring do not
// see a half-finished transfer.
static PsxCdDmaHistoryEntry s_cdrom_active_entry;
static u8 s_cdrom_history_open;

static PsxCdDmaLogEntry s_cd_dma_log[PSX_CD_DMA_LOG_CAP];
static u16 s_cd_dma_log_head;
// Kept beside the 16-bit head because the head alone cannot tell a full ring from an empty one.
static u32 s_cd_dma_log_total;

static PsxDmaHoldStats s_hold_stats;
static PsxDmaHoldEntry s_hold_ring[PSX_DMA_HOLD_RING_CAP];

static PsxGpuOtStats s_gpu_ot_stats;
static u64 s_gpu_ot_start_cycle;
// Set to zero at each walk start and copied into the cancel record, which ties the count to one
// walk.
static u32 s_gpu_ot_polls_this_walk;

// Clamps instead of wrapping, so a value too large for a 32-bit field shows as 0xFFFFFFFF and not
// as a small number.
static inline u32 sat32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }
// Bit 31 is not in the stored register and has to be worked out here: a stored 0x01800000 has the
// enable and one flag set and reads as 0x81800000.
static inline u32 dicr_now() { return dma_dicr_read_form(dma_dicr); }

// [SECTION] Recording -----------------------------------------------------------------------

void dma_diag_reset(void) {
    // a ring nothing was written to since it was last cleared is still clear
    if (s_dma_trace_seq) std::memset(s_dma_trace, 0, sizeof s_dma_trace);
    s_dma_trace_seq = 0;
    if (s_cdrom_history_seq) std::memset(s_cdrom_history, 0, sizeof s_cdrom_history);
    s_cdrom_active_entry = PsxCdDmaHistoryEntry{};
    s_cdrom_history_seq = 0;
    // With the flag down, dma_diag_cd_word and dma_diag_cd_close do nothing until the next open.
    // The CD log, the hold data and the ordering-table statistics are not touched by this reset.
    s_cdrom_history_open = 0;
}

// Call it after the registers have changed: the state after the event is read here, while the
// state before it must be passed in.
void dma_diag_trace(u32 kind, int ch, u32 words, u32 value, u32 mask, u32 dicr_before, u32 i_stat_before) {
    PsxDmaTraceEntry &e = s_dma_trace[s_dma_trace_seq % PSX_DMA_TRACE_CAP];
    e = PsxDmaTraceEntry{};
    e.seq = s_dma_trace_seq++;
    e.frame = s_frame_count;
    e.kind = kind;
    e.channel = ch;
    if (kind == 'S') e.words = words;
    if (kind == 'W') {
        e.reg_addr = 0x1F8010F4u;
        e.value = value;
        e.mask = mask;
    }
    // A channel outside 0 to 6 marks an event that belongs to no channel; its madr, bcr and chcr
    // stay zero from the clearing above.
    if (ch >= 0 && ch < kDmaChannels) {
        e.madr = dma_channels[ch].madr;
        e.bcr = dma_channels[ch].bcr;
        e.chcr = dma_channels[ch].chcr;
    }
    e.dpcr = dma_dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_now();
    e.i_stat_before = i_stat_before;
    e.i_stat_after = i_stat;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
}

// The sequence number is taken at open, not at close, so the count already includes the transfer
// in progress while its ring slot still holds older contents. Opening again before a close
// discards the unfinished entry.
void dma_diag_cd_open(u32 start, u32 words) {
    PsxCdDmaHistoryEntry &e = s_cdrom_active_entry;
    e = PsxCdDmaHistoryEntry{};
    e.seq = s_cdrom_history_seq++;
    e.frame_start = s_frame_count;
    e.start_addr = start;
    e.words_requested = words;
    e.bcr = dma_channels[3].bcr;
    e.chcr = dma_channels[3].chcr;
    e.dpcr = dma_dpcr;
    e.dicr_start = dicr_now();
    e.i_stat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    CdromDebugState d;
    cdrom_debug_snapshot(&d);
    e.lba = static_cast<u32>(d.last_sector_lba);
    // The size of the loaded FIFO is preferred; the last sector's size stands in when the FIFO
    // reports none.
    e.sector_size = static_cast<u32>(d.fifo_size > 0 ? d.fifo_size : d.last_sector_size);
    e.read_pos_start = static_cast<u32>(d.fifo_pos);
    e.mode = d.last_sector_mode ? d.last_sector_mode : d.mode_reg;
    e.remained_start = d.fifo_unread ? 1 : 0;
    s_cdrom_history_open = 1;
}

// Keeps the first 16 and the last 16 words. After 20 words, first_words holds words 1 to 16 and
// last_words holds words 5 to 20, oldest first; up to 16 words, both hold the same data.
void dma_diag_cd_word(u32 word) {
    if (!s_cdrom_history_open) return;
    PsxCdDmaHistoryEntry &e = s_cdrom_active_entry;
    ++e.words_moved;
    if (e.first_count < 16) e.first_words[e.first_count++] = word;
    if (e.last_count < 16) {
        e.last_words[e.last_count++] = word;
    } else {
        std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(u32));
        e.last_words[15] = word;
    }
}

// Completes the open entry and copies it to the slot its own sequence number selects. Without an
// open entry it does nothing, so a repeated close is harmless.
void dma_diag_cd_close(u32 end_addr, int completed) {
    if (!s_cdrom_history_open) return;
    PsxCdDmaHistoryEntry &e = s_cdrom_active_entry;
    e.frame_end = s_frame_count;
    e.end_addr = end_addr;
    CdromDebugState d;
    cdrom_debug_snapshot(&d);
    e.read_pos_end = static_cast<u32>(d.fifo_pos);
    e.remained_end = d.fifo_unread ? 1 : 0;
    e.dicr_end = dicr_now();
    e.i_stat_end = i_stat;
    e.completed = completed ? 1 : 0;
    s_cdrom_history[e.seq % PSX_CD_DMA_HISTORY_CAP] = e;
    s_cdrom_history_open = 0;
}

void dma_diag_cd_log(i32 lba, u32 addr, u32 len) {
    s_cd_dma_log[s_cd_dma_log_head] = PsxCdDmaLogEntry{lba, addr, len};
    ++s_cd_dma_log_head; // wraps at the ring's 65,536 entries
    ++s_cd_dma_log_total;
}

void dma_diag_chcr2_read(void) {
    ++s_gpu_ot_stats.chcr2_reads;
    if (gpu_linked_list.active) {
        ++s_gpu_ot_stats.chcr2_reads_active;
        ++s_gpu_ot_polls_this_walk;
    }
}

void dma_diag_ot_walk_started(void) {
    ++s_gpu_ot_stats.walks_started;
    s_gpu_ot_start_cycle = psx_cycle_count;
    s_gpu_ot_polls_this_walk = 0;
}

void dma_diag_ot_restart(void) { ++s_gpu_ot_stats.starts_while_active; }

// Reads the live walk counters, so it must run before they are cleared or reused. The duration is
// measured from the cycle that dma_diag_ot_walk_started stored.
static void note_last_walk(void) {
    PsxGpuOtStats &s = s_gpu_ot_stats;
    const PsxGpuLinkedListWalk &w = gpu_linked_list;
    s.last_nodes = w.nodes;
    s.last_steps = w.steps;
    s.last_cycles = psx_cycle_count - s_gpu_ot_start_cycle;
    if (s.last_nodes > s.max_nodes) s.max_nodes = s.last_nodes;
    if (s.last_steps > s.max_steps) s.max_steps = s.last_steps;
    if (s.last_cycles > s.max_cycles) s.max_cycles = s.last_cycles;
}

void dma_diag_ot_walk_completed(void) {
    ++s_gpu_ot_stats.walks_completed;
    note_last_walk();
}

void dma_diag_ot_walk_cancelled(void) {
    PsxGpuOtStats &s = s_gpu_ot_stats;
    ++s.walks_cancelled;
    // Must come before the cancel record is filled, which takes its cycle count from last_cycles.
    note_last_walk();
    // Eight slots are used in turn: the ninth cancellation, with cancel_count at 8, overwrites
    // slot 0.
    PsxGpuOtCancel &c = s.cancels[s.cancel_count & 7u];
    c.last_store_pc = g_debug_last_store_pc;
    c.chcr2 = dma_channels[2].chcr;
    c.nodes = gpu_linked_list.nodes;
    c.steps = gpu_linked_list.steps;
    c.cycles = sat32(s.last_cycles);
    c.chcr2_reads = s_gpu_ot_polls_this_walk;
    ++s.cancel_count;
}

// Adds one finished hold to the ring and to the running totals. The hold count before the
// increment serves as both sequence number and ring position, so it is raised only after the entry
// is addressed.
void dma_diag_hold_record(u64 start_cycle, u64 cycles, u32 steps, u32 polls, u64 micros, int in_exception,
                          int still_active) {
    PsxDmaHoldStats &s = s_hold_stats;
    PsxDmaHoldEntry &e = s_hold_ring[s.holds % PSX_DMA_HOLD_RING_CAP];
    e = PsxDmaHoldEntry{};
    e.seq = s.holds;
    e.start_cycle = start_cycle;
    e.cycles = static_cast<u32>(cycles);
    e.steps = steps;
    e.polls = polls;
    e.micros = sat32(micros);
    e.frame = s_frame_count;
    e.last_store_pc = g_debug_last_store_pc;
    e.madr2 = dma_channels[2].madr;
    e.in_exception = in_exception ? 1 : 0;
    e.still_active = still_active ? 1 : 0;
    ++s.holds;
    s.cycles += cycles;
    s.micros += micros;
    s.steps += steps;
    s.polls += polls;
    // Holds inside an exception are counted here in addition to the totals above, so the exc_
    // figures are a subset and must not be added to them.
    if (in_exception) {
        ++s.exc_holds;
        s.exc_cycles += cycles;
        s.exc_micros += micros;
    }
}

// [SECTION] Getters -------------------------------------------------------------------------

extern "C" {

// Hands out the live ring, not a copy; entries change as recording goes on. The returned sequence
// is needed to find the newest entry.
u64 dma_debug_get_trace(PsxDmaTraceEntry **ring) {
    if (ring) *ring = s_dma_trace;
    return s_dma_trace_seq;
}

void dma_debug_clear_trace(void) {
    std::memset(s_dma_trace, 0, sizeof s_dma_trace);
    s_dma_trace_seq = 0;
}

u64 dma_debug_get_cdrom_history(PsxCdDmaHistoryEntry **ring) {
    if (ring) *ring = s_cdrom_history;
    return s_cdrom_history_seq;
}

// Also abandons a transfer being recorded: its remaining words and its close are ignored.
void dma_debug_clear_cdrom_history(void) {
    std::memset(s_cdrom_history, 0, sizeof s_cdrom_history);
    s_cdrom_active_entry = PsxCdDmaHistoryEntry{};
    s_cdrom_history_seq = 0;
    s_cdrom_history_open = 0;
}

u32 cd_dma_log_get_total(void) { return s_cd_dma_log_total; }

// Takes an absolute index, counted from the first entry ever logged. With 70,000 logged, indexes
// 4,464 to 69,999 are still held, and 69,999 is found in slot 4,463. For an index outside the
// range only lba is set, to -1; addr and len keep what the caller had there.
void cd_dma_log_get_entry(u32 i, i32 *lba, u32 *addr, u32 *len) {
    const u32 total = s_cd_dma_log_total;
    const u32 oldest = total > PSX_CD_DMA_LOG_CAP ? total - PSX_CD_DMA_LOG_CAP : 0;
    if (i < total && i >= oldest) {
        const PsxCdDmaLogEntry &e = s_cd_dma_log[i & 0xFFFFu];
        if (lba) *lba = e.lba;
        if (addr) *addr = e.addr;
        if (len) *len = e.len;
    } else if (lba) {
        *lba = -1;
    }
}

// The ring comes without a sequence of its own; stats->holds plays that part.
void dma_debug_get_gpu_hold(PsxDmaHoldStats *stats, PsxDmaHoldEntry **ring) {
    if (stats) *stats = s_hold_stats;
    if (ring) *ring = s_hold_ring;
}

void dma_debug_get_gpu_ot_stats(PsxGpuOtStats *out) {
    if (!out) return;
    *out = s_gpu_ot_stats;
    // These two are filled from the live state at each call, over whatever the statistics copy
    // held.
    out->active = gpu_linked_list.active;
    out->initiator_pc = dma_ch_initiator_pc[2];
}

void dma_debug_get_state(PsxDmaDebugState *out) {
    if (!out) return;
    out->dpcr = dma_dpcr;
    out->dicr = dicr_now();
    for (int ch = 0; ch < kDmaChannels; ++ch) {
        PsxDmaDebugChannel &o = out->ch[ch];
        o.madr = dma_channels[ch].madr;
        o.bcr = dma_channels[ch].bcr;
        o.chcr = dma_channels[ch].chcr;
        // The delayed completion gives the default answer; a running transfer found below replaces
        // it. The cycles field changes meaning with the source: time left for a delayed
        // completion, unspent credit for an asynchronous transfer, the countdown for a list walk.
        const PsxDmaDelayedCompletion &d = dma_delayed[ch];
        o.busy = d.active;
        o.words_left = d.words;
        o.cycles = d.cycles_left;
        // Channels 0 and 1 have an MDEC transfer and channel 3 the CD-ROM one; the others have
        // none, which leaves channel 2 to the list-walk branch.
        const PsxDmaAsyncTransfer *t = ch < 2 ? &dma_mdec_async[ch] : ch == 3 ? &dma_cdrom_async : nullptr;
        if (t && t->active) {
            o.busy = 1;
            o.words_left = t->remaining_words;
            o.cycles = t->credit_cycles;
        } else if (ch == 2 && gpu_linked_list.active) {
            o.busy = 1;
            o.words_left = gpu_linked_list.count - gpu_linked_list.index;
            o.cycles = gpu_linked_list.countdown;
        }
    }
}

} // extern "C"
