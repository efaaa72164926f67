// The lockstep verifier against a generated program built faithfully and built with one
// instruction emitted wrongly (plant.py): an ALU immediate off by one is reported in function mode
// as the register it left ("gpr", t3), a store of the wrong value as "write-val" at the store's PC
// in both modes; the faithful build leaves no divergence.
#include <gtest/gtest.h>

#include <string>

#include "core/lockstep.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

struct Want {
    const char *block, *function; // what each mode's report must contain
};

#if defined(PLANT_alu)
const Want k_want = {
    "\"found\":0",
    "\"found\":1,\"kind\":\"gpr\",\"frame\":0,\"entry\":\"0x80010100\",\"pc\":\"0x80010018\","
    "\"addr\":\"0x00000000\",\"interp_expected\":\"0x0000000C\",\"compiled_actual\":\"0x0000000D\","
    "\"reg\":11,"};
#elif defined(PLANT_store)
const Want k_want = {
    "\"found\":1,\"kind\":\"write-val\",\"frame\":0,\"block\":\"0x00010100\",\"pc\":\"0x80010108\","
    "\"addr\":\"0x80100010\",\"interp_expected\":\"0x00000007\",\"compiled_actual\":\"0x00000006\"",
    "\"found\":1,\"kind\":\"write-val\",\"frame\":0,\"entry\":\"0x80010100\",\"pc\":\"0x80010108\","
    "\"addr\":\"0x80100010\",\"interp_expected\":\"0x00000007\",\"compiled_actual\":\"0x00000006\""};
#else
const Want k_want = {"\"found\":0", "\"found\":0"};
#endif

std::string run_with(bool block) {
    CPUState ctx{};
    ls_test_support_reset();
    if (block)
        ls_set_window(0, 0xFFFFFFFFu);
    else
        ls_func_set_window(0, 0xFFFFFFFFu);
    const guest_run::Run r = guest_run::run(&ctx, ROAD_ROM, PLANT_EXE);
    EXPECT_EQ(r.exited, 1);
    static char buf[16384];
    const int n = block ? ls_get_diverge_json(buf, sizeof buf) : ls_get_func_json(buf, sizeof buf);
    ls_test_support_reset();
    return std::string(buf, static_cast<size_t>(n));
}

class Plant : public ::testing::Test {
  protected:
    void SetUp() override { guest_variant::apply(guest_variant::Way::Generated); }
};

TEST_F(Plant, BlockModeReportsAWrongStoreAtItsPc) {
    const std::string j = run_with(true);
    EXPECT_NE(j.find(k_want.block), std::string::npos) << j;
}

TEST_F(Plant, FunctionModeReportsTheWrongRegisterOrStore) {
    const std::string j = run_with(false);
    EXPECT_NE(j.find(k_want.function), std::string::npos) << j;
}

} // namespace
