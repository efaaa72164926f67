// "Lobby Settings": the room's addresses and the match settings the host edits.
#include "lobby_dialogs.h"

void draw_lobby_settings_dialog(LauncherModel *, const LauncherTheme &,
                                const MorvekLauncherCNetplayCallbacks *, bool) {}
