// The lazy mixer: the 768-cycle frame clock, batching, the output gate and overlay, and the
// voice edge cases of block fetches, loop flags and pitch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/memory.h"
#include "spu_test_support.h"

namespace {

using namespace spu_test;

// The overlay and gate hooks are plain function pointers that can't carry state, so what they see
// goes into these file-level variables.
std::vector<u32> s_batches;
int s_gate_calls;
int s_gate_answer;
void record_batch(i16 *, u32 n) { s_batches.push_back(n); }
int counting_gate() {
    ++s_gate_calls;
    return s_gate_answer;
}

class SpuMixer : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        s_batches.clear();
        s_gate_calls = 0;
        s_gate_answer = 0;
    }
    // Removes both hooks whatever the test did, so a later test is neither gated nor recorded.
    void TearDown() override {
        spu_set_pcm_overlay(nullptr);
        spu_set_output_gate(nullptr);
    }
    static PsxSpuVoiceState voice(u32 v) {
        PsxSpuVoiceState s{};
        spu_get_voice_state(v, &s);
        return s;
    }
};

TEST_F(SpuMixer, FrameFallsDueAt768Cycles) {
    spu_write(kCtrl, 0xC000);
    // Setting the counter mixes nothing by itself; the status read is what makes the SPU catch up.
    psx_cycle_count = kStartCycle + 767;
    spu_read(kStatus);
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count = kStartCycle + 768;
    spu_read(kStatus);
    EXPECT_EQ(spu_output_available(), 1u);
    // 1535 cycles are one frame and 767 left over, one cycle short of the second.
    psx_cycle_count = kStartCycle + 768 + 767;
    spu_read(kStatus);
    EXPECT_EQ(spu_output_available(), 1u) << "the remainder carries over";
}

TEST_F(SpuMixer, ClockSetBackMixesNothingAndRebases) {
    run_to(10);
    drain();
    // The new time is earlier than the last mixed frame. The SPU must take it as its new base, so
    // the next frame falls due a full 768 cycles from here, at neither the old due time nor a
    // multiple of 768 from the start.
    psx_cycle_count = kStartCycle + 5 * 768 + 100; // a state load moved time back
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1u);
}

TEST_F(SpuMixer, OneLongCatchUpEqualsManyShortOnes) {
    busy_setup();
    spu_set_pcm_overlay(record_batch);
    spu_set_output_gate(counting_gate);
    run_to(5000);
    // 5000 frames split into batches of at most 2048: 2048 + 2048 + 904. The gate is asked once
    // for the whole catch-up and not once per batch.
    EXPECT_EQ(s_batches, (std::vector<u32>{2048, 2048, 904}));
    EXPECT_EQ(s_gate_calls, 1);
    const std::vector<u32> batched = drain();
    const u16 vol_batched = spu_read(voice_reg(0, 0));
    u8 snap_batched[SPU_SNAPSHOT_BYTES];
    spu_snapshot_write(snap_batched);

    reset();
    busy_setup();
    // Each call mixes one frame, so sweeps, envelopes and reverb cross 5000 batch borders here
    // instead of two.
    for (u64 k = 1; k <= 5000; ++k)
        run_to(k);
    const std::vector<u32> single = drain();
    ASSERT_EQ(single.size(), 5000u);
    EXPECT_EQ(single, batched);
    // Two silent runs would be equal as well, so the output must differ from silence.
    EXPECT_NE(crc_frames(single), crc_frames(std::vector<u32>(5000, 0)));
    EXPECT_EQ(spu_read(voice_reg(0, 0)), vol_batched);
    u8 snap_single[SPU_SNAPSHOT_BYTES];
    spu_snapshot_write(snap_single);
    EXPECT_EQ(0, std::memcmp(snap_single, snap_batched, sizeof snap_single));
}

// The last busy voice (pitch 0, so it never fetches again) is released inside a batch: the voice
// sweeps stop on that frame, not at the end of the batch, so batching leaves no trace in the state.
TEST_F(SpuMixer, SweepsStopWithTheLastBusyVoiceWhateverTheBatching) {
    auto run = [](bool batched) {
        reset();
        spu_write(kCtrl, 0xC000);
        setup_voice(0, 0x1000, 0x0000, 0x000F, 0x0000, 0x0400, 0x0400);
        spu_write(kKon, 1);
        spu_write(kKoff, 1); // linear release at rate 0: silent after two frames
        // Bit 15 makes this a sweep. The voice is silent after two frames while a batch can hold
        // 2048, so ending the sweep only at a batch border would give a different level in the
        // batched run.
        spu_write(voice_reg(0, 0), 0x8050);
        if (batched) {
            run_to(4000);
        } else {
            for (u64 k = 1; k <= 4000; ++k)
                run_to(k);
        }
        return spu_read(voice_reg(0, 0));
    };
    const u16 batched = run(true), single = run(false);
    EXPECT_EQ(batched, single);
    EXPECT_LT(single, 0x0900) << "the sweep ran only while the voice was busy";
}

