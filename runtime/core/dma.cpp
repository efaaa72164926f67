// The DMA controller: the seven channels' registers, DPCR and DICR with the rising-edge DMA
// interrupt, channel starts and completions under the three timing models (words at once with a
// delayed completion, words and completion at once, words paced by device time), the distances
// the cycle service asks for, host delivery of CD data and the fixed-size snapshot.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cdrom.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio_quiet.h"
#include "core/timeline.h"
#include "debug.h"
#include "dma_internal.h"
#include "gpu.h"
#include "mdec.h"
#include "overlays.h"
#include "spu.h"

// [SECTION] State ---------------------------------------------------------------------------

PSX_SWITCH_DEFINE(g_dma_exec_depth);
// Nonzero makes the MDEC distances stop at single steps: input then answers 1, and output answers
// the cycles to its next word.
int g_dma_mdec_stepped;
// Holds kNone while no channel is being served. The context globals below it are only refreshed by
// set_current or by the store loops, so read them together with this one.
u32 g_dma_cur_ch = 0xFFFFFFFFu;
u32 g_dma_cur_madr;
u32 g_dma_cur_bcr;
u32 g_dma_initiator_pc;
u64 g_io_openbus_reads;
u64 g_io_openbus_writes;
// Sums how far g_guest_store_count moved during the paced MDEC and CD loops, so stores made by
// dma_advance can be told apart from the CPU's.
u64 g_dma_async_stores;

PsxDmaChannel dma_channels[kDmaChannels];
// Reset value: every channel has a priority, but bit 3 of each nibble, the channel's enable, is
// clear.
u32 dma_dpcr = 0x07654321u;
// Bit 31 is not kept up to date here; it is derived by dma_dicr_read_form, so go through that or
// master_flag to see the master flag.
u32 dma_dicr;
// Indexed by channel: 0 feeds the decoder, 1 drains it. Only the CD transfer uses aux, for its
// start address.
PsxDmaAsyncTransfer dma_mdec_async[2];
PsxDmaAsyncTransfer dma_cdrom_async;
// Transfers whose words have already moved and which only wait to report completion. At most one
// per channel, as a new one overwrites the old.
PsxDmaDelayedCompletion dma_delayed[kDmaChannels];
u32 dma_ch_initiator_pc[kDmaChannels];

// Serves as "no channel", as "no event in sight" and as the ceiling for saturated cycle sums.
static constexpr u32 kNone = 0xFFFFFFFFu;
static constexpr u32 kMaxWords = 0x80000u; // 2 MiB: more than normal RAM holds
static constexpr u32 kSpuCyclesPerWord = 48;
static constexpr u32 kMdecOutCyclesPerWord = 14;
// Bits 0-6, 15 and 16-23. The flags in bits 24-30 are left out because a write clears them with
// ones instead of storing them.
static constexpr u32 kDicrWritable = 0x00FF807Fu;
static char s_fatal_msg[160];

// [SECTION] Helpers -------------------------------------------------------------------------

static inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }
// Tests before adding, so the sum cannot wrap: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF, not 0x10.
static inline u32 sat_add(u32 a, u32 b) { return a > kNone - b ? kNone : a + b; }
// Drops the segment bits, folds mirrors and aligns to a word. With a RAM mask of 0x1FFFFF,
// 0x80200006 becomes 0x4.
static inline u32 ram_addr(u32 a) { return a & g_psx_ram_mask & 0x7FFFFCu; }
// CHCR bit 1 selects downward steps. The result is folded again, so stepping down from 0 lands on
// the last word of RAM and stepping up from there returns to 0.
static inline u32 step_addr(u32 a, u32 chcr) { return ram_addr((chcr & 2u) ? a - 4u : a + 4u); }
// 0 moves one run of words, 1 moves blocks of BCR's low half times its high half, 2 is the linked
// list.
static inline u32 sync_mode(u32 chcr) { return (chcr >> 9) & 3u; }
static inline bool busy(int ch) { return (dma_channels[ch].chcr & kChcrBusy) != 0; }
// Bits 23 and 16+n: only such a channel can set its flag and raise the interrupt.
static inline bool irq_enabled(int ch) { return (dma_dicr & 0x800000u) && ((dma_dicr >> (16 + ch)) & 1u); }
// Goes through the read form so that edge tests see the same bit 31 the CPU would read.
static inline bool master_flag(u32 d) { return (dma_dicr_read_form(d) >> 31) != 0; }

// Turns BCR into words. Zero fields mean different things per channel: a zero block size is one
// sector on channel 3 and 0x10000 elsewhere, but in block mode on channel 2 a zero in either half
// gives zero words, which start_gpu ends at once. In block mode BCR 0x00040010 gives 16 * 4 = 64
// words. Channel 6 ignores the sync mode.
static u32 word_count(int ch) {
    const PsxDmaChannel &c = dma_channels[ch];
    const u32 bs = c.bcr & 0xFFFFu, ba = c.bcr >> 16;
    const u32 sync = sync_mode(c.chcr);
    if (ch == 3 && bs == 0) return cdrom_dma_sector_word_count();
    if (ch == 2 && sync == 1) return bs * ba;
    const u32 n = bs ? bs : 0x10000u;
    if (ch == 6 || sync != 1) return n;
    return n * (ba ? ba : 1u);
}

// Only sector counts and block products need the check; any other count is at most 0x10000 words,
// well under kMaxWords.
static void validate_transfer_length(int ch, u32 words) {
    const PsxDmaChannel &c = dma_channels[ch];
    const bool sector = ch == 3 && (c.bcr & 0xFFFFu) == 0;
    if ((sector || sync_mode(c.chcr) == 1) && words > kMaxWords) {
        std::snprintf(s_fatal_msg, sizeof s_fatal_msg,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", ch,
                      words, c.madr, c.bcr, c.chcr);
        psx_fatal_halt(s_fatal_msg);
    }
}

