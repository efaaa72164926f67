// The SPU's save-state section: its layout, the clock remainder of the long forms, the old short
// forms, the private-voice form, the reader that refuses every out-of-range field without
// changing anything, the part digests, and a run split at a snapshot against the unsplit run.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cycles.h"
#include "core/hash.h"
#include "spu_test_support.h"

namespace {

using namespace spu_test;

// Offsets of the section's layout.
constexpr u32 kVoice0 = 512, kVoiceRec = 114, kGlobals = 512 + 24 * 114, kTrailer = kGlobals + 64;

// The size is asked for on each call, since it grows once private voices are in use.
std::vector<u8> section() {
    std::vector<u8> s(spu_snapshot_bytes());
    spu_snapshot_write(s.data());
    return s;
}

// Little-endian. The top byte is widened to unsigned first, because shifting an int of 0x80 or
// more by 24 would reach the sign bit.
u32 get32(const std::vector<u8> &s, u32 at) {
    return s[at] | (s[at + 1] << 8) | (s[at + 2] << 16) | (static_cast<u32>(s[at + 3]) << 24);
}

class SpuSnapshot : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
};

TEST_F(SpuSnapshot, LayoutFollowsTheFieldTable) {
    load_ram(0x1000, flat_block(3, 0x03));
    spu_write(kCtrl, 0xC000);
    setup_voice(2, 0x1000, 0x0800, 0x000F, 0x0000, 0x1234, 0x0800);
    spu_write(kKon, 1 << 2);
    spu_write(kXferAddr, 0x40);
    spu_write(kFifo, 0);
    run_to(7);
    const std::vector<u8> s = section();
    ASSERT_EQ(s.size(), SPU_SNAPSHOT_BYTES);
    // Register n of voice v is halfword 8 x v + n, so the left volume 0x1234 of voice 2 starts at
    // byte 32, low byte first.
    EXPECT_EQ(s[2 * (2 * 8 + 0)], 0x34) << "register halfwords first";
    const u32 v2 = kVoice0 + 2 * kVoiceRec;
    EXPECT_EQ(get32(s, v2 + 0), 1u) << "active";
    // The block at 0x1000 is already decoded, so the address has moved on by its 16 bytes.
    EXPECT_EQ(get32(s, v2 + 4), 0x1010u) << "cur_addr";
    // 7 x 0x800 = 0x3800: three whole samples of 0x1000 and a rest of 0x800, which pitch_counter
    // keeps.
    EXPECT_EQ(get32(s, v2 + 82), 3u) << "sample_idx after 7 frames at half speed";
    EXPECT_EQ(get32(s, v2 + 86), 0x800u) << "pitch_counter";
    EXPECT_EQ(s[v2 + 94], 0x03) << "flags";
    EXPECT_EQ(s[v2 + 101], 2) << "env_phase sustain";
    // A fixed volume gives the register doubled, 2 x 0x1234.
    EXPECT_EQ(s[v2 + 102] | (s[v2 + 103] << 8), 0x2468) << "left sweep level";
    // The register counts units of 8 bytes, so 0x40 means 0x200, and the one halfword sent moves
    // it to 0x202.
    EXPECT_EQ(get32(s, kGlobals + 0), 0x202u) << "transfer_addr";
    EXPECT_EQ(get32(s, kGlobals + 4), 1u) << "key_on_count";
    EXPECT_EQ(get32(s, kGlobals + 8), 1u << 2) << "endx";
    EXPECT_EQ(get32(s, kGlobals + 12), 1u << 2) << "kon latch";
    // One halfword per frame: 7 x 2 bytes.
    EXPECT_EQ(get32(s, kGlobals + 48), 14u) << "capture_pos";
    EXPECT_EQ(get32(s, kTrailer), 300u) << "cycles since the last mixed frame";
    EXPECT_EQ(section(), s) << "a second write without guest progress is identical";
}

TEST_F(SpuSnapshot, RemainderPlacesTheNextFrame) {
    // A frame lasts 768 cycles. Saved 500 cycles into one, the next is due 768 - 500 = 268 cycles
    // after the load. The 3,312-byte form ends before the trailer that holds this remainder, so a
    // full 768 cycles must pass.
    const struct {
        u32 size, saved_after, due_after;
    } cases[] = {{3316, 500, 268}, {3312, 500, 768}, {3316, 0, 768}, {3316, 767, 1}};
    for (const auto &c : cases) {
        reset();
        spu_write(kCtrl, 0x8000);
        // Only the clock moves here. Nine due frames are still unmixed when section() runs, and
        // the remainder must come out right all the same.
        psx_cycle_count = kStartCycle + 9 * 768 + c.saved_after;
        std::vector<u8> s = section();
        s.resize(c.size);
        reset();
        drain();
        // A clock value unrelated to the saved one shows that the remainder counts from the moment
        // of loading.
        const u64 load_at = 5000000;
        psx_cycle_count = load_at;
        ASSERT_EQ(spu_snapshot_read(s.data(), c.size), 1);
        psx_cycle_count = load_at + c.due_after - 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 0u) << c.size << "/" << c.saved_after;
        psx_cycle_count = load_at + c.due_after;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 1u) << c.size << "/" << c.saved_after;
    }
}

