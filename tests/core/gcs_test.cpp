// The guest cycle scale: clamping, multipliers and the carried fraction, the mod gate, the RAM
// gates evaluated at vblank, and the save-state record.
#include <gtest/gtest.h>

#include <map>

#include "../../runtime/core/cycles_internal.h"
#include "core.h"
#include "core/cyc_inline.h"

namespace {

// Guest RAM as the gates see it: address -> value, 0 elsewhere.
std::map<u32, u32> s_ram;
u32 read_ram(u32 addr, u32) {
    auto it = s_ram.find(addr);
    return it == s_ram.end() ? 0 : it->second;
}

class GuestCycleScale : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_guest_time_test_support_reset();
        s_ram.clear();
    }
    void TearDown() override { psx_gcs_test_support_reset(); }
};

TEST_F(GuestCycleScale, ScaleIsClampedAndSetsTheMultiplier) {
    struct Case {
        u32 set, scale, multiplier;
    };
    const Case cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 32768},  {3, 3, 21845},
                          {4, 4, 16384},   {64, 64, 1024},  {100, 64, 1024}};
    for (const Case &c : cases) {
        psx_guest_cycle_scale_set(c.set);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.scale) << c.set;
        EXPECT_EQ(psx_guest_cycle_scale(), c.scale) << c.set;
        EXPECT_EQ(psx_mod_guest_cycle_scale(), c.scale) << c.set;
        EXPECT_EQ(g_psx_gcs_recip_q16, c.multiplier) << c.set;
    }
}

TEST_F(GuestCycleScale, ConversionCarriesTheFraction) {
    psx_guest_cycle_scale_set(3);
    const std::pair<u32, u32> steps[] = {{0, 21845}, {0, 43690}, {0, 65535}, {1, 21844}};
    for (auto [charge, frac] : steps) {
        EXPECT_EQ(psx_gcs_convert(1), charge);
        EXPECT_EQ(g_psx_gcs_frac, frac);
    }
    psx_guest_cycle_scale_set(3); // unchanged effective scale keeps the fraction
    EXPECT_EQ(g_psx_gcs_frac, 21844u);
    psx_guest_cycle_scale_set(1);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    EXPECT_EQ(psx_gcs_convert(5), 5u);
}

TEST_F(GuestCycleScale, ModGateHoldsTheScaleAtOne) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(8);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(psx_mod_set_guest_cycle_scale_gate(1), 0);
    EXPECT_EQ(psx_guest_cycle_scale(), 8u);
    // the gate outranks the RAM gates: closed means 1 whatever RAM says
    s_ram[0x100] = 7;
    psx_guest_cycle_scale_set_ram_reader(read_ram);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000100, 4, 0xFFFFFFFF, 7), 1);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 8u);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_set_gated(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 8u);
}

TEST_F(GuestCycleScale, RamGateValidation) {
    struct Case {
        u32 addr, size;
        int added;
    };
    const Case cases[] = {
        {0x80010002, 4, 0}, // misaligned word
        {0x1F800000, 4, 0}, // scratchpad is not main RAM
        {0x807FFFFC, 4, 1}, // last word below 8 MiB
        {0x00800000, 1, 0}, {0x80010001, 2, 0}, {0x80010001, 1, 1},
        {0xA0010002, 2, 1}, {0x80010000, 3, 0}, {0x80010000, 0, 0},
    };
    for (const Case &c : cases) {
        psx_guest_cycle_scale_ram_gate_clear();
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.addr, c.size, 0xFF, 0), c.added)
            << std::hex << c.addr << " size " << c.size;
    }
    psx_guest_cycle_scale_ram_gate_clear();
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1000 + 4 * i, 4, 1, 1), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x2000, 4, 1, 1), 0); // a ninth
}

TEST_F(GuestCycleScale, RamGatesOpenAtVblankWhenAllMatch) {
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_ram_reader(read_ram);
    // a size-1 mask is cut to one byte: 0x1234 keeps 0x34, so 0xFF34 matches value 0x34
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000200, 1, 0x1234, 0x34), 1);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000300, 2, 0xFFFF, 0xBEEF), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u); // a new gate starts closed
    s_ram[0x200] = 0xFF34;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u); // the second gate does not match yet
    s_ram[0x300] = 0xBEEF;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(psx_guest_cycle_scale_ram_is_open(), 1);
    s_ram[0x200] = 0x30;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_ram_gate_clear(); // no gates: the configured scale applies
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(GuestCycleScale, AddingAGateDropsTheScaleAtOnce) {
    psx_guest_cycle_scale_set(4);
    psx_gcs_convert(1);
    psx_guest_cycle_scale_ram_gate_add(0x100, 4, 1, 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_guest_cycle_scale_vblank(); // no reader: nothing is evaluated
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
}

TEST_F(GuestCycleScale, SnapshotRoundTrip) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_gate_open(1);
    psx_gcs_convert(2); // fraction 43,690
    u32 rec[3];
    psx_guest_cycle_scale_snapshot(rec);
    EXPECT_EQ(rec[0], 43690u);
    EXPECT_EQ(rec[1], 1u);
    EXPECT_EQ(rec[2], 0u);

    psx_guest_cycle_scale_gate_open(0);
    psx_guest_cycle_scale_restore(rec);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 43690u);

    const u32 closed[3] = {0x12345, 0, 0}; // gate closed: unscaled, and no fraction kept
    psx_guest_cycle_scale_restore(closed);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    const u32 open[3] = {0x12345, 5, 0};
    psx_guest_cycle_scale_restore(open);
    EXPECT_EQ(psx_guest_cycle_scale_gate_is_open(), 1);
    EXPECT_EQ(g_psx_gcs_frac, 0x2345u);
}

} // namespace
