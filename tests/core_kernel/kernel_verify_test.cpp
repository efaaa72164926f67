// Kernel-body verification on a synthetic kernel: a ROM image copied into a low-RAM window, three
// bodies (two entries share one) and one patch range, checked through the bus's store path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "cpu_state.h"

namespace {

constexpr u32 kLo = 0x1000, kHi = 0x1100, kRomOff = 0x2000;
const PsxKernelBody k_bodies[] = {{0x1000, 0x1000, 0x1040}, {0x1010, 0x1000, 0x1040}, {0x1040, 0x1040, 0x1080},
                                  {0x1080, 0x1080, 0x1100}};
const PsxKernelPatchRange k_patches[] = {{0x1050, 0x1058}};

class KernelVerify : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_bios_image = PsxBiosImage{};
        psx_bios_image.kbless_ram_lo = kLo;
        psx_bios_image.kbless_ram_hi = kHi;
        psx_bios_image.kbless_rom_off = kRomOff;
        psx_bios_kernel_bodies = k_bodies;
        psx_bios_kernel_body_count = 4;
        psx_bios_kernel_patch_ranges = k_patches;
        psx_bios_kernel_patch_range_count = 1;
        u8 *rom = memory_get_bios_ptr();
        for (u32 i = 0; i < kHi - kLo; ++i) rom[kRomOff + i] = static_cast<u8>(i * 7 + 1);
        std::memcpy(memory_get_ram_ptr() + kLo, rom + kRomOff, kHi - kLo);
        psx_kernel_bless_reset_for_boot();
    }
    static PsxKernelBlessStats stats() {
        PsxKernelBlessStats s{};
        psx_kernel_bless_stats(&s);
        return s;
    }
};

TEST_F(KernelVerify, UnchangedKernelRunsNativelyAndOnlyEntriesAreBodies) {
    for (u32 entry : {0x1000u, 0x1010u, 0x1040u, 0x1080u}) EXPECT_EQ(psx_kernel_bless_dispatchable(entry), 1) << entry;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1004), 0); // inside a body, not an entry
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1100), 0); // past the window
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1); // cached verdict
    const PsxKernelBlessStats s = stats();
    EXPECT_EQ(s.verified, 4u);
    EXPECT_EQ(s.changed, 0u);
}

TEST_F(KernelVerify, StoresDecideByBodyAndPatchRanges) {
    struct Case {
        u32 store;      // RAM address written through the bus
        u32 entry;      // entry asked afterwards
        int native;     // expected verdict
    };
    const Case cases[] = {
        {0x1054, 0x1040, 1}, // inside the patch range: skipped
        {0x1058, 0x1040, 0}, // first byte after it: compared
        {0x1020, 0x1010, 0}, // a shared body refuses both of its entries
        {0x1020, 0x1000, 0},
        {0x10FC, 0x1080, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        for (u32 e : {0x1000u, 0x1040u, 0x1080u}) ASSERT_EQ(psx_kernel_bless_dispatchable(e), 1);
        psx_write_byte(0x80000000u + c.store, memory_get_ram_ptr()[c.store] ^ 0xFFu);
        EXPECT_EQ(psx_kernel_bless_dispatchable(c.entry), c.native) << std::hex << c.store;
    }
}

TEST_F(KernelVerify, RefusedBodyLatchesUntilRestoredThenVerifiesAgain) {
    u8 *ram = memory_get_ram_ptr();
    const u8 old = ram[0x1044];
    const PsxKernelBlessStats before = stats(); // counters run for the whole process
    psx_write_byte(0x80001044u, old ^ 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1040), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1040), 0);
    EXPECT_EQ(stats().changed, 1u);
    EXPECT_EQ(stats().verifies, before.verifies + 1); // the refusal is remembered, not recompared
    psx_write_byte(0x80001044u, old);  // the write drops the verdict
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1040), 1);
    EXPECT_EQ(stats().invalidations, before.invalidations + 1);
}

TEST_F(KernelVerify, RangeMarkOverTheWindowDropsEveryVerdict) {
    for (u32 e : {0x1000u, 0x1040u, 0x1080u}) ASSERT_EQ(psx_kernel_bless_dispatchable(e), 1);
    const u64 dropped = stats().invalidations;
    psx_kernel_bless_note_range(0x2000, 0x100); // outside: nothing dropped
    EXPECT_EQ(stats().verified, 3u);
    psx_kernel_bless_note_range(0x0F00, 0x101); // touches the window's first byte
    EXPECT_EQ(stats().verified, 0u);
    EXPECT_EQ(stats().invalidations, dropped + 3);
}

