// The rate-adaptive audio buffer: scripted pushes and pulls compared sample for sample with the
// Python model beside this file (steady, fast and slow producers, stalls, single frames), then the
// hand-worked cases: init codes, ring sizes, filter rows, priming, the controller's dead band, bound
// and slew, starvation, overflow, full scale, long runs against an offset producer. The program
// replaces the global allocator to fail rab_init's allocations and to see that push and pull make none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "rate_adaptive_buffer.h"
#include "support/temp_dir.h"

namespace {
long s_allocs = 0;   // allocations asked for
long s_live = 0;     // allocations made minus frees, while counting
long s_fail_at = -1; // the allocation (counted from 0) that fails, -1 none
bool s_counting = false;

void *allocate(std::size_t n) {
    if (s_counting) {
        if (s_allocs++ == s_fail_at) return nullptr;
        ++s_live;
    }
    return std::malloc(n ? n : 1);
}
[[gnu::noinline]] void release(void *p) {
    if (p && s_counting) --s_live;
    std::free(p);
}
} // namespace

void *operator new(std::size_t n) {
    void *p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) {
    void *p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }

namespace {

// Counts allocations for its lifetime; fail_at names the one to refuse.
struct AllocWindow {
    explicit AllocWindow(long fail_at = -1) {
        s_allocs = 0;
        s_live = 0;
        s_fail_at = fail_at;
        s_counting = true;
    }
    ~AllocWindow() { s_counting = false; }
};

RabConfig host_config() {
    RabConfig c;
    rab_config_defaults(&c);
    c.input_rate = 44100;
    c.output_rate = 44100;
    return c;
}

// 1 frame = 1 ms, 4 taps (reads start at frame 1): small enough to count by hand.
RabConfig ms_config() {
    RabConfig c;
    rab_config_defaults(&c);
    c.channels = 1;
    c.input_rate = c.output_rate = 1000;
    c.taps = 4;
    c.phases = 16;
    c.target_ms = 20;
    c.max_ms = 30;
    return c;
}

struct Buffer {
    RabBuffer rb{};
    explicit Buffer(const RabConfig &c) { EXPECT_EQ(rab_init(&rb, &c), RAB_OK); }
    ~Buffer() { rab_free(&rb); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    void push_const(i32 frames, i16 v) {
        std::vector<i16> s((size_t)frames * rb.cfg.channels, v);
        ASSERT_EQ(rab_push(&rb, s.data(), frames), frames);
    }
    std::vector<i16> pull(i32 frames) {
        std::vector<i16> s((size_t)frames * rb.cfg.channels, 0x5A5A);
        EXPECT_EQ(rab_pull(&rb, s.data(), frames), frames);
        return s;
    }
};

// [SECTION] The model comparison ------------------------------------------------------------

// A producer and a consumer on their own clocks; pushes come first on a tie.
struct Timing {
    i32 push_frames;
    double push_period_s;
    i32 pull_frames;
    double pull_period_s;
    double seconds;
    i32 first_push = 0;       // frames pushed at time 0, before anything else
    double stall_from = -1.0; // the producer pushes nothing in [stall_from, stall_to)
    double stall_to = -1.0;
};

struct Op {
    bool push;
    i32 frames;
};

// Input frame n, channel c: two tones and noise, or a full-scale square wave inside [square_from,
// square_to).
struct Signal {
    i64 square_from = -1, square_to = -1;
    u32 seed = 12345;
    i16 sample(i64 n, i32 c) {
        if (n >= square_from && n < square_to) return ((n / 37 + c) & 1) ? 32767 : -32768;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double)((seed >> 8) & 0xFFF) - 2048.0;
        const double v =
            14000.0 * std::sin(0.0627 * (double)n + c) + 7000.0 * std::sin(0.4279 * (double)n) + noise;
        return (i16)std::lround(v);
    }
};

struct ModelCase {
    const char *name;
    RabConfig cfg;
    Timing timing;
    Signal signal;
};

void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

struct PullRecord {
    i32 frames = 0;
    double fill_ms = 0, correction = 0;
    u64 underruns = 0, overflows = 0, pushed = 0, pulled = 0;
    std::vector<i16> samples;
};

std::vector<Op> schedule(const Timing &t) {
    std::vector<Op> ops;
    if (t.first_push > 0) ops.push_back({true, t.first_push});
    double next_push = 0, next_pull = 0;
    while (next_push < t.seconds || next_pull < t.seconds) {
        if (next_push <= next_pull && next_push < t.seconds) {
            if (!(next_push >= t.stall_from && next_push < t.stall_to)) ops.push_back({true, t.push_frames});
            next_push += t.push_period_s;
        } else {
            ops.push_back({false, t.pull_frames});
            next_pull += t.pull_period_s;
        }
    }
    return ops;
}

std::vector<PullRecord> run_buffer(const RabConfig &cfg, const std::vector<Op> &ops,
                                   const std::vector<i16> &input, i64 *capacity) {
    RabBuffer rb{};
    EXPECT_EQ(rab_init(&rb, &cfg), RAB_OK);
    *capacity = rb.capacity;
    std::vector<PullRecord> out;
    size_t at = 0;
    for (const Op &op : ops) {
        const size_t n = (size_t)op.frames * cfg.channels;
        if (op.push) {
            rab_push(&rb, input.data() + at, op.frames);
            at += n;
            continue;
        }
        PullRecord r;
        r.frames = op.frames;
        r.samples.resize(n);
        rab_pull(&rb, r.samples.data(), op.frames);
        RabStats s;
        rab_get_stats(&rb, &s);
        r.fill_ms = s.fill_ms;
        r.correction = s.correction;
        r.underruns = s.underruns;
        r.overflows = s.overflows;
        r.pushed = s.pushed;
        r.pulled = s.pulled;
        out.push_back(std::move(r));
    }
    rab_free(&rb);
    return out;
}

std::vector<PullRecord> run_model(const RabConfig &c, const std::vector<Op> &ops,
                                  const std::vector<i16> &input, i64 *capacity) {
    testsupport::TempDir dir;
    const std::string script = (dir.path() / "script.txt").string(),
                      result = (dir.path() / "out.txt").string();
    {
        std::ofstream f(script);
        char line[512];
        std::snprintf(line, sizeof line,
                      "config %d %.17g %.17g %d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n",
                      c.channels, c.input_rate, c.output_rate, c.taps, c.phases, c.target_ms, c.max_ms, c.kp,
                      c.ki, c.max_correction, c.smoothing_ms, c.slew_pct_per_s, c.dead_band_ms);
        f << line;
        size_t at = 0;
        for (const Op &op : ops) {
            f << (op.push ? "push " : "pull ") << op.frames;
            if (op.push) {
                for (size_t i = 0; i < (size_t)op.frames * c.channels; ++i)
                    f << ' ' << input[at++];
            }
            f << '\n';
        }
    }
    const std::string cmd =
        std::string("\"") + RAB_PYTHON + "\" \"" + RAB_MODEL + "\" \"" + script + "\" \"" + result + "\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(result);
    std::string word;
    f >> word >> *capacity;
    EXPECT_EQ(word, "capacity");
    std::vector<PullRecord> out;
    while (f >> word) {
        EXPECT_EQ(word, "pull");
        PullRecord r;
        f >> r.frames >> r.fill_ms >> r.correction >> r.underruns >> r.overflows >> r.pushed >> r.pulled;
        r.samples.resize((size_t)r.frames * c.channels);
        for (i16 &s : r.samples)
            f >> s;
        if (!f) break;
        out.push_back(std::move(r));
    }
    return out;
}

class RabModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RabModel, MatchesSampleForSample) {
    ModelCase mc = GetParam();
    const std::vector<Op> ops = schedule(mc.timing);
    std::vector<i16> input;
    i64 n = 0;
    for (const Op &op : ops) {
        if (!op.push) continue;
        for (i32 f = 0; f < op.frames; ++f, ++n)
            for (i32 c = 0; c < mc.cfg.channels; ++c)
                input.push_back(mc.signal.sample(n, c));
    }
    i64 cap_c = 0, cap_py = 0;
    const std::vector<PullRecord> got = run_buffer(mc.cfg, ops, input, &cap_c);
    const std::vector<PullRecord> want = run_model(mc.cfg, ops, input, &cap_py);
    EXPECT_EQ(cap_c, cap_py);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(got.empty());
    int off_by_one = 0;
    for (size_t p = 0; p < got.size(); ++p) {
        const PullRecord &g = got[p], &w = want[p];
        SCOPED_TRACE("pull " + std::to_string(p));
        ASSERT_NEAR(g.fill_ms, w.fill_ms, 1e-9);
        ASSERT_NEAR(g.correction, w.correction, 1e-12);
        ASSERT_EQ(g.underruns, w.underruns);
        ASSERT_EQ(g.overflows, w.overflows);
        ASSERT_EQ(g.pushed, w.pushed);
        ASSERT_EQ(g.pulled, w.pulled);
        for (size_t i = 0; i < g.samples.size(); ++i) {
            const int d = std::abs(g.samples[i] - w.samples[i]);
            ASSERT_LE(d, 1) << "sample " << i << ": buffer " << g.samples[i] << ", model " << w.samples[i];
            off_by_one += d;
        }
    }
    // Something was heard, and the two agree almost everywhere.
    const PullRecord &last = got.back();
    EXPECT_TRUE(std::any_of(last.samples.begin(), last.samples.end(), [](i16 s) { return s != 0; }));
    EXPECT_LT(off_by_one, (int)(last.pulled * mc.cfg.channels / 200 + 1));
}

