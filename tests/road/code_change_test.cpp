// Code-change tracking as the road uses it: the dirty rule over the text bounds, the reference text
// image with its modified and diverged marks, the two native checks, and the dirty-RAM dispatcher's
// answer for the exception sentinel and for code it cannot run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/code_change.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "cpu_state.h"

namespace {

class CodeChange : public ::testing::Test {
protected:
    void SetUp() override {
        dirty_ram_reset_for_memory_init();
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        ram = memory_get_ram_ptr();
        std::memset(ram + 0x10000, 0, 0x88000);
        image.assign(0x3000, 0);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 13 + 1);
    }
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

} // namespace
