// Projection capture on the real core and GTE: a guest routine loads a transform from RAM and runs
// RTPT; two frames of it are captured, then the routine runs again inside a render pass with the
// replay armed, and its screen coordinates are compared with the GTE's for the blended transform.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "cycles_internal.h"
#include "fake_pass_backend.h"
#include "fakes/mips_encode.h"
#include "gte.h"
#include "motion.h"
#include "postfx.h"
#include "present.h"

namespace {

using namespace mips_encode;

constexpr u32 kCode = 0x800A0000u;
constexpr u32 kPose = 0x800B0000u;  // eight control words: rotation pairs, TRX, TRY, TRZ
constexpr u32 kInput = 0x800B0040u; // six data words: VXY0, VZ0 .. VXY2, VZ2
constexpr u32 kRtpt = 0x4A280030u;  // the instruction; the GTE hands its hook the low 25 bits
enum : u32 { T0 = 8, T1 = 9, T2 = 10 };

// Loads the pose and the vectors, then runs `commands` RTPTs (the same call site: ra is fixed).
std::vector<u32> routine(int commands, u32 command = kRtpt) {
    std::vector<u32> w{LUI(T0, kPose >> 16)};
    for (u32 i = 0; i < 8; ++i)
        w.insert(w.end(), {LW(T1, T0, 4 * i), NOP, CTC2(T1, i)});
    for (u32 i = 0; i < 6; ++i)
        w.insert(w.end(), {LW(T1, T0, 0x40 + 4 * i), NOP, MTC2(T1, i)});
    for (int i = 0; i < commands; ++i)
        w.insert(w.end(), {NOP, NOP, command});
    w.insert(w.end(), {NOP, NOP, MFC2(T2, 14), NOP});
    return w;
}

u32 half(i32 v) { return static_cast<u16>(v); }

PSXMotionMatrix turn(int c, int s, i32 tx) { // about the vertical axis, 4.12
    PSXMotionMatrix m{};
    const i16 r[9] = {static_cast<i16>(c),  0, static_cast<i16>(s), 0, 4096, 0,
                      static_cast<i16>(-s), 0, static_cast<i16>(c)};
    std::memcpy(m.m, r, sizeof r);
    m.t[0] = tx;
    m.t[1] = -20;
    m.t[2] = 3000;
    return m;
}

struct Screen {
    u32 sxy[3];
    bool operator==(const Screen &o) const { return std::memcmp(sxy, o.sxy, sizeof sxy) == 0; }
};

struct Replay {
    PSXProjectionHistory *history;
    u32 fraction;
    u32 stop;
    Screen screen{};
    bool probe = false; // ask the hook about one more RTPT after the span
    int probe_result = -1;
    int ran = 0;
};

int replay_draw(CPUState *cpu, void *user, u32) {
    auto &r = *static_cast<Replay *>(user);
    psx_projection_replay_begin(r.history, r.fraction);
    r.ran = psx_mod_run_guest_span(cpu, kCode, r.stop);
    std::memcpy(r.screen.sxy, &cpu->gte_data[12], sizeof r.screen.sxy);
    if (r.probe) r.probe_result = psx_projection_command(cpu, kRtpt & 0x1FFFFFFu);
    psx_projection_replay_end(r.history);
    return 1;
}

class ProjectionCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_guest_time_test_support_reset();
        dirty_ram_reset_for_memory_init();
        dirty_ram_ld_delay_discard();
        psx_cpu_prepare(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0x40000000u; // coprocessor 2 usable
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        i_stat = 0;
        i_mask = 0;
        interrupts_set_cpu(&cpu);
        if (!psx_bios_active) psx_bios_activate(psx_bios_bundled());
        g_fake_pass = FakePassBackend{};
        render_pass_reset_session();
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = 0x80012348u;
        cpu.gte_ctrl[24] = 160u << 16; // OFX
        cpu.gte_ctrl[25] = 120u << 16; // OFY
        cpu.gte_ctrl[26] = 200;        // H
        const i32 in[6] = {static_cast<i32>(half(-100) | half(50) << 16), 40,
                           static_cast<i32>(half(100) | half(60) << 16),  -30,
                           static_cast<i32>(half(10) | half(-80) << 16),  0};
        std::memcpy(ram(kInput), in, sizeof in);
        history = psx_projection_create(64);
        ASSERT_NE(history, nullptr);
        place(routine(1));
    }
    void TearDown() override {
        psx_projection_destroy(history);
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
    static u8 *ram(u32 a) { return memory_get_ram_ptr() + (a & 0x1FFFFFu); }
    void place(const std::vector<u32> &words) {
        std::memcpy(ram(kCode), words.data(), 4 * words.size());
        stop = kCode + 4 * static_cast<u32>(words.size());
        dirty_ram_reset_for_memory_init();
    }
    static void pose(const PSXMotionMatrix &m) {
        u32 w[8];
        for (int i = 0; i < 4; ++i)
            w[i] = half(m.m[2 * i]) | half(m.m[2 * i + 1]) << 16;
        w[4] = half(m.m[8]);
        std::memcpy(&w[5], m.t, sizeof m.t);
        std::memcpy(ram(kPose), w, sizeof w);
    }
    Screen run_directly(const PSXMotionMatrix &m) {
        pose(m);
        EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, stop, 100000), 1);
        Screen s;
        std::memcpy(s.sxy, &cpu.gte_data[12], sizeof s.sxy);
        return s;
    }
    void capture(const PSXMotionMatrix &m, u32 frames = 1, double max_motion = 1000.0) {
        psx_projection_capture_begin(history);
        run_directly(m);
        psx_projection_capture_end(history, frames, max_motion);
    }
    Replay replay(u32 fraction, bool probe = false) {
        Replay r{history, fraction, stop};
        r.probe = probe;
        RenderPassRequest req{16, 0x8000, 0, 0, 320, 240};
        EXPECT_EQ(psx_mod_render_pass(&cpu, &req, replay_draw, &r), 1);
        EXPECT_EQ(r.ran, 1);
        return r;
    }
    PSXProjectionStats stats() const {
        PSXProjectionStats s;
        psx_projection_stats(history, &s);
        return s;
    }
    CPUState cpu{};
    PSXProjectionHistory *history = nullptr;
    u32 stop = 0;
};

