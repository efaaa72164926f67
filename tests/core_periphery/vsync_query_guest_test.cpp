// The VSync-query stand-in against the generated routine it stands in for: the fixture calls a
// routine of exactly the query path's shape (pointer words 0x1F801814 and 0x1F801110) six times in
// query mode and once in another mode. Run natively and run with the stand-in configured, every
// byte of RAM and the final cycle count come out the same, and the stand-in took the six queries.
#include <gtest/gtest.h>

#include <string>

#include "core/vsync_query.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

constexpr u32 kVsync = 0x80010400u;

struct Outcome {
    guest_run::Run run;
    u32 ram_crc = 0;
    std::vector<u32> marks;
};

Outcome run(bool stand_in) {
    psx_vsync_query_hle_test_support_reset();
    if (stand_in) psx_vsync_query_hle_configure(kVsync, 0x8009010Cu, 0x80090100u, 0x80090104u, 0x80090108u);
    CPUState ctx{};
    Outcome o;
    o.run = guest_run::run(&ctx, ROAD_ROM, VSYNC_EXE);
    o.ram_crc = crc32_compute(memory_get_ram_ptr(), g_psx_ram_size);
    const u8 *marks = memory_get_ram_ptr() + 0x100000;
    o.marks.resize(16);
    std::memcpy(o.marks.data(), marks, 16 * 4);
    return o;
}

std::string stats() {
    char buf[1024];
    const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}

class VsyncGuest : public ::testing::Test {
  protected:
    void SetUp() override { guest_variant::apply(guest_variant::Way::Generated); }
    void TearDown() override { psx_vsync_query_hle_test_support_reset(); }
};

TEST_F(VsyncGuest, TheStandInLeavesWhatTheGeneratedRoutineLeaves) {
    const Outcome native = run(false);
    ASSERT_EQ(native.run.exited, 1);
    EXPECT_NE(stats().find("\"calls\":0,"), std::string::npos);
    const Outcome stood = run(true);
    ASSERT_EQ(stood.run.exited, 1);
    EXPECT_NE(stats().find("\"calls\":7,\"handled\":6,\"fallback_mode\":1,"), std::string::npos) << stats();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(native.marks[2 * i], 1234u) << "the counter word, call " << i;
        EXPECT_EQ(native.marks[2 * i + 1], 99u) << "the cached timer-1 word, call " << i;
    }
    EXPECT_EQ(native.marks[13], 0x5000u) << "s0 kept";
    EXPECT_EQ(native.marks[14], 0x5111u) << "s1 kept";
    EXPECT_EQ(native.marks[15], 0x801FFF00u) << "sp kept";
    EXPECT_EQ(stood.marks, native.marks);
    EXPECT_EQ(stood.ram_crc, native.ram_crc) << "every byte of RAM, the stack words below sp included";
    EXPECT_EQ(stood.run.cycles, native.run.cycles);
}

} // namespace
