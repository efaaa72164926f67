// The DMA diagnostics: the register trace's ring and record contents, the CD-ROM transfer
// history with its first and last words, the CD DMA log's window and the debug state record.
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "dma_fakes.h"

using dmafake::dev;

TEST_F(DmaTest, TraceRecordsStartCompletionAndDicrWrites) {
    // This write is itself traced, which makes it the first of the three entries. No dma_advance
    // follows the channel start, so the one-word transfer has already completed when the CHCR
    // write returns.
    reg(kDicr, 0x00C00000u);
    reg(kMadr(6), 0x100010);
    reg(kBcr(6), 1);
    reg(kChcr(6), 0x11000002u);
    PsxDmaTraceEntry *ring = nullptr;
    ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
    const PsxDmaTraceEntry &w = ring[0], &s = ring[1], &c = ring[2];
    EXPECT_EQ(w.kind, u32('W'));
    // A DICR write belongs to no channel, which the trace marks with -1.
    EXPECT_EQ(w.channel, -1);
    EXPECT_EQ(w.reg_addr, 0x1F8010F4u);
    EXPECT_EQ(w.value, 0x00C00000u);
    EXPECT_EQ(w.mask, 0xFFFFFFFFu);
    EXPECT_EQ(w.dicr_after, 0x00C00000u);

    EXPECT_EQ(s.kind, u32('S'));
    EXPECT_EQ(s.seq, 1u);
    EXPECT_EQ(s.channel, 6);
    EXPECT_EQ(s.words, 1u);
    EXPECT_EQ(s.chcr, 0x01000002u) << "after the trigger bit is cleared";
    EXPECT_EQ(s.madr, 0x100010u);
    EXPECT_EQ(s.dpcr, kDpcrAllOn);

    EXPECT_EQ(c.kind, u32('C'));
    // Bit 24 is now clear as well; it was still set in the start entry, and it is the bit that
    // DmaTest::busy tests.
    EXPECT_EQ(c.chcr, 0x00000002u);
    EXPECT_EQ(c.dicr_before, 0x00C00000u);
    // Completion adds bits 30 and 31 to the 0x00C00000 written at the start.
    EXPECT_EQ(c.dicr_after, 0xC0C00000u);
    EXPECT_EQ(c.i_stat_before, 0u);
    EXPECT_EQ(c.i_stat_after, 8u);
}

TEST_F(DmaTest, TraceRingWrapsBySequence) {
    for (u32 i = 0; i < PSX_DMA_TRACE_CAP + 1; ++i)
        reg(kDicr, 0);
    PsxDmaTraceEntry *ring = nullptr;
    // The count goes on past the ring's 16384 slots. Entry 16384 lands in slot 0 again, while slot
    // 1 still holds entry 1.
    EXPECT_EQ(dma_debug_get_trace(&ring), 16385u);
    EXPECT_EQ(ring[0].seq, 16384u);
    EXPECT_EQ(ring[1].seq, 1u);
    dma_debug_clear_trace();
    EXPECT_EQ(dma_debug_get_trace(nullptr), 0u);
}

TEST_F(DmaTest, CdDmaLogKeepsTheLast65536) {
    const u32 word = 0;
    // The log may already hold entries from earlier transfers, so the total is checked relative to
    // this base.
    const u32 base = cd_dma_log_get_total();
    for (i32 i = 0; i < 70000; ++i)
        ASSERT_EQ(dma_host_cdrom_write(0x40000, &word, 4, i), 1);
    // Each write used its loop counter as the LBA. The oldest entry kept is therefore number 70000
    // - 65536 = 4464, the one before it is gone, and index total has not been written yet.
    const u32 total = cd_dma_log_get_total();
    ASSERT_EQ(total, base + 70000u);
    struct Case {
        u32 index;
        i32 lba;
    } cases[] = {
        {0, -1}, {total - 65537, -1}, {total - 65536, 70000 - 65536}, {total - 1, 69999}, {total, -1},
    };
    for (const Case &c : cases) {
        // Marker values: a miss sets the LBA to -1 but must leave the address and length as the
        // caller had them.
        i32 lba = 5;
        u32 addr = 0xAAAAu, len = 0xBBBBu;
        cd_dma_log_get_entry(c.index, &lba, &addr, &len);
        EXPECT_EQ(lba, c.lba) << c.index;
        EXPECT_EQ(addr, c.lba < 0 ? 0xAAAAu : 0x40000u);
        EXPECT_EQ(len, c.lba < 0 ? 0xBBBBu : 4u);
    }
}

