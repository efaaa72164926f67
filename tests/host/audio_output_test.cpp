// The audio output on a real SDL device: SDL's disk driver writes what the device plays to a
// file, which the tests read back and compare with what a scripted sound processor produced,
// worked out from the rules (the fade-in ramp, the volume's truncation, the 2,048-frame cap, the
// movie-skip fade-out, the hangover and the sink), plus the legacy queue's cap and underrun, the
// callback mode's tone after priming, and the runs that cannot open a device. A device that does
// not open fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "host.h"
#include "sdl_layer.h"
#include "spu.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFade = 1764;

// The scripted sound processor: a queue of packed frames, the drops it was asked for.
struct FakeSpu {
    std::deque<u32> q;
    u64 dropped = 0;
    int volume = 100;
} g_spu;

const AudioOutSources kFake = {
    [] {},
    [] { return static_cast<u32>(g_spu.q.size()); },
    [](u32 *dst, u32 max) {
        u32 n = 0;
        for (; n < max && !g_spu.q.empty(); ++n) {
            dst[n] = g_spu.q.front();
            g_spu.q.pop_front();
        }
        return n;
    },
    [](u32 n) {
        for (; n && !g_spu.q.empty(); --n, ++g_spu.dropped)
            g_spu.q.pop_front();
    },
    [] { g_spu.q.clear(); },
    [] { return g_spu.volume; },
};

struct Frame {
    i16 l, r;
    bool operator==(const Frame &o) const { return l == o.l && r == o.r; }
};
u32 pack(Frame f) { return static_cast<u16>(f.l) | static_cast<u32>(static_cast<u16>(f.r)) << 16; }

// A 441 Hz tone, odd values of both signs on both channels.
Frame tone(int i) {
    const double s = std::sin(2.0 * M_PI * 441.0 * i / 44100.0);
    return {static_cast<i16>(std::lround(8000.0 * s) | 1), static_cast<i16>(-std::lround(5000.0 * s) | 1)};
}
void produce(int first, int count) {
    for (int i = first; i < first + count; ++i)
        g_spu.q.push_back(pack(tone(i)));
}

i16 trunc_scale(i16 s, double g) { return static_cast<i16>(s * g); }

std::vector<PsxAudioTraceEvent> events() {
    std::vector<PsxAudioTraceEvent> e(256);
    e.resize(audio_trace_events_get(e.data(), static_cast<u32>(e.size())));
    return e;
}
bool has_event(u32 kind, i32 a, u32 b) {
    for (const PsxAudioTraceEvent &e : events())
        if (e.kind == kind && e.a == a && e.b == b) return true;
    return false;
}

std::vector<Frame> without_silence(const std::vector<Frame> &in) {
    std::vector<Frame> out;
    for (const Frame &f : in)
        if (f.l || f.r) out.push_back(f);
    return out;
}

class AudioOut : public ::testing::Test {
  protected:
    testsupport::TempDir dir;
    std::string file = (dir.path() / "played.raw").string();

