// The determinism self-check on a guest program driven by a frame driver of the test's own (the
// vblank callback ends each frame and offers the reload after it): the first window at frame 900
// passes, a window with an injected fault shows exactly one cold mismatch at the middle of its span
// and still passes, and the guest ends with the results of a run without the self-check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../../guest/include/psx/results.h"
#include "../../../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/exe.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug.h"
#include "gpu.h"
#include "gte.h"
#include "guest_host.h"
#include "mdec.h"
#include "sio.h"
#include "state.h"

namespace {

CPUState g_ctx;
int g_frames;

void frame_driver() {
    ++g_frames;
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_flush_load();
}

struct Outcome {
    u32 block[4 + 2];
    int exited;
};

Outcome run(bool selfcheck) {
    std::string err;
    const auto exe = Velkaroth::PS1ExeParser::parse_file(GUEST_EXE, err);
    psx_guest_time_test_support_reset();
    gpu_init();
    sio_init();
    mdec_init();
    psx_selfcheck_test_support_reset();
    Outcome r{};
    if (!exe || !psx_guest_host_boot(&g_ctx, GUEST_ROM, GUEST_EXE)) return r;
    fntrace_set_game_range(exe->header.entry_pc(), 0);
    // Power-on leaves LZCR at 0 where the GTE derives 32 from LZCS 0; a restore puts it in canonical
    // form, which the recording would then report as drift in the CPU part.
    gte_canonicalize_cpu_state(&g_ctx);
    if (selfcheck) psx_selfcheck_init(&g_ctx, memory_get_bios_checksum(), exe->header.entry_pc());
    g_frames = 0;
    gpu_set_vblank_callback(frame_driver);
    psx_scheduler_run(&g_ctx);
    gpu_set_vblank_callback(nullptr);
    std::memcpy(r.block, memory_get_ram_ptr() + (PSX_RESULTS_ADDRESS & 0x1FFFFFu), sizeof r.block);
    int code = 0;
    r.exited = psx_builtin_bios_exit_code(&code) && code == 0;
    fntrace_set_game_range(0, 0);
    return r;
}

class SelfCheck : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char *v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_SPAN"})
            ::unsetenv(v);
        psx_selfcheck_test_support_reset();
    }
};

TEST_F(SelfCheck, AWindowPassesAndAnInjectedFaultIsOneColdMismatchAtTheMiddle) {
    const Outcome plain = run(false);
    ASSERT_EQ(plain.exited, 1);
    ASSERT_EQ(plain.block[0], PSX_RESULTS_MAGIC);
    const struct {
        const char *fault;
        u32 cold;
    } cases[] = {{"0", 0}, {"1", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        ::setenv("PSX_RB_SELFCHECK", "1", 1);
        ::setenv("PSX_RB_SELFCHECK_FAULT", c.fault, 1);
        const Outcome checked = run(true);
        EXPECT_EQ(checked.exited, 1);
        EXPECT_EQ(std::memcmp(checked.block, plain.block, sizeof plain.block), 0) << "the replays leave no trace";
        EXPECT_EQ(psx_selfcheck_windows_passed(), 1u);
        EXPECT_EQ(psx_selfcheck_windows_failed(), 0u);
        EXPECT_EQ(psx_selfcheck_warm_mismatches(), 0u);
        EXPECT_EQ(psx_selfcheck_restore_drifts(), 0u);
        EXPECT_EQ(psx_selfcheck_cold_mismatches(), c.cold);
        if (c.cold) {
            EXPECT_EQ(psx_selfcheck_cold_first(), 16u);
        }
        EXPECT_GT(g_frames, 1100);
    }
}

} // namespace
