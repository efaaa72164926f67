// The GTE guest program end to end: booted on the built-in BIOS and run through the scheduler loop,
// its MTC2/CTC2/LWC2 loads, commands and MFC2/CFC2/SWC2 stores must leave the model's known answers
// in the results block and spend exactly the pinned cycles, as generated code and with every address
// interpreted, where the interpreter must reach the same words and the same total.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

using guest_variant::Way;

struct Expected {
    const char *name;
    u32 command, reg, word;
};
const Expected k_expected[] = {
#include "gte_cases.inc"
};

// Cycles of one whole run, first measured on generated code; the interpreter must match it.
constexpr u64 k_pinned_cycles = 215512;

using GuestRun = guest_run::Run;

CPUState g_ctx;

GuestRun run_once() { return guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE); }

class GteGuest : public guest_variant::Fixture {};

TEST_P(GteGuest, StoresTheKnownAnswers) {
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.block[0], PSX_RESULTS_MAGIC);
    EXPECT_EQ(r.block[3], PSX_RESULTS_DONE);
    const u32 n = sizeof k_expected / sizeof k_expected[0];
    ASSERT_EQ(r.block[1], n);
    for (u32 i = 0; i < n; ++i) {
        const Expected &e = k_expected[i];
        EXPECT_EQ(r.block[4 + i], e.word) << e.name << " (command 0x" << std::hex << e.command << ") register "
                                          << std::dec << e.reg;
    }
}

TEST_P(GteGuest, EndsOnThePinnedCycleTotal) {
    const GuestRun a = run_once();
    const GuestRun b = run_once();
    ASSERT_EQ(a.exited, 1);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.block, b.block);
    EXPECT_EQ(a.cycles, k_pinned_cycles);
}

INSTANTIATE_TEST_SUITE_P(, GteGuest, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

// With interpretation forced, the commands must really have gone through the interpreter.
class GteGuestInterpreted : public guest_variant::Fixture {};

TEST_P(GteGuestInterpreted, ForcedInterpretationRunsTheInterpreter) {
    const u64 before = g_dirty_ram_insns_run;
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1);
    EXPECT_GT(g_dirty_ram_insns_run - before, 3000u);
}

INSTANTIATE_TEST_SUITE_P(, GteGuestInterpreted, ::testing::Values(Way::Interpreted), guest_variant::name);

} // namespace
