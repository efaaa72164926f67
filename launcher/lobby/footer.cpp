// The lobby footer (view 7): leave the room, the room information and mods, and on the right the
// host's "PLAY" with the first reason it is disabled, or the guest's waiting line. "PLAY" derives
// the input delay and rollback window from the players' latency and asks the table to start.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "frame/frame.h"
#include "lobby_dialogs.h"
#include "lobby_internal.h"
#include "netplay_pages.h"

namespace {

// Draws the footer as one row of absolutely placed buttons from a fresh room snapshot, and turns a
// press of PLAY into a sequence of table calls. Leaving the room ends the frame's drawing at once,
// and a guest's branch returns before the PLAY button. For the host, play_blocked decides whether
// the button is enabled, and press_play then settles mode, delay and window before it asks for the
// start. If the match is not ready at that moment, draw_lobby's check on later frames launches it.
constexpr float kRowH = 46.0f, kRightW = 210.0f;
constexpr int kMaxMembers = 64;

// The highest latency of the room's other members, at least 0.
int highest_peer_latency(const MorvekLauncherCNetplayCallbacks *t) {
    if (!t->member_count || !t->member_get) return 0;
    // Limits the walk to 64 records whatever count the table reports; a negative count gives none.
    const int n = std::clamp(t->member_count(t->user), 0, kMaxMembers);
    int worst = 0;
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayMember rec;
        // Zeroed for each record, so a field the table leaves out reads as 0 and not as the
        // previous member's value.
        std::memset(&rec, 0, sizeof rec);
        if (!t->member_get(t->user, i, &rec) || rec.is_self) continue;
        // Because worst starts at 0, a negative latency cannot win. Peers at 48 and 92 ms give 92,
        // and a room with nobody else gives 0.
        worst = std::max(worst, rec.latency_ms);
    }
    return worst;
}

// The order matters: the mode goes first, the delay depends on mode and latency, and the window
// depends on the delay. The values stay in the model as well, so the settings dialog shows what
// was sent.
void press_play(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t) {
    void *u = t->user;
    const bool rollback = m->netplay_rollback_mode != 0;
    if (t->set_rollback_mode) t->set_rollback_mode(u, rollback ? 1 : 0);
    const int latency = highest_peer_latency(t);
    // A manual delay is left alone here, since the dialog sent it when it was edited. Otherwise 90
    // ms with rollback gives 7 frames by the rule in lobby.h.
    if (!m->netplay_input_delay_manual && t->set_input_delay) {
        m->netplay_input_delay = lobby_delay_for_latency(latency, rollback);
        t->set_input_delay(u, m->netplay_input_delay);
    }
    // Skipped without rollback, where there is no window to set. Following on from a delay of 7,
    // the bound is 7 + 4 = 11, which is under 16, so the window is 11.
    if (rollback && !m->netplay_rollback_window_manual && t->set_rollback_window) {
        // The table takes the window alone; its bound follows from the delay sent just before.
        m->netplay_rollback_window = lobby_rollback_window(m->netplay_input_delay, nullptr);
        t->set_rollback_window(u, m->netplay_rollback_window);
    }
    if (t->set_pre_start) t->set_pre_start(u, (t->pre_start ? t->pre_start(u) != 0 : true) ? 0 : 1);
    // The current settings are written onto a copy, so preparing a start, even a refused one, does
    // not alter host_settings.
    MorvekLauncherCSettings block = m->host_settings;
    lm_settings_view_write(&m->settings, &block);
    // Zero means the start was accepted. A table without the entry is treated like a refusal, so
    // the host gets a message either way.
    if (!t->start_match || t->start_match(u, &block) != 0) {
        np_set_status(m, T("Could not start lobby (need at least two players, or server rejected start)."));
        return;
    }
    np_set_status(m, "");
    if (t->match_ready && t->match_ready(u))
        np_try_launch(m);
    else
        np_set_status(m, T("Starting match\xE2\x80\xA6"));
}

// The first reason the host cannot start yet; null when "PLAY" is enabled.
const char *play_blocked(const LobbySnapshot &s) {
    // The order decides which single reason is shown: too few players, then what the host can fix,
    // then what others must do. With two seated, the host's copy missing and a guest not ready,
    // the host is told to select a copy.
    if (s.seated < 2) return T("Waiting for another player to join");
    if (s.local_copy_missing) return T("Select your copy of the game first");
    if (s.local_missing_files > 0) return T("Select the files this lobby's mods need first");
    if (s.not_ready_count > 0)
        return T("Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
    if (s.needs_files_count > 0)
        return T("Waiting for every player to select the files this lobby's mods need");
    return nullptr;
}

// The tooltip after the usual hover delay (later Dear ImGui's "normal" delay, 0.4 s).
void delayed_tooltip(const char *text) {
    // The "%s" keeps percent signs in the text from being read as a format.
    if (ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= 0.40f) ImGui::SetTooltip("%s", text);
}

} // namespace

