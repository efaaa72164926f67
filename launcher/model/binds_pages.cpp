// The binding pages: the model's label tables filled from each console's binding files, and a key
// or gamepad input the user captures written to the store that owns it. config.ini's GamepadMap,
// Controller.<guid> and KeyMap lines are this module's own, written one key at a time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binds_internal.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "sdl_layer.h"

using namespace launcher_binds;

namespace {

// The caller's texts, not copies: the launcher's paths outlive every page.
const char *g_launcher_config_path = nullptr;
const char *g_launcher_keybinds_path = nullptr;

// Size handed to copy_cut and the stores' label calls: 31 characters and a terminator. The model's
// label fields must hold at least this much.
constexpr int kLabel = 32;
constexpr int kSnesList = 12;

// Row h belongs to hotkey index h. key is the name looked up and written under KeyMap, and label
// is what the page shows until a KeyMap line replaces it; an empty label shows no default. A row
// left out would hold null pointers, which read_keymap would pass on as text, so the table must
// grow together with LAUNCHER_HOTKEY_COUNT.
const struct {
    const char *key, *label;
} kHotkeyKey[LAUNCHER_HOTKEY_COUNT] = {
    {"Fullscreen", "Alt+Return"}, {"Reset", "Ctrl+R"},        {"Pause", "Shift+P"},
    {"PauseDimmed", "P"},         {"Turbo", "Tab"},           {"WindowBigger", ""},
    {"WindowSmaller", ""},        {"VolumeUp", "Keypad +"},   {"VolumeDown", "Keypad -"},
    {"DisplayPerf", "F"},         {"ToggleRenderer", "R"},    {"SolarBrighter", ""},
    {"SolarDimmer", ""},          {"SolarLive", ""},          {"Rewind", "F8"},
    {"SaveStateMenu", "F7"},      {"OpenLauncher", "Ctrl+L"}, {"TurboToggle", "F9"},
};
// Position is the on-screen button, value is the index in the two-player store: button 0 reads
// entry 8, button 4 reads entry 0.
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Ten buttons, with store entries 2 and 3 skipped: button 6 reads entry 4 here, where the
// twelve-button table gives 2.
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// Position is the on-screen button, value is the place in the GamepadMap list. Button 4 is place
// 6, "B" in the default list, and buttons 10 and 11 are places 5 and 4, "Start" and "Back".
// Reading and writing both go through this table, so a change moves labels and saved bindings
// together.
constexpr int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by the captured button code, in SDL's gamepad button order, so the order must stay: code
// 11 writes "DpadUp". Codes outside 0 to 14 are turned away before the lookup.
const char *const kSnesTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                     "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
// In list order, not on-screen order. It stands in when config.ini has no line for the player and
// is what a reset writes out.
const char *const kSnesDefaultList[kSnesList] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};

bool token_eq(std::string_view a, std::string_view b) { return iequals(a, b); }

// Missing and failed reads both give false, so for_section then reports no lines and its callers
// keep their defaults.
bool read_whole(const char *path, std::string &out) { return read_user_file(path, out) == FileRead::ok; }

// Falls back to an empty string for a null model, profile or id, which lets is() hand the result
// straight to strcmp.
const char *profile_id(const LauncherModel *m) {
    return m && m->profile && m->profile->id ? m->profile->id : "";
}
bool is(const LauncherModel *m, const char *id) { return std::strcmp(profile_id(m), id) == 0; }
bool is_snes_profile(const LauncherModel *m) { return is(m, "snes"); }
bool is_n64_profile(const LauncherModel *m) { return is(m, "n64"); }
bool is_gb_profile(const LauncherModel *m) { return is(m, "gb") || is(m, "gbc"); }

const char *config_path() {
    return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}
