// The windowed host frame over faked devices: the trace of its waits, toasts and presents for
// fast forward, turbo loads and automatic movie skip, the load-transition ring, the blank display
// presented once, and the render thread asked for once per run. The expected sequences are
// worked out by hand from the frame's rules (divider, release frames, 1 present in 30).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "frame_window.h"
#include "host.h"
#include "host_diag.h"
#include "host_frame.h"
#include "sio.h"

namespace {

struct Event {
    int kind;
    double value;
    std::string text;
};

struct Fake {
    int game_started = 1, loading = 0, data_read = 0, xa = 0, boot_turbo = 0, ff_input = 0;
    u32 mdec = 0;
    GpuDisplayInfo display{};
    u64 wait_ticks = 1000; // what each pacer wait reports
    std::vector<Event> events;
} f;

void record(int kind, double value, const char *text) { f.events.push_back({kind, value, text ? text : ""}); }

const HostFrameDevices kFakes = {
    [] { return f.game_started; },
    [] { return f.loading; },
    [] { return 0; },
    [] { return f.data_read; },
    [] { return f.xa; },
    [] { return f.mdec; },
    [](int) { return 0; },
    [] { return f.boot_turbo; },
    [](GpuDisplayInfo *out) { *out = f.display; },
    [] { return 0; },
    [] { return f.ff_input; },
    [](FramePacer *, double) { return f.wait_ticks; },
};

// What one frame did, from its trace.
struct FrameOut {
    std::vector<double> waits;
    std::vector<std::string> toasts;
    int present = -1; // the present kind, -1 none
    int skipped = 0;
};

class FramePacing : public testing::Test {
  protected:
    void SetUp() override {
        saved_headless_ = g_headless;
        saved_period_ = g_frame_period_ms;
        saved_guest_ = g_guest_frame_period_ms;
        saved_engaged_ = g_ws_engaged;
        g_headless = false;
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
        f = Fake{};
        f.display.width = 320;
        f.display.height = f.display.frame_height = 240;
        host_frame_set_devices_for_test(&kFakes);
        host_frame_set_trace_for_test(record);
        host_frame_reset_for_test();
    }
    void TearDown() override {
        host_frame_set_devices_for_test(nullptr);
        host_frame_set_trace_for_test(nullptr);
        host_frame_reset_for_test();
        g_headless = saved_headless_;
        g_frame_period_ms = saved_period_;
        g_guest_frame_period_ms = saved_guest_;
        g_ws_engaged = saved_engaged_;
        g_ws_projection_mode = -1;
        g_manual_turbo_latched = g_turbo_loads_enabled = g_auto_skip_fmv = g_fmv_skip_no_xa = 0;
        g_fmv_skip_total_table = g_fmv_skip_movie_id = 0;
        g_render_thread = g_frame_generation = 0;
        unsetenv("PSX_FAST_FORWARD_SPEED");
    }
    static FrameOut frame() {
        f.events.clear();
        sdl_vblank_present();
        FrameOut out;
        for (const Event &e : f.events) {
            if (e.kind == kFrameWait) out.waits.push_back(e.value);
            if (e.kind == kFrameToast) out.toasts.push_back(e.text + "/" + std::to_string(static_cast<int>(e.value)));
            if (e.kind == kFramePresent) out.present = static_cast<int>(e.value);
            if (e.kind == kFrameEnd) out.skipped = static_cast<int>(e.value);
        }
        return out;
    }