    void SetUp() override {
        g_spu = FakeSpu{};
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        unsetenv("VELKAROTH_AUDIO_LEGACY");
        audio_out_reset_for_test();
        audio_out_set_sources_for_test(&kFake);
        audio_trace_init();
        g_turbo_audio_sink_enabled = 0;
    }
    void TearDown() override {
        audio_out_reset_for_test();
        audio_out_set_sources_for_test(nullptr);
        psx_sdl_quit();
        unsetenv("VELKAROTH_AUDIO_LEGACY");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // The device opened the way start-up opens it; paused, a legacy queue only grows.
    void open(bool legacy, bool paused, double target_ms = 180) {
        setenv("VELKAROTH_AUDIO_LEGACY", legacy ? "1" : "0", 1);
        audio_out_reset_for_test();
        host_audio_startup(1, target_ms);
        ASSERT_NE(sdl_audio_device, 0u) << "the disk driver's device did not open: " << psx_sdl_get_error();
        if (paused) psx_sdl_audio_set_paused(sdl_audio_device, 1);
    }

    // Plays the legacy queue out, closes the device and reads what it played.
    std::vector<Frame> play_out_and_read() {
        psx_sdl_audio_set_paused(sdl_audio_device, 0);
        for (int i = 0; i < 400 && psx_sdl_audio_queued_size() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(80)); // the last buffer reaches the file
        EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
        return close_and_read();
    }
    std::vector<Frame> close_and_read() {
        host_audio_shutdown();
        std::ifstream in(file, std::ios::binary);
        std::vector<Frame> out;
        Frame f;
        while (in.read(reinterpret_cast<char *>(&f), sizeof f))
            out.push_back(f);
        return out;
    }
};

// Three pumps of 735 frames from a fresh fade-in: the ramp k / 1764 ends in the third, then the
// volume scales every sample truncating toward zero (100 leaves them alone, 50 halves them).
TEST_F(AudioOut, LegacyPlaysTheFadeInAndTheVolume) {
    for (int volume : {100, 50, 7}) {
        SCOPED_TRACE(volume);
        open(true, true);
        g_spu.volume = volume;
        sdl_audio_fadein_left = kFade;
        const int left_after[3] = {kFade - 735, kFade - 1470, 0};
        for (int p = 0; p < 3; ++p) {
            produce(735 * p, 735);
            sdl_audio_pump(0);
            EXPECT_EQ(sdl_audio_fadein_left, left_after[p]);
        }
        EXPECT_EQ(psx_sdl_audio_queued_size(), 3u * 735 * 4);
        std::vector<Frame> want;
        const float v = static_cast<float>(volume) / 100.0f;
        for (int k = 0; k < 3 * 735; ++k) {
            Frame f = tone(k);
            if (k < kFade) f = {trunc_scale(f.l, k / 1764.0), trunc_scale(f.r, k / 1764.0)};
            if (volume < 100) f = {static_cast<i16>(f.l * v), static_cast<i16>(f.r * v)};
            want.push_back(f);
        }
        if (volume == 50) {
            EXPECT_EQ(want[2204].l, tone(2204).l / 2);
        }
        EXPECT_EQ(without_silence(play_out_and_read()), without_silence(want));
    }
}

// A stall leaves 3,000 frames: the oldest 952 are dropped and the newest 2,048 played.
TEST_F(AudioOut, ABacklogIsCutToTheNewest2048) {
    open(true, true);
    produce(0, 3000);
    sdl_audio_pump(0);
    EXPECT_EQ(g_spu.dropped, 952u);
    EXPECT_TRUE(has_event(AUDIO_EV_RENDER, 2048, 0));
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    std::vector<Frame> want;
    for (int k = 952; k < 3000; ++k)
        want.push_back(tone(k));
    EXPECT_EQ(without_silence(play_out_and_read()), without_silence(want));
}

// Above 200 ms queued the pump skips (the frames are taken and dropped); an empty queue after
// audio was queued counts an underrun. The statistics report the legacy queue.
TEST_F(AudioOut, TheLegacyQueueIsCappedAt200MsAndCountsUnderruns) {
    open(true, true);
    for (int p = 0; p < 5; ++p) {
        produce(0, 2048);
        sdl_audio_pump(0);
    }
    ASSERT_EQ(psx_sdl_audio_queued_size(), 5u * 2048 * 4);
    produce(0, 100);
    sdl_audio_pump(0);
    EXPECT_TRUE(has_event(AUDIO_EV_SKIP, 5 * 2048 * 4, 0));
    EXPECT_EQ(psx_sdl_audio_queued_size(), 5u * 2048 * 4);
    EXPECT_TRUE(g_spu.q.empty());
    double fill = -1, target = -1;
    i32 legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, &legacy, &rate), 1);
    EXPECT_NEAR(fill, 5 * 2048 * 4 / 176400.0 * 1000.0, 1e-9);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(legacy, 1);
    EXPECT_EQ(rate, 44100);

    psx_sdl_audio_clear();
    produce(0, 10);
    sdl_audio_pump(0);
    EXPECT_EQ(g_legacy_underruns, 1u);
    EXPECT_TRUE(has_event(AUDIO_EV_UNDERRUN, 0, 0));
    u64 underruns = 0;
    psx_audio_out_stats(nullptr, nullptr, &underruns, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(underruns, 1u);
}

