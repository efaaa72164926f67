// The SPU's read-out records, its event ring, and the audio trace's taps, counters and ring.
#include <gtest/gtest.h>

#include "spu_test_support.h"

namespace {

using namespace spu_test;

class SpuDiag : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
};

TEST_F(SpuDiag, EventRingKeepsTheNewestMillion) {
    spu_event_reset();
    // Each write of 0xFFFF keys on voices 0 to 15 and records 16 events: 65536 x 16 = 1048576,
    // which fills the ring exactly. The single key-on that follows makes 1048577 and pushes out
    // the event with seq 0.
    for (u32 i = 0; i < 65536; ++i)
        spu_write(kKon, 0xFFFF);
    spu_write(kKon, 0x0001);
    ASSERT_EQ(spu_event_total(), 1048577u);
    // Room for ten more than the ring holds shows that the count returned is limited by the ring
    // and not by the buffer.
    std::vector<PsxSpuEvent> all(SPU_EVENT_RING + 10);
    ASSERT_EQ(spu_event_get(all.data(), static_cast<u32>(all.size())), SPU_EVENT_RING);
    EXPECT_EQ(all[0].seq, 1u);
    EXPECT_EQ(all[SPU_EVENT_RING - 1].seq, 1048576u);
    EXPECT_EQ(all[SPU_EVENT_RING - 1].voice, 0);
    // A buffer smaller than the ring gets the newest events, still oldest first: seq 1048575, then
    // 1048576.
    PsxSpuEvent two[2];
    ASSERT_EQ(spu_event_get(two, 2), 2u);
    EXPECT_EQ(two[0].seq, 1048575u);
    EXPECT_EQ(spu_event_get(nullptr, 5), 0u);
    EXPECT_EQ(spu_event_get(two, 0), 0u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(two, 2), 0u);
}

TEST_F(SpuDiag, VoiceAndGlobalRecords) {
    spu_write(voice_reg(3, 0), 0x8010);
    spu_write(voice_reg(3, 4), 0x1234);
    // Addresses are written in units of 8 bytes and reported in bytes: 0x0200 becomes 0x1000, and
    // the reverb base 0xF000 becomes 0x78000.
    spu_write(kIrqAddr, 0x0200);
    spu_write(0x1F801DA2u, 0xF000);
    spu_write(0x1F801D90u, 0x0006);
    // This is the upper half of a 24-voice mask, so bit 7 stands for voice 23 and reads back as
    // 0x800000. In the same way the key-on of 0x00C0 below starts voices 22 and 23, mask 0xC00000.
    spu_write(0x1F801D96u, 0x0080);
    spu_write(kMainR, 0x8000);
    spu_write(kCtrl, 0x8080);
    spu_write(0x1F801D8Au, 0x00C0);
    PsxSpuVoiceState v{};
    spu_get_voice_state(3, &v);
    EXPECT_EQ(v.vol_l, 0x8010);
    EXPECT_EQ(v.pitch, 0x1234);
    spu_get_voice_state(23, &v);
    EXPECT_EQ(v.active, 1);
    // No frame has been mixed since the key-on. An index of 28, a whole block's samples, marks the
    // block as used up, so the first frame will fetch.
    EXPECT_EQ(v.sample_idx, 28);
    // Voice 30 doesn't exist. The record still holds voice 23's values, so the zeros show that it
    // is cleared and not left as it was.
    spu_get_voice_state(30, &v);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.pitch, 0);
    EXPECT_EQ(v.sample_idx, 0);
    PsxSpuGlobalState g{};
    spu_get_global_state(&g);
    EXPECT_EQ(g.control, 0x8080);
    EXPECT_EQ(g.kon_latch, 0xC00000u);
    EXPECT_EQ(g.pmon, 0x6u);
    EXPECT_EQ(g.non, 0x800000u);
    EXPECT_EQ(g.active_mask, 0xC00000u);
    EXPECT_EQ(g.reverb_enable, 1);
    EXPECT_EQ(g.irq_addr, 0x1000u);
    EXPECT_EQ(g.reverb_base, 0x78000u);
    EXPECT_EQ(g.rev_cur, 0x78000u);
    // Bit 15 in a volume register selects a sweep: 0x8010 on voice 3 left sets bit 3 here, and
    // 0x8000 on the right main volume sets bit 1 of main_sweep.
    EXPECT_EQ(g.sweep_l_mask, 1u << 3);
    EXPECT_EQ(g.sweep_r_mask, 0u);
    EXPECT_EQ(g.main_sweep, 2u);
    PsxSpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.control, 0x8080);
    EXPECT_EQ(d.active_mask, 0xC00000u);
    EXPECT_EQ(d.key_on_count, 2u);
}