TEST_F(SpuSnapshot, LoadEmptiesTheOutputRing) {
    run_to(40);
    const std::vector<u8> s = section();
    // The ring now holds frames from before and after the save; neither kind may survive the load.
    run_to(50);
    ASSERT_EQ(spu_snapshot_read(s.data(), static_cast<u32>(s.size())), 1);
    EXPECT_EQ(spu_output_available(), 0u);
}

// Each damaged field refuses the whole section and leaves the SPU as it was.
TEST_F(SpuSnapshot, ReaderRefusesOutOfRangeFieldsAndChangesNothing) {
    busy_setup();
    run_to(1500);
    const std::vector<u8> good = section();
    const u32 v5 = kVoice0 + 5 * kVoiceRec;
    const struct {
        const char *what;
        u32 at, width, value;
    } cases[] = {
        {"active 2", v5 + 0, 4, 2},
        {"cur_addr past sound RAM", v5 + 4, 4, 0x80000},
        {"repeat_addr past sound RAM", v5 + 8, 4, 0xFFFFFFFF},
        {"bank 40", v5 + 12, 4, 40},
        {"next_bank 32", v5 + 16, 4, 32},
        {"sample_idx 29", v5 + 82, 4, 29},
        {"sample_idx -1", v5 + 82, 4, 0xFFFFFFFF},
        {"env above 0x7FFF", v5 + 95, 2, 0x8000},
        {"env_phase 4", v5 + 101, 1, 4},
        {"odd transfer_addr", kGlobals + 0, 4, 0x101},
        {"transfer_addr past sound RAM", kGlobals + 0, 4, 0x80000},
        {"endx bit 24", kGlobals + 8, 4, 1u << 24},
        {"irq_flag 2", kGlobals + 20, 1, 2},
        {"noise_timer negative", kGlobals + 23, 4, 0xFFFFFFFF},
        {"noise_timer 0x20000", kGlobals + 23, 4, 0x20000},
        {"odd rev_cur", kGlobals + 27, 4, 0x7F001},
        {"rev_cur past sound RAM", kGlobals + 27, 4, 0x80000},
        {"rev_phase 2", kGlobals + 31, 1, 2},
        {"capture_pos 0x400", kGlobals + 48, 4, 0x400},
        {"odd capture_pos", kGlobals + 48, 4, 0x101},
    };
    for (const auto &c : cases) {
        // A fresh copy for each row, so that a refusal can come only from the one damaged field.
        // Comparing section() with good works because the clock stands still and writing a section
        // changes nothing.
        std::vector<u8> bad = good;
        for (u32 i = 0; i < c.width; ++i)
            bad[c.at + i] = static_cast<u8>(c.value >> (8 * i));
        EXPECT_EQ(spu_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0) << c.what;
        EXPECT_EQ(section(), good) << c.what;
    }
    // The short forms are 3,312 and 3,316 bytes long, and the first sizes after 0 miss them by one
    // byte; the last three do the same around the long forms. The length check must agree with the
    // reader.
    for (u32 size : {0u, 3311u, 3313u, 3315u, 3317u, 6455u, 6459u, 6461u}) {
        std::vector<u8> s = good;
        s.resize(size);
        EXPECT_EQ(spu_snapshot_read(s.data(), size), 0) << size;
        EXPECT_FALSE(spu_snapshot_len_ok(static_cast<int>(size))) << size;
    }
    EXPECT_EQ(spu_snapshot_read(nullptr, SPU_SNAPSHOT_BYTES), 0);
    EXPECT_EQ(section(), good);
}

