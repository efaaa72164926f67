// CD-DA end to end: a minute of play of the test disc's audio track through the drive, the SPU's
// CD input ring and its mixer into the output ring. Every output frame after the first sound must
// be the disc's next frame through the CD and main volumes, so that a frame lost or repeated
// anywhere in the minute (the drive's 75 sectors a second against the mixer's 44,100 frames)
// shows, and the CD ring must stay within one sector.
#include <algorithm>

#include "cdrom_test_support.h"
#include "spu.h"

namespace {

using namespace cdtest;

constexpr u64 kMinute = 60ull * 33868800;

// A sample through CD volume 7FFFh and main volume 3FFFh (level 7FFEh).
i32 through_volumes(i32 s) { return (((s * 0x7FFF) >> 15) * 0x7FFE) >> 15; }

class DriveSpu : public DriveTest {
  protected:
    void SetUp() override { power_on("minute"); }
};

TEST_F(DriveSpu, AMinuteOfCddaReachesTheOutputWithoutDrift) {
    const u32 start_lba = manifest_track_start("minute", 2);
    ASSERT_GE(cdrom_mounted_sector_count(), start_lba + 61 * 75u);
    spu_write(0x1F801D80u, 0x3FFF);
    spu_write(0x1F801D82u, 0x3FFF);
    spu_write(0x1F801DB0u, 0x7FFF);
    spu_write(0x1F801DB2u, 0x7FFF);
    spu_write(0x1F801DAAu, 0x8001); // SPU on, CD audio in
    ASSERT_EQ(exchange(0x03, {0x02}).type, 3);

    std::vector<u32> out;
    out.reserve(60 * 44100 + 1024);
    std::vector<u32> buf(16384);
    u32 max_queued = 0;
    // as the scheduler does: up to the drive's next deadline, at most its service cap apart
    for (u64 t = 0; t < kMinute;) {
        const u32 step = std::max(1u, std::min(cdrom_cycles_to_irq(0xFF), 16384u));
        advance(step);
        t += step;
        spu_catch_up();
        for (u32 n; (n = spu_output_pop(buf.data(), u32(buf.size()))) != 0;)
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        PsxSpuDebugInfo info;
        spu_debug_info(&info);
        max_queued = std::max(max_queued, info.cd_frames_queued);
    }
    ASSERT_GE(out.size(), 60u * 44100 - 64);
    size_t first = 0;
    while (first < out.size() && out[first] == 0)
        ++first;
    ASSERT_EQ(first, 588u) << "sound starts with the first sector, 451,584 cycles after Play";
    for (size_t i = first; i < out.size(); ++i) {
        const size_t n = i - first;
        i16 l, r;
        cdda_frame(start_lba + u32(n / 588), u32(n % 588), &l, &r);
        const u32 want = u32(u16(i16(through_volumes(l)))) | u32(u16(i16(through_volumes(r)))) << 16;
        ASSERT_EQ(out[i], want) << "output frame " << i << " (disc frame " << n << ")";
    }
    EXPECT_LE(max_queued, 588u) << "the CD ring never holds more than one sector";
    PsxSpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_overflow_frames, 0u);
}

} // namespace
