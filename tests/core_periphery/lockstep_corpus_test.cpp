// The lockstep verifier over a whole corpus program run as generated code, once with the block
// window and once with the function window open for every frame: the verifier checks every native
// stretch it can and finds no divergence, and watching changes nothing the program computes or
// spends (the same results block and the pinned cycle total).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/lockstep.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

struct PinnedTotals {
    const char *program;
    u64 cycles, sliced_cycles;
    u32 icache_crc, block_crc;
};
const PinnedTotals k_pinned[] = {
#include "../road/road_totals.inc"
};

enum class Mode { Block, Function };

class LockstepCorpus : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        guest_variant::apply(guest_variant::Way::Generated);
        ls_test_support_reset();
    }
    void TearDown() override { ls_test_support_reset(); }
    CPUState ctx{};
};

std::string json(Mode m) {
    static char buf[16384];
    const int n = m == Mode::Block ? ls_get_diverge_json(buf, sizeof buf) : ls_get_func_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}

u64 checked(const std::string &j, const char *field) {
    const size_t at = j.find(field);
    return at == std::string::npos ? 0 : std::strtoull(j.c_str() + at + std::strlen(field), nullptr, 10);
}

TEST_P(LockstepCorpus, NoDivergenceAndNothingChanges) {
    const Mode m = GetParam();
    if (m == Mode::Block)
        ls_set_window(0, 0xFFFFFFFFu);
    else
        ls_func_set_window(0, 0xFFFFFFFFu);
    const guest_run::Run r = guest_run::run(&ctx, ROAD_ROM, ROAD_EXE);
    const std::string j = json(m);
    ls_set_window(0, 0);
    ls_func_set_window(0, 0);
    ASSERT_EQ(r.exited, 1);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(j.find("\"found\":0"), std::string::npos) << j;
    EXPECT_GT(checked(j, m == Mode::Block ? "\"blocks_checked\":" : "\"segments_checked\":"), 0u) << j;
    for (const PinnedTotals &p : k_pinned) {
        if (std::strcmp(p.program, ROAD_PROGRAM) != 0) continue;
        EXPECT_EQ(r.cycles, p.cycles);
        EXPECT_EQ(r.block_crc(), p.block_crc);
    }
}

INSTANTIATE_TEST_SUITE_P(, LockstepCorpus, ::testing::Values(Mode::Block, Mode::Function),
                         [](const ::testing::TestParamInfo<Mode> &i) {
                             return std::string(i.param == Mode::Block ? "block" : "function");
                         });

} // namespace
