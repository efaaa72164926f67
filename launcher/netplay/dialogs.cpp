// The network-play dialogs: hosting a room, joining a locked or a direct room, the network
// settings, the automatch queue and offer, and the moderation list.
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "frame/frame.h"
#include "netplay_pages.h"

namespace {

void muted(const LauncherTheme &th, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(th.text_dim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
// Empty text draws nothing and takes no space, so callers can pass their status buffers
// unconditionally. The wrap width counts from the current cursor position.
void warn(const LauncherTheme &th, const char *text, float wrap = 430.0f) {
    if (!text[0]) return;
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::warning(th)));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Opens the modal while its flag is up; false when it is not drawn this frame.
bool begin_modal(const char *title, u8 flag, float width = 0) {
    // Opens the popup once rather than on every frame. The title doubles as the popup's ID, so all
    // the calls here need the same string. When this returns true, the caller owes an EndPopup,
    // and it must also close the popup itself once the flag has dropped.
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // A height of 0 lets the window fit its content vertically while the width stays fixed;
    // without a width, both directions are sized automatically.
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    return ImGui::BeginPopupModal(title, nullptr, width > 0 ? 0 : ImGuiWindowFlags_AlwaysAutoResize);
}

// Gives -1 when the table offers no lobby kinds, and otherwise 1 or 0, with any answer but 1
// counting as 0. Callers can therefore test for >= 0 and use the result as an index into two
// entries.
int lobby_kind(const MorvekLauncherCNetplayCallbacks *t) {
    if (!t->lobby_kinds_offered || !t->lobby_kinds_offered(t->user) || !t->lobby_kind) return -1;
    return t->lobby_kind(t->user) == 1 ? 1 : 0;
}

// The texts differ because np_create_lobby treats the port differently: a LAN room needs exactly
// the port entered, while an online room may move to another one.
std::string port_message(bool lan, const char *port) {
    return lan ? std::string("Port ") + port +
                     " is already in use. Choose a different port for this LAN lobby."
               : std::string("No free UDP port near ") + port + ". Try again.";
}

// Shared end of both ways to join. The "lan:" prefix tells the kinds apart and is stripped for
// storage: "lan:host:7778" sets in_lobby and stores "host:7778", while any other id clears both. A
// max_players below 2 means the size is unknown, and the model's room limit is used in its place.
void join_result(LauncherModel *m, const char *lan_address, int max_players) {
    const bool lan = lan_address && std::strncmp(lan_address, "lan:", 4) == 0;
    m->in_lobby = lan;
    np_copy_text(m->netplay_joined_endpoint, lan ? lan_address + 4 : "");
    m->netplay_room_players =
        max_players >= 2 ? max_players : launcher_model_netplay_room_max_players(m, lan);
    m->netplay_text[0] = '\0';
}

} // namespace

// Accepts decimal digits alone, without sign or spaces. The limit of five characters keeps v at
// 99999 or less, so the sum cannot overflow before the range check: "65535" passes, while "0" and
// "70000" fail.
bool np_port_text_ok(const char *text) {
    if (!text || !text[0] || std::strlen(text) > 5) return false;
    int v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    return v >= 1 && v <= 65535;
}

// The address field also holds the placeholder texts "Unavailable" and "Detecting...", which must
// not end up in an endpoint. The dialog uses this to enable its button, and np_create_lobby checks
// it again for other callers.
bool np_host_can_create(LauncherModel *m) {
    const char *ip = m->netplay_public_address;
    return np_port_text_ok(m->netplay_host_port) && ip[0] && std::strcmp(ip, "Unavailable") != 0 &&
           std::strcmp(ip, "Detecting...") != 0 && launcher_model_netplay_disc_ok(m);
}

// Besides returning the size, this writes the corrected value back to the model, so the dialog and
// np_create_lobby work with the same number. Both output pointers may be null.
int np_host_max_players(LauncherModel *m, int *room_limit_out, bool *kind_decides) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    int room_limit = launcher_model_netplay_room_max_players(m, m->netplay_lan_only);
    if (room_limit > 8) room_limit = 8;
    const int kind = t ? lobby_kind(t) : -1;
    // A lobby kind overrides the user's choice, but the room limit is applied last and wins: kind
    // 1 asks for 4, and with a limit of 2 the result is 2.
    if (kind >= 0) m->netplay_host_max_players = kind == 1 ? 4 : 2;
    if (m->netplay_host_max_players < 2) m->netplay_host_max_players = 2;
    if (m->netplay_host_max_players > room_limit) m->netplay_host_max_players = room_limit;
    if (room_limit_out) *room_limit_out = room_limit;
    if (kind_decides) *kind_decides = kind >= 0;
    return m->netplay_host_max_players;
}