// Names the transfer behind the stores that follow. The PC comes from the channel's saved start,
// because paced words move long after the CPU has gone on to other instructions.
static inline void set_current(int ch, u32 madr) {
    g_dma_cur_ch = static_cast<u32>(ch);
    g_dma_cur_madr = madr;
    g_dma_cur_bcr = dma_channels[ch].bcr;
    g_dma_initiator_pc = dma_ch_initiator_pc[ch];
}

// [SECTION] Completion and cancel -----------------------------------------------------------

void dma_complete_transfer(int ch) {
    // Both registers are taken before anything changes, so the trace shows the state the
    // completion found.
    const u32 dicr_before = dma_dicr_read_form(dma_dicr);
    const u32 i_stat_before = i_stat;
    // Clears bits 24 and 28, busy and trigger, and leaves the mode bits for the CPU to read back.
    dma_channels[ch].chcr &= 0xEEFFFFFFu;
    if (irq_enabled(ch)) {
        // The master flag must be sampled before the channel's own flag goes in. If another
        // channel's flag already holds it high, this completion adds its flag but raises no second
        // interrupt until the CPU has acknowledged.
        const bool was = master_flag(dma_dicr);
        dma_dicr |= 1u << (24 + ch);
        if (!was) psx_irq_raise(3, static_cast<int>((dma_dicr >> 24) & 0x7Fu));
    }
    dma_diag_trace('C', ch, 0, 0, 0, dicr_before, i_stat_before);
    psx_timeline_note(PSX_TL_EV_DMA_DONE, static_cast<u32>(ch));
    event_ring_record_aux(6, static_cast<u8>(ch), dma_channels[ch].chcr);
    event_ring_record_aux(10, static_cast<u8>(ch + 1), dma_channels[ch].chcr);
}

// Runs when the CPU writes CHCR with busy clear. State is dropped without setting a DICR flag or
// raising an interrupt, and words already moved stay where they are.
static void cancel_async_transfer(int ch) {
    if (ch == 0 || ch == 1) {
        dma_mdec_async[ch] = PsxDmaAsyncTransfer{};
    } else if (ch == 3) {
        // The last argument 0 marks an unfinished transfer; the completing paths pass 1. MADR
        // still holds the address reached, so close before dropping the state.
        dma_diag_cd_close(dma_channels[3].madr & g_psx_ram_mask & 0x7FFFFCu, 0);
        dma_cdrom_async = PsxDmaAsyncTransfer{};
    } else if (ch == 2) {
        dma_gpu_ll_channel_cancel();
    }
    // Needed for every channel: a countdown left behind would later complete a transfer the CPU
    // has stopped.
    dma_delayed[ch] = PsxDmaDelayedCompletion{};
}

// [SECTION] Channel starts ------------------------------------------------------------------

static void arm_delayed(int ch, u32 words, u32 cycles) {
    // During a render pass nothing is left pending; the completion happens inside the CHCR write
    // itself.
    if (g_psx_render_pass_active) {
        dma_complete_transfer(ch);
        return;
    }
    // The caller has already moved the words. CHCR stays busy until dma_advance has counted the
    // cycles down and calls dma_complete_transfer.
    dma_delayed[ch] = PsxDmaDelayedCompletion{1, words, cycles};
    event_ring_record_aux(8, static_cast<u8>(ch), dma_channels[ch].chcr);
}

// Moves nothing itself; advance_mdec_channel does the work as time passes. A second start while a
// transfer is active leaves the running one, with its progress and credit, untouched.
static void start_mdec(int ch, u32 words) {
    PsxDmaAsyncTransfer &t = dma_mdec_async[ch];
    if (t.active) return;
    t = PsxDmaAsyncTransfer{1, 1, words, words, 0, 0};
    const u32 start = ram_addr(dma_channels[ch].madr);
    if (ch == 0) mdec_debug_dma_in_start(start);
    else mdec_debug_dma_out_start(start);
}

// Block and plain transfers move all their words here and delay only the completion. A linked list
// is handed to its walk, which has its own state and pacing.
static void start_gpu(u32 words) {
    PsxDmaChannel &c = dma_channels[2];
    const u32 sync = sync_mode(c.chcr);
    u32 a = ram_addr(c.madr), n = 0;
    if (c.chcr & 1u) {
        if (sync == 2) {
            dma_gpu_ll_channel_start();
            return;
        }
        // Block mode uses the raw product, without the zero substitution of the other modes, so a
        // zero half moves nothing and ends below.
        n = sync == 1 ? (c.bcr & 0xFFFFu) * (c.bcr >> 16) : words;
        for (u32 i = 0; i < n; ++i) {
            const u32 w = psx_read_word(a);
            // The source address must be set before its word is written, so that GP0 knows where
            // that word came from.
            gpu_set_gp0_source(a);
            gpu_write_gp0(w);
            a = step_addr(a, c.chcr);
        }
    } else if (sync == 1) {
        // Reading back from the GPU works in block mode only. In other modes n stays 0, no RAM is
        // written and the channel completes immediately.
        n = (c.bcr & 0xFFFFu) * (c.bcr >> 16);
        for (u32 i = 0; i < n; ++i) {
            g_dma_cur_madr = a;
            psx_write_word(a, gpu_read_gpuread());
            a = step_addr(a, c.chcr);
        }
    }
    if (n == 0) {
        dma_complete_transfer(2);
        return;
    }
    // MADR shows the end address at once, though busy stays set for the delay of one cycle a word:
    // 64 words complete 64 cycles later.
    c.madr = a;
    arm_delayed(2, n, n);
}