const PSXMotionMatrix kOld = turn(4096, 0, -100), kNew = turn(3547, 2048, 60); // 0 and 30 degrees

TEST_F(ProjectionCapture, AReplayAtHalfLandsWhereTheBlendedTransformProjects) {
    capture(kOld);
    capture(kNew);
    PSXProjectionStats s = stats();
    EXPECT_EQ(s.captured, 1u);
    EXPECT_EQ(s.paired, 1u);
    EXPECT_EQ(s.moving, 1u);
    PSXMotionMatrix mid;
    ASSERT_EQ(psx_motion_blend_matrix(&kOld, &kNew, 0.5, 1.2, &mid), 1);
    const Screen want = run_directly(mid), newest = run_directly(kNew), oldest = run_directly(kOld);
    ASSERT_FALSE(want == newest);
    pose(kNew); // the game loads this frame's transform; the replay puts the blend in its place
    const Replay r = replay(0x8000);
    EXPECT_EQ(r.screen, want);
    EXPECT_EQ(stats().replayed, 1u);
    // Fractions at or above one whole take the newer transform.
    for (const u32 f : {65536u, 70000u})
        EXPECT_EQ(replay(f).screen, newest) << f;
    EXPECT_EQ(replay(0).screen, oldest);
}

TEST_F(ProjectionCapture, UnchangedMatchesLeaveTheRegistersAndEqualCallsAreUsedInOrder) {
    capture(kNew);
    capture(kNew);
    EXPECT_EQ(stats().paired, 1u);
    EXPECT_EQ(stats().moving, 0u);
    Replay r = replay(0x8000, true);
    EXPECT_EQ(r.screen, run_directly(kNew));
    EXPECT_EQ(stats().replayed, 0u);
    EXPECT_EQ(r.probe_result, 0); // used up: a third command with these inputs finds nothing

    // Two RTPTs of one call site and inputs: one key, paired and consumed in capture order.
    place(routine(2));
    psx_projection_invalidate(history);
    capture(kOld);
    capture(kNew);
    EXPECT_EQ(stats().captured, 2u);
    EXPECT_EQ(stats().paired, 2u);
    pose(kNew);
    r = replay(0x8000, true);
    EXPECT_EQ(stats().replayed, 2u);
    EXPECT_EQ(r.probe_result, 0);
}