// A path given by the caller wins; otherwise the file name depends on the profile and is relative
// to the working directory.
const char *keybinds_path(const LauncherModel *m) {
    if (g_launcher_keybinds_path && *g_launcher_keybinds_path) return g_launcher_keybinds_path;
    if (is(m, "n64")) return "input.cfg";
    if (is(m, "genesis")) return "settings.ini";
    if (is_gb_profile(m)) return "runtime_prefs.ini";
    return "keybinds.ini";
}
// The text lives in a static buffer that the next call fills again, so a caller that needs it
// longer has to copy it. The n64 version below has a buffer of its own.
const char *psx_input_ini_path(const LauncherModel *m) {
    static char path[1024];
    vux_pad_binds_sibling_path(keybinds_path(m), "input.ini", path, sizeof path);
    return path;
}
const char *n64_input_ini_path(const LauncherModel *m) {
    static char path[1024];
    vux_pad_binds_sibling_path(keybinds_path(m), "input.ini", path, sizeof path);
    return path;
}

void set_label(char *out, std::string_view text) { copy_cut(out, kLabel, text); }

// 0 is unbound, 1 to 511 are named by SDL, and 513 to 517 are mouse buttons, so 514 reads
// "Mouse2". Negative codes, 512, codes above 517 and codes without a name also show as unbound.
std::string scancode_label(int code) {
    if (code == 0) return "(unbound)";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    const char *name = code > 0 && code < 512 ? psx_sdl_scancode_name(code) : "";
    return name && *name ? name : "(unbound)";
}

// Tokens match without regard to case, and the Lb and Rb spellings share the L1 and R1 labels.
std::string snes_gamepad_label(std::string_view token) {
    if (token.empty()) return "(unbound)";
    static const struct {
        const char *token, *label;
    } kLabels[] = {{"DpadUp", "D-Pad Up"},
                   {"DpadDown", "D-Pad Down"},
                   {"DpadLeft", "D-Pad Left"},
                   {"DpadRight", "D-Pad Right"},
                   {"Back", "Back"},
                   {"Guide", "Guide"},
                   {"Start", "Start"},
                   {"L1", "L1"},
                   {"Lb", "L1"},
                   {"R1", "R1"},
                   {"Rb", "R1"},
                   {"L2", "L2"},
                   {"R2", "R2"},
                   {"L3", "L3"},
                   {"R3", "R3"}};
    for (const auto &l : kLabels)
        if (token_eq(token, l.token)) return l.label;
    // A token not in the table, such as "A" or a word typed by hand, is shown as it stands, cut to
    // what a label holds.
    return std::string(token.substr(0, 31));
}

// Kind 1 is a button and kind 2 an axis; other kinds are unbound. An axis gets "-" for a negative
// direction and "+" otherwise, zero included, and keeps the word "axis" when SDL has no name for
// it.
std::string genesis_pad_label(int kind, int code, int direction) {
    if (kind == 1) {
        const char *n = psx_sdl_gamepad_button_name(code);
        return *n ? n : "(unbound)";
    }
    if (kind == 2) {
        const char *n = psx_sdl_gamepad_axis_name(code);
        return std::string(*n ? n : "axis") + (direction < 0 ? "-" : "+");
    }
    return "(unbound)";
}

// The lines of one config.ini section as key and value, "#" comments cut from values.
template <typename Fn> void for_section(const char *section, Fn &&fn) {
    // The file is read afresh on each call, so edits made through launcher_ini_kv_write are seen
    // without a cache to update.
    std::string text;
    if (!read_whole(config_path(), text)) return;
    bool inside = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = trim(text.substr(pos, nl - pos));
        // Stepping past the newline is done before the continues below, which would otherwise loop
        // on the same line. For a last line without a newline, pos ends beyond the size and the
        // loop stops.
        pos = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without "]" is taken to the end of the line. Sections that occur twice are
            // both read, since the flag is set anew at each header.
            inside =
                token_eq(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), section);
            continue;
        }
        const size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // find gives npos when there is no "#", and substr then keeps the whole value. "Tab #
        // fast" becomes "Tab".
        value = trim(value.substr(0, value.find('#')));
        // Lines are reported in file order, duplicates included, so for the callers here the last
        // line of a key wins.
        fn(trim(line.substr(0, eq)), value);
    }
}