RabConfig with(RabConfig c, int channels, double in, double out, int taps, int phases, double target,
               double max) {
    c.channels = channels;
    c.input_rate = in;
    c.output_rate = out;
    c.taps = taps;
    c.phases = phases;
    c.target_ms = target;
    c.max_ms = max;
    return c;
}

RabConfig with_ki(RabConfig c, double ki) {
    c.ki = ki;
    return c;
}

const ModelCase kModelCases[] = {
    // 735-frame pushes at 60 Hz against 1,024-frame pulls: priming at 180 ms, the fade-in, the
    // controller around the target.
    {"steady_host", host_config(), {735, 1.0 / 60, 1024, 1024.0 / 44100, 1.0}, {}},
    // 10,240 frames a second into a consumer of 8,000: a 4,096-frame push overflows the ring at
    // once and the ring stays full, pulls of 4,096 clamp dt; a full-scale square wave goes through.
    {"fast_producer_full_ring",
     with(host_config(), 2, 8000, 8000, 8, 16, 30, 40),
     {1024, 0.1, 4096, 4096.0 / 8000, 2.0, 4096},
     {6000, 9000}},
    // 48 kHz in, 44.1 kHz out, mono: 100 ms at a 60 ms target to begin with, then 10 % slow with a
    // stall: underruns, the fading repeat and the recovery. With an integral gain the integrator
    // is held while u is beyond the bound, both ways.
    {"slow_producer_stall_resample",
     with_ki(with(host_config(), 1, 48000, 44100, 32, 512, 60, 100), 0.5),
     {800, 1.0 / 54, 1024, 1024.0 / 44100, 1.2, 4800, 0.45, 0.75},
     {}},
    // 270 ms buffered at a 180 ms target, then pushes and pulls of 4,096: the correction
    // saturates at +0.005 under the slew limit.
    {"saturation_270ms",
     host_config(),
     {4096, 4096.0 / 44100, 4096, 4096.0 / 44100, 1.0, 11907 + 15 - 4096},
     {}},
    // Single frames both ways, every frame a controller step. Downsampling 1,100 to 1,000 Hz
    // narrows the filter; the producer is 9 % fast, beyond what the correction makes up, so the
    // ring fills and each push drops one frame. At the host's rate dt sits at its lower clamp.
    {"single_frames",
     with(host_config(), 2, 1100, 1000, 4, 16, 20, 30),
     {1, 1.0 / 1200, 1, 1.0 / 1000, 1.5},
     {}},
    {"single_frames_host_rate",
     with(host_config(), 2, 44100, 44100, 32, 512, 5, 20),
     {1, 1.0 / 44150, 1, 1.0 / 44100, 0.25},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Schedules, RabModel, ::testing::ValuesIn(kModelCases),
                         [](const ::testing::TestParamInfo<ModelCase> &i) {
                             return std::string(i.param.name);
                         });

// [SECTION] Initialisation --------------------------------------------------------------------

TEST(RabInit, RejectsBadConfigurationsWithItsCode) {
    struct Case {
        const char *what;
        void (*change)(RabConfig &);
        i32 code;
    } cases[] = {
        {"channels 3", [](RabConfig &c) { c.channels = 3; }, RAB_ERR_CHANNELS},
        {"channels 0", [](RabConfig &c) { c.channels = 0; }, RAB_ERR_CHANNELS},
        {"taps 31", [](RabConfig &c) { c.taps = 31; }, RAB_ERR_TAPS},
        {"taps 2", [](RabConfig &c) { c.taps = 2; }, RAB_ERR_TAPS},
        {"phases 8", [](RabConfig &c) { c.phases = 8; }, RAB_ERR_PHASES},
        {"input rate 0", [](RabConfig &c) { c.input_rate = 0; }, RAB_ERR_RATE},
        {"output rate -1", [](RabConfig &c) { c.output_rate = -1; }, RAB_ERR_RATE},
        {"input rate NaN", [](RabConfig &c) { c.input_rate = std::nan(""); }, RAB_ERR_RATE},
        {"output rate infinite", [](RabConfig &c) { c.output_rate = INFINITY; }, RAB_ERR_RATE},
        {"target 0", [](RabConfig &c) { c.target_ms = 0; }, RAB_ERR_SETTINGS},
        {"target NaN", [](RabConfig &c) { c.target_ms = std::nan(""); }, RAB_ERR_SETTINGS},
        {"smoothing negative", [](RabConfig &c) { c.smoothing_ms = -100; }, RAB_ERR_SETTINGS},
        {"slew negative", [](RabConfig &c) { c.slew_pct_per_s = -1; }, RAB_ERR_SETTINGS},
        {"correction bound 1", [](RabConfig &c) { c.max_correction = 1; }, RAB_ERR_SETTINGS},
        {"gain infinite", [](RabConfig &c) { c.kp = INFINITY; }, RAB_ERR_SETTINGS},
        {"the 2^40-frame ring", [](RabConfig &c) { c.max_ms = 1e15; }, RAB_ERR_RING_ALLOC},
        {"host values", [](RabConfig &) {}, RAB_OK},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RabConfig c = host_config();
        k.change(c);
        RabBuffer rb;
        std::memset(&rb, 0x77, sizeof rb);
        EXPECT_EQ(rab_init(&rb, &c), k.code);
        if (k.code != RAB_OK) {
            EXPECT_EQ(rb.table, nullptr);
            EXPECT_EQ(rb.ring, nullptr);
            EXPECT_EQ(rab_push(&rb, std::vector<i16>(64).data(), 32), 0);
        }
        rab_free(&rb);
    }
    RabConfig c = host_config();
    RabBuffer rb{};
    EXPECT_EQ(rab_init(nullptr, &c), RAB_ERR_NULL);
    EXPECT_EQ(rab_init(&rb, nullptr), RAB_ERR_NULL);
}

TEST(RabInit, AFailedAllocationLeavesNothingBehind) {
    const RabConfig c = host_config();
    for (long fail_at : {0L, 1L}) {
        RabBuffer rb{};
        i32 code;
        long live;
        {
            AllocWindow w(fail_at);
            code = rab_init(&rb, &c);
            live = s_live;
        }
        EXPECT_EQ(code, fail_at == 0 ? RAB_ERR_TABLE_ALLOC : RAB_ERR_RING_ALLOC);
        EXPECT_EQ(live, 0) << "the table must be freed when the ring fails";
        EXPECT_EQ(rb.table, nullptr);
        EXPECT_EQ(rb.ring, nullptr);
        rab_free(&rb);
    }
    // A good init makes exactly the two allocations, and rab_free gives both back.
    RabBuffer rb{};
    AllocWindow w;
    ASSERT_EQ(rab_init(&rb, &c), RAB_OK);
    EXPECT_EQ(s_allocs, 2);
    rab_free(&rb);
    EXPECT_EQ(s_live, 0);
    rab_free(&rb); // cleared pointers: a second free is harmless
    rab_free(nullptr);
}

TEST(RabInit, RingSizeAndStartingState) {
    struct Case {
        const char *what;
        RabConfig cfg;
        i64 capacity;
        double read_pos;
        double step;
    } cases[] = {
        // (280 x 44.1) + 32 + 2
        {"host values", host_config(), 12382, 15, 1.0},
        // (280 x 48) + 34
        {"defaults", with(host_config(), 2, 48000, 48000, 32, 512, 180, 280), 13474, 15, 1.0},
        // target + 40 = 290 ms beats the maximum: 12,789 + 34
        {"target 250", with(host_config(), 2, 44100, 44100, 32, 512, 250, 280), 12823, 15, 1.0},
        // 60 ms at 1 kHz + 4 + 2; reads start at frame half - 1 = 1
        {"1 kHz, 4 taps", ms_config(), 66, 1, 1.0},
        // 45.9 x 48 = 2,203.2 frames, truncated, + 10; step 48,000 / 44,100
        {"48 kHz in", with(host_config(), 1, 48000, 44100, 8, 16, 5, 45.9), 2213, 3, 48000.0 / 44100},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Buffer b(k.cfg);
        EXPECT_EQ(b.rb.capacity, k.capacity);
        EXPECT_EQ(b.rb.read_pos, k.read_pos);
        EXPECT_EQ(b.rb.step, k.step);
        EXPECT_EQ(b.rb.write_pos, 0u);
        EXPECT_EQ(b.rb.gain, 0.0);
        EXPECT_EQ(b.rb.primed, 0);
        EXPECT_EQ(rab_fill_ms(&b.rb), 0.0);
    }
}

TEST(RabInit, FilterRowsAreUnityGainBlackmanSincs) {
    // Hand-worked rows for 4 taps at phases 0 and 8 of 16 (x = -1, 0, 1, 2 and -1.5 .. 1.5), at
    // fc = 0.92 and at 0.92 x 44,100 / 48,000.
    struct Case {
        double in, out;
        float row0[4], row8[4];
    } cases[] = {
        {44100,
         44100,
         {0.027638f, 0.944724f, 0.027638f, 0.0f},
         {-0.013787f, 0.513787f, 0.513787f, -0.013787f}},
        {48000,
         44100,
         {0.053432f, 0.893137f, 0.053432f, 0.0f},
         {-0.011246f, 0.511246f, 0.511246f, -0.011246f}},
    };
    for (const Case &k : cases) {
        Buffer b(with(host_config(), 2, k.in, k.out, 4, 16, 20, 30));
        for (int t = 0; t < 4; ++t) {
            EXPECT_NEAR(b.rb.table[t], k.row0[t], 1e-6);
            EXPECT_NEAR(b.rb.table[8 * 4 + t], k.row8[t], 1e-6);
        }
    }
    Buffer b(host_config());
    for (int p = 0; p < 512; ++p) {
        double sum = 0;
        for (int t = 0; t < 32; ++t)
            sum += b.rb.table[p * 32 + t];
        ASSERT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
    }
    // Phase 0 reads the frame at the read position with the largest weight, and the last tap is at
    // the window's edge.
    EXPECT_EQ(std::max_element(b.rb.table, b.rb.table + 32) - b.rb.table, 15);
    EXPECT_EQ(b.rb.table[31], 0.0f);
}

// [SECTION] Output ----------------------------------------------------------------------------

TEST(RabOutput, SilenceBeforePrimingAndPrimingAtTheTarget) {
    Buffer b(host_config());
    b.push_const(7000, 12000);
    for (int i = 0; i < 4; ++i) {
        const std::vector<i16> out = b.pull(1024);
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](i16 s) { return s == 0; }));
    }
    EXPECT_EQ(b.rb.primed, 0);
    EXPECT_EQ(b.rb.read_pos, 15.0);
    EXPECT_EQ(b.rb.stats.underruns, 0u);
    EXPECT_EQ(b.rb.stats.pulled, 4096u);

    // 1 frame = 1 ms, reads start at frame 1: 20 frames are 19 ms, 21 are the 20 ms target.
    Buffer m(ms_config());
    m.push_const(20, 1000);
    EXPECT_EQ(m.pull(1)[0], 0);
    EXPECT_EQ(m.rb.stats.fill_ms, 19.0);
    EXPECT_EQ(m.rb.primed, 0);
    m.push_const(1, 1000);
    m.pull(1);
    EXPECT_EQ(m.rb.stats.fill_ms, 20.0);
    EXPECT_EQ(m.rb.primed, 1);
    EXPECT_EQ(m.rb.read_pos, 1.0 + m.rb.step); // one frame made; the step a little short of 1 after 19 ms
    EXPECT_LT(m.rb.step, 1.0);
    EXPECT_EQ(m.rb.stats.underruns, 0u);
}

