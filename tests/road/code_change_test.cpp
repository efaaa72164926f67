// Code-change tracking as the road uses it: the dirty rule over the text bounds, the reference text
// image with its modified and diverged marks, the two native checks, the test of an image against
// the code the functions were generated from, and the dirty-RAM dispatcher's answer for the
// exception sentinel and for code it cannot run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/code_change.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/hash.h"
#include "core/memory.h"
#include "cpu_state.h"

namespace {

class CodeChange : public ::testing::Test {
public: // the change table's steps reach the fixture

    void SetUp() override {
        dirty_ram_reset_for_memory_init();
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        ram = memory_get_ram_ptr();
        std::memset(ram + 0x10000, 0, 0x88000);
        image.assign(0x3000, 0);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 13 + 1);
    }
    // The image dies with the fixture; the tracker must not keep it.
    void TearDown() override { dirty_ram_text_image_test_support_forget(); }
    // Puts the image into RAM at its place and registers it.
    void arm() {
        std::memcpy(ram + 0x20000, image.data(), image.size());
        dirty_ram_register_text_image(0x20000, image.data(), static_cast<u32>(image.size()));
    }
    // A guest store as the bus makes it: the note first, then the bytes.
    void store(u32 addr, u32 value) {
        text_guard_note_write(addr, value, 4);
        std::memcpy(ram + addr, &value, 4);
    }
    u8 *ram = nullptr;
    std::vector<u8> image;
};

TEST_F(CodeChange, DirtyRuleFollowsTheTextBounds) {
    g_text_image_lo = 0x20000;
    dirty_ram_mark_executable_range(0x30000, 4);
    const struct {
        u32 addr;
        int dirty;
    } cases[] = {
        {0x80000100, 0}, // kernel page, bitmap clear
        {0x80010000, 1}, // below the text
        {0x80020000, 0}, // clean text
        {0xA0030004, 1}, // marked page, through KSEG1
        {0x80098000, 1}, // at the floor
        {0x1F800000, 0}, // scratchpad: not RAM
        {0x80220000, 0}, // 2 MiB mirror of the clean text
    };
    for (const auto &c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty) << std::hex << c.addr;
}

TEST_F(CodeChange, WithoutAnImageOnlyTheDirtyRuleDecides) {
    const u32 range[2] = {0x80020000, 16};
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x98000), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(range, 1), 0);
}

TEST_F(CodeChange, StoresMarkOnlyDifferingBytesAndRangesCompareExactly) {
    arm();
    const u32 fn[2] = {0x80021000, 0x100}; // page 0x21
    const u32 other[2] = {0x80020000, 0x40};
    u32 same;
    std::memcpy(&same, image.data() + 0x1010, 4);
    store(0x21010, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u) << "a store of the image's own bytes";
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 1);

    store(0x21010, same ^ 0xFF);
    EXPECT_NE(dirty_ram_text_modified_bitmap_word(1) & (1u << 1), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(other, 1), 1) << "an untouched page";
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_quiet(fn, 1), 0) << "the same answer, and not counted below";
    u64 n = 0;
    PsxTextMismatchRecord last{};
    dirty_ram_text_exact_mismatch_stats(&n, &last);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(last.mismatch, 0x21010u);

    store(0x21010, same); // put back: the page stays modified but compares equal again
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), 1);

    const u32 bad[][2] = {{0x80021000, 0}, {0x8001F000, 0x100}, {0x80022F00, 0x200}};
    for (const auto &b : bad) EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(b, 1), 0) << std::hex << b[0];
}

// The remembered answer must follow every change that decides it, each against a fresh slot's
// answer, and an answer that had to compare bytes is asked again each time.
TEST_F(CodeChange, RememberedNativeAnswerFollowsEveryChange) {
    arm();
    const u32 fn[2] = {0x80021000, 0x100};
    u32 same;
    std::memcpy(&same, image.data() + 0x1010, 4);
    const struct {
        const char *change;
        void (*apply)(CodeChange &);
        int ok;
    } steps[] = {
        {"nothing", [](CodeChange &) {}, 1},
        {"a differing store", [](CodeChange &t) { t.store(0x21010, 0x12345678u); }, 0},
        {"the bytes put back", [](CodeChange &t) {
             u32 v;
             std::memcpy(&v, t.image.data() + 0x1010, 4);
             t.store(0x21010, v);
         }, 1},
        {"forced interpretation", [](CodeChange &) { dirty_ram_force_interp_override(1); }, 0},
        {"forced interpretation off", [](CodeChange &) { dirty_ram_force_interp_override(0); }, 1},
        {"the page marked dirty", [](CodeChange &) { dirty_ram_mark_executable_range(0x21000, 4); }, 1},
        {"marks cleared", [](CodeChange &) { dirty_ram_reset_for_memory_init(); }, 1},
        // RAM changed with no note: only a dirty page makes the check compare the bytes
        {"bytes changed behind the tracker", [](CodeChange &t) { std::memset(t.ram + 0x21010, 0xEE, 4); }, 1},
        {"the text floor lowered", [](CodeChange &) { g_overlay_region_floor = 0x21000; }, 0},
        {"the floor back", [](CodeChange &) { g_overlay_region_floor = 0x98000; }, 1},
        {"the image forgotten", [](CodeChange &) { dirty_ram_text_image_test_support_forget(); }, 0},
    };
    u32 slot = 0;
    for (const auto &st : steps) {
        SCOPED_TRACE(st.change);
        st.apply(*this);
        // the game unit trusts a remembered answer in place while its key still matches
        const u32 *key = g_dirty_ram_native_key;
        const bool stands = slot == key[0] && key[1] == g_overlay_region_floor && key[2] == g_text_image_lo &&
                            key[3] == g_psx_ram_size;
        EXPECT_TRUE(!stands || st.ok);
        u32 fresh = 0;
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_cached(fn, 1, &fresh), st.ok);
        for (int again = 0; again < 2; ++again) EXPECT_EQ(dirty_ram_text_native_ok_ranges_cached(fn, 1, &slot), st.ok);
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(fn, 1), st.ok);
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_quiet(fn, 1), st.ok);
    }
    dirty_ram_force_interp_override(-1);
}

