// The launcher's font atlas and its left elision. apply_scale with the base, Japanese and symbols
// faces (the Japanese ranges included) at density 1 (target at most 150 ms) and 2 (at most 400 ms,
// an atlas of at most 4,096 x 4,096); elide_left on a 1-KiB path in a 400-pixel column (at most
// 20 us).
#include <benchmark/benchmark.h>

#include <string>

#include <imgui.h>

#include "widgets.h"

namespace {

const std::string kFonts = PSX_BENCH_FONTS;

struct Context {
    ImGuiContext *ctx = ImGui::CreateContext();
    Context() {
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
    }
    ~Context() { ImGui::DestroyContext(ctx); }
};

void BM_ApplyScale(benchmark::State &state) {
    Context c;
    const LauncherTheme theme = launcher_theme_by_name("psx");
    const float density = static_cast<float>(state.range(0));
    const std::string base = kFonts + "/LatoLatin-Regular.ttf", jp = kFonts + "/NotoSansJP-Subset.ttf",
                      sym = kFonts + "/NotoSansSymbols2-Regular.ttf";
    for (auto _ : state)
        apply_scale(theme, density, base.c_str(), jp.c_str(), sym.c_str(), nullptr);
    ImFontAtlas *atlas = ImGui::GetIO().Fonts;
    state.counters["atlas_w"] = atlas->TexWidth;
    state.counters["atlas_h"] = atlas->TexHeight;
    state.counters["glyphs"] = atlas->Fonts.Size ? atlas->Fonts[0]->Glyphs.Size : 0;
}
BENCHMARK(BM_ApplyScale)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ElideLeft(benchmark::State &state) {
    Context c;
    const LauncherTheme theme = launcher_theme_by_name("psx");
    const std::string base = kFonts + "/LatoLatin-Regular.ttf";
    apply_scale(theme, 1.0f, base.c_str(), nullptr, nullptr, nullptr);
    std::string path;
    while (path.size() < 1024)
        path += "/home/player/Games/PlayStation/Caf\xC3\xA9 Collection";
    path.resize(1024);
    char out[1100];
    ImGui::NewFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(elide_left(path.c_str(), 400.0f, out, sizeof out));
        benchmark::ClobberMemory();
    }
    ImGui::EndFrame();
}
BENCHMARK(BM_ElideLeft)->Unit(benchmark::kMicrosecond);

} // namespace
