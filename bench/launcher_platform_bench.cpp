// The launcher's platform-facing costs: the label tables of a player refilled after a capture.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "binds_internal.h"
#include "launcher_binds.h"
#include "launcher_model.h"

namespace {

struct LauncherBenchDir {
    std::filesystem::path path;
    LauncherBenchDir() {
        char tmpl[] = "/tmp/psx-bench-launcher-platform-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~LauncherBenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char *name) const { return (path / name).string(); }
};

// A PlayStation gamepad player binds one button; its 24 key, alternate and pad labels are redrawn
// from the loaded stores (no file is read once they are loaded). Target: 100 us a capture.
void BM_LauncherCaptureRefresh(benchmark::State &state) {
    LauncherBenchDir dir;
    const std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
    auto m = std::make_unique<LauncherModel>();
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.platform_name = "PLAYSTATION";
    v.player_count = 2;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    launcher_model_set_source(m.get(), 0, 2, 1, "Pad", "03000000aabbccdd");
    int button = 0;
    for (auto _ : state) {
        launcher_model_begin_pad_capture(m.get(), button);
        launcher_model_set_captured_pad(m.get(), button + 1);
        launcher_model_cancel_capture(m.get());
        launcher_binds::reload_player_labels(m.get(), 1);
        benchmark::DoNotOptimize(m->pad_labels[0][button][0]);
        button = (button + 1) % 24;
    }
}
BENCHMARK(BM_LauncherCaptureRefresh)->Unit(benchmark::kMicrosecond);

} // namespace
