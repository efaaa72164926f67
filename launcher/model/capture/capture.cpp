// Each player's input source and stick settings, and the capture state the controller page uses to
// bind the next key or gamepad input: single buttons, PlayStation "Map All", assist tools, hotkeys
// and the NES 3D camera. Only model fields change here; the binding files are the pages' business.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "model_internal.h"
#include "launcher_model.h"

// Edits the players' input settings in LauncherModel and tracks which binding is waiting for
// input. A begin function marks the target in the capture fields, launcher_model_set_captured_key
// or launcher_model_set_captured_pad writes the code there, and a separate call to cancel or
// launcher_model_map_all_advance ends or moves the capture, because storing a code does not.
// Button, camera and hotkey captures exclude one another: starting one clears the active flags of
// the others. Player numbers are zero-based and clamped to 0-7, so a bad one lands on a
// neighbouring slot instead of outside the arrays. Map All walks the table below, which holds
// buttons 0 to 23 once each.
extern "C" const int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                 20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

namespace {

// Equals the column count of the key and pad binding arrays, so a button index below it always has
// a slot.
constexpr int kMaxButtons = 24;
constexpr int kCameraActions = 12;
// Source 0 means no input; the cycle and the label code rely on these three values being 0, 1 and
// 2.
constexpr int kSourceKeyboard = 1, kSourceGamepad = 2;
constexpr int kAnalog = 1, kDigital = 2;

int player_index(int player) { return lm::clampi(player, 0, 7); }

bool is_psx(const LauncherModel *m) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx");
}

bool has_pad_modes(const LauncherModel *m) {
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// Without a console list of pad modes, the game's two modes follow the source.
bool auto_pad_mode_applies(const LauncherModel *m) {
    return m->game.pad_mode_offered && m->game.pad_mode_selectable && !has_pad_modes(m);
}

// Source 0 leaves the stored mode alone, so passing through "None" does not lose it.
void auto_pad_mode(LauncherModel *m, int p) {
    if (!auto_pad_mode_applies(m)) return;
    const int source = m->settings.player_source[p];
    if (source == kSourceKeyboard) m->settings.player_pad_mode[p] = kDigital;
    if (source == kSourceGamepad) m->settings.player_pad_mode[p] = kAnalog;
}

// What a button capture may address: the console's buttons, whatever mode a player is in.
int profile_limit(const LauncherModel *m) {
    // Without a profile the limit is 12, the number of names launcher_button_name knows.
    return lm::clampi(m->profile ? m->profile->pad_button_count : 12, 0, kMaxButtons);
}

// A gamepad player without a GUID does not count, so Map All treats that player as a keyboard one.
bool uses_bound_gamepad(const LauncherModel *m, int p) {
    return m->settings.player_source[p] == kSourceGamepad && m->settings.player_guid[p][0];
}

void clear_device(LauncherModel *m, int p) {
    m->pad_device_ids[p] = 0;
    m->settings.player_joystick[p] = 0;
    m->pad_names[p][0] = '\0';
    m->settings.player_guid[p][0] = '\0';
}

// Resets the slot to 0, so a caller that wants slot 1 must set it afterwards. The map_all fields
// are left alone, which lets launcher_model_map_all_advance call this for the next button without
// ending its run.
void start_button_capture(LauncherModel *m, int button, bool pad) {
    m->capture_active = 1;
    m->capture_index = button;
    m->capture_slot = 0;
    m->capture_mouse_ok = 1;
    m->capture_pad = pad;
    m->assist_capture = 0;
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 0;
}

// Also stops a Map All run and an assist capture. The hotkey and camera flags are not touched, so
// their begin functions clear each other's flag themselves.
void end_button_capture(LauncherModel *m) {
    m->capture_active = 0;
    m->capture_pad = 0;
    m->assist_capture = 0;
    m->capture_wait_release = 0;
    m->map_all_active = 0;
    m->map_all_pad = 0;
    m->map_all_step = 0;
}

// Where a captured code goes: the assist tool's entry, or the shown player's button.
i32 *capture_target(LauncherModel *m, i32 (&assist)[8], i32 (&players)[8][24]) {
    if (m->assist_capture)
        return m->capture_index >= 0 && m->capture_index < m->game.assist_count ? &assist[m->capture_index]
                                                                                : nullptr;
    const int p = player_index(m->config_player);
    // A capture may start on a button that the player's current mode lacks, because profile_limit
    // looks at the whole console. The code is dropped here instead: with 24 console buttons and a
    // 16-button mode, index 20 gives null and nothing is stored.
    if (m->capture_index < 0 || m->capture_index >= launcher_model_active_button_count(m, p)) return nullptr;
    return &players[p][m->capture_index];
}

} // namespace

