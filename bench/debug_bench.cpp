// The debug server's costs: the safe point with nothing waiting, and against the running headless
// demo (debug_bench_runtime, psx-runtime with its safe points timed): the demo's speed without the
// server, with it and no client, and with a client asking frame and get_registers as fast as it
// can (interleaved, so that all see the same load), by the clock and in emulation-thread CPU
// time, and without the server while the same client hammers a stand-in peer in this process (the
// machine's share of the busy run's cost: the client's and the peer's cores, the loopback's work);
// ping and frame round trips per second, the frame round trip against the gaps between safe
// points, a 2 MiB read_ram, and the resident set at frame 600 with and without the server. Beside
// them the dispatch recorders' own costs: fntrace_record idle, armed without a match and
// recording every call, a full event ring as JSON and a full fntrace_dump.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "debug.h"
#include "debug_recorders.h"
#include "demo_client.h"
#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace demo_client;

#ifdef PSX_DEBUG_BENCH_RUNTIME
// A peer that answers every connection as the server's I/O thread would, with a reply of the size
// of get_registers, but asks nothing of the emulation: the control for the busy run.
class StandInPeer {
  public:
    StandInPeer() {
        listen_ = psx_sock_tcp(nullptr);
        psx_sock_bind_loopback(listen_, 0, nullptr);
        psx_sock_listen(listen_, 16, nullptr);
        port_ = psx_sock_local_port_for_test(listen_);
        thread_ = std::thread([this] {
            const std::string reply(420, 'x');
            char line[8192];
            while (!done_) {
                if (psx_sock_wait_for_test(listen_, 0, 50) <= 0) continue;
                const PsxSocket c = psx_sock_accept(listen_, nullptr);
                if (c == PSX_SOCKET_NONE) continue;
                while (psx_sock_wait_for_test(c, 0, 1000) > 0 && psx_sock_recv(c, line, sizeof line, nullptr) > 0) {
                }
                psx_sock_send(c, reply.data(), reply.size(), nullptr);
                psx_sock_close(c);
            }
        });
    }
    ~StandInPeer() {
        done_ = true;
        thread_.join();
        psx_sock_close(listen_);
    }
    int port() const { return port_; }

  private:
    PsxSocket listen_;
    int port_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A client asking frame and get_registers of the port as fast as it can while the run goes; its
// requests per second.
double hammer_while(int port, DemoRun &run, std::string &report) {
    std::atomic<bool> done{false};
    std::atomic<u64> requests{0};
    const auto t0 = Clock::now();
    std::thread client([&] {
        for (int i = 0; !done; ++i)
            if (!round_trip(port, i & 1 ? R"({"cmd":"get_registers","id":2})" : R"({"cmd":"frame","id":1})")
                     .empty())
                ++requests;
    });
    report = run.report();
    done = true;
    client.join();
    return static_cast<double>(requests) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// The long demo's speed as the program itself measures it (a multiple of real time), in four
// configurations taken in turn, a few rounds each; by the clock and by the emulation thread's CPU
// time, which other load on the machine moves less.
void BM_DebugDemoSpeed(benchmark::State &state) {
    constexpr u64 kFrames = 900;
    constexpr int kRounds = 5;
    std::vector<double> off, server, busy, control, off_cpu, server_cpu, busy_cpu, control_cpu, busy_rates;
    auto take = [](const std::string &report, std::vector<double> &wall, std::vector<double> &cpu) {
        wall.push_back(member(report, "rate_x"));
        cpu.push_back(member(report, "cpu_rate_x"));
    };
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            take(DemoRun(-1, kFrames).report(), off, off_cpu);
            take(DemoRun(free_port(), kFrames).report(), server, server_cpu);
            std::string report;
            const int busy_port = free_port();
            DemoRun busy_run(busy_port, kFrames);
            busy_rates.push_back(hammer_while(busy_port, busy_run, report));
            take(report, busy, busy_cpu);
            StandInPeer peer;
            DemoRun control_run(-1, kFrames);
            hammer_while(peer.port(), control_run, report);
            take(report, control, control_cpu);
        }
    }
    const double x_off = median(off), x_server = median(server), x_busy = median(busy);
    const double c_off = median(off_cpu), c_server = median(server_cpu), c_busy = median(busy_cpu);
    const double x_control = median(control), c_control = median(control_cpu);
    state.counters["x_realtime_off"] = x_off;
    state.counters["x_realtime_server"] = x_server;
    state.counters["x_realtime_busy"] = x_busy;
    state.counters["x_realtime_control"] = x_control;
    state.counters["server_vs_off_pct"] = 100.0 * (x_server / x_off - 1.0);
    state.counters["busy_vs_off_pct"] = 100.0 * (x_busy / x_off - 1.0);
    state.counters["control_vs_off_pct"] = 100.0 * (x_control / x_off - 1.0);
    state.counters["busy_vs_control_pct"] = 100.0 * (x_busy / x_control - 1.0);
    state.counters["cpu_server_vs_off_pct"] = 100.0 * (c_server / c_off - 1.0);
    state.counters["cpu_busy_vs_off_pct"] = 100.0 * (c_busy / c_off - 1.0);
    state.counters["cpu_busy_vs_control_pct"] = 100.0 * (c_busy / c_control - 1.0);
    state.counters["busy_requests_per_s"] = median(busy_rates);
}
BENCHMARK(BM_DebugDemoSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);

