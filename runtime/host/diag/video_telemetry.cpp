// Video telemetry: the intervals between successful presents, turned into cadence figures for
// tools. Presenters report from their own thread; readers on another retry while the version is
// odd or changes under them, so neither side ever takes a lock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "host.h"
#include "host_diag.h"

namespace {

// Successful presents append microsecond intervals to a ring guarded by a sequence counter: the
// presenter makes it odd, writes, then makes it even again. A reader copies the newest intervals,
// rechecks the counter, and only then sorts and summarises its private copy. A reset travels the
// other way, as a flag that the next successful present consumes, so readers never write the ring
// themselves. Presents must not overlap each other, since two writers at once could make the
// counter even in mid-write.
constexpr u32 kCadenceRing = 4096;
constexpr int kTries = 3;

std::atomic<u32> s_cadence_version{0}; // odd while the ring is written
std::atomic<u32> s_intervals[kCadenceRing];
std::atomic<u64> s_interval_count{0};
std::atomic<u64> s_last_present_us{0};
std::atomic<int> s_have_last{0};
std::atomic<int> s_reset_pending{0};

u64 steady_us() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// The newest intervals within the window, copied under the ring's version; false when the ring
// changed during every try.
bool collect(int window_ms, u32 *out, u32 *count, u64 *sum) {
    // A window below 1 ms means no limit, leaving only the ring's capacity to bound the result.
    const u64 limit = window_ms >= 1 ? static_cast<u64>(window_ms) * 1000 : ~0ull;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const u32 v1 = s_cadence_version.load(std::memory_order_acquire);
        if (v1 & 1) continue;
        const u64 total = s_interval_count.load(std::memory_order_relaxed);
        const u64 held = std::min<u64>(total, kCadenceRing);
        u32 n = 0;
        u64 s = 0;
        for (u64 i = 0; i < held; ++i) {
            // The count keeps growing past the ring size, so the remainder finds the slot: with
            // 5000 recorded, the newest is at 4999 % 4096 = 903.
            const u32 v = s_intervals[(total - 1 - i) % kCadenceRing].load(std::memory_order_relaxed);
            // Stops at the first interval that does not fit: of three 40000 us intervals, a 100 ms
            // window keeps two. A newest interval longer than the window leaves none.
            if (s + v > limit) break;
            s += v;
            out[n++] = v;
        }
        // Pairs with the writer's release fence: if the copy picked up any value of a newer write,
        // the recheck sees a changed version and the copy is dropped.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s_cadence_version.load(std::memory_order_relaxed) != v1) continue;
        *count = n;
        *sum = s;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

void psx_video_telemetry_present_at(int ok, u64 time_us) {
    // A failed present leaves the last time alone, so the next interval spans it.
    if (!ok) return;
    s_cadence_version.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // The present that takes up a reset records no interval; it only starts the next one.
    if (s_reset_pending.exchange(0, std::memory_order_relaxed)) {
        s_interval_count.store(0, std::memory_order_relaxed);
    } else if (s_have_last.load(std::memory_order_relaxed)) {
        const u64 last = s_last_present_us.load(std::memory_order_relaxed);
        if (last < time_us) {
            const u64 d = time_us - last;
            const u64 n = s_interval_count.load(std::memory_order_relaxed);
            // Beyond about 71.6 minutes the value saturates instead of wrapping to a small one.
            s_intervals[n % kCadenceRing].store(d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(d),
                                                std::memory_order_relaxed);
            s_interval_count.store(n + 1, std::memory_order_relaxed);
        }
    }
    s_last_present_us.store(time_us, std::memory_order_relaxed);
    s_have_last.store(1, std::memory_order_relaxed);
    s_cadence_version.fetch_add(1, std::memory_order_release);
}

void psx_video_telemetry_present(int ok) { psx_video_telemetry_present_at(ok, steady_us()); }

void psx_video_telemetry_cadence(int window_ms, int reset, PsxPresentCadence *out) {
    PsxPresentCadence r{};
    u32 v[kCadenceRing]; // 16 KiB of the caller's stack
    u32 n = 0;
    u64 sum = 0;
    const bool ok = collect(window_ms, v, &n, &sum);
    // Requested after the copy, so this caller still gets the old figures.
    if (reset) s_reset_pending.store(1, std::memory_order_relaxed);
    if (ok) {
        // Valid with zero swaps means a stable read that found no intervals.
        r.valid = 1;
        if (n) {
            std::sort(v, v + n);
            r.swaps = n;
            r.span_ms = static_cast<double>(sum) / 1000.0;
            r.fps = sum ? static_cast<double>(n) * 1e6 / static_cast<double>(sum) : 0.0;
            r.mean_us = static_cast<u32>(sum / n);
            r.p50_us = v[n / 2];
            // The rank is 0.95 * (n - 1) rounded down, which stays in range: n = 10 gives 855 /
            // 100 = 8, n = 1 gives 0.
            r.p95_us = v[(95ull * n - 95) / 100];
            r.p99_us = v[(99ull * n - 99) / 100];
            r.max_us = v[n - 1];
            // Measured against the median, which a few long frames hardly move: at 16000 us,
            // intervals above 24000 us count.
            const double hitch = 1.5 * r.p50_us;
            for (u32 i = 0; i < n; ++i)
                r.hitches += v[i] > hitch;
        }
    }
    if (out) *out = r;
}

int psx_video_telemetry_cadence_json(int window_ms, int reset, char *buf, int size) {
    PsxPresentCadence c;
    psx_video_telemetry_cadence(window_ms, reset, &c);
    // Tested after the cadence call, so a requested reset still takes effect.
    if (size < 0) return 0;
    return std::snprintf(
        buf, buf ? static_cast<size_t>(size) : 0,
        "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
        "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
        "\"hitches\":%u",
        c.valid ? "true" : "false", c.swaps, c.span_ms, c.fps, c.mean_us, c.p50_us, c.p95_us, c.p99_us,
        c.max_us, c.hitches);
}

// Writes the ring's state from the calling thread, so no present may run meanwhile.
void psx_video_telemetry_clear_for_test(void) {
    s_cadence_version.fetch_add(1, std::memory_order_relaxed);
    s_interval_count.store(0);
    s_have_last.store(0);
    s_last_present_us.store(0);
    s_reset_pending.store(0);
    s_cadence_version.fetch_add(1, std::memory_order_release);
}

} // extern "C"
