// The launcher's chrome: the CRT backdrop, the call-to-action button, the footer's network-play
// actions and the set-up progress dialog.
#include "widgets.h"

void draw_crt_background(ImVec2, ImVec2) {}
bool neon_cta(const char *id, const char *, ImVec2 size, bool, bool) {
    return ImGui::InvisibleButton(id, size) && false;
}
void launcher_host_action(LauncherModel *) {}
void launcher_automatch_action(LauncherModel *, bool) {}
void draw_setup_progress_modal(LauncherModel *, const LauncherTheme &) {}
