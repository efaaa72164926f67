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

void panel_identity_draw(LauncherModel *, const LauncherTheme *) { empty_panel("identity"); }
void panel_tpak_draw(LauncherModel *, const LauncherTheme *) { empty_panel("tpak"); }
void panel_video_draw(LauncherModel *, const LauncherTheme *) { empty_panel("video"); }
void panel_audio_draw(LauncherModel *, const LauncherTheme *) { empty_panel("audio"); }
void panel_input_draw(LauncherModel *, const LauncherTheme *) { empty_panel("input"); }
void panel_system_draw(LauncherModel *, const LauncherTheme *) { empty_panel("system"); }
void panel_solar_draw(LauncherModel *, const LauncherTheme *) { empty_panel("solar"); }
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *) { empty_panel("hotkeys"); }
bool video_panel_compact(LauncherModel *) { return true; }
bool audio_panel_compact(LauncherModel *) { return true; }

void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &) {}
