// The built-in file browser without a window: one frame over a folder of 10,000 and of 200 files
// (listing, filter and sort afresh each frame; targets 10 ms and 0.5 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <imgui.h>
#include <unistd.h>

#include "frame/frame.h"
#include "launcher_model.h"
#include "panels.h"

namespace fs = std::filesystem;

namespace {

// One headless ImGui context, held in a static by the benchmark and shared by all its sizes and
// repetitions.
struct Ui {
    ImGuiContext *ctx = ImGui::CreateContext();
    LauncherTheme theme = launcher_theme_by_name("psx");
    Ui() {
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        // With no renderer, this request is what builds the atlas that NewFrame needs.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
        g_th = &theme;
    }
    ~Ui() { ImGui::DestroyContext(ctx); }
};

void BM_PickerFrame(benchmark::State &state) {
    static Ui ui;
    const int files = static_cast<int>(state.range(0));
    std::string tmpl = (fs::temp_directory_path() / "launcher_picker_bench.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = tmpl;
    // Multiplying by 7919, a prime that divides neither 10,000 nor 200, creates each number once
    // but out of order: with 200 files, i = 1 gives Track 119. Every third file is a .cue.
    for (int i = 0; i < files; ++i)
        std::ofstream(dir / ("Track " + std::to_string(i * 7919 % files) + (i % 3 ? ".bin" : ".cue")));
    for (int i = 0; i < 20; ++i)
        fs::create_directories(dir / ("Folder " + std::to_string(i)));
    PickRequest r;
    // The filter keeps the .cue files, 3,334 of 10,000 or 67 of 200, and rejects the .bin files.
    r.patterns = {"*.cue", "*.chd"};
    r.start_path = dir.string();
    // The request is moved away, so r is not to be used after this. Opening happens once, outside
    // the timing.
    open_builtin_picker(nullptr, std::move(r));
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::Begin("##bench");
        draw_builtin_rom_picker_contents(nullptr, false);
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    // The picker is finished before its folder is deleted, so the next size opens a fresh one.
    builtin_picker_finish(nullptr);
    fs::remove_all(dir);
}
BENCHMARK(BM_PickerFrame)
    ->Arg(10000)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
