// The room snapshot: every frame the page and the footer read the room from the callbacks table
// into one record. The table is not trusted: counts are clamped, members outside the seats or on a
// seat already taken are dropped, and every text it fills is terminated and cleaned before use.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "lobby_dialogs.h"
#include "lobby_internal.h"
#include "netplay_pages.h"

static_assert(sizeof(MorvekLauncherCNetplayMember) == 424 &&
              offsetof(MorvekLauncherCNetplayMember, files) == 168);

namespace {

// More records than any room holds: a table claiming millions is read this far only.
constexpr int kMaxMembers = 64;
// A spectator base this far out would overflow the slot arithmetic; such a room shows no spectators.
constexpr int kMaxSpectatorBase = 1 << 16;

// Appends text to out (size bytes, terminated), ", " first unless out is empty; cut at a
// character start when it does not fit.
void append_joined(char *out, size_t size, const char *text) {
    const size_t at = std::strlen(out);
    std::string piece = at ? ", " : "";
    piece += text;
    np_copy_text(out + at, size - at, piece.c_str());
}

void clean_in_place(char *text, size_t size) {
    char copy[256];
    np_copy_text(copy, sizeof copy, text);
    np_clean_peer_text(copy, text, size);
}

} // namespace

void lobby_member_terminate(MorvekLauncherCNetplayMember *m) {
    m->name[sizeof m->name - 1] = '\0';
    m->account[sizeof m->account - 1] = '\0';
    m->country[sizeof m->country - 1] = '\0';
    m->files[sizeof m->files - 1] = '\0';
    clean_in_place(m->name, sizeof m->name);
    clean_in_place(m->account, sizeof m->account);
    clean_in_place(m->country, sizeof m->country);
}

void np_lobby_snapshot(LauncherModel *model, const MorvekLauncherCNetplayCallbacks *t, LobbySnapshot *s) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    s->seat_count = 2;
    if (!model || !t) return;
    void *u = t->user;
    s->is_host = t->is_host && t->is_host(u) ? 1 : 0;
    const int members = std::clamp(t->member_count ? t->member_count(u) : 0, 0, kMaxMembers);

    const int asked = t->room_size ? t->room_size(u, 0) : 0;
    int room = 0;
    if (asked > 1) {
        room = std::min(asked, kLobbySeats);
        model->netplay_room_players = room;
    } else {
        room = model->netplay_room_players > 0
                   ? model->netplay_room_players
                   : launcher_model_netplay_room_max_players(model, model->in_lobby);
    }
    s->seat_count = std::clamp(room, 2, kLobbySeats);

    if (t->room_allows_spectators && t->room_allows_spectators(u)) {
        s->spectator_seat_count =
            std::clamp(t->spectator_seat_count ? t->spectator_seat_count(u) : 0, 0, kLobbySpectators);
        s->spectator_slot_base = t->spectator_slot_base ? t->spectator_slot_base(u) : 0;
        if (s->spectator_slot_base <= 0 || s->spectator_slot_base > kMaxSpectatorBase) {
            s->spectator_slot_base = std::clamp(s->spectator_slot_base, 0, kMaxSpectatorBase);
            s->spectator_seat_count = 0;
        }
    }

    for (int i = 0; i < members && t->member_get; ++i) {
        MorvekLauncherCNetplayMember rec;
        std::memset(&rec, 0, sizeof rec);
        if (!t->member_get(u, i, &rec)) continue;
        lobby_member_terminate(&rec);
        const bool named = rec.name[0] != '\0';
        MorvekLauncherCNetplayMember *into = nullptr;
        u8 *occupied = nullptr;
        if (rec.spectator) {
            const long long row = static_cast<long long>(rec.slot) - s->spectator_slot_base;
            if (row >= 0 && row < s->spectator_seat_count) {
                into = &s->spectators[row];
                occupied = &s->spectator_occupied[row];
            }
        } else if (rec.slot >= 0 && rec.slot < kLobbySeats) {
            into = &s->seats[rec.slot];
            occupied = &s->seat_occupied[rec.slot];
        }
        // A second record for a taken seat is dropped: the first named one keeps it.
        if (!into || *occupied) continue;
        *into = rec;
        *occupied = named ? 1 : 0;
    }

    for (int i = 0; i < s->seat_count; ++i) {
        if (!s->seat_occupied[i]) continue;
        ++s->seated;
        const MorvekLauncherCNetplayMember &m = s->seats[i];
        if (m.host) continue;
        if (m.mods_reported && !m.is_self && !m.mods_missing && m.files_missing) {
            ++s->needs_files_count;
            const std::string entry = std::string(m.name) + " (" + lobby_files_labels(model, m.files) + ")";
            append_joined(s->needs_files_text, sizeof s->needs_files_text, entry.c_str());
        }
        if (!m.ready || (m.mods_reported && m.mods_missing)) {
            ++s->not_ready_count;
            append_joined(s->not_ready_names, sizeof s->not_ready_names, m.name);
        }
    }

    for (const LobbyMissingFile &f : lobby_local_missing_files(model, t)) {
        ++s->local_missing_files;
        char label[sizeof f.resource.label];
        std::memcpy(label, f.resource.label, sizeof label);
        label[sizeof label - 1] = '\0';
        append_joined(s->local_missing_labels, sizeof s->local_missing_labels, label);
    }
    s->local_copy_missing = launcher_model_can_launch(model) ? 0 : 1;
    if (room >= 4) {
        if (t->lobby_kind && t->lobby_kind(u) == 1)
            s->linked_consoles = 1;
        else if (t->lobby_kinds_offered)
            s->linked_consoles = t->lobby_kinds_offered(u) ? 1 : 0;
    }
}