extern "C" {

void launcher_model_set_source(LauncherModel *m, int player, int kind, int device_id, const char *name,
                               const char *guid) {
    if (!m) return;
    const int p = player_index(player);
    // An unknown kind is clamped, not refused: 5 becomes gamepad and -1 becomes none.
    m->settings.player_source[p] = lm::clampi(kind, 0, kSourceGamepad);
    if (m->settings.player_source[p] == kSourceGamepad) {
        m->pad_device_ids[p] = device_id;
        // Stored one higher than the device id, because 0 is what clear_device writes for no
        // joystick. Device 0 is saved as 1.
        m->settings.player_joystick[p] = device_id + 1;
        lm::copy(m->pad_names[p], name ? name : "Gamepad");
        lm::copy(m->settings.player_guid[p], guid);
    } else {
        clear_device(m, p);
    }
    // Must follow the source change, since the mode is derived from the stored source.
    auto_pad_mode(m, p);
}

// Returns the clamped player index, also for a null model. Device, name and GUID stay as they
// were, so a player who cycles back to gamepad still has the previous pad.
int launcher_model_cycle_player_src(LauncherModel *m, int player) {
    const int p = player_index(player);
    if (!m) return p;
    i32 &source = m->settings.player_source[p];
    // Steps none, keyboard, gamepad and back to none: 2 becomes (2 + 1) % 3 = 0. The clamp first
    // brings a stray stored value into range.
    source = (lm::clampi(source, 0, kSourceGamepad) + 1) % 3;
    auto_pad_mode(m, p);
    return p;
}

void launcher_model_set_mouse_source(LauncherModel *m, int on) {
    if (!m || !m->game.mouse_offered) return;
    // The mouse belongs to player 0 and goes with the keyboard. The switch to keyboard happens for
    // on == 0 as well; that argument decides just the mouse flag.
    m->settings.player_source[0] = kSourceKeyboard;
    clear_device(m, 0);
    if (auto_pad_mode_applies(m)) m->settings.player_pad_mode[0] = kDigital;
    m->settings.mouse_source = on != 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float value) {
    // NaN has to be caught before the clamp: its comparisons are all false, so std::clamp would
    // hand it back unchanged.
    if (!m || std::isnan(value)) return;
    m->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m) {
    if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m) {
    if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel *m, int mouse_button, int pad_button) {
    if (!m || mouse_button < 0 || mouse_button > 2) return;
    // Any negative pad button is stored as -1, giving "unbound" a single value.
    m->settings.mouse_binds[mouse_button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value) {
    if (!m || !m->game.gyro_offered || std::isnan(value)) return;
    m->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

int launcher_model_deadzone_delta(LauncherModel *m, int player, int delta) {
    if (!m) return 0;
    i32 &dz = m->settings.player_deadzone[player_index(player)];
    // The sum is made in 64 bits so that a huge delta cannot overflow before the clamp. A deadzone
    // of 95 with delta 10 ends at 100.
    dz = static_cast<i32>(std::clamp<int64_t>(int64_t{dz} + delta, 0, 100));
    return dz;
}

void launcher_model_set_deadzone(LauncherModel *m, int player, int value) {
    if (m) m->settings.player_deadzone[player_index(player)] = lm::clampi(value, 0, 100);
}

void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode) {
    if (!m || !m->game.pad_mode_offered || !m->game.pad_mode_selectable) return;
    const int p = player_index(player);
    // With a console list, the mode must match one of its values; an unlisted mode leaves the
    // setting unchanged.
    if (has_pad_modes(m)) {
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].value == mode) m->settings.player_pad_mode[p] = mode;
        return;
    }
    // Values below 2 count as analog and the rest as digital, so 0 is stored as 1 and 7 as 2.
    const int stored = mode < kDigital ? kAnalog : kDigital;
    // A keyboard has no sticks to be analog with.
    if (m->settings.player_source[p] == kSourceKeyboard && stored != kDigital) return;
    m->settings.player_pad_mode[p] = stored;
}

