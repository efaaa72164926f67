// The other consoles' binding stores: one Genesis player's section rewritten in a 300-line
// settings.ini, and the first load of an NES keybinds.ini that has no camera section (twelve lines
// added, one durable write each).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher_binds.h"

namespace {

struct BenchDir {
    std::filesystem::path path;
    BenchDir() {
        char tmpl[] = "/tmp/psx-bench-console-binds-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void put(const std::string &path, const std::string &text) {
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void BM_GenesisWritePlayer(benchmark::State &state) {
    BenchDir dir;
    const std::string path = (dir.path / "settings.ini").string();
    std::string text;
    int lines = 0;
    for (int s = 0; lines < 300; ++s) {
        text += s == 6 ? "[input.p2]\n" : "[runner" + std::to_string(s) + "]\n";
        ++lines;
        for (int k = 0; k < 24 && lines < 300; ++k, ++lines)
            text += "setting" + std::to_string(k) + " = " + std::to_string(k * 7) + "\n";
    }
    put(path, text);
    vux_genesis_binds_init(path.c_str());
    int key = 0;
    for (auto _ : state) // every change rewrites the player's section through the durable writer
        vux_genesis_binds_set_key(path.c_str(), 1, 7, 4 + (key++ & 15));
}
BENCHMARK(BM_GenesisWritePlayer)->Unit(benchmark::kMicrosecond);

void BM_NesFirstLoad(benchmark::State &state) {
    BenchDir dir;
    const std::string path = (dir.path / "keybinds.ini").string();
    std::string text = "# NES Controller Keybinds\n\n";
    for (int p = 1; p <= 2; ++p)
        text += "[player" + std::to_string(p) +
                "]\na = Z\nb = X\nselect = Right Shift\nstart = Return\nup = Up\ndown = Down\nleft = Left\n"
                "right = Right\n\n";
    text += "[zapper]\nmouse = true\ncrosshair = true\n\n[gamepad1]\na = a,b\nb = x,y\n";
    for (auto _ : state) {
        state.PauseTiming();
        put(path, text);
        state.ResumeTiming();
        vux_nes_binds_init(path.c_str());
    }
}
BENCHMARK(BM_NesFirstLoad)->Unit(benchmark::kMillisecond);

} // namespace
