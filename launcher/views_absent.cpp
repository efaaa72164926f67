// The launcher's pages and dialogs that the frame calls before they are built: each panel is an
// empty bordered child named by its id, every page, dialog and capture hook does nothing. Each
// page's own unit replaces its entries here.
#include <imgui.h>

#include "frame/frame.h"

namespace {

void empty_panel(const char *id) {
    const float h = (std::string_view(id) == "game" && g_game_fill_h) ? 0.0f : 120.0f;
    ImGui::BeginChild(id, ImVec2(0, h), true);
    ImGui::EndChild();
    lf_probe_last_item(id, "");
}

} // namespace

int s_automap_i = -1;

void panel_controller_draw(LauncherModel *, const LauncherTheme *) { empty_panel("controller"); }
void draw_controller_config_view(LauncherModel *, const LauncherTheme &) { empty_panel("controller_config"); }

void draw_assist_page(LauncherModel *, const LauncherTheme &) {}
void draw_credits_page(LauncherModel *, const LauncherTheme &) {}
void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &) {}
void capture_route_event(LauncherModel *, const void *) {}
void capture_frame_checks(LauncherModel *) {}