TEST_F(DmaTest, CdromHistoryKeepsFirstAndLastWords) {
    struct Case {
        const char *what;
        u32 requested, supplied;
        bool cancel;
        u8 first_count, last_count, completed;
        u32 moved, last_first; // words moved; the oldest word in the last-words window
    } cases[] = {
        {"eight words", 8, 8, false, 8, 8, 1, 8, 0},
        {"twenty words shift the last window", 20, 20, false, 16, 16, 1, 20, 4},
        {"cancelled after five", 20, 5, true, 5, 5, 0, 5, 0},
    };
    // The count so far is also the sequence number of the next entry, so each case expects its own
    // entry at seq and the total at seq + 1.
    u64 seq = dma_debug_get_cdrom_history(nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dmafake::reset();
        // Each word's value is its position in the transfer, so the windows checked below show
        // directly which words they kept.
        for (u32 i = 0; i < c.supplied; ++i)
            dev().cd_data.push_back(i);
        reg(kMadr(3), 0x8000);
        reg(kBcr(3), c.requested);
        reg(kChcr(3), 0x11000000u);
        dma_advance(100);
        // With only five of twenty words supplied the transfer is still waiting; clearing CHCR
        // ends it and files the entry as not completed.
        if (c.cancel) reg(kChcr(3), 0);
        PsxCdDmaHistoryEntry *ring = nullptr;
        ASSERT_EQ(dma_debug_get_cdrom_history(&ring), seq + 1);
        const PsxCdDmaHistoryEntry &e = ring[seq % PSX_CD_DMA_HISTORY_CAP];
        EXPECT_EQ(e.seq, seq);
        EXPECT_EQ(e.words_requested, c.requested);
        EXPECT_EQ(e.words_moved, c.moved);
        EXPECT_EQ(e.completed, c.completed);
        EXPECT_EQ(e.first_count, c.first_count);
        EXPECT_EQ(e.last_count, c.last_count);
        EXPECT_EQ(e.start_addr, 0x8000u);
        // Four bytes for each word moved: twenty words end at 0x8050.
        EXPECT_EQ(e.end_addr, 0x8000u + 4 * c.moved);
        for (u32 i = 0; i < c.first_count; ++i)
            EXPECT_EQ(e.first_words[i], i);
        // The window holds sixteen words, so after twenty it begins at word 20 - 16 = 4.
        for (u32 i = 0; i < c.last_count; ++i)
            EXPECT_EQ(e.last_words[i], c.last_first + i);
        ++seq;
    }
}

TEST_F(DmaTest, DebugStateShowsEachChannelsPendingWork) {
    // Four words are supplied for a request of ten, so channel 3 stalls with six left and its
    // address at 0x8000 + 4 * 4 = 0x8010.
    dev().cd_data.assign(4, 1);
    reg(kMadr(3), 0x8000);
    reg(kBcr(3), 10);
    reg(kChcr(3), 0x11000000u);
    dma_advance(4);
    // One block of 0x10 words. Time is not advanced after the start, so all sixteen are still
    // pending, and the 768 cycles come to 48 for each word.
    reg(kBcr(4), 0x00010010u);
    reg(kChcr(4), 0x01000201u);
    PsxDmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.dpcr, kDpcrAllOn);
    EXPECT_EQ(st.ch[3].busy, 1u);
    EXPECT_EQ(st.ch[3].words_left, 6u);
    EXPECT_EQ(st.ch[3].madr, 0x8010u);
    EXPECT_EQ(st.ch[4].busy, 1u);
    EXPECT_EQ(st.ch[4].words_left, 16u);
    EXPECT_EQ(st.ch[4].cycles, 768u);
    EXPECT_EQ(st.ch[0].busy, 0u);
}
