// The latency ring: for every host frame the moments its input was sampled, pacing ended and the
// swap began and ended, so that tools can see input-to-display latency and cadence. The emulation
// thread begins entries, presenters may mark them from another thread, and readers on a third see
// an entry either as it was or complete: its sequence is withdrawn while it is re-initialised.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "host_diag.h"
#include "perf_counter.h"

namespace {

constexpr u64 kEntries = 4096;
constexpr u64 kNoSequence = ~0ull;

struct Entry {
    std::atomic<u64> stamp[4]; // input, paced, swap_begin, swap_end; 0 not stamped
    std::atomic<u64> sequence;
};
static_assert(sizeof(Entry) == 40);

Entry s_ring[kEntries];
std::atomic<u64> s_head{0}; // entries begun
char s_backend[16];
std::atomic<int> s_present_mode{0};

// Stamps come from the performance counter, whose read costs a third of the monotonic clock's;
// its rate is asked only where stamps become times.
u64 host_now() { return psx_perf_counter(); }
u64 (*s_now)(void) = host_now;
u64 s_test_ticks_per_second; // 0: the counter's own rate

u64 ticks_per_second() { return s_test_ticks_per_second ? s_test_ticks_per_second : psx_perf_frequency(); }

// An entry as a reader takes it: false when it no longer (or does not yet) hold sequence seq.
struct Stamps {
    u64 v[4];
};
bool read_entry(u64 seq, Stamps *out) {
    const Entry &e = s_ring[seq % kEntries];
    if (e.sequence.load(std::memory_order_acquire) != seq) return false;
    for (int i = 0; i < 4; ++i)
        out->v[i] = e.stamp[i].load(std::memory_order_acquire);
    return e.sequence.load(std::memory_order_acquire) == seq;
}

double to_us(u64 ticks) { return static_cast<double>(ticks) * 1e6 / static_cast<double>(ticks_per_second()); }

// A difference of two stamps when both are set and the later is not earlier.
void add_span(std::vector<double> &series, u64 from, u64 to) {
    if (from && to && to >= from && series.size() < kEntries) series.push_back(to_us(to - from));
}

// snprintf's contract over a text built whole: what fits, always terminated, the full length.
int emit(char *buf, int size, const std::string &text) {
    if (size < 0) return 0;
    return std::snprintf(buf, static_cast<size_t>(buf ? size : 0), "%s", text.c_str());
}

} // namespace

extern "C" {

void latency_ring_set_present_mode(int swap_interval) { s_present_mode.store(swap_interval, std::memory_order_release); }

void latency_ring_set_backend(const char *name) {
    if (!name) return;
    std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

u64 latency_ring_frame_begin(void) {
    const u64 seq = s_head.load(std::memory_order_relaxed);
    Entry &e = s_ring[seq % kEntries];
    e.sequence.store(kNoSequence, std::memory_order_release);
    for (auto &st : e.stamp)
        st.store(0, std::memory_order_release);
    const u64 now = s_now();
    e.stamp[0].store(now, std::memory_order_release);
    e.sequence.store(seq, std::memory_order_release);
    s_head.store(seq + 1, std::memory_order_release);
    return now;
}

u64 latency_ring_mark(int phase) {
    const u64 head = s_head.load(std::memory_order_acquire);
    if (phase < 1 || phase > 3 || head == 0) return head;
    const u64 now = s_now();
    s_ring[(head - 1) % kEntries].stamp[phase].store(now, std::memory_order_release);
    return now;
}

void latency_ring_restamp_input(void) {
    const u64 head = s_head.load(std::memory_order_acquire);
    if (head) s_ring[(head - 1) % kEntries].stamp[0].store(s_now(), std::memory_order_release);
}

int latency_ring_summary_json(char *buf, int size, int frames) {
    const u64 head = s_head.load(std::memory_order_acquire);
    const u64 n = std::min<u64>({frames > 0 ? static_cast<u64>(frames) : 240, head, kEntries});
    std::vector<double> series[4];
    for (u64 seq = head - n; seq < head; ++seq) {
        Stamps s, prev;
        if (!read_entry(seq, &s)) continue;
        if (seq > 0 && read_entry(seq - 1, &prev)) add_span(series[0], prev.v[0], s.v[0]);
        add_span(series[1], s.v[0], s.v[2]);
        add_span(series[2], s.v[2], s.v[3]);
        add_span(series[3], s.v[0], s.v[1]);
    }
    static const char *const kNames[] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    char line[256];
    std::snprintf(line, sizeof line, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend,
                  s_present_mode.load(std::memory_order_acquire), static_cast<unsigned long long>(head));
    std::string text = line;
    for (int i = 0; i < 4; ++i) {
        std::vector<double> &v = series[i];
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v)
            sum += x;
        const size_t c = v.size();
        const double mean = c ? sum / static_cast<double>(c) : 0, lo = c ? v.front() : 0, hi = c ? v.back() : 0,
                     p50 = c ? v[c / 2] : 0, p95 = c ? v[static_cast<size_t>(static_cast<double>(c) * 0.95)] : 0;
        std::snprintf(line, sizeof line,
                      "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,"
                      "\"n\":%d}",
                      i ? "," : "", kNames[i], mean, lo, hi, p50, p95, static_cast<int>(c));
        text += line;
    }
    text += "}";
    return emit(buf, size, text);
}

int latency_ring_dump_json(char *buf, int size, int frames) {
    const u64 head = s_head.load(std::memory_order_acquire);
    const u64 n = std::min<u64>({frames > 0 ? static_cast<u64>(frames) : 120, head, kEntries});
    std::string text = "[";
    bool first = true;
    u64 base = 0;
    for (u64 seq = head - n; seq < head; ++seq) {
        if (static_cast<long long>(size) - static_cast<long long>(text.size()) < 128) break;
        Stamps s;
        if (!read_entry(seq, &s)) continue;
        if (first) base = s.v[0];
        double us[4];
        for (int i = 0; i < 4; ++i)
            us[i] = s.v[i] ? (s.v[i] >= base ? to_us(s.v[i] - base) : -to_us(base - s.v[i])) : -1.0;
        char obj[200];
        std::snprintf(obj, sizeof obj, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                      first ? "" : ",", static_cast<unsigned long long>(seq), us[0], us[1], us[2], us[3]);
        text += obj;
        first = false;
    }
    text += "]";
    return emit(buf, size, text);
}

void latency_ring_set_clock_for_test(u64 (*now)(void), u64 ticks_per_second) {
    s_now = now ? now : host_now;
    s_test_ticks_per_second = now && ticks_per_second ? ticks_per_second : 0;
}

void latency_ring_clear_for_test(void) {
    for (Entry &e : s_ring) {
        e.sequence.store(kNoSequence, std::memory_order_relaxed);
        for (auto &st : e.stamp)
            st.store(0, std::memory_order_relaxed);
    }
    s_head.store(0, std::memory_order_release);
    s_backend[0] = 0;
    s_present_mode.store(0, std::memory_order_release);
}

} // extern "C"