// A movie skip fades the output from its level to silence over what is pending (at most 1,764
// frames) and mutes; the gate holds the sound processor and the mid-frame pump for 8 frames after
// the skip ends, then a full fade-in starts.
TEST_F(AudioOut, AMovieSkipFadesOutHoldsEightFramesAndFadesIn) {
    open(true, true);
    g_spu.volume = 80;
    sdl_audio_fadein_left = 441; // a quarter of a fade-in still to go
    produce(0, 2000);
    sdl_audio_frame_update(1, 1, 0);
    EXPECT_TRUE(has_event(AUDIO_EV_MUTE, kFade, 0));
    EXPECT_EQ(spu_output_suppressed(), 1);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    sdl_audio_frame_update(2, 1, 0); // already muted: nothing more goes out
    EXPECT_EQ(psx_sdl_audio_queued_size(), static_cast<u32>(kFade) * 4);
    for (u32 f = 3; f < 3 + 8; ++f) {
        sdl_audio_frame_update(f, 0, 0);
        sdl_audio_pump_midframe();
        EXPECT_EQ(spu_output_suppressed(), 1) << "frame " << f;
    }
    EXPECT_EQ(g_spu.q.size(), 2000u - kFade);
    EXPECT_FALSE(has_event(AUDIO_EV_UNMUTE, kFade, 0));
    sdl_audio_frame_update(11, 0, 0);
    EXPECT_TRUE(has_event(AUDIO_EV_UNMUTE, kFade, 0));
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(spu_output_suppressed(), 0);
    EXPECT_TRUE(g_spu.q.empty());
    EXPECT_EQ(sdl_audio_fadein_left, kFade - (2000 - kFade));

    std::vector<Frame> want;
    const double g = (1.0 - 441.0 / kFade) * 80 / 100.0;
    for (int k = 0; k < kFade; ++k) {
        const double gk = g * (1.0 - static_cast<double>(k) / kFade);
        want.push_back({trunc_scale(tone(k).l, gk), trunc_scale(tone(k).r, gk)});
    }
    for (int k = 0; k < 2000 - kFade; ++k) {
        const Frame t = tone(kFade + k);
        const Frame f = {trunc_scale(t.l, k / 1764.0), trunc_scale(t.r, k / 1764.0)};
        want.push_back({static_cast<i16>(f.l * 0.8f), static_cast<i16>(f.r * 0.8f)});
    }
    EXPECT_EQ(without_silence(play_out_and_read()), without_silence(want));
}

// Fast loads with the sink: the output is taken and counted, never played; leaving the sink
// fades back in. The mid-frame pump sinks too.
TEST_F(AudioOut, TheSinkCountsWhatItDiscards) {
    open(true, true);
    g_turbo_audio_sink_enabled = 1;
    produce(0, 700);
    sdl_audio_frame_update(1, 0, 1);
    EXPECT_TRUE(has_event(AUDIO_EV_MUTE, 0, 2));
    EXPECT_TRUE(has_event(AUDIO_EV_SINK_DROP, 700, 0));
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    produce(0, 3000);
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames, 3700u) << "the dropped backlog counts as sunk";
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
    EXPECT_EQ(spu_output_suppressed(), 0);

    produce(0, 735);
    sdl_audio_frame_update(2, 0, 0);
    EXPECT_TRUE(has_event(AUDIO_EV_UNMUTE, kFade, 2));
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(sdl_audio_fadein_left, kFade - 735);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 735u * 4);
}

// After a host pause the first pump flushes what the sound processor made meanwhile; in the
// callback mode the next pump takes the buffer's underruns as its new baseline.
TEST_F(AudioOut, TheFirstPumpAfterAPauseDiscards) {
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy);
        open(legacy, true);
        produce(0, 500);
        g_audio_cycle_resync = 1;
        sdl_audio_pump(0);
        EXPECT_TRUE(g_spu.q.empty());
        EXPECT_EQ(g_audio_cycle_resync, 0);
        EXPECT_EQ(g_audio_unmute_resync, legacy ? 0 : 1);
        EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
        RabStats st;
        rab_get_stats(audio_out_drc(), &st);
        EXPECT_EQ(st.pushed, 0u);
        host_audio_shutdown();
    }
}

