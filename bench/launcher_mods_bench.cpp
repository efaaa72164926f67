// The mods pages' frame cost: the features tab re-reads and copies every feature each frame, and
// the installed packages list re-reads every package. Headless Dear ImGui, the default font.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_theme.h"
#include "mods_pages.h"

namespace {

// The table's callbacks serve the two vectors directly, so the sizes of the vectors are the counts
// that the pages see.
struct Catalogue {
    std::vector<MorvekLauncherCModFeature> features;
    std::vector<MorvekLauncherCModPackage> packages;
    MorvekLauncherCModProvider table{};
};

// Fills the one static catalogue anew and returns a reference to it. A later call replaces what an
// earlier one returned, so only one configuration exists at a time.
Catalogue &catalogue(int features, int packages) {
    static Catalogue c;
    c.features.assign(size_t(features), MorvekLauncherCModFeature{});
    for (int i = 0; i < features; ++i) {
        MorvekLauncherCModFeature &f = c.features[size_t(i)];
        std::snprintf(f.id, sizeof f.id, "feature%d", i);
        // Ten features share a package and seven groups take turns: feature 23 belongs to pkg2 and
        // Group 2, is enabled (23 % 2 = 1) and has channel 2.
        std::snprintf(f.package_id, sizeof f.package_id, "pkg%d", i / 10);
        std::snprintf(f.name, sizeof f.name, "Feature %d", i);
        std::snprintf(f.group, sizeof f.group, "Group %d", i % 7);
        std::snprintf(f.description, sizeof f.description, "What feature %d changes in the game.", i);
        f.enabled = i % 2;
        f.channel = i % 3;
    }
    c.packages.assign(size_t(packages), MorvekLauncherCModPackage{});
    for (int i = 0; i < packages; ++i) {
        MorvekLauncherCModPackage &p = c.packages[size_t(i)];
        std::snprintf(p.id, sizeof p.id, "pkg%d", i);
        std::snprintf(p.name, sizeof p.name, "Package %d", i);
        std::snprintf(p.version, sizeof p.version, "1.%d", i);
    }
    MorvekLauncherCModProvider &t = c.table;
    // The table is cleared first, so any callback not assigned below is null.
    t = MorvekLauncherCModProvider{};
    // The callbacks ignore their user pointer. They can name c without capturing it because it is
    // static, and that is what lets them convert to plain function pointers.
    t.feature_count = [](void *) { return int(c.features.size()); };
    t.feature_get = [](void *, int i, MorvekLauncherCModFeature *out) {
        // An index out of range returns 0 and leaves the output untouched.
        if (i < 0 || i >= int(c.features.size())) return 0;
        *out = c.features[size_t(i)];
        return 1;
    };
    // No feature has an option, so the frame cost excludes option rows.
    t.feature_option_get = [](void *, const char *, const char *, int, MorvekLauncherCModOption *) {
        return 0;
    };
    // Changes are accepted but not stored, so the catalogue stays the same from frame to frame.
    t.feature_enable = [](void *, const char *, const char *, int) { return 1; };
    t.feature_set_option = [](void *, const char *, const char *, const char *, const char *) { return 1; };
    t.package_count = [](void *) { return int(c.packages.size()); };
    t.package_get = [](void *, int i, MorvekLauncherCModPackage *out) {
        if (i < 0 || i >= int(c.packages.size())) return 0;
        *out = c.packages[size_t(i)];
        return 1;
    };
    return c;
}

void run_frames(benchmark::State &state, int features, int packages, int tab) {
    ImGuiContext *ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // Without an ini file no window state is read from or written to disk between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    // No renderer backend is attached, so the font atlas is built by asking for its pixels; this
    // must come before the first NewFrame. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    Catalogue &c = catalogue(features, packages);
    MorvekLauncherCGameInfo game{};
    game.mod_provider = &c.table;
    // The model is static and thus off the stack. It outlives the call, so each run initialises it
    // again with the current game.
    static LauncherModel model;
    launcher_model_init(&model, nullptr, &game, "");
    // The tab is chosen after initialisation, which could otherwise overwrite it.
    model.mods_tab = static_cast<u8>(tab);
    const LauncherTheme theme = launcher_theme_by_name("");
    for (auto _ : state) {
        // A whole frame is timed, from NewFrame to Render. Render only builds the draw lists;
        // nothing reaches a GPU.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mods_page(&model, theme);
        ImGui::End();
        ImGui::Render();
    }
    // One item is one frame, so the reported item rate is frames per second.
    state.SetItemsProcessed(state.iterations());
    ImGui::DestroyContext(ctx);
}

// Targets: 200 features within 1 ms a frame, 1,000 within 4 ms.
void BM_ModFeaturesFrame(benchmark::State &state) { run_frames(state, int(state.range(0)), 0, 0); }
// Each Arg reaches the function as state.range(0), here the feature count; the package list is
// empty and tab 0 is drawn.
BENCHMARK(BM_ModFeaturesFrame)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Target: 200 packages within 1 ms a frame.
void BM_ModsPageFrame(benchmark::State &state) { run_frames(state, 0, int(state.range(0)), 1); }
// The reverse of the run above: no features, 200 packages and tab 1.
BENCHMARK(BM_ModsPageFrame)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
