// The network-play browser's frame over a large scripted table (200 rooms, 500 players, 500 chat
// lines), and a burst of new colour emoji ending in one atlas rebuild.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "frame/frame.h"
#include "launcher_model.h"
#include "netplay_pages.h"

namespace {

// The font folder comes from the build as a macro that must expand to a string; file names are
// appended with a leading slash.
const std::string kFonts = PSX_BENCH_FONTS;

// Scripted data behind a C callback table. The callbacks find their data through t.user, which is
// this object's own address, so a Table must not be copied or moved once built, and must outlive
// the model that was given &t.
struct Table {
    MorvekLauncherCNetplayCallbacks t{};
    std::vector<MorvekLauncherCNetplayRoom> rooms;
    std::vector<MorvekLauncherCNetplayPlayer> players;
    std::vector<MorvekLauncherCNetplayChatLine> chat;
    static Table &of(void *u) { return *static_cast<Table *>(u); }
    Table(int room_count, int player_count) {
        for (int i = 0; i < room_count; ++i) {
            MorvekLauncherCNetplayRoom r{};
            std::snprintf(r.id, sizeof r.id, "room-%d", i);
            // Every room name ends in a four-byte emoji, so that drawing the list passes through
            // the emoji path as well as plain text.
            std::snprintf(r.name, sizeof r.name, "Room number %d \xF0\x9F\x8E\xAE", i);
            r.players = 1;
            r.max_players = 4;
            r.latency_ms = i % 90;
            rooms.push_back(r);
        }
        for (int i = 0; i < player_count; ++i) {
            MorvekLauncherCNetplayPlayer p{};
            std::snprintf(p.name, sizeof p.name, "Player %d", i);
            std::snprintf(p.account, sizeof p.account, "acct-%d", i);
            // Every third player is in the lobby: 167 of 500, from player 0 to player 498.
            p.in_lobby = i % 3 == 0;
            players.push_back(p);
        }
        for (int i = 0; i < 500; ++i) {
            MorvekLauncherCNetplayChatLine l{};
            // Fifty authors share the 500 lines, ten lines each, with the same names and accounts
            // as the first fifty players.
            std::snprintf(l.name, sizeof l.name, "Player %d", i % 50);
            std::snprintf(l.account, sizeof l.account, "acct-%d", i % 50);
            std::snprintf(l.text, sizeof l.text,
                          "line %d of the server chat, with a little more to wrap \xF0\x9F\x98\x80", i);
            // Sequence numbers begin at 1 and rise by one with each line.
            l.sequence = i + 1;
            chat.push_back(l);
        }
        t.user = this;
        t.server_chat_count = [](void *u) { return static_cast<int>(of(u).chat.size()); };
        t.server_chat_get = [](void *u, int i, void *out) {
            // The output arrives as a void pointer, so the caller's buffer must hold this exact
            // structure. The index is used as given and must be below the count reported above;
            // the room and player getters work the same way.
            std::memcpy(out, &of(u).chat[static_cast<size_t>(i)], sizeof(MorvekLauncherCNetplayChatLine));
            return 1;
        };
        // Sending reports 0 and adds no line, so the chat keeps its 500 lines throughout.
        t.send_server_chat = [](void *, const char *) { return 0; };
        t.is_connected = [](void *) { return 1; };
        t.lobby_count = [](void *u) { return static_cast<int>(of(u).rooms.size()); };
        t.lobby_get = [](void *u, int i, void *out) {
            std::memcpy(out, &of(u).rooms[static_cast<size_t>(i)], sizeof(MorvekLauncherCNetplayRoom));
            return 1;
        };
        t.online_player_count = [](void *u) { return static_cast<int>(of(u).players.size()); };
        t.online_player_get = [](void *u, int i, void *out) {
            std::memcpy(out, &of(u).players[static_cast<size_t>(i)], sizeof(MorvekLauncherCNetplayPlayer));
            return 1;
        };
    }
};

// The member order matters: the ImGui context is created first, because the constructor body
// configures it through GetIO.
struct Context {
    ImGuiContext *ctx = ImGui::CreateContext();
    LauncherTheme theme = launcher_theme_by_name("psx");
    Context() {
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1600, 1000);
        io.DeltaTime = 1.0f / 60.0f;
        // The global theme pointer refers to this object's member, so the Context must live until
        // the last frame is drawn.
        g_th = &theme;
        apply_scale(theme, 1.0f, (kFonts + "/LatoLatin-Regular.ttf").c_str(), nullptr, nullptr, nullptr);
    }
    ~Context() { ImGui::DestroyContext(ctx); }
};

void BM_BrowserFrame(benchmark::State &state) {
    Context c;
    // Declared before the view that points to it, and kept for the whole loop.
    Table table(200, 500);
    LauncherGameInfoView v{};
    v.platform_name = "PLAYSTATION";
    v.player_count = 2;
    v.netplay = &table.t;
    v.netplay_offered = 1;
    static LauncherModel m;
    lm_model_init_view(&m, nullptr, &v, nullptr);
    // The nickname, mode and page are set after initialisation, so that it cannot reset them.
    std::snprintf(m.netplay_nickname, sizeof m.netplay_nickname, "Bench");
    m.netplay_mode = 2;
    launcher_model_set_view(&m, 3);
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(&m, c.theme, 1600, 0);
        ImGui::Render();
        // Keeps the finished draw data observable; no backend consumes it.
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}
BENCHMARK(BM_BrowserFrame)->Unit(benchmark::kMillisecond);

void BM_EmojiAtlas(benchmark::State &state) {
    Context c;
    for (auto _ : state) {
        // The reset runs with the clock stopped, and each iteration then meets its 64 emoji as new
        // ones.
        state.PauseTiming();
        emoji_reset_for_test();
        state.ResumeTiming();
        char out[64];
        for (uint32_t i = 0; i < 64; ++i) {
            // The code points run from 1F600 to 1F63F. The bytes below are the four-byte UTF-8
            // form, which suits only values from 10000 up: 1F600 becomes F0 9F 98 80.
            const uint32_t cp = 0x1F600 + i;
            const char seq[5] = {
                static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F)), 0};
            emoji_display(seq, out, sizeof out);
        }
        int rebuilds = 0;
        // The flag is tested once, after all 64 requests, so the whole burst costs at most one
        // rebuild and the counter shows 0 or 1.
        if (g_emoji_atlas_dirty) { // what the run loop does once per frame
            apply_scale(c.theme, 1.0f, (kFonts + "/LatoLatin-Regular.ttf").c_str(), nullptr, nullptr,
                        nullptr);
            ++rebuilds;
        }
        // Both counters are overwritten in each iteration; the report shows the values of the last
        // one.
        state.counters["rebuilds"] = rebuilds;
        state.counters["sprites"] = static_cast<double>(g_emoji_sprites.size());
    }
    // The emoji state is global, so it is cleared for whatever benchmark follows.
    emoji_reset_for_test();
}
BENCHMARK(BM_EmojiAtlas)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
