// The CD-audio input ring with its overflow rules and snapshot section, and the output ring.
#include <gtest/gtest.h>

#include "core/cycles.h"
#include "spu_test_support.h"

namespace {

using namespace spu_test;

// Gives each stereo frame a 32-bit serial number, low 16 bits on the left and high 16 bits on the
// right, so that a frame read back as one word names itself. Number 1000000 (0xF4240) becomes left
// 0x4240 and right 0x000F, which keeps numbers above 65535 distinct.
std::vector<i16> numbered(u32 first, u32 count) {
    std::vector<i16> f(2 * count);
    for (u32 i = 0; i < count; ++i) {
        f[2 * i] = static_cast<i16>(first + i);
        f[2 * i + 1] = static_cast<i16>((first + i) >> 16);
    }
    return f;
}

// The queued frames, oldest first, as the CD ring's snapshot section lists them.
std::vector<u32> queued() {
    std::vector<u8> s(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(s.data());
    // The section is a 4-byte frame count followed by 4 bytes per frame, so the number of entries
    // follows from its length.
    std::vector<u32> out((s.size() - 4) / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = s[4 + 4 * i] | (s[5 + 4 * i] << 8) | (s[6 + 4 * i] << 16) |
                 (static_cast<u32>(s[7 + 4 * i]) << 24);
    return out;
}

class SpuRings : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    static PsxSpuDebugInfo info() {
        PsxSpuDebugInfo d{};
        spu_debug_info(&d);
        return d;
    }
};

TEST_F(SpuRings, PushLongerThanTheRingKeepsTheNewest) {
    const std::vector<i16> f = numbered(0, 400000);
    spu_cd_audio_push(f.data(), 400000);
    EXPECT_EQ(info().cd_frames_queued, SPU_CD_RING_FRAMES);
    // 400000 - 352800 = 47200 frames do not fit. They count as overflow and not as pushed, and
    // since the newest are kept, the first survivor is number 47200.
    EXPECT_EQ(info().cd_overflow_frames, 47200u);
    EXPECT_EQ(info().cd_frames_pushed, SPU_CD_RING_FRAMES);
    const std::vector<u32> q = queued();
    EXPECT_EQ(q.front(), 47200u);
    EXPECT_EQ(q.back(), 399999u);
}

TEST_F(SpuRings, PushIntoAFullRingDropsTheOldest) {
    // 352795 frames leave five free places in the ring, so ten more push out numbers 0 to 4. The
    // second run starts at 1000000 to tell its frames from the first.
    const std::vector<i16> a = numbered(0, 352795), b = numbered(1000000, 10);
    spu_cd_audio_push(a.data(), 352795);
    spu_cd_audio_push(b.data(), 10);
    EXPECT_EQ(info().cd_overflow_frames, 5u);
    const std::vector<u32> q = queued();
    ASSERT_EQ(q.size(), SPU_CD_RING_FRAMES);
    EXPECT_EQ(q.front(), 5u);
    EXPECT_EQ(q.back(), 1000009u);
}

TEST_F(SpuRings, PushTracesAndIgnoresEmptyInput) {
    const std::vector<i16> f = numbered(1, 3);
    spu_cd_audio_push(nullptr, 3);
    spu_cd_audio_push(f.data(), 0);
    spu_cd_audio_push(f.data(), 0x80000000u); // negative as a signed count
    EXPECT_EQ(info().cd_frames_queued, 0u);
    // The value needs more than 32 bits, and the trace event is expected to hold just its low
    // half.
    psx_cycle_count = 0x1234567890ull;
    const u64 events = audio_trace_events_total();
    spu_cd_audio_push(f.data(), 3);
    ASSERT_EQ(audio_trace_events_total(), events + 1);
    PsxAudioTraceEvent e{};
    audio_trace_events_get(&e, 1);
    EXPECT_EQ(e.kind, AUDIO_EV_CD_PUSH);
    EXPECT_EQ(static_cast<u32>(e.a), 0x34567890u);
    EXPECT_EQ(e.b, 3u);
    EXPECT_EQ(audio_trace_tap_total(1), 3u);
    spu_cd_audio_reset();
    EXPECT_EQ(info().cd_frames_queued, 0u);
    EXPECT_EQ(info().cd_frames_pushed, 0u);
}

TEST_F(SpuRings, SnapshotOfAFullRingRestoresInOrder) {
    const std::vector<i16> a = numbered(0, SPU_CD_RING_FRAMES + 7);
    spu_cd_audio_push(a.data(), SPU_CD_RING_FRAMES + 7);
    std::vector<u8> s(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(s.data());
    spu_cd_audio_reset();
    ASSERT_EQ(spu_cd_snapshot_read(s.data(), static_cast<u32>(s.size())), 1);
    // The restored ring is full with numbers 7 to 352806, so this single push must drop 7 and land
    // behind 352806. Frames restored with a wrong write position would show as a wrong front or
    // back.
    const std::vector<i16> one = numbered(2000000, 1);
    spu_cd_audio_push(one.data(), 1); // written where the restored ring says the next goes
    const std::vector<u32> q = queued();
    EXPECT_EQ(q.front(), 8u);
    EXPECT_EQ(q.back(), 2000000u);
}

TEST_F(SpuRings, SnapshotReaderRefusesInconsistentSizes) {
    const std::vector<i16> f = numbered(40, 4);
    spu_cd_audio_push(f.data(), 4);
    const std::vector<u32> before = queued();
    // Count 2, then frames 1 and 2. Twelve bytes match that count exactly; with 8 bytes only one
    // frame follows it, and 3 bytes do not even hold the count.
    const u8 count2[12] = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    const u8 huge[8] = {0x21, 0x62, 0x05, 0, 0, 0, 0, 0}; // 352,801 frames
    EXPECT_EQ(spu_cd_snapshot_read(count2, 8), 0);
    EXPECT_EQ(spu_cd_snapshot_read(count2, 3), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 12), 0);
    EXPECT_EQ(spu_cd_snapshot_read(huge, 8), 0);
    EXPECT_EQ(queued(), before);
    EXPECT_EQ(spu_cd_snapshot_read(count2, 12), 1);
    // An accepted section replaces the queue, so the four earlier frames are gone and do not stand
    // before the new two.
    EXPECT_EQ(queued(), (std::vector<u32>{1, 2}));
}

TEST_F(SpuRings, OutputRingPopDropAndFlush) {
    u32 buf[8];
    EXPECT_EQ(spu_output_pop(buf, 8), 0u);
    run_to(10);
    // A pop of zero frames takes nothing, so all ten are still there for the drop.
    EXPECT_EQ(spu_output_pop(buf, 0), 0u);
    EXPECT_EQ(spu_output_available(), 10u);
    spu_output_drop(3);
    EXPECT_EQ(spu_output_available(), 7u);
    EXPECT_EQ(spu_output_pop(buf, 8), 7u);
    run_to(20);
    // Dropping more than the ten queued frames stops at empty; the count must not wrap below zero.
    spu_output_drop(100);
    EXPECT_EQ(spu_output_available(), 0u);
    run_to(25);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuRings, CdAudioReachesTheOutputThroughItsVolume) {
    spu_write(kCtrl, 0x8001);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(0x1F801DB0u, 0x4000);
    spu_write(0x1F801DB2u, 0x8000);
    // Samples are interleaved left, right. Volume 0x4000 halves the left side, 0x8000 negates the
    // right.
    const i16 f[4] = {0x4000, 0x4000, -0x2000, 0x1000};
    spu_cd_audio_push(f, 2);
    run_to(2);
    const std::vector<u32> out = drain();
    ASSERT_EQ(out.size(), 2u);
    // 0x4000 x 0x4000 >> 15 = 0x2000, then x 0x7FFE >> 15; the right side at -1.0
    EXPECT_EQ(static_cast<i16>(out[0]), 0x1FFF);
    EXPECT_EQ(static_cast<i16>(out[0] >> 16), -0x3FFF);
    // -0x2000 halves to -0x1000, and x 0x7FFE >> 15 gives -4095.75, which the arithmetic shift
    // rounds down to -4096.
    EXPECT_EQ(static_cast<i16>(out[1]), -0x1000);
    EXPECT_EQ(static_cast<i16>(out[1] >> 16), -0x1000);
}

} // namespace
