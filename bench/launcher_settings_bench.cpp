// The settings page's per-frame shader preset walk over 1,000 presets in 50 folders (target: at
// most 3 ms; the list is rebuilt every frame the row shows, so presets dropped in appear at once).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "settings.h"

namespace fs = std::filesystem;

namespace {

void BM_ShaderPresetWalk(benchmark::State &state) {
    const fs::path root = fs::temp_directory_path() / ("psx-bench-shaders-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (int d = 0; d < 50; ++d) {
        const fs::path dir = root / ("pack_" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 20; ++f)
            std::ofstream(dir / ("crt-look_" + std::to_string(f) + ".glslp")) << "x";
    }
    shader_presets_root_for_test(root.string());
    for (auto _ : state) {
        refresh_shader_presets();
        benchmark::DoNotOptimize(g_shader_presets.data());
    }
    state.counters["presets"] = double(g_shader_presets.size());
    shader_presets_root_for_test("");
    fs::remove_all(root);
}
BENCHMARK(BM_ShaderPresetWalk)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
