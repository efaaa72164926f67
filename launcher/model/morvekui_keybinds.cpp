// The two-player keyboard store of the consoles without a store of their own: sixteen keys per
// player in a keybinds.ini beside the given path.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "binds_internal.h"
#include "input.h"
#include "launcher_binds.h"

using namespace launcher_binds;

namespace {

// Keeps sixteen key codes for each of two players in memory and turns a player's pressed keys into
// a twelve-bit button mask. The init call picks the ini path and either loads the file over the
// current binds or creates it from them; the setters change memory only, and a separate save call
// rewrites the file from the same table. Reading and writing share the button names, whose order
// is also the index that callers pass in.
constexpr int kButtons = MORVEKUI_KEYBINDS_BUTTONS;
constexpr size_t kLineLen = 255, kFolderMax = 498;

const char *const s_buttons[kButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                         "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
// The zeros at the end leave l3 and r3 unbound and are written as None.
constexpr MorvekuiPlayerBinds s_default_binds = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}};
MorvekuiPlayerBinds s_binds[2] = {s_default_binds, s_default_binds};
std::string s_ini_path;

// Any player number other than 2 selects the first player, so the index cannot leave the array.
MorvekuiPlayerBinds &player_binds(int player) { return s_binds[player == 2 ? 1 : 0]; }

// Codes outside 1 to 511 are written as None, the same range key_code accepts when the file is
// read back.
void write_player_section(std::string &out, const char *name, const MorvekuiPlayerBinds &binds) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%s]\n", name);
    out += buf;
    for (int i = 0; i < kButtons; ++i) {
        const std::string key =
            binds.keys[i] > 0 && binds.keys[i] < 512 ? keybinds_control_name(binds.keys[i]) : "None";
        std::snprintf(buf, sizeof buf, "%-7s = %s\n", s_buttons[i], key.c_str());
        out += buf;
    }
    out += '\n';
}

std::string file_text() {
    static const char *const kHeader[] = {
        "# Controller Keybinds",
        "# Edit values to customize. Restart the game to apply.",
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
        "#",
        "# l2/r2/l3/r3 are only used by systems with a deeper button set than",
        "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
        "#",
        "# Both players default to the same keys. Only a player whose Input",
        "# source is Keyboard reads them, so this is not a conflict unless you",
        "# put BOTH players on the keyboard -- rebind one if you do.",
    };
    std::string out;
    for (const char *line : kHeader)
        (out += line) += '\n';
    out += '\n';
    write_player_section(out, "player1", s_binds[0]);
    write_player_section(out, "player2", s_binds[1]);
    return out;
}

std::string path_for(const char *path) {
    if (!path || !*path) return "keybinds.ini";
    const std::string p(path);
    const size_t sep = p.find_last_of("/\\");
    if (sep == std::string::npos || sep >= kFolderMax) return "keybinds.ini";
    return p.substr(0, sep + 1) + "keybinds.ini";
}

// Mouse buttons are not keys here: only a keyboard player reads this file.
int key_code(const std::string &value) {
    const int code = keybinds_name_to_control(value.c_str());
    return code > 0 && code < 512 ? code : 0;
}

// Changes only the buttons the text names; the others keep their current keys. Section names must
// match exactly, while button names are compared in lower case.
void parse(const std::string &text) {
    size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    MorvekuiPlayerBinds *player = nullptr;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        // Only the first 255 characters of a line are used, yet the scan resumes after its
        // newline, so the cut tail is not taken for a new line.
        const std::string line = trim(text.substr(pos, std::min(nl - pos, kLineLen)));
        pos = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name =
                line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            player = name == "player1" ? &s_binds[0] : name == "player2" ? &s_binds[1] : nullptr;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !player) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        for (int i = 0; i < kButtons; ++i)
            if (key == s_buttons[i]) player->keys[i] = key_code(trim(line.substr(eq + 1)));
    }
}

} // namespace

extern "C" {

// Returns 1 after loading an existing file or creating a missing one. When reading fails nothing
// is written and the result is 0.
int morvekui_keybinds_init(const char *path) {
    s_ini_path = path_for(path);
    std::string text;
    switch (read_user_file(s_ini_path, text)) {
    case FileRead::ok:
        parse(text);
        std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
        return 1;
    case FileRead::missing:
        if (!write_user_file(s_ini_path, file_text())) return 0;
        std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
        return 1;
    case FileRead::failed:
        break;
    }
    return 0;
}

const MorvekuiPlayerBinds *morvekui_keybinds_get(void) { return s_binds; }
int morvekui_keybinds_button_count(void) { return kButtons; }
const char *morvekui_keybinds_button_name(int index) {
    return index >= 0 && index < kButtons ? s_buttons[index] : "?";
}

int morvekui_keybinds_get_button(int player, int index) {
    return index >= 0 && index < kButtons ? player_binds(player).keys[index] : 0;
}

// The key is stored unchecked; the file writer and the mask reader filter out codes outside 1 to
// 511.
void morvekui_keybinds_set_button(int player, int index, int key) {
    if (index >= 0 && index < kButtons) player_binds(player).keys[index] = key;
}

void morvekui_keybinds_reset_player(int player) { player_binds(player) = s_default_binds; }

// The old text is read only as a check: if reading fails, the file is not overwritten.
int morvekui_keybinds_save(void) {
    const std::string path = s_ini_path.empty() ? "keybinds.ini" : s_ini_path;
    std::string old;
    if (read_user_file(path, old) == FileRead::failed || !write_user_file(path, file_text())) return 0;
    std::printf("[Keybinds] Wrote %s\n", path.c_str());
    return 1;
}

// keyboard_state is indexed by key code and needs 512 entries. The loop walks down from the
// highest bit: start is button 6, found at position 3 of kBitOrder, so it sets 1 << 8. l2, r2, l3
// and r3 have no bit.
int morvekui_keybinds_read_player(const unsigned char *keyboard_state, int player) {
    if (!keyboard_state) return 0;
    // Bit 11 down to bit 0: b, y, select, start, up, down, left, right, a, x, l, r.
    static constexpr int kBitOrder[12] = {1, 3, 7, 6, 8, 9, 10, 11, 0, 2, 4, 5};
    const MorvekuiPlayerBinds &b = player_binds(player);
    int mask = 0;
    for (int bit = 0; bit < 12; ++bit) {
        const int key = b.keys[kBitOrder[bit]];
        if (key > 0 && key < 512 && keyboard_state[key]) mask |= 1 << (11 - bit);
    }
    return mask;
}

} // extern "C"
