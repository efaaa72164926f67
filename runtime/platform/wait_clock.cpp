// The render thread's clock: the monotonic clock in nanoseconds, timed waits of the length asked
// for and short sleeps, unless a test installed a clock of its own.
#include <atomic>
#include <cerrno>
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

extern "C" void psx_wait_clock_sleep_micros(u32 us) {
    const PsxWaitClock *c = s_clock.load(std::memory_order_acquire);
    if (c && c->sleep_us) {
        c->sleep_us(c->user, us);
        return;
    }
    if (us == 0) return;
    timespec left = {(time_t)(us / 1000000u), (long)(us % 1000000u) * 1000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