TEST_F(SpuMixer, GateWithholdsFramesButMixesTracesAndOverlays) {
    busy_setup();
    s_gate_answer = 1;
    spu_set_output_gate(counting_gate);
    spu_set_pcm_overlay(record_batch);
    // The tap's total may include frames of earlier tests, so only the growth is compared.
    const u64 traced = audio_trace_tap_total(0);
    run_to(300);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(audio_trace_tap_total(0) - traced, 300u);
    EXPECT_EQ(s_batches, std::vector<u32>{300});
    PsxSpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 300u);
    EXPECT_GT(d.nonzero_frames, 0u);
}

TEST_F(SpuMixer, OutputRingKeepsTheNewestFrames) {
    const u64 drops = spu_output_overflow_drops();
    run_to(20000);
    EXPECT_EQ(spu_output_available(), 16384u);
    // 20000 frames into a ring of 16384 lose the oldest 3616. The drop counter is compared as a
    // difference for the same reason as any running total.
    EXPECT_EQ(spu_output_overflow_drops() - drops, 3616u);
}

TEST_F(SpuMixer, IdlePathEqualsTheFullPath) {
    // No voice is keyed on, but CD audio and reverb are both enabled, so the short path still has
    // real work to match.
    auto idle_run = [] {
        spu_write(kCtrl, 0xC085);
        spu_write(0x1F801DA2u, (0x80000 - 0x800) >> 3);
        for (u32 r = 0; r < 32; ++r)
            spu_write(0x1F801DC0u + 2 * r, 0x1000 + 0x111 * r);
        spu_write(0x1F801D84u, 0x3000);
        spu_write(0x1F801D86u, 0x3000);
        spu_write(0x1F801DB0u, 0x7000);
        spu_write(0x1F801DB2u, 0x6000);
        spu_write(kMainL, 0x3FFF);
        spu_write(kMainR, 0x3FFF);
        // CD audio covers only the first 1000 of 3000 frames; after that the runs must also agree
        // on the reverb's tail and on an empty CD ring.
        std::vector<i16> cd(2 * 1000);
        for (size_t i = 0; i < cd.size(); ++i)
            cd[i] = static_cast<i16>((i * 7919) & 0x3FFF);
        spu_cd_audio_push(cd.data(), 1000);
        run_to(3000);
        return drain();
    };
    const std::vector<u32> idle = idle_run();
    reset();
    spu_shadow_set_enabled(1); // forces the full path; the shadow never activates here
    ASSERT_TRUE(spu_shadow_enabled() || std::getenv("PSX_AUDIO_SHADOW"));
    const std::vector<u32> full = idle_run();
    // Left on, the shadow would force later tests onto the full path.
    spu_shadow_set_enabled(0);
    EXPECT_EQ(idle, full);
    EXPECT_NE(idle, std::vector<u32>(3000, 0));
}

TEST_F(SpuMixer, EndWithoutRepeatSilencesAtTheNextFetch) {
    load_ram(0x1000, flat_block(2, 0x01));
    load_ram(0x2000, flat_block(5, 0x00));
    spu_write(kCtrl, 0xC000);
    setup_voice(0, 0x1000, 0x1000, 0x000F, 0x0000);
    // Without a loop-start flag in the data, the repeat address written here is where the voice
    // goes after its end block.
    spu_write(voice_reg(0, 0xE), 0x2000 >> 3);
    spu_write(kKon, 1);
    run_to(1);
    EXPECT_EQ(spu_read(kEndx), 1) << "ENDX is set when the end block is fetched";
    run_to(28);
    EXPECT_EQ(voice(0).active, 1);
    EXPECT_GT(voice(0).env, 0);
    // At pitch 0x1000 a block of 28 samples lasts 28 frames, so frame 29 makes the next fetch. The
    // voice still moves to the repeat address and past that block, to 0x2010, but is cut to level
    // 0 in release.
    run_to(29);
    EXPECT_EQ(voice(0).active, 0);
    EXPECT_EQ(voice(0).env, 0);
    EXPECT_EQ(voice(0).env_phase, 3);
    EXPECT_EQ(voice(0).cur_addr, 0x2010u);
    PsxSpuEvent e{};
    spu_event_get(&e, 1);
    EXPECT_EQ(e.kind, SPU_EV_END_STOP);
    EXPECT_EQ(e.addr, 0x2000u);
}