TEST(RabOutput, DirectCurrentFadesInOver3msThenPassesUnchanged) {
    RabConfig c = host_config();
    c.kp = 0; // the step stays exactly 1
    Buffer b(c);
    b.push_const(7938 + 15 + 2048, 10000);
    const std::vector<i16> out = b.pull(1024);
    const double ramp = 1.0 / (0.003 * 44100); // 132.3 frames
    for (int j = 0; j < 1024; ++j) {
        const double want = 10000.0 * std::min(1.0, (j + 1) * ramp);
        ASSERT_NEAR(out[2 * j], want, 1.0) << "frame " << j;
        ASSERT_EQ(out[2 * j], out[2 * j + 1]);
    }
    EXPECT_EQ(b.rb.gain, 1.0);
    EXPECT_EQ(b.rb.read_pos, 15.0 + 1024);
}

TEST(RabOutput, StarvationRepeatsAFadingFrameThenRecoversWithoutRepriming) {
    RabConfig c = ms_config();
    c.kp = 0;
    c.input_rate = c.output_rate = 8000; // ramp 1 / 24 per frame
    c.target_ms = 10;                    // 80 frames
    Buffer b(c);
    b.push_const(121, -8000); // 120 frames past the first read position, 40 over the target
    std::vector<i16> out = b.pull(200);
    // Reads go from frame 1 while k + 2 < 121: 118 frames, then 82 starved ones.
    const i64 good = 118;
    ASSERT_EQ(b.rb.stats.underruns, (u64)(200 - good));
    EXPECT_NEAR(out[good - 1], -8000, 1);
    for (i64 j = good; j < 200; ++j) {
        const double want = -8000.0 * std::max(0.0, 1.0 - (double)(j - good + 1) / 24.0);
        ASSERT_NEAR(out[j], want, 1.0) << "frame " << j;
    }
    EXPECT_EQ(out[199], 0);
    EXPECT_EQ(b.rb.gain, 0.0);
    // Data returns: no priming wait, a fade back in, no more underruns.
    const u64 under = b.rb.stats.underruns;
    b.push_const(100, -8000);
    out = b.pull(40);
    EXPECT_EQ(b.rb.primed, 1);
    EXPECT_EQ(b.rb.stats.underruns, under);
    for (int j = 0; j < 40; ++j)
        ASSERT_NEAR(out[j], -8000.0 * std::min(1.0, (j + 1) / 24.0), 1.0) << j;
}

