// The network-play browser (view 3): the rooms to join, the players online and the footer's room
// actions. Loops over the table's lists are clamped; every record is zeroed and terminated.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "frame/frame.h"
#include "netplay_pages.h"

namespace {

constexpr int kListMax = 4096; // the most rows any list shows, whatever the table claims
// These three outlive a single frame: the first makes the settings load once, the other two
// remember what push_block_list last sent and whether that was on the present connection.
bool s_network_settings_loaded = false;
bool s_was_connected = false;
std::string s_last_block_list;

// A negative count becomes 0 and 5000 becomes 4096, so the result can be used directly as a loop
// bound.
int clamp_count(int n) { return n < 0 ? 0 : n > kListMax ? kListMax : n; }

// Fills r from row i. On false the record must not be used, since the texts are terminated only on
// success. Zeroing first means that fields the table leaves unwritten read as 0 or "".
bool fetch_room(const MorvekLauncherCNetplayCallbacks *t, int i, MorvekLauncherCNetplayRoom &r) {
    std::memset(&r, 0, sizeof r);
    if (!t->lobby_get || !t->lobby_get(t->user, i, &r)) return false;
    r.id[sizeof r.id - 1] = r.name[sizeof r.name - 1] = r.country[sizeof r.country - 1] = '\0';
    return true;
}

// Works like fetch_room, for one online player; the four texts are terminated before anything
// reads them.
bool fetch_player(const MorvekLauncherCNetplayCallbacks *t, int i, MorvekLauncherCNetplayPlayer &p) {
    std::memset(&p, 0, sizeof p);
    if (!t->online_player_get || !t->online_player_get(t->user, i, &p)) return false;
    p.name[sizeof p.name - 1] = p.account[sizeof p.account - 1] = p.country[sizeof p.country - 1] = '\0';
    p.room_name[sizeof p.room_name - 1] = '\0';
    return true;
}

void muted(const LauncherTheme &th, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Names from other players are cleaned before they are prepared for display. The fallback is
// chosen after cleaning, so a name with nothing left also gets it. The cleaned text holds at most
// 255 bytes, whatever the size of out.
void peer_text(const char *raw, char *out, size_t size, const char *fallback) {
    char clean[256];
    np_clean_peer_text(raw, clean, sizeof clean);
    emoji_display(clean[0] ? clean : fallback, out, size);
}

bool connected(const MorvekLauncherCNetplayCallbacks *t) {
    return t->is_connected && t->is_connected(t->user);
}

void first_showing(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t) {
    if (s_network_settings_loaded) return;
    // Set before the work, so the load is attempted once and not repeated on later frames,
    // whatever it finds.
    s_network_settings_loaded = true;
    char before[sizeof m->netplay_lobby_url];
    np_copy_text(before, m->netplay_lobby_url);
    // The URL is emptied so that, after the load, a non-empty value can only be one the load
    // supplied. Only such a value is passed to set_lobby_url; otherwise the earlier URL is put
    // back and the table is not told.
    m->netplay_lobby_url[0] = '\0';
    np_load_network_settings(m);
    if (m->netplay_lobby_url[0] && t->set_lobby_url) t->set_lobby_url(t->user, m->netplay_lobby_url);
    if (!m->netplay_lobby_url[0]) np_copy_text(m->netplay_lobby_url, before);
    // Both notices go out with 1 whether or not a saved URL was found, and after set_lobby_url, so
    // the table has the URL by then.
    if (t->settings_loaded) t->settings_loaded(t->user, 1);
    if (t->settings_applied) t->settings_applied(t->user, 1);
    np_refresh_host_ip(m);
}

// Called on each drawn frame, but sends the list only when it is the first frame of a connection
// or the list has changed.
void push_block_list(const MorvekLauncherCNetplayCallbacks *t, bool is_connected) {
    if (!t->push_block_list) return;
    if (!is_connected) {
        // Forgetting the connection makes the next one send the list again, even if its contents
        // are the same as before.
        s_was_connected = false;
        return;
    }
    static char list[10496];
    // The buffer is static and keeps the last frame's text, so it is emptied first. If the call
    // below writes nothing, the list counts as empty.
    list[0] = '\0';
    morvek_moderation_blocked_list(list, sizeof list);
    list[sizeof list - 1] = '\0';
    if (!s_was_connected || s_last_block_list != list) {
        s_was_connected = true;
        s_last_block_list = list;
        t->push_block_list(t->user, list);
    }
}

void lobby_table(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    // When BeginTable returns false nothing may be drawn in the table and EndTable must not be
    // called, hence the plain return.
    if (!ImGui::BeginTable("netplay_lobby_table", 5,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                               ImGuiTableFlags_SizingStretchProp))
        return;
    ImGui::TableSetupColumn(T("Lobby"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const int n = t->lobby_count ? clamp_count(t->lobby_count(t->user)) : 0;
    // Counts the rows really fetched. The "No lobbies yet" row depends on this and not on n, so it
    // also appears when every fetch fails.
    int shown = 0;
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayRoom r;
        // Skipping happens before PushID and TableNextRow, so a failed fetch leaves neither an
        // unbalanced ID nor an empty row.
        if (!fetch_room(t, i, r)) continue;
        ++shown;
        ImGui::TableNextRow(0, 32.0f);
        ImGui::TableNextColumn();
        // The selectable and the Join button have the same labels in each row; the row index in
        // the ID stack is what keeps them apart.
        ImGui::PushID(i);
        // The selectable spans all columns and so lies under the Join button. AllowItemOverlap
        // lets the button take its own clicks, and AllowDoubleClick makes the second click report
        // as well.
        if (ImGui::Selectable("##lobby_row", m->netplay_selected_row == i,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                  ImGuiSelectableFlags_AllowDoubleClick,
                              ImVec2(0, 32.0f))) {
            m->netplay_selected_row = i;
            // The old message is cleared before joining, because np_join_selected may write a new
            // one that has to stay.
            m->netplay_text[0] = '\0';
            if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
        }
        ImGui::SameLine();
        np_draw_country_flag(th, r.country);
        char name[96];
        peer_text(r.name, name, sizeof name, T("Unnamed lobby"));
        // Kind 1 is tested first, so a locked room of that kind shows both tags. The longest tag
        // is 20 bytes and name holds at most 95, so the 160-byte label is not cut.
        const char *tag = r.kind == 1 ? (r.locked ? "  [Trelvik] [locked]" : "  [Trelvik]")
                          : r.locked  ? "  [locked]"
                                      : "";
        char label[160];
        std::snprintf(label, sizeof label, "%s%s", name, tag);
        ImGui::TextUnformatted(label);
        char probe_id[32];
        std::snprintf(probe_id, sizeof probe_id, "lobby_row_%d", i);
        lf_probe_last_item(probe_id, label);
        ImGui::TableNextColumn();
        ImGui::Text("%d/%d", r.players, r.max_players);
        ImGui::TableNextColumn();
        // Spectators have to be allowed and have at least one place; allowed with a maximum of 0
        // still shows "No".
        if (r.spectators_allowed && r.spectators_max >= 1)
            ImGui::Text("%d/%d", r.spectators, r.spectators_max);
        else
            muted(th, T("No"));
        ImGui::TableNextColumn();
        char latency[32];
        // A negative latency means there is no figure, so a dash is shown. An estimate of 45 reads
        // "~45 ms" in the dim colour, a measured 45 reads "45 ms" in the normal one.
        if (r.latency_ms < 0) {
            muted(th, "\xE2\x80\x94");
        } else if (r.latency_estimated) {
            std::snprintf(latency, sizeof latency, "~%d ms", r.latency_ms);
            muted(th, latency);
        } else {
            ImGui::Text("%d ms", r.latency_ms);
        }
        ImGui::TableNextColumn();
        ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(m));
        if (ImGui::Button(T("Join"), ImVec2(64, 24))) {
            // np_join_selected takes its room from the selected row in the model, so the button
            // has to select its own row first.
            m->netplay_selected_row = i;
            m->netplay_text[0] = '\0';
            np_join_selected(m);
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (shown == 0) {
        ImGui::TableNextRow(0, 32.0f);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(T("No lobbies yet - host one."));
        lf_probe_last_item("lobby_none", T("No lobbies yet - host one."));
    }
    ImGui::EndTable();
}

void players_column(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    // online_player_count is called without a test here; draw_netplay_browser shows this column
    // only when both player entries are set.
    const int n = clamp_count(t->online_player_count(t->user));
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(th)));
    ImGui::TextUnformatted(T("PLAYERS ONLINE"));
    ImGui::PopStyleColor();
    ImGui::SameLine();
    char count[16];
    // The number is the table's clamped count. Blocked players and failed fetches are skipped
    // further down, so fewer rows than this may appear.
    std::snprintf(count, sizeof count, "%d", n);
    muted(th, count);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Players on the lobby server for this game."));
    ImGui::Spacing();
    if (n == 0) {
        muted(th, T("Nobody else is online for this game."));
        return;
    }
    if (!ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_SizingStretchProp)) return;
    ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayPlayer p;
        if (!fetch_player(t, i, p)) continue;
        // The player's own row is exempt from the block list, so it stays visible even if the own
        // account is on it.
        if (!p.is_self && morvek_moderation_is_blocked(p.account)) continue;
        ImGui::TableNextRow(0, 26.0f);
        ImGui::TableNextColumn();
        np_draw_country_flag(th, p.country);
        char name[96];
        peer_text(p.name, name, sizeof name, T("Player"));
        // Builds the row's text for the probe alongside the drawing, with the suffixes in plain
        // English while the screen shows the translated ones.
        std::string shown = name;
        if (p.is_self) {
            ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(th)));
            ImGui::TextUnformatted(name);
            ImGui::PopStyleColor();
            ImGui::SameLine();
            muted(th, T("(you)"));
            shown += " (you)";
        } else {
            ImGui::TextUnformatted(name);
            np_player_menu(m, th, p.account, p.name, nullptr);
            if (morvek_moderation_is_ignored(p.account)) {
                ImGui::SameLine();
                muted(th, T("(ignored)"));
                shown += " (ignored)";
            }
        }
        char probe_id[32];
        std::snprintf(probe_id, sizeof probe_id, "online_player_%d", i);
        lf_probe_last_item(probe_id, shown.c_str());
        ImGui::TableNextColumn();
        // Hosting is tested first, so a player flagged as both hosting and in a lobby is shown as
        // "Hosting".
        if (p.hosting) {
            ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::success(th)));
            ImGui::TextUnformatted(T("Hosting"));
            ImGui::PopStyleColor();
        } else if (p.in_lobby) {
            ImGui::TextUnformatted(T("In lobby"));
        } else {
            muted(th, T("Browsing"));
        }
    }
    ImGui::EndTable();
}

} // namespace

