// The launcher's frame without a window: draw_ui between NewFrame and Render at 1280 x 800 on the
// dashboard and the settings view (target: median at most 1.0 ms each), and Play's launch over a
// provider without a preparation step whose commit takes no time (at most 50 us of our own work).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "frame/frame.h"
#include "launcher_model.h"

namespace {

struct Ui {
    ImGuiContext *ctx = ImGui::CreateContext();
    LauncherTheme theme = launcher_theme_by_name("psx");
    MorvekLauncherCGameInfo game{};
    LauncherModel model{};
    Ui() {
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
        g_th = &theme;
        ae_fill_psx_launcher_game_info(&game, "Bench", "USA", 2, 0, 0, 0, 0, nullptr, 0);
        launcher_model_init(&model, nullptr, &game, "");
    }
    ~Ui() { ImGui::DestroyContext(ctx); }
};

// Views 0 dashboard, 1 settings, 2 the controller view; 3 the settings with every display row offered.
void BM_LauncherUiFrame(benchmark::State &state) {
    static Ui ui;                               // the model is large; one for the process
    const bool every_row = state.range(0) == 3;
    static LauncherModel saved_game;
    saved_game = ui.model;
    if (every_row) {
        LauncherGameInfoView &g = ui.model.game;
        g.window_sizes_offered = g.texture_filter_offered = g.fmv_filter_offered = g.screen_model_offered = 1;
        g.scanlines_offered = g.interpolation_offered = g.rewind_offered = g.vsync_offered = 1;
        g.integer_scale_offered = g.hdpack_offered = g.sharp_filter_offered = g.affine_filter_offered = 1;
        g.frame_blend_offered = g.run_ahead_offered = g.shader_offered = 1;
        g.supersampling_offered = g.antialiasing_offered = g.skip_fmv_offered = g.aspect_experimental = 1;
        g.aspect_bits = 6;
        ui.model.settings.frame_interp = ui.model.settings.rewind_enabled = ui.model.settings.scanlines = 1;
        ui.model.settings.renderer_index = 1;
    }
    launcher_model_set_view(&ui.model, every_row ? 1 : static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(&ui.model, ui.theme, 1280, 0);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    static const char *const kLabels[] = {"dashboard", "settings", "controller", "settings, every display row"};
    state.SetLabel(kLabels[state.range(0)]);
    if (every_row) ui.model = saved_game;
}
BENCHMARK(BM_LauncherUiFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Repetitions(5)->ReportAggregatesOnly(true);

int commit_now(void *, const char *) { return 1; }

void BM_LaunchCommitSync(benchmark::State &state) {
    MorvekLauncherCModProvider provider{};
    provider.commit = commit_now;
    LauncherModPreparation commit;
    for (auto _ : state)
        benchmark::DoNotOptimize(commit.launch(&provider, false, "/discs/game.cue"));
}
BENCHMARK(BM_LaunchCommitSync)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
