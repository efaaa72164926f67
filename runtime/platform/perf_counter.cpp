// The host's performance counter (perf_counter.h). The TSC is used only where the processor says
// it runs at a constant rate through power states; its rate is the ratio of TSC ticks to monotonic
// nanoseconds between a point taken at start-up and one taken at the first request, at least
// 10 ms apart, so that the measurement's own jitter stays well under a tenth of a percent.
#include <atomic>
#include <ctime>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <x86intrin.h>
#define PSX_PERF_TSC 1
#endif

#include "perf_counter.h"

namespace {

u64 mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

#ifdef PSX_PERF_TSC
bool invariant_tsc() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u) return false;
    __get_cpuid(0x80000007u, &a, &b, &c, &d);
    return (d >> 8) & 1u;
}

struct Origin {
    bool tsc;
    u64 ticks, ns;
};
const Origin s_origin = [] {
    const bool tsc = invariant_tsc();
    return Origin{tsc, tsc ? __rdtsc() : 0, mono_ns()};
}();
std::atomic<u64> s_frequency{0};
#endif

} // namespace

extern "C" u64 psx_perf_counter(void) {
#ifdef PSX_PERF_TSC
    if (s_origin.tsc) return __rdtsc();
#endif
    return mono_ns();
}

extern "C" u64 psx_perf_frequency(void) {
#ifdef PSX_PERF_TSC
    if (!s_origin.tsc) return 1000000000ull;
    if (const u64 f = s_frequency.load(std::memory_order_acquire)) return f;
    u64 ns, ticks;
    do {
        ns = mono_ns();
        ticks = __rdtsc();
    } while (ns - s_origin.ns < 10000000ull);
    const double rate = static_cast<double>(ticks - s_origin.ticks) * 1e9 / static_cast<double>(ns - s_origin.ns);
    const u64 f = rate >= 1.0 ? static_cast<u64>(rate + 0.5) : 1000000000ull;
    u64 expected = 0;
    s_frequency.compare_exchange_strong(expected, f, std::memory_order_acq_rel);
    return s_frequency.load(std::memory_order_acquire);
#else
    return 1000000000ull;
#endif
}
