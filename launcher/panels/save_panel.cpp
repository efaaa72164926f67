// The save panel: memory cards, battery saves and passwords, and the controller pak cards.
#include "panels.h"

#include "frame/frame.h"

void draw_save_row(LauncherModel *, const LauncherTheme &) {}
void pak_kind_picker(LauncherModel *, int, float) {}
void draw_pak_card(LauncherModel *, const LauncherTheme &, int, float) {}
void pak_body_transfer(LauncherModel *, const LauncherTheme &, int) {}