// Round trips against the running demo, and the gaps between its safe points.
void BM_DebugRoundTrips(benchmark::State &state) {
    double pings = 0, frames = 0, frame_ms = 0, read_ms = 0;
    std::string report;
    for (auto _ : state) {
        const int port = free_port();
        DemoRun run(port, 0);
        auto rate = [&](const char *line, std::vector<double> *times) {
            u64 n = 0;
            const auto end = Clock::now() + std::chrono::seconds(2);
            while (Clock::now() < end) {
                const auto t0 = Clock::now();
                if (round_trip(port, line).empty()) continue;
                ++n;
                if (times)
                    times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            return static_cast<double>(n) / 2.0;
        };
        pings = rate(R"({"cmd":"ping","id":1})", nullptr);
        std::vector<double> frame_times, read_times;
        frames = rate(R"({"cmd":"frame","id":2})", &frame_times);
        frame_ms = median(frame_times);
        for (int i = 0; i < 31; ++i) {
            const auto t0 = Clock::now();
            const std::string r =
                round_trip(port, R"({"cmd":"read_ram","addr":"80000000","len":2097152,"id":3})");
            if (r.size() > 4194304)
                read_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        read_ms = median(read_times);
        round_trip(port, R"({"cmd":"quit","id":4})");
        report = run.report();
    }
    state.counters["ping_per_s"] = pings;
    state.counters["frame_per_s"] = frames;
    state.counters["frame_rtt_median_ms"] = frame_ms;
    state.counters["gap_median_ms"] = member(report, "gap_median_ns") / 1e6;
    state.counters["gap_p99_ms"] = member(report, "gap_p99_ns") / 1e6;
    state.counters["gap_max_ms"] = member(report, "gap_max_ns") / 1e6;
    state.counters["read_ram_2mib_ms"] = read_ms;
}
BENCHMARK(BM_DebugRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

// The resident set at frame 600, with the server listening and nothing armed, and without it.
void BM_DebugResidentSet(benchmark::State &state) {
    double off = 0, on = 0;
    for (auto _ : state) {
        off = member(DemoRun(-1, 650).report(), "rss_600_kb");
        on = member(DemoRun(free_port(), 650).report(), "rss_600_kb");
    }
    state.counters["rss_off_mib"] = off / 1024.0;
    state.counters["rss_server_mib"] = on / 1024.0;
    state.counters["growth_mib"] = (on - off) / 1024.0;
}
BENCHMARK(BM_DebugResidentSet)->Iterations(1)->Unit(benchmark::kMillisecond);

// The freeze heartbeat against the emulation thread: the longest gap between two safe points of
// the long demo with the heartbeat on and off (runs taken in turn, the least longest gap of each
// kind, as load only lengthens gaps), and the resident set at frame 600 with it on and off.
void BM_DebugHeartbeatGap(benchmark::State &state) {
    constexpr int kRounds = 5;
    std::vector<double> off, on, rss_off, rss_on;
    for (auto _ : state)
        for (int round = 0; round < kRounds; ++round) {
            std::string r = DemoRun(-1, 900).report();
            off.push_back(member(r, "gap_max_ns") / 1e6);
            rss_off.push_back(member(r, "rss_600_kb") / 1024.0);
            r = DemoRun(-1, 900, PSX_DEBUG_BENCH_RUNTIME, {"PSX_FREEZE_HEARTBEAT=1"}).report();
            on.push_back(member(r, "gap_max_ns") / 1e6);
            rss_on.push_back(member(r, "rss_600_kb") / 1024.0);
        }
    const double gap_off = *std::min_element(off.begin(), off.end());
    const double gap_on = *std::min_element(on.begin(), on.end());
    state.counters["gap_max_off_ms"] = gap_off;
    state.counters["gap_max_on_ms"] = gap_on;
    state.counters["gap_on_minus_off_ms"] = gap_on - gap_off;
    state.counters["gap_max_off_median_ms"] = median(off);
    state.counters["gap_max_on_median_ms"] = median(on);
    state.counters["rss_off_mib"] = median(rss_off);
    state.counters["rss_on_mib"] = median(rss_on);
    state.counters["rss_growth_mib"] = median(rss_on) - median(rss_off);
}
BENCHMARK(BM_DebugHeartbeatGap)->Iterations(1)->Unit(benchmark::kMillisecond);

// The always-on profiling recorders (the phase sampler's thread, the host spans, the frame
// stamps) against the same program with them linked out: the long demo's multiple of real time,
// runs taken in turn, the best run of each kind (load only slows a run) and the medians, by the
// clock and by the emulation thread's CPU time.
void BM_DebugRecordersCost(benchmark::State &state) {
    constexpr int kRounds = 9;
    constexpr u64 kFrames = 3000;
    std::vector<double> with, bare, with_cpu, bare_cpu;
    for (auto _ : state)
        for (int round = 0; round < kRounds; ++round) {
            std::string r = DemoRun(-1, kFrames).report();
            with.push_back(member(r, "rate_x"));
            with_cpu.push_back(member(r, "cpu_rate_x"));
            r = DemoRun(-1, kFrames, PSX_DEBUG_BENCH_RUNTIME_BARE).report();
            bare.push_back(member(r, "rate_x"));
            bare_cpu.push_back(member(r, "cpu_rate_x"));
        }
    auto best = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    state.counters["x_realtime_recorders"] = best(with);
    state.counters["x_realtime_bare"] = best(bare);
    state.counters["cost_pct"] = 100.0 * (1.0 - best(with) / best(bare));
    state.counters["cpu_cost_pct"] = 100.0 * (1.0 - best(with_cpu) / best(bare_cpu));
    state.counters["median_cost_pct"] = 100.0 * (1.0 - median(with) / median(bare));
}
BENCHMARK(BM_DebugRecordersCost)->Iterations(1)->Unit(benchmark::kMillisecond);

// The full function-trace listing (4 MiB of text) from the request to the whole reply against
// the running demo, every call recorded and the ring well filled first: the first call's time
// and the median of 20.
void BM_FntraceDumpRoundTrip(benchmark::State &state) {
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        const int port = free_port();
        DemoRun run(port, 0);
        wait_for_member(port, R"({"cmd":"frame","id":1})", "frame", 60);
        round_trip(port, R"({"cmd":"fntrace_arm","id":2,"target":"0xFFFFFFFF"})");
        wait_for_member(port, R"({"cmd":"fntrace_dump","id":3,"count":1})", "total", 200000);
        for (int i = 0; i < 20; ++i) {
            const auto t0 = Clock::now();
            bytes = round_trip(port, R"({"cmd":"fntrace_dump","id":4,"count":4194304})").size();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        round_trip(port, R"({"cmd":"quit","id":5})");
        run.report();
    }
    if (bytes < 4000000) return state.SkipWithError("the listing was not full");
    state.counters["first_ms"] = ms.front();
    state.counters["median_ms"] = median(ms);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FntraceDumpRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// Starts the server with its start-up lines kept off standard output, which carries the
// benchmark's JSON report.
void init_quietly(int port) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    debug_server_init(static_cast<u16>(port));
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}

void BM_DebugPollIdle(benchmark::State &state) {
    init_quietly(free_port());
    const auto t0 = Clock::now();
    for (auto _ : state)
        debug_server_poll();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    state.counters["poll_ns"] = ns / static_cast<double>(state.iterations());
    debug_server_shutdown();
}
BENCHMARK(BM_DebugPollIdle);

// fntrace_record with the hooks idle, over a stream of 4,096 distinct targets: nothing armed, 32
// targets armed of which none is called, and every call recorded (the ring's pages touched).
void fntrace_bench(benchmark::State &state, int mode) {
    fntrace_arm_clear();
    if (mode == 1)
        for (u32 i = 0; i < 32; ++i)
            fntrace_arm(0x80F00000u + 4 * i);
    if (mode == 2) fntrace_arm(0xFFFFFFFFu);
    CPUState c{};
    c.gpr[29] = 0x801FFF00u;
    c.gpr[31] = 0x80010000u;
    u32 k = 0;
    for (auto _ : state) {
        fntrace_record(&c, 0x80020000u + ((k++ & 4095u) << 2));
        benchmark::ClobberMemory();
    }
    fntrace_arm_clear();
    fntrace_clear();
}
void BM_FntraceIdle(benchmark::State &state) { fntrace_bench(state, 0); }
void BM_FntraceArmedNoMatch(benchmark::State &state) { fntrace_bench(state, 1); }
void BM_FntraceRecordAll(benchmark::State &state) { fntrace_bench(state, 2); }
BENCHMARK(BM_FntraceIdle);
BENCHMARK(BM_FntraceArmedNoMatch);
BENCHMARK(BM_FntraceRecordAll);

// event_ring_dump_json of a full ring into a buffer large enough for all of it, and the full
// 4 MiB function-trace listing as fntrace_dump builds it (run in-process through the command).
void BM_FntraceEventRingJson(benchmark::State &state) {
    for (u32 i = 0; i < PSX_EVENT_RING; ++i)
        event_ring_record_aux(static_cast<u16>(1 + i % 10), static_cast<u8>(i), i);
    std::vector<char> buf(PSX_EVENT_RING * 320u);
    int len = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(len = event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), 65536));
    state.counters["bytes"] = len;
    event_ring_clear();
}
BENCHMARK(BM_FntraceEventRingJson)->Unit(benchmark::kMillisecond);

// The server's in-process request runner and its reply (the server's private face).
extern "C" void debug_server_run_line_for_test(const char *line);
extern "C" const char *debug_reply_text(size_t *len);

void BM_FntraceDumpFull(benchmark::State &state) {
    init_quietly(free_port());
    fntrace_arm(0xFFFFFFFFu);
    CPUState c{};
    for (u32 i = 0; i < 40000; ++i)
        fntrace_record(&c, 0x80020000u + 4 * i);
    size_t len = 0;
    for (auto _ : state) {
        debug_server_run_line_for_test("{\"cmd\":\"fntrace_dump\",\"id\":1,\"count\":4194304}");
        debug_reply_text(&len);
    }
    state.counters["reply_bytes"] = static_cast<double>(len);
    fntrace_arm_clear();
    fntrace_clear();
    debug_server_shutdown();
}
BENCHMARK(BM_FntraceDumpFull)->Unit(benchmark::kMillisecond);

} // namespace
