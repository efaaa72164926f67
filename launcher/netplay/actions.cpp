// The network-play actions: plain functions over the model and the callbacks table. Every text the
// table hands back is copied bounded and terminated before it is used.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher_services.h"
#include "netplay_pages.h"
#include "platform.h"

namespace {

// Copies at most size - 1 bytes of text, never splitting a UTF-8 character; null copies as "".
void copy_cut(char *out, size_t size, const char *text) {
    // A null buffer or zero size returns before any write, because even the terminator would have
    // nowhere to go.
    if (!out || size == 0) return;
    // strnlen looks at no more than size bytes, so a long or unterminated text is not scanned past
    // that. A result equal to size means no terminator was met and the text has to be cut.
    size_t n = text ? strnlen(text, size) : 0;
    if (n >= size) {
        n = size - 1;
        // If the first byte left out is a continuation byte (10xxxxxx), the cut would fall inside
        // a character, so it moves back to that character's lead byte, which is left out too. With
        // size 4 and the bytes 'a', 'b', E2, 80, A6, n starts at 3, steps over 80 to 2, stops at
        // E2, and "ab" is copied.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    // The two ranges must not overlap, as memcpy requires. The test also keeps a null text away
    // from memcpy, since n is 0 for it.
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

// Takes the size from the array type, so a caller cannot pass a wrong one. It works on real arrays
// only; a plain pointer has to go through the three-argument form.
template <size_t N> void copy_cut(char (&out)[N], const char *text) { copy_cut(out, N, text); }

// A table text, bounded: null for a missing entry or text.
const char *table_text(const MorvekLauncherCNetplayCallbacks *t, const char *(*fn)(void *)) {
    // The table is read only when the entry is set. The result may still be null, so it has to go
    // to something that accepts null, as copy_cut does.
    return fn ? fn(t->user) : nullptr;
}

// Null and "" count as the same here, so an absent text and a blank one lead to the same fallback
// wording.
bool empty(const char *text) { return !text || !text[0]; }

// The room record's fields the actions read; the rest belongs to the back end.
constexpr size_t kStatusBytes = 160; // the status line holds one line of the pages
constexpr size_t kRoomBytes = 240;
constexpr size_t kRoomMaxPlayersAt = offsetof(MorvekLauncherCNetplayRoom, max_players);
constexpr size_t kRoomLockedAt = offsetof(MorvekLauncherCNetplayRoom, locked);
// np_join_selected reads the room through a raw byte buffer and these offsets. If the struct's
// size or either field moves, the build stops here instead of the join reading the wrong bytes.
static_assert(sizeof(MorvekLauncherCNetplayRoom) == kRoomBytes && kRoomMaxPlayersAt == 224 &&
              kRoomLockedAt == 228);
// Pins the size of the player record that the browser hands to the table to be filled, so a layout
// change shows up at build time.
static_assert(sizeof(MorvekLauncherCNetplayPlayer) == 272);

// Reads one 32-bit field in the machine's own byte order. memcpy is used because a byte buffer
// promises no int32_t alignment and must not be read through an int pointer. The caller keeps at +
// 4 within the record.
int32_t room_word(const unsigned char *room, size_t at) {
    int32_t v;
    std::memcpy(&v, room + at, sizeof v);
    return v;
}

} // namespace

void np_copy_text(char *out, size_t size, const char *text) { copy_cut(out, size, text); }

// The gate the actions go through to reach the table. A null model, an offer value other than 1
// and an unset table all come back as null, so callers make one check. Single entries in the table
// may still be null and are tested where they are used.
const MorvekLauncherCNetplayCallbacks *np_table(const LauncherModel *model) {
    if (!model || model->game.netplay_offered != 1) return nullptr;
    return model->game.netplay;
}

// Cuts at 159 bytes plus the terminator, on a character boundary. The model must not be null; a
// null text clears the line.
void np_set_status(LauncherModel *model, const char *text) {
    copy_cut(model->netplay_text, kStatusBytes, text);
}

void np_refresh_host_ip(LauncherModel *m) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    // The list is rebuilt from nothing on each call, so addresses that have gone away do not
    // linger.
    m->netplay_address_count = 0;
    // Appends an address unless it is already listed; for a duplicate the first label wins. It has
    // no capacity check of its own: the loop below calls it at most eight times, and the fallback
    // only when the list is empty.
    auto add = [m](const char *address, const char *label) {
        for (int i = 0; i < m->netplay_address_count; ++i)
            if (std::strcmp(m->netplay_addresses[i], address) == 0) return;
        copy_cut(m->netplay_addresses[m->netplay_address_count], address);
        copy_cut(m->netplay_address_labels[m->netplay_address_count], label);
        ++m->netplay_address_count;
    };
    if (t->local_address_get) {
        for (int i = 0; i < 8; ++i) {
            // One record is two 64-byte texts, the address at 0 and its label at 64. Both halves
            // are terminated at their last byte, so neither can run into the other or past the
            // record.
            char record[128] = {};
            // A false return ends the list, while a record with an empty address is skipped and
            // the next index is still asked for.
            if (!t->local_address_get(t->user, i, record)) break;
            record[63] = record[127] = '\0';
            if (record[0]) add(record, record + 64);
        }
    }
    // The single primary address is a fallback, used only when the list entry is missing or gave
    // nothing usable.
    if (m->netplay_address_count == 0 && t->primary_local_address) {
        char primary[64] = {};
        if (t->primary_local_address(t->user, primary, sizeof primary)) {
            primary[63] = '\0';
            if (primary[0]) add(primary, "Local network");
        }
    }
    if (m->netplay_address_count == 0) {
        // netplay_preferred_ip is left alone here, so the earlier choice can be matched again once
        // addresses are back.
        copy_cut(m->netplay_public_address, "Unavailable");
        return;
    }
    // The preferred address is looked for first; without one, the address already shown is. If
    // neither is in the new list, pick stays 0 and the first entry is taken. With a list of A, B
    // and a preference for B, pick becomes 1; with a preference for C it stays 0.
    const char *want = m->netplay_preferred_ip[0] ? m->netplay_preferred_ip : m->netplay_public_address;
    int pick = 0;
    for (int i = 0; i < m->netplay_address_count; ++i)
        if (std::strcmp(m->netplay_addresses[i], want) == 0) {
            pick = i;
            break;
        }
    copy_cut(m->netplay_public_address, m->netplay_addresses[pick]);
    // The pick is stored as the preference as well, so a preferred address that is no longer
    // listed is replaced by the one now in use.
    copy_cut(m->netplay_preferred_ip, m->netplay_addresses[pick]);
}

void np_connect_and_list(LauncherModel *m) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    // The name goes out before connect is called, so the table already has it when the connection
    // starts. An empty nickname is not sent.
    if (m->netplay_nickname[0] && t->set_player_name) t->set_player_name(t->user, m->netplay_nickname);
    // Both states are read before connect runs. The status text at the end therefore reflects the
    // state on entry, even if connect were to finish at once.
    const bool connected = t->is_connected && t->is_connected(t->user);
    const bool busy = t->busy && t->busy(t->user);
    // A busy table is not asked to connect again, so repeated refreshes do not stack up attempts.
    if (!connected && !busy && t->connect) t->connect(t->user);
    if (t->request_lobby_refresh) t->request_lobby_refresh(t->user);
    m->netplay_list_requested = 1;
    // draw_netplay_browser recognises this state by the leading word "Connecting", in order to
    // clear the text or turn it into a failure message. Changing the start of the text breaks
    // that.
    if (!connected) np_set_status(m, "Connecting to lobby server\xE2\x80\xA6");
}