// Only opens the transfer; advance_cdrom moves the words once the drive has data. A start while
// one is active changes nothing in it.
static void start_cdrom(u32 words) {
    PsxDmaChannel &c = dma_channels[3];
    if (c.chcr & 1u) { // RAM to drive: the drive takes nothing, so the start is dropped
        c.chcr &= ~(kChcrBusy | kChcrTrigger);
        return;
    }
    PsxDmaAsyncTransfer &t = dma_cdrom_async;
    if (t.active) return;
    const u32 start = ram_addr(c.madr);
    // The start address goes into aux because MADR moves with the words, and the capture at the
    // end needs the whole range.
    t = PsxDmaAsyncTransfer{1, 0, words, words, 0, start};
    dma_diag_cd_open(start, words);
    // An empty transfer has to end here: the distance calculation skips a transfer with no words
    // remaining, so nothing would ask for the step that finishes it.
    if (words == 0) {
        dma_diag_cd_close(start, 1);
        dma_cdrom_async = PsxDmaAsyncTransfer{};
        dma_delayed[3] = PsxDmaDelayedCompletion{};
        dma_complete_transfer(3);
    }
}

// All words move at the start, in either direction, and only the completion is timed. At 48 cycles
// a word, 512 words complete after 24576 cycles.
static void start_spu(u32 words) {
    PsxDmaChannel &c = dma_channels[4];
    const u32 start = ram_addr(c.madr);
    u32 a = start;
    const bool to_spu = (c.chcr & 1u) != 0;
    for (u32 i = 0; i < words; ++i) {
        if (to_spu) {
            spu_dma_write(psx_read_word(a));
        } else {
            g_dma_cur_madr = a;
            psx_write_word(a, spu_dma_read());
        }
        a = step_addr(a, c.chcr);
    }
    audio_trace_event(to_spu ? 8 : 11, words, start);
    c.madr = a;
    // Multiplied in 64 bits and clamped, so a large count cannot wrap round to a short delay.
    const u64 cycles = static_cast<u64>(words) * kSpuCyclesPerWord;
    arm_delayed(4, words, cycles > kNone ? kNone : static_cast<u32>(cycles));
}

// No device answers on this channel: words from RAM are read and discarded, words to RAM are
// zeros. It completes within the start, without a delay.
static void start_pio(u32 words) {
    PsxDmaChannel &c = dma_channels[5];
    u32 a = ram_addr(c.madr);
    for (u32 i = 0; i < words; ++i) {
        if (c.chcr & 1u) {
            (void)psx_read_word(a);
        } else {
            g_dma_cur_madr = a;
            psx_write_word(a, 0);
        }
        a = step_addr(a, c.chcr);
    }
    c.madr = a;
    dma_complete_transfer(5);
}

// Ordering-table clear: each entry links to the one below it, the lowest ends the list. The
// direction bits are ignored and MADR stays.
static void start_otc(u32 entries) {
    // For MADR 0x1000 and 4 entries: 0x1000 gets 0xFFC, 0xFFC gets 0xFF8, 0xFF8 gets 0xFF4 and
    // 0xFF4 gets the end mark 0xFFFFFF. The count is at least 1 here, so a single entry writes
    // just the end mark.
    u32 a = dma_channels[6].madr & g_psx_ram_mask & 0x7FFFFFu;
    for (u32 i = 0; i + 1 < entries; ++i) {
        g_dma_cur_madr = a & 0x7FFFFCu;
        psx_write_word(a & 0x7FFFFCu, (a - 4u) & 0xFFFFFCu);
        a = ram_addr(a - 4u);
    }
    g_dma_cur_madr = a & 0x7FFFFCu;
    psx_write_word(a & 0x7FFFFCu, 0xFFFFFFu);
    dma_complete_transfer(6);
}

// Reached from a CHCR write that sets busy. A channel disabled in DPCR returns early with its busy
// bit still set and no transfer state created.
static void try_execute(int ch) {
    PsxDmaChannel &c = dma_channels[ch];
    if (!(c.chcr & kChcrBusy) || !dma_channel_enabled(ch)) return;
    // The trigger is consumed by the start, while busy stays until completion or cancel.
    c.chcr &= ~kChcrTrigger;
    const u32 words = word_count(ch);
    dma_diag_trace('S', ch, words, 0, 0, dma_dicr_read_form(dma_dicr), i_stat);
    event_ring_record_aux(5, static_cast<u8>(ch), c.chcr);
    event_ring_record_aux(9, static_cast<u8>(ch + 1), words);
    // A linked list takes its length from its nodes, so BCR says nothing about it and is not
    // checked.
    if (!(ch == 2 && (c.chcr & 0x600u) == 0x400u)) validate_transfer_length(ch, words);

    // Taken now because later stores by the CPU would replace it, while set_current needs it for
    // each paced step.
    dma_ch_initiator_pc[ch] = g_debug_last_store_pc;
    // Raised around the whole start so that stores made inside it can be recognised as the
    // controller's; it is a counter because such regions nest.
    ++g_dma_exec_depth;
    set_current(ch, c.madr);
    switch (ch) {
    case 0:
    case 1:
        start_mdec(ch, words);
        break;
    case 2:
        start_gpu(words);
        break;
    case 3:
        start_cdrom(words);
        break;
    case 4:
        start_spu(words);
        break;
    case 5:
        start_pio(words);
        break;
    default:
        start_otc(words);
        break;
    }
    --g_dma_exec_depth;
    g_dma_cur_ch = kNone;
}

// [SECTION] Asynchronous channels -----------------------------------------------------------

static inline bool mdec_ready(int ch) {
    return ch == 0 ? mdec_dma_write_ready() != 0 : mdec_dma_read_ready() != 0;
}

// The total is read before the state is cleared, and the state is cleared before completion, so
// whatever runs on completion finds the channel idle.
static void finish_async_mdec_transfer(int ch, u32 addr) {
    const u32 total = dma_mdec_async[ch].total_words;
    if (ch == 0) mdec_debug_dma_in_end(addr, total);
    else mdec_debug_dma_out_end(addr, total);
    dma_mdec_async[ch] = PsxDmaAsyncTransfer{};
    dma_delayed[ch] = PsxDmaDelayedCompletion{};
    dma_complete_transfer(ch);
}