TEST_F(ProjectionCapture, CapturesThatCannotPairAreNotBlended) {
    struct Case {
        const char *name;
        u32 frames;
        double max_motion;
        u32 paired, rejected, unmatched;
    } const cases[] = {{"frames 8", 8, 1000.0, 1, 0, 0},
                       {"frames 9", 9, 1000.0, 0, 0, 1},
                       {"frames 0", 0, 1000.0, 0, 0, 1},
                       {"160 moved, 80 a frame x 2", 2, 80.0, 1, 0, 0},
                       {"160 moved, 79 a frame x 2", 2, 79.0, 0, 1, 0}};
    for (const Case &c : cases) {
        psx_projection_invalidate(history);
        capture(kOld);
        capture(kNew, c.frames, c.max_motion);
        const PSXProjectionStats s = stats();
        EXPECT_EQ(s.paired, c.paired) << c.name;
        EXPECT_EQ(s.rejected, c.rejected) << c.name;
        EXPECT_EQ(s.unmatched, c.unmatched) << c.name;
        pose(kNew);
        replay(0x8000);
        EXPECT_EQ(stats().replayed, c.paired) << c.name;
    }
}

TEST_F(ProjectionCapture, AnOverflowingCaptureIsNeitherPairedNorAValidPrevious) {
    PSXProjectionHistory *small = psx_projection_create(1);
    ASSERT_NE(small, nullptr);
    struct Step {
        int commands;
        const PSXMotionMatrix *pose;
        u32 overflow, paired, unmatched;
    } const steps[] = {{1, &kOld, 0, 0, 1}, {2, &kNew, 1, 0, 1}, {1, &kOld, 0, 0, 1}, {1, &kNew, 0, 1, 0}};
    for (const Step &st : steps) {
        place(routine(st.commands));
        psx_projection_capture_begin(small);
        run_directly(*st.pose);
        psx_projection_capture_end(small, 1, 1000.0);
        PSXProjectionStats s;
        psx_projection_stats(small, &s);
        EXPECT_EQ(s.captured, 1u);
        EXPECT_EQ(s.overflow, st.overflow);
        EXPECT_EQ(s.paired, st.paired);
        EXPECT_EQ(s.unmatched, st.unmatched);
    }
    psx_projection_destroy(small);
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(0x40001), nullptr);
    PSXProjectionStats z{1, 1, 1, 1, 1, 1, 1};
    psx_projection_stats(nullptr, &z);
    EXPECT_EQ(z.captured + z.paired + z.overflow + z.replayed, 0u);
}

TEST_F(ProjectionCapture, ArmedReplaysEndWithThePassAndSessionsStartOver) {
    capture(kOld);
    capture(kNew);
    // Armed inside a pass and left armed: the first command after it runs unchanged and disarms.
    Replay r{history, 0x8000, stop};
    RenderPassRequest req{16, 0x8000, 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_pass(
                  &cpu, &req,
                  [](CPUState *, void *user, u32) {
                      PSXProjectionHistory *h = static_cast<Replay *>(user)->history;
                      psx_projection_capture_begin(h); // ignored: a pass does not capture
                      psx_projection_replay_begin(h, 0x8000);
                      return 1;
                  },
                  &r),
              1);
    EXPECT_NE(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats().paired, 1u) << "the capture begun in the pass would have zeroed the counters";
    EXPECT_EQ(run_directly(kNew), run_directly(kNew));
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats().replayed, 0u);
    // Outside a pass nothing arms.
    psx_projection_replay_begin(history, 0x8000);
    EXPECT_EQ(g_psx_projection_command, nullptr);

    // A session reset forgets every capture: the next one pairs with nothing.
    render_pass_reset_session();
    capture(kNew);
    EXPECT_EQ(stats().unmatched, 1u);
    EXPECT_EQ(stats().paired, 0u);
}

} // namespace
