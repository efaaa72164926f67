// The lobby page's modal dialogs: "Lobby Settings" (how others reach the room and the match
// settings), "Game ROM needed", "Lobby Mods" and "Mod files needed", and the functions behind them
// that the seat tables, the snapshot and the footer share. Every record the callbacks table or the
// mod provider fills is zeroed before and terminated after the call; every text from them is drawn
// as "%s". UI thread only.
#ifndef PSX_LAUNCHER_LOBBY_DIALOGS_H
#define PSX_LAUNCHER_LOBBY_DIALOGS_H

#include <cstddef>
#include <string>
#include <vector>

#include "frame/frame.h" // g_lobby_settings_synced: the host's values were read once
#include "launcher.h"
#include "launcher_model.h"
#include "launcher_theme.h"

// One required, unsatisfied file of the room's mods on this machine.
struct LobbyMissingFile {
    std::string package_id;
    std::string feature_id;
    std::string mod_name; // as the room's plan names it
    MorvekLauncherCModResource resource{};
};

// The room's missing files here, one per label; empty without the provider's resource entries or
// the table's plan count and get.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *model,
                                                        const MorvekLauncherCNetplayCallbacks *table);
// The labels of the files a member's list names ("package/feature" parts joined by ";"), each
// once, joined by ", "; "" for a null list.
std::string lobby_files_labels(const LauncherModel *model, const char *list);
// Opens the picker for the user's copy of the game ("Select <noun>").
void lobby_pick_game_rom(LauncherModel *model);
// "Leave Lobby": "Game ROM needed" may open itself again.
void lobby_rom_dismissed_clear();

// The match settings' ranges, in frames.
constexpr int kLobbyDelayMin = 2, kLobbyDelayMax = 20;
constexpr int kLobbyWindowMin = 2, kLobbyWindowMax = 16;

// The joined endpoint split at its last ":" (port "7777" without one). An endpoint of
// kLobbyEndpointMax bytes or more, or a port that is not 1..65535 in digits, is refused: false,
// host and port left as they were.
constexpr size_t kLobbyEndpointMax = 64, kLobbyHostBytes = 64, kLobbyPortBytes = 16;
bool lobby_split_endpoint(const char *endpoint, char (&host)[kLobbyHostBytes], char (&port)[kLobbyPortBytes]);

// The help tooltips of the delay and prediction fields: what the footer computes at match start.
std::string lobby_delay_help_text();
std::string lobby_prediction_help_text();

// The dialogs, drawn by the lobby page every frame in this order.
void draw_lobby_settings_dialog(LauncherModel *model, const LauncherTheme &theme,
                                const MorvekLauncherCNetplayCallbacks *table, bool is_host);
void draw_lobby_rom_dialog(LauncherModel *model, const LauncherTheme &theme, bool local_copy_missing);
void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme &theme,
                            const MorvekLauncherCNetplayCallbacks *table, bool is_host);
void draw_lobby_files_dialog(LauncherModel *model, const LauncherTheme &theme,
                             const MorvekLauncherCNetplayCallbacks *table, bool is_host,
                             bool local_copy_missing);

#endif