TEST(RabOutput, OverflowDropsTheOldestOnePerFrame) {
    Buffer b(ms_config());               // capacity 66, full at 62 frames buffered
    const i32 fill_to_full = 66 - 4 + 1; // read starts at 1: frame 63 is the first that finds it full
    b.push_const(fill_to_full, 100);
    EXPECT_EQ(b.rb.stats.overflows, 0u);
    std::vector<i16> ramp(250);
    for (int i = 0; i < 250; ++i)
        ramp[i] = (i16)(i * 100);
    rab_push(&b.rb, ramp.data(), 250);
    EXPECT_EQ(b.rb.stats.overflows, 250u);
    EXPECT_EQ(b.rb.read_pos, 1.0 + 250);
    EXPECT_EQ(b.rb.stats.pushed, (u64)fill_to_full + 250);
    EXPECT_EQ(rab_fill_ms(&b.rb), 62.0);
    // What comes out is the newest 62 frames, in order: the ramp from its frame 188 on, fading in
    // over 3 frames. The step barely moves off 1 in 40 frames, so the phase stays 0, whose
    // symmetric row gives a linear ramp back unchanged.
    const std::vector<i16> out = b.pull(40);
    for (int j = 0; j < 40; ++j)
        ASSERT_NEAR(out[j], (250 - 62 + j) * 100 * std::min(1.0, (j + 1) / 3.0), 2) << j;
}

