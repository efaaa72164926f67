// The keyboard bindings of keybinds.ini: for five player slots a primary and a second control for
// each of the 24 pad inputs, read and written as text, turned into a pad word and stick bytes
// from a keyboard view, with controls suppressed for a slot until they are seen released.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "input.h"
#include "platform.h"
#include "sdl_layer.h"

namespace {

// Keeps two tables of controls per player slot, where a control is one number: 0 for unbound, 1 to
// 511 for a scancode, 513 to 517 for a mouse button. The tables take the built-in map on first
// use, are overwritten line by line from the ini text, and are turned back into text for saving.
// Pad word, stick and d-pad queries all go through held(), which joins both bindings with the
// suppression flags and also clears those flags, so reading input changes state. psx_keybinds_init
// sets the path that a later save writes to. The state is static and has no lock.
constexpr int kSlots = PSX_KEYBINDS_SLOTS, kInputs = PSX_KEYBINDS_INPUTS, kControls = PSX_KEYBINDS_CONTROLS;
constexpr int kMouseFirst = 513, kMouseLast = 517, kPathMax = 1023, kLineMax = 255;
// A keybinds.ini is a few kilobytes; anything this large is not one.
constexpr uint64_t kIniMax = 1u << 20;

// The position in kButtons is the input number used by the tables and the public calls. The mask
// is the bit the input clears in the pad word; it is 0 for the stick directions, which
// psx_keybinds_sticks handles instead.
struct ButtonDef {
    // The name is the key in the ini file and must be lower case, because load_text lowers the
    // file's key before comparing.
    const char *name, *label;
    u16 mask;
    int primary; // SDL scancode
};
// Scancodes: arrows 82 up, 81 down, 80 left, 79 right; letters from 4 (A); Return 40; Right Shift 229.
constexpr ButtonDef kButtons[kInputs] = {
    {"up", "Up", PSX_PAD_UP, 82},
    {"down", "Down", PSX_PAD_DOWN, 81},
    {"left", "Left", PSX_PAD_LEFT, 80},
    {"right", "Right", PSX_PAD_RIGHT, 79},
    {"cross", "Cross (X)", PSX_PAD_CROSS, 27},
    {"circle", "Circle (O)", PSX_PAD_CIRCLE, 22},
    {"square", "Square", PSX_PAD_SQUARE, 29},
    {"triangle", "Triangle", PSX_PAD_TRIANGLE, 4},
    {"l1", "L1", PSX_PAD_L1, 20},
    {"r1", "R1", PSX_PAD_R1, 26},
    {"l2", "L2", PSX_PAD_L2, 8},
    {"r2", "R2", PSX_PAD_R2, 21},
    {"l3", "L3 (stick)", PSX_PAD_L3, 23},
    {"r3", "R3 (stick)", PSX_PAD_R3, 28},
    {"start", "Start", PSX_PAD_START, 40},
    {"select", "Select", PSX_PAD_SELECT, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

// Written at the top of the file on each save. Every line starts with '#', which load_text skips.
constexpr const char *kHeader[] = {
    "# Velkaroth Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values and restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
};

// Indexed from 0, while the public calls number the slots from 1. A 0 entry is unbound.
i32 s_binds[kSlots][kInputs];
i32 s_alt_binds[kSlots][kInputs];
// While a slot's session flag is set, held() uses this table alone and the slot's second bindings
// do not count.
i32 s_session_binds[kSlots][kInputs];
bool s_session_active[kSlots];
// One flag per control rather than per input, so a control bound to two inputs is hidden from both
// until it is seen up.
u8 s_suppressed[kSlots][kControls];
char s_ini_path[kPathMax + 1];
bool s_tables_ready;

// Resets the primary bindings only; second bindings keep their values, which matters when
// load_text calls this after parsing.
void defaults_for(int s) {
    for (int i = 0; i < kInputs; ++i)
        s_binds[s][i] = kButtons[i].primary;
}
// Runs once, at the start of the calls that read or change the bindings, so they work before any
// file is loaded. The suppression and session flags are not touched here.
void ensure_tables() {
    if (s_tables_ready) return;
    s_tables_ready = true;
    for (int s = 0; s < kSlots; ++s) {
        defaults_for(s);
        std::memset(s_alt_binds[s], 0, sizeof s_alt_binds[s]);
    }
}

bool slot_ok(int slot) { return slot >= 1 && slot <= kSlots; }
bool input_ok(int input) { return input >= 0 && input < kInputs; }

std::string trim(const std::string &s) {
    // The set includes '\r', so files with CRLF line ends parse the same. For "  a b " the first
    // kept index is 2 and the last is 4, giving 3 characters.
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Whether a control is down: mouse buttons from SDL's mouse state, scancodes from the view.
bool control_down(const u8 *keys, int control) {
    // Control 515 shifts the button state by 2 and so tests the third button.
    if (control >= kMouseFirst && control <= kMouseLast)
        return (host_mouse_buttons() >> (control - kMouseFirst)) & 1;
    // Scancode 0 means unbound and must not be read as a key. 512 lies in neither range and counts
    // as up.
    if (control >= 1 && control < 512) return keys[control] != 0;
    return false;
}

// Expects a checked slot (1-based) and input. A suppressed control counts as not pressed while it
// stays down; the call that first sees it up clears the flag, and the next press counts. The
// primary is tested first, and when it is down and not suppressed the second is not looked at in
// that call.
bool held(const u8 *keys, int slot, int input) {
    const int s = slot - 1;
    const int primary = s_session_active[s] ? s_session_binds[s][input] : s_binds[s][input];
    const int second = s_session_active[s] ? 0 : s_alt_binds[s][input];
    if (primary >= 1 && primary <= kMouseLast) {
        const bool down = control_down(keys, primary);
        if (s_suppressed[s][primary]) {
            // Needs a call made while the control is up; without one the flag stays until
            // psx_keybinds_release_control lifts it.
            if (!down) s_suppressed[s][primary] = 0;
        } else if (down) {
            return true;
        }
    }
    if (second < 1 || second > kMouseLast) return false;
    const bool down = control_down(keys, second);
    if (s_suppressed[s][second]) {
        if (!down) s_suppressed[s][second] = 0;
        return false;
    }
    return down;
}

// Overlays the text on the current tables, so inputs the file does not name keep the binding they
// had. The tables must be filled before this runs.
void load_text(const char *path, const std::string &text) {
    std::istringstream f(text);
    int slot = 0; // 0: lines belong to no slot
    std::string raw;
    while (std::getline(f, raw)) {
        // The rest of an overlong line is dropped, not read as a further line.
        if (raw.size() > kLineMax) raw.resize(kLineMax);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string name = line.substr(1);
            if (const size_t close = name.find(']'); close != std::string::npos) name.resize(close);
            slot = 0;
            // The match is case-sensitive and the digit range is written out, so it must follow
            // any change of kSlots. Any other section leaves slot at 0, and its lines are skipped
            // until the next header.
            if (name.rfind("player", 0) == 0 && name.size() == 7 && name[6] >= '1' && name[6] <= '5')
                slot = name[6] - '0';
            continue;
        }
        // Splits at the first '=', so "cross = =" still has "=" as its value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || slot == 0) continue;
        std::string key = trim(line.substr(0, eq));
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        int input = -1;
        for (int i = 0; i < kInputs; ++i)
            if (key == kButtons[i].name) input = i;
        if (input < 0) continue;
        const std::string value = trim(line.substr(eq + 1));
        const size_t comma = value.find(',');
        // With no comma the count is npos and substr takes the whole value.
        const std::string primary = trim(value.substr(0, comma));
        const std::string second = comma == std::string::npos ? "" : trim(value.substr(comma + 1));
        // Both bindings are replaced together: a line without a comma also clears the second one,
        // and a name that is not recognised leaves the input unbound.
        s_binds[slot - 1][input] = keybinds_name_to_control(primary.c_str());
        s_alt_binds[slot - 1][input] =
            comma == std::string::npos ? 0 : keybinds_name_to_control(second.c_str());
    }
    // A slot whose primaries are all unbound gets the default primaries back, even if the file set
    // each one to None. Second bindings do not count in this test and are kept. A single bound
    // primary is enough to leave the slot as read.
    for (int s = 0; s < kSlots; ++s) {
        bool all_none = true;
        for (int i = 0; i < kInputs; ++i)
            all_none = all_none && s_binds[s][i] == 0;
        if (all_none) defaults_for(s);
    }
    std::printf("[Keybinds] Loaded %s\n", path);
}

int write_ini(const char *path) {
    std::string error;
    if (!psx::atomic_write_file(path, keybinds_ini_text(), &error)) return 0;
    std::printf("[Keybinds] Wrote %s\n", path);
    return 1;
}

} // namespace

// Tries SDL's own names first, then the lower-case aliases, then Mouse1 to Mouse5. Null, empty and
// unknown names give 0, the same result as "none".
int keybinds_name_to_control(const char *name) {
    if (!name || !*name) return 0;
    if (const int sc = psx_sdl_scancode_from_name(name); sc > 0) return sc;
    std::string n(name);
    // The longest alias has 12 characters, so a name cut at 30 cannot turn into a match.
    if (n.size() > 30) n.resize(30);
    for (char &c : n)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr struct {
        const char *alias;
        int control;
    } kAliases[] = {
        {"enter", 40},        {"return", 40},      {"tab", 43},       {"space", 44},         {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},    {"lalt", 226},         {"ralt", 230},
        {"backslash", 49},    {"esc", 41},         {"escape", 41},    {"backspace", 42},     {"none", 0},
        {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
    };
    for (const auto &a : kAliases)
        if (n == a.alias) return a.control;
    // "mouse3" gives 513 + 2 = 515, the same control as the alias "rmb".
    if (n.size() == 6 && n.rfind("mouse", 0) == 0 && n[5] >= '1' && n[5] <= '5')
        return kMouseFirst + (n[5] - '1');
    return 0;
}

// The reverse of keybinds_name_to_control: 515 becomes 515 - 513 + 1, "Mouse3". A scancode without
// an SDL name is written as "None".
std::string keybinds_control_name(int control) {
    if (control == 0) return "None";
    if (control >= kMouseFirst && control <= kMouseLast)
        return "Mouse" + std::to_string(control - kMouseFirst + 1);
    const char *n = psx_sdl_scancode_name(control);
    return n && *n ? n : "None";
}

// Builds the whole file from the tables in memory, so comments or unknown lines a user added to
// the old file are not carried over.
std::string keybinds_ini_text(void) {
    ensure_tables();
    std::string out;
    for (const char *line : kHeader)
        out += std::string(line) + "\n";
    out += "\n";
    char buf[128];
    for (int s = 0; s < kSlots; ++s) {
        std::snprintf(buf, sizeof buf, "[player%d]", s + 1);
        out += std::string(buf) + "\n";
        for (int i = 0; i < kInputs; ++i) {
            const std::string primary = keybinds_control_name(s_binds[s][i]);
            // The comma appears only when there is a second binding, which fits load_text clearing
            // the second when none is found. An unbound primary is still written, as in "None,
            // Mouse1", so the second keeps its place.
            if (s_alt_binds[s][i])
                std::snprintf(buf, sizeof buf, "%-9s = %s, %s\n", kButtons[i].name, primary.c_str(),
                              keybinds_control_name(s_alt_binds[s][i]).c_str());
            else
                std::snprintf(buf, sizeof buf, "%-9s = %s\n", kButtons[i].name, primary.c_str());
            out += buf;
        }
        out += "\n";
    }
    return out;
}

extern "C" {

// Returns 1 when the file was loaded or a new one was written, and 0 otherwise. The bindings are
// usable either way, since the tables are filled first.
int psx_keybinds_init(const char *path_or_exe) {
    ensure_tables();
    std::string path;
    if (!path_or_exe || !*path_or_exe) {
        path = "keybinds.ini";
    } else {
        const std::string a(path_or_exe);
        // The last path part decides: "/opt/game/run.exe" has a dot there and gives "/opt/game/",
        // "/opt/game" has none and gives "/opt/game/" too, and a bare "run.exe" gives the working
        // directory. Dots in earlier folders are ignored because the search starts after the last
        // separator.
        const size_t sep = a.find_last_of("/\\");
        std::string folder;
        if (a.back() == '/' || a.back() == '\\')
            folder = a;
        else if (a.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos)
            folder = a + "/";
        else if (sep != std::string::npos)
            folder = a.substr(0, sep + 1);
        path = folder + "keybinds.ini";
    }
    // Must come before the copy: 1023 characters and the terminator just fill s_ini_path.
    if (path.size() > kPathMax) {
        std::fprintf(stderr, "[Keybinds] path too long (%zu characters); the bindings stay as they are\n",
                     path.size());
        // An empty path makes a later psx_keybinds_save use keybinds.ini in the working directory.
        s_ini_path[0] = 0;
        return 0;
    }
    std::memcpy(s_ini_path, path.c_str(), path.size() + 1);
    std::vector<uint8_t> bytes;
    std::string why;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (!Velkaroth::platform::read_whole_file(path, kIniMax, bytes, why, &status)) {
        // Only a missing file is created, from the tables as they stand.
        if (status == Velkaroth::platform::ReadStatus::not_found) return write_ini(s_ini_path);
        // An existing file we cannot read is the user's: left alone.
        std::fprintf(stderr, "[Keybinds] %s cannot be read (%s); left alone\n", s_ini_path, why.c_str());
        return 0;
    }
    load_text(s_ini_path, std::string(bytes.begin(), bytes.end()));
    return 1;
}

int psx_keybinds_save(void) {
    ensure_tables();
    return write_ini(s_ini_path[0] ? s_ini_path : "keybinds.ini");
}

int psx_keybinds_get_button(int slot, int input) {
    ensure_tables();
    return slot_ok(slot) && input_ok(input) ? s_binds[slot - 1][input] : 0;
}
int psx_keybinds_get_button_alt(int slot, int input) {
    ensure_tables();
    return slot_ok(slot) && input_ok(input) ? s_alt_binds[slot - 1][input] : 0;
}
// Gives the control to this input and takes it from every other input of the slot, and from this
// input's own second binding. Setting cross to 82 on the default map clears both up and ls_up,
// which share that key. Other slots are untouched, 0 unbinds, and nothing reaches the file until a
// save.
void psx_keybinds_set_button_for_test(int slot, int input, int control) {
    ensure_tables();
    if (!slot_ok(slot) || !input_ok(input)) return;
    const int s = slot - 1;
    if (control)
        for (int i = 0; i < kInputs; ++i) {
            if (i != input && s_binds[s][i] == control) s_binds[s][i] = 0;
            if (s_alt_binds[s][i] == control) s_alt_binds[s][i] = 0;
        }
    s_binds[s][input] = control;
}
// Mirrors the primary setter: here the input's own primary is cleared if it holds the same
// control.
void psx_keybinds_set_button_alt_for_test(int slot, int input, int control) {
    ensure_tables();
    if (!slot_ok(slot) || !input_ok(input)) return;
    const int s = slot - 1;
    if (control)
        for (int i = 0; i < kInputs; ++i) {
            if (s_binds[s][i] == control) s_binds[s][i] = 0;
            if (i != input && s_alt_binds[s][i] == control) s_alt_binds[s][i] = 0;
        }
    s_alt_binds[s][input] = control;
}
int psx_keybinds_button_count(void) { return kInputs; }
const char *psx_keybinds_button_name(int input) { return input_ok(input) ? kButtons[input].name : "?"; }
const char *psx_keybinds_button_label(int input) { return input_ok(input) ? kButtons[input].label : "?"; }

// The word is active low: 0xFFFF means nothing pressed, and each held input clears its bit. That
// value is also the answer for a null view or a bad slot.
u16 psx_keybinds_pad_word(const u8 *keys, int slot) {
    ensure_tables();
    if (!keys || !slot_ok(slot)) return 0xFFFF;
    u16 word = 0xFFFF;
    // The first 16 table entries are the ones with a mask, so their order in kButtons must hold.
    for (int i = 0; i < 16; ++i)
        if (held(keys, slot, i)) word = static_cast<u16>(word & ~kButtons[i].mask);
    return word;
}

// Writes only the bytes whose direction is held; the others keep what the caller put there, so the
// caller must fill them first.
void psx_keybinds_sticks(const u8 *keys, int slot, u8 sticks[4]) {
    ensure_tables();
    if (!keys || !sticks || !slot_ok(slot)) return;
    // Inputs 16.. in pairs (up/down, left/right) per stick byte: byte 1 and 0, then 3 and 2.
    static constexpr struct {
        int low, high, byte;
    } kAxes[] = {{18, 19, 0}, {16, 17, 1}, {22, 23, 2}, {20, 21, 3}};
    for (const auto &a : kAxes) {
        if (held(keys, slot, a.low)) sticks[a.byte] = 0x00;
        if (held(keys, slot, a.high)) sticks[a.byte] = 0xFF; // right and down win
    }
}

int psx_keybinds_dpad_active(const u8 *keys, int slot) {
    ensure_tables();
    if (!keys || !slot_ok(slot)) return 0;
    // Relies on up, down, left and right being the first four entries of kButtons.
    for (int i = 0; i < 4; ++i)
        if (held(keys, slot, i)) return 1;
    return 0;
}

// For a control whose current press was used elsewhere, as the local mouse policy does for slot 1.
// It is hidden until held() sees it up or it is released explicitly.
void psx_keybinds_suppress_control(int slot, int control) {
    if (slot_ok(slot) && control >= 1 && control <= kMouseLast) s_suppressed[slot - 1][control] = 1;
}
void psx_keybinds_release_control(int slot, int control) {
    if (slot_ok(slot) && control >= 1 && control <= kMouseLast) s_suppressed[slot - 1][control] = 0;
}
int psx_keybinds_control_suppressed(int slot, int control) {
    return slot_ok(slot) && control >= 1 && control <= kMouseLast ? s_suppressed[slot - 1][control] : 0;
}

// Copies the view with the keys suppressed for slot 1 shown as up. It reads the flags without
// clearing them, and null keys give an all-up view.
void psx_keybinds_host_keys(const u8 *keys, u8 out[512]) {
    if (!out) return;
    if (!keys) {
        std::memset(out, 0, 512);
        return;
    }
    std::memcpy(out, keys, 512);
    for (int c = 1; c < 512; ++c)
        if (s_suppressed[0][c]) out[c] = 0;
}

void psx_keybinds_clear_session_players(void) {
    for (bool &a : s_session_active)
        a = false;
}

// Points at the static buffer, so a later init changes the text behind it. Empty until an init has
// stored a path.
const char *psx_keybinds_path(void) { return s_ini_path; }

// The ready flag must drop first, or ensure_tables would return without refilling the bindings.
void psx_keybinds_reset_all_for_test(void) {
    s_tables_ready = false;
    ensure_tables();
    std::memset(s_suppressed, 0, sizeof s_suppressed);
    psx_keybinds_clear_session_players();
    s_ini_path[0] = 0;
}

} // extern "C"