// Player 0 or 1's GamepadMap list, in list order.
std::vector<std::string> snes_gamepad_read_config_order(int player0) {
    // Starts from the defaults, which survive when the file, the section or the player's key is
    // absent.
    std::vector<std::string> list(kSnesDefaultList, kSnesDefaultList + kSnesList);
    const char *key = player0 == 1 ? "ControlsP2" : "Controls";
    for_section("GamepadMap", [&](const std::string &k, const std::string &v) {
        if (!token_eq(k, key)) return;
        // Once the key is found the defaults are dropped as a whole: a list with fewer than twelve
        // entries leaves the rest unbound.
        list.assign(kSnesList, "");
        size_t at = 0;
        // The test is <= so that an empty last entry is still read. For "A,B" at goes 0, 2, 4 and
        // stops since 4 is past size 3; for "A," the second pass starts at 2, equal to the size,
        // and stores an empty token. Entries after the twelfth are ignored.
        for (int i = 0; i < kSnesList && at <= v.size(); ++i) {
            size_t comma = v.find(',', at);
            if (comma == std::string::npos) comma = v.size();
            list[i] = trim(v.substr(at, comma - at)).substr(0, 47);
            at = comma + 1;
        }
    });
    return list;
}

// Empty tokens keep their commas, so positions survive a round trip: "A", "" and "B" are written
// as "A, , B" and read back into the same three places.
void snes_gamepad_write_config_order(int player0, const std::vector<std::string> &list) {
    std::string value;
    for (size_t i = 0; i < list.size(); ++i)
        value += (i ? ", " : "") + list[i];
    launcher_ini_kv_write(config_path(), "GamepadMap", player0 == 1 ? "ControlsP2" : "Controls",
                          value.c_str());
}

// Turns list order into on-screen order: the result for button 10 comes from list place 5.
std::vector<std::string> snes_gamepad_read_controls(int player0) {
    const std::vector<std::string> list = snes_gamepad_read_config_order(player0);
    std::vector<std::string> ui(kSnesList);
    for (int b = 0; b < kSnesList; ++b)
        ui[b] = list[kSnesUiToGamepadConfig[b]];
    return ui;
}

// Writes the default list out in full and does not remove the key, so the file then has an
// explicit line for this player.
void snes_gamepad_reset_player(int player0) {
    snes_gamepad_write_config_order(player0,
                                    std::vector<std::string>(kSnesDefaultList, kSnesDefaultList + kSnesList));
}

// The on-screen buttons' indexes into the two-player store.
const int *active_kb_index(const LauncherModel *m, int &count) {
    if (is(m, "gba")) {
        count = 10;
        return kGbaKbIndex;
    }
    // This is the branch for profiles other than gba, including ids this module does not know.
    count = 12;
    return kKbIndexSnes;
}

// player is 1-based and is not checked here; callers limit it to 1 to 8 and pass a model that is
// not null.
const char *player_guid(const LauncherModel *m, int player) { return m->settings.player_guid[player - 1]; }