// Time becomes credit, credit buys words at the channel's cost, and MADR records how far the block
// has got. A disabled channel keeps its state and resumes when enabled again.
static void advance_mdec_channel(int ch, u32 cycles) {
    PsxDmaAsyncTransfer &t = dma_mdec_async[ch];
    PsxDmaChannel &c = dma_channels[ch];
    if (!t.active || !busy(ch) || !dma_channel_enabled(ch)) return;
    const bool to_decoder = (c.chcr & 1u) != 0;
    if (to_decoder != (ch == 0)) { // wrong direction: end with no words moved
        finish_async_mdec_transfer(ch, ram_addr(c.madr));
        return;
    }
    // Time spent waiting for the decoder earns no credit; otherwise a long stall would be followed
    // by a burst of words.
    if (!mdec_ready(ch)) return;
    const u32 cost = ch == 0 ? 1u : kMdecOutCyclesPerWord;
    t.credit_cycles = sat_add(t.credit_cycles, cycles);
    if (t.credit_cycles < cost) return;
    // For output, 5 cycles of credit plus 40 new ones buy 45 / 14 = 3 words; after moving them 3
    // cycles remain for the next advance.
    u32 budget = t.credit_cycles / cost;
    // Only output stores to RAM, so only it needs the store context and the raised depth.
    if (ch == 1) {
        ++g_dma_exec_depth;
        set_current(1, c.madr);
    }
    u32 a = ram_addr(c.madr), moved = 0;
    const u8 *ram = memory_get_ram_ptr();
    const u64 stores = g_guest_store_count;
    while (t.remaining_words && budget && mdec_ready(ch)) {
        u32 k = 1;
        if (ch == 0 && !(c.chcr & 2u)) {
            // forward input goes to the decoder in blocks straight from RAM
            k = min_u32(min_u32(t.remaining_words, budget), (g_psx_ram_size - a) / 4u);
            u32 words[64];
            k = min_u32(k, 64);
            std::memcpy(words, ram + a, k * 4u);
            // The decoder may take fewer words than offered. Address, budget and remaining count
            // advance by what it took, and zero ends the step.
            k = mdec_dma_write_words(words, k);
            if (k == 0) break;
            a = ram_addr(a + 4u * k);
        } else if (ch == 0) {
            mdec_dma_write_word(psx_read_word(a));
            a = step_addr(a, c.chcr);
        } else {
            g_dma_cur_madr = a;
            psx_write_word(a, mdec_dma_read_word());
            a = step_addr(a, c.chcr);
        }
        moved += k;
        t.remaining_words -= k;
        budget -= k;
    }
    if (ch == 1) --g_dma_exec_depth;
    g_dma_async_stores += g_guest_store_count - stores;
    if (!moved) return;
    // Pays only for words moved. Credit left when the decoder stopped early is kept, which is why
    // the input distance answers 1 while there is any.
    t.credit_cycles -= moved * cost;
    c.madr = a;
    if (t.remaining_words == 0) finish_async_mdec_transfer(ch, a);
}

// Transfers into the top 256 KiB of 2 MiB RAM are not logged as disc data.
static inline bool in_uncaptured_window(u32 phys) { return phys >= 0x1C0000u && phys <= 0x1FFFFFu; }

// The bytes of a transfer of `words` words from `start` that lie inside RAM.
static inline u32 capture_len(u32 start, u32 words) {
    // The byte count is 64-bit and cut at the end of RAM: 0x200 words starting 0x100 bytes below
    // the end give 0x100, not 0x800.
    const u64 bytes = static_cast<u64>(words) * 4u;
    return static_cast<u32>(bytes < g_psx_ram_size - start ? bytes : g_psx_ram_size - start);
}

// One word costs one cycle while the drive has data. Waiting for the drive earns no credit, and a
// partly moved block goes on from MADR at the next advance.
static void advance_cdrom(u32 cycles) {
    PsxDmaAsyncTransfer &t = dma_cdrom_async;
    PsxDmaChannel &c = dma_channels[3];
    if (!dma_cdrom_transfer_active() || !cdrom_dma_ready()) return;
    t.credit_cycles = sat_add(t.credit_cycles, cycles);
    set_current(3, c.madr);
    u32 a = ram_addr(c.madr), moved = 0;
    const u32 start = t.aux;
    // True only before the first word, the last moment the old contents of the range can still be
    // captured.
    if (t.remaining_words == t.total_words && !in_uncaptured_window(start))
        overlay_capture_before_dma(start, capture_len(start, t.total_words));
    const u64 stores = g_guest_store_count;
    while (t.remaining_words && moved < t.credit_cycles && cdrom_dma_ready()) {
        const u32 w = cdrom_dma_read();
        g_dma_cur_madr = a;
        psx_write_word(a, w);
        dma_diag_cd_word(w);
        // Marked word by word, so a block that pauses halfway has already marked all it overwrote.
        dirty_ram_mark_executable_range(a, 4);
        a = step_addr(a, c.chcr);
        --t.remaining_words;
        ++moved;
    }
    g_dma_async_stores += g_guest_store_count - stores;
    t.credit_cycles -= moved;
    c.madr = a;
    if (t.remaining_words) return;
    dma_diag_cd_close(a, 1);
    // The range is described as start plus length, which fits only upward transfers, so downward
    // ones are not captured.
    if (t.total_words && !(c.chcr & 2u) && !in_uncaptured_window(start)) {
        const u32 len = capture_len(start, t.total_words);
        const i32 lba = cdrom_get_setloc_lba();
        if (lba >= 0) dma_diag_cd_log(lba, start, len);
        overlay_capture_on_dma(start, len, memory_get_ram_ptr() + start);
    }
    // Both records are cleared before completion, and the timeline call comes last because it
    // depends on the transfer no longer running.
    dma_cdrom_async = PsxDmaAsyncTransfer{};
    dma_delayed[3] = PsxDmaDelayedCompletion{};
    dma_complete_transfer(3);
    psx_timeline_touch(PSX_TL_CDROM); // the drive's stream waits on whether this transfer runs
}

