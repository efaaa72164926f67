// The launcher's pages that the frame calls before they are built: each does nothing. Each page's
// own unit replaces its entries here.
#include "frame/frame.h"

void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &) {}