// Rebuilds one player's labels from the stores, so those must have been initialised by
// launcher_binds_load. player is 1-based, while most store calls take p, counted from 0. The model
// must not be null; a player outside 1 to 8 is ignored.
void reload_player_display(LauncherModel *m, int player) {
    if (player < 1 || player > 8) return;
    const int p = player - 1;
    const char *kb = keybinds_path(m);
    if (is(m, "psx")) {
        for (int b = 0; b < 24; ++b) {
            set_label(m->key_labels[p][b], scancode_label(vux_psx_binds_get_slot(kb, p, b, 0)));
            set_label(m->alt_key_labels[p][b], scancode_label(vux_psx_binds_get_slot(kb, p, b, 1)));
            vux_psx_pad_binds_label(psx_input_ini_path(m), player_guid(m, player), b, m->pad_labels[p][b],
                                    kLabel);
        }
    } else if (is(m, "nes")) {
        // With bindings kept in the settings, the labels already in the model are left as they are
        // and the file is not asked.
        if (m->bindings_in_settings) return;
        for (int b = 0; b < 8; ++b)
            set_label(m->key_labels[p][b], scancode_label(vux_nes_binds_get(kb, p, b)));
    } else if (is(m, "genesis")) {
        for (int b = 0; b < 12; ++b) {
            set_label(m->key_labels[p][b], scancode_label(vux_genesis_binds_get_key(kb, p, b)));
            // All zero reads as "(unbound)" should the store leave the values alone.
            int kind = 0, code = 0, direction = 0;
            vux_genesis_binds_get_pad(kb, p, b, &kind, &code, &direction);
            set_label(m->pad_labels[p][b], genesis_pad_label(kind, code, direction));
        }
    } else if (is_gb_profile(m)) {
        // Bindings here have no player number, so labels are filled for player 1 alone.
        if (player != 1) return;
        for (int b = 0; b < 8; ++b) {
            set_label(m->key_labels[0][b], scancode_label(vux_gb_binds_get_slot(kb, b, 0)));
            set_label(m->alt_key_labels[0][b], scancode_label(vux_gb_binds_get_slot(kb, b, 1)));
        }
    } else if (is_n64_profile(m)) {
        for (int b = 0; b < 18; ++b) {
            int kind = 0, code = -1;
            // Keys are read from device 0 whatever the player, so all players show the same
            // keyboard labels; the pad label below depends on the player's guid. This is why a
            // change to this store refreshes the whole model.
            vux_n64_binds_get(kb, 0, b, 0, &kind, &code);
            vux_n64_binds_label(kind, code, m->key_labels[p][b], kLabel);
            vux_n64_pad_binds_source(n64_input_ini_path(m), player_guid(m, player), b, m->pad_labels[p][b],
                                     kLabel);
        }
    } else {
        // The two-player store ends here; the labels of players 3 to 8 are not touched.
        if (player > 2) return;
        int count = 0;
        const int *index = active_kb_index(m, count);
        // This store takes the 1-based player, unlike the calls above that take p.
        for (int b = 0; b < count; ++b)
            set_label(m->key_labels[p][b], scancode_label(morvekui_keybinds_get_button(player, index[b])));
        if (is_snes_profile(m)) {
            const std::vector<std::string> ui = snes_gamepad_read_controls(p);
            for (int b = 0; b < kSnesList; ++b)
                set_label(m->pad_labels[p][b], snes_gamepad_label(ui[b]));
        }
    }
}

void read_keymap(LauncherModel *m) {
    // Defaults go in first, so a hotkey without a KeyMap line shows its default and one taken out
    // of the file returns to it on the next load.
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h)
        set_label(m->hotkey_labels[h], kHotkeyKey[h].label);
    for_section("KeyMap", [&](const std::string &k, const std::string &v) {
        for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h)
            if (token_eq(k, kHotkeyKey[h].key))
                set_label(m->hotkey_labels[h],
                          v.empty() || token_eq(v, "none") || token_eq(v, "(unbound)") ? "(unbound)" : v);
    });
}

} // namespace

