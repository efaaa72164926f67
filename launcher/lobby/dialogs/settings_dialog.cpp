// "Lobby Settings": how others reach the room, and the match settings the host edits and a guest
// sees disabled. The dialog keeps nothing of its own: the values live in the model and go to the
// table at once.
#include <cfloat>
#include <cstring>

#include <imgui.h>

#include "lobby_dialogs.h"
#include "netplay_pages.h"
#include "ui_compat.h"

namespace {

// Draws the settings modal each frame while the model's dialog flag is set, and splits an endpoint
// text into host and port. The modal shows the room section first, for LAN or online, then
// refreshes the model from the table, then draws the match settings, whose edits change the model
// and go out through the table's setters in the same frame. netplay_room_settings_dialog decides
// whether the modal is up, and g_lobby_settings_synced whether a host reads the table again. Each
// table entry is tested before it is called, so a table with gaps only loses the parts that need
// them.
constexpr float kHoverDelay = 0.40f; // Dear ImGui's normal hover delay
constexpr float kTipWrap = 360.0f;
// Sizes the stack arrays in draw_connection_type; types past the 64th are not listed.
constexpr int kConnectionTypesMax = 64;

// Ends a buffer that the table may have filled to its last byte. It takes an array by reference,
// so the size comes from the type and a plain pointer does not compile.
template <size_t N> void term(char (&s)[N]) { s[N - 1] = '\0'; }

void muted(const LauncherTheme &th, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void link_heading(const LauncherTheme &th, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(th)));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Belongs directly after the item it explains, because the hover test asks about the last item
// submitted. The text is drawn unformatted, so a percent sign in it is harmless.
void delayed_tip(const char *text) {
    if (!ImGui::IsItemHovered() || !ui_item_hovered_for(kHoverDelay)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kTipWrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    lf_probe("lobby_tooltip", ImVec2(), ImVec2(), text);
}

// A read-only field whose text can be selected and copied, dimmed so it does not read as editable.
void copyable_field(const LauncherTheme &th, const char *label, char *buffer, size_t size) {
    // Only the colour channels are scaled and alpha is kept: a channel of 0.20 becomes 0.13. The
    // same colour then serves the normal, hovered and active frame, so the field does not react to
    // the mouse like an editable one.
    ImVec4 frame = im_colour(theme_role::frame_bg(th));
    frame.x *= 0.65f;
    frame.y *= 0.65f;
    frame.z *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
    ImGui::InputText(label, buffer, size, ImGuiInputTextFlags_ReadOnly);
    // Must equal the four pushes above, or Dear ImGui's colour stack stays unbalanced for whatever
    // is drawn next.
    ImGui::PopStyleColor(4);
    lf_probe_last_item(label, buffer);
}

// The id carries its visible label: "?##name" shows "?" and stays unique through the part after
// "##". Callers here ignore the result and hang a delayed_tip on the button instead.
bool help_button(const char *id) {
    const float s = ImGui::GetFrameHeight();
    const bool pressed = ImGui::Button(id, ImVec2(s, s));
    lf_probe_last_item(id, "?");
    return pressed;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void store_delay(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t, int v) {
    // The model takes the clamped value first and that same value is sent, so the field and the
    // table cannot be given different numbers.
    m->netplay_input_delay = clamp_int(v, kLobbyDelayMin, kLobbyDelayMax);
    if (t->set_input_delay) t->set_input_delay(t->user, m->netplay_input_delay);
}

void store_window(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t, int v) {
    m->netplay_rollback_window = clamp_int(v, kLobbyWindowMin, kLobbyWindowMax);
    // A table without the setter still leaves the clamped window in the model.
    if (t->set_rollback_window) t->set_rollback_window(t->user, m->netplay_rollback_window);
}

// A text entry of a list, drawn as given: a "##" in it neither hides text nor changes the id.
bool selectable_text(int index, const char *text, bool selected) {
    // The index makes the id, so two entries with the same text remain separate items.
    ImGui::PushID(index);
    const float x = ImGui::GetCursorPosX();
    const bool chosen = ImGui::Selectable("##entry", selected, kUiSelectableAllowOverlap);
    // Returns to the x where the selectable began, which puts the text on top of its highlight
    // instead of to the right of it.
    ImGui::SameLine(x);
    ImGui::TextUnformatted(text);
    ImGui::PopID();
    return chosen;
}

void draw_room_lan(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    char host[kLobbyHostBytes] = "";
    char port[kLobbyPortBytes] = "";
    // A refused endpoint leaves both buffers as the empty strings set above, and the two fields
    // are then drawn blank.
    lobby_split_endpoint(m->netplay_joined_endpoint, host, port);
    if (!m->netplay_public_ip_fetched) {
        // Marked before asking, so a failed lookup is not repeated on every frame; the field then
        // keeps showing "Unavailable".
        m->netplay_public_ip_fetched = 1;
        char ip[sizeof m->netplay_public_ip] = {};
        // Asked only when the game offers netplay and the table has the entry. The result counts
        // only if the call succeeds and leaves some text, which is why ip starts zeroed and is
        // terminated before it is read.
        const bool got = m->game.netplay_offered && t->public_ip && t->public_ip(t->user, ip, sizeof ip);
        term(ip);
        np_copy_text(m->netplay_public_ip, got && ip[0] ? ip : "Unavailable");
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    muted(th, T("LAN IP Address"));
    ImGui::SameLine(x0 + avail - 96.0f);
    muted(th, T("Port"));
    // Leaves room for the 96-pixel port column and an 8-pixel gap. With 480 available the address
    // field is 376 wide, so the port field starts at 384, exactly under its label at 480 - 96.
    ImGui::SetNextItemWidth(avail - 96.0f - 8.0f);
    copyable_field(th, "##lobby_ip", host, sizeof host);
    ImGui::SameLine(0, 8.0f);
    ImGui::SetNextItemWidth(96.0f);
    copyable_field(th, "##lobby_port", port, sizeof port);
    ImGui::Spacing();
    muted(th, T("Public IP Address"));
    ImGui::SetNextItemWidth(avail - ImGui::GetFrameHeight() - 8.0f);
    copyable_field(th, "##lobby_public_ip", m->netplay_public_ip, sizeof m->netplay_public_ip);
    ImGui::SameLine(0, 8.0f);
    help_button("?##lobby_public_ip_help");
    delayed_tip(T("Direct IP over the internet needs UDP port forwarding on your router.\n\n"
                  "1. On your router, forward the Port shown above (UDP) from the Public IP Address to this "
                  "PC's LAN IP Address.\n"
                  "2. Remote friends Join Direct with your Public IP and that Port.\n"
                  "3. Players on your local network can keep using the LAN IP Address.\n\n"
                  "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while "
                  "they connect."));
}

void draw_room_online(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    char server[256] = {};
    const char *url = t->lobby_url ? t->lobby_url(t->user) : nullptr;
    // Three sources in order: the table's address, then the one in the model, then a plain
    // placeholder. An empty text counts as missing, so the field does not come out blank.
    if (url && url[0])
        np_copy_text(server, url);
    else
        np_copy_text(server, m->netplay_lobby_url[0] ? m->netplay_lobby_url : "lobby server");
    muted(th, T("Lobby Server"));
    ImGui::SetNextItemWidth(-FLT_MIN);
    copyable_field(th, "##lobby_server", server, sizeof server);
    char relay[sizeof m->netplay_relay_text] = {};
    // If the entry is missing or reports nothing, the model's relay text is left as it was and the
    // section is not drawn. A successful call with an empty text clears the model's copy but draws
    // no heading either.
    if (t->relay_info && t->relay_info(t->user, relay, sizeof relay)) {
        term(relay);
        np_copy_text(m->netplay_relay_text, relay);
        if (relay[0]) {
            ImGui::Spacing();
            muted(th, T("Match Relay"));
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(m->netplay_relay_text);
            ImGui::PopTextWrapPos();
            lf_probe_last_item("lobby_relay", m->netplay_relay_text);
        }
    }
}

// The host's values, read from the table: every frame for a guest, once for the host.
void sync_from_table(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t, bool is_host) {
    // A host's edits reach the table through the setters, so the host reads once after the
    // footer's button clears the flag; later frames keep the model's values. A guest never stops
    // here and follows the host's changes while the dialog is open.
    if (is_host && g_lobby_settings_synced) return;
    if (t->input_delay) m->netplay_input_delay = t->input_delay(t->user);
    // Clamped even when the table has no getter, so a model value from elsewhere is in range
    // before the fields show it.
    m->netplay_input_delay = clamp_int(m->netplay_input_delay, kLobbyDelayMin, kLobbyDelayMax);
    if (t->rollback_window) m->netplay_rollback_window = t->rollback_window(t->user);
    m->netplay_rollback_window = clamp_int(m->netplay_rollback_window, kLobbyWindowMin, kLobbyWindowMax);
    if (t->rollback_mode) m->netplay_rollback_mode = t->rollback_mode(t->user) != 0;
    g_lobby_settings_synced = true;
}

void draw_connection_type(const MorvekLauncherCNetplayCallbacks *t) {
    // The list needs all three readers. The setter is optional: without it the combo still shows
    // the types, but choosing one changes nothing.
    if (!t->connection_type_count || !t->connection_type_get || !t->connection_type) return;
    int n = t->connection_type_count(t->user);
    // Keeps the loops inside the arrays: a count of 70 becomes 64, and a negative one gives an
    // empty list.
    n = clamp_int(n, 0, kConnectionTypesMax);
    const int current = t->connection_type(t->user);
    // Names are copied: the table's texts need not outlive the next call.
    char names[kConnectionTypesMax][64];
    int ids[kConnectionTypesMax];
    int found = -1;
    for (int i = 0; i < n; ++i) {
        // Gives the id a defined value in case the table writes none for this index.
        ids[i] = 0;
        const char *name = t->connection_type_get(t->user, i, &ids[i]);
        np_copy_text(names[i], name);
        // The first named entry with the current id supplies the preview. An id that matches no
        // entry leaves found at -1, and the combo then says the type is unsupported instead of
        // showing a wrong one.
        if (name && found < 0 && ids[i] == current) found = i;
    }
    const char *preview = found >= 0 ? names[found] : T("Unsupported connection type");
    lf_probe("lobby_connection_type", ImVec2(), ImVec2(), preview);
    if (ImGui::BeginCombo(T("Connection type"), preview)) {
        for (int i = 0; i < n; ++i) {
            if (!names[i][0]) continue;
            // current was read before the list was drawn, so the highlight moves to a newly chosen
            // type on the next frame.
            if (selectable_text(i, names[i], ids[i] == current) && t->set_connection_type)
                t->set_connection_type(t->user, ids[i]);
            if (ids[i] == current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
}

void draw_delay(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    ImGui::TextUnformatted(T("Manual Input Delay"));
    ImGui::SameLine();
    muted(th, T("(frames)"));
    bool manual = m->netplay_input_delay_manual != 0;
    // The switch stays in the model and is not sent. The footer's press_play reads it: when off,
    // the delay is computed from latency at that moment and replaces the number shown here.
    if (ImGui::Checkbox("##manual_input_delay", &manual)) m->netplay_input_delay_manual = manual;
    delayed_tip(T("Off (default): at match start the host sets input delay from the highest peer latency in "
                  "the lobby.\n\nOn: use the frame value to the right for every player."));
    ImGui::SameLine();
    ImGui::BeginDisabled(!manual);
    // The widget edits a copy, so an out-of-range number typed by the user reaches the model only
    // through store_delay's clamp.
    int v = m->netplay_input_delay;
    ImGui::SetNextItemWidth(140.0f);
    if (ImGui::InputInt("##lobby_input_delay", &v, 1)) store_delay(m, t, v);
    // Sends the stored value once more when editing ends, so the last call to the table carries
    // the final clamped number.
    if (ImGui::IsItemDeactivatedAfterEdit()) store_delay(m, t, m->netplay_input_delay);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%d", m->netplay_input_delay);
    lf_probe_last_item("##lobby_input_delay", shown);
    ImGui::SameLine();
    help_button("?##input_delay_help");
    const std::string help = lobby_delay_help_text();
    delayed_tip(help.c_str());
    ImGui::EndDisabled();
}

void draw_prediction(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    ImGui::TextUnformatted(T("Manual Input Prediction"));
    ImGui::SameLine();
    muted(th, T("(frames)"));
    // Without rollback the window has no use, so the whole row is disabled, whatever the manual
    // switch says.
    const bool locked = !m->netplay_rollback_mode;
    ImGui::BeginDisabled(locked);
    bool manual = m->netplay_rollback_window_manual != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual)) m->netplay_rollback_window_manual = manual;
    lf_probe_last_item("##manual_input_prediction", locked ? "locked" : "");
    delayed_tip(
        T("Rollback prediction window P. Off (default): the host sets P from the input delay at match "
          "start. On: use the frame value to the right.\n\nLocked without rollback (delay-sync)."));
    ImGui::SameLine();
    // Nested in the lock above. Dear ImGui keeps an inner block disabled while an outer one is, so
    // a set manual switch cannot unlock the field; each level needs its own EndDisabled below.
    ImGui::BeginDisabled(!manual);
    int v = m->netplay_rollback_window;
    ImGui::SetNextItemWidth(140.0f);
    if (ImGui::InputInt("##lobby_input_prediction", &v, 1)) store_window(m, t, v);
    if (ImGui::IsItemDeactivatedAfterEdit()) store_window(m, t, m->netplay_rollback_window);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%d", m->netplay_rollback_window);
    lf_probe_last_item("##lobby_input_prediction", shown);
    ImGui::SameLine();
    help_button("?##input_prediction_help");
    const std::string help = lobby_prediction_help_text();
    delayed_tip(help.c_str());
    ImGui::EndDisabled();
    ImGui::EndDisabled();
}

void draw_multitap(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t) {
    if (!launcher_model_multitap_analog_available(m)) return;
    // The table's value wins over the model's when it can be read, so the box shows what the room
    // has; the model's copy is the fallback.
    bool on = t->multitap_analog ? t->multitap_analog(t->user) != 0 : m->netplay_multitap_analog != 0;
    if (ImGui::Checkbox(T("Multitap analog (hack)"), &on)) {
        m->netplay_multitap_analog = on;
        if (t->set_multitap_analog) t->set_multitap_analog(t->user, on);
    }
    delayed_tip(
        T("Host-enforced DualShock sticks on multitap tap seats for this match. Off = faithful digital "
          "taps. Peers apply the host setting at launch."));
    ImGui::Spacing();
}

} // namespace

bool lobby_split_endpoint(const char *endpoint, char (&host)[kLobbyHostBytes],
                          char (&port)[kLobbyPortBytes]) {
    const char *e = endpoint ? endpoint : "";
    const size_t n = strnlen(e, kLobbyEndpointMax);
    // Rejects a text with no end within the limit. The searches and copies below rely on this:
    // past this line e is terminated and host_len is below kLobbyEndpointMax.
    if (n >= kLobbyEndpointMax) return false;
    const char *colon = std::strrchr(e, ':');
    const char *p = colon ? colon + 1 : "7777";
    const size_t host_len = colon ? size_t(colon - e) : n;
    // Checked before anything is written, so a false return leaves the caller's host and port
    // untouched.
    if (!np_port_text_ok(p)) return false;
    std::memcpy(host, e, host_len);
    host[host_len] = '\0';
    std::snprintf(port, sizeof port, "%s", p);
    return true;
}

void draw_lobby_settings_dialog(LauncherModel *m, const LauncherTheme &th,
                                const MorvekLauncherCNetplayCallbacks *t, bool is_host) {
    if (!m || !t) return;
    const char *title = T("Lobby Settings");
    // The model flag is the request and the popup follows it. OpenPopup runs only while the popup
    // is closed, since repeating it each frame would keep restarting it.
    if (m->netplay_room_settings_dialog && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // Equal minimum and maximum widths fix the dialog at 520 pixels, while its height follows the
    // content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(520.0f, FLT_MAX));
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The title bar's close button ends here, with a false return and open cleared. Without
        // dropping the flag, the OpenPopup above would bring the dialog back on the next frame.
        if (!open) m->netplay_room_settings_dialog = 0;
        return;
    }
    link_heading(th, T("ROOM"));
    ImGui::Spacing();
    if (m->in_lobby == 1)
        draw_room_lan(m, th, t);
    else
        draw_room_online(m, th, t);

    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    link_heading(th, T("MATCH SETTINGS"));
    if (!is_host) {
        ImGui::SameLine(0, 0);
        muted(th, T(" (set by the host)"));
    }
    ImGui::Spacing();
    // Must come before the widgets, which copy their values from the model.
    sync_from_table(m, t, is_host);
    ImGui::BeginDisabled(!is_host);
    draw_connection_type(t);
    draw_delay(m, th, t);
    ImGui::Spacing();
    draw_prediction(m, th, t);
    ImGui::Spacing();
    draw_multitap(m, t);
    ImGui::EndDisabled();
    ImGui::Spacing();
    const bool close = ImGui::Button(T("Close"), ImVec2(120.0f, 0.0f));
    // Also closes when the flag was cleared elsewhere, as the footer's leave button does.
    if (close || !open || !m->netplay_room_settings_dialog) {
        m->netplay_room_settings_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