TEST_F(SpuDiag, RegisterWritesAreTracedWithTheFrameTotal) {
    run_to(12);
    spu_write(0x1F801DC4u, 0xBEEF);
    spu_write(0x1F801C00u - 2, 0x1111); // outside: not traced
    PsxAudioTraceEvent e{};
    // One slot returns the newest event, so finding 0xBEEF here also proves that the later write
    // of 0x1111 recorded nothing.
    ASSERT_EQ(audio_trace_events_get(&e, 1), 1u);
    EXPECT_EQ(e.kind, AUDIO_EV_REG);
    EXPECT_EQ(static_cast<u32>(e.a), 0x1F801DC4u);
    EXPECT_EQ(e.b, 0xBEEFu);
    EXPECT_EQ(e.smp, 12u);
}

TEST(AudioTrace, TapsCountersAndMarks) {
    audio_trace_init();
    // Three stereo pairs: (-32768, 0), (200, -257) and (0, 0). Two have a nonzero side, so the
    // counters count frames and not single samples.
    const i16 frames[6] = {-32768, 0, 200, -257, 0, 0};
    audio_trace_pcm(2, frames, 3);
    audio_trace_pcm(4, frames, 3);
    // A null buffer and a count of zero add nothing, so tap 2 stays at three frames.
    audio_trace_pcm(2, nullptr, 3);
    audio_trace_pcm(2, frames, 0);
    PsxAudioTraceStats s{};
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.frames[2], 3u);
    EXPECT_EQ(s.nonzero[2], 2u);
    EXPECT_EQ(s.audible[2], 2u) << "-32768 counts with magnitude 32768";
    EXPECT_EQ(s.peak[2], 32768);
    EXPECT_EQ(s.queue_lowater, 0u) << "none yet";
    audio_trace_note_frame(77);
    // The last argument is the queue level. The low mark goes from 0 to 120 and not to min(0,
    // 120), because 0 stands for no reading yet.
    audio_trace_event(AUDIO_EV_RENDER, 100, 500);
    audio_trace_event(AUDIO_EV_RENDER, 100, 120);
    audio_trace_event(AUDIO_EV_SKIP, 1, 0);
    audio_trace_event(AUDIO_EV_UNDERRUN, 1, 0);
    audio_trace_event(AUDIO_EV_MUTE, 1, 0);
    audio_trace_event(AUDIO_EV_UNMUTE, 1, 0);
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.queue_hiwater, 500u);
    EXPECT_EQ(s.queue_lowater, 120u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.mute_events, 1u);
    EXPECT_EQ(s.unmute_events, 1u);
    EXPECT_EQ(s.events, 6u);
    PsxAudioTraceEvent e[2];
    ASSERT_EQ(audio_trace_events_get(e, 2), 2u);
    // Sequence numbers start at 0, so the newest two of six events are 4 and 5.
    EXPECT_EQ(e[0].seq, 4u);
    EXPECT_EQ(e[0].frame, 77u);
    EXPECT_EQ(e[1].kind, AUDIO_EV_UNMUTE);
    EXPECT_EQ(audio_trace_tap_total(2), 3u);
    EXPECT_EQ(audio_trace_tap_total(9), 0u);

    EXPECT_EQ(audio_trace_tap_rate(7), 44100);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of zero is refused and tap 1 keeps its 44100.
    audio_trace_set_tap_rate(1, 0);
    audio_trace_set_tap_rate(5, 8000);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_tap_rate(1), 44100);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_rate(2), 48000) << "rates survive the reset";
    // Since the reset keeps rates, tap 2 must be put back by hand or later tests would find 48000.
    audio_trace_set_tap_rate(2, 44100);
    EXPECT_EQ(audio_trace_events_total(), 0u);
    EXPECT_EQ(audio_trace_dump_wav(0, "/tmp/never.wav", 100), -1);
}

} // namespace
