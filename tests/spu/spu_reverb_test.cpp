// The reverb's addressing inside its work area, the master enable that gates only the writes,
// and its sound-RAM accesses as a source of the address-match interrupt.
#include <gtest/gtest.h>

#include <cstring>

#include "spu_test_support.h"

namespace {

using namespace spu_test;

constexpr u32 kRevBase = 0x1F801DA2u, kRevRegs = 0x1F801DC0u;

class SpuReverb : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    static PsxSpuGlobalState global() {
        PsxSpuGlobalState g{};
        spu_get_global_state(&g);
        return g;
    }
    static void regs(const u16 (&r)[32]) {
        for (u32 i = 0; i < 32; ++i)
            spu_write(kRevRegs + 2 * i, r[i]);
    }
};

TEST_F(SpuReverb, DisabledReverbReadsButNeverWrites) {
    const u32 base = 0x80000 - 0x400;
    u8 *ram = spu_get_ram_ptr();
    for (u32 i = base; i < 0x80000; ++i)
        ram[i] = static_cast<u8>(i * 13 + 5);
    std::vector<u8> before(ram + base, ram + 0x80000);
    u16 r[32] = {};
    r[1] = 0x10;   // APF2 delay
    r[9] = 0x7000; // APF2 volume: the output reads [APF2 - delay]
    r[28] = 0x20;  // APF2 address left
    r[29] = 0x30;  // APF2 address right
    regs(r);
    spu_write(kRevBase, base >> 3);
    spu_write(0x1F801D84u, 0x7FFF);
    spu_write(0x1F801D86u, 0x7FFF);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(kCtrl, 0x8000); // enabled, reverb master enable off
    run_to(10);
    EXPECT_EQ(std::vector<u8>(ram + base, ram + 0x80000), before);
    EXPECT_EQ(global().rev_cur, base + 10) << "five steps of two bytes";
    const std::vector<u32> out = drain();
    EXPECT_NE(out, std::vector<u32>(10, 0)) << "the output follows what the work area holds";
}

TEST_F(SpuReverb, SmallestAreaCyclesThroughItsFourSamples) {
    spu_write(kCtrl, 0x8080);
    spu_write(kRevBase, 0xFFFF); // 0x7FFF8: eight bytes
    const u32 expected[] = {0x7FFFA, 0x7FFFC, 0x7FFFE, 0x7FFF8, 0x7FFFA};
    for (u32 i = 0; i < 5; ++i) {
        run_to(2 * (i + 1));
        EXPECT_EQ(global().rev_cur, expected[i]) << "step " << i;
    }
}

// A register beyond the area, or an offset below its start, wraps inside it: the interrupt unit
// that fires is where the oracle base + ((m x 8 + e) mod size) says the access went.
TEST_F(SpuReverb, AddressesWrapInsideTheWorkArea) {
    const u32 base = 0x7F000, size = 0x80000 - base;
    const struct {
        u32 reg; // register index set to m, all others 0
        u32 m;
        i32 e; // byte offset of the access that should fire
    } cases[] = {
        {10, 0x300, -2}, // same-side left, 0x1800 bytes into a 0x1000-byte area
        {26, 0x2F1, 0},  // APF1 left, read at [m - 0] since the delay is 0
        {0, 0, -2},      // nothing set: [0 - 2] lies below the start, at the area's end
    };
    for (const auto &c : cases) {
        reset();
        u16 r[32] = {};
        if (c.m) r[c.reg] = static_cast<u16>(c.m);
        regs(r);
        spu_write(kRevBase, base >> 3);
        const i64 off = (static_cast<i64>(c.m) * 8 + c.e) % size;
        const u32 expected = base + static_cast<u32>(off < 0 ? off + size : off);
        spu_write(kIrqAddr, (expected & 0x7FFFE) >> 3);
        spu_write(kCtrl, 0xC0C0);
        run_to(1);
        EXPECT_FALSE(spu_read(kStatus) & 0x40) << "reverb runs on odd frames";
        run_to(2);
        EXPECT_TRUE(spu_read(kStatus) & 0x40) << "register " << c.reg;
        PsxSpuEvent ev{};
        spu_event_get(&ev, 1);
        EXPECT_EQ(ev.addr, (expected & 0x7FFF8)) << "register " << c.reg;
    }
}

TEST_F(SpuReverb, WorkAreaInterruptNeedsTheSpuEnabled) {
    spu_write(kRevBase, 0x7F000 >> 3);
    spu_write(kIrqAddr, 0x7F000 >> 3);
    spu_write(kCtrl, 0x0040);
    run_to(100);
    EXPECT_FALSE(spu_read(kStatus) & 0x40);
    spu_write(kCtrl, 0x8040);
    run_to(102);
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
}

} // namespace
