// The in-game menu model's queries and input on the standard menu with all 22 stock bits and the
// Game menu's three extra items: every row of its longest page through view_row, one cursor move,
// one value step; the fallback Game menu's 640 x 480 image; the on-screen display's text image
// served, rebuilt and copied out; the menu host's snapshot refresh, the Game menu provider's key
// event and its ImGui frame at 1280 x 720 (no GL). Every allocation of the program is counted;
// allocs_per_iter must stay 0 (ImGui's own heap is not counted: it does not use operator new).
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL2/SDL_events.h>
#include <imgui.h>

#include "cdrom.h"
#include "game_menu.h"
#include "host_osd.h"
#include "menu_host.h"
#include "runtime_ui.h"
#include "counting_allocator.h"

namespace {

// A client that answers from the item's key, as the Game menu provider does.
int get_value(void *, const MorvekRuntimeUiItem *item, int *out) {
    *out = item->key[0] == 'd' ? 1 : item->kind == MORVEK_RUNTIME_UI_RANGE ? item->min + 1 : 0;
    return 1;
}
int set_value(void *, const MorvekRuntimeUiItem *, int) { return 1; }
int enabled(void *, const MorvekRuntimeUiItem *item) {
    return std::strcmp(item->key, "graphics.lcd_ghosting") != 0;
}

MorvekRuntimeUiItem s_extras[] = {
    {"graphics.render_thread", "Graphics", "Render thread",
     "Use a second CPU thread; restarts when this menu closes.", MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr,
     0, nullptr},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.",
     MORVEK_RUNTIME_UI_RANGE, 1, 2, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
     MORVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

MorvekRuntimeUi *standard_menu(u8 skip_disabled) {
    MorvekRuntimeUiStandardDesc d{};
    d.title = "Game menu";
    d.theme = "psx";
    d.get_value = get_value;
    d.set_value = set_value;
    d.enabled = enabled;
    d.skip_disabled = skip_disabled;
    d.mask = 0x3FFFFF;
    d.view_mode_flags = 6;
    d.extra_items = s_extras;
    d.extra_count = 3;
    MorvekRuntimeUi *ui = morvek_runtime_ui_create_standard(&d);
    // Graphics is the longest page: seven stock rows and the render thread.
    morvek_runtime_ui_open_section(ui, "Graphics");
    return ui;
}

void report_allocations(benchmark::State &state, long before) {
    state.counters["allocs_per_iter"] = benchmark::Counter(
        static_cast<double>(bench_alloc::s_allocations - before), benchmark::Counter::kAvgIterations);
}

void BM_RuntimeUiViewRowPage(benchmark::State &state) {
    MorvekRuntimeUi *ui = standard_menu(0);
    const int rows = morvek_runtime_ui_view_row_count(ui);
    MorvekRuntimeUiRow row;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r) {
            morvek_runtime_ui_view_row(ui, r, &row);
            benchmark::DoNotOptimize(row);
        }
    }
    report_allocations(state, before);
    state.counters["rows"] = rows;
    morvek_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RuntimeUiViewRowPage);

// One move down (the cursor wraps round the page), skipping disabled rows or not.
void BM_RuntimeUiMoveDown(benchmark::State &state) {
    MorvekRuntimeUi *ui = standard_menu(static_cast<u8>(state.range(0)));
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(morvek_runtime_ui_handle_input(ui, MORVEK_RUNTIME_UI_INPUT_DOWN, 1, 0));
    report_allocations(state, before);
    morvek_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RuntimeUiMoveDown)->Arg(0)->Arg(1);

// One step right on the resolution scale (a range): read, step, store, "Saved".
void BM_RuntimeUiAdjust(benchmark::State &state) {
    MorvekRuntimeUi *ui = standard_menu(0);
    for (int i = 0; i < 4; ++i)
        morvek_runtime_ui_handle_input(ui, MORVEK_RUNTIME_UI_INPUT_DOWN, 1, 0);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        morvek_runtime_ui_adjust_current(ui, 1, 0, 0);
    report_allocations(state, before);
    morvek_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RuntimeUiAdjust);