void np_refresh_lobby_list(LauncherModel *m) {
    if (!m) return;
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    // Mode 1 asks for a refresh without connecting to the lobby server or sending the nickname;
    // the other modes go through np_connect_and_list.
    if (m->netplay_mode == 1) {
        if (t && t->set_browse_mode) t->set_browse_mode(t->user, 1);
        if (t && t->request_lobby_refresh) t->request_lobby_refresh(t->user);
        m->netplay_list_requested = 1;
        m->netplay_text[0] = '\0';
    } else {
        np_connect_and_list(m);
    }
    // Rows are selected by index, and after a refresh the same index may stand for another room.
    m->netplay_selected_row = -1;
}

void np_join_selected(LauncherModel *m) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    if (m->netplay_selected_row < 0) {
        np_set_status(m, "Select a lobby from the server list.");
        return;
    }
    // The room is fetched again at the moment of joining, so a row that has disappeared since it
    // was drawn ends in a message and not in a join with old data.
    unsigned char room[kRoomBytes] = {};
    if (!t->lobby_get || !t->lobby_get(t->user, m->netplay_selected_row, room)) {
        np_set_status(m, "Selected lobby is no longer available.");
        return;
    }
    room[kRoomMaxPlayersAt - 1] = '\0'; // the id text ends before the numbers
    // A locked room does not join here: the old password is wiped, the dialog is opened, and no
    // UDP port is prepared.
    if (room_word(room, kRoomLockedAt)) {
        m->netplay_join_password[0] = '\0';
        m->netplay_join_password_dialog = 1;
        return;
    }
    if (!t->join) return;
    char bind[64];
    // Writes the local bind text that join receives, so it has to succeed first. Nonzero means no
    // port was found, and join is not called.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_set_status(m, "No free UDP port near 7778. Try again.");
        return;
    }
    const int r = t->join(t->user, room, "", bind);
    // -3 is told apart from the other failures because its message sends the player to the server
    // list. Any other nonzero result gets the general text.
    if (r == -3) {
        np_set_status(
            m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
        return;
    }
    if (r != 0) {
        np_set_status(m, "Could not join lobby.");
        return;
    }
    const char *id = reinterpret_cast<const char *>(room);
    // A room id starting with "lan:" carries its endpoint in the rest of the text, so "lan:host"
    // stores "host". For other rooms the endpoint is emptied and in_lobby is set to false.
    const bool lan = std::strncmp(id, "lan:", 4) == 0;
    m->in_lobby = lan;
    copy_cut(m->netplay_joined_endpoint, lan ? id + 4 : "");
    const int max_players = room_word(room, kRoomMaxPlayersAt);
    // A room that reports 0 or 1 as its maximum gives no usable size, so the model's own limit for
    // this kind of room is used. A reported 4 is kept as 4.
    m->netplay_room_players = max_players > 1 ? max_players : launcher_model_netplay_room_max_players(m, lan);
}

