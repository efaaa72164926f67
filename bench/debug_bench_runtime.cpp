// psx-runtime as the debug server's benchmark runs it: the same program over the demo title, with
// the calls of the safe point timed (the link wraps debug_server_poll, so the runtime's own code
// is unchanged) and a report for the benchmark, written to PSX_BENCH_REPORT: the run's speed as
// a multiple of real time between frames PSX_BENCH_FROM and PSX_BENCH_FRAMES (where the run then
// ends), by the clock and by the emulation thread's own CPU time (which a loaded machine moves
// less), the resident set at frame 600, the gaps between two safe points, and per command the
// handler's own cost (the link wraps the command look-up): the emulation thread's CPU time and the
// clock around each call, and the render thread's context hand-overs the calls took.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <time.h>

#include "debug.h"
#include "debug_internal.h"
#include "gl.h"
#include "host.h"
#include "proc_status.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<u32> s_gaps; // nanoseconds between two polls, capped at ~4 s
Clock::time_point s_last_poll;
bool s_polled;
const char *s_report;
u64 s_from = 120, s_until; // frames; 0: until the run ends
Clock::time_point s_from_at;
double s_from_cpu;
long s_rss_600_kb = -1;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

u64 percentile(std::vector<u32> &v, double q) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

struct HandlerCost {
    std::vector<u64> cpu_ns, wall_ns;
    u64 handovers = 0;
};
std::map<std::string, HandlerCost> s_costs;
DebugHandler s_found;    // the handler the look-up found last: the server calls it next
std::string s_found_name;

u64 thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<u64>(t.tv_sec) * 1000000000u + static_cast<u64>(t.tv_nsec);
}

void timed_handler(int id, const char *line) {
    const DebugHandler handler = s_found;
    HandlerCost &c = s_costs[s_found_name];
    RtStats before{}, after{};
    rt_get_stats(&before);
    const auto t0 = Clock::now();
    const u64 c0 = thread_cpu_ns();
    handler(id, line);
    const u64 cpu = thread_cpu_ns() - c0;
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    rt_get_stats(&after);
    c.cpu_ns.push_back(cpu);
    c.wall_ns.push_back(static_cast<u64>(wall));
    c.handovers += after.acquires - before.acquires;
}

u64 median_of(std::vector<u64> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

u64 max_of(const std::vector<u64> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void write_report(double rate_x, double cpu_rate_x) {
    if (!s_report) return;
    std::FILE *f = std::fopen(s_report, "w");
    if (!f) return;
    std::vector<u32> g = s_gaps;
    const u64 max = g.empty() ? 0 : *std::max_element(g.begin(), g.end());
    const u64 median = percentile(g, 0.5), p99 = percentile(g, 0.99);
    std::fprintf(
        f,
        "{\"rate_x\":%.4f,\"cpu_rate_x\":%.4f,\"rss_600_kb\":%ld,\"polls\":%zu,\"gap_median_ns\":%llu,"
        "\"gap_p99_ns\":%llu,\"gap_max_ns\":%llu,\"handlers\":{",
        rate_x, cpu_rate_x, s_rss_600_kb, g.size(), static_cast<unsigned long long>(median),
        static_cast<unsigned long long>(p99), static_cast<unsigned long long>(max));
    const char *sep = "";
    for (const auto &[name, c] : s_costs) {
        std::fprintf(f,
                     "%s\"%s\":{\"calls\":%zu,\"cpu_median_ns\":%llu,\"cpu_max_ns\":%llu,\"wall_median_ns\":%llu,"
                     "\"wall_max_ns\":%llu,\"handovers\":%llu}",
                     sep, name.c_str(), c.cpu_ns.size(), static_cast<unsigned long long>(median_of(c.cpu_ns)),
                     static_cast<unsigned long long>(max_of(c.cpu_ns)),
                     static_cast<unsigned long long>(median_of(c.wall_ns)),
                     static_cast<unsigned long long>(max_of(c.wall_ns)),
                     static_cast<unsigned long long>(c.handovers));
        sep = ",";
    }
    std::fprintf(f, "}}\n");
    std::fclose(f);
}

void frame_hook() {
    const u64 f = s_frame_count;
    if (f == 600) s_rss_600_kb = proc_status_kib("VmRSS:");
    if (f == s_from) {
        s_from_at = Clock::now();
        s_from_cpu = thread_cpu_seconds();
    }
    if (s_until && f == s_until) {
        const double seconds = std::chrono::duration<double>(Clock::now() - s_from_at).count();
        const double cpu = thread_cpu_seconds() - s_from_cpu;
        const double nominal = g_psx_lines_per_frame == 314 ? 50.0 : 59.94;
        const double frames = static_cast<double>(s_until - s_from);
        write_report(frames / seconds / nominal, frames / cpu / nominal);
        std::fflush(stdout);
        std::_Exit(0);
    }
}

} // namespace

extern "C" void __real_debug_server_poll(void);
extern "C" void __wrap_debug_server_poll(void) {
    const Clock::time_point now = Clock::now();
    if (s_polled) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - s_last_poll).count();
        if (s_gaps.size() < (1u << 24))
            s_gaps.push_back(static_cast<u32>(std::min<long long>(ns, 0xFFFFFFFFll)));
    }
    s_polled = true;
    __real_debug_server_poll();
    s_last_poll = Clock::now(); // the handler's own time is not a gap
}

extern "C" DebugHandler __real_debug_command_find(const char *name);
extern "C" DebugHandler __wrap_debug_command_find(const char *name) {
    s_found = __real_debug_command_find(name);
    if (!s_found) return nullptr;
    s_found_name = name;
    return timed_handler;
}

#ifdef PSX_BENCH_BARE_RECORDERS
// The control for the recorders' cost: the same program with the phase sampler's thread, the host
// spans and the frame stamps linked out.
extern "C" void __wrap_phase_sampler_main(void) {}
extern "C" u64 __wrap_host_span_begin(void) { return 0; }
extern "C" void __wrap_host_span_end(int, u64, int) {}
extern "C" void __wrap_host_frame_stamp(u32, u32, u32) {}
#endif

int main(int argc, char **argv) {
    s_report = std::getenv("PSX_BENCH_REPORT");
    if (const char *v = std::getenv("PSX_BENCH_FROM")) s_from = std::strtoull(v, nullptr, 10);
    if (const char *v = std::getenv("PSX_BENCH_FRAMES")) s_until = std::strtoull(v, nullptr, 10);
    s_gaps.reserve(1u << 20);
    mod_register_frame_hook(frame_hook);
    debug_display_commands_install(); // as psx-runtime's own start-up does
    const int code = psx_host_main(argc, argv, PSX_BUILD_IDENTITY);
    write_report(0, 0);
    return code;
}
