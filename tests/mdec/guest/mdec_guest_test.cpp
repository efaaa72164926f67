// The motion decoder guest program end to end: booted on the built-in BIOS and run through the
// scheduler loop, its register writes and DMA transfers must decode the frame at 24 and 15 bits
// into exactly the model decoder's output (checked by the program itself and again here in guest
// RAM), leave the expected status words and spend exactly the pinned cycles. Each test runs
// generated and interpreted, where the interpreter must reach the same words and total.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "mdec.h"

namespace {

using guest_variant::Way;

#include "golden/frame64.inc"

// Cycles of one whole run, first measured on generated code; the interpreter must match it.
constexpr u64 k_pinned_cycles = 367685;

struct GuestRun : guest_run::Run {
    explicit GuestRun(guest_run::Run base) : guest_run::Run(std::move(base)) {}
    std::vector<u32> out24, out15;
};

CPUState g_ctx;

std::vector<u32> ram_words(u32 addr, size_t n) {
    std::vector<u32> w(n);
    std::memcpy(w.data(), memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4 * n);
    return w;
}

GuestRun run_once() {
    dma_init();
    mdec_init();
    GuestRun r(guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE));
    r.out24 = ram_words(0x80100000u, std::size(mdec_frame_rgb24));
    r.out15 = ram_words(0x80110000u, std::size(mdec_frame_rgb15));
    return r;
}

class MdecGuest : public guest_variant::Fixture {};

TEST_P(MdecGuest, DecodesTheFrameByDma) {
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.block[0], PSX_RESULTS_MAGIC);
    EXPECT_EQ(r.block[3], PSX_RESULTS_DONE);
    ASSERT_EQ(r.block[1], 7u);
    EXPECT_EQ(r.block[4], 0u) << "24-bit words differing in the guest's own check";
    EXPECT_EQ(r.block[5], 0u) << "15-bit words differing";
    EXPECT_EQ(r.block[6], 0xFFFFFFFFu);
    EXPECT_EQ(r.block[7], 0x9004FFFFu) << "after the tables: idle, depth 0, input requested";
    EXPECT_EQ(r.block[8], 0x9404FFFFu) << "after the 24-bit decode";
    EXPECT_EQ(r.block[9], 0x9684FFFFu) << "after the 15-bit decode with bit 15";
    EXPECT_EQ(r.block[10], 0x8604FFFFu) << "after a reset: requests off";
    EXPECT_EQ(r.out24, std::vector<u32>(std::begin(mdec_frame_rgb24), std::end(mdec_frame_rgb24)));
    EXPECT_EQ(r.out15, std::vector<u32>(std::begin(mdec_frame_rgb15), std::end(mdec_frame_rgb15)));
}

TEST_P(MdecGuest, EndsOnThePinnedCycleTotal) {
    const guest_variant::InterpreterWatch watch(GetParam());
    const GuestRun a = run_once();
    const GuestRun b = run_once();
    ASSERT_EQ(a.exited, 1);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.block, b.block);
    EXPECT_EQ(a.cycles, k_pinned_cycles);
}

INSTANTIATE_TEST_SUITE_P(, MdecGuest, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
