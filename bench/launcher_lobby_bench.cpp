// The lobby's frame in a full room: 8 seats, 4 spectators and 500 chat lines, the room snapshot
// rebuilt from the table by the page and the footer every frame, as the router draws view 7.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "frame/frame.h"
#include "launcher_model.h"

namespace {

const std::string kFonts = PSX_BENCH_FONTS;

// A netplay room held in memory and served through the callback table t. Because t.user holds this
// object's own address, a copied or moved Room would still answer from the old one, so it has to
// stay where it was built.
struct Room {
    MorvekLauncherCNetplayCallbacks t{};
    std::vector<MorvekLauncherCNetplayMember> members;
    std::vector<MorvekLauncherCNetplayChatLine> chat;
    // The callbacks are lambdas without captures, as plain function pointers require, so they
    // reach the room through the user pointer.
    static Room &of(void *u) { return *static_cast<Room *>(u); }
    Room() {
        for (int i = 0; i < 12; ++i) {
            MorvekLauncherCNetplayMember m{};
            m.slot = i; // seats 0..7, spectators from slot 8
            m.spectator = i >= 8;
            std::snprintf(m.name, sizeof m.name, "Player %d \xF0\x9F\x8E\xAE", i + 1);
            std::snprintf(m.account, sizeof m.account, "acct-%d", i);
            std::snprintf(m.country, sizeof m.country, "%s", i % 2 ? "FR" : "JP");
            // Every third member is not ready (0, 3, 6 and 9), so both states are drawn; latencies
            // run from 20 to 119 ms.
            m.ready = i % 3 != 0;
            m.host = i == 0;
            m.is_self = i == 0;
            m.latency_ms = 20 + 9 * i;
            m.bios_reported = 1;
            m.has_scph1001 = 1;
            members.push_back(m);
        }
        for (int i = 0; i < 500; ++i) {
            MorvekLauncherCNetplayChatLine l{};
            std::snprintf(l.name, sizeof l.name, "Player %d", i % 12 + 1);
            std::snprintf(l.account, sizeof l.account, "acct-%d", i % 12);
            std::snprintf(l.text, sizeof l.text,
                          "line %d of the room chat, long enough to wrap once or twice", i);
            l.sequence = i + 1;
            chat.push_back(l);
        }
        t.user = this;
        t.in_room = [](void *) { return 1; };
        t.is_host = [](void *) { return 1; };
        // These fixed answers must agree with the member loop above: 8 seats and 4 spectators make
        // its 12 members, and the slot base of 8 is where it starts marking spectators.
        t.room_size = [](void *, int) { return 8; };
        t.room_allows_spectators = [](void *) { return 1; };
        t.spectator_seat_count = [](void *) { return 4; };
        t.spectator_slot_base = [](void *) { return 8; };
        t.member_count = [](void *u) { return static_cast<int>(of(u).members.size()); };
        // Copies one whole struct into out, which must have room for it. The index is not checked,
        // so it must stay below member_count; chat_get works the same way with chat_count.
        t.member_get = [](void *u, int i, void *out) {
            std::memcpy(out, &of(u).members[static_cast<size_t>(i)], sizeof(MorvekLauncherCNetplayMember));
            return 1;
        };
        t.move_member = [](void *, int, int) { return 0; };
        t.kick = [](void *, int) {};
        t.chat_count = [](void *u) { return static_cast<int>(of(u).chat.size()); };
        t.chat_get = [](void *u, int i, void *out) {
            std::memcpy(out, &of(u).chat[static_cast<size_t>(i)], sizeof(MorvekLauncherCNetplayChatLine));
            return 1;
        };
        t.send_chat = [](void *, const char *) { return 0; };
    }
};

void BM_LobbyFrame(benchmark::State &state) {
    ImGuiContext *ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // A null name stops ImGui from reading or writing its settings file, so no earlier layout
    // affects the run.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 1000);
    io.DeltaTime = 1.0f / 60.0f;
    const LauncherTheme theme = launcher_theme_by_name("psx");
    g_th = &theme;
    apply_scale(theme, 1.0f, (kFonts + "/LatoLatin-Regular.ttf").c_str(), nullptr, nullptr, nullptr);
    Room room;
    LauncherGameInfoView v{};
    v.platform_name = "PLAYSTATION";
    v.player_count = 8;
    v.netplay = &room.t;
    v.netplay_offered = 1;
    static LauncherModel m;
    lm_model_init_view(&m, nullptr, &v, nullptr);
    m.rom_selected = 1; // a usable copy: no "Game ROM needed" over the room
    std::snprintf(m.rom_size_text, sizeof m.rom_size_text, "1.0 MB");
    m.disc.verdict = 1;
    m.bios_ok = 1;
    m.in_lobby = 1;
    launcher_model_set_view(&m, 7);
    // Render only builds the draw lists and nothing here submits them to a GPU.
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(&m, theme, 1600, 0);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_LobbyFrame)->Unit(benchmark::kMillisecond);

} // namespace
