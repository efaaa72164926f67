// The launcher frame's shared pieces: the run loop's statics the views read, the router, the
// functions of the pages drawn elsewhere, the widget probe. UI thread only.
#ifndef PSX_LAUNCHER_FRAME_FRAME_H
#define PSX_LAUNCHER_FRAME_FRAME_H

#include <string>

#include <imgui.h>

#include "launch_commit.h"
#include "launcher.h"
#include "launcher_platform.h"
#include "launcher_services.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "widgets.h"

// [SECTION] The run loop's statics

extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak,
    g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherGamepadInfo g_pads[LAUNCHER_MAX_GAMEPADS];
extern int g_pad_count;
extern bool s_pad_nav_armed; // a gamepad or joystick button was pressed since the loop started

// [SECTION] The router's layout values, read by the panels

extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern bool g_settings_two_col;
extern bool g_lobby_settings_synced;

// Draws one launcher frame between NewFrame and Render; the last argument is unused.
void draw_ui(LauncherModel *model, const LauncherTheme &theme, int window_width, int);
void draw_footer(LauncherModel *model, const LauncherTheme &theme);
void draw_dialogs(LauncherModel *model, const LauncherTheme &theme);
// The overlay drawn instead of the views while a launch commit runs.
void draw_commit_dialog(const LauncherTheme &theme, bool closing);

// Every text the launcher shows, through the text lookup.
inline const char *T(const char *english) { return launcher_i18n_text(english); }

// [SECTION] Pages and dialogs drawn by the views' own units

void panel_game_draw(LauncherModel *, const LauncherTheme *);
void panel_controller_draw(LauncherModel *, const LauncherTheme *);
void panel_identity_draw(LauncherModel *, const LauncherTheme *);
void panel_save_draw(LauncherModel *, const LauncherTheme *);
void panel_tpak_draw(LauncherModel *, const LauncherTheme *);
void panel_video_draw(LauncherModel *, const LauncherTheme *);
void panel_audio_draw(LauncherModel *, const LauncherTheme *);
void panel_input_draw(LauncherModel *, const LauncherTheme *);
void panel_system_draw(LauncherModel *, const LauncherTheme *);
void panel_solar_draw(LauncherModel *, const LauncherTheme *);
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *);
void panel_controller_config_draw(LauncherModel *, const LauncherTheme *);
bool video_panel_compact(LauncherModel *model);
bool audio_panel_compact(LauncherModel *model);
void draw_mods_page(LauncherModel *, const LauncherTheme &);
void draw_assist_page(LauncherModel *, const LauncherTheme &);
void draw_credits_page(LauncherModel *, const LauncherTheme &);
void draw_netplay_browser(LauncherModel *, const LauncherTheme &);
void draw_netplay_browser_footer(LauncherModel *, const LauncherTheme &);
void draw_lobby(LauncherModel *, const LauncherTheme &);
void draw_lobby_footer(LauncherModel *, const LauncherTheme &);
void draw_netplay_mode_choice(LauncherModel *, const LauncherTheme &);
void draw_netplay_sign_in(LauncherModel *, const LauncherTheme &);
void draw_setup_wizard_modal(LauncherModel *, const LauncherTheme &);
void draw_builtin_rom_picker_contents(LauncherModel *, bool in_popup);
bool builtin_picker_open();
bool builtin_picker_embedded();
void draw_player_name_dialog(LauncherModel *, const LauncherTheme &);
void draw_network_settings_dialog(LauncherModel *, const LauncherTheme &);
void draw_host_lobby_dialog(LauncherModel *, const LauncherTheme &);
void draw_join_lobby_dialog(LauncherModel *, const LauncherTheme &);
void draw_join_direct_dialog(LauncherModel *, const LauncherTheme &);
void draw_automatch_dialogs(LauncherModel *, const LauncherTheme &);
void draw_moderation_dialog(LauncherModel *, const LauncherTheme &);
void draw_report_dialog(LauncherModel *, const LauncherTheme &);
void open_player_name_dialog(LauncherModel *);
// The controller page's configuration view, drawn by the controller_config panel.
void draw_controller_config_view(LauncherModel *, const LauncherTheme &);
extern int s_automap_i; // the controller view's Auto Map step; below 0 idle
// The capture routing: the event while a capture is active, and the per-frame checks.
void capture_route_event(LauncherModel *, const void *sdl_event);
void capture_frame_checks(LauncherModel *);

// [SECTION] The widget probe (a test seam)

// With the probe on, every widget the frame names is recorded with its rectangle and text;
// clickid: finds them in the last complete frame.
void lf_probe(const char *id, ImVec2 min, ImVec2 max, const char *text);
void lf_probe_last_item(const char *id, const char *text); // the last ImGui item's rectangle
void lf_probe_frame_end();
struct LfProbeItem {
    std::string id;
    ImVec2 min, max;
    std::string text;
};
void lf_probe_enable_for_test(bool on);
const LfProbeItem *lf_probe_find_for_test(const char *id); // in the last complete frame
int lf_probe_count_for_test();
int lf_font_builds_for_test(); // apply_scale calls of the run loop since the process started
const LfProbeItem *lf_probe_at_for_test(int i);

#endif
