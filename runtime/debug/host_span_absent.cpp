// Stand-in for the host span ring until the diagnostics are built: the clock runs, nothing is kept.
#include <chrono>

#include "debug.h"

extern "C" {
u64 host_span_begin(void) {
    using clock = std::chrono::steady_clock;
    static const clock::time_point origin = clock::now();
    return u64(std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - origin).count());
}
void host_span_end(int, u64, int) {}
}
