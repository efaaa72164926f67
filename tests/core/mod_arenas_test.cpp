// Mod memory arenas: allocation rules and limits, what the bus maps of them, the GPU packet key
// and DMA address resolution, the save-state section with its cookie, and the page journal that
// undoes stores of a render transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core.h"
#include "fakes/fake_devices.h"

namespace {

enum Arena { MOD, DMA };

class ModArenas : public ::testing::Test {
  protected:
    // The arenas only grow during a run; tests start each from empty.
    void SetUp() override {
        fakes::reset();
        // The rollback comes before the clearing: it writes saved pages back, and would otherwise
        // bring old bytes into the emptied arenas.
        render_pass_mod_arenas_rollback();
        mod_memory_used = 0;
        mod_gpu_dma_memory_used = 0;
        std::memset(psx_mod_memory_ptr(), 0, PSX_MOD_MEMORY_CAP);
        std::memset(psx_mod_gpu_dma_memory_ptr(), 0, PSX_MOD_GPU_DMA_CAP);
    }
    void TearDown() override {
        // An ASSERT can end a test while its render pass is still active, so the pass is closed
        // and its stores are undone here as well.
        g_psx_render_pass_active = 0;
        render_pass_mod_arenas_rollback();
        // One test points this at a local variable, which is gone by now.
        memory_set_sr_ptr(nullptr);
        psx_write_word_raw(PSX_CACHE_CTRL_ADDR, 0);
        mod_memory_used = 0;
        mod_gpu_dma_memory_used = 0;
    }
    static u32 alloc(Arena a, u32 len, u32 align) {
        return a == MOD ? psx_mod_memory_alloc(len, align) : psx_mod_gpu_dma_memory_alloc(len, align);
    }
};

TEST_F(ModArenas, AllocationAlignmentAndLimits) {
    struct Step {
        Arena arena;
        u32 len, align;
        u32 want;
        u32 used_after;
    };
    // The steps build on each other. After 10 bytes, an alignment of 16 moves the next block to
    // offset 16 and the use to 32. A refused request returns 0 and leaves the use alone; that
    // covers length 0, alignment 3, which is not a power of two, and alignment 8192, while 4096 is
    // accepted. With 8 bytes used, the DMA arena takes exactly 0x7FFFF8 more. A length of
    // 0xFFFFFFFF must not wrap into a fit.
    const Step steps[] = {
        {MOD, 10, 1, 0x9F000000, 10},
        {MOD, 16, 16, 0x9F000010, 32},
        {MOD, 4, 3, 0, 32},
        {MOD, 4, 8192, 0, 32},
        {MOD, 4, 0, 0x9F000020, 36},
        {MOD, 0, 4, 0, 36},
        {MOD, 1, 4096, 0x9F001000, 0x1001},
        {MOD, 0x100000 - 0x1001, 1, 0x9F001001, 0x100000},
        {MOD, 1, 1, 0, 0x100000},
        {DMA, 8, 4, 0x80800000, 8},
        {DMA, 0x800000, 1, 0, 8},
        {DMA, 0x7FFFF8, 1, 0x80800008, 0x800000},
        {DMA, 1, 0, 0, 0x800000},
        {DMA, 0xFFFFFFFF, 4096, 0, 0x800000},
    };
    // SetUp has already zeroed the arena, so without this fill the check below could not tell
    // whether the allocator clears what it hands out.
    std::memset(psx_mod_memory_ptr(), 0xAB, 64);
    for (const Step &s : steps) {
        EXPECT_EQ(alloc(s.arena, s.len, s.align), s.want) << "len " << s.len << " align " << s.align;
        EXPECT_EQ(s.arena == MOD ? mod_memory_used : mod_gpu_dma_memory_used, s.used_after);
    }
    // Handed-out bytes are zeroed; the alignment gap is not handed out.
    for (u32 i = 0; i < 36; ++i)
        ASSERT_EQ(psx_mod_memory_ptr()[i], i >= 10 && i < 16 ? 0xAB : 0) << i;

    // Rounding up near the limit must not wrap into a fit.
    mod_memory_used = 0xFFFFF;
    // Offset 0xFFFFF rounds up to 0x100000, which is the capacity itself, so not even one byte
    // fits.
    EXPECT_EQ(psx_mod_memory_alloc(1, 4096), 0u);
    EXPECT_EQ(mod_memory_used, 0xFFFFFu);
}

TEST_F(ModArenas, BusMapsOnlyTheUsedBytes) {
    // Six bytes let a word at offset 0 fit while a word at offset 4 straddles the end of the used
    // part.
    ASSERT_EQ(psx_mod_memory_alloc(6, 1), 0x9F000000u);
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(6, 1), 0x80800000u);
    psx_write_word(0x9F000000, 0x44332211);
    psx_write_half(0x1F000004, 0x6655);
    psx_write_half(0x9F000006, 0x8877); // beyond the used part: dropped
    psx_write_word(0x80800000, 0xDDCCBBAA);
    struct Case {
        u32 addr;
        int width;
        u32 want;
    };
    // An access must lie wholly inside the used bytes. The word at offset 4 would cover bytes 4 to
    // 7 with only 4 and 5 in use, so it reads as if the arena were not there instead of mixing in
    // the two valid bytes.
    const Case cases[] = {
        // mod memory, 6 bytes used
        {0x9F000000, 4, 0x44332211},
        {0xBF000004, 2, 0x6655},
        {0x1F000005, 1, 0x66},
        // last bytes past the used part: expansion region 1
        {0x9F000004, 4, 0xFFFFFFFF},
        {0x9F000006, 1, 0xFF},
        // GPU-DMA memory, 6 bytes used
        {0x80800000, 4, 0xDDCCBBAA},
        {0x00800002, 2, 0xDDCC},
        {0xA0800005, 1, 0x00},
        // past the used part: nothing there
        {0x80800004, 4, 0x00000000},
        {0x80800006, 1, 0x00},
    };
    for (const Case &c : cases) {
        const u32 got = c.width == 4   ? psx_read_word(c.addr)
                        : c.width == 2 ? psx_read_half(c.addr)
                                       : psx_read_byte(c.addr);
        EXPECT_EQ(got, c.want) << std::hex << c.addr << " width " << c.width;
    }
    // Looks at the arena directly, because the bus returns 0xFF here whether or not the store was
    // dropped.
    EXPECT_EQ(psx_mod_memory_ptr()[6], 0);
}