TEST(RabOutput, FullScaleInputClampsInsteadOfWrapping) {
    RabConfig c = host_config();
    c.kp = 0;
    Buffer b(c);
    const i32 frames = 7938 + 15 + 4096 + 64;
    std::vector<i16> in((size_t)frames * 2);
    for (i32 n = 0; n < frames; ++n)
        in[2 * n] = in[2 * n + 1] = ((n / 50) & 1) ? -32768 : 32767;
    rab_push(&b.rb, in.data(), frames);
    b.pull(200); // past the fade-in
    const std::vector<i16> out = b.pull(4096);
    int top = 0, bottom = 0;
    for (i32 j = 0; j < 4096; ++j) {
        const i32 n = 15 + 200 + j; // the frame under the read position
        ASSERT_EQ(out[2 * j] > 0, in[2 * n] > 0) << "frame " << j;
        top += out[2 * j] == 32767;
        bottom += out[2 * j] == -32768;
    }
    // The filter's ringing overshoots full scale next to each edge.
    EXPECT_GT(top, 40);
    EXPECT_GT(bottom, 40);
}

TEST(RabOutput, EmptyCountsAndNullsDoNothing) {
    Buffer b(host_config());
    b.push_const(8000, 1);
    b.pull(64);
    const RabBuffer before = b.rb;
    i16 s[4] = {7, 7, 7, 7};
    EXPECT_EQ(rab_push(&b.rb, s, 0), 0);
    EXPECT_EQ(rab_push(&b.rb, s, -5), 0);
    EXPECT_EQ(rab_push(&b.rb, nullptr, 2), 0);
    EXPECT_EQ(rab_pull(&b.rb, s, 0), 0);
    EXPECT_EQ(rab_pull(&b.rb, s, -1), 0);
    EXPECT_EQ(rab_pull(&b.rb, nullptr, 2), 0);
    EXPECT_EQ(rab_push(nullptr, s, 2), 0);
    EXPECT_EQ(rab_pull(nullptr, s, 2), 0);
    EXPECT_EQ(s[0], 7);
    EXPECT_EQ(b.rb.write_pos, before.write_pos);
    EXPECT_EQ(b.rb.read_pos, before.read_pos);
    EXPECT_EQ(b.rb.smoothed_error, before.smoothed_error);
    EXPECT_EQ(b.rb.correction, before.correction);
    EXPECT_EQ(b.rb.gain, before.gain);
    EXPECT_EQ(std::memcmp(&b.rb.stats, &before.stats, sizeof before.stats), 0);
    EXPECT_EQ(rab_fill_ms(nullptr), 0.0);
    RabStats st{};
    rab_get_stats(nullptr, &st);
    rab_get_stats(&b.rb, nullptr);
}