// The fallback image a pause-loop turn renders (every 8 ms): fill and software render at
// 640 x 480, the menu open on a two-disc roster.
void BM_FallbackMenuImage(benchmark::State &state) {
    const char *paths[] = {"disc1.cue", "disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    psx_runtime_menu_init();
    psx_runtime_menu_open();
    psx_runtime_menu_input(MORVEK_RUNTIME_UI_INPUT_CONFIRM, 0); // the "Disc" page
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        const u32 *px = nullptr;
        benchmark::DoNotOptimize(psx_runtime_menu_overlay_image(&px, nullptr, nullptr));
        benchmark::DoNotOptimize(px);
    }
    report_allocations(state, before);
    psx_runtime_menu_close();
    cdrom_disc_roster_set(nullptr, 0, 0);
    psx_runtime_menu_init();
}
BENCHMARK(BM_FallbackMenuImage)->Unit(benchmark::kMicrosecond);

// Three lines of 63 columns (the longest texts take): toast and both diagnostics lines.
void osd_three_lines() {
    host_osd_push(std::string(63, 'T').c_str(), 1 << 30);
    host_osd_set_diagnostics_for_test(std::string(63, 'D').c_str(), std::string(63, 'E').c_str());
}

// The image getter while the image is valid: no rebuild.
void BM_OsdImageValid(benchmark::State &state) {
    osd_three_lines();
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        const u32 *px = nullptr;
        benchmark::DoNotOptimize(host_osd_image(&px, nullptr, nullptr));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_OsdImageValid);

// A full rebuild of the 1,016 x 56 image: a diagnostics line changes, then the getter.
void BM_OsdImageRebuild(benchmark::State &state) {
    osd_three_lines();
    const std::string a(63, 'E'), b(63, 'F');
    const std::string d(63, 'D');
    int n = 0;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        host_osd_set_diagnostics_for_test(d.c_str(), (++n & 1 ? b : a).c_str());
        const u32 *px = nullptr;
        benchmark::DoNotOptimize(host_osd_image(&px, nullptr, nullptr));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_OsdImageRebuild)->Unit(benchmark::kMicrosecond);

// The copy-out a presenter on another thread takes of that image.
void BM_OsdCopyImage(benchmark::State &state) {
    osd_three_lines();
    std::vector<u32> buf(HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        int w = 0, h = 0;
        benchmark::DoNotOptimize(host_osd_copy_image(buf.data(), buf.size(), &w, &h));
    }
    report_allocations(state, before);
}
BENCHMARK(BM_OsdCopyImage)->Unit(benchmark::kMicrosecond);

// The menu host's refresh, which the service runs twice every vblank.
void BM_MenuHostRefreshSnapshot(benchmark::State &state) {
    mh_refresh_snapshot();
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        mh_refresh_snapshot();
    report_allocations(state, before);
}
BENCHMARK(BM_MenuHostRefreshSnapshot);

// The Game menu over a two-disc roster, attached to the host's table and open.
struct GameMenu {
    GameMenu() {
        const char *paths[] = {"disc1.cue", "disc2.cue"};
        cdrom_disc_roster_set(paths, 2, 1);
        mh_refresh_snapshot();
        vux_psx::p_attach(nullptr, nullptr, nullptr, mh_table());
        vux_psx::p_set_open(nullptr, 1);
    }
    ~GameMenu() {
        vux_psx::p_detach(nullptr);
        cdrom_disc_roster_set(nullptr, 0, 0);
    }
};

// One key event while open: a Down that moves the cursor.
void BM_GameMenuKeyEvent(benchmark::State &state) {
    GameMenu menu;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_DOWN;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(vux_psx::sdl_event(&e));
    report_allocations(state, before);
}
BENCHMARK(BM_GameMenuKeyEvent);

// ImGui's frame of the open Game menu, NewFrame to Render, without a GL back end.
void BM_GameMenuImguiFrame(benchmark::State &state) {
    GameMenu menu;
    ImGuiContext *ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        ImGui::NewFrame();
        {
            std::lock_guard<std::mutex> lock(vux_psx::lock());
            morvek_runtime_ui_render_imgui(vux_psx::model());
        }
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    report_allocations(state, before);
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_GameMenuImguiFrame)->Unit(benchmark::kMicrosecond);

} // namespace