TEST_F(ModArenas, PacketKeyResolveAndContains) {
    struct Key {
        u32 addr;
        u32 key, resolved;
    };
    // While nothing is allocated, an arena address is treated as a RAM address and folded into 2
    // MiB, so 0x80800004 gives 4.
    const Key empty[] = {
        {0x80800004, 0x000004, 0x000004},
        {0x80100010, 0x100010, 0x100010},
    };
    for (const Key &k : empty) {
        EXPECT_EQ(psx_gpu_packet_key(k.addr), k.key) << std::hex << k.addr;
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(k.addr), k.resolved) << std::hex << k.addr;
    }
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80800000u);
    // The mapping follows the bytes in use: with 8 allocated, 0x80800007 is cut to its word at
    // 0x800004, but 0x80800008 is already outside and folds to RAM address 8.
    const Key used8[] = {
        {0x80800004, 0x800004, 0x800004},
        {0x80800007, 0x800004, 0x800004},
        {0x00800000, 0x800000, 0x800000},
        {0x80800008, 0x000008, 0x000008},
        // a RAM key, in 2 MiB mode
        {0x80300010, 0x100010, 0x100010},
        // DMA addresses carry 24 bits: bit 23 alone picks the arena
        {0x1F800004, 0x000004, 0x800004},
    };
    for (const Key &k : used8) {
        EXPECT_EQ(psx_gpu_packet_key(k.addr), k.key) << std::hex << k.addr;
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(k.addr), k.resolved) << std::hex << k.addr;
    }
    struct Contains {
        u32 addr, len;
        int want;
    };
    // A range must end within the used bytes, and an empty range is never contained. In the last
    // row, offset 1 plus 0xFFFFFFFF wraps to 0 in 32 bits, which must not pass for an end inside
    // the arena.
    const Contains contains[] = {
        {0x80800000, 8, 1}, {0x80800000, 9, 0}, {0x80800004, 4, 1},
        {0x80800008, 1, 0}, {0x80800000, 0, 0}, {0x00800000, 8, 1},
        {0x1F800000, 1, 0}, {0x80000000, 1, 0}, {0x80800001, 0xFFFFFFFF, 0},
    };
    for (const Contains &c : contains)
        EXPECT_EQ(psx_mod_gpu_dma_memory_contains(c.addr, c.len), c.want)
            << std::hex << c.addr << " " << c.len;
}

