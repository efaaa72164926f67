// The cross-probe: the watch-list text, which crossings are noted, the per-frame bookkeeping, the
// armed trip (which halts the process, so it runs as a death test) and a report that reading does
// not change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cross_probe.h"
#include "core/dirty_ram.h"
#include "debug.h"
#include "periphery_support.h"

namespace {

using namespace periphery;

// Sends call and return notes to the cross-probe by hand and checks what it keeps of them. A test
// gives the watch list as text or through the environment, may arm the trip, then makes crossings.
// The probe files them in g_xdet, one entry a note, and closes a frame into g_xsum when a note
// arrives in a later one. s_frame_count is the probe's clock, so a test changes frame by setting
// it.
constexpr u32 kTarget = 0x80031000u;

// The buffer is static, so the next call overwrites it; the returned string is a copy, which lets
// two reports be held and compared.
std::string report() {
    static char buf[1 << 16];
    const int n = dirty_ram_xprobe_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}

size_t count(const std::string &s, const std::string &part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

class CrossProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment outlives a test, so a variable left set by one, or by the shell, would
        // configure the probe in the next.
        for (const char *v :
             {"PSX_XPROBE_WATCH", "PSX_XPROBE_FRAME_TRIP", "PSX_XPROBE_STK_KB", "PSX_XPROBE_WARMUP"})
            unsetenv(v);
        reset_core(&ctx);
        dirty_ram_xprobe_test_support_reset();
        s_frame_count = 0;
    }
    void TearDown() override {
        dirty_ram_xprobe_test_support_reset();
        s_frame_count = 0;
    }
    // One crossing is two notes, a call (0) and its return (1), so counters of notes move by two.
    // The result is the call's: 1 if the target is watched, else 0.
    int crossing(u32 target = kTarget) {
        const int a = dirty_ram_xprobe_call_note(&ctx, target, 0x80030010u, 0);
        dirty_ram_xprobe_call_note(&ctx, target, 0x80030010u, 1);
        return a;
    }
    CPUState ctx{};
};

// A leading 0 makes a number octal, so 010 is 8, and segment bits go before storing: 0x80010000 is
// kept as 0x00010000. In "5 x 6" the x ends the parse and 6 is lost.
TEST_F(CrossProbe, WatchTextParsesNumbersInCNotationUpToTheFirstOtherCharacter) {
    struct Case {
        const char *text;
        std::vector<u32> want;
    } cases[] = {
        {"0x80010000, 0x1FC00180;0", {0x00010000u, 0x1FC00180u, 0}},
        {"010\t10 0x10", {8, 10, 16}},
        {"5 x 6", {5}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dirty_ram_xprobe_watch_set(c.text);
        ASSERT_EQ(dirty_ram_xprobe_watch_count(), static_cast<int>(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) {
            // Starts at 1 so that a stored 0, the third number of the first row, is seen to be
            // written.
            u32 a = 1;
            EXPECT_EQ(dirty_ram_xprobe_watch_get(static_cast<int>(i), &a), 1);
            EXPECT_EQ(a, c.want[i]);
        }
        EXPECT_EQ(dirty_ram_xprobe_watch_get(static_cast<int>(c.want.size()), nullptr), 0);
    }
    std::string many;
    for (int i = 1; i <= 33; ++i)
        many += std::to_string(i) + " ";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32) << "a 33rd number is ignored";
    EXPECT_EQ(g_xprobe_watch(0xA0000020u), 1) << "any segment of a watched address";
    EXPECT_EQ(g_xprobe_watch(33), 0);
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
    setenv("PSX_XPROBE_WATCH", "7", 1);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0) << "a list set here is never replaced by the environment";
}

