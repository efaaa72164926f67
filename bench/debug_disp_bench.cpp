// The display commands' costs, run in-process as the safe point runs a request: screenshot_file
// of a 320 x 240 display (VRAM converted, the PNG encoded in memory and written durably under the
// debug folder), screenshot_wide_hires with its large pixel room, and the resident set after 1,000
// mixed calls of the screenshot, overlay, capture-mark, geometry and render-thread families
// against its value after the first 100 (every buffer is returned after each call). Beside them
// screenshot_file's round trip over the socket against the running headless demo.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "debug.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "demo_client.h"
#include "gpu.h"
#include "proc_status.h"

namespace {

namespace fs = std::filesystem;

// The server's reply buffer, the display table and a 320 x 240 display of a known picture, once.
const fs::path &setup() {
    static const fs::path dir = [] {
        gpu_init();
        debug_display_commands_install();
        debug_reply_alloc();
        const fs::path d = fs::temp_directory_path() / "psx_debug_disp_bench";
        fs::create_directories(d);
        debug_server_set_state_dir(d.c_str());
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));
        gpu_write_gp1(0x08000000u | 1u);
        u16 *vram = gpu_get_vram_ptr();
        for (int i = 0; i < 1024 * 512; ++i)
            vram[i] = static_cast<u16>(i * 37);
        return d;
    }();
    return dir;
}

void BM_DebugDispScreenshotFile(benchmark::State &state) {
    setup();
    for (auto _ : state)
        debug_server_run_line_for_test("{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"bench.png\"}");
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    const std::string reply(text ? text : "", len);
    if (reply.find("\"ok\":true") == std::string::npos) state.SkipWithError(("reply: " + reply).c_str());
}
BENCHMARK(BM_DebugDispScreenshotFile)->Unit(benchmark::kMillisecond);

void BM_DebugDispWideHiresReturnsItsBuffer(benchmark::State &state) {
    setup();
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    gr_wide_disable_target();
    long before = 0, after = 0;
    for (auto _ : state) {
        before = proc_status_kib("VmRSS:");
        debug_server_run_line_for_test(
            "{\"cmd\":\"screenshot_wide_hires\",\"id\":2,\"base_x\":0,\"path\":\"wide.png\"}");
        after = proc_status_kib("VmRSS:");
    }
    state.counters["rss_growth_kib"] = static_cast<double>(after - before);
    gr_wide_configure(0, 0);
}
BENCHMARK(BM_DebugDispWideHiresReturnsItsBuffer)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DebugDispMixedCallsResident(benchmark::State &state) {
    setup();
    static const char *const kLines[] = {
        "{\"cmd\":\"screenshot_file\",\"id\":3,\"path\":\"m.png\"}",
        "{\"cmd\":\"screenshot_hires\",\"id\":3,\"path\":\"mh.png\"}",
        "{\"cmd\":\"dump_buffer\",\"id\":3,\"y\":8}",
        "{\"cmd\":\"display_ring_stats\",\"id\":3}",
        "{\"cmd\":\"get_quads\",\"id\":3}",
        "{\"cmd\":\"capture_mark\",\"id\":3}",
        "{\"cmd\":\"resident_status\",\"id\":3}",
        "{\"cmd\":\"resident_events\",\"id\":3}",
        "{\"cmd\":\"overlay_loader_status\",\"id\":3}",
        "{\"cmd\":\"overlay_native_ring\",\"id\":3}",
        "{\"cmd\":\"autocompile_status\",\"id\":3}",
        "{\"cmd\":\"geom_correction\",\"id\":3}",
        "{\"cmd\":\"pgxp_tri_ring\",\"id\":3}",
        "{\"cmd\":\"pgxp_miss_ring\",\"id\":3}",
        "{\"cmd\":\"ws_backdrop_ring\",\"id\":3}",
        "{\"cmd\":\"ws_ui_groups\",\"id\":3}",
        "{\"cmd\":\"render_thread\",\"id\":3}",
        "{\"cmd\":\"render_pass_stats\",\"id\":3}",
        "{\"cmd\":\"stereo_stats\",\"id\":3}",
        "{\"cmd\":\"openxr_views\",\"id\":3}",
    };
    constexpr int kCount = sizeof kLines / sizeof kLines[0];
    long after_100 = 0, after_1000 = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            debug_server_run_line_for_test(kLines[i % kCount]);
            if (i == 99) after_100 = proc_status_kib("VmRSS:");
        }
        after_1000 = proc_status_kib("VmRSS:");
    }
    state.counters["rss_growth_kib"] = static_cast<double>(after_1000 - after_100);
}
BENCHMARK(BM_DebugDispMixedCallsResident)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef PSX_DEBUG_BENCH_RUNTIME
// Request to whole reply by the clock, the demo well under way; a call that found the display
// off (between the demo's scenes) is asked again and not counted.
void BM_DebugDispScreenshotFileRoundTrip(benchmark::State &state) {
    using namespace demo_client;
    std::vector<double> ms;
    for (auto _ : state) {
        const int port = free_port();
        DemoRun run(port, 0);
        wait_for_member(port, R"({"cmd":"frame","id":1})", "frame", 300);
        for (int tries = 0; ms.size() < 50 && tries < 500; ++tries) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::string r = round_trip(port, R"({"cmd":"screenshot_file","id":2,"path":"rt.png"})");
            const auto t1 = std::chrono::steady_clock::now();
            if (r.find("\"ok\":true") != std::string::npos)
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        round_trip(port, R"({"cmd":"quit","id":3})");
        run.report();
    }
    if (ms.size() < 50) return state.SkipWithError("screenshot_file did not answer 50 times");
    state.counters["round_trip_median_ms"] = median(ms);
    state.counters["round_trip_max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_DebugDispScreenshotFileRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