TEST(RabOutput, ABufferThatIsNotReadyGivesExactSilence) {
    // Never initialised; failed with a known channel count; failed without one.
    RabBuffer zeroed{};
    RabConfig mono = host_config();
    mono.channels = 1;
    mono.taps = 3;
    RabBuffer failed_mono{};
    ASSERT_EQ(rab_init(&failed_mono, &mono), RAB_ERR_TAPS);
    struct Case {
        RabBuffer *rb;
        i32 written; // samples
    } cases[] = {{&zeroed, 0}, {&failed_mono, 1024}};
    for (const Case &k : cases) {
        std::vector<i16> out(2048 + 8, 0x1234);
        const i32 got = rab_pull(k.rb, out.data(), 1024);
        EXPECT_EQ(got, k.written ? 1024 : 0);
        for (i32 i = 0; i < (i32)out.size(); ++i)
            ASSERT_EQ(out[i], i < k.written ? 0 : 0x1234) << i;
    }
}

TEST(RabOutput, PushAndPullNeverAllocate) {
    Buffer b(host_config());
    std::vector<i16> in(735 * 2, 300), out(1024 * 2);
    AllocWindow w;
    for (int i = 0; i < 200; ++i) {
        rab_push(&b.rb, in.data(), 735);
        if (i % 3 != 2) rab_pull(&b.rb, out.data(), 1024);
    }
    EXPECT_EQ(s_allocs, 0);
}