// Returns true once the room exists. A refused name is reported in netplay_host_name_error, and
// port or creation failures in netplay_host_status; a missing table, a missing create_room or a
// failed precondition returns false without a message. Model fields describing the room are set
// after create_room has succeeded.
bool np_create_lobby(LauncherModel *m) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !np_host_can_create(m)) return false;
    // An empty name is not checked, because a default name replaces it further down.
    if (m->netplay_room_name[0] && t->name_refused && t->name_refused(t->user, m->netplay_room_name)) {
        np_copy_text(m->netplay_host_name_error,
                     T("That lobby name can't be used. Please rename the lobby."));
        return false;
    }
    if (!t->create_room) return false;
    const bool lan = m->netplay_lan_only;
    // An online room is created through the lobby server, so the connection is requested before
    // the port search and create_room.
    if (!lan) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->netplay_public_address, m->netplay_host_port);
    if (!lan) {
        const int want = launcher_endpoint_port(endpoint);
        const int port = launcher_udp_find_free_port(want, 32);
        // When the search settles on another port than the one wanted, the endpoint is rewritten
        // to match. If 7778 is taken and 7779 comes back, the room is created with 7779; failing
        // to rewrite counts as having no port.
        if (port < 0 || (port != want && launcher_endpoint_set_port(endpoint, sizeof endpoint, port) != 0)) {
            np_copy_text(m->netplay_host_status, port_message(false, m->netplay_host_port).c_str());
            return false;
        }
    } else if (!launcher_udp_port_available(launcher_endpoint_port(endpoint))) {
        // A LAN room does not move to another port; the user is asked to pick one.
        np_copy_text(m->netplay_host_status, port_message(true, m->netplay_host_port).c_str());
        return false;
    }
    // Applies the limits once more at the moment of creation, since the LAN setting or lobby kind
    // may have changed after the size was chosen.
    const int max_players = np_host_max_players(m, nullptr, nullptr);
    const char *name = m->netplay_room_name[0] ? m->netplay_room_name : "Netplay Lobby";
    // The room starts with the match settings the user last chose.
    if (t->set_rollback_mode) t->set_rollback_mode(t->user, m->netplay_rollback_mode);
    if (t->set_rollback_window) t->set_rollback_window(t->user, m->netplay_rollback_window);
    if (t->set_input_delay) t->set_input_delay(t->user, m->netplay_input_delay);
    const int r = t->create_room(t->user, name, endpoint, m->netplay_host_password, &m->host_settings, lan,
                                 max_players);
    // -4 reports a port problem from create_room itself, which can still occur after the checks
    // above because the port is not held in between.
    if (r == -4) {
        np_copy_text(m->netplay_host_status, port_message(lan, m->netplay_host_port).c_str());
        return false;
    }
    if (r != 0) {
        np_copy_text(m->netplay_host_status, T("Could not create lobby."));
        return false;
    }
    // The port actually used is copied back, so the field, and the settings saved just below,
    // match the endpoint rather than the number first typed.
    const char *colon = std::strrchr(endpoint, ':');
    np_copy_text(m->netplay_host_port, colon ? colon + 1 : m->netplay_host_port);
    np_copy_text(m->netplay_joined_endpoint, endpoint);
    np_copy_text(m->netplay_preferred_ip, m->netplay_public_address);
    np_save_network_settings(m);
    m->netplay_room_players = max_players;
    m->netplay_host_status[0] = '\0';
    // An online room with a live server connection leaves in_lobby at 0 here; LAN rooms and rooms
    // without a connection set it at once.
    m->in_lobby = lan || !(t->is_connected && t->is_connected(t->user));
    m->netplay_host_dialog = 0;
    return true;
}