// Starts from the console's count and lets the player's current mode replace it. A mode that is
// not in the list keeps the console's count. capture_target uses the result as its bound, hence
// the final clamp to the array width.
int launcher_model_active_button_count(LauncherModel *m, int player) {
    if (!m) return 12;
    int count = m->profile ? m->profile->pad_button_count : 12;
    if (has_pad_modes(m)) {
        const int mode = m->settings.player_pad_mode[player_index(player)];
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].value == mode) count = m->profile->pad_modes[i].buttons;
    }
    return lm::clampi(count, 0, kMaxButtons);
}

// The result may point into the model's name or GUID buffer, so it changes when the player's
// source does; copy it to keep it.
const char *launcher_model_player_src_label(LauncherModel *m, int player) {
    if (!m) return "None";
    const int p = player_index(player);
    switch (m->settings.player_source[p]) {
    case kSourceKeyboard:
        return p == 0 && m->game.mouse_offered && m->settings.mouse_source ? "Keyboard + Mouse" : "Keyboard";
    case kSourceGamepad:
        // "Gamepad" is the placeholder launcher_model_set_source writes when it gets no name, so
        // the GUID is preferred over it.
        if (m->pad_names[p][0] && std::strcmp(m->pad_names[p], "Gamepad") != 0) return m->pad_names[p];
        return m->settings.player_guid[p][0] ? m->settings.player_guid[p] : "Gamepad";
    default:
        return "None";
    }
}

// Returns the console's button limit whether or not the capture started, so the return value is no
// sign of success.
int launcher_model_begin_capture(LauncherModel *m, int button) {
    if (!m) return 0;
    const int limit = profile_limit(m);
    if (button >= 0 && button < limit) start_button_capture(m, button, false);
    return limit;
}

int launcher_model_begin_capture_slot(LauncherModel *m, int button, int slot) {
    if (!m) return 0;
    const int limit = profile_limit(m);
    if (button >= 0 && button < limit) {
        start_button_capture(m, button, false);
        // Set after start_button_capture, which puts the slot back to 0. Anything other than 1
        // means slot 0.
        m->capture_slot = slot == 1 ? 1 : 0;
    }
    return limit;
}

// An out-of-range button during a running capture keeps its target and just switches it to gamepad
// input.
int launcher_model_begin_pad_capture(LauncherModel *m, int button) {
    if (!m) return 0;
    const int limit = profile_limit(m);
    if (button >= 0 && button < limit)
        start_button_capture(m, button, true);
    else if (m->capture_active)
        m->capture_pad = 1;
    return limit;
}

// The index is a tool number here, and assist_capture is what makes capture_target read it that
// way.
void launcher_model_begin_assist_capture(LauncherModel *m, int tool, int pad) {
    if (!m || tool < 0 || tool >= m->game.assist_count) return;
    m->capture_active = 1;
    m->assist_capture = 1;
    m->capture_pad = pad != 0;
    m->capture_index = tool;
    m->capture_slot = 0;
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 0;
}

void launcher_model_set_captured_key(LauncherModel *m, int code) {
    // A key is ignored while a gamepad button is awaited; launcher_model_set_captured_pad has the
    // opposite test, so one input cannot fill both tables.
    if (!m || !m->capture_active || m->capture_pad) return;
    if (i32 *slot = capture_target(m, m->settings.assist_keys, m->settings.player_keys)) *slot = code;
}