// [SECTION] The controller --------------------------------------------------------------------

TEST(RabController, TheDeadBandHoldsFromRestAndTheErrorDecaysBackIntoIt) {
    for (i32 extra : {0, 40}) { // 180 ms and 180.9 ms: both inside 180 +- 1
        Buffer b(host_config());
        b.push_const(7938 + 15 + extra, 500);
        for (int i = 0; i < 30; ++i) {
            b.pull(1024);
            b.push_const(1024, 500);
            ASSERT_EQ(b.rb.smoothed_error, 0.0);
            ASSERT_EQ(b.rb.correction, 0.0);
            ASSERT_EQ(b.rb.step, 1.0);
        }
        EXPECT_EQ(b.rb.read_pos, 15.0 + 30 * 1024);
    }
    // 10 ms over for one pull, then back inside the band: the error and the correction fall away.
    Buffer b(host_config());
    b.push_const(7938 + 15 + 441, 500);
    b.pull(1024);
    b.push_const(1024 - 441, 500);
    const double peak = b.rb.smoothed_error;
    EXPECT_GT(peak, 0.0);
    EXPECT_GT(b.rb.correction, 0.0);
    double prev = peak;
    for (int i = 0; i < 60; ++i) {
        b.pull(1024);
        b.push_const(1024, 500);
        ASSERT_LT(std::fabs(rab_fill_ms(&b.rb) - 180.0), 1.0);
        ASSERT_LT(b.rb.smoothed_error, prev);
        ASSERT_GE(b.rb.smoothed_error, 0.0);
        prev = b.rb.smoothed_error;
    }
    EXPECT_LT(b.rb.smoothed_error, peak * 1e-5);
    EXPECT_LT(b.rb.correction, 1e-7);
}