void np_try_launch(LauncherModel *m) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !t->take_launch) return;
    MorvekLauncherCNetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    if (!t->take_launch(t->user, &launch) || launch.enabled == 0) {
        m->netplay_launch_tried = 0; // the next pending launch gets its own try
        return;
    }
    // Stops a launch whose mod commit failed from running that commit again, even when the table
    // has no clear_launch to drop it. The flag is reset above once no launch is pending.
    if (m->netplay_launch_tried) return;
    const char *noun = empty(m->game.media_noun) ? "ROM" : m->game.media_noun;
    auto drop = [t] {
        if (t->clear_launch) t->clear_launch(t->user);
    };
    // This comes before the mod commit, so the commit is not started without a usable game file.
    // The launch is dropped, and a new one has to arrive after the player has selected the file.
    if (!launcher_model_can_launch(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        char text[160];
        std::snprintf(text, sizeof text, "Cannot start: select your %s first.", noun);
        np_set_status(m, text);
        drop();
        return;
    }
    const auto *provider = static_cast<const MorvekLauncherCModProvider *>(m->game.mod_provider);
    if (provider && provider->commit_netplay) {
        // Zero means failure. The reason is kept in mods_status and repeated in the status line,
        // which cuts it to its own length.
        if (provider->commit_netplay(provider->context, launcher_model_rom_path(m)) == 0) {
            // The commit may take seconds: one try per launch, and the launch is dropped.
            const char *why = provider->error ? provider->error(provider->context) : nullptr;
            copy_cut(m->mods_status, empty(why) ? "The mod operation failed." : why);
            const std::string text =
                std::string("Cannot start: ") +
                (m->mods_status[0] ? m->mods_status
                                   : "this lobby's mods could not be applied on this machine.");
            np_set_status(m, text.c_str());
            m->netplay_launch_tried = 1;
            drop();
            return;
        }
    }
    // The launch is copied by value into the host settings before the table's copy is cleared.
    // exit_code is set last, after the refusals above have had their chance to return.
    m->host_settings.netplay_launch = launch;
    drop();
    m->exit_code = 1;
}