extern "C" {

void launcher_binds_refresh(LauncherModel *model) {
    if (!model) return;
    for (int p = 1; p <= 8; ++p)
        reload_player_display(model, p);
}

void launcher_binds_refresh_camera(LauncherModel *model) {
    if (!model || !is(model, "nes") || model->bindings_in_settings) return;
    for (int a = 0; a < 12; ++a)
        set_label(model->camera_labels[a], scancode_label(vux_nes_camera_bind_get(keybinds_path(model), a)));
}

void launcher_binds_load(LauncherModel *model, const char *config, const char *binds) {
    if (!model) return;
    // Both paths have to be set before keybinds_path and config_path are called below. Only the
    // pointers are kept, so the caller's strings must stay valid as long as the pages are in use.
    g_launcher_config_path = config;
    g_launcher_keybinds_path = binds;
    const char *kb = keybinds_path(model);
    if (is(model, "psx")) {
        vux_psx_binds_init(kb);
        vux_psx_pad_binds_init(psx_input_ini_path(model));
        launcher_binds_hydrate_psx_pad_names(model);
    } else if (is_n64_profile(model)) {
        vux_n64_binds_init(kb);
        vux_n64_pad_binds_init(n64_input_ini_path(model));
    } else if (is(model, "nes")) {
        if (model->bindings_in_settings) {
            model->zapper_mouse = model->settings.zapper_mouse_override >= 0;
            model->zapper_crosshair = model->settings.zapper_crosshair_override >= 0;
        } else {
            vux_nes_binds_init(kb);
            // Both start as on, which stays the result if the store leaves them unset.
            int mouse = 1, crosshair = 1;
            vux_nes_zapper_get(kb, &mouse, &crosshair);
            model->zapper_mouse = mouse != 0;
            model->zapper_crosshair = crosshair != 0;
        }
    } else if (is(model, "genesis")) {
        vux_genesis_binds_init(kb);
    } else if (is_gb_profile(model)) {
        vux_gb_binds_init(kb);
    } else {
        // An absent path is passed on as null, not as the "keybinds.ini" that keybinds_path would
        // give, leaving the default to the store.
        morvekui_keybinds_init(binds && *binds ? binds : nullptr);
    }
    // Labels come last because they are read back from the stores initialised above.
    launcher_binds_refresh(model);
    launcher_binds_refresh_camera(model);
    read_keymap(model);
}

// Serves the profiles with a main and an alternate key; for others nothing happens. A slot other
// than 1 counts as the main one, 0. Labels are reloaded from the store, so the page shows what it
// holds after the write.
void launcher_binds_set_button_slot(LauncherModel *model, int player, int button, int slot, int code) {
    if (!model || player < 1 || player > 8) return;
    if (is(model, "psx")) {
        if (button < 0 || button > 23) return;
        vux_psx_binds_set_slot(keybinds_path(model), player - 1, button, slot == 1 ? 1 : 0, code);
        reload_player_display(model, player);
    } else if (is_gb_profile(model)) {
        if (player != 1 || button < 0 || button > 7) return;
        vux_gb_binds_set_slot(keybinds_path(model), button, slot == 1 ? 1 : 0, code);
        reload_player_display(model, 1);
    }
}

void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind, int code) {
    if (!model || !is_n64_profile(model) || player < 1 || player > 8 || input < 0 || input > 17) return;
    // Kind 1 goes to device 0 in any case. Other kinds go to device 1 when the player's source is
    // 2 and to device 0 otherwise.
    const int device = kind != 1 && model->settings.player_source[player - 1] == 2 ? 1 : 0;
    vux_n64_binds_set(keybinds_path(model), device, input, slot, kind, code);
    // The device sets are shared by the players, so all labels are refreshed and not just this
    // player's.
    launcher_binds_refresh(model);
}

// Sets the main key only. The order of the branches carries the player limits: n64 and psx take 8
// players and nes 4, so they stand before the test that turns away players above 2.
void launcher_binds_set_button(LauncherModel *model, int player, int button, int code) {
    if (!model || player < 1 || player > 8) return;
    const char *kb = keybinds_path(model);
    if (is_n64_profile(model)) {
        // The button range is checked in launcher_binds_set_field; kind 1 directs the write to
        // device 0.
        launcher_binds_set_field(model, player, button, 0, 1, code);
    } else if (is(model, "psx")) {
        launcher_binds_set_button_slot(model, player, button, 0, code);
    } else if (is(model, "nes")) {
        if (player > 4 || button < 0 || button > 7) return;
        vux_nes_binds_set(kb, player - 1, button, code);
        set_label(model->key_labels[player - 1][button], scancode_label(code));
    } else if (player > 2) {
        return;
    } else if (is(model, "genesis")) {
        if (button < 0 || button > 11) return;
        vux_genesis_binds_set_key(kb, player - 1, button, code);
        set_label(model->key_labels[player - 1][button], scancode_label(code));
    } else if (is_gb_profile(model)) {
        launcher_binds_set_button_slot(model, player, button, 0, code);
    } else {
        int count = 0;
        const int *index = active_kb_index(model, count);
        if (button < 0 || button >= count) return;
        morvekui_keybinds_set_button(player, index[button], code);
        // The set call names no file, so the change is written out with this separate save; the
        // other stores get their path with the set call.
        morvekui_keybinds_save();
        set_label(model->key_labels[player - 1][button], scancode_label(code));
    }
}