TEST(RabController, A270msFillSaturatesAtTheBoundUnderTheSlewLimit) {
    Buffer b(host_config());
    b.push_const(11907 + 15, 500); // 270 ms: error +0.5, 0.02 x 0.5 = 0.01 wanted, bounded to 0.005
    const double per_pull = 0.0075 * (1024.0 / 44100); // 0.75 % a second, over 23.2 ms
    int reached = 0;
    for (int i = 1; i <= 40; ++i) {
        b.pull(1024);
        b.push_const(1024, 500);
        const double want = std::min(0.005, i * per_pull);
        ASSERT_NEAR(b.rb.correction, want, 1e-15) << "pull " << i;
        ASSERT_EQ(b.rb.stats.correction, b.rb.correction);
        ASSERT_NEAR(b.rb.step, 1 + b.rb.correction, 1e-15);
        if (!reached && b.rb.correction == 0.005) reached = i;
    }
    EXPECT_EQ(reached, 29); // 29 x 1,024 frames: 0.673 s of audio
    EXPECT_GT(b.rb.stats.fill_ms, 260.0);
}

// A 735-frame producer 'offset' fast against a 1,024-frame consumer for 80 s, the last 30 s
// measured (the loop's time constant is target / kp = 9 s). With the proportional path alone the
// fill holds a standing error: it settles at target x (1 + offset / kp), not at the target. Before
// priming the correction already slews towards -0.5 %; it must never leave its bound, nor move
// faster than 0.75 % a second.
TEST(RabController, AnOffsetProducerSettlesWithinTheBounds) {
    for (double offset : {0.003, -0.003}) {
        SCOPED_TRACE(offset);
        Buffer b(host_config());
        std::vector<i16> in(735 * 2), out(1024 * 2);
        for (int i = 0; i < 735; ++i)
            in[2 * i] = in[2 * i + 1] = (i16)(8000 * std::sin(i * 0.05));
        const double push_period = 735 / (44100 * (1 + offset)), pull_period = 1024 / 44100.0;
        const double slew = 0.0075 * 1024 / 44100 + 1e-15;
        double next_push = 0, next_pull = 0, prev_corr = 0;
        std::vector<double> fills;
        double corr_sum = 0;
        while (next_pull < 80.0) {
            if (next_push <= next_pull) {
                rab_push(&b.rb, in.data(), 735);
                next_push += push_period;
                continue;
            }
            rab_pull(&b.rb, out.data(), 1024);
            next_pull += pull_period;
            ASSERT_LE(std::fabs(b.rb.correction), 0.005);
            ASSERT_LE(std::fabs(b.rb.correction - prev_corr), slew);
            prev_corr = b.rb.correction;
            if (next_pull > 50.0) {
                fills.push_back(b.rb.stats.fill_ms);
                corr_sum += b.rb.correction;
            }
        }
        const double expected = 180.0 * (1 + offset / 0.02); // 207 ms fast, 153 ms slow
        double mean = 0;
        for (double f : fills)
            mean += f;
        mean /= (double)fills.size();
        std::sort(fills.begin(), fills.end());
        EXPECT_NEAR(mean, expected, 1.0);
        EXPECT_NEAR(fills[fills.size() / 100], expected, 10.0);
        EXPECT_NEAR(fills[fills.size() * 99 / 100], expected, 10.0);
        EXPECT_NEAR(corr_sum / (double)fills.size(), offset, 5e-5);
        EXPECT_EQ(b.rb.primed, 1);
        EXPECT_EQ(b.rb.stats.underruns, 0u);
        EXPECT_EQ(b.rb.stats.overflows, 0u);
    }
}

} // namespace