void np_automatch_action(LauncherModel *m) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    // One button both joins and leaves: state 1 is queued, and then the action leaves the queue
    // and does nothing else.
    const bool queued = t->automatch_state && t->automatch_state(t->user) == 1;
    if (queued) {
        if (t->leave_queue) t->leave_queue(t->user);
        return;
    }
    // With two or more queues the dialog is opened and no queue is joined yet. With 0 or 1, or
    // without a count, join_queue is called directly with an empty queue name.
    if (t->queue_count && t->queue_count(t->user) >= 2) {
        m->netplay_automatch_dialog = 1;
        return;
    }
    if (!t->join_queue) return;
    if (t->join_queue(t->user, "") != 0) {
        char why[160];
        // The reason is cleaned like a peer's text before it reaches the status line. If the table
        // has none, or nothing is left after cleaning, the general message is used.
        np_clean_peer_text(t->automatch_error ? t->automatch_error(t->user) : nullptr, why, sizeof why);
        np_set_status(m, why[0] ? why : T("Could not join the automatch queue."));
    } else {
        m->netplay_text[0] = '\0';
    }
}

void np_automatch_label(const MorvekLauncherCNetplayCallbacks *t, char *out, size_t size) {
    char raw[80];
    if (t && t->automatch_state && t->automatch_state(t->user) == 1) {
        int secs = t->seconds_queued ? t->seconds_queued(t->user) : 0;
        // Keeps the clock from showing negative parts. 125 seconds give "2:05"; there is no hours
        // field, so 3725 seconds give "62:05".
        if (secs < 0) secs = 0;
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", T("Queued"), secs / 60, secs % 60);
    } else {
        std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", T("Automatch"));
    }
    emoji_display(raw, out, size);
}