// [SECTION] Register access -----------------------------------------------------------------

static void write_dicr(u32 value, u32 mask) {
    const u32 old = dma_dicr;
    const u32 dicr_before = dma_dicr_read_form(old);
    const u32 i_stat_before = i_stat;
    // Bits outside the access mask keep their old value, so a byte write to the enables cannot
    // disturb the flags.
    const u32 m = mask & kDicrWritable;
    const u32 v = (old & ~m) | (value & m);
    // Clears the flags written as ones and drops bit 31. Writing 0x08880000 over 0x08880000 leaves
    // 0x00880000: channel 3 is acknowledged and stays enabled.
    const u32 now = v & (~(value & mask) | 0x80FFFFFFu) & 0x7FFFFFFFu;
    dma_dicr = now;
    const bool force = ((value & m) & 0x8000u) != 0;
    // Flags survive while the master enable is off, so turning it on again with one still set can
    // raise the interrupt from this write alone.
    const bool pending = (v & 0x800000u) && (now & 0x7F000000u);
    // Compared with the old master flag, so rewriting DICR while the interrupt is already asserted
    // does not raise it again.
    if (!master_flag(old) && (force || pending)) psx_irq_raise(3, static_cast<int>((now >> 24) & 0x7Fu));
    dma_diag_trace('W', -1, 0, value, mask, dicr_before, i_stat_before);
}

