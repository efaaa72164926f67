// The render thread's clock: the monotonic clock in nanoseconds and timed waits of the length
// asked for, unless a test installed a clock of its own.
#include <atomic>
#include <ctime>

#include "platform.h"

namespace {
std::atomic<const PsxWaitClock *> s_clock{nullptr};

u64 host_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}
} // namespace

extern "C" void psx_wait_clock_install(const PsxWaitClock *clock) {
    s_clock.store(clock, std::memory_order_release);
}

extern "C" u64 psx_wait_clock_now_ns(void) {
    const PsxWaitClock *c = s_clock.load(std::memory_order_acquire);
    return c && c->now_ns ? c->now_ns(c->user) : host_now_ns();
}

extern "C" u32 psx_wait_clock_wait_ms(u32 requested_ms) {
    const PsxWaitClock *c = s_clock.load(std::memory_order_acquire);
    return c && c->wait_ms ? c->wait_ms(c->user, requested_ms) : requested_ms;
}