void np_ingest_last_error(LauncherModel *m, const MorvekLauncherCNetplayCallbacks *t) {
    if (!m || !t || !t->last_error) return;
    char code[128];
    // The code is copied into a local buffer, so the comparisons and the later callbacks do not
    // depend on the table's own text staying unchanged.
    copy_cut(code, t->last_error(t->user));
    if (!code[0]) return;
    const std::string_view c = code;
    struct Row {
        const char *code, *text;
    };
    // These codes are looked up before launcher_model_relay_error_text is asked, so their wording
    // wins over the relay's. Those in kAfter are reached only when the relay lookup returns null,
    // which makes the choice of table part of the behaviour.
    static constexpr Row kBefore[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints",
         "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    };
    static constexpr Row kAfter[] = {
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready",
         "Lobby server is outdated (ready gate). Retry Play, or redeploy morvek-net-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan", "LAN connection timed out. Check the address, firewall, and that both "
                                "players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable",
         "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch",
         "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods", "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see "
                            "who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files", "Cannot start yet: a player has not selected the files this lobby's mods need "
                             "(a ROM of another game)."},
        {"need_mods",
         "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large",
         "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    // Compares contents, not pointers, because c is a string_view. It returns null when no row
    // matches, and the chain below relies on that to go on to the next source.
    auto lookup = [&c](const auto &rows) -> const char * {
        for (const Row &r : rows)
            if (c == r.code) return r.text;
        return nullptr;
    };
    const char *text = nullptr;
    // Declared outside the branches because text may point into it until np_set_status has made
    // its copy.
    std::string formatted;
    // The two rejected-name codes report inside their dialogs and leave text null, so the status
    // line keeps what it had. In the lookup branches the assignment in the condition is the whole
    // work, hence the empty bodies.
    if (c == "name_rejected") {
        m->netplay_nickname[0] = '\0';
        m->netplay_name_dialog = 1;
        m->netplay_name_shown = 1;
        copy_cut(m->netplay_name_error, "That name can't be used. Please pick another one.");
    } else if (c == "lobby_name_rejected") {
        m->netplay_host_dialog = 1;
        copy_cut(m->netplay_host_name_error, "That lobby name can't be used. Please rename the lobby.");
    } else if ((text = lookup(kBefore))) {
    } else if ((text =
                    launcher_model_relay_error_text(code, t->relay_failure && t->relay_failure(t->user)))) {
    } else if ((text = lookup(kAfter))) {
    } else if (c == "cooldown") {
        char why[160];
        copy_cut(why, table_text(t, t->automatch_error));
        formatted = std::string("Matchmaking: ") + (why[0] ? why : "Cooldown For Declining");
        text = formatted.c_str();
    } else {
        // An unknown code is still shown as it came: "abc" becomes "Lobby error: abc".
        formatted = std::string("Lobby error: ") + code;
        text = formatted.c_str();
    }
    if (text) np_set_status(m, text);
    // Cleared after handling, since the browser calls this on each frame and would otherwise
    // reopen a dialog or rewrite the status again and again.
    if (t->clear_last_error) t->clear_last_error(t->user);
}
