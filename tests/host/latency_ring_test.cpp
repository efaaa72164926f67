// The latency ring over a clock the test steps by hand: the four series of the summary with their
// order statistics worked out by hand, entries missing stamps, marks before the first frame, the
// dump's relative times and its room rule, the ring wrapping, and a reader racing the writers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "host_diag.h"

namespace {

u64 s_clock;
u64 test_now() { return s_clock; }

struct LatencyRing : testing::Test {
    void SetUp() override {
        latency_ring_clear_for_test();
        latency_ring_set_clock_for_test(test_now, 1000000); // a tick is a microsecond
        s_clock = 1000;
    }
    void TearDown() override {
        latency_ring_set_clock_for_test(nullptr, 0);
        latency_ring_clear_for_test();
    }
    // One frame: input at the clock, then paced, swap begin and swap end after the given delays
    // (negative: not stamped); the clock ends at input + period.
    static void frame(int paced, int swap_begin, int swap_end, u64 period) {
        const u64 t0 = s_clock;
        latency_ring_frame_begin();
        const int at[] = {paced, swap_begin, swap_end};
        for (int phase = 1; phase <= 3; ++phase)
            if (at[phase - 1] >= 0) s_clock = t0 + static_cast<u64>(at[phase - 1]), latency_ring_mark(phase);
        s_clock = t0 + period;
    }
    static nlohmann::ordered_json summary(int frames) {
        char buf[2048];
        const int n = latency_ring_summary_json(buf, sizeof buf, frames);
        EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
        return nlohmann::ordered_json::parse(buf);
    }
    static std::string dump(int size, int frames) {
        std::vector<char> buf(static_cast<size_t>(size) + 1);
        const int n = latency_ring_dump_json(buf.data(), size, frames);
        EXPECT_EQ(n, static_cast<int>(std::string(buf.data()).size()));
        return buf.data();
    }
};

TEST_F(LatencyRing, BeforeTheFirstFrameMarksAreIgnoredAndEverythingIsZero) {
    EXPECT_EQ(latency_ring_mark(1), 0u);
    latency_ring_restamp_input();
    const auto j = summary(0);
    EXPECT_EQ(j["frames"], 0);
    for (const char *s : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"}) {
        EXPECT_EQ(j[s]["n"], 0);
        EXPECT_EQ(j[s]["mean_us"], 0.0);
    }
    EXPECT_EQ(dump(4096, 0), "[]");
}

TEST_F(LatencyRing, SummarySeriesInOrderWithTheirStatistics) {
    latency_ring_set_backend("opengl-with-a-long-name"); // kept to 15 characters
    latency_ring_set_backend(nullptr);
    latency_ring_set_present_mode(1);
    // Inputs at 1000, 17000, 34000, 49000, 69000 µs.
    frame(100, 2000, 2500, 16000);
    frame(200, 3000, 3100, 17000);
    frame(300, -1, -1, 15000); // no swap: input_to_paced only
    frame(400, 1000, 1600, 20000);
    frame(500, 4000, 4200, 16000);
    EXPECT_EQ(latency_ring_mark(4), 5u); // an unknown phase answers the head

    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "{\"backend\":\"opengl-with-a-l\",\"present_mode\":1,\"frames\":5,"
                      "\"frame_period\":{\"mean_us\":17000.0,\"min_us\":15000.0,\"max_us\":20000.0,\"p50_us\":17000.0,"
                      "\"p95_us\":20000.0,\"n\":4},"
                      "\"input_to_swap\":{\"mean_us\":2500.0,\"min_us\":1000.0,\"max_us\":4000.0,\"p50_us\":3000.0,"
                      "\"p95_us\":4000.0,\"n\":4},"
                      "\"swap_block\":{\"mean_us\":350.0,\"min_us\":100.0,\"max_us\":600.0,\"p50_us\":500.0,"
                      "\"p95_us\":600.0,\"n\":4},"
                      "\"input_to_paced\":{\"mean_us\":300.0,\"min_us\":100.0,\"max_us\":500.0,\"p50_us\":300.0,"
                      "\"p95_us\":500.0,\"n\":5}}");
    // The newest two: the first of them still finds its predecessor for its period.
    const auto two = summary(2);
    EXPECT_EQ(two["frame_period"]["n"], 2);
    EXPECT_EQ(two["frame_period"]["min_us"], 15000.0);
    // A short buffer gets what fits and the whole length.
    char small[10];
    EXPECT_EQ(latency_ring_summary_json(small, sizeof small, 0), static_cast<int>(std::string(buf).size()));
    EXPECT_STREQ(small, "{\"backend");
    EXPECT_EQ(latency_ring_summary_json(nullptr, 0, 0), static_cast<int>(std::string(buf).size()));

    EXPECT_EQ(dump(4096, 3), "[{\"f\":2,\"input\":0.0,\"paced\":300.0,\"swap_begin\":-1.0,\"swap_end\":-1.0},"
                             "{\"f\":3,\"input\":15000.0,\"paced\":15400.0,\"swap_begin\":16000.0,\"swap_end\":16600.0},"
                             "{\"f\":4,\"input\":35000.0,\"paced\":35500.0,\"swap_begin\":39000.0,\"swap_end\":39200.0}]");
    // Writing stops once fewer than 128 bytes are left.
    EXPECT_EQ(dump(180, 3), "[{\"f\":2,\"input\":0.0,\"paced\":300.0,\"swap_begin\":-1.0,\"swap_end\":-1.0}]");
    EXPECT_EQ(dump(100, 3), "[]");

    // A late input sample moves the newest entry's input.
    s_clock = 70000;
    latency_ring_restamp_input();
    EXPECT_EQ(summary(1)["input_to_paced"]["n"], 0); // paced now precedes the input
}

TEST_F(LatencyRing, AfterTheRingWrapsOnlyHeldEntriesCount) {
    for (int i = 0; i < 5000; ++i)
        frame(10, 20, 30, 1000);
    const auto j = summary(5000);
    EXPECT_EQ(j["frames"], 5000);
    EXPECT_EQ(j["input_to_paced"]["n"], 4096);
    EXPECT_EQ(j["frame_period"]["n"], 4095); // the oldest's predecessor is overwritten
    const std::string text = dump(1 << 20, 5000);
    const auto d = nlohmann::json::parse(text);
    ASSERT_EQ(d.size(), 4096u);
    EXPECT_EQ(d.front()["f"], 904);
    EXPECT_EQ(d.back()["f"], 4999);
    EXPECT_EQ(d.back()["input"], 4095 * 1000.0);
}

TEST_F(LatencyRing, AReaderNeverSeesAHalfWrittenEntry) {
    latency_ring_set_clock_for_test(nullptr, 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            latency_ring_frame_begin();
            latency_ring_mark(1);
            latency_ring_mark(2);
            latency_ring_mark(3);
        }
        done = true;
    });
    int reads = 0;
    std::vector<char> buf(1 << 20);
    while (!done || reads < 3) {
        latency_ring_dump_json(buf.data(), static_cast<int>(buf.size()), 4096);
        for (const auto &e : nlohmann::json::parse(buf.data())) {
            const double in = e["input"];
            for (const char *k : {"paced", "swap_begin", "swap_end"}) {
                const double t = e[k];
                if (t != -1.0) {
                    ASSERT_GE(t, in) << k;
                }
            }
        }
        ++reads;
    }
    writer.join();
}

} // namespace
