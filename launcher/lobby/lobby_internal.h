// What the lobby page's units share: the seat-table descriptors and their drawer, and the small
// rules the page, the seat tables and the snapshot agree on. UI thread only.
#ifndef PSX_LAUNCHER_LOBBY_INTERNAL_H
#define PSX_LAUNCHER_LOBBY_INTERNAL_H

#include "lobby.h"

// One seat table's rows: row r is global slot slot_base + r.
struct LobbySeatTable {
    const MorvekLauncherCNetplayMember *members;
    const u8 *occupied;
    int rows;
    int slot_base;
    bool spectators;
    const char *prefix; // "P" players, "S" spectators
};

// Draws seat tables over this frame's snapshot; changes the room only through the table's seat
// operations, leaving a refusal in the netplay status text.
struct LobbySeatDrawer {
    const LauncherTheme &theme;
    const LobbySeatTable *tables;
    int table_count; // 1 or 2
    LauncherModel *model;
    const MorvekLauncherCNetplayCallbacks *table;
    const LobbySnapshot &snapshot;
    float line_height;

    // Rows first .. end - 1 of tables[index] as one table with the given id; header may be null.
    void operator()(const char *id, const char *header, int index, int first, int end) const;
    // Slot from dropped onto slot to (a row of tables[to_table]).
    void drop(int from, int to_table, int to_row) const;
};

// The seat tables of draw_lobby: descriptor 0 over the seats, 1 over the spectators when the room
// has spectator seats, handed to the drawer; draw_lobby lays the tables out through it.
void draw_lobby_seats(LauncherModel *model, const LauncherTheme &theme,
                      const MorvekLauncherCNetplayCallbacks *table, const LobbySnapshot &snapshot);

// Terminates every text of a member record the table filled, control characters made visible.
void lobby_member_terminate(MorvekLauncherCNetplayMember *member);
// Slot 1's card can travel: enabled, and not a card that was inspected and found unusable.
bool lobby_local_card_available(const LauncherModel *model);
bool lobby_profile_is_psx(const LauncherModel *model);

#endif