// Interpreted patch code that runs into the end of its patch range hands over to the verified
// kernel body that starts there.
TEST_F(KernelVerify, InterpretedPatchHandsOverAtTheEndOfItsRange) {
    static const PsxKernelPatchRange tail_patch[] = {{0x1070, 0x1080}};
    psx_bios_kernel_patch_ranges = tail_patch;
    psx_kernel_bless_reset_for_boot();
    for (u32 a = 0x1070; a < 0x1080; a += 4) psx_write_word(0x80000000u + a, 0x25080001u); // addiu t0, t0, 1
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x1080), 1);
    CPUState ctx{};
    psx_cpu_prepare(&ctx);
    dirty_ram_ld_delay_discard();
    const u64 handoffs = g_dirty_ram_native_handoffs;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, 0x80001070u, 0), 1);
    EXPECT_EQ(ctx.gpr[8], 4u);
    EXPECT_EQ(ctx.pc, 0x80001080u);
    EXPECT_EQ(g_dirty_ram_native_handoffs, handoffs + 1);
}

// A body table entry that names an empty or reversed range has nothing to compare: it is refused.
TEST_F(KernelVerify, BodyThatEndsAtOrBeforeItsStartIsRefused) {
    static const PsxKernelBody bad[] = {{0x1000, 0x1040, 0x1040}, {0x1040, 0x1080, 0x1040}};
    psx_bios_kernel_bodies = bad;
    psx_bios_kernel_body_count = 2;
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1040), 0);
    EXPECT_EQ(stats().changed, 2u);
    psx_kernel_bless_stats(nullptr); // no record: nothing to fill
}

// A dirty kernel page without verdicts takes plain stores; a verdict on a body in it sends them
// through the bus again, which drops the verdict when the bytes change.
TEST_F(KernelVerify, AVerdictSendsStoresIntoItsPageThroughTheBusAgain) {
    dirty_ram_set_bitmap_words(nullptr, 0);
    const u32 word = 0x80001058u;
    EXPECT_EQ(psx_ram_store_plain(word), 0) << "not dirty yet";
    psx_write_word(word, psx_read_word(word)); // the bytes it holds: nothing changes
    EXPECT_EQ(psx_ram_store_plain(word), 1) << "dirty, no verdict";
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x1040), 1);
    EXPECT_EQ(psx_ram_store_plain(word), 0) << "the verdict needs the store note";
    psx_write_word(word, psx_read_word(word) ^ 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1040), 0);
}

// The two switches, read when verification configures itself after a fresh boot.
TEST_F(KernelVerify, EnvironmentSwitchesTurnVerificationAndPatchRangesOff) {
    const struct {
        const char *name, *bless, *ranges;
        int unpatched, patched; // the verdict for the body with the patch range, before and after a store into it
    } cases[] = {
        {"defaults", nullptr, nullptr, 1, 1},
        {"verification off", "0", nullptr, 0, 0},
        {"verification on by any other value", "1", nullptr, 1, 1},
        {"patch ranges compared too", nullptr, "0", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.bless) ::setenv("PSX_KERNEL_BLESS", c.bless, 1);
        if (c.ranges) ::setenv("PSX_KERNEL_PATCH_RANGES", c.ranges, 1);
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x1040), c.unpatched);
        psx_write_byte(0x80001054u, memory_get_ram_ptr()[0x1054] ^ 0xFFu);
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x1040), c.patched);
        EXPECT_EQ(stats().patch_ranges, c.ranges ? 0u : 1u);
        ::unsetenv("PSX_KERNEL_BLESS");
        ::unsetenv("PSX_KERNEL_PATCH_RANGES");
    }
    SetUp();
}

TEST(KernelPatchCmp, RangesSkippedClippedAndCounted) {
    u8 ram[64], rom[64];
    for (u32 i = 0; i < 64; ++i) ram[i] = rom[i] = static_cast<u8>(i);
    const PsxKernelPatchRange pr[] = {{8, 16}, {32, 40}};
    ram[10] = 0xEE; // inside the first patch range
    u64 skips = 0;
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram, rom, 0, 0, 0, 64, &skips), 0);
    EXPECT_EQ(skips, 2u);
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 0, ram, rom, 0, 0, 0, 64, nullptr), 1);
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram, rom, 0, 0, 12, 12, nullptr), 0); // empty
    ram[16] = 0xEE; // first byte after it
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram, rom, 0, 0, 0, 64, nullptr), 1);
    EXPECT_EQ(psx_kernel_patch_cmp(pr, 2, ram, rom, 0, 0, 0, 16, nullptr), 0);
    EXPECT_EQ(psx_kernel_patch_ends_at(pr, 2, 40), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(pr, 2, 32), 0);
}

TEST(KernelVerifyOff, EmptyWindowRefusesEverything) {
    psx_bios_image = PsxBiosImage{};
    psx_bios_kernel_body_count = 0;
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
}

} // namespace
