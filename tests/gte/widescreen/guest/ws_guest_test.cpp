// The widescreen guest program end to end: its culls run interpreted against the site lists that
// were written from its own disassembly and read through game.toml. With a positive margin the
// objects inside it survive every test; with margin 0, and as generated code, the program runs
// exactly as without widescreen, down to the cycle total.
#include <gtest/gtest.h>

#include <vector>

#include "config.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "ws_guest.h"
#include "ws_test_support.h"

namespace {

using guest_variant::Way;

CPUState g_ctx;

enum class Wide { Off, Margin0, Margin53 };

guest_run::Run run_once(Wide wide) {
    wstest::reset_layer();
    if (wide != Wide::Off) {
        gpu_ws_apply_game_config(VelkarothV4::load_game_config(WS_GUEST_TOML));
        // 4:3 in squash mode has no margin; 16:9 at 320 pixels has 53.
        if (wide == Wide::Margin0)
            gpu_ws_configure(4, 3, 0, 0, 1);
        else
            gpu_ws_configure(16, 9, 0, 0, 1);
    }
    const guest_run::Run r = guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE);
    wstest::reset_layer();
    return r;
}

// What each cull decides for an object at x with margin m, from the rules of the tests alone.
u32 expected(int x, int m) {
    u32 v = 0;
    if (x < 320 + m) v |= WS_KEPT_SLTI;
    if (x >= -m) v |= WS_KEPT_BLTZ;
    if (x >= -m && x < 320 + m) v |= WS_KEPT_RANGE;
    // The triangle spans x to x + 2: all three vertices share a horizontal outcode bit when
    // x + 2 < 0 or x >= 320. Only the vertical bits reject while widened, and the objects are on
    // screen vertically.
    if (m > 0 || (x >= -2 && x < 320)) v |= WS_KEPT_OUTCODE;
    return v;
}

class WidescreenGuest : public guest_variant::Fixture {};

TEST_P(WidescreenGuest, MarginZeroRunsAsWithoutWidescreen) {
    const guest_variant::InterpreterWatch watch(GetParam());
    const guest_run::Run off = run_once(Wide::Off), zero = run_once(Wide::Margin0);
    ASSERT_EQ(off.exited, 1);
    EXPECT_EQ(off.exit_code, 0);
    const std::vector<u32> verdicts = off.words();
    ASSERT_EQ(verdicts.size(), static_cast<size_t>(WS_GUEST_OBJECTS));
    for (int i = 0; i < WS_GUEST_OBJECTS; ++i)
        EXPECT_EQ(verdicts[i], expected(ws_guest_x[i], 0)) << "x " << ws_guest_x[i];
    EXPECT_EQ(zero.words(), verdicts);
    EXPECT_EQ(zero.cycles, off.cycles) << "the hooks cost no guest time";
}

TEST_P(WidescreenGuest, ObjectsInsideTheMarginSurvive) {
    const guest_variant::InterpreterWatch watch(GetParam());
    const guest_run::Run off = run_once(Wide::Off), wide = run_once(Wide::Margin53);
    ASSERT_EQ(wide.exited, 1);
    const std::vector<u32> verdicts = wide.words();
    ASSERT_EQ(verdicts.size(), static_cast<size_t>(WS_GUEST_OBJECTS));
    const bool interpreted = GetParam() == Way::Interpreted;
    for (int i = 0; i < WS_GUEST_OBJECTS; ++i)
        EXPECT_EQ(verdicts[i], expected(ws_guest_x[i], interpreted ? 53 : 0))
            << "x " << ws_guest_x[i] << (interpreted ? "" : ": generated code calls no hook");
    if (interpreted)
        EXPECT_GT(wide.cycles, off.cycles) << "kept objects run their keep paths";
    else
        EXPECT_EQ(wide.cycles, off.cycles);
}

INSTANTIATE_TEST_SUITE_P(, WidescreenGuest, ::testing::Values(Way::Generated, Way::Interpreted),
                         guest_variant::name);

} // namespace