TEST_F(CrossProbe, OnlyWatchedTargetsAreNotedWithTheirFrameBookkeeping) {
    setenv("PSX_XPROBE_WATCH", "0x80031000 0x8001A954", 1);
    dirty_ram_xprobe_arm(0, 0, 0);
    EXPECT_EQ(crossing(0x80032000u), 0);
    EXPECT_EQ(g_xdet_seq, 0u);
    // Registers 4 and 2 are a0 and v0: a call note keeps the first argument, a return note the
    // result.
    ctx.gpr[4] = 0x44;
    ctx.gpr[2] = 0x22;
    g_mixed_depth = 2;
    EXPECT_EQ(crossing(), 1);
    EXPECT_EQ(g_mixed_depth, 0) << "a new frame starts its count of nesting";
    crossing(0x8001A954u);
    s_frame_count = 1;
    crossing();
    // Three watched crossings make six notes; the unwatched one made none. Four of the six belong
    // to frame 0, two of them to 0x8001A954.
    ASSERT_EQ(g_xdet_seq, 6u);
    EXPECT_EQ(g_xsum_seq, 1u) << "frame 0 closed when frame 1 began";
    EXPECT_EQ(g_xsum[0].frame, 0u);
    EXPECT_EQ(g_xsum[0].crossings, 4u);
    EXPECT_EQ(g_xsum[0].a954, 2u);
    EXPECT_EQ(g_xsum[0].max_depth, 0u);
    const XprobeNote &call = g_xdet[0], &ret = g_xdet[1];
    EXPECT_EQ(call.op, PSX_XPROBE_OP_PROBED);
    EXPECT_EQ(call.site, 20);
    EXPECT_EQ(ret.site, 21);
    EXPECT_EQ(call.ds, 0x44u);
    EXPECT_EQ(ret.ds, 0x22u);
    EXPECT_EQ(call.src, 0x80030010u);
    EXPECT_EQ(call.tgt, kTarget);
    unsetenv("PSX_XPROBE_WATCH");
}

TEST_F(CrossProbe, ReadingTheReportTwiceGivesTheSameTextAndKeepsTheRing) {
    dirty_ram_xprobe_watch_set("0x80031000");
    crossing();
    crossing();
    const std::string a = report(), b = report();
    EXPECT_EQ(a, b);
    EXPECT_EQ(g_xsum_seq, 0u) << "the open frame is shown, not closed";
    EXPECT_EQ(count(a, "\"cr\":4,"), 1u) << a;
    EXPECT_EQ(count(a, "\"site\":20,"), 2u * 2u) << "two calls, in the watched list and the detail";
    EXPECT_EQ(a.rfind("]\n  }"), a.size() - 5);
    EXPECT_EQ(a.find("{\n    \"tripped\": 0, \"trip_frame\": 0, \"mixed_depth_now\": 0,"), 0u) << a;
    // A small buffer ends the lists early but still closes them.
    char small[400];
    const int n = dirty_ram_xprobe_json(small, sizeof small);
    EXPECT_LT(n, static_cast<int>(sizeof small));
    EXPECT_EQ(std::string(small, static_cast<size_t>(n)).rfind("]\n  }"), static_cast<size_t>(n) - 5);
}

using CrossProbeDeathTest = CrossProbe;

TEST_F(CrossProbeDeathTest, TheFourthCrossingOverAThresholdOfThreeHalts) {
    // This style runs the test again from its start in a new process, so the child makes the first
    // three notes itself before the fourth halts it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dirty_ram_xprobe_watch_set("0x80031000");
    dirty_ram_xprobe_arm(3, 0, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 0), 1);
    EXPECT_EXIT(dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 0), testing::ExitedWithCode(1),
                "xprobe: interp<->compiled boundary onset trip");
}

TEST_F(CrossProbe, NoTripBeforeTheWarmUpFrameOrWithoutAWatchList) {
    dirty_ram_xprobe_arm(1, 0, 100);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 0), 0) << "empty list";
    dirty_ram_xprobe_watch_set("0x80031000");
    // Frame 99 is one short of the warm-up of 100: five notes pass the threshold of 1, are still
    // noted, and do not halt.
    s_frame_count = 99;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 0), 1);
    EXPECT_NE(report().find("\"tripped\": 0"), std::string::npos);
}

} // namespace
