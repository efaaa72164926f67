// The launcher's settings page: the row widgets, the display, shader and audio sections, and the
// small panels of the dashboard and settings page. UI thread only; nothing here keeps state between
// frames except the preset list and the solar editors.
#ifndef PSX_LAUNCHER_SETTINGS_SETTINGS_H
#define PSX_LAUNCHER_SETTINGS_SETTINGS_H

#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

// [SECTION] Row widgets

struct SettingsChoice {
    int value;
    const char *label; // may be null or empty
};

// The label in text_dim, then the cursor where a control of control_width must start.
void row_label_right(const char *label, const LauncherTheme &theme, float control_width);
// The value picked this frame, else current.
int settings_combo_row(const char *label, const LauncherTheme &theme, const char *id,
                       const SettingsChoice *choices, int count, int current);
void settings_measure_label(const char *text, void *user); // raises *(float *)user to the text's width
float vsync_combo_w(const LauncherTheme &theme);
// The width of a control whose widest choice is widest px wide, after a label of label_w px.
float settings_control_width(float widest, float label_w, bool combo, const LauncherTheme &theme);

// [SECTION] What the game offers, as the display and audio sections read it

struct SettingsOffers {
    bool window_size, supersampling, antialiasing, texture_filter, fmv_filter, screen_kind, scanlines,
        frame_interp, skip_fmv, rewind, vsync, integer_scale, hd_pack, sharp_scaling, affine_smoothing,
        frame_blend, run_ahead, hides_linear_filter, shaders;
    bool spu_hq, msu1, hides_sample_rate;
    const char *const *audio_devices;
    int audio_device_count;
};
SettingsOffers settings_offers(const LauncherModel *model);
bool display_layout_compact(LauncherModel *model, const SettingsOffers &offers);

// [SECTION] Display, shaders and audio

void draw_display_controls(LauncherModel *model, const LauncherTheme &theme);
void row_fullscreen(LauncherModel *model, const LauncherTheme &theme);
void draw_aspect_row(LauncherModel *model, const LauncherTheme &theme);
bool draw_vsync_overridden_row(LauncherModel *model, const LauncherTheme &theme);
// The HD pack folder's last component ("mypack/" for "C:/packs/mypack/"); "" for an empty folder.
std::string display_folder_last_component(const char *dir);

struct ShaderPresetEntry {
    std::string name;
    std::string path; // full, forward slashes
};
constexpr int kShaderWalkLimit = 10000; // entries visited per walk
extern std::vector<ShaderPresetEntry> g_shader_presets;
void refresh_shader_presets();
void shader_presets_root_for_test(const std::string &root); // "" computes it again on the next walk
bool shader_path_matches(const char *entry_path, const char *stored_path);
std::string shader_stored_text(const LauncherModel *model, const std::string &preset_path);
void draw_shader_row(LauncherModel *model, const LauncherTheme &theme);

void draw_audio_controls(LauncherModel *model, const LauncherTheme &theme);

// [SECTION] Panels

int hotkey_columns(float width); // 1 below 560 px, 2 below 840, else 3
unsigned hotkeys_shown(const LauncherModel *model);

#endif
