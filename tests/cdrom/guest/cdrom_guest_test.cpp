// The drive guest program end to end: booted on the built-in BIOS with the drive test disc
// mounted and run through the scheduler loop, its register reads, DMA transfers and CD-DA play
// must find what mkdisc put on the disc (FILE.BIN at LBA 22, 32,768 bytes of LBA-named words;
// three tracks, track 2 at 00:05; four reports over track 2's 40 sectors, then INT4). The same
// program runs generated and interpreted, which must give the same words and cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "cdrom.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "spu.h"

namespace {

using guest_variant::Way;

// Cycles of one whole run, first measured on generated code (a regression value only; the
// expected words above are the independent check); the interpreter must match it.
constexpr u64 k_pinned_cycles = 26669567;

using GuestRun = guest_run::Run;

CPUState g_ctx;

GuestRun run_once() {
    i_stat = i_mask = 0;
    dma_init();
    GuestRun r = guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE, [] { cdrom_init(GUEST_DISC); });
    cdrom_init("/nonexistent/no-disc.cue");
    return r;
}

class CdromGuest : public guest_variant::Fixture {};

TEST_P(CdromGuest, ReadsAFileAndPlaysATrackThroughTheRegisters) {
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<u32> expected = {
        1,      // the volume descriptor read by register
        22,     // FILE.BIN's LBA from the root directory read by DMA
        32768,  // and its size
        0,      // every word of its 16 sectors read by DMA as mkdisc named it
        4,      // reports at absolute frames 30, 40, 50 and 60 of 00:05
        1,      // INT4 at the end of track 2 with auto-pause
        0x03,   // GetTN: three tracks
        0x0005, // GetTD 2: 00:05
        0x0201, // the first report: track 2, index 1
        0x02,   // INT4's status: the motor on, no longer playing
    };
    EXPECT_EQ(r.words(), expected);
}

TEST_P(CdromGuest, RunsAgainTheSame) {
    const guest_variant::InterpreterWatch watch(GetParam());
    const GuestRun a = run_once();
    const GuestRun b = run_once();
    ASSERT_EQ(a.exited, 1);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.words(), b.words());
    EXPECT_EQ(a.cycles, k_pinned_cycles);
}

INSTANTIATE_TEST_SUITE_P(, CdromGuest, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