  private:
    bool saved_headless_ = false;
    int saved_engaged_ = 0;
    double saved_period_ = 0, saved_guest_ = 0;
};

const double kNtsc = 1000.0 / 59.94;

TEST_F(FramePacing, NormalFramesWaitOnePeriodAndPresent) {
    const u64 before = g_frame_report_wait_ticks;
    for (int i = 0; i < 3; ++i) {
        const FrameOut out = frame();
        ASSERT_EQ(out.waits.size(), 1u);
        EXPECT_DOUBLE_EQ(out.waits[0], kNtsc);
        EXPECT_EQ(out.present, 1); // native 4:3: held so until the game starts
        EXPECT_EQ(out.skipped, 0);
    }
    EXPECT_EQ(g_frame_report_wait_ticks - before, 3000u);
    g_frame_period_ms = 0; // uncapped: no wait at all
    EXPECT_TRUE(frame().waits.empty());
}

TEST_F(FramePacing, FastForwardDividesPresentsAndTheWait) {
    setenv("PSX_FAST_FORWARD_SPEED", "3.5", 1);
    f.ff_input = 1;
    const u64 before = g_frame_report_wait_ticks;
    std::vector<int> presented;
    for (int i = 1; i <= 8; ++i) {
        const FrameOut out = frame();
        ASSERT_EQ(out.waits.size(), 1u) << i;
        EXPECT_DOUBLE_EQ(out.waits[0], kNtsc / 3.5) << i;
        EXPECT_EQ(out.toasts, i == 1 ? std::vector<std::string>{"Fast forward: 3.5x/900"} : std::vector<std::string>{})
            << i;
        EXPECT_EQ(host_frame_presentation_fast_forward(), 1);
        if (out.present >= 0) presented.push_back(i);
        EXPECT_EQ(out.skipped, out.present < 0 ? 1 : 0) << i;
    }
    EXPECT_EQ(presented, (std::vector<int>{4, 8})); // divider ceil(3.5) = 4
    EXPECT_EQ(g_frame_report_wait_ticks, before);    // the wall-clock wait never ran

    f.ff_input = 0; // released: paced normally, and the next hold toasts again
    const FrameOut normal = frame();
    EXPECT_EQ(normal.waits, std::vector<double>{kNtsc});
    EXPECT_EQ(normal.present, 1);
    EXPECT_EQ(host_frame_presentation_fast_forward(), 0);
    f.ff_input = 1;
    EXPECT_EQ(frame().toasts, std::vector<std::string>{"Fast forward: 3.5x/900"});
}

TEST_F(FramePacing, UncappedAndLatchedFastForward) {
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    f.ff_input = 1;
    std::vector<int> presented;
    std::vector<std::string> toasts;
    for (int i = 1; i <= 8; ++i) {
        const FrameOut out = frame();
        EXPECT_TRUE(out.waits.empty()) << i;
        toasts.insert(toasts.end(), out.toasts.begin(), out.toasts.end());
        if (out.present >= 0) presented.push_back(i);
    }
    EXPECT_EQ(presented, (std::vector<int>{4, 8}));
    EXPECT_EQ(toasts, std::vector<std::string>{"Fast forward: max/900"});

    // The latched toggle holds fast forward with no toast of its own; in toggle mode the held
    // input alone does nothing.
    f.ff_input = 0;
    frame();
    setenv("PSX_FAST_FORWARD_SPEED", "2", 1);
    g_manual_turbo_latched = 1;
    presented.clear();
    for (int i = 1; i <= 4; ++i) {
        const FrameOut out = frame();
        EXPECT_TRUE(out.toasts.empty());
        EXPECT_EQ(out.waits, std::vector<double>{kNtsc / 2});
        if (out.present >= 0) presented.push_back(i);
    }
    EXPECT_EQ(presented, (std::vector<int>{2, 4}));
    g_manual_turbo_latched = 0;
    g_fast_forward_toggle_mode = 1;
    f.ff_input = 1;
    EXPECT_EQ(frame().waits, std::vector<double>{kNtsc});
    g_fast_forward_toggle_mode = 0;
}

TEST_F(FramePacing, TurboLoadsFromTheFourthFrameWithReleaseFrames) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = 0;
    const u64 turbo_before = g_turbo_loads_frames;
    f.loading = 1;
    std::vector<int> presented, waited;
    for (int i = 1; i <= 40; ++i) {
        const FrameOut out = frame();
        if (out.present >= 0) presented.push_back(i);
        if (!out.waits.empty()) waited.push_back(i);
    }
    f.loading = 0;
    for (int i = 41; i <= 50; ++i) {
        const FrameOut out = frame();
        if (out.present >= 0) presented.push_back(i);
    }
    // Frames 1-3 normal; 4-40 loading turbo and 41-46 the six release frames; turbo frame 30
    // (frame 33) is the one presented; 47 on normal again.
    EXPECT_EQ(presented, (std::vector<int>{1, 2, 3, 33, 47, 48, 49, 50}));
    EXPECT_EQ(waited, (std::vector<int>{1, 2, 3, 33})); // a presented turbo frame is still paced
    EXPECT_EQ(g_turbo_loads_frames - turbo_before, 37u + 6u);