void draw_lobby_footer(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    static LobbySnapshot s;
    np_lobby_snapshot(m, t, &s);
    const bool host = s.is_host != 0;

    const ImVec2 P = ImGui::GetCursorScreenPos();
    const float W = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 left = im_u32(th.border, 0.2f), right = im_u32(theme_role::link(th), 0.7f);
    dl->AddRectFilledMultiColor(P, ImVec2(P.x + W, P.y + 1.5f), left, right, right, left);
    // One row height serves all buttons: 1.5 for the line plus 22.25 of space. The x offsets leave
    // gaps of 10: 150 wide at 0, then 130 wide at 160, then the next at 300.
    const float row = P.y + 1.5f + 22.25f;
    auto place = [row](float x) { ImGui::SetCursorScreenPos(ImVec2(x, row)); };

    place(P.x);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150.0f, kRowH));
    ImGui::PopStyleColor(4);
    lf_probe_last_item("lobby_leave", T("Leave Lobby"));
    // The dialog flags are cleared so that no dialog opens by itself in the next room. The return
    // matters too: the snapshot still describes the room just left, and nothing below may act on
    // it.
    if (leave) {
        lobby_rom_dismissed_clear();
        m->in_lobby = 0;
        m->netplay_room_settings_dialog = 0;
        m->netplay_room_mods_dialog = 0;
        m->netplay_room_players = 0;
        if (t->leave_room) t->leave_room(t->user);
        launcher_model_set_view(m, 3);
        m->netplay_list_requested = 0;
        return;
    }

    place(P.x + 160.0f);
    const char *info = host ? T("Settings") : T("Room Info");
    if (ImGui::Button(info, ImVec2(130.0f, kRowH))) {
        // Makes a host's dialog read the table again on opening; otherwise it would keep the
        // values of an earlier visit.
        g_lobby_settings_synced = false;
        m->netplay_room_settings_dialog = 1;
    }
    lf_probe_last_item("lobby_info", info);
    delayed_tooltip(host ? T("Room address, match settings, and the mod plan")
                         : T("Room address and the settings the host chose"));
    if (m->game.mod_provider) {
        place(P.x + 300.0f);
        const char *mods = host ? T("Mods") : T("View Mods");
        if (ImGui::Button(mods, ImVec2(130.0f, kRowH))) m->netplay_room_mods_dialog = 1;
        lf_probe_last_item("lobby_mods", mods);
        delayed_tooltip(host ? T("Pick the mods everyone in this lobby will run")
                             : T("See the mods the host has enabled for this lobby"));
    }

    const float x = P.x + W - kRightW;
    if (!host) {
        // A guest with a usable copy can only wait; one without it gets a button to select the
        // game in the same place.
        if (!s.local_copy_missing) {
            const char *wait = T("Waiting for the host to start\xE2\x80\xA6");
            // Centres the line on the buttons' height: a 16-pixel line in the 46-pixel row starts
            // 15 below its top.
            ImGui::SetCursorScreenPos(ImVec2(x, row + (kRowH - ImGui::GetTextLineHeight()) * 0.5f));
            ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
            ImGui::TextUnformatted(wait);
            ImGui::PopStyleColor();
            lf_probe_last_item("lobby_waiting", wait);
            return;
        }
        const char *noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
        char label[96];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun);
        place(x);
        if (neon_cta("##lobby_select_rom", label, ImVec2(kRightW, kRowH), true, true)) lobby_pick_game_rom(m);
        lf_probe_last_item("lobby_select_rom", label);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T("The match cannot start until you select your copy of the game."));
        return;
    }
    const char *why = play_blocked(s);
    place(x);
    // press_play does not repeat play_blocked's checks, so this enabled argument is what holds
    // back an early start.
    const bool pressed = neon_cta("##lobby_play", T("PLAY"), ImVec2(kRightW, kRowH), why == nullptr, true);
    lf_probe_last_item("lobby_play", why ? "PLAY (disabled)" : "PLAY");
    if (pressed) press_play(m, t);
    // Dear ImGui reports a disabled item as not hovered unless this flag is given, and the reason
    // is wanted exactly then.
    if (why && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", why);
        lf_probe_last_item("lobby_play_reason", why);
    }
}