// Missing input returns false without a message, since the dialog keeps its button disabled in
// that case. Later failures set the status text. A null password is sent as an empty one.
bool np_join_direct(LauncherModel *m, const char *host, const char *port, const char *password) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !host || !host[0] || !np_port_text_ok(port) || !t->join_address) return false;
    char address[96];
    // The prefix marks the address as direct, and join_result relies on it to recognise a LAN
    // room.
    std::snprintf(address, sizeof address, "lan:%s:%s", host, port);
    char bind[64];
    // The local UDP bind address has to be ready before the join, because join_address receives
    // it.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_set_status(m, T("No free UDP port near 7778. Try again."));
        return false;
    }
    const int r = t->join_address(t->user, address, password ? password : "", bind);
    if (r != 0) {
        np_set_status(
            m, r == -3   ? T("No response from that IP:port. Check the host is in the LAN waiting room, UDP "
                               "is forwarded, and the firewall allows the game port.")
               : r == -2 ? T("Incorrect password.")
                         : T("Could not join (lobby full, already started, or game/version mismatch)."));
        return false;
    }
    // A direct join brings no room record, so 0 is passed and the player count comes from the
    // model's limit.
    join_result(m, address, 0);
    m->netplay_join_direct_dialog = 0;
    return true;
}

void draw_host_lobby_dialog(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    if (!begin_modal(T("Host Lobby"), m->netplay_host_dialog, 520.0f)) return;
    muted(th, T("Lobby name"));
    ImGui::SetNextItemWidth(430.0f);
    if (ImGui::InputText("##host_lobby_name", m->netplay_room_name, sizeof m->netplay_room_name))
        m->netplay_host_name_error[0] = '\0';
    warn(th, m->netplay_host_name_error);
    ImGui::Spacing();
    const int kind = lobby_kind(t);
    if (kind >= 0) {
        static const char *const kKinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                             "Trelvik \xE2\x80\x94 2 consoles, 4 players"};
        muted(th, T("Lobby Type"));
        ImGui::SetNextItemWidth(220.0f);
        if (ImGui::BeginCombo("##host_lobby_kind", T(kKinds[kind]))) {
            for (int k = 0; k < 2; ++k)
                if (ImGui::Selectable(T(kKinds[k]), k == kind) && t->set_lobby_kind)
                    t->set_lobby_kind(t->user, k);
            ImGui::EndCombo();
        }
        // Asked again because the combo above may have just changed the kind, and the hint should
        // follow the new choice in the same frame.
        if (lobby_kind(t) == 1) {
            ImGui::SameLine();
            muted(th, T("P1/P2 on console A, P3/P4 on console B"));
        }
        ImGui::Spacing();
    }
    int room_limit = 2;
    bool kind_decides = false;
    // Runs after the kind combo, so a newly picked kind already determines the size shown here.
    const int max_players = np_host_max_players(m, &room_limit, &kind_decides);
    int online_limit = launcher_model_netplay_room_max_players(m, 0);
    if (online_limit > 8) online_limit = 8;
    muted(th, T("Max Players"));
    // With a limit of 2 the list would hold a single entry, and with a lobby kind the choice would
    // be overwritten on the next pass.
    const bool disabled = kind_decides || room_limit < 3;
    ImGui::BeginDisabled(disabled);
    ImGui::SetNextItemWidth(140.0f);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", max_players);
    const bool listing = ImGui::BeginCombo("##host_max_players", preview);
    if (!listing) lf_probe_last_item("host_max_players", preview); // open, the last item is its list
    if (listing) {
        for (int n = 2; n <= room_limit; ++n) {
            char item[16];
            std::snprintf(item, sizeof item, "%d", n);
            const bool chosen = ImGui::Selectable(item, n == max_players);
            char probe_id[24];
            std::snprintf(probe_id, sizeof probe_id, "host_max_%d", n);
            lf_probe_last_item(probe_id, item);
            if (chosen) {
                m->netplay_host_max_players = n;
                // The table answers whether rooms of that size play with rollback.
                const int rollback =
                    t->set_max_players && !kind_decides ? t->set_max_players(t->user, n) : -1;
                // A negative answer, also used when there is no callback, leaves the rollback
                // setting alone; others are reduced to 0 or 1.
                if (rollback >= 0) m->netplay_rollback_mode = rollback != 0;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    std::string note;
    // Explains a LAN limit below the online one before giving the general reasons. With a LAN
    // limit of 2 and an online limit of 4, the note says that LAN rooms are 2-player, not that the
    // game is.
    if (m->netplay_lan_only && !kind_decides && room_limit < online_limit)
        note = "(LAN / Direct IP rooms are " + std::to_string(room_limit) + "-player)";
    else if (disabled)
        note = kind_decides ? (kind == 1 ? T("(set by lobby type)") : T("(one console seats 2)"))
                            : T("(this game is 2-player)");
    muted(th, note.c_str());
    lf_probe_last_item("host_max_note", note.c_str());
    ImGui::Spacing();
    if (ImGui::BeginTable("##host_lan_conn", 2)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        muted(th, T("Advertised IP Address"));
        ImGui::TableNextColumn();
        muted(th, T("Port"));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        // With fewer than two addresses there is nothing to choose, so the address is shown in a
        // field that can be copied from but not edited.
        if (m->netplay_address_count < 2) {
            ImGui::InputText("##host_ip", m->netplay_public_address, sizeof m->netplay_public_address,
                             ImGuiInputTextFlags_ReadOnly);
        } else if (ImGui::BeginCombo("##host_ip", m->netplay_public_address)) {
            for (int i = 0; i < m->netplay_address_count && i < 8; ++i) {
                std::string item = m->netplay_addresses[i];
                if (m->netplay_address_labels[i][0])
                    item += std::string(" (") + m->netplay_address_labels[i] + ")";
                // Two adapters can produce the same label, so the row index keeps their entries
                // distinct.
                ImGui::PushID(i);
                if (ImGui::Selectable(item.c_str(),
                                      std::strcmp(m->netplay_addresses[i], m->netplay_public_address) == 0)) {
                    np_copy_text(m->netplay_public_address, m->netplay_addresses[i]);
                    // Also recorded as the preferred address and saved, so the choice is kept
                    // beyond this dialog.
                    np_copy_text(m->netplay_preferred_ip, m->netplay_addresses[i]);
                    np_save_network_settings(m);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", m->netplay_host_port, sizeof m->netplay_host_port,
                         ImGuiInputTextFlags_CharsDecimal);
        // Saves once when editing ends instead of after each keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
        ImGui::EndTable();
    }
    ImGui::Spacing();
    muted(th, T("Password (optional)"));
    ImGui::SetNextItemWidth(430.0f);
    ImGui::InputText("##host_password", m->netplay_host_password, sizeof m->netplay_host_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    bool close = false;
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        m->netplay_host_status[0] = '\0';
        close = true;
    }
    lf_probe_last_item("host_cancel", T("Cancel"));
    ImGui::SameLine();
    // Read once, so the disabled state and the probe name agree even if np_create_lobby changes
    // the fields in between.
    const bool can = np_host_can_create(m);
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(T("Create Lobby"), ImVec2(150, 0)) && np_create_lobby(m)) close = true;
    ImGui::EndDisabled();
    lf_probe_last_item(can ? "host_create" : "host_create_disabled", T("Create Lobby"));
    // A disabled button normally reports no hover, so the flag is needed to explain a missing
    // disc.
    if (!launcher_model_netplay_disc_ok(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("Mount the supported .cue dump for netplay."));
    warn(th, m->netplay_host_status);
    if (m->netplay_host_status[0]) lf_probe_last_item("host_status", m->netplay_host_status);
    // The flag may also be lowered outside the buttons here, so it is tested as well.
    // CloseCurrentPopup acts on the popup being drawn and must therefore come before EndPopup.
    if (close || !m->netplay_host_dialog) {
        m->netplay_host_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for the password of the row selected in the lobby list. A failed attempt leaves the dialog
// open with its text intact, so the user can correct the password and press Join again.
void draw_join_lobby_dialog(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    if (!begin_modal(T("Join Lobby"), m->netplay_join_password_dialog)) return;
    ImGui::SetNextItemWidth(320.0f);
    ImGui::InputText(T("Password"), m->netplay_join_password, sizeof m->netplay_join_password,
                     ImGuiInputTextFlags_Password);
    warn(th, m->netplay_text, 320.0f);
    ImGui::Spacing();
    bool close = ImGui::Button(T("Cancel"), ImVec2(120, 0));
    ImGui::SameLine();
    if (ImGui::Button(T("Join"), ImVec2(120, 0))) {
        MorvekLauncherCNetplayRoom room;
        std::memset(&room, 0, sizeof room);
        // The room is fetched again by row when Join is pressed. If the row no longer exists,
        // nothing is joined and the dialog stays open.
        if (t->lobby_get && t->lobby_get(t->user, m->netplay_selected_row, &room) && t->join) {
            room.id[sizeof room.id - 1] = '\0';
            char bind[64];
            if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
                np_set_status(m, T("No free UDP port near 7778. Try again."));
            } else {
                const int r = t->join(t->user, &room, m->netplay_join_password, bind);
                if (r == 0) {
                    // A LAN row carries the "lan:" prefix in its id, which is how join_result
                    // tells it from an online room.
                    join_result(m, room.id, room.max_players);
                    close = true;
                } else {
                    np_set_status(m, r == -3   ? T("No LAN/Direct IP lobby at that address.")
                                     : r == -2 ? T("Incorrect password.")
                                               : T("Could not join lobby."));
                }
            }
        }
    }
    if (close || !m->netplay_join_password_dialog) {
        m->netplay_join_password_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_join_direct_dialog(LauncherModel *m, const LauncherTheme &th) {
    if (!np_table(m)) return;
    if (!begin_modal(T("Join Direct"), m->netplay_join_direct_dialog)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 480.0f);
    ImGui::TextUnformatted(T("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after "
                             "Refresh \xE2\x80\x94 hosts "
                             "announce via UDP broadcast). The host must create with LAN/Direct IP Only "
                             "checked and keep the waiting room "
                             "open. Use their LAN IP on the same network, or their Public IP with UDP "
                             "port-forwarded to the host PC. "
                             "Online (Vomar) lobbies: join from the server list instead."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText(T("Host IP"), m->netplay_join_address, sizeof m->netplay_join_address);
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputText(T("Port"), m->netplay_join_port, sizeof m->netplay_join_port,
                     ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText(T("Password (optional)"), m->netplay_join_password, sizeof m->netplay_join_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    warn(th, m->netplay_text, 480.0f);
    bool close = ImGui::Button(T("Cancel"), ImVec2(120, 0));
    ImGui::SameLine();
    // Matches the checks np_join_direct makes on host and port, so the button is not offered for
    // input that would be turned down silently.
    const bool ok = m->netplay_join_address[0] && np_port_text_ok(m->netplay_join_port);
    ImGui::BeginDisabled(!ok);
    if (ImGui::Button(T("Join Direct"), ImVec2(140, 0)) &&
        np_join_direct(m, m->netplay_join_address, m->netplay_join_port, m->netplay_join_password))
        close = true;
    ImGui::EndDisabled();
    if (close || !m->netplay_join_direct_dialog) {
        m->netplay_join_direct_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_network_settings_dialog(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    if (!begin_modal(T("Network Settings"), m->netplay_settings_dialog)) return;
    muted(th, T("Lobby server URL"));
    ImGui::SetNextItemWidth(430.0f);
    ImGui::InputText("##np_lobby_url", m->netplay_lobby_url, sizeof m->netplay_lobby_url);
    muted(th, T("Port"));
    ImGui::SetNextItemWidth(120.0f);
    ImGui::InputText("##np_settings_port", m->netplay_host_port, sizeof m->netplay_host_port,
                     ImGuiInputTextFlags_CharsDecimal);
    bool close = ImGui::Button(T("Cancel"), ImVec2(120, 0));
    ImGui::SameLine();
    ImGui::BeginDisabled(!np_port_text_ok(m->netplay_host_port));
    if (ImGui::Button(T("Save"), ImVec2(120, 0))) {
        // The new URL is handed over before np_connect_and_list, so that the reconnect uses it. In
        // netplay mode 1 the settings are saved without connecting.
        if (t->set_lobby_url) t->set_lobby_url(t->user, m->netplay_lobby_url);
        np_save_network_settings(m);
        if (m->netplay_mode != 1) np_connect_and_list(m);
        close = true;
    }
    ImGui::EndDisabled();
    if (close || !m->netplay_settings_dialog) {
        m->netplay_settings_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