void draw_netplay_browser(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    // Runs before the first lobby refresh below, so that refresh already works with the loaded
    // lobby URL.
    first_showing(m, t);
    if (!m->netplay_nickname[0] && !m->netplay_name_dialog &&
        !(t->sign_in_state && t->sign_in_state(t->user) == 2)) {
        // The name dialog opens by itself once per run of the program, so closing it without a
        // name does not bring it back on the next frame. This flag is local and
        // np_browser_reset_for_test does not touch it.
        static bool prompted = false;
        if (!prompted) {
            prompted = true;
            open_player_name_dialog(m);
        }
    }
    if (!m->netplay_list_requested) np_refresh_lobby_list(m);
    // pump comes before the error, the match state and the connection state are read, so the rest
    // of the frame works with what it brought in. Errors are taken before the launch attempt,
    // which lets a refused launch have the last word in the status line.
    if (t->pump) t->pump(t->user);
    np_ingest_last_error(m, t);
    if (t->match_ready && t->match_ready(t->user)) np_try_launch(m);
    const bool is_connected = connected(t);
    // The status text itself serves as the state: only the message from np_connect_and_list starts
    // this way. It is cleared once connected, or replaced when the table is neither connected nor
    // busy. The replacement has another beginning, so it is written once.
    const bool connecting = std::strncmp(m->netplay_text, "Connecting", 10) == 0;
    if (is_connected && connecting)
        m->netplay_text[0] = '\0';
    else if (!is_connected && !(t->busy && t->busy(t->user)) && connecting && m->netplay_list_requested)
        np_set_status(m, T("Could not reach lobby server."));
    const bool online = m->netplay_mode != 1;
    const float avail = ImGui::GetContentRegionAvail().x;
    // The online list needs 880 units of width and takes 320 of them, 300 for the column and 20
    // for the gap. At 900 the lobbies keep 580; at 879 the column is left out and they get it all.
    const bool players = online && t->online_player_count && t->online_player_get && avail >= 880.0f;
    const float lobby_w = players ? avail - 300.0f - 20.0f : avail;
    // Tests all three chat entries because they are handed to the panel below without further
    // checks.
    const bool chat =
        online && t->server_chat_count && t->server_chat_get && t->send_server_chat && is_connected;
    const float avail_h = ImGui::GetContentRegionAvail().y;
    const float gap = std::max(2.0f * ImGui::GetStyle().ItemSpacing.y, 10.0f);
    // Chat takes its 230 only when more than 430 is available. With 600 and a gap of 10 the
    // lobbies get 358; at 430 or less they fill the whole height and the chat is placed after
    // them.
    const float lobby_h = chat && avail_h > 430.0f ? avail_h - 230.0f - gap - 2.0f : avail_h;
    ImGui::BeginChild("netplay_lobbies", ImVec2(lobby_w, lobby_h), false);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(th)));
    ImGui::TextUnformatted(T("LOBBIES"));
    ImGui::PopStyleColor();
    if (m->netplay_text[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::warning(th)));
        ImGui::TextUnformatted(m->netplay_text);
        ImGui::PopStyleColor();
        lf_probe_last_item("netplay_status", m->netplay_text);
    }
    ImGui::Spacing();
    push_block_list(t, is_connected);
    // Set again on each frame, 2 for online and 1 for mode 1, so a change of mode reaches the
    // table without a refresh. np_refresh_lobby_list uses the same 1.
    if (t->set_browse_mode) t->set_browse_mode(t->user, online ? 2 : 1);
    lobby_table(m, th, t);
    // EndChild is called whatever BeginChild returned, as ImGui requires for child windows, unlike
    // tables and popups.
    ImGui::EndChild();
    if (players) {
        ImGui::SameLine(0, 20.0f);
        ImGui::BeginChild("netplay_online", ImVec2(300.0f, lobby_h), false);
        players_column(m, th, t);
        ImGui::EndChild();
    }
    if (chat) {
        // gap is at least twice the item spacing, so this height cannot become negative.
        ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
        ImGui::BeginChild("netplay_server_chat", ImVec2(lobby_w, 230.0f), false);
        const ChatPanelIo io{t->user, t->send_server_chat, t->server_chat_count, t->server_chat_get};
        // The panel works on a bool while the model keeps its own flag, so the value is copied in
        // and written back after the call. Without the write-back a focus request would stay set.
        bool focus = m->netplay_server_chat_focus != 0;
        draw_chat_panel(
            m, th, io, "server_chat", T("SERVER CHAT"), T("Server chat is not available right now."),
            T("Message everyone playing this game\xE2\x80\xA6"), T("Server chat is not available right now."),
            m->netplay_server_chat, &m->netplay_server_chat_mark, &focus);
        m->netplay_server_chat_focus = focus;
        ImGui::EndChild();
    }
}