// Kind 1 is a button and kind 2 an axis with a direction; for snes, n64 and genesis labels another
// kind clears the input. psx and n64 store by the pad's guid, snes and genesis by player, and
// other profiles ignore the call.
void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int code,
                                   int direction) {
    if (!model || player < 1 || player > 8) return;
    const int p = player - 1;
    const char *guid = player_guid(model, player);
    if (is(model, "psx")) {
        // The pad store is keyed by guid, so without one there is nothing to file the binding
        // under.
        if (button < 0 || button > 23 || !*guid) return;
        vux_psx_pad_binds_set(psx_input_ini_path(model), guid, button, kind, code, direction);
        vux_psx_pad_binds_remember(psx_input_ini_path(model), guid, model->pad_names[p], -1);
        vux_psx_pad_binds_label(psx_input_ini_path(model), guid, button, model->pad_labels[p][button],
                                kLabel);
    } else if (is_n64_profile(model)) {
        if (button < 0 || button > 17 || !*guid) return;
        vux_n64_pad_binds_set(n64_input_ini_path(model), guid, button, kind, code, direction);
        vux_n64_pad_binds_remember(n64_input_ini_path(model), guid, model->pad_names[p], -1);
        // Translates the captured input to the kinds of the keybinds file: a button becomes 2, an
        // axis 3 in the positive and 4 in the negative direction, anything else 0. Axis 1 pushed
        // negative is stored as kind 4, code 1; a cleared input as kind 0, code -1.
        const int cfg_kind = kind == 1 ? 2 : kind == 2 ? (direction < 0 ? 4 : 3) : 0;
        // The binding is written a second time, to device 1 of the keybinds file. That entry
        // carries no guid, so the last pad edited sets it for all.
        vux_n64_binds_set(keybinds_path(model), 1, button, 0, cfg_kind, kind == 0 ? -1 : code);
        vux_n64_pad_binds_source(n64_input_ini_path(model), guid, button, model->pad_labels[p][button],
                                 kLabel);
    } else if (is_snes_profile(model)) {
        if (player > 2 || button < 0 || button >= kSnesList) return;
        // Stays empty for a kind other than 1 or 2, and an empty token is how the list marks an
        // unbound button.
        std::string token;
        if (kind == 1) {
            if (code < 0 || code > 14) return;
            token = kSnesTokens[code];
        } else if (kind == 2) {
            // Among the axes only the two triggers have a token, SDL axes 4 and 5, and they move
            // in the positive direction only. Stick movements are dropped without a change.
            if (direction < 0 || (code != 4 && code != 5)) return;
            token = code == 4 ? "L2" : "R2";
        }
        // The twelve bindings share one config.ini line, so the current list is read first and one
        // place replaced; writing the token alone would lose the other eleven.
        std::vector<std::string> list = snes_gamepad_read_config_order(p);
        list[kSnesUiToGamepadConfig[button]] = token;
        snes_gamepad_write_config_order(p, list);
        set_label(model->pad_labels[p][button], snes_gamepad_label(token));
    } else if (is(model, "genesis")) {
        if (player > 2 || button < 0 || button > 11) return;
        vux_genesis_binds_set_pad(keybinds_path(model), p, button, kind, code, direction);
        set_label(model->pad_labels[p][button], genesis_pad_label(kind, code, direction));
    }
}

void launcher_binds_set_hotkey(LauncherModel *model, int hotkey, int keycode, int modifiers) {
    if (!model || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
    // Written when keycode is 0 or SDL has no name for it. read_keymap takes it as unbound, so the
    // cleared state lasts over a restart.
    std::string text = "None";
    const char *name = keycode ? psx_sdl_key_name(keycode) : "";
    if (keycode && name && *name) {
        text.clear();
        if (modifiers & PSX_SDL_KMOD_CTRL) text += "Ctrl+";
        if (modifiers & PSX_SDL_KMOD_ALT) text += "Alt+";
        if (modifiers & PSX_SDL_KMOD_SHIFT) text += "Shift+";
        // Modifiers always come in the order Ctrl, Alt, Shift, as in "Ctrl+Shift+R". The file gets
        // up to 63 characters, while the label is cut to 31.
        text = (text + name).substr(0, 63);
    }
    launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[hotkey].key, text.c_str());
    set_label(model->hotkey_labels[hotkey], text == "None" ? "(unbound)" : text);
}