    const LoadTransitionRecord *ring = nullptr;
    ASSERT_EQ(host_frame_load_transitions(&ring), 4u);
    const struct {
        u32 frame_offset;
        u16 load_run;
        u8 loading, turbo;
    } want[] = {{1, 1, 1, 0}, {4, 4, 1, 1}, {41, 0, 0, 1}, {47, 0, 0, 0}};
    const u32 base = ring[0].frame - 1;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ring[i].frame - base, want[i].frame_offset) << i;
        EXPECT_EQ(ring[i].load_run, want[i].load_run) << i;
        EXPECT_EQ(ring[i].load_in_progress, want[i].loading) << i;
        EXPECT_EQ(ring[i].turbo_active, want[i].turbo) << i;
        EXPECT_EQ(ring[i].data_read_active, 0) << i;
    }
    // The tools' getter copies the same records while they are held.
    LoadTransitionRecord got{};
    ASSERT_EQ(load_transition_total(), 4u);
    ASSERT_EQ(load_transition_get(3, &got), 1);
    EXPECT_EQ(got.frame - base, 47u);
    EXPECT_EQ(load_transition_get(4, &got), 0);

    // With a wall multiplier the turbo frames wait period / multiplier; before the game has
    // started nothing counts as a load, but the BIOS boot turbo still does.
    g_turbo_load_wall_multiplier = 3;
    f.loading = 1;
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(frame().waits, std::vector<double>{kNtsc / 3});
    g_turbo_load_wall_multiplier = 0;
    f.loading = 0;
    for (int i = 0; i < 6; ++i) frame();
    f.game_started = 0;
    f.loading = 1;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frame().present, 1);
    f.boot_turbo = 1;
    EXPECT_EQ(frame().skipped, 1);
}

TEST_F(FramePacing, LoadTransitionsWrapAroundTheirRing) {
    for (int i = 1; i <= 600; ++i) {
        f.data_read = i % 2;
        frame();
    }
    const LoadTransitionRecord *ring = nullptr;
    const u64 total = host_frame_load_transitions(&ring);
    ASSERT_EQ(total, 600u);
    const LoadTransitionRecord &last = ring[(total - 1) % kLoadTransitionRing];
    const LoadTransitionRecord &before = ring[(total - 2) % kLoadTransitionRing];
    EXPECT_EQ(last.frame - before.frame, 1u);
    EXPECT_EQ(last.data_read_active, 0);
    EXPECT_EQ(before.data_read_active, 1);
}