void draw_netplay_browser_footer(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    (void)th;
    const bool online = m->netplay_mode != 1;
    // A missing entry means this build lacks automatch, while an entry that returns false means
    // the server does not offer it. The two are kept apart only for the tip; both disable the
    // action.
    const bool supported = t->automatch_offered != nullptr;
    const bool offered = supported && t->automatch_offered(t->user);
    const int state = t->automatch_state ? t->automatch_state(t->user) : 0;
    // In states 2 and 3 a match offer awaits an answer, so queueing and leaving are both disabled
    // until it is settled.
    const bool pending = state == 2 || state == 3;
    const int waiting = t->players_waiting ? t->players_waiting(t->user) : 0;
    char label[80];
    np_automatch_label(t, label, sizeof label);
    // The first condition that holds decides, so the reasons for a disabled button come before the
    // texts about the queue.
    const char *tip = !supported   ? T("This build has no automatch support yet")
                      : !offered   ? T("This lobby server does not offer automatch")
                      : pending    ? T("Answer the match offer to continue")
                      : state == 1 ? (waiting > 1 ? T("Others are waiting in this queue - click to leave")
                                                  : T("Nobody else is waiting yet - click to leave"))
                                   : T("Queue for a match against anyone else waiting");
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // The row is placed from the bottom of the viewport: at a height of 720 it starts at 651,
    // leaving 69 for the 46-high buttons and the waiting line under them.
    const float row = vp->Size.y - 92.0f + 23.0f;
    const float left = ImGui::GetStyle().WindowPadding.x;
    const float width = vp->Size.x - 2 * left;
    ImGui::SetCursorPos(ImVec2(left, row));
    auto open_settings = [m, t] {
        // The dialog starts from the URL the table is using now, which replaces unsaved text in
        // the model. Without a lobby_url entry the field becomes empty.
        np_copy_text(m->netplay_lobby_url, t->lobby_url ? t->lobby_url(t->user) : "");
        m->netplay_settings_dialog = 1;
    };
    // The fixed buttons end at 500 and the right one starts at width - 190. At 708 that is 518,
    // leaving a gap of 18; anything narrower gets the single menu button.
    if (width < 708.0f) {
        if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46)))
            ImGui::OpenPopup("##netplay_footer_menu");
        // Recorded before the popup is drawn, because the probe takes the last item and the
        // popup's entries would replace the button.
        lf_probe_last_item("np_actions", T("Actions"));
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168));
            if (ImGui::Selectable(T("Host Lobby"))) launcher_host_action(m);
            if (ImGui::Selectable(T("Network Settings"))) open_settings();
            if (ImGui::Selectable(T("Refresh"))) np_refresh_lobby_list(m);
            if (online) {
                // Has to match the condition on the wide layout's automatch button, so that both
                // layouts allow the action in the same cases.
                ImGui::BeginDisabled(pending || !offered);
                if (ImGui::Selectable(label)) np_automatch_action(m);
                ImGui::EndDisabled();
            } else if (ImGui::Selectable(T("Join Direct"))) {
                m->netplay_join_direct_dialog = 1;
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false)) launcher_host_action(m);
    lf_probe_last_item("np_host", T("Host Lobby"));
    ImGui::SetCursorPos(ImVec2(left + 200, row));
    if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) open_settings();
    lf_probe_last_item("np_settings", T("Network Settings"));
    ImGui::SetCursorPos(ImVec2(left + 380, row));
    if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) np_refresh_lobby_list(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
    lf_probe_last_item("np_refresh", T("Refresh"));
    ImGui::SetCursorPos(ImVec2(left + width - 190, row));
    if (online) {
        if (neon_cta("##np_automatch", label, ImVec2(190, 46), offered && !pending, false))
            np_automatch_action(m);
        lf_probe_last_item("np_automatch", label);
        // AllowWhenDisabled is needed because the tip mainly explains why the button cannot be
        // used, and a normal hover test ignores disabled items.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
        if (state == 1) {
            const std::string w = std::to_string(waiting) + " " + T("waiting");
            // Centres the text under the 190-wide button, whose middle is 95 from the right edge.
            // A text 40 wide starts 115 from that edge, and row + 48 is just below the 46-high
            // button.
            ImGui::SetCursorPos(ImVec2(left + width - 95 - ImGui::CalcTextSize(w.c_str()).x / 2, row + 48));
            ImGui::TextUnformatted(w.c_str());
        }
    } else {
        if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) m->netplay_join_direct_dialog = 1;
        lf_probe_last_item("np_join_direct", T("Join Direct"));
    }
}

// Puts the file-level state back to its first-run values, so the next draw loads the settings
// again and the next connected frame sends the block list.
void np_browser_reset_for_test() {
    s_network_settings_loaded = false;
    s_was_connected = false;
    s_last_block_list.clear();
}