TEST_F(CodeChange, DivergedPageStaysBlockedUntilBlessed) {
    arm();
    store(0x22000, 0xDEADBEEF);
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000), 0);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1) & (1u << 2), 1u << 2);
    store(0x22000, 0); // RAM differs from the image still
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000), 0);
    dirty_ram_text_bless(0x22000, ram + 0x22000, 4);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000), 1);
}

TEST_F(CodeChange, BitmapWordsFollowTheRamSizeAndRestoresReplaceThem) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "8 MiB" : "2 MiB");
        psx_ram_reset_size_request();
        if (big) psx_mod_set_main_ram_8mb(1);
        psx_ram_apply_size_request();
        const u32 count = big ? 64u : 16u;
        EXPECT_EQ(dirty_ram_get_bitmap_word_count(), count);
        std::vector<u32> words(80);
        for (u32 i = 0; i < words.size(); ++i) words[i] = 0x01010101u * (i + 1);
        const u32 gen = g_dirty_ram_code_gen;
        dirty_ram_set_bitmap_words(words.data(), static_cast<u32>(words.size()));
        EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
        EXPECT_EQ(dirty_ram_get_bitmap(), words[0]);
        EXPECT_EQ(dirty_ram_get_bitmap_word(count - 1), words[count - 1]);
        EXPECT_EQ(dirty_ram_get_bitmap_word(count), 0u) << "only the RAM's own words are copied";
        EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
        dirty_ram_set_bitmap_words(words.data(), 1); // a shorter restore clears the rest
        EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0u);
    }
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
}

// The pages whose code is as generated are the pages neither dirty nor modified text, page by
// page as the dirty rule answers, whatever the bounds (on a page or inside one), the marks, the
// forced interpretation and the RAM's size (past whose end the pages mirror it).
TEST_F(CodeChange, CodeAsGeneratedPagesAreTheCleanOnes) {
    arm();
    const struct {
        const char *change;
        void (*apply)(CodeChange &);
    } steps[] = {
        {"nothing", [](CodeChange &) {}},
        {"pages marked", [](CodeChange &) { dirty_ram_mark_executable_range(0x31000, 0x2001); }},
        {"a differing store into the text", [](CodeChange &t) { t.store(0x21010, 0x12345678u); }},
        {"the floor inside a page", [](CodeChange &) { g_overlay_region_floor = 0x40801; }},
        {"the text's start inside a page", [](CodeChange &) { g_text_image_lo = 0x1F7FF; }},
        {"forced interpretation", [](CodeChange &) { dirty_ram_force_interp_override(1); }},
        {"forced interpretation off", [](CodeChange &) { dirty_ram_force_interp_override(0); }},
        {"8 MiB", [](CodeChange &) {
             psx_mod_set_main_ram_8mb(1);
             psx_ram_apply_size_request();
         }},
        {"the floor past 2 MiB", [](CodeChange &) { g_overlay_region_floor = 0x300000; }},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.change);
        st.apply(*this);
        dirty_ram_code_as_generated_refresh();
        EXPECT_EQ(g_code_as_generated_key, g_dirty_ram_native_key[0]);
        for (u32 page = 0; page < 2048; ++page) {
            const bool modified = (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u;
            const bool clean = !dirty_ram_is_dirty(page << 12) && !modified;
            ASSERT_EQ(((g_code_as_generated_pages[page >> 5] >> (page & 31)) & 1u) != 0, clean) << "page " << page;
        }
    }
    dirty_ram_force_interp_override(-1);
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
}

