// The three ways a guest program runs in the end-to-end tests: as generated code, with every game
// address interpreted, and with precise slicing. Each test suite is instantiated only for the ways
// it applies to, and sets the way up through the environment switches the runtime reads (forcing a
// fresh read), so that a setting the runtime stops honouring fails the test instead of skipping it.
#ifndef PSX_TESTS_SUPPORT_GUEST_VARIANT_H
#define PSX_TESTS_SUPPORT_GUEST_VARIANT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/code_change.h"
#include "core/dirty_ram.h"

namespace guest_variant {

enum class Way { Generated, Interpreted, Sliced };

inline void apply(Way w) {
    ::unsetenv("PSX_FORCE_INTERP");
    ::unsetenv("PSX_PRECISE_SLICE");
    if (w == Way::Interpreted) ::setenv("PSX_FORCE_INTERP", "1", 1);
    if (w == Way::Sliced) ::setenv("PSX_PRECISE_SLICE", "1", 1);
    dirty_ram_force_interp_override(-1); // read the switch again; slicing is read at every boot
}

inline std::string name(const ::testing::TestParamInfo<Way> &info) {
    switch (info.param) {
    case Way::Generated: return "generated";
    case Way::Interpreted: return "interp";
    case Way::Sliced: return "slice";
    }
    return "unknown";
}

// A fixture whose parameter is the way; the environment is put back after each test.
class Fixture : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override { apply(GetParam()); }
    void TearDown() override { apply(Way::Generated); }
};

// Counts the instructions the interpreter runs from its construction on: a run in the interpreted
// way that interpreted next to nothing lost its switch.
class InterpreterWatch {
public:
    explicit InterpreterWatch(Way way) : way_(way), before_(g_dirty_ram_insns_run) {}
    ~InterpreterWatch() {
        if (way_ == Way::Interpreted) {
            EXPECT_GT(g_dirty_ram_insns_run - before_, 1000u) << "forced interpretation ran generated code";
        }
    }
    InterpreterWatch(const InterpreterWatch &) = delete;
    InterpreterWatch &operator=(const InterpreterWatch &) = delete;

private:
    Way way_;
    u64 before_;
};

} // namespace guest_variant

#endif