TEST_F(ModArenas, SnapshotSection) {
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    u8 untouched = 0x5A;
    // With both arenas empty the section has no bytes, not even a header, so the buffer must stay
    // untouched.
    psx_mod_memory_snapshot_write(&untouched);
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(&untouched, 0), 0);

    psx_mod_memory_alloc(5, 1);
    psx_mod_gpu_dma_memory_alloc(9, 1);
    for (u32 i = 0; i < 5; ++i)
        psx_mod_memory_ptr()[i] = static_cast<u8>(0x10 + i);
    for (u32 i = 0; i < 9; ++i)
        psx_mod_gpu_dma_memory_ptr()[i] = static_cast<u8>(0x20 + i);
    // A 16-byte header plus 5 and 9 arena bytes.
    ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 30u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0x484F43D4u);

    std::vector<u8> snap(30);
    psx_mod_memory_snapshot_write(nullptr);
    psx_mod_memory_snapshot_write(snap.data());
    // The header is four little-endian words: version 1, the marker 0x00800000, the mod length 5
    // and the DMA length 9. The used bytes of the mod arena follow, then those of the DMA arena.
    const std::vector<u8> want = {1,    0,    0,    0,    0,    0,    0x80, 0,    5,    0,
                                  0,    0,    9,    0,    0,    0,    0x10, 0x11, 0x12, 0x13,
                                  0x14, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
    EXPECT_EQ(snap, want);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(snap.data(), 30), 1);

    struct Bad {
        const char *what;
        size_t at;
        u8 value;
        u32 size;
    };
    // Each row spoils one thing. The two size rows write back the value byte 0 already has, so
    // only the size is wrong.
    const Bad bad[] = {
        {"short", 0, 1, 29},     {"long", 0, 1, 31},       {"version", 0, 2, 30},
        {"marker", 6, 0x81, 30}, {"mod length", 8, 4, 30}, {"DMA length", 12, 10, 30},
    };
    // The extra byte keeps the row that claims 31 bytes within the buffer.
    std::vector<u8> big(want);
    big.push_back(0);
    for (const Bad &b : bad) {
        std::vector<u8> buf = big;
        buf[b.at] = b.value;
        EXPECT_EQ(psx_mod_memory_snapshot_validate(buf.data(), b.size), 0) << b.what;
        EXPECT_EQ(psx_mod_memory_snapshot_read(buf.data(), b.size), 0) << b.what;
    }
    EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, 30), 0);
    EXPECT_EQ(psx_mod_memory_ptr()[0], 0x10); // refused reads left the arenas alone

    // Clearing the arenas first shows that the bytes checked below come from the snapshot.
    std::memset(psx_mod_memory_ptr(), 0, 5);
    std::memset(psx_mod_gpu_dma_memory_ptr(), 0, 9);
    ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), 30), 1);
    EXPECT_EQ(psx_mod_memory_ptr()[4], 0x14);
    EXPECT_EQ(psx_mod_gpu_dma_memory_ptr()[8], 0x28);

    // Another run's layout is refused.
    psx_mod_memory_alloc(1, 1);
    // The header still says 5 mod bytes while 6 are now in use, and the lengths must match
    // exactly.
    EXPECT_EQ(psx_mod_memory_snapshot_validate(snap.data(), 30), 0);
}

TEST_F(ModArenas, RenderPassJournalSpansPagesAndRollsBack) {
    ASSERT_EQ(psx_mod_memory_alloc(0x3000, 1), 0x9F000000u);
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x2000, 1), 0x80800000u);
    u8 *mod = psx_mod_memory_ptr();
    u8 *dma = psx_mod_gpu_dma_memory_ptr();
    // The two patterns have no long runs of equal bytes, so a page restored from the wrong place
    // or only in part shows up.
    for (u32 i = 0; i < 0x3000; ++i)
        mod[i] = static_cast<u8>(i * 7);
    for (u32 i = 0; i < 0x2000; ++i)
        dma[i] = static_cast<u8>(i * 13);
    const std::vector<u8> mod0(mod, mod + 0x3000), dma0(dma, dma + 0x2000);
    const u64 hash0 = render_pass_mod_arenas_hash();

    g_psx_render_pass_active = 1;
    // The second round shows that a rollback also empties the journal: a page still marked as
    // saved would not be saved again, and its new stores would remain.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        render_pass_store(0x9F000FFE, 0xA1B2C3D4, 4); // spans pages 0 and 1
        render_pass_store(0x9F000FFF, 0x55, 1);       // page 0 again
        psx_write_word(0x80801FFC, 0x11223344);       // through the bus accessor
        psx_write_half(0x80800000, 0x9988);
        // The word is stored low byte first: D4 at 0xFFE, C3 at 0xFFF, B2 at 0x1000 and A1 at
        // 0x1001. The byte store then replaces C3 with 55.
        EXPECT_EQ(mod[0xFFE], 0xD4);
        EXPECT_EQ(mod[0xFFF], 0x55);
        EXPECT_EQ(mod[0x1001], 0xA1);
        EXPECT_EQ(dma[0x1FFF], 0x11);
        EXPECT_EQ(dma[0x0001], 0x99);
        EXPECT_NE(render_pass_mod_arenas_hash(), hash0);
        render_pass_mod_arenas_rollback();
        EXPECT_EQ(std::vector<u8>(mod, mod + 0x3000), mod0);
        EXPECT_EQ(std::vector<u8>(dma, dma + 0x2000), dma0);
        EXPECT_EQ(render_pass_mod_arenas_hash(), hash0);
    }

    // A snapshot loaded inside the transaction is journalled too.
    std::vector<u8> snap(psx_mod_memory_snapshot_bytes(), 0);
    g_psx_render_pass_active = 0;
    psx_mod_memory_snapshot_write(snap.data());
    // Only the part after the 16-byte header is overwritten, so the snapshot still validates.
    std::memset(snap.data() + 16, 0xEE, snap.size() - 16);
    g_psx_render_pass_active = 1;
    ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), static_cast<u32>(snap.size())), 1);
    EXPECT_EQ(mod[0x2FFF], 0xEE);
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(std::vector<u8>(mod, mod + 0x3000), mod0);
    EXPECT_EQ(std::vector<u8>(dma, dma + 0x2000), dma0);
}