TEST_F(SpuSnapshot, PrivateVoicesUseTheLongFormUntilAShortLoad) {
    const std::vector<u8> bank = flat_block(4, 0x03);
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 16), 1);
    const u16 regs[8] = {0x3000, 0x3000, 0x1000, 0, 0x000F, 0x0000, 0, 0};
    // Taken with the bank registered but before a private voice plays, when the section still has
    // the short form.
    const std::vector<u8> short_form = section();
    spu_write(kCtrl, 0xC000);
    ASSERT_EQ(spu_private_voice_play(4, 3, regs, 1), 1);
    run_to(33);
    std::vector<u8> long_form = section();
    ASSERT_EQ(long_form.size(), SPU_SNAPSHOT_BYTES_PRIVATE);
    // Entries of 131 bytes start at 3312, where the short form keeps its trailer; the long form
    // has it at the very end. The mode of entry 4 lies at 3312 + 524 + 16 = 3852.
    const u32 mode_at =
        kTrailer + 4 * 131 + 16; // private entry 4 after the globals: registers, then the mode
    EXPECT_EQ(long_form[mode_at], 1);
    std::vector<u8> bad = long_form;
    bad[mode_at] = 4;
    EXPECT_EQ(spu_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0) << "private mode above 3";

    // A short section carries no private voices, so loading it must stop voice 4 and bring the
    // size back down.
    EXPECT_EQ(spu_snapshot_read(short_form.data(), static_cast<u32>(short_form.size())), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);

    // No reset lies in between, so bank 3 is still registered when voice 4 returns.
    ASSERT_EQ(spu_snapshot_read(long_form.data(), static_cast<u32>(long_form.size())), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 4);
    EXPECT_EQ(section(), long_form);
    long_form.resize(SPU_SNAPSHOT_BYTES_PRIVATE - 4); // the old long form has no trailer
    EXPECT_EQ(spu_snapshot_read(long_form.data(), static_cast<u32>(long_form.size())), 1);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES_PRIVATE);
}

TEST_F(SpuSnapshot, PartDigestsCoverRegistersVoicesAndTheRest) {
    busy_setup();
    run_to(200);
    const std::vector<u8> s = section();
    u32 d[3];
    spu_snapshot_part_digests(d);
    // 512 bytes of registers, 24 x 114 = 2736 of voices, then 64 of globals with the 4-byte
    // trailer: together the whole 3,316-byte section, without gap or overlap.
    EXPECT_EQ(d[0], crc32_compute(s.data(), 512));
    EXPECT_EQ(d[1], crc32_compute(s.data() + 512, 2736));
    EXPECT_EQ(d[2], crc32_compute(s.data() + 3248, 68));
    // The clock does not move between the two digests, so this write may change the register part
    // but not the voices.
    spu_write(0x1F801DC0u, 0x4242);
    u32 e[3];
    spu_snapshot_part_digests(e);
    EXPECT_NE(e[0], d[0]);
    EXPECT_EQ(e[1], d[1]);
}

// Unsplit: 4,000 frames straight. Split: at a cycle between two frames the output ring is popped,
// the SPU section, sound RAM and the CD ring are saved, a fresh SPU takes them over and runs on.
TEST_F(SpuSnapshot, RunSplitAtASnapshotEqualsTheUnsplitRun) {
    auto start = [] {
        reset();
        busy_setup();
        spu_write(0x1F801D90u, 1u << 2); // pitch modulation of voice 2 by voice 1
        spu_write(kIrqAddr, 0x1020 >> 3);
        // Reverb (0x80), the interrupt (0x40) and CD input (0x01) are all on, so their state has
        // to cross the snapshot too.
        spu_write(kCtrl, 0xC0C5);
    };
    // The cut falls 411 cycles into a 768-cycle frame, so the runs agree only if the remainder is
    // restored.
    const u64 split_cycle = kStartCycle + 1777 * 768 + 411;
    start();
    psx_cycle_count = split_cycle;
    spu_catch_up();
    std::vector<u32> unsplit = drain();
    run_to(4000);
    for (u32 f : drain())
        unsplit.push_back(f);
    const std::vector<u8> end_state = section();

    start();
    psx_cycle_count = split_cycle;
    spu_catch_up();
    // Loading empties the ring, so frames not popped by now would be missing from the result.
    std::vector<u32> split = drain(); // popped before saving
    const std::vector<u8> spu = section();
    const std::vector<u8> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
    std::vector<u8> cd(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(cd.data());

    reset();
    // Must come before the load, which places the next frame relative to the current cycle, and
    // after reset().
    psx_cycle_count = split_cycle;
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    ASSERT_EQ(spu_cd_snapshot_read(cd.data(), static_cast<u32>(cd.size())), 1);
    ASSERT_EQ(spu_snapshot_read(spu.data(), static_cast<u32>(spu.size())), 1);
    // Frame numbers still count from kStartCycle: 1,777 frames before the cut and 2,223 after it
    // make 4,000.
    run_to(4000);
    for (u32 f : drain())
        split.push_back(f);
    ASSERT_EQ(split.size(), 4000u);
    EXPECT_EQ(split, unsplit);
    EXPECT_EQ(section(), end_state);
}

} // namespace
