// The demo on the OpenGL renderer with temporal blending over guest flips in hold mode, and a
// mod's one-call render-pass frame at every blank: each pass copies a small drawing routine into
// guest RAM and runs it, filling a block of the display with a colour of its phase. With
// verification on, a thousand committed passes all restore the machine exactly, none is
// rolled back, their images are shown, and VRAM at every blank equals the run without passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "cpu_state.h"
#include "demo_gl_support.h"
#include "disc_run.h"
#include "fakes/mips_encode.h"
#include "gl.h"
#include "gl_internal.h"
#include "gl/present_readback.h"
#include "gpu.h"
#include "platform.h"
#include "postfx.h"
#include "present.h"
#include "support/temp_dir.h"

namespace {

using namespace mips_encode;

constexpr u32 kBlanks = 900;
constexpr u64 kPasses = 1000;
constexpr u32 kRoutine = 0x80180000u;

// The blending's waits take no time: every read moves a microsecond, a sleep what was asked.
struct FakeClock {
    u64 now = 1000000000ull;
    PsxWaitClock clock{[](void *u) { return static_cast<FakeClock *>(u)->now += 1000; },
                       [](void *, u32 ms) { return ms; }, this,
                       [](void *u, u32 us) { static_cast<FakeClock *>(u)->now += (u64)us * 1000; }};
};
FakeClock g_clock;

struct PassRun {
    bool passes = false;
    u64 committed = 0, spans_ok = 0;
    std::vector<u32> routine;
    u16 x = 0, y = 0, w = 0, h = 0;
};
PassRun s_run;

// GP0 fill of a 32 x 32 block at (x + 16, y + 16) in a colour of the phase: stores to the GPU
// port, which the pass journals as drawing inside its rectangle.
std::vector<u32> fill_routine(u16 x, u16 y, u32 phase) {
    enum : u32 { T0 = 8, T1 = 9 };
    const u32 colour = 0x02000000u | ((phase >> 8) & 0xFFu) << 8 | 0xFFu;
    const u32 xy = (u32)(y + 16) << 16 | (u32)(x + 16);
    const u32 wh = 32u << 16 | 32u;
    return {LUI(T0, 0x1F80),
            LUI(T1, colour >> 16),
            ORI(T1, T1, colour & 0xFFFF),
            SW(T1, T0, 0x1810),
            LUI(T1, xy >> 16),
            ORI(T1, T1, xy & 0xFFFF),
            SW(T1, T0, 0x1810),
            LUI(T1, wh >> 16),
            ORI(T1, T1, wh & 0xFFFF),
            SW(T1, T0, 0x1810),
            NOP,
            NOP};
}

int draw(CPUState *cpu, void *, u32 phase) {
    s_run.routine = fill_routine(s_run.x, s_run.y, phase);
    std::memcpy(memory_get_ram_ptr() + (kRoutine & 0x1FFFFFu), s_run.routine.data(),
                s_run.routine.size() * 4);
    const u32 stop = kRoutine + 4u * (u32)s_run.routine.size();
    s_run.spans_ok += psx_mod_run_guest_span(cpu, kRoutine, stop) ? 1 : 0;
    return 1;
}

void on_blank(u32 n) {
    if (n == 1) {
        EXPECT_TRUE(gltest::resize_window(s_win, 320, 240));
        testing::internal::CaptureStdout();
        render_pass_reset_session();
        gl_renderer_set_interpolation(1, 240, 0, 59.94, 2);
        gl_renderer_set_interpolation_source(1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_mod_set_render_pass_flip(0), 1);
    }
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        gl_renderer_present_blank();
        return;
    }
    gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, 0, 0);
    if (!s_run.passes || s_run.committed >= kPasses) return;
    s_run.x = (u16)info.display_x, s_run.y = (u16)info.display_y;
    s_run.w = (u16)info.width, s_run.h = (u16)info.height;
    const RenderPassFrameRequest req{20, 1, 0, s_run.x, s_run.y, s_run.w, s_run.h};
    s_run.committed += (u64)psx_mod_render_pass_frame(rundisc_cpu(), &req, draw, nullptr);
}

struct Result {
    std::vector<u32> crcs;
    RenderPassStats stats{};
    GlPassDiag diag{};
};

Result run(const testsupport::TempDir &dir, bool passes) {
    s_run = PassRun{};
    s_run.passes = passes;
    GlPassDiag before{};
    gl_renderer_pass_diag(&before);
    DiscRunOptions o = short_demo_options(dir);
    o.disc = DEMO_TEST_DISC_DIR "/demo_single.cue"; // long enough for the blanks
    o.opengl = true;
    o.max_vblanks = kBlanks;
    o.on_vblank = on_blank;
    psx_wait_clock_install(&g_clock.clock);
    const DiscRunResult r = rundisc_run(o);
    Result out;
    render_pass_get_stats(&out.stats);
    gl_renderer_pass_diag(&out.diag);
    out.diag.pass_presents -= before.pass_presents;
    out.diag.promotions -= before.promotions;
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 60, 0, 0, 0);
    gl_renderer_set_interpolation_source(0);
    testing::internal::GetCapturedStdout();
    psx_wait_clock_install(nullptr);
    EXPECT_TRUE(r.booted) << r.error;
    out.crcs = r.vram_crcs;
    return out;
}

TEST(DemoGlPass, AThousandVerifiedPassesLeaveEveryBlankAsItWas) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    testsupport::TempDir dir;
    const Result plain = run(dir, false);
    const Result passes = run(dir, true);
    unsetenv("PSX_RENDER_PASS_VERIFY");
    std::printf("committed %llu passes (%llu spans), %llu verified, %llu pass presents, %llu promotions\n",
                (unsigned long long)s_run.committed, (unsigned long long)s_run.spans_ok,
                (unsigned long long)passes.stats.verify_checks, (unsigned long long)passes.diag.pass_presents,
                (unsigned long long)passes.diag.promotions);
    EXPECT_EQ(plain.stats.passes, 0u);
    EXPECT_GE(passes.stats.passes, kPasses);
    EXPECT_EQ(s_run.spans_ok, passes.stats.passes) << "every pass ran its routine to the end";
    EXPECT_GE(passes.stats.verify_checks, kPasses);
    EXPECT_EQ(passes.stats.verify_mismatch, 0u);
    EXPECT_EQ(passes.stats.aborted, 0u);
    EXPECT_GT(passes.diag.pass_presents, 0u);
    ASSERT_EQ(plain.crcs.size(), passes.crcs.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < plain.crcs.size(); ++i)
        if (plain.crcs[i] != passes.crcs[i] && differ++ == 0) first = i + 1;
    EXPECT_EQ(differ, 0u) << "VRAM differs at " << differ << " blanks, the first at blank " << first;
}

} // namespace