// A store the journal cannot save is dropped, counted, and marks the pass as failed; what was
// journalled before still rolls back.
TEST_F(ModArenas, RenderPassStoreTheJournalCannotHoldFailsThePass) {
    ASSERT_EQ(psx_mod_memory_alloc(0x2000, 1), 0x9F000000u);
    u8 *mod = psx_mod_memory_ptr();
    std::memset(mod, 0x5A, 0x2000);
    // The drop counter runs on across tests, so only its increase is checked.
    const u64 drops = g_render_pass_journal_drops;
    g_render_pass_store_failed = 0;
    // Leaves room for a single page, so the first store uses it up and a store to another page
    // cannot be saved.
    render_pass_journal_test_support_limit(1);
    g_psx_render_pass_active = 1;
    render_pass_store(0x9F000010, 0x11, 1); // page 0: journalled
    EXPECT_EQ(g_render_pass_store_failed, 0);
    render_pass_store(0x9F001010, 0x22, 1); // page 1: no room
    EXPECT_EQ(mod[0x1010], 0x5A) << "dropped";
    EXPECT_EQ(g_render_pass_store_failed, 1);
    EXPECT_EQ(g_render_pass_journal_drops, drops + 1);
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(mod[0x10], 0x5A);
    // The fixture resets neither the limit nor the failure flag, so both are put back here.
    render_pass_journal_test_support_limit(0);
    g_psx_render_pass_active = 0;
    g_render_pass_store_failed = 0;
}

TEST_F(ModArenas, RenderPassStoresOutsideTheArenas) {
    u8 *ram = memory_get_ram_ptr();
    u8 *sp = memory_get_scratchpad_ptr();
    std::memset(ram + 0x10, 0, 4);
    std::memset(sp + 0x10, 0, 4);
    u64 dropped[6];
    // The counters are not reset between tests, so a copy is kept and raised by hand for the one
    // drop expected.
    std::memcpy(dropped, g_render_pass_dropped_writes, sizeof dropped);
    g_psx_render_pass_active = 1;
    psx_write_word(0x80000010, 0x12345678); // routed by the pass's engine, whose checkpoint undoes it
    EXPECT_EQ(ram[0x10], 0x78);
    EXPECT_EQ(ram[0x13], 0x12);
    // Clears the word again so that the check after the isolated store can show that RAM was not
    // written.
    std::memset(ram + 0x10, 0, 4);
    psx_write_word(0x9F000000, 0x12345678); // no arena byte used: not the arena's, dropped
    EXPECT_EQ(psx_mod_memory_ptr()[0], 0);
    EXPECT_EQ(g_render_pass_dropped_writes[5], dropped[5] + 1);
    dropped[5] += 1;

    // An isolated store during the pass still goes to the cache, and to the scratchpad mirror.
    psx_write_word_raw(PSX_CACHE_CTRL_ADDR, 0x80);
    u32 sr = PSX_SR_ISC;
    memory_set_sr_ptr(&sr);
    psx_write_word(0x80000010, 0xCAFEF00D);
    u32 got;
    std::memcpy(&got, sp + 0x10, 4);
    EXPECT_EQ(got, 0xCAFEF00Du);
    EXPECT_EQ(ram[0x10], 0);
    // The isolated store must not count as a dropped write in any of the six counters.
    EXPECT_EQ(std::memcmp(dropped, g_render_pass_dropped_writes, sizeof dropped), 0);
    std::memset(sp + 0x10, 0, 4);
}

TEST_F(ModArenas, HashOfEmptyAndFilledArenas) {
    // The exact values are pinned, so a change to the hash itself shows here. The rollback test
    // compares hashes from one run only and would not notice it.
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull);
    psx_mod_memory_alloc(2, 1);
    psx_mod_gpu_dma_memory_alloc(1, 1);
    psx_mod_memory_ptr()[0] = 1;
    psx_mod_memory_ptr()[1] = 2;
    psx_mod_gpu_dma_memory_ptr()[0] = 3;
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0xA094014F35A4929Dull);
}

} // namespace
