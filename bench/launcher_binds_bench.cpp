// The binding stores' costs: a whole input.ini rewrite with 16 gamepad profiles (the durable write
// included), one key written into a 200-line config.ini, and a PlayStation key label once loaded.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "input.h"
#include "launcher_binds.h"

namespace {

struct BenchDir {
    std::filesystem::path path;
    BenchDir() {
        char tmpl[] = "/tmp/psx-bench-launcher-binds-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void BM_PadBindsRewrite(benchmark::State &state) {
    BenchDir dir;
    const std::string path = (dir.path / "input.ini").string();
    vux_psx_pad_binds_init(path.c_str());
    for (int i = 0; i < 16; ++i)
        vux_psx_pad_binds_rename(path.c_str(), ("03000000aabbccdd000" + std::to_string(i)).c_str(), "Pad");
    int code = 0;
    for (auto _ : state) // every set rewrites the whole file
        vux_psx_pad_binds_set(path.c_str(), "03000000aabbccdd0000", 6, 1, (code++) & 3, 0);
}
BENCHMARK(BM_PadBindsRewrite)->Unit(benchmark::kMicrosecond);

void BM_IniKvWrite(benchmark::State &state) {
    BenchDir dir;
    const std::string path = (dir.path / "config.ini").string();
    std::string text;
    for (int s = 0; s < 10; ++s) {
        text += "[Section" + std::to_string(s) + "]\n";
        for (int k = 0; k < 19; ++k)
            text += "Key" + std::to_string(k) + " = value " + std::to_string(k) + "\n";
    }
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    int v = 0;
    for (auto _ : state)
        launcher_ini_kv_write(path.c_str(), "Section7", "Key12", std::to_string(v++ & 7).c_str());
}
BENCHMARK(BM_IniKvWrite)->Unit(benchmark::kMicrosecond);

void BM_PsxBindsLabel(benchmark::State &state) {
    BenchDir dir;
    const std::string path = (dir.path / "keybinds.ini").string();
    vux_psx_binds_init(path.c_str());
    vux_psx_pad_binds_init((dir.path / "input.ini").c_str());
    int i = 0;
    char pad[32];
    for (auto _ : state) { // a key's code and its name, and a pad input's source: a page's labels
        benchmark::DoNotOptimize(
            keybinds_control_name(vux_psx_binds_get_slot(path.c_str(), i % 5, i % 24, i & 1)));
        vux_psx_pad_binds_label((dir.path / "input.ini").c_str(), "03000000aabbccdd", i % 24, pad,
                                sizeof pad);
        benchmark::DoNotOptimize(pad);
        ++i;
    }
}
BENCHMARK(BM_PsxBindsLabel);

} // namespace
