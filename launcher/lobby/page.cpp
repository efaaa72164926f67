// The lobby page (view 7's body): who sits where, the room's notes, the seat-swap prompts and the
// room chat beside the seats, then the room's dialogs. Every frame reads the room afresh from the
// callbacks table; the page keeps nothing of the room but the time until which incoming swap
// requests are declined without asking.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "frame/frame.h"
#include "lobby_dialogs.h"
#include "lobby_internal.h"
#include "netplay_pages.h"
#include "ui_compat.h"

namespace {

// Runs the room page once per frame. draw_lobby lets the table work first, tells it what this
// player can offer and launch, starts a match that has become ready, and only then takes the
// snapshot from which the seats, notes and dialogs are drawn. Seats and chat stand side by side or
// stacked, depending on the width. The swap prompt and the countdown among the notes share
// s_swap_decline_until, both judging it through declining, so they agree on whether requests are
// being refused.
constexpr double kSwapDeclineSeconds = 30.0;
// "Keep my seat" lasts for the process, so it is timed on the process's clock: Dear ImGui's
// restarts with every launcher run.
double s_swap_decline_until = 0.0;
double (*s_clock)() = nullptr; // null: the steady clock

double now_seconds() {
    // The replacement clock is asked on each call, so a change of s_clock takes effect at once.
    // The steady clock's start is arbitrary; only differences between two readings mean anything.
    if (s_clock) return s_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// Inside the window; a window further off than its length belongs to another clock.
bool declining(double now) {
    // With the end at 130, a time of 100 is inside and 130 is outside. A reading of 5 from another
    // clock leaves 125 seconds, more than the 30 a window can last, so it does not count.
    return now < s_swap_decline_until && s_swap_decline_until - now <= kSwapDeclineSeconds;
}

void coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
void wrapped(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    // A wrap position of 0 wraps at the right edge of the window's content, so the note follows
    // the width of the seats column.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}
void probed(const char *id, const char *text) { lf_probe_last_item(id, text); }


// The room chat through the table's chat entries.
const MorvekLauncherCNetplayCallbacks *as_table(void *u) {
    // The chat panel hands back one opaque pointer, and here it is the table itself. The adapters
    // below fetch the table's own user pointer from it for the real call.
    return static_cast<const MorvekLauncherCNetplayCallbacks *>(u);
}
// The adapters call their entries without testing them; draw_side builds the panel only when all
// three exist.
int chat_send(void *u, const char *text) { return as_table(u)->send_chat(as_table(u)->user, text); }
int chat_count(void *u) { return as_table(u)->chat_count(as_table(u)->user); }
int chat_get(void *u, int i, void *line) { return as_table(u)->chat_get(as_table(u)->user, i, line); }

void draw_side(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t) {
    if (t->send_chat && t->chat_count && t->chat_get) {
        // The cast is only there to fit the panel's untyped pointer: as_table restores const, and
        // the adapters do not write to the table.
        const ChatPanelIo io{const_cast<MorvekLauncherCNetplayCallbacks *>(t), chat_send, chat_count,
                             chat_get};
        // The focus request makes a round trip: the panel gets a bool it may change, and the
        // result is stored for the next frame.
        bool focus = m->netplay_room_chat_focus != 0;
        draw_chat_panel(m, th, io, "lobby_chat", T("CHAT"),
                        T("Say hello \xE2\x80\x94 everyone in the room sees this."),
                        T("Message the lobby\xE2\x80\xA6"), T("Chat is not available in this room."),
                        m->netplay_room_chat, &m->netplay_room_chat_mark, &focus);
        m->netplay_room_chat_focus = focus ? 1 : 0;
        return;
    }
    coloured(theme_role::link(th), T("CHAT"));
    ImGui::Spacing();
    wrapped(th.text_dim, T("This build does not have lobby chat."));
    probed("lobby_no_chat", T("This build does not have lobby chat."));
}

// The request another player sent to swap seats: asked in a modal, or declined at once while the
// user's "Keep my seat" window runs.
void draw_incoming_swap(const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t,
                        const LobbySnapshot &s) {
    // A request that could not be answered is not shown, so both entries are needed.
    if (!t->incoming_swap || !t->answer_swap) return;
    char name[64] = {};
    int from = -1;
    const bool waiting = t->incoming_swap(t->user, name, &from) != 0;
    // The name was written by the table, so its end is forced before the text is cleaned for
    // display.
    name[sizeof name - 1] = '\0';
    char clean[64];
    np_clean_peer_text(name, clean, sizeof clean);
    // Read once, so the window that "Keep my seat" opens starts at the same moment this frame was
    // judged by.
    const double now = now_seconds();
    // Comes before the popup is opened, so a request during the window is refused without a flash
    // of the prompt.
    if (waiting && declining(now)) {
        t->answer_swap(t->user, 0);
        return;
    }
    // The title is also the popup's id, so it must be the same text in the check, the opening and
    // the modal.
    if (waiting && !ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!waiting) { // the other player withdrew
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s wants to swap seats with you.",
                  clean[0] ? clean : T("Another player"));
    ImGui::TextUnformatted(line);
    probed("lobby_swap_prompt", line);
    // from stays -1 when the table names no slot, and the line is then left out.
    if (from >= 0) {
        const int base = s.spectator_slot_base;
        // Slots from the spectator base upwards are watchers, and a base below 1 means there are
        // none. With base 8, slot 2 reads "P3" and slot 9 reads "S2".
        if (base < 1 || from < base)
            std::snprintf(line, sizeof line, "They are in P%d; you would move there.", from + 1);
        else
            std::snprintf(line, sizeof line,
                          "They are watching from S%d; you would move there and they would take your seat.",
                          from - base + 1);
        coloured(th.text_dim, line);
        probed("lobby_swap_from", line);
    }
    if (ImGui::Button(T("Swap"), ImVec2(120, 0))) {
        t->answer_swap(t->user, 1);
        ImGui::CloseCurrentPopup();
    }
    probed("lobby_swap_accept", T("Swap"));
    ImGui::SameLine();
    if (ImGui::Button(T("Keep my seat"), ImVec2(140, 0))) {
        t->answer_swap(t->user, 0);
        // Only this button opens the window; the automatic refusal above does not, so steady
        // requests cannot prolong it.
        s_swap_decline_until = now + kSwapDeclineSeconds;
        ImGui::CloseCurrentPopup();
    }
    probed("lobby_swap_keep", T("Keep my seat"));
    ImGui::EndPopup();
}

// The BIOS every seat will run, for PlayStation rooms with the host seated.
void draw_bios_note(const LauncherTheme &th, const LobbySnapshot &s) {
    bool any = false, host_seated = false, open_bios = false, all_scph = true;
    for (int i = 0; i < s.seat_count; ++i) {
        if (!s.seat_occupied[i]) continue;
        const MorvekLauncherCNetplayMember &m = s.seats[i];
        any = true;
        if (m.host) {
            host_seated = true;
            // A host whose BIOS has not been reported counts as using OpenBIOS.
            open_bios = !m.bios_reported || m.open_bios;
        }
        // Stays true only while every occupied seat has reported and owns the file; one silent
        // player is enough to clear it. Empty seats are skipped and do not matter.
        all_scph = all_scph && m.bios_reported && m.has_scph1001;
    }
    // A host among the spectators is not in this loop, so host_seated stays false and no note
    // appears.
    if (!any || !host_seated) return;
    static constexpr const char *kNote =
        "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    char text[256];
    const LauncherColor *c = &theme_role::success(th);
    // The host's choice comes first: with OpenBIOS selected, it does not matter what the others
    // own. Otherwise, if the host has SCPH1001 and one guest does not, all_scph is false and the
    // warning is shown.
    if (open_bios) {
        std::snprintf(text, sizeof text, "Host has selected OpenBIOS for this session.%s", kNote);
    } else if (all_scph) {
        std::snprintf(text, sizeof text,
                      "All users agree on proprietary BIOS SCPH1001.bin for this session.%s", kNote);
    } else {
        std::snprintf(text, sizeof text,
                      "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.%s",
                      kNote);
        c = &theme_role::warning(th);
    }
    ImGui::Spacing();
    wrapped(*c, text);
    probed("lobby_bios_note", text);
}

} // namespace

// Passing null brings the steady clock back. A running window is kept, and declining's length
// check drops it if the new clock is too far away.
void lobby_set_clock_for_test(double (*now)()) { s_clock = now; }

void draw_lobby_seats(LauncherModel *m, const LauncherTheme &th, const MorvekLauncherCNetplayCallbacks *t,
                      const LobbySnapshot &s) {
    void *u = t->user;
    const bool psx = lobby_profile_is_psx(m);
    const bool spectator_seats = s.spectator_seat_count > 0;
    coloured(theme_role::link(th), T("PLAYERS"));
    ImGui::SameLine();
    char seated[48];
    std::snprintf(seated, sizeof seated, "  %d / %d seated", s.seated, s.seat_count);
    coloured(th.text_dim, seated);
    probed("lobby_seated", seated);
    if (m->netplay_text[0]) {
        wrapped(theme_role::warning(th), m->netplay_text);
        probed("lobby_netplay_status", m->netplay_text);
    }
    ImGui::Spacing();

    // The drawer keeps a pointer to this array and references to the snapshot and theme, so it may
    // be used only while they live, which here means within this call.
    const LobbySeatTable tables[2] = {
        {s.seats, s.seat_occupied, s.seat_count, 0, false, "P"},
        {s.spectators, s.spectator_occupied, s.spectator_seat_count, s.spectator_slot_base, true, "S"},
    };
    // The spectator descriptor counts only when the room has such seats; the call with index 1
    // below stands under the same condition.
    const LobbySeatDrawer seats{th, tables, spectator_seats ? 2 : 1, m, t, s, ImGui::GetTextLineHeight()};
    if (s.linked_consoles) {
        coloured(th.accent, T("Trelvik lobby"));
        ImGui::SameLine(0, 0);
        coloured(th.text_dim, T(" \xE2\x80\x94 two linked consoles, 2 players each"));
        seats("lobby_players_a", T("Console A \xE2\x80\x94 Players 1 & 2"), 0, 0, 2);
        ImGui::Spacing();
        // Capped at four for two consoles of two. A room of only two seats gives the range 2 to 2,
        // a table without rows.
        seats("lobby_players_b", T("Console B \xE2\x80\x94 Players 3 & 4"), 0, 2, std::min(s.seat_count, 4));
        if (!s.seat_occupied[2] && !s.seat_occupied[3]) {
            const char *note =
                T("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
            coloured(th.text_dim, note);
            probed("lobby_console_b_empty", note);
        }
    } else {
        seats("lobby_players", spectator_seats ? T("Players") : nullptr, 0, 0, s.seat_count);
    }

    // Seat 1 exists in the array even in a smaller room, so the reference is valid; its contents
    // are used only after the occupied test.
    const MorvekLauncherCNetplayMember &p2 = s.seats[1];
    // The note needs an offered card that the room will really use. A table that cannot say
    // whether guest cards are allowed is taken to allow them.
    if (s.seat_count >= 2 && s.seat_occupied[1] && t->set_memcard_offer && psx && p2.memcard_capable &&
        p2.has_memcard && p2.offers_memcard && (!t->guest_memcards_allowed || t->guest_memcards_allowed(u))) {
        char note[160];
        std::snprintf(note, sizeof note,
                      "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                      p2.name);
        coloured(th.text_dim, note);
        probed("lobby_memcard_note", note);
    }

    if (spectator_seats) {
        ImGui::Spacing();
        seats("lobby_spectators", T("Spectators"), 1, 0, s.spectator_seat_count);
        bool host_watching = false;
        for (int i = 0; i < s.spectator_seat_count; ++i)
            host_watching = host_watching || (s.spectator_occupied[i] && s.spectators[i].host);
        if (host_watching) {
            const char *note =
                s.is_host ? T("You are hosting from the spectator table: you keep save states and the "
                              "host controls; your controller is not in the game.")
                          : T("The host is spectating and still runs the match.");
            wrapped(th.text_dim, note);
            probed("lobby_host_spectating", note);
        }
    }
    if (psx) draw_bios_note(th, s);

    if (t->outgoing_swap_state) {
        const int state = t->outgoing_swap_state(u);
        // A refusal stays on screen until the user presses OK, because clearing the state is what
        // removes it. State 2 is cleared without a message, state 1 shows the wait, and other
        // values show nothing.
        if (state == -1) {
            coloured(theme_role::warning(th), T("That player kept their seat."));
            probed("lobby_swap_result", T("That player kept their seat."));
            ImGui::SameLine();
            if (ImGui::SmallButton(T("OK##swapres")) && t->clear_outgoing_swap) t->clear_outgoing_swap(u);
            probed("lobby_swap_ok", "OK");
        } else if (state == 2) {
            if (t->clear_outgoing_swap) t->clear_outgoing_swap(u);
        } else if (state == 1) {
            const char *note = T("Waiting for the other player to accept the seat swap\xE2\x80\xA6");
            coloured(th.text_dim, note);
            probed("lobby_swap_result", note);
        }
    }
    const double now = now_seconds();
    if (declining(now)) {
        char note[96];
        // Adding 1 after the cut to whole seconds rounds up: 12.4 seconds left reads 13, and the
        // last fraction reads 1 instead of 0.
        std::snprintf(note, sizeof note, "Declining seat requests for another %d s.",
                      static_cast<int>(s_swap_decline_until - now) + 1);
        coloured(th.text_dim, note);
        probed("lobby_declining", note);
    }
    if (s.is_host && (t->move_member || t->kick)) {
        ImGui::Spacing();
        const char *hint = spectator_seats ? T("Drag a row to move a player; drag between the tables to move "
                                               "somebody in or out of play.")
                                           : T("Drag a row to move a player to another seat.");
        coloured(th.text_dim, hint);
        probed("lobby_drag_hint", hint);
    }
}

void draw_lobby(LauncherModel *m, const LauncherTheme &th) {
    const MorvekLauncherCNetplayCallbacks *t = np_table(m);
    if (!t) return;
    void *u = t->user;
    np_display_combo(m);
    // Runs before the readings below, so they see the room as the table has it after this call.
    if (t->pump) t->pump(u);
    np_ingest_last_error(m, t);
    if (lobby_profile_is_psx(m) && t->set_memcard_offer)
        t->set_memcard_offer(u, lobby_local_card_available(m), -1);
    // Sent each frame, so selecting or losing the game copy is passed on without a separate event.
    if (t->set_can_launch) t->set_can_launch(u, launcher_model_can_launch(m) ? 1 : 0);
    // This is how a guest gets into the match, and also a host whose start was accepted before the
    // match was ready.
    if (t->match_ready && t->match_ready(u)) np_try_launch(m);
    // The table knows best whether the room still exists; the model's flag serves only when it
    // cannot say.
    const bool in_room = t->in_room ? t->in_room(u) != 0 : m->in_lobby != 0;
    // Returning here keeps the snapshot, the seats and all dialogs from working on a room that is
    // gone.
    if (!in_room) {
        coloured(th.text_dim, T("Leaving lobby\xE2\x80\xA6"));
        probed("lobby_leaving", T("Leaving lobby\xE2\x80\xA6"));
        return;
    }
    static LobbySnapshot s; // large; one page draws at a time on the UI thread
    np_lobby_snapshot(m, t, &s);

    const float W = ImGui::GetContentRegionAvail().x;
    // At the limit of 920 the seats still get 520 pixels beside the chat: 920 less 380 for the
    // chat and 20 for the gap.
    const bool wide = W >= 920.0f;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Each way of beginning the child has its own way of ending it, so the two tests of wide must
    // stay in step.
    if (wide)
        ImGui::BeginChild("lobby_seats", ImVec2(W - 380.0f - 20.0f, 0.0f));
    else
        ui_begin_child("lobby_seats", ImVec2(0.0f, 0.0f), UiChild_AutoResizeY, 0);
    draw_lobby_seats(m, th, t, s);
    if (wide)
        ImGui::EndChild();
    else
        ui_end_child();
    if (wide) {
        ImGui::SameLine(0, 20.0f);
        ImGui::BeginChild("lobby_side", ImVec2(380.0f, 0.0f));
    } else {
        ImGui::Dummy(ImVec2(0, 12.0f));
        // Stacked below the seats, the chat gets a fixed height of 320, since the seats above it
        // take as much as they need.
        ImGui::BeginChild("lobby_side", ImVec2(0.0f, 320.0f));
    }
    draw_side(m, th, t);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // The dialogs come after both children have ended, so their popup ids belong to the page's
    // window and do not change with the layout.
    draw_lobby_settings_dialog(m, th, t, s.is_host != 0);
    draw_incoming_swap(th, t, s);
    draw_lobby_rom_dialog(m, th, s.local_copy_missing != 0);
    draw_lobby_mods_dialog(m, th, t, s.is_host != 0);
    draw_lobby_files_dialog(m, th, t, s.is_host != 0, s.local_copy_missing != 0);
}
