// Rewind: settings snapped from preferences and the environment, captures every N frames with
// their thumbnails, the view's navigation and slide, and a load N captures back that restores the
// captured machine and drops everything newer.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/scheduler.h"
#include "cpu_state.h"
#include "motion.h"
#include "state_fixture.h"

using namespace state_test;

namespace {

// Time is driven by hand here: frame() counts a frame, writes its number into guest RAM and polls,
// so a capture carries the number of the frame it was taken in and marker() tells which one a load
// brought back. The environment is cleared after each test because PSX_REWIND overrides the
// preference and would leak into the next one.
class Rewind : public Machine {
protected:
    void TearDown() override {
        for (const char *v : {"PSX_REWIND", "PSX_REWIND_DEPTH", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL"})
            ::unsetenv(v);
        Machine::TearDown();
    }
    // One host frame: the frame is counted, the guest changes its marker word, a safe point follows.
    void frame() {
        psx_rewind_note_frame();
        const u32 f = psx_rewind_frame();
        std::memcpy(memory_get_ram_ptr() + 0x1000, &f, 4);
        // Polled after the marker is written, or the capture would hold the previous frame's
        // number. The address given here is where a load of this capture resumes.
        psx_rewind_poll(&g_cpu, kEntry + 0x20);
    }
};

// A load does not return from the poll but jumps to the scheduler's buffer. setjmp gives 0 on the
// direct pass, so a poll that merely returns yields 0, while the jump comes back with a nonzero
// value and yields the resume address. Polling at +0x30 when captures are made at +0x20 tells the
// restored address from the current one.
u32 poll_until_resumed() {
    if (setjmp(g_scheduler_jmpbuf) == 0) {
        psx_rewind_poll(&g_cpu, kEntry + 0x30);
        return 0;
    }
    return g_sched_escape.resume_pc;
}

u32 marker() {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + 0x1000, 4);
    return v;
}

TEST_F(Rewind, SettingsSnapToTheirSteps) {
    // A preference of 0 means it is not set. Depths go to a nearby step: 180 gives 200, while 75
    // and 125, midway between multiples of 50, give 50 and 100. An interval of 10 gives 8 and 13
    // gives 12; 0 is raised to 1, but -5 is ignored and leaves the default of 15.
    const struct {
        const char *depth, *interval, *enabled;
        int pref_depth, pref_interval, pref_on;
        u32 want_depth, want_interval;
        int want_on;
    } cases[] = {{"3", nullptr, nullptr, 0, 0, 1, 50, 15, 1},    {"180", "10", nullptr, 0, 0, 1, 200, 8, 1},
                 {nullptr, "0", "0", 75, 0, 1, 50, 1, 0},       {nullptr, nullptr, "1", 125, 13, 0, 100, 12, 1},
                 {nullptr, "-5", nullptr, 0, 0, 1, 50, 15, 1}};
    for (const auto &c : cases) {
        psx_rewind_test_support_reset();
        // A null value removes the variable, so a case does not inherit the one set by the case
        // before it.
        auto set = [](const char *name, const char *v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
        set("PSX_REWIND_DEPTH", c.depth);
        set("PSX_REWIND_INTERVAL", c.interval);
        set("PSX_REWIND", c.enabled);
        if (c.pref_depth) psx_rewind_set_depth(c.pref_depth);
        if (c.pref_interval) psx_rewind_set_interval(c.pref_interval);
        psx_rewind_set_enabled(c.pref_on);
        EXPECT_EQ(psx_rewind_effective_depth(), c.want_depth);
        EXPECT_EQ(psx_rewind_effective_interval(), c.want_interval);
        psx_rewind_configure(bios(), kEntry);
        EXPECT_EQ(psx_rewind_enabled(), c.want_on);
    }
}

TEST_F(Rewind, CapturesEveryIntervalAndKeepsTheLastDepth) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(4);
    psx_rewind_configure(bios(), kEntry);
    for (int i = 0; i < 4 * 60; ++i)
        frame();
    // 240 frames at an interval of 4 make 60 captures, at frames 1, 5, 9 and so on. The default
    // depth of 50 drops the oldest ten, so index 0 is now frame 41 and index 49 is frame 237.
    EXPECT_EQ(psx_rewind_snap_count(), 50);
    EXPECT_EQ(psx_rewind_thumb_tick(0), 4u * 10 + 1);
    EXPECT_EQ(psx_rewind_thumb_tick(49), 4u * 59 + 1);
}

TEST_F(Rewind, LoadingStepsBackAndDropsWhatIsNewer) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(1);
    psx_rewind_configure(bios(), kEntry);
    for (int i = 0; i < 10; ++i)
        frame();
    ASSERT_EQ(psx_rewind_snap_count(), 10);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(g_toasts.back(), "Rewind");
    // The view opens on the newest capture, index 9 from frame 10, so two steps back select index
    // 7 from frame 8.
    psx_rewind_move(-2); // the third newest
    const u32 tick = psx_rewind_thumb_tick(psx_rewind_selected());
    EXPECT_EQ(tick, 8u);
    ASSERT_EQ(psx_rewind_accept(), 1);
    // Accepting only asks for the load, which happens at the next poll. Spoiling the marker in
    // between proves that the value read later comes from the restored RAM.
    std::memset(memory_get_ram_ptr() + 0x1000, 0xEE, 4);
    EXPECT_EQ(poll_until_resumed(), kEntry + 0x20);
    EXPECT_EQ(marker(), tick) << "the machine as it was captured at that frame";
    // The loaded capture stays in the history as its newest entry; only those of frames 9 and 10
    // are gone.
    EXPECT_EQ(psx_rewind_snap_count(), 8);
    EXPECT_EQ(psx_rewind_thumb_tick(7), tick);
    EXPECT_EQ(g_toasts.back(), "Rewind loaded");
    frame();
    EXPECT_EQ(psx_rewind_thumb_tick(8), tick + 1) << "the next capture continues from the loaded frame";
}

TEST_F(Rewind, AnEmptyHistoryOpensButLoadsNothing) {
    EXPECT_EQ(psx_rewind_toggle(), 0);
    EXPECT_EQ(g_toasts.back(), "Rewind is off - enable it in Settings");
    psx_rewind_set_enabled(1);
    psx_rewind_configure(bios(), kEntry);
    // Opening the view and loading from it are separate answers: with no captures the toggle still
    // returns 1, and it is the accept that returns 0.
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(g_toasts.back(), "Rewind (no snaps yet)");
    EXPECT_EQ(psx_rewind_accept(), 0);
    EXPECT_EQ(psx_rewind_nav_held(0, 0, 1, 0, 10), 0);
}

TEST_F(Rewind, HoldingRightRepeatsAfter280MsThenEvery70) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(1);
    psx_rewind_configure(bios(), kEntry);
    for (int i = 0; i < 10; ++i)
        frame();
    psx_rewind_toggle();
    psx_rewind_move(-9);
    ASSERT_EQ(psx_rewind_selected(), 0);
    psx_rewind_nav_held(0, 0, 0, 0, 0); // the toggle's keys are up now
    // The press at 1000 moves at once. The first repeat is due at 1280, so 1279 changes nothing,
    // and later ones follow at 1350, 1420 and so on. At 1840 the selection is already on the
    // newest capture and stays there instead of wrapping.
    const struct {
        u64 now;
        int selected;
    } steps[] = {{1000, 1}, {1279, 1}, {1280, 2}, {1349, 2}, {1350, 3}, {1420, 4}, {1490, 5},
                 {1560, 6}, {1630, 7}, {1700, 8}, {1770, 9}, {1840, 9}};
    for (const auto &s : steps) {
        psx_rewind_nav_held(0, 1, 0, 0, s.now);
        EXPECT_EQ(psx_rewind_selected(), s.selected) << s.now;
    }
}