void launcher_binds_set_camera(LauncherModel *model, int action, int code) {
    if (!model || !is(model, "nes") || model->bindings_in_settings || action < 0 || action > 11) return;
    vux_nes_camera_bind_set(keybinds_path(model), action, code);
    set_label(model->camera_labels[action], scancode_label(code));
}

void launcher_binds_reset_camera(LauncherModel *model) {
    if (!model || !is(model, "nes") || model->bindings_in_settings) return;
    vux_nes_camera_bind_reset(keybinds_path(model));
    launcher_binds_refresh_camera(model);
}

// Takes no model, so it repeats the choice keybinds_path makes for nes: the caller's path or
// "keybinds.ini".
void launcher_binds_set_zapper(int mouse, int crosshair) {
    vux_nes_zapper_set(g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path
                                                                             : "keybinds.ini",
                       mouse, crosshair);
}

void launcher_binds_reset_player(LauncherModel *model, int player) {
    if (!model || player < 1 || player > 8) return;
    const int p = player - 1;
    const char *kb = keybinds_path(model);
    const char *guid = player_guid(model, player);
    // Source 2 with a guid means a pad is in use, and the n64 reset below then leaves the keyboard
    // set alone.
    const bool pad = model->settings.player_source[p] == 2 && *guid;
    if (is_n64_profile(model)) {
        if (pad) {
            vux_n64_pad_binds_reset(n64_input_ini_path(model), guid);
            // Device 1 mirrors the pad bindings in the keybinds file, so it is reset with them;
            // otherwise the old inputs would remain there.
            vux_n64_binds_reset_device(kb, 1);
        } else {
            vux_n64_binds_reset_device(kb, 0);
        }
        launcher_binds_refresh(model);
        return;
    }
    if (is(model, "psx")) {
        // Here the guid alone decides: a player with a pad assigned keeps the keyboard bindings,
        // and one without gets those reset.
        if (*guid)
            vux_psx_pad_binds_reset(psx_input_ini_path(model), guid);
        else
            vux_psx_binds_reset(kb, p);
    } else if (is(model, "nes")) {
        vux_nes_binds_reset(kb, p);
    } else if (player > 2) {
        return;
    } else if (is(model, "genesis")) {
        vux_genesis_binds_reset(kb, p);
    } else if (is_gb_profile(model)) {
        if (player != 1) return;
        vux_gb_binds_reset(kb);
    } else {
        morvekui_keybinds_reset_player(player);
        morvekui_keybinds_save();
        // The key store does not hold the snes gamepad list, which is in config.ini, so it needs
        // its own reset.
        if (is_snes_profile(model)) snes_gamepad_reset_player(p);
    }
    reload_player_display(model, player);
}

// Writes the store's current psx bindings to the file, then reloads the labels from it.
void launcher_binds_save_psx_keyboard(LauncherModel *model, int player) {
    if (!model || !is(model, "psx") || player < 1 || player > 8) return;
    vux_psx_binds_save(keybinds_path(model));
    reload_player_display(model, player);
}

} // extern "C"

namespace launcher_binds {
// Gives the gamepad profiles a way to the file-local function above; the model must not be null.
void reload_player_labels(LauncherModel *model, int player) { reload_player_display(model, player); }
const char *psx_pad_store_path(const LauncherModel *model) { return psx_input_ini_path(model); }
const char *n64_pad_store_path(const LauncherModel *model) { return n64_input_ini_path(model); }
const char *binds_config_path() { return config_path(); }
std::vector<std::string> snes_gamepad_list(int player0) { return snes_gamepad_read_config_order(player0); }
} // namespace launcher_binds
