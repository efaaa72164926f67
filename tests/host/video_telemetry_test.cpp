// Video telemetry over presents the test stamps by hand: the first interval, resets, the order
// statistics of a fixture worked out by hand, the window rule, the empty window, the exact JSON
// text and its member order, and a reader racing a writer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>

#include "host.h"
#include "host_diag.h"

namespace {

struct VideoTelemetry : testing::Test {
    void SetUp() override { psx_video_telemetry_clear_for_test(); }
    void TearDown() override { psx_video_telemetry_clear_for_test(); }
    // Successful presents at t0, then after each interval (µs).
    static void presents(u64 t0, std::initializer_list<u64> intervals) {
        psx_video_telemetry_present_at(1, t0);
        for (u64 d : intervals)
            psx_video_telemetry_present_at(1, t0 += d);
    }
    static PsxPresentCadence cadence(int window_ms, int reset = 0) {
        PsxPresentCadence c;
        psx_video_telemetry_cadence(window_ms, reset, &c);
        return c;
    }
    static std::string json(int window_ms) {
        char buf[512];
        const int n = psx_video_telemetry_cadence_json(window_ms, 0, buf, sizeof buf);
        EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
        return buf;
    }
};

TEST_F(VideoTelemetry, IntervalsStartAtTheSecondPresentAndAfterAReset) {
    psx_video_telemetry_present_at(1, 1000);
    EXPECT_EQ(cadence(0).swaps, 0u);
    EXPECT_EQ(cadence(0).valid, 1);
    psx_video_telemetry_present_at(0, 5000); // a failure stores nothing
    psx_video_telemetry_present_at(1, 17000);
    PsxPresentCadence c = cadence(0);
    EXPECT_EQ(c.swaps, 1u);
    EXPECT_EQ(c.p50_us, 16000u);
    psx_video_telemetry_present_at(1, 17000); // not later: no interval, still the last time
    EXPECT_EQ(cadence(0).swaps, 1u);

    EXPECT_EQ(cadence(0, 1).swaps, 1u); // the window is read before the reset takes effect
    psx_video_telemetry_present_at(1, 30000);
    EXPECT_EQ(cadence(0).swaps, 0u);
    psx_video_telemetry_present_at(1, 40000);
    c = cadence(0);
    EXPECT_EQ(c.swaps, 1u);
    EXPECT_EQ(c.max_us, 10000u);

    // An interval past 32 bits saturates.
    psx_video_telemetry_present_at(1, 40000 + 0x1'0000'0000ull);
    EXPECT_EQ(cadence(0).max_us, 0xFFFFFFFFu);
}

TEST_F(VideoTelemetry, OrderStatisticsAndHitchesOfHandWorkedFixtures) {
    struct Case {
        std::initializer_list<u64> intervals;
        int window_ms;
        u32 swaps, mean, p50, p95, p99, max, hitches;
    };
    // Sorted values v; p50 = v[n/2], p95 = v[(95n-95)/100], p99 = v[(99n-99)/100].
    const Case cases[] = {
        {{16000, 16000, 16000, 40000}, 0, 4, 22000, 16000, 16000, 16000, 40000, 1},
        // n = 20 of 1000..20000: p50 v[10] = 11000, p95 v[18] = 19000, p99 v[18] = 19000.
        {{20000, 1000, 19000, 2000, 18000, 3000, 17000, 4000, 16000, 5000,
          15000, 6000, 14000, 7000, 13000, 8000, 12000, 9000, 11000, 10000},
         0,
         20,
         10500,
         11000,
         19000,
         19000,
         20000,
         4},
        // 100 ms over 16.7 ms: five intervals sum to 83.5 ms, a sixth would reach 100.2 ms.
        {{16700, 16700, 16700, 16700, 16700, 16700, 16700, 16700},
         100,
         5,
         16700,
         16700,
         16700,
         16700,
         16700,
         0},
        // The newest interval alone already exceeds the window: nothing is taken.
        {{16000, 40000}, 30, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        psx_video_telemetry_clear_for_test();
        presents(1000, k.intervals);
        const PsxPresentCadence c = cadence(k.window_ms);
        SCOPED_TRACE(k.swaps);
        EXPECT_EQ(c.valid, 1);
        EXPECT_EQ(c.swaps, k.swaps);
        EXPECT_EQ(c.mean_us, k.mean);
        EXPECT_EQ(c.p50_us, k.p50);
        EXPECT_EQ(c.p95_us, k.p95);
        EXPECT_EQ(c.p99_us, k.p99);
        EXPECT_EQ(c.max_us, k.max);
        EXPECT_EQ(c.hitches, k.hitches);
    }
}

TEST_F(VideoTelemetry, JsonTextOfAFixtureAndOfTheEmptyWindow) {
    // The empty window divides nothing: every figure 0, still valid.
    EXPECT_EQ(json(0),
              "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":0,\"span_ms\":0.0,"
              "\"fps\":0.00,\"mean_us\":0,\"p50_us\":0,\"p95_us\":0,\"p99_us\":0,\"max_us\":0,\"hitches\":0");
    presents(500, {16000, 16000, 16000, 40000});
    // span 88.0 ms, fps 4 x 1e6 / 88000 = 45.4545...
    const std::string text = json(1000);
    EXPECT_EQ(text, "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":4,\"span_ms\":88.0,"
                    "\"fps\":45.45,\"mean_us\":22000,\"p50_us\":16000,\"p95_us\":16000,\"p99_us\":16000,"
                    "\"max_us\":40000,\"hitches\":1");
    const auto j = nlohmann::ordered_json::parse("{" + text + "}");
    std::string keys;
    for (const auto &item : j.items())
        keys += item.key() + ",";
    EXPECT_EQ(keys, "valid,measurement,swaps,span_ms,fps,mean_us,p50_us,p95_us,p99_us,max_us,hitches,");
    // snprintf's contract.
    char small[8];
    EXPECT_EQ(psx_video_telemetry_cadence_json(1000, 0, small, sizeof small), static_cast<int>(text.size()));
    EXPECT_STREQ(small, "\"valid\"");
    EXPECT_EQ(psx_video_telemetry_cadence_json(1000, 0, nullptr, 0), static_cast<int>(text.size()));
    EXPECT_EQ(psx_video_telemetry_cadence_json(1000, 0, small, -1), 0);
}

TEST_F(VideoTelemetry, AReaderRacingTheWriterSeesOnlyConsistentRecords) {
    constexpr int kReports = 100000;
    std::atomic<bool> go{false}, done{false};
    std::thread writer([&] {
        while (!go.load()) {
        }
        for (int k = 1; k <= kReports; ++k) {
            psx_video_telemetry_present_at(1, static_cast<u64>(k) * 1000);
        }
        done = true;
    });
    go = true;
    // A reader may lose every try while presents come back to back; once they stop it gets through.
    int consistent = 0;
    while (!done.load() || consistent == 0) {
        const PsxPresentCadence c = cadence(0);
        if (c.valid && c.swaps) {
            ASSERT_EQ(c.p50_us, 1000u);
            ASSERT_EQ(c.max_us, 1000u);
            ASSERT_EQ(c.mean_us, 1000u);
            ++consistent;
        }
    }
    writer.join();
    EXPECT_GT(consistent, 0);
    EXPECT_EQ(cadence(0).swaps, 4096u);
}

} // namespace
