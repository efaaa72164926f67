// The performance counter against the monotonic clock: it never goes back, and its ticks over an
// interval, divided by its rate, give the interval's length.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "perf_counter.h"

TEST(PerfCounter, TicksOverTheRateAreSeconds) {
    const u64 f = psx_perf_frequency();
    ASSERT_GT(f, 1000000u);
    EXPECT_EQ(psx_perf_frequency(), f) << "measured once";
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const u64 c0 = psx_perf_counter();
    u64 last = c0;
    for (int i = 0; i < 100000; ++i) {
        const u64 c = psx_perf_counter();
        ASSERT_GE(c, last);
        last = c;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const u64 c1 = psx_perf_counter();
    const auto t1 = Clock::now();
    const double clock_s = std::chrono::duration<double>(t1 - t0).count();
    const double counter_s = static_cast<double>(c1 - c0) / static_cast<double>(f);
    // The two reads at each end are adjacent; 2 % leaves room for a preemption between them.
    EXPECT_NEAR(counter_s, clock_s, clock_s * 0.02);
}