TEST_F(Rewind, TheSlideOpensWithin180Ms) {
    psx_rewind_set_enabled(1);
    psx_rewind_configure(bios(), kEntry);
    psx_rewind_toggle();
    // The first tick after opening only sets the start time, so the slide is still 0. At 590 half
    // of the 180 ms has passed and the value is 0.75, which fits an easing of 1 - (1 - 0.5)^2 and
    // not a linear 0.5.
    psx_rewind_present_tick(500);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
    psx_rewind_present_tick(590);
    EXPECT_NEAR(psx_rewind_slide(), 0.75f, 1e-5);
    psx_rewind_present_tick(680);
    EXPECT_EQ(psx_rewind_slide(), 1.0f);
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    psx_rewind_cancel();
    // Closing works the same way: this tick starts it, and 180 ms later the view is gone and asks
    // for no more presents.
    psx_rewind_present_tick(700);
    psx_rewind_present_tick(880);
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
    EXPECT_EQ(psx_rewind_needs_present(), 0);
}

// A rewound machine is another moment of the game: a projection capture from before the load
// must not pair with one after it.
TEST_F(Rewind, ALoadEmptiesTheProjectionHistories) {
    // Runs one projection command through a capture and returns how many found a partner in the
    // previous one. 4096 is 1.0 in the GTE's fixed point, so the rotation is the identity and only
    // the X translation differs between captures.
    auto capture = [](PSXProjectionHistory *h, i32 tx) {
        CPUState cpu{};
        cpu.gte_ctrl[0] = cpu.gte_ctrl[2] = cpu.gte_ctrl[4] = 4096;
        cpu.gte_ctrl[5] = static_cast<u32>(tx);
        psx_projection_capture_begin(h);
        psx_projection_command(&cpu, 0x0180001u); // an RTPS as the GTE hands it over
        psx_projection_capture_end(h, 1, 100.0);
        PSXProjectionStats s;
        psx_projection_stats(h, &s);
        return s.paired;
    };
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(1);
    psx_rewind_configure(bios(), kEntry);
    for (int i = 0; i < 3; ++i)
        frame();
    PSXProjectionHistory *h = psx_projection_create(4);
    capture(h, 1);
    // Shows that two captures in a row do pair, so the 0 after the load can be put down to the
    // load.
    ASSERT_EQ(capture(h, 2), 1u);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    ASSERT_EQ(psx_rewind_accept(), 1);
    // The poll performs the load and so must come before the third capture, which then finds no
    // earlier one to pair with.
    ASSERT_EQ(poll_until_resumed(), kEntry + 0x20);
    EXPECT_EQ(capture(h, 3), 0u);
    psx_projection_destroy(h);
}

} // namespace
