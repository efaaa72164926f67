// The DMA controller against the documented register rules: DICR's computed master flag and its
// rising-edge interrupt, channel starts under each timing model, the CD-ROM and MDEC pacing,
// host CD delivery, the interrupt distances and the snapshot with its refusals.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/cycles.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/timeline.h"
#include "dma_fakes.h"
#include "dma_internal.h"

using dmafake::dev;

static constexpr u32 kIrq3 = 1u << 3;

// [SECTION] Registers -----------------------------------------------------------------------

TEST_F(DmaTest, RegisterStoresAndReads) {
    struct Case {
        const char *what;
        u32 addr, value, mask, read_addr, expect;
        u64 openbus_reads, openbus_writes;
    } cases[] = {
        {"DPCR reset: priorities only, every channel off", 0, 0, 0, kDpcr, 0x07654321u, 0, 0},
        {"MADR keeps all 32 bits", kMadr(1), 0xFFFFFFFFu, 0xFFFFFFFFu, kMadr(1), 0xFFFFFFFFu, 0, 0},
        {"16-bit store to BCR's high half", kBcr(4), 0xABCD0000u, 0xFFFF0000u, kBcr(4), 0xABCD0000u, 0, 0},
        {"offset 0xC reads 0, ignores writes", kMadr(0) + 0xC, 5, 0xFFFFFFFFu, kMadr(0) + 0xC, 0, 0, 0},
        {"bit 15 forces the master flag", kDicr, 0x8000u, 0xFFFFFFFFu, kDicr, 0x80008000u, 0, 0},
        {"bit 31 is never stored", kDicr, 0x80000000u, 0xFFFFFFFFu, kDicr, 0, 0, 0},
        {"flags cannot be set by a write", kDicr, 0x7F800000u, 0xFFFFFFFFu, kDicr, 0x00800000u, 0, 0},
        {"last two words are open bus", 0x1F8010F8u, 1, 0xFFFFFFFFu, 0x1F8010FCu, 0, 1, 1},
        {"unaligned access is open bus", 0x1F801082u, 1, 0xFFFFFFFFu, 0x1F801081u, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dma_init();
        const u64 r0 = g_io_openbus_reads, w0 = g_io_openbus_writes;
        if (c.mask) dma_write_masked(c.addr, c.value, c.mask);
        EXPECT_EQ(reg(c.read_addr), c.expect);
        EXPECT_EQ(g_io_openbus_reads - r0, c.openbus_reads);
        EXPECT_EQ(g_io_openbus_writes - w0, c.openbus_writes);
    }
}

// A store to CHCR acts on bit 24 only when its lanes cover it.
TEST_F(DmaTest, ChcrStartNeedsBit24InTheMask) {
    reg(kMadr(6), 0x100010);
    reg(kBcr(6), 3);
    dma_write_masked(kChcr(6), 0x01000000u, 0x0000FFFFu);
    EXPECT_EQ(peek(0x100010), 0u) << "a low-half store must not start the channel";
    dma_write_masked(kChcr(6), 0x01000000u, 0xFFFF0000u);
    EXPECT_EQ(peek(0x100010), 0x10000Cu);
    EXPECT_FALSE(busy(6));
}

// [SECTION] DMA interrupt -------------------------------------------------------------------

// OTC completes within its start, so each start is one completion.
static void run_otc() {
    dma_write(kMadr(6), 0x100010);
    dma_write(kBcr(6), 1);
    dma_write(kChcr(6), 0x11000002u);
}

TEST_F(DmaTest, InterruptOnlyOnTheMasterFlagsRisingEdge) {
    reg(kDicr, 0x00400000u); // channel 6 enabled, master off
    run_otc();
    EXPECT_EQ(reg(kDicr), 0x00400000u) << "no flag while the master enable is off";
    EXPECT_EQ(i_stat & kIrq3, 0u);

    reg(kDicr, 0x00C00000u);
    run_otc();
    EXPECT_EQ(reg(kDicr), 0xC0C00000u);
    EXPECT_EQ(i_stat & kIrq3, kIrq3);

    i_stat = 0;
    run_otc();
    EXPECT_EQ(i_stat & kIrq3, 0u) << "flag still pending: no new edge";
    reg(kDicr, 0x40C00000u); // acknowledge
    EXPECT_EQ(reg(kDicr), 0x00C00000u);
    run_otc();
    EXPECT_EQ(i_stat & kIrq3, kIrq3);

    // master enable off with the flag pending, then on again: one edge from the write
    reg(kDicr, 0x00400000u);
    EXPECT_EQ(reg(kDicr), 0x40400000u);
    i_stat = 0;
    reg(kDicr, 0x00C00000u);
    EXPECT_EQ(i_stat & kIrq3, kIrq3);
    i_stat = 0;
    reg(kDicr, 0x00C00000u);
    EXPECT_EQ(i_stat & kIrq3, 0u);
}

TEST_F(DmaTest, ChannelWithItsEnableClearRaisesNothing) {
    reg(kDicr, 0x00800000u | (1u << 18)); // master and channel 2 only
    run_otc();
    EXPECT_EQ(reg(kDicr), 0x00840000u);
    EXPECT_EQ(i_stat, 0u);
}

// [SECTION] Transfers -----------------------------------------------------------------------

TEST_F(DmaTest, OtcLinksEachEntryToTheOneBelow) {
    reg(kMadr(6), 0x80100010u);
    reg(kBcr(6), 3);
    reg(kChcr(6), 0x11000002u);
    EXPECT_EQ(peek(0x100010), 0x10000Cu);
    EXPECT_EQ(peek(0x10000C), 0x100008u);
    EXPECT_EQ(peek(0x100008), 0xFFFFFFu);
    EXPECT_EQ(reg(kMadr(6)), 0x80100010u);
    EXPECT_FALSE(busy(6));
}

// Words move at the start; the busy bit and the flag follow exactly `cycles` later.
TEST_F(DmaTest, CompletionTimingPerChannel) {
    struct Case {
        const char *what;
        int ch;
        u32 bcr, chcr;
        int render_pass;
        u32 gp0_words, spu_words, cycles;
    } cases[] = {
        {"GPU 16 x 4 words, 1 cycle each", 2, 0x00040010u, 0x01000201u, 0, 64, 0, 64},
        {"GPU with BA 0 moves nothing", 2, 0x00000010u, 0x01000201u, 0, 0, 0, 0},
        {"GPU block under a render pass", 2, 0x00040010u, 0x01000201u, 1, 64, 0, 0},
        {"SPU 256 words, 48 cycles each", 4, 0x00100010u, 0x01000201u, 0, 0, 256, 12288},
        {"SPU under a render pass", 4, 0x00100010u, 0x01000201u, 1, 0, 256, 0},
        {"PIO at once", 5, 0x00000004u, 0x01000201u, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dma_init();
        reg(kDpcr, kDpcrAllOn);
        dmafake::reset();
        i_stat = 0;
        reg(kDicr, 0x00800000u | (1u << (16 + c.ch)));
        reg(kMadr(c.ch), 0x2000);
        reg(kBcr(c.ch), c.bcr);
        g_psx_render_pass_active = c.render_pass;
        reg(kChcr(c.ch), c.chcr);
        g_psx_render_pass_active = 0;
        EXPECT_EQ(dev().gp0.size(), c.gp0_words);
        EXPECT_EQ(dev().spu_in.size(), c.spu_words);
        if (c.cycles) {
            EXPECT_TRUE(busy(c.ch));
            EXPECT_EQ(dma_cycles_to_internal_event(), c.cycles);
            dma_advance(c.cycles - 1);
            EXPECT_TRUE(busy(c.ch));
            EXPECT_EQ(i_stat & kIrq3, 0u);
            dma_advance(1);
        }
        EXPECT_FALSE(busy(c.ch));
        EXPECT_EQ(i_stat & kIrq3, kIrq3);
        EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    }
}

TEST_F(DmaTest, GpuBlockFeedsGp0FromRamAndReadsGpuread) {
    for (u32 i = 0; i < 4; ++i)
        poke(0x3000 + 4 * i, 0xA0000000u + i);
    reg(kMadr(2), 0x80003000u);
    reg(kBcr(2), 0x00020002u);
    reg(kChcr(2), 0x01000201u);
    const std::vector<dmafake::Gp0Word> want = {
        {0x3000, 0xA0000000u}, {0x3004, 0xA0000001u}, {0x3008, 0xA0000002u}, {0x300C, 0xA0000003u}};
    EXPECT_EQ(dev().gp0, want);
    EXPECT_EQ(reg(kMadr(2)), 0x3010u);

    dma_advance(4);
    reg(kMadr(2), 0x4000);
    reg(kChcr(2), 0x01000200u); // GPUREAD to RAM
    EXPECT_EQ(peek(0x4000), 0x1000u);
    EXPECT_EQ(peek(0x400C), 0x1003u);
}

// The CD-ROM channel is paced at one word per granted cycle and by the drive's data.
TEST_F(DmaTest, CdromCreditAndDryDrive) {
    struct Case {
        const char *what;
        u32 queued, grant, moved, credit_left;
    } cases[] = {
        {"credit limits", 512, 100, 100, 0},
        {"drive runs dry, credit carries", 30, 100, 30, 70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dma_init();
        reg(kDpcr, kDpcrAllOn);
        dmafake::reset();
        for (u32 i = 0; i < c.queued; ++i)
            dev().cd_data.push_back(0xCD000000u + i);
        reg(kMadr(3), 0x10000);
        reg(kBcr(3), 0x00010200u); // 512 words
        reg(kChcr(3), 0x11000000u);
        EXPECT_TRUE(dma_cdrom_transfer_active());
        dma_advance(c.grant);
        EXPECT_EQ(reg(kMadr(3)), 0x10000u + 4 * c.moved);
        EXPECT_EQ(peek(0x10000 + 4 * (c.moved - 1)), 0xCD000000u + c.moved - 1);
        EXPECT_EQ(dma_cdrom_async.credit_cycles, c.credit_left);
        EXPECT_EQ(dma_cdrom_async.remaining_words, 512 - c.moved);
    }
    // the left-over credit moves words as soon as the drive has them again
    for (u32 i = 0; i < 80; ++i)
        dev().cd_data.push_back(1);
    dma_advance(1);
    EXPECT_EQ(dma_cdrom_async.remaining_words, 512u - 30 - 71);
}

TEST_F(DmaTest, CdromTransferCompletesAndLogsTheSector) {
    dev().cd_lba = 1234;
    for (u32 i = 0; i < 8; ++i)
        dev().cd_data.push_back(i);
    reg(kDicr, 0x00880000u);
    reg(kMadr(3), 0x20000);
    reg(kBcr(3), 8);
    const u32 logged = cd_dma_log_get_total(); // the log survives dma_init
    reg(kChcr(3), 0x11000000u);
    dma_advance(8);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(i_stat & kIrq3, kIrq3);
    ASSERT_EQ(cd_dma_log_get_total(), logged + 1);
    i32 lba = 0;
    u32 addr = 0, len = 0;
    cd_dma_log_get_entry(logged, &lba, &addr, &len);
    EXPECT_EQ(lba, 1234);
    EXPECT_EQ(addr, 0x20000u);
    EXPECT_EQ(len, 32u);
}

// Executed code about to be overwritten by disc data is offered to the overlay store first, and
// the data is recorded once it is in RAM; the drive's state frames the CD-ROM history entry.
TEST_F(DmaTest, CdromTransferNotesOverlayCaptureAndDriveState) {
    for (u32 i = 0; i < 8; ++i)
        dev().cd_data.push_back(0xAB00 + i);
    dev().cd_debug = CdromDebugState{};
    dev().cd_debug.mode_reg = 0x20;
    dev().cd_debug.fifo_unread = 1;
    dev().cd_debug.fifo_pos = 16;
    dev().cd_debug.fifo_size = 2340;
    dev().cd_debug.last_sector_lba = 4321;
    dev().cd_debug.last_sector_size = 2048;
    reg(kMadr(3), 0x20000);
    reg(kBcr(3), 8);
    reg(kChcr(3), 0x11000000u);
    dma_advance(4);
    dev().cd_debug.fifo_pos = 48;
    dev().cd_debug.fifo_unread = 0;
    dma_advance(4);
    ASSERT_EQ(dev().captures.size(), 2u) << "before once, then after";
    EXPECT_TRUE(dev().captures[0].before);
    EXPECT_EQ(dev().captures[0].addr, 0x20000u);
    EXPECT_EQ(dev().captures[0].len, 32u);
    EXPECT_FALSE(dev().captures[1].before);
    EXPECT_EQ(dev().captures[1].len, 32u);
    EXPECT_EQ(dev().captures[1].first_word, 0xAB00u);

    PsxCdDmaHistoryEntry *ring = nullptr;
    const u64 seq = dma_debug_get_cdrom_history(&ring);
    ASSERT_NE(ring, nullptr);
    ASSERT_GE(seq, 1u);
    const PsxCdDmaHistoryEntry &e = ring[(seq - 1) % PSX_CD_DMA_HISTORY_CAP];
    EXPECT_EQ(e.lba, 4321u);
    EXPECT_EQ(e.sector_size, 2340u);
    EXPECT_EQ(e.mode, 0x20u) << "no sector mode byte: the mode register";
    EXPECT_EQ(e.read_pos_start, 16u);
    EXPECT_EQ(e.read_pos_end, 48u);
    EXPECT_EQ(e.remained_start, 1u);
    EXPECT_EQ(e.remained_end, 0u);
}

TEST_F(DmaTest, CdromFromRamIsDroppedWithoutInterrupt) {
    reg(kDicr, 0x00880000u);
    reg(kBcr(3), 8);
    reg(kChcr(3), 0x11000001u);
    EXPECT_EQ(reg(kChcr(3)), 0x00000001u);
    EXPECT_FALSE(dma_cdrom_transfer_active());
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(DmaTest, MdecOutputNeeds14CyclesPerWordAndWaitsForOutput) {
    reg(kMadr(1), 0x6000);
    reg(kBcr(1), 0x0001000Au);
    reg(kChcr(1), 0x01000200u);
    dma_advance(500);
    EXPECT_TRUE(busy(1)) << "no output ready: no progress";
    EXPECT_EQ(dma_mdec_async[1].credit_cycles, 0u);

    dev().mdec_out_left = 10;
    EXPECT_EQ(dma_cycles_to_internal_event(), 14u);
    dma_advance(139);
    EXPECT_TRUE(busy(1));
    EXPECT_EQ(dma_mdec_async[1].remaining_words, 1u);
    dma_advance(1);
    EXPECT_FALSE(busy(1));
    EXPECT_EQ(peek(0x6000), 0x7000u);
    EXPECT_EQ(peek(0x6024), 0x7009u);
    EXPECT_EQ(reg(kMadr(1)), 0x6028u);
    EXPECT_EQ(dev().mdec_notes, (std::vector<dmafake::Gp0Word>{{3, 0x6000}, {4, 0x6028}}));
    EXPECT_EQ(dev().mdec_note_words, (std::vector<u32>{10}));
}

TEST_F(DmaTest, MdecInputWrongDirectionEndsWithoutWords) {
    dev().mdec_in_ready = true;
    reg(kBcr(0), 0x00010020u);
    reg(kChcr(0), 0x01000200u); // bit 0 clear: wrong way for the decoder's input
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_FALSE(busy(0));
    EXPECT_TRUE(dev().mdec_in.empty());
    ASSERT_EQ(dev().mdec_notes.size(), 2u);
    EXPECT_EQ(dev().mdec_notes[0], (dmafake::Gp0Word{1, 0}));
    EXPECT_EQ(dev().mdec_notes[1], (dmafake::Gp0Word{2, 0}));
    EXPECT_EQ(dev().mdec_note_words, (std::vector<u32>{0x20}));
}

TEST_F(DmaTest, DisabledChannelDoesNotStart) {
    dma_init(); // DPCR at its reset value
    run_otc();
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(peek(0x100010), 0u);
    reg(kDpcr, kDpcrAllOn);
    EXPECT_TRUE(busy(6)) << "enabling in DPCR does not start a busy channel";
    EXPECT_EQ(peek(0x100010), 0u);
}

TEST_F(DmaTest, AdvanceZeroChangesNothing) {
    reg(kBcr(4), 0x00010010u);
    reg(kChcr(4), 0x01000201u);
    u8 before[PSX_DMA_SNAPSHOT_BYTES], after[PSX_DMA_SNAPSHOT_BYTES];
    dma_snapshot_write(before);
    dma_advance(0);
    dma_snapshot_write(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

TEST(DmaDeath, InsaneBlockLengthHalts) {
    dma_init();
    dma_write(kDpcr, kDpcrAllOn);
    dma_write(kBcr(4), 0x00090000u); // 0x10000 x 9 words
    EXPECT_EXIT(dma_write(kChcr(4), 0x01000201u), ::testing::ExitedWithCode(1), "insane transfer length");
}

// [SECTION] Interrupt distances -------------------------------------------------------------

TEST_F(DmaTest, InterruptDistancesFollowMaskAndDicr) {
    reg(kBcr(4), 0x00010010u); // 16 words: 768 cycles
    reg(kChcr(4), 0x01000201u);
    struct Case {
        u32 dicr, i_mask, to_irq, deliverable;
    } cases[] = {
        {0x00900000u, 0x008u, 768, 768},
        {0x00900000u, 0x000u, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x00100000u, 0x008u, 768, 0xFFFFFFFFu},
        {0x00800000u, 0x008u, 768, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        dma_dicr = c.dicr;
        EXPECT_EQ(dma_cycles_to_irq(c.i_mask), c.to_irq) << std::hex << c.dicr;
        EXPECT_EQ(dma_cycles_to_deliverable_irq(c.i_mask), c.deliverable) << std::hex << c.dicr;
    }
}

// [SECTION] Host CD-ROM delivery ------------------------------------------------------------

TEST_F(DmaTest, HostCdromWrite) {
    const u32 data[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    struct Case {
        const char *what;
        u32 addr;
        const void *data;
        u32 len;
        i32 tag;
        int result;
        u32 logged;
    } cases[] = {
        {"aligned write inside RAM", 0x80030000u, data, 16, 7, 1, 1},
        {"no tag, no log entry", 0x80030000u, data, 16, -1, 1, 0},
        {"BIOS scratch window is not logged", 0x801C0000u, data, 16, 7, 1, 0},
        {"misaligned address", 0x80030002u, data, 16, 7, 0, 0},
        {"misaligned length", 0x80030000u, data, 6, 7, 0, 0},
        {"null data", 0x80030000u, nullptr, 16, 7, 0, 0},
        {"empty write", 0x80030000u, nullptr, 0, 7, 1, 0},
        {"leaves RAM", 0x801FFFF8u, data, 16, 7, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const u32 total = cd_dma_log_get_total();
        const u32 off = c.addr & 0x1FFFFCu;
        poke(off, 0);
        EXPECT_EQ(dma_host_cdrom_write(c.addr, c.data, c.len, c.tag), c.result);
        EXPECT_EQ(cd_dma_log_get_total() - total, c.logged);
        EXPECT_EQ(peek(off), c.result && c.len ? data[0] : 0u);
        EXPECT_EQ(g_dma_exec_depth, 0);
    }
    EXPECT_EQ(reg(kChcr(3)), 0u);
    EXPECT_EQ(i_stat, 0u);
}

// [SECTION] Snapshot ------------------------------------------------------------------------

// A state with every record in use: an armed CD-ROM transfer, an SPU completion pending, a walk
// in progress (started inside device service, so no hold) and registers with odd bits.
static void busy_state() {
    dmafake::dev().cd_data.assign(3, 9);
    dma_write(kMadr(3), 0x10000);
    dma_write(kBcr(3), 16);
    dma_write(kChcr(3), 0x11000000u);
    dma_advance(2);
    dma_write(kBcr(4), 0x00010010u);
    dma_write(kChcr(4), 0x01000201u);
    const u32 node[3] = {0x02FFFFFFu, 0x11, 0x22}; // two words, end of list
    std::memcpy(memory_get_ram_ptr() + 0x5000, node, sizeof node);
    dma_write(kMadr(2), 0x5000);
    psx_in_device_service = 1;
    dma_write(kChcr(2), 0x01000401u);
    psx_in_device_service = 0;
    dma_advance(2);
    dma_write(kMadr(5), 0xDEADBEEFu);
    dma_write(kDicr, 0x00FF807Fu);
}

TEST_F(DmaTest, SnapshotRoundTripIsExact) {
    busy_state();
    ASSERT_EQ(dma_snapshot_bytes(), 253u);
    std::array<u8, 253> a{}, b{};
    dma_snapshot_write(a.data());
    dma_init();
    ASSERT_EQ(dma_snapshot_read(a.data(), 253), 1);
    dma_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    EXPECT_EQ(a[146], 1) << "walker active byte";
}

// Each corruption is refused and leaves the state as it was.
TEST_F(DmaTest, SnapshotRefusesInconsistentRecords) {
    struct Case {
        const char *what;
        int offset, width;
        u32 value;
    } cases[] = {
        {"MDEC-in active byte 2", 92, 1, 2},
        {"MDEC-out started byte 2", 111, 1, 2},
        {"CD remaining above total", 128 + 6, 4, 17},
        {"CD total above 0x80000", 128 + 2, 4, 0x80001},
        {"CD start beyond RAM", 128 + 14, 4, 0x200000},
        {"CD start misaligned", 128 + 14, 4, 0x10002},
        {"walker active byte 2", 146, 1, 2},
        {"walker node_enabled byte 2", 148, 1, 2},
        {"walker aborted byte 2", 149, 1, 2},
        {"walker phase 4", 147, 1, 4},
        {"walker index above count", 150 + 16, 4, 3},
        {"walker node limit above 0x40000", 150 + 28, 4, 0x40001},
        {"delayed completion active byte 2", 190 + 9 * 4, 1, 2},
    };
    busy_state();
    std::array<u8, 253> good{};
    dma_snapshot_write(good.data());
    dma_init();
    reg(kDpcr, kDpcrAllOn);
    std::array<u8, 253> fresh{};
    dma_snapshot_write(fresh.data());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::array<u8, 253> bad = good;
        for (int i = 0; i < c.width; ++i)
            bad[c.offset + i] = static_cast<u8>(c.value >> (8 * i));
        EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
        std::array<u8, 253> now{};
        dma_snapshot_write(now.data());
        EXPECT_EQ(now, fresh);
    }
    EXPECT_EQ(dma_snapshot_read(good.data(), 252), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
    EXPECT_EQ(dma_snapshot_read(good.data(), 253), 1);
}

// [SECTION] Device timeline -----------------------------------------------------------------

// The device timeline's entry for the controller, worked out from the channel rules: started at
// cycle 1000 through the bus, a block's completion comes one cycle per GPU word and 48 per SPU
// word later, and the next after it; a start that completes at once leaves nothing; a delayed
// completion keeps counting when DPCR turns its channel off. Paced channels move with their
// device's state, so the entry of a running one is asked again at every query (not lazy).
TEST_F(DmaTest, TheTimelineHoldsTheControllersNextEvent) {
    constexpr u64 kNone = PSX_TL_NONE;
    struct Start {
        int ch;
        u32 bcr, chcr;
    };
    const Start gpu{2, 0x00040010u, 0x01000201u}, spu{4, 0x00100010u, 0x01000201u}, otc{6, 3u, 0x11000002u},
        mdec_out{1, 0x0001000Au, 0x01000200u}, cd{3, 0x00010004u, 0x11000000u}, none{-1, 0, 0};
    struct Case {
        const char *what;
        Start starts[2];
        u32 ready;      // words waiting at the paced device (MDEC output, the drive)
        u32 dpcr_after; // written after the starts; 0: none
        u64 want_due;
        u8 want_lazy;
        u64 want_next;          // after the first event, asked at its cycle
        bool completes = false; // a paced channel's first event is its completion
    } const cases[] = {
        {"GPU 16 x 4 words", {gpu, none}, 0, 0, 1064, 1, kNone},
        {"SPU 256 words", {spu, none}, 0, 0, 13288, 1, kNone},
        {"GPU then SPU", {gpu, spu}, 0, 0, 1064, 1, 13288},
        {"OTC completes at its start", {otc, none}, 0, 0, kNone, 1, kNone},
        {"DPCR off keeps the SPU counting", {spu, none}, 0, 0x07654321u, 13288, 1, kNone},
        {"MDEC output, 14 cycles a word", {mdec_out, none}, 10, 0, 1014, 0, 1028},
        {"CD-ROM, the FIFO read empty first", {cd, none}, 3, 0, 1003, 0, kNone},
        {"CD-ROM, the block ends first", {cd, none}, 8, 0, 1004, 0, kNone, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        psx_advance_cycles_fn(1000);
        if (c.starts[0].ch == 1) dev().mdec_out_left = c.ready;
        if (c.starts[0].ch == 3)
            for (u32 i = 0; i < c.ready; ++i)
                dev().cd_data.push_back(0xCD000000u + i);
        mmio_write32(kDicr, 0x00FF0000u | 0x00800000u);
        for (const Start &st : c.starts) {
            if (st.ch < 0) continue;
            mmio_write32(kMadr(st.ch), 0x2000u + 0x1000u * static_cast<u32>(st.ch));
            mmio_write32(kBcr(st.ch), st.bcr);
            mmio_write32(kChcr(st.ch), st.chcr);
        }
        if (c.dpcr_after) mmio_write32(kDpcr, c.dpcr_after);
        const PsxTimelineEntry &e = g_psx_tl[PSX_TL_DMA];
        EXPECT_EQ(e.due, c.want_due);
        EXPECT_EQ(e.lazy, c.want_lazy);
        if (c.want_due == kNone) continue;
        i_stat = 0;
        psx_advance_cycles_fn(static_cast<u32>(c.want_due - 1 - psx_cycle_count));
        EXPECT_EQ(i_stat & kIrq3, 0u) << "a cycle early";
        psx_advance_cycles_fn(1);
        // a block's event is its completion; a paced channel's is its next word, or the end of
        // the run its device holds
        EXPECT_EQ(i_stat & kIrq3, c.want_lazy || c.completes ? kIrq3 : 0u) << "on its cycle";
        EXPECT_EQ(e.due, c.want_next);
    }
}

// The controller's one question gives its distance and its kind, which must agree with the
// standalone answers at every state: idle, a block counting down, the MDEC moving, a drive
// transfer (whose answer loads the drive's FIFO: it may not be kept), a list walk alone and beside
// the MDEC output. A walk's answer is a cycle away and repeats after every advance that notes no
// event, up to its completion (an event).
TEST_F(DmaTest, TheControllersKindSaysHowItsAnswerMayBeKept) {
    constexpr u32 kCountdown = PSX_DMA_COUNTDOWN_ONLY, kCounts = PSX_DMA_COUNTS_DOWN,
                  kStands = PSX_DMA_ANSWER_STANDS, kRepeats = PSX_DMA_ANSWER_REPEATS;
    struct Start {
        int ch;
        u32 bcr, chcr;
    };
    const Start gpu{2, 0x00040010u, 0x01000201u}, mdec_out{1, 0x0001000Au, 0x01000200u},
        mdec_in{0, 0x00010040u, 0x01000201u}, cd{3, 0x00010004u, 0x11000000u}, walk{2, 0, 0x01000401u},
        none{-1, 0, 0};
    struct Case {
        const char *what;
        Start starts[2];
        u32 want_d, want_kind;
    } const cases[] = {
        {"idle", {none, none}, 0xFFFFFFFFu, kCountdown | kCounts | kStands},
        {"GPU block counting down", {gpu, none}, 64, kCountdown | kCounts | kStands},
        {"MDEC output moving", {mdec_out, none}, 14, kCounts | kStands},
        {"MDEC input, a word a cycle", {mdec_in, none}, 1, kCounts | kStands},
        {"drive transfer, the block shorter than the FIFO's words", {cd, none}, 4, 0},
        {"list walk", {walk, none}, 1, kStands | kRepeats},
        {"list walk beside the MDEC output", {mdec_out, walk}, 1, kStands | kRepeats},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dev().mdec_out_left = 10;
        dev().mdec_in_ready = true;
        for (u32 i = 0; i < 8; ++i)
            dev().cd_data.push_back(0xCD000000u + i);
        // three nodes of two words, then the end
        poke(0x6000, 0x02006010u);
        poke(0x6010, 0x02006020u);
        poke(0x6020, 0x02FFFFFFu);
        psx_in_device_service = 1; // the walk stays in progress: no hold
        for (const Start &st : c.starts) {
            if (st.ch < 0) continue;
            reg(kMadr(st.ch),
                st.ch == 2 && st.bcr == 0 ? 0x6000u : 0x2000u + 0x1000u * static_cast<u32>(st.ch));
            reg(kBcr(st.ch), st.bcr);
            reg(kChcr(st.ch), st.chcr);
        }
        u32 kind = 0xFFu;
        EXPECT_EQ(dma_cycles_to_internal_event_kind(&kind), c.want_d);
        EXPECT_EQ(kind, c.want_kind);
        EXPECT_EQ(dma_cycles_to_internal_event(), c.want_d);
        EXPECT_EQ((kind & kCountdown) != 0, dma_countdown_only() != 0);
        if (kind & kRepeats) {
            int steps = 0;
            for (;;) {
                const u64 events = g_psx_tl_counters.events;
                dma_advance(1);
                ++steps;
                if (g_psx_tl_counters.events != events) break;
                ASSERT_EQ(dma_cycles_to_internal_event_kind(&kind), 1u) << "step " << steps;
                ASSERT_EQ(kind & kRepeats, kRepeats) << "step " << steps;
            }
            EXPECT_FALSE(dma_gpu_linked_list_active()) << "the first event is the walk's completion";
            EXPECT_EQ(steps, 9) << "three headers and six words, a cycle each";
        }
        psx_in_device_service = 0;
    }
}

// A drive transfer answers the run of words the drive's FIFO holds, or the block's rest: moved
// in one step, or a cycle at a time, it stores the same words, stops where the FIFO is read
// empty, goes on once the FIFO holds more and completes on the same cycle.
TEST_F(DmaTest, ADriveTransferMovesTheFifosRunAsWordByWord) {
    u64 done[2] = {};
    std::vector<u32> words[2];
    for (int by_word = 0; by_word < 2; ++by_word) {
        SCOPED_TRACE(by_word ? "a cycle at a time" : "in one step");
        SetUp();
        for (u32 i = 0; i < 8; ++i)
            dev().cd_data.push_back(0xCD000000u + i);
        psx_advance_cycles_fn(1000);
        mmio_write32(kDicr, 0x00FF0000u | 0x00800000u);
        mmio_write32(kMadr(3), 0x4000u);
        mmio_write32(kBcr(3), 0x0001000Cu);
        mmio_write32(kChcr(3), 0x11000000u);
        EXPECT_EQ(dma_cycles_to_internal_event(), 8u) << "the FIFO's words";
        const u64 start = psx_cycle_count;
        i_stat = 0;
        for (int i = 0; i < (by_word ? 20 : 1); ++i)
            psx_advance_cycles_fn(by_word ? 1 : 20);
        (void)mmio_read32(kChcr(3)); // a poll: the devices at the guest's cycle
        EXPECT_EQ(reg(kMadr(3)), 0x4000u + 32u) << "read empty";
        EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "nothing moves until the FIFO holds more";
        for (u32 i = 8; i < 16; ++i) // the drive's next sector, at that cycle
            dev().cd_data.push_back(0xCD000000u + i);
        (void)mmio_read32(kChcr(3));
        EXPECT_EQ(dma_cycles_to_internal_event(), 4u) << "the block's rest";
        while (psx_cycle_count - start < 100 && !(i_stat & kIrq3))
            psx_advance_cycles_fn(1);
        done[by_word] = psx_cycle_count - start;
        for (u32 i = 0; i < 13; ++i)
            words[by_word].push_back(peek(0x4000u + 4u * i));
    }
    EXPECT_EQ(done[0], 24u) << "20 cycles, then the 4 words";
    EXPECT_EQ(done[1], done[0]);
    EXPECT_EQ(words[0], words[1]);
    EXPECT_EQ(words[0][11], 0xCD00000Bu);
    EXPECT_EQ(words[0][12], 0u) << "the block's end";
}

// The MDEC channels answer the cycle of their next change, worked out by hand: input a word a
// cycle up to the word before the one that completes the decoder's command, or the block's end;
// output 14 cycles a word up to the word that drains the output, or the block's end. Answering
// every word instead (PSX_MDEC_DMA_STEPPED=1) moves the same words and completes on the same
// cycle.
TEST_F(DmaTest, MdecChannelsAnswerTheirNextChangeAndCompleteAsWordByWord) {
    struct Case {
        const char *what;
        int ch;
        u32 bcr, chcr;
        u32 quiet_in, out_left, out_run; // the decoder's state the fake gives
        u32 want_next, want_stepped;
        u64 want_done; // cycles after the start to the completion interrupt; 0: none in the run
    } const cases[] = {
        {"input, block ends first", 0, 0x00010040u, 0x01000201u, 100, 0, 1, 64, 1, 64},
        {"input, command completes first", 0, 0x00010040u, 0x01000201u, 10, 0, 1, 10, 1, 64},
        {"input, next word may start a command", 0, 0x00010040u, 0x01000201u, 0, 0, 1, 1, 1, 64},
        {"input backwards, word by word", 0, 0x00010040u, 0x01000203u, 100, 0, 1, 1, 1, 64},
        {"output, drained first", 1, 0x00010014u, 0x01000200u, 0, 10, 3, 42, 14, 0},
        {"output, block ends first", 1, 0x0001000Au, 0x01000200u, 0, 20, 20, 140, 14, 140},
    };
    for (const Case &c : cases) {
        for (int stepped = 0; stepped < 2; ++stepped) {
            SCOPED_TRACE(std::string(c.what) + (stepped ? ", stepped" : ", batched"));
            SetUp();
            g_dma_mdec_stepped = stepped;
            dev().mdec_in_ready = c.ch == 0;
            dev().mdec_in_quiet = c.quiet_in;
            dev().mdec_out_left = c.out_left;
            dev().mdec_out_run = c.out_run;
            psx_advance_cycles_fn(1000);
            mmio_write32(kDicr, 0x00FF0000u | 0x00800000u);
            mmio_write32(kMadr(c.ch), 0x4000u);
            mmio_write32(kBcr(c.ch), c.bcr);
            mmio_write32(kChcr(c.ch), c.chcr);
            EXPECT_EQ(dma_cycles_to_internal_event(), stepped ? c.want_stepped : c.want_next);
            i_stat = 0;
            const u64 start = psx_cycle_count;
            while (psx_cycle_count - start < 300 && !(i_stat & kIrq3))
                psx_advance_cycles_fn(1);
            EXPECT_EQ(i_stat & kIrq3 ? psx_cycle_count - start : 0, c.want_done);
            if (c.ch == 0)
                EXPECT_EQ(dev().mdec_in.size(), 64u);
            else
                EXPECT_EQ(reg(kMadr(1)), 0x4000u + 4u * std::min(c.out_left, c.bcr & 0xFFFFu));
        }
    }
    g_dma_mdec_stepped = 0;
}
