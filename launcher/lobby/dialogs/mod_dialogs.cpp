// "Game ROM needed", "Lobby Mods" and "Mod files needed".
#include "lobby_dialogs.h"

namespace {
bool s_lobby_rom_dismissed = false; // "Later" in "Game ROM needed"
} // namespace

void lobby_pick_game_rom(LauncherModel *) {}
void lobby_rom_dismissed_clear() { s_lobby_rom_dismissed = false; }

void draw_lobby_rom_dialog(LauncherModel *, const LauncherTheme &, bool) { (void)s_lobby_rom_dismissed; }
void draw_lobby_mods_dialog(LauncherModel *, const LauncherTheme &, const MorvekLauncherCNetplayCallbacks *,
                            bool) {}
void draw_lobby_files_dialog(LauncherModel *, const LauncherTheme &, const MorvekLauncherCNetplayCallbacks *,
                             bool, bool) {}