void launcher_model_set_captured_pad(LauncherModel *m, int code) {
    if (!m || !m->capture_active || !m->capture_pad) return;
    if (i32 *slot = capture_target(m, m->settings.assist_pads, m->settings.player_pads)) *slot = code;
}

// The default tool takes a mask of buttons (1000 marks it as one); the others one button, 1-based.
int launcher_model_assist_pad_button_capture_binding(LauncherModel *m, int tool, int button) {
    if (!m || button < 0 || button >= 32) return 0;
    // The 1000 is added, not or-ed in, so subtracting it gives the mask back. Button 3 yields 1000
    // + 8 = 1008 for the default tool and 4 for another one. Returning 0 is free to mean "no
    // binding".
    if (tool == m->default_assist) return static_cast<int>(1000u + (1u << button));
    return button + 1;
}

void launcher_model_cancel_capture(LauncherModel *m) {
    if (m) end_button_capture(m);
}

void launcher_model_begin_map_all(LauncherModel *m) {
    if (!m || !is_psx(m)) return;
    // The shown player's source picks the input kind; without a bound pad the run asks for keys.
    const bool pad = uses_bound_gamepad(m, player_index(m->config_player));
    if (pad)
        launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[0]);
    else
        launcher_model_begin_capture(m, kPsxGamepadBindOrder[0]);
    m->map_all_active = 1;
    m->map_all_pad = pad;
    m->map_all_step = 0;
    m->capture_wait_release = 0;
}

void launcher_model_map_all_advance(LauncherModel *m) {
    if (!m || !m->map_all_active) return;
    const int step = m->map_all_step++;
    // Step 23 is the last table entry, so finishing it ends the run. Finishing step 22 moves
    // map_all_step to 23 and asks for button 13.
    if (step >= 23) {
        end_button_capture(m);
        return;
    }
    const int p = player_index(m->config_player);
    const int button = kPsxGamepadBindOrder[m->map_all_step];
    // Worked out again at each step, so a source change during the run takes effect with the next
    // button.
    m->map_all_pad = uses_bound_gamepad(m, p);
    if (button < launcher_model_active_button_count(m, p)) start_button_capture(m, button, m->map_all_pad);
}

void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey) {
    if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
    // Clears a running button, assist or Map All capture first, so that one input cannot be taken
    // for two bindings.
    end_button_capture(m);
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 1;
    m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) {
    if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel *m, int action) {
    if (!m || action < 0 || action >= kCameraActions) return;
    end_button_capture(m);
    m->hotkey_capture_active = 0;
    m->camera_capture_active = 1;
    m->camera_capture_index = action;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) {
    if (m) m->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel *m, int player) {
    // Does nothing unless the bindings live in the settings and defaults were loaded; otherwise
    // the copy would overwrite bindings with data that is not a default.
    if (!m || !m->bindings_in_settings || !m->has_default_settings) return;
    const int p = player_index(player);
    std::memcpy(m->settings.player_keys[p], m->default_settings.player_keys[p],
                sizeof m->settings.player_keys[p]);
    std::memcpy(m->settings.player_pads[p], m->default_settings.player_pads[p],
                sizeof m->settings.player_pads[p]);
}

// Assist defaults have fields of their own in the model, so this does not depend on
// has_default_settings.
void launcher_model_reset_assist_bindings(LauncherModel *m) {
    if (!m) return;
    std::memcpy(m->settings.assist_keys, m->assist_key_defaults, sizeof m->settings.assist_keys);
    std::memcpy(m->settings.assist_pads, m->assist_pad_defaults, sizeof m->settings.assist_pads);
}

// The position in the table is the button index, so reordering the names would mislabel bindings.
const char *launcher_button_name(int index) {
    static const char *const kNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                           "X",  "Y",    "L",    "R",     "Start", "Select"};
    return index >= 0 && index < 12 ? kNames[index] : "?";
}

const char *launcher_hotkey_name(int index) {
    return index >= 0 && index < LAUNCHER_HOTKEY_COUNT ? launcher_hotkey_names[index] : "?";
}

} // extern "C"