extern "C" {

// Resets the registers and also drops every paced transfer, list walk and countdown, so nothing
// from before can complete afterwards.
void dma_init(void) {
    psx_timeline_touch(PSX_TL_DMA);
    psx_timeline_touch(PSX_TL_CDROM);
    for (int ch = 0; ch < kDmaChannels; ++ch) {
        dma_channels[ch] = PsxDmaChannel{};
        dma_delayed[ch] = PsxDmaDelayedCompletion{};
    }
    dma_mdec_async[0] = dma_mdec_async[1] = dma_cdrom_async = PsxDmaAsyncTransfer{};
    gpu_linked_list = PsxGpuLinkedListWalk{};
    dma_dpcr = 0x07654321u;
    dma_dicr = 0;
    dma_diag_reset();
}

u32 dma_read(u32 addr) {
    // Offset 0x28, for example, is channel 2, register 8: its CHCR. The unused fourth word of a
    // channel reads 0 without counting as open bus; unaligned addresses and those from 0x78 up do
    // count.
    const u32 off = addr & 0x7Fu;
    if (!(addr & 3u)) {
        if (off < 0x70u) {
            const int ch = static_cast<int>(off >> 4);
            switch (off & 0xFu) {
            case 0x0:
                return dma_channels[ch].madr;
            case 0x4:
                return dma_channels[ch].bcr;
            case 0x8:
                // only a completion (an event) or the CPU's own write changes it
                if (ch == 2)
                    dma_diag_chcr2_read();
                else
                    ++g_mmio_quiet.accesses;
                return dma_channels[ch].chcr;
            default:
                return 0;
            }
        }
        if (off == 0x70u) return dma_dpcr;
        if (off == 0x74u) return dma_dicr_read_form(dma_dicr);
    }
    ++g_io_openbus_reads;
    return 0;
}

// The mask has ones for the bits the CPU's access covers, so byte and halfword writes merge into
// the register.
void dma_write_masked(u32 addr, u32 value, u32 mask) {
    const u32 off = addr & 0x7Fu;
    // Comes before any register changes, since the change can alter the distances already handed
    // out.
    psx_timeline_touch(PSX_TL_DMA);
    // the drive's stream waits on whether its channel runs (channel 3's CHCR and DPCR say)
    if (off == 0x38u || off == 0x70u) psx_timeline_touch(PSX_TL_CDROM);
    if (!(addr & 3u)) {
        if (off < 0x70u) {
            const int ch = static_cast<int>(off >> 4);
            PsxDmaChannel &c = dma_channels[ch];
            switch (off & 0xFu) {
            case 0x0:
                // Stored as written, segment bits included; folding to RAM happens where the
                // address is used, so the CPU reads back what it wrote.
                c.madr = (c.madr & ~mask) | (value & mask);
                return;
            case 0x4:
                c.bcr = (c.bcr & ~mask) | (value & mask);
                return;
            case 0x8:
                c.chcr = (c.chcr & ~mask) | (value & mask);
                // Only an access that covers the busy bit starts or cancels. A byte write to the
                // low mode bits changes them and nothing else.
                if (mask & kChcrBusy) {
                    if (value & kChcrBusy)
                        try_execute(ch);
                    else
                        cancel_async_transfer(ch);
                }
                return;
            default:
                return;
            }
        }
        if (off == 0x70u) {
            // Paced channels ask for their enable bit at every step, so clearing it pauses them.
            // Countdowns do not ask and still complete.
            dma_dpcr = (dma_dpcr & ~mask) | (value & mask);
            return;
        }
        if (off == 0x74u) {
            write_dicr(value, mask);
            return;
        }
    }
    ++g_io_openbus_writes;
}

void dma_write(u32 addr, u32 value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

// Moves the paced channels first, then runs the countdowns. The caller should step no further than
// the reported distance if completions are to fall on their exact cycle.
void dma_advance(u32 cycles) {
    if (!cycles) return;
    ++g_dma_exec_depth;
    // most advances find both decoder channels idle: asked here, not through the call
    if (dma_mdec_async[0].active) advance_mdec_channel(0, cycles);
    if (dma_mdec_async[1].active) advance_mdec_channel(1, cycles);
    if (gpu_linked_list.active && busy(2) && dma_channel_enabled(2)) {
        // A list walk reports its current node as the address, as MADR is not what moves it.
        set_current(2, gpu_linked_list.node);
        dma_gpu_ll_channel_advance(cycles);
    }
    advance_cdrom(cycles);
    for (int ch = 0; ch < kDmaChannels; ++ch) {
        PsxDmaDelayedCompletion &d = dma_delayed[ch];
        if (!d.active) continue;
        // Reaching exactly 0 completes: 64 left and an advance of 64 ends it now. An overshoot is
        // not carried over.
        if (d.cycles_left > cycles) {
            d.cycles_left -= cycles;
        } else {
            d = PsxDmaDelayedCompletion{};
            dma_complete_transfer(ch);
        }
    }
    g_dma_cur_ch = kNone;
    --g_dma_exec_depth;
}

// Only delayed completions count down; a paced channel or a walk moves with its device's state.
int dma_countdown_only(void) {
    for (int ch = 0; ch < 2; ++ch)
        if (dma_mdec_async[ch].active && busy(ch) && dma_channel_enabled(ch)) return 0;
    if (gpu_linked_list.active && busy(2) && dma_channel_enabled(2)) return 0;
    return !dma_cdrom_transfer_active();
}

// Forward input moves a word a cycle, seen by nothing until the word that completes a command
// (output may then wait and the input stop) or the block's last word: one step reaches either.
static u32 mdec_in_cycles_to_event(const PsxDmaAsyncTransfer &t) {
    // Leftover credit could move several words in the next cycle, and downward input is not
    // batched, so both are stepped one cycle at a time.
    if (g_dma_mdec_stepped || t.credit_cycles || (dma_channels[0].chcr & 2u)) return 1;
    const u32 quiet = mdec_dma_write_words_quiet();
    // With 20 quiet words and 32 remaining the answer is 20; with none the next word is itself the
    // event.
    return quiet ? min_u32(quiet, t.remaining_words) : 1;
}

// Output moves a word every 14 cycles until the block ends or the output is drained (input may
// then go on).
static u32 mdec_out_cycles_to_event(const PsxDmaAsyncTransfer &t) {
    const u32 c = t.credit_cycles;
    // With 5 cycles of credit the next word is 14 - 5 = 9 cycles away; 13 or more give 1, the
    // shortest step.
    if (g_dma_mdec_stepped) return c >= kMdecOutCyclesPerWord - 1u ? 1u : kMdecOutCyclesPerWord - c;
    // Three words with 5 cycles of credit take 3 * 14 - 5 = 37 cycles.
    const u64 words = min_u32(t.remaining_words, mdec_dma_read_words_left());
    const u64 cycles = words * kMdecOutCyclesPerWord;
    if (cycles <= c) return 1;
    // Capped one below kNone, which would read as no event at all.
    return cycles - c > kNone - 1u ? kNone - 1u : static_cast<u32>(cycles - c);
}

int dma_mdec_moving(void) {
    for (int ch = 0; ch < 2; ++ch)
        if (dma_mdec_async[ch].active && busy(ch) && dma_channel_enabled(ch)) return 1;
    return 0;
}

// A channel's CHCR, DICR and the MDEC's progress change only at the controller's events.
int dma_registers_quiet(void) {
    if (gpu_linked_list.active && busy(2) && dma_channel_enabled(2)) return 0;
    return !dma_cdrom_transfer_active();
}

// The smallest distance over all running work, or kNone when nothing is due. A longer step would
// pass over an event, such as a completion.
u32 dma_cycles_to_internal_event(void) {
    u32 d = kNone;
    const PsxDmaAsyncTransfer &m0 = dma_mdec_async[0], &m1 = dma_mdec_async[1], &cd = dma_cdrom_async;
    if (m0.active && m0.remaining_words && busy(0) && dma_channel_enabled(0)) {
        // A wrong direction ends the transfer at the very next advance, so it is one cycle away.
        if (!(dma_channels[0].chcr & 1u)) return 1;
        // An input waiting for the decoder adds no distance of its own: it can go on only after
        // something else, such as the output draining, has happened.
        if (mdec_dma_write_ready()) d = mdec_in_cycles_to_event(m0);
    }
    if (m1.active && m1.remaining_words && busy(1) && dma_channel_enabled(1)) {
        if (dma_channels[1].chcr & 1u) return 1;
        if (mdec_dma_read_ready()) d = min_u32(d, mdec_out_cycles_to_event(m1));
    }
    if (cd.active && cd.remaining_words && busy(3) && dma_channel_enabled(3)) {
        if (dma_channels[3].chcr & 1u) return 1;
        // a word a cycle while the drive's FIFO holds one: nothing else moves until it is read
        // empty or the block ends (a step that long leaves no credit for a refill to use early)
        const u32 ready = cdrom_dma_words_ready();
        // Remaining credit would let a refill be used at once, so the step is then a single cycle.
        // With 100 words ready and 512 to go the answer is 100.
        if (ready) d = min_u32(d, cd.credit_cycles ? 1u : min_u32(ready, cd.remaining_words));
    }
    if (gpu_linked_list.active && busy(2) && dma_channel_enabled(2))
        d = min_u32(d, dma_gpu_ll_channel_cycles_to_event());
    for (const PsxDmaDelayedCompletion &e : dma_delayed)
        if (e.active) d = min_u32(d, e.cycles_left);
    return d;
}

// Asked again with nothing moved, the controller gives the same answer and asking moved nothing:
// its answer reads only the channels' and the MDEC's state, unless a drive transfer runs (asking
// then loads the drive's data FIFO).
u32 dma_cycles_to_internal_event_kind(u32 *kind) {
    const bool walk = gpu_linked_list.active && busy(2) && dma_channel_enabled(2);
    const bool still = !dma_mdec_moving() && !walk && !dma_cdrom_transfer_active();
    // Stricter than the test above: a drive transfer held by a disabled channel is not moving, yet
    // it still counts as present here.
    const bool no_drive = !dma_cdrom_async.active;
    const bool counts_down = !g_dma_mdec_stepped && !gpu_linked_list.active && no_drive;
    const u32 d = dma_cycles_to_internal_event();
    // A walk steps at every cycle, and every other answer is at least a cycle away until its
    // event (a completion, noted): after an advance that notes nothing the walk still runs.
    const bool repeats = walk && no_drive && d == 1 && !g_dma_mdec_stepped;
    *kind = (still ? PSX_DMA_COUNTDOWN_ONLY : 0u) | (counts_down ? PSX_DMA_COUNTS_DOWN : 0u) |
            (no_drive ? PSX_DMA_ANSWER_STANDS : 0u) | (repeats ? PSX_DMA_ANSWER_REPEATS : 0u);
    return d;
}

// Shared by both interrupt distances; deliverable_only keeps the channels DICR lets raise it.
static u32 cycles_to_irq(u32 i_mask, bool deliverable_only) {
    // Bit 3 is the DMA line in I_MASK; masked off, no completion can reach the CPU.
    if (!(i_mask & 8u)) return kNone;
    auto counted = [deliverable_only](int ch) { return !deliverable_only || irq_enabled(ch); };
    u32 d = kNone;
    // Both decoder channels are counted at one cycle a word, the fastest rate, so output is an
    // early estimate: 32 words answer 32 although they take 448 cycles. Credit that covers the
    // rest gives 0.
    for (int ch = 0; ch < 2; ++ch) {
        const PsxDmaAsyncTransfer &t = dma_mdec_async[ch];
        if (t.active && t.remaining_words && counted(ch))
            d = min_u32(d, t.remaining_words > t.credit_cycles ? t.remaining_words - t.credit_cycles : 0);
    }
    const PsxDmaAsyncTransfer &cd = dma_cdrom_async;
    if (cd.active && cd.remaining_words && counted(3))
        d = min_u32(d, cd.remaining_words > cd.credit_cycles ? cd.remaining_words - cd.credit_cycles : 0);
    if (gpu_linked_list.active && counted(2)) d = min_u32(d, dma_gpu_ll_channel_cycles_to_event());
    for (int ch = 0; ch < kDmaChannels; ++ch)
        if (dma_delayed[ch].active && counted(ch)) d = min_u32(d, dma_delayed[ch].cycles_left);
    return d;
}

u32 dma_cycles_to_irq(u32 i_mask) { return cycles_to_irq(i_mask, false); }
u32 dma_cycles_to_deliverable_irq(u32 i_mask) { return cycles_to_irq(i_mask, true); }

u32 dma_get_dicr(void) { return dma_dicr_read_form(dma_dicr); }
u32 dma_get_dpcr(void) { return dma_dpcr; }
int dma_gpu_linked_list_active(void) { return gpu_linked_list.active != 0; }

// The one test of whether drive words may move now: a transfer exists, is still busy, runs towards
// RAM and has its channel enabled.
int dma_cdrom_transfer_active(void) {
    const u32 chcr = dma_channels[3].chcr;
    return dma_cdrom_async.active && (chcr & kChcrBusy) && !(chcr & 1u) && dma_channel_enabled(3);
}

// [SECTION] Host CD-ROM delivery ------------------------------------------------------------

int dma_host_cdrom_write(u32 addr, const void *data, u32 len, i32 tag) {
    // Returns 0 for a misaligned address or length, missing data or a range past the end of RAM,
    // with nothing written. An empty write to a valid address succeeds.
    if ((addr & 3u) || (len & 3u) || (!data && len)) return 0;
    const u32 pos = ram_addr(addr);
    // The position is checked first so that the subtraction cannot wrap, and the comparison avoids
    // adding pos and len.
    const bool fits = pos < g_psx_ram_size && len <= g_psx_ram_size - pos;
    if (!len || !fits) return fits ? 1 : 0;
    ++g_dma_exec_depth;
    // The caller may be inside another transfer's context, so all four globals are put back at the
    // end.
    const u32 saved_ch = g_dma_cur_ch, saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr,
              saved_pc = g_dma_initiator_pc;
    // Only the store context claims channel 3. Its registers, its running transfer and DICR are
    // untouched, so no completion or interrupt follows.
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = len / 4u;
    const u8 *bytes = static_cast<const u8 *>(data);
    // Must precede the copy, as it is the last chance to see the old contents.
    if (!in_uncaptured_window(pos)) overlay_capture_before_dma(pos, len);
    for (u32 i = 0; i < len; i += 4) {
        u32 w;
        std::memcpy(&w, bytes + i, 4);
        g_dma_cur_madr = pos + i;
        psx_write_word(pos + i, w);
    }
    dirty_ram_mark_executable_range(pos, len);
    if (!in_uncaptured_window(pos)) {
        // A negative tag means the data has no disc position to log; the capture below is made
        // either way.
        if (tag >= 0) dma_diag_cd_log(tag, pos, len);
        overlay_capture_on_dma(pos, len, memory_get_ram_ptr() + pos);
    }
    g_dma_cur_ch = saved_ch;
    g_dma_cur_madr = saved_madr;
    g_dma_cur_bcr = saved_bcr;
    g_dma_initiator_pc = saved_pc;
    --g_dma_exec_depth;
    return 1;
}

} // extern "C"

// [SECTION] Snapshot ------------------------------------------------------------------------

namespace {

// Writes bytes lowest first, so the layout does not depend on the host: 0x12345678 becomes 78 56
// 34 12. It checks no bounds; the buffer must hold dma_snapshot_bytes().
struct Writer {
    u8 *p;
    void u8_(u8 v) { *p++ = v; }
    void u32_(u32 v) {
        for (int i = 0; i < 4; ++i)
            *p++ = static_cast<u8>(v >> (8 * i));
    }
};

// Mirror of Writer, also unchecked, so the caller must have verified the size first.
struct Reader {
    const u8 *p;
    u8 u8_() { return *p++; }
    u32 u32_() {
        u32 v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<u32>(*p++) << (8 * i);
        return v;
    }
};

// Takes 18 bytes, two flags and four words. get_async must read the same fields in the same order.
void put_async(Writer &w, const PsxDmaAsyncTransfer &t) {
    w.u8_(t.active);
    w.u8_(t.started);
    w.u32_(t.total_words);
    w.u32_(t.remaining_words);
    w.u32_(t.credit_cycles);
    w.u32_(t.aux);
}

PsxDmaAsyncTransfer get_async(Reader &r) {
    PsxDmaAsyncTransfer t;
    t.active = r.u8_();
    t.started = r.u8_();
    t.total_words = r.u32_();
    t.remaining_words = r.u32_();
    t.credit_cycles = r.u32_();
    t.aux = r.u32_();
    return t;
}

bool flag(u8 b) { return b <= 1; }
// A remaining count above the total, or a total no valid start could produce, marks the data as
// damaged.
bool async_ok(const PsxDmaAsyncTransfer &t) {
    return flag(t.active) && flag(t.started) && t.remaining_words <= t.total_words &&
           t.total_words <= kMaxWords;
}

} // namespace

extern "C" {

u32 dma_snapshot_bytes(void) { return PSX_DMA_SNAPSHOT_BYTES; }

// With seven channels the fields come to 84 + 8 + 54 + 44 + 63 = 253 bytes. Adding or reordering
// one means changing the reader and the size constant with it.
void dma_snapshot_write(u8 *p) {
    if (!p) return;
    // Must come before the first field is read, so that the state written is current.
    psx_timeline_sync(PSX_TL_DMA);
    Writer w{p};
    for (const PsxDmaChannel &c : dma_channels) {
        w.u32_(c.madr);
        w.u32_(c.bcr);
        w.u32_(c.chcr);
    }
    w.u32_(dma_dpcr);
    w.u32_(dma_dicr);
    put_async(w, dma_mdec_async[0]);
    put_async(w, dma_mdec_async[1]);
    put_async(w, dma_cdrom_async);
    const PsxGpuLinkedListWalk &l = gpu_linked_list;
    w.u8_(l.active);
    w.u8_(l.phase);
    w.u8_(l.node_enabled);
    w.u8_(l.aborted);
    for (u32 v : {l.start, l.node, l.next, l.count, l.index, l.countdown, l.nodes, l.node_limit, l.steps,
                  static_cast<u32>(l.empty_nodes)})
        w.u32_(v);
    for (const PsxDmaDelayedCompletion &d : dma_delayed) {
        w.u8_(d.active);
        w.u32_(d.words);
        w.u32_(d.cycles_left);
    }
}

// Everything is decoded and checked before anything is taken over, so a refused snapshot leaves
// the controller exactly as it was.
int dma_snapshot_read(const u8 *p, int size) {
    // The exact size is required, which is what lets Reader run without bounds checks.
    if (!p || size != static_cast<int>(PSX_DMA_SNAPSHOT_BYTES)) return 0;
    Reader r{p};
    PsxDmaChannel ch[kDmaChannels];
    for (PsxDmaChannel &c : ch) {
        c.madr = r.u32_();
        c.bcr = r.u32_();
        c.chcr = r.u32_();
    }
    const u32 dpcr = r.u32_();
    const u32 dicr = r.u32_();
    // Each declarator is initialised in full before the next, so the three records are read in the
    // order they were written.
    const PsxDmaAsyncTransfer m0 = get_async(r), m1 = get_async(r), cd = get_async(r);
    PsxGpuLinkedListWalk l;
    l.active = r.u8_();
    l.phase = r.u8_();
    l.node_enabled = r.u8_();
    l.aborted = r.u8_();
    l.start = r.u32_();
    l.node = r.u32_();
    l.next = r.u32_();
    l.count = r.u32_();
    l.index = r.u32_();
    l.countdown = r.u32_();
    l.nodes = r.u32_();
    l.node_limit = r.u32_();
    l.steps = r.u32_();
    l.empty_nodes = static_cast<i32>(r.u32_());
    PsxDmaDelayedCompletion dl[kDmaChannels];
    bool ok = async_ok(m0) && async_ok(m1) && async_ok(cd);
    // aux is used as an offset into RAM when the transfer finishes, so it has to be aligned and
    // inside this machine's RAM size.
    ok = ok && cd.aux < g_psx_ram_size && (cd.aux & 3u) == 0;
    ok = ok && flag(l.active) && flag(l.node_enabled) && flag(l.aborted);
    // Keeps the walk's position within its node and its limit within the fixed maximum before the
    // walk is resumed.
    ok = ok && l.phase <= 3 && l.index <= l.count && l.node_limit <= PSX_GPU_LL_NODE_LIMIT;
    for (PsxDmaDelayedCompletion &d : dl) {
        d.active = r.u8_();
        d.words = r.u32_();
        d.cycles_left = r.u32_();
        ok = ok && flag(d.active);
    }
    if (!ok) return 0;

    psx_timeline_touch(PSX_TL_DMA);
    psx_timeline_touch(PSX_TL_CDROM);
    // Has to be read before the loaded walk replaces the old one, since it decides whether the old
    // walk is closed below.
    const bool was_walking = gpu_linked_list.active != 0;
    for (int i = 0; i < kDmaChannels; ++i)
        dma_channels[i] = ch[i];
    dma_dpcr = dpcr;
    // Stored directly, not through write_dicr: loaded flags must not be taken as acknowledgements,
    // and no interrupt is raised by loading.
    dma_dicr = dicr;
    dma_mdec_async[0] = m0;
    dma_mdec_async[1] = m1;
    dma_cdrom_async = cd;
    gpu_linked_list = l;
    for (int i = 0; i < kDmaChannels; ++i)
        dma_delayed[i] = dl[i];
    // The old walk is ended before the loaded one begins. The rank is restored last, after the
    // prepass over the list from its start, so that it matches the resumed position.
    if (was_walking) gpu_ws_end_linked_list();
    if (l.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(l.start);
        gpu_ws_restore_linked_list_rank(l.empty_nodes);
    }
    return 1;
}

} // extern "C"