TEST_F(FramePacing, MovieSkipHoldsFourFramesAndWritesTheEndTotal) {
    g_auto_skip_fmv = 1;
    g_fmv_skip_total_table = 0x80010000u;
    g_fmv_skip_movie_id = 0x80010100u;
    g_fmv_skip_end_total = 0x1234;
    u8 *ram = memory_get_ram_ptr();
    ram[0x10100] = 5; // movie 5: its total lives at table + 10
    f.xa = 1;
    std::vector<int> skipping, presented;
    for (int i = 1; i <= 40; ++i) {
        if (i <= 30 && i % 2 == 1) ++f.mdec; // a decode every other frame while the movie plays
        ram[0x1000A] = ram[0x1000B] = 0;
        const FrameOut out = frame();
        const bool written = ram[0x1000A] == 0x34 && ram[0x1000B] == 0x12;
        EXPECT_EQ(written, host_frame_presentation_fast_forward() == 1) << i;
        if (written) skipping.push_back(i);
        if (out.present >= 0) presented.push_back(i);
    }
    // The last decode on frame 29 holds the skip through frame 32.
    ASSERT_EQ(skipping.size(), 32u);
    EXPECT_EQ(skipping.front(), 1);
    EXPECT_EQ(skipping.back(), 32);
    EXPECT_EQ(presented, (std::vector<int>{30, 33, 34, 35, 36, 37, 38, 39, 40}));

    // Without a table Start is held on the first pad for each skipping frame; without XA audio
    // nothing skips unless asked to.
    g_fmv_skip_total_table = 0;
    ++f.mdec;
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    f.xa = 0;
    for (int i = 0; i < 4; ++i) frame();
    ++f.mdec;
    frame();
    EXPECT_EQ(host_frame_presentation_fast_forward(), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 2;
    ++f.mdec;
    frame();
    EXPECT_EQ(host_frame_presentation_fast_forward(), 1);
    frame();
    EXPECT_EQ(host_frame_presentation_fast_forward(), 1);
    frame();
    EXPECT_EQ(host_frame_presentation_fast_forward(), 0);
    g_fmv_skip_no_xa_hold = 4;
}

TEST_F(FramePacing, BlankDisplayPresentsBlackOncePerBlankRun) {
    f.display.disabled = 1;
    std::vector<int> presents;
    for (int i = 0; i < 3; ++i) presents.push_back(frame().present);
    f.display.disabled = 0;
    presents.push_back(frame().present);
    f.display.width = 0;
    presents.push_back(frame().present);
    presents.push_back(frame().present);
    g_host_load_resync.force_present_after_load = 1; // a state load forces one more
    presents.push_back(frame().present);
    presents.push_back(frame().present);
    EXPECT_EQ(presents, (std::vector<int>{0, -1, -1, 1, 0, -1, 0, -1}));
}

TEST_F(FramePacing, ABootOrAStateLoadRestartsThePacer) {
    // The first frame after either must not wait out a deadline left from before.
    FramePacer *pacer = host_frame_pacer();
    pacer->deadline = 12345;
    present_session_reset();
    EXPECT_EQ(pacer->deadline, 0u);
    pacer->deadline = 12345;
    g_host_load_resync.pacer_reset = 1;
    frame();
    EXPECT_EQ(pacer->deadline, 0u);
    EXPECT_EQ(g_host_load_resync.pacer_reset, 0);
    pacer->deadline = 12345;
    frame(); // taken once
    EXPECT_EQ(pacer->deadline, 12345u);
}

TEST_F(FramePacing, RenderThreadIsAskedForOncePerRun) {
    const std::string refused = "velkaroth: render thread requested but not started (needs the OpenGL backend without "
                                "netplay, frame interpolation or a 24-bit display)\n";
    const std::string no_generation = "velkaroth: Smooth motion (frame generation) needs the render thread; off\n";
    const struct {
        int frame_generation;
        std::string lines;
    } cases[] = {{0, refused}, {1, refused + no_generation}};
    for (const auto &c : cases) {
        host_frame_reset_for_test();
        g_render_thread = 1;
        g_frame_generation = c.frame_generation;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) frame();
        g_frame_generation = 1 - c.frame_generation; // a later change is not retried either
        frame();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    }
}

TEST_F(FramePacing, HeadlessFramesEndBeforePacing) {
    g_headless = true;
    const FrameOut out = frame();
    EXPECT_TRUE(out.waits.empty());
    EXPECT_EQ(out.present, -1);
    EXPECT_EQ(out.skipped, 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

} // namespace