// The callback mode plays a tone through the rate-adaptive buffer: after priming, every 20 ms
// window of the recording is the 441 Hz tone (its own phase per window, since the ratio may trim
// the pitch by up to 0.5 %), at its level within 1 dB, with no underrun while fed.
TEST_F(AudioOut, TheCallbackModePlaysTheToneAfterPriming) {
    open(false, false);
    const auto start = std::chrono::steady_clock::now();
    int produced = 0;
    for (int i = 1; i <= 40; ++i) { // 0.67 s of audio at the guest's pace
        produce(produced, 735);
        produced += 735;
        sdl_audio_pump(0);
        std::this_thread::sleep_until(start + std::chrono::microseconds(16683 * i));
    }
    double fill = 0;
    u64 underruns = 1;
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, &underruns, nullptr, nullptr, nullptr, nullptr), 1);
    RabStats st;
    rab_get_stats(audio_out_drc(), &st);
    const u64 fed = st.pulled;
    EXPECT_EQ(underruns, 0u);
    EXPECT_GT(fill, 100.0);
    const std::vector<Frame> rec = close_and_read();
    ASSERT_GE(rec.size(), fed);

    size_t onset = 0;
    while (onset < fed && !rec[onset].l && !rec[onset].r)
        ++onset;
    ASSERT_LT(onset + 4410, fed) << "too little was played after priming";
    std::vector<double> corr;
    for (size_t w = onset + 441; w + 882 <= fed; w += 882) {
        // Least squares of sin and cos at 441 Hz over the window, left channel.
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, yy = 0;
        for (size_t i = w; i < w + 882; ++i) {
            const double ph = 2.0 * M_PI * 441.0 * static_cast<double>(i) / 44100.0;
            const double s = std::sin(ph), c = std::cos(ph), y = rec[i].l;
            ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c, yy += y * y;
        }
        const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        const double fit = a * ys + b * yc; // energy the tone explains
        corr.push_back(yy > 0 ? std::sqrt(fit / yy) : 0.0);
        const double db = 20.0 * std::log10(std::hypot(a, b) / 8000.0);
        EXPECT_LT(std::fabs(db), 1.0) << "window at " << w;
    }
    ASSERT_FALSE(corr.empty());
    std::vector<double> sorted = corr;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GE(sorted.front(), 0.95);
    EXPECT_GE(sorted[sorted.size() / 2], 0.99);
}

// Starting the output: drivers that play (to a file, to nothing) open with the buffer ready at
// the game's target (not a positive number keeps 180 ms); a driver that does not exist gives a
// silent run, its one line on standard error, and a pump that still takes the output.
TEST_F(AudioOut, StartingOnEachDriver) {
    struct Case {
        const char *driver;
        double target;
        bool opens;
        double want_target;
    };
    const Case cases[] = {
        {"disk", 250, true, 250},  {"dummy", 0, true, 180},           {"dummy", -3, true, 180},
        {"dummy", NAN, true, 180}, {"no-such-driver", 180, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + std::to_string(c.target));
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        audio_out_reset_for_test();
        ::testing::internal::CaptureStderr();
        host_audio_startup(1, c.target);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(sdl_audio_device != 0, c.opens);
        double target = -1;
        EXPECT_EQ(psx_audio_out_stats(nullptr, &target, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.opens);
        EXPECT_EQ(target, c.want_target);
        if (c.opens) {
            EXPECT_EQ(err.find("velkaroth:"), std::string::npos) << err; // SDL's own notices aside
        } else {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("running without sound"), std::string::npos) << err;
        }
        produce(0, 300);
        sdl_audio_pump(0);
        EXPECT_TRUE(g_spu.q.empty());
        audio_out_reset_for_test();
        psx_sdl_quit();
    }
}

// The callback mode's ring holds the fill the proportional controller settles at against a device
// its full correction off (target x 1.25), and two device buffers more: at the usual 180 ms the
// maximum of 280 ms is more (12,382 frames); 500 ms needs 671.44 ms, 29,610 frames, not 540.
TEST_F(AudioOut, ALongTargetGetsARingForItsSettledFill) {
    const struct {
        double target;
        i64 capacity;
    } cases[] = {{180, 12382}, {500, 29610 + 32 + 2}};
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        audio_out_reset_for_test();
        host_audio_startup(1, c.target);
        ASSERT_NE(sdl_audio_device, 0u) << psx_sdl_get_error();
        EXPECT_EQ(audio_out_drc()->capacity, c.capacity);
        audio_out_reset_for_test();
        psx_sdl_quit();
    }
}

// Pulling with the buffer not ready is exact silence of the length asked for.
TEST_F(AudioOut, APullWithoutTheBufferIsSilence) {
    std::vector<u8> buf(4096 + 3, 0xAB);
    sdl_drc_callback(nullptr, buf.data(), static_cast<i32>(buf.size() - 1));
    EXPECT_EQ(std::count(buf.begin(), buf.end() - 1, 0), static_cast<long>(buf.size() - 1));
    EXPECT_EQ(buf.back(), 0xAB);
}

TEST(AudioLegacyChoice, OnlySetAndNotZeroIsLegacy) {
    const struct {
        const char *value;
        int legacy;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"yes", 1}, {"", 1}, {"00", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(audio_legacy_from_env(c.value), c.legacy) << (c.value ? c.value : "(unset)");
}

} // namespace
