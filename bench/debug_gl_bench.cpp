// The renderer's debug commands against the long demo drawn by OpenGL (Mesa's llvmpipe, in a
// hidden window under the X server scripts/bench gives it) at 4x the internal resolution: per call
// of present_ring, gl_present_ring and frame_perf the emulation thread's CPU time around the
// handler, the clock beside it (a wait on a fence or on the render thread shows as the clock far
// above the CPU time) and the render thread's context hand-overs; gl_vram_diff and
// screenshot_hires at scale 4 by the clock. Taken once with the render thread off (the default)
// and once with it on. The handler costs are the program's own report (debug_bench_runtime.cpp).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "demo_client.h"

namespace {

using namespace demo_client;

#ifdef PSX_DEBUG_BENCH_RUNTIME

// The numbers of one command in the report's "handlers" object, as milliseconds.
struct Cost {
    double cpu_median_ms = 0, cpu_max_ms = 0, wall_median_ms = 0, wall_max_ms = 0, handovers = 0;
};

Cost cost_of(const std::string &report, const std::string &name) {
    const size_t at = report.find("\"" + name + "\":{");
    if (at == std::string::npos) return {};
    const std::string one = report.substr(at, report.find('}', at) - at);
    return {member(one, "cpu_median_ns") / 1e6, member(one, "cpu_max_ns") / 1e6, member(one, "wall_median_ns") / 1e6,
            member(one, "wall_max_ns") / 1e6, member(one, "handovers")};
}

// One run of the demo on GL at 4x; its report, or the reason it could not be measured.
bool measure(bool render_thread, std::string &report, std::string &why) {
    const int port = free_port();
    std::vector<std::string> env = {"LIBGL_ALWAYS_SOFTWARE=1", "GALLIUM_DRIVER=llvmpipe", "LP_NUM_THREADS=6",
                                    "PSX_INTERNAL_RESOLUTION=960", "SDL_AUDIODRIVER=dummy"};
    env.push_back(render_thread ? "PSX_RENDER_THREAD=1" : "PSX_RENDER_THREAD=0");
    DemoRun run(port, 0, PSX_DEBUG_BENCH_RUNTIME, env, {"--hidden-window", "--renderer", "opengl"});
    auto ask = [&](const std::string &line) { return round_trip(port, line); };
    auto quit = [&](const std::string &reason) {
        why = reason;
        ask(R"({"cmd":"quit","id":99})");
        run.report();
        return false;
    };
    if (!run.listening()) return quit("the program did not listen: " + run.output());
    // The demo well under way, so that the rings are full.
    wait_for_member(port, R"({"cmd":"frame","id":1})", "frame", 300);
    const std::string info = ask(R"({"cmd":"video_info","id":2})");
    if (member(info, "effective_scale") != 4 || member(info, "gl") != 1)
        return quit("not drawing with GL at 4x: " + info);
    const std::string rt = ask(R"({"cmd":"render_thread","id":3})");
    if (render_thread && rt.find("\"active\":1") == std::string::npos)
        return quit("the render thread did not start: " + rt);
    for (int i = 0; i < 100; ++i)
        for (const char *line : {R"({"cmd":"present_ring","id":4})", R"({"cmd":"gl_present_ring","id":5})",
                                 R"({"cmd":"frame_perf","id":6})"})
            ask(line);
    for (int i = 0; i < 20; ++i) {
        const std::string diff = ask(R"({"cmd":"gl_vram_diff","id":7})");
        if (diff.find("\"ok\":true") == std::string::npos) return quit("gl_vram_diff: " + diff);
    }
    for (int i = 0; i < 10; ++i) {
        const std::string shot = ask(R"({"cmd":"screenshot_hires","id":8,"path":"hires.png"})");
        if (shot.find("\"scale\":4") == std::string::npos) return quit("screenshot_hires: " + shot);
    }
    ask(R"({"cmd":"quit","id":9})");
    report = run.report();
    if (report.find("\"handlers\"") == std::string::npos) return quit("no report: " + run.output());
    return true;
}

void BM_DebugGlCommandsAt4x(benchmark::State &state) {
    std::string off, on, why;
    for (auto _ : state)
        if (!measure(false, off, why) || !measure(true, on, why)) return state.SkipWithError(why.c_str());
    for (const char *name : {"present_ring", "gl_present_ring", "frame_perf"}) {
        const Cost a = cost_of(off, name), b = cost_of(on, name);
        const std::string n = name;
        state.counters[n + "_cpu_ms"] = a.cpu_median_ms;
        state.counters[n + "_cpu_max_ms"] = a.cpu_max_ms;
        state.counters[n + "_wall_ms"] = a.wall_median_ms;
        state.counters[n + "_rt_cpu_ms"] = b.cpu_median_ms;
        state.counters[n + "_rt_wall_max_ms"] = b.wall_max_ms;
        state.counters[n + "_rt_handovers"] = b.handovers;
    }
    for (const char *name : {"gl_vram_diff", "screenshot_hires"}) {
        const Cost a = cost_of(off, name), b = cost_of(on, name);
        const std::string n = name;
        state.counters[n + "_ms"] = a.wall_median_ms;
        state.counters[n + "_max_ms"] = a.wall_max_ms;
        state.counters[n + "_rt_ms"] = b.wall_median_ms;
    }
}
BENCHMARK(BM_DebugGlCommandsAt4x)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

} // namespace
