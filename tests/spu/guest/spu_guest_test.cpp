// The SPU guest program end to end: booted on the built-in BIOS and run through the scheduler
// loop with the stand-in audio pump, its DMA upload, key-on, interrupt waits and capture-buffer
// reads must leave the hand-computed answers in the results block, and the output ring must carry
// the voice's settled level. Each test runs generated and interpreted, which must give
// the same words and the same frames.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "spu.h"

namespace {

using guest_variant::Way;

// The settled voice: 0x3FBB from the capture note in spu_guest.c, then x 0x7FFE >> 15 for the
// voice volume and again for the main volume.
constexpr u32 kSettledFrame = 0x3FB93FB9u;
// CRC-32 of all the frames of one run, first measured on generated code: a regression value only
// (the levels above are the independent check); the interpreter must match it.
constexpr u32 kPinnedFramesCrc = 0x2047b14au;

std::vector<u32> s_frames;

struct GuestRun : guest_run::Run {
    explicit GuestRun(guest_run::Run base) : guest_run::Run(std::move(base)) {}
    std::vector<u32> frames;
};

CPUState g_ctx;

GuestRun run_once() {
    s_frames.clear();
    GuestRun r(guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE, [] {
        psx_guest_host_set_audio_sink([](const u32 *f, u32 n) { s_frames.insert(s_frames.end(), f, f + n); });
    }));
    psx_guest_host_set_audio_sink(nullptr);
    r.frames = s_frames;
    return r;
}

class SpuGuest : public guest_variant::Fixture {};

TEST_P(SpuGuest, DrivesTheSpuByRegistersAndDma) {
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<u32> expected = {
        16,     // the sample read back by DMA equals what went up
        0x40,   // status shows the interrupt flag after the voice's first fetch
        4,      // four capture-buffer interrupts
        0x7FF7, // the envelope after attack and one decay step, frozen in sustain
        0x0002, // ENDX: voice 1 has passed its end block
        512,    // every voice-1 capture entry at the settled level
        0x3FBB, //
        0,      // voice 3 silent
        0,      // no CD audio
    };
    EXPECT_EQ(r.words(), expected);
    // the output carries the settled voice through its volume and the main volume
    u32 settled = 0;
    for (u32 f : r.frames)
        settled += f == kSettledFrame;
    EXPECT_GT(settled, 700u) << r.frames.size() << " frames";
    std::vector<u8> bytes;
    for (u32 f : r.frames)
        for (u32 i = 0; i < 4; ++i)
            bytes.push_back(static_cast<u8>(f >> (8 * i)));
    EXPECT_EQ(crc32_compute(bytes.data(), bytes.size()), kPinnedFramesCrc);
}

TEST_P(SpuGuest, RunsAgainTheSame) {
    const guest_variant::InterpreterWatch watch(GetParam());
    const GuestRun a = run_once(), b = run_once();
    EXPECT_EQ(a.words(), b.words());
    EXPECT_EQ(a.frames, b.frames);
}

INSTANTIATE_TEST_SUITE_P(, SpuGuest, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