TEST_F(SpuMixer, LoopFlagsKeepTheEnvelopeAndMoveTheRepeatAddress) {
    load_ram(0x3000, flat_block(1, 0x00));
    load_ram(0x3010, flat_block(2, 0x04)); // loop start: repeat moves here
    load_ram(0x3020, flat_block(3, 0x03)); // end and repeat
    spu_write(kCtrl, 0xC000);
    setup_voice(0, 0x3000, 0x1000, 0x000F, 0x0000);
    spu_write(kKon, 1);
    // The second block is fetched on the 29th frame, and its loop-start flag moves the repeat
    // address to that block.
    run_to(29);
    EXPECT_EQ(voice(0).repeat_addr, 0x3010u);
    EXPECT_EQ(spu_read(voice_reg(0, 0xE)), 0x3010 >> 3);
    // Three blocks of 28 samples end after 84 frames, with the address just past the last one. The
    // 85th frame fetches 0x3010 and leaves 0x3020.
    run_to(84);
    const PsxSpuVoiceState before = voice(0);
    EXPECT_EQ(before.cur_addr, 0x3030u);
    run_to(85); // the jump back to 0x3010
    const PsxSpuVoiceState after = voice(0);
    EXPECT_EQ(after.active, 1);
    EXPECT_EQ(after.cur_addr, 0x3020u);
    EXPECT_EQ(after.env_phase, before.env_phase);
    EXPECT_EQ(after.env, before.env) << "the sustain at 0x7FFF holds across the loop";
    PsxSpuEvent e{};
    spu_event_get(&e, 1);
    EXPECT_EQ(e.kind, SPU_EV_END_LOOP);
    EXPECT_EQ(e.addr, 0x3010u);
}

TEST_F(SpuMixer, PitchUsesFourteenBits) {
    spu_write(kCtrl, 0xC000);
    // 0x4000 has no bits within the 14-bit mask, so the voice stands still. 0x3FFF moves three
    // samples per frame with 0xFFF left as the fraction in the low 12 bits.
    setup_voice(0, 0x1000, 0x4000, 0x000F, 0x0000);
    setup_voice(1, 0x1000, 0x3FFF, 0x000F, 0x0000);
    setup_voice(2, 0x1000, 0x7001, 0x000F, 0x0000); // 0x3001 after the mask
    spu_write(kKon, 7);
    run_to(1);
    EXPECT_EQ(voice(0).sample_idx, 0);
    EXPECT_EQ(voice(0).pitch_counter, 0);
    EXPECT_EQ(voice(1).sample_idx, 3);
    EXPECT_EQ(voice(1).pitch_counter, 0xFFF);
    EXPECT_EQ(voice(2).sample_idx, 3);
    EXPECT_EQ(voice(2).pitch_counter, 0x001);
    run_to(500);
    EXPECT_EQ(voice(0).sample_idx, 0);
}

TEST_F(SpuMixer, DisabledSpuLeavesCdQueuedAndIsSilent) {
    std::vector<i16> cd(2 * 100, 0x1234);
    // Bit 15 is clear, so the SPU is off: frames still come out, as zeros, but take nothing from
    // the CD ring.
    spu_write(kCtrl, 0x0005);
    spu_cd_audio_push(cd.data(), 100);
    run_to(50);
    PsxSpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 100u);
    EXPECT_EQ(drain(), std::vector<u32>(50, 0));
    spu_write(kCtrl, 0x8005);
    // Frames 50 to 79 take 30 of the 100 queued. By frame 200 the SPU has been on for 150 frames,
    // so the last 50 find the ring empty.
    run_to(80);
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 70u);
    EXPECT_EQ(d.cd_underflow_frames, 0u);
    run_to(200);
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_underflow_frames, 50u) << "frames that found the ring empty while CD audio was on";
}

// Frame k writes capture offset 2k; unit 0x20 of the CD-left buffer is offset 0x100, frame 128.
TEST_F(SpuMixer, CaptureInterruptFiresOnTheFrameThatWritesThere) {
    spu_write(kIrqAddr, 0x100 >> 3);
    spu_write(kCtrl, 0xC040);
    // 128 frames are numbers 0 to 127, so the frame that writes the armed address is the next one.
    // Bit 9 of i_stat is the SPU's interrupt line.
    run_to(128);
    EXPECT_FALSE(spu_read(kStatus) & 0x40);
    EXPECT_FALSE(i_stat & (1u << 9));
    run_to(129);
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
    EXPECT_TRUE(i_stat & (1u << 9));
}

TEST_F(SpuMixer, NestedCatchUpReturnsAtOnce) {
    // Static, because a lambda passed as a plain function pointer can't capture. The value 0 would
    // mean that the overlay never ran, 1 that no frame was added and 2 that the inner call mixed.
    static int depth_seen;
    depth_seen = 0;
    spu_set_pcm_overlay([](i16 *, u32) {
        const u32 before = spu_output_available();
        // Makes ten more frames due, so the inner catch-up would have work if it weren't held
        // back.
        psx_cycle_count += 10 * 768;
        spu_catch_up(); // from inside a batch: must not mix
        depth_seen = spu_output_available() == before ? 1 : 2;
    });
    run_to(5);
    EXPECT_EQ(depth_seen, 1);
}

} // namespace