TEST_F(CodeChange, ExecutedCodeMarksAreClearedByTheFirstStoreIntoTheirPage) {
    const u32 page = 0x31;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    ram_store_slow_pages_refresh();
    EXPECT_NE(g_ram_store_slow_pages[page >> 5] & (1u << (page & 31)), 0u);
    g_dirty_ram_exec_pc_bitmap[page * 32 + 3] = 0xFFu;
    g_dirty_ram_dispatch_seg_bitmap[2 * 65536 + page * 32] = 1u;
    g_dirty_ram_dispatch_page_bitmap[page >> 5] |= 1u << (page & 31); // as the dispatcher marks
    g_dirty_ram_exec_pc_bitmap[(page + 1) * 32] = 7u; // the next page keeps its marks
    overlay_watch_note_write(page << 12 | 0x124, 4);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32 + 3], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2 * 65536 + page * 32], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_EQ(g_ram_store_slow_pages[page >> 5], g_ram_store_noted_pages[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]);
    EXPECT_EQ(g_dirty_ram_dispatch_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(page + 1) * 32], 7u);
    // With the page bit clear a second store leaves what was marked since alone.
    g_dirty_ram_exec_pc_bitmap[page * 32] = 5u;
    overlay_watch_note_write(page << 12, 2);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32], 5u);
}

TEST_F(CodeChange, WatchedPagesCountStoresAndRestores) {
    overlay_watch_set_range(0x40000, 0x2000); // pages 0x40 and 0x41
    const u32 s0 = overlay_watch_pagegen_sum(0x40000, 0x2000);
    overlay_watch_note_write(0x41FFC, 4);
    overlay_watch_note_write(0x42000, 4); // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), s0 + 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x42000, 0x1000), 0u);
    overlay_watch_clear_range(0x41000, 1);
    overlay_watch_note_write(0x41000, 4);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), s0 + 1) << "an unwatched page no longer counts";
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), s0 + 3) << "a restore moves every page on";
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80000000u, 4), 0u);
    dirty_ram_reset_for_boot();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), 0u);
}

TEST_F(CodeChange, RestoreRebuildsModifiedMarksFromRamAndClearsDiverged) {
    arm();
    store(0x22000, 0xDEADBEEF);
    ASSERT_EQ(dirty_ram_text_native_ok(0x22000), 0); // page 0x22 diverged
    // The restored RAM differs from the image on page 0x20 only.
    std::memcpy(ram + 0x22000, image.data() + 0x2000, 4);
    ram[0x20010] ^= 1;
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000), 1);
    const u64 blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);

    dirty_ram_reset_for_boot();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 0u);
}

TEST_F(CodeChange, DispatcherAnswersTheSentinelAndDeclinesUnknownCode) {
    CPUState ctx;
    psx_cpu_prepare(&ctx);
    const u64 reached = g_sentinel_reach_dirty;
    ctx.pc = 0x1234;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, reached + 1);
    // No game is linked here and no interpreter exists yet: nothing runs.
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80030000, 0), 0);
    EXPECT_EQ(g_dirty_interp_active, 0);
}

// An image holds the generated-from code when every code range it holds whole gives its CRC; a
// range it holds only in part, or not at all, is not its to answer, and an image holding none
// holds no such code. The first range that differs is named, whatever its CRC's place.
TEST_F(CodeChange, AnImageHoldsTheCodeOnlyWhereEveryRangeItHoldsGivesItsCrc) {
    const u32 crc_a = crc32_compute(image.data() + 0x100, 0x40),
              crc_b = crc32_compute(image.data() + 0x2000, 0x800);
    const struct {
        const char *what;
        std::vector<u32> ranges, crcs;
        int matches;
        u32 where;
    } cases[] = {
        {"both held, both equal", {0x80020100u, 0x40, 0x80022000u, 0x800}, {crc_a, crc_b}, 1, 0},
        {"the second differs", {0x80020100u, 0x40, 0x80022000u, 0x800}, {crc_a, crc_b ^ 1}, 0, 0x80022000u},
        {"the first differs", {0x80020100u, 0x40, 0x80022000u, 0x800}, {crc_a ^ 1, crc_b}, 0, 0x80020100u},
        {"one past the image's end, one before it",
         {0x80022F00u, 0x200, 0x8001FF00u, 0x100, 0x80020100u, 0x40},
         {0, 0, crc_a},
         1,
         0},
        {"none held", {0x80030000u, 0x40, 0x80010000u, 0x40}, {crc_a, crc_a}, 0, 0},
        {"empty ranges", {0x80020100u, 0}, {0}, 0, 0},
    };
    for (const auto &c : cases) {
        u32 where = 0xFFFFFFFFu;
        EXPECT_EQ(psx_code_ranges_match(c.ranges.data(), c.crcs.data(), static_cast<u32>(c.crcs.size()),
                                        0x20000, image.data(), static_cast<u32>(image.size()), &where),
                  c.matches)
            << c.what;
        EXPECT_EQ(where, c.where) << c.what;
    }
}

} // namespace
