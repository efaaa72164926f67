// The CPU context: its preparation, the save block's layout and the SR mode-stack forms; and
// trap_crash, the core's fatal road.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core.h"
#include "support/temp_dir.h"

namespace {

TEST(CpuState, PrepareStartsAtResetVectorWithBev) {
    CPUState ctx;
    // Filling with 0xA5 first means a field that psx_cpu_prepare fails to set shows up as garbage,
    // not as a lucky zero.
    std::memset(&ctx, 0xA5, sizeof ctx);
    psx_cpu_prepare(&ctx);
    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00400000u);
    EXPECT_EQ(ctx.read32, &psx_read_word);
    EXPECT_EQ(ctx.write32, &psx_write_word);
    EXPECT_EQ(ctx.read16, &psx_read_half);
    EXPECT_EQ(ctx.write16, &psx_write_half);
    EXPECT_EQ(ctx.read8, &psx_read_byte);
    EXPECT_EQ(ctx.write8, &psx_write_byte);
    for (u32 r : ctx.gpr) EXPECT_EQ(r, 0u);
    EXPECT_EQ(ctx.muldiv_ready, 0u);
    EXPECT_EQ(ctx.pending_delay, 0u);
    EXPECT_EQ(ctx.gte_data[30], 0u);
    // LZCR counts leading zeros, so 32 fits a zero in register 30; clearing the whole context to
    // zero would not pass.
    EXPECT_EQ(ctx.gte_data[31], 32u) << "LZCR of a zero LZCS";
}

TEST(CpuState, SaveBlockLayoutAndRoundTrip) {
    CPUState ctx;
    psx_cpu_prepare(&ctx);
    for (u32 i = 0; i < 32; ++i) {
        // Each array gets its own base, so a word in the block tells its array and index: 0x200C
        // at offset 188 is cop0[12], since 140 + 12 * 4 = 188.
        ctx.gpr[i] = i ? 0x1000 + i : 0;
        ctx.cop0[i] = 0x2000 + i;
        ctx.gte_data[i] = 0x3000 + i;
        ctx.gte_ctrl[i] = 0x4000 + i;
    }
    ctx.pc = 0x80010000;
    ctx.hi = 0x11111111;
    ctx.lo = 0x22222222;

    u8 block[PSX_CPU_SAVE_BYTES];
    psx_cpu_save_block(&ctx, block);
    auto word = [&](size_t off) {
        u32 v;
        std::memcpy(&v, block + off, 4);
        return v;
    };
    // 131 words: 32 GPRs, then pc, hi and lo, then 32 each of cop0, GTE data and GTE control.
    static_assert(PSX_CPU_SAVE_BYTES == 524);
    const struct { size_t off; u32 want; } layout[] = {
        {0, 0}, {4, 0x1001}, {124, 0x101F}, {128, 0x80010000}, {132, 0x11111111}, {136, 0x22222222},
        {140, 0x2000}, {188, 0x200C}, {192, 0x200D}, {196, 0x200E}, {268, 0x3000}, {396, 0x4000},
        {520, 0x401F},
    };
    for (const auto &c : layout) EXPECT_EQ(word(c.off), c.want) << "offset " << c.off;

    CPUState back;
    psx_cpu_prepare(&back);
    back.write8 = nullptr; // the block must leave the bus slots alone
    block[0] = 0xFF;       // and r0 stays 0 after a wholesale load
    psx_cpu_load_block(&back, block);
    EXPECT_EQ(back.gpr[0], 0u);
    // The 520 bytes run past gpr, so this also covers pc, hi, lo, cop0 and the GTE registers as
    // long as they follow it in CPUState in block order without gaps.
    EXPECT_EQ(std::memcmp(&back.gpr[1], &ctx.gpr[1], PSX_CPU_SAVE_BYTES - 4), 0);
    EXPECT_EQ(back.read32, &psx_read_word);
    EXPECT_EQ(back.write8, nullptr);
}

TEST(CpuState, ModeStackForms) {
    // The low six SR bits hold three two-bit pairs. From 0x0D, push shifts left to 0x34 and both
    // pops shift right to 0x03. They differ in the oldest pair: from 0x30, pop_load clears it
    // (0x0C) while rfe keeps it (0x3C).
    const struct { u32 sr, push, pop_load, rfe; } cases[] = {
        {0x0000040D, 0x00000434, 0x00000403, 0x00000403},
        {0x0000003F, 0x0000003C, 0x0000000F, 0x0000003F},
        {0x00000030, 0x00000000, 0x0000000C, 0x0000003C},
        {0x40400001, 0x40400004, 0x40400000, 0x40400000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(psx_sr_push(c.sr), c.push) << std::hex << c.sr;
        EXPECT_EQ(psx_sr_pop_load(c.sr), c.pop_load) << std::hex << c.sr;
        EXPECT_EQ(psx_sr_rfe(c.sr), c.rfe) << std::hex << c.sr;
    }
}

TEST(TrapCrashDeathTest, WritesCrashFileThenHalts) {
    testsupport::TempDir dir;
    testsupport::ScopedChdir cd(dir.path());
    {
        std::ofstream stale(dir.path() / "psx_crash.txt");
        // The exact match at the end fails if the crash text is appended to this instead of
        // replacing it.
        stale << "an older crash\n";
    }
    // The exit happens in a child process, so the parent can read the file afterwards. The percent
    // sign checks that the message is not used as a format string.
    EXPECT_EXIT(trap_crash("bad jump to 0x00001234 (100%)"), ::testing::ExitedWithCode(1),
                "bad jump to 0x00001234 \\(100%\\)");
    std::ifstream in(dir.path() / "psx_crash.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "bad jump to 0x00001234 (100%)\n");
}

} // namespace
