// The network-play lobby: the room page with its seat tables, the room snapshot rebuilt from the
// callbacks table every frame, and the lobby footer that starts the match. The page keeps no room
// state of its own; everything it shows comes from the table through a snapshot. UI thread only.
//
// Index
//   [SECTION] Match timing
//   [SECTION] Room snapshot
//   [SECTION] Pages
#ifndef PSX_LAUNCHER_LOBBY_H
#define PSX_LAUNCHER_LOBBY_H

#include "launcher.h"
#include "launcher_model.h"
#include "launcher_theme.h"

// [SECTION] Match timing

// The input delay in frames "PLAY" sends for the highest peer latency (negative counts as 0):
// rollback 4 below 50 ms, 5 below 80, 7 below 120, 8 below 160, 9 below 200, else 10; delay-based
// 4 at 0 ms, else one frame per started 33 ms plus 3, at most 20.
int lobby_delay_for_latency(int highest_latency_ms, bool rollback);
// The rollback window for a delay: min(bound, 16), where the bound (sent beside the window) is 6
// below a delay of 3, else the delay + 4.
int lobby_rollback_window(int delay, int *upper_bound);

// [SECTION] Room snapshot

constexpr int kLobbySeats = 8;
constexpr int kLobbySpectators = 4;

// The room as one frame sees it; np_lobby_snapshot fills it from zero. Seats and spectators are
// indexed by seat (spectator) number; a member whose slot lies outside them is not here.
struct LobbySnapshot {
    MorvekLauncherCNetplayMember seats[kLobbySeats];
    u8 seat_occupied[kLobbySeats]; // the record has a name
    MorvekLauncherCNetplayMember spectators[kLobbySpectators];
    u8 spectator_occupied[kLobbySpectators];
    int seat_count;           // 2..8
    int spectator_seat_count; // 0..4
    int spectator_slot_base;  // global slot of spectator 0
    int seated;               // occupied seats below seat_count
    int not_ready_count;      // players other than the host
    char not_ready_names[160];
    int needs_files_count; // players other than the host and the user
    char needs_files_text[256];
    int local_missing_files;
    char local_missing_labels[160];
    u8 local_copy_missing; // no usable copy of the game selected
    u8 is_host;
    u8 linked_consoles; // two linked consoles, two players each
};

void np_lobby_snapshot(LauncherModel *model, const MorvekLauncherCNetplayCallbacks *table,
                       LobbySnapshot *out);

// [SECTION] Pages

// The room page (view 7's body) and its footer; both draw nothing without an offered table.
void draw_lobby(LauncherModel *model, const LauncherTheme &theme);
void draw_lobby_footer(LauncherModel *model, const LauncherTheme &theme);

#endif
