// The N64 runner's input.cfg: two slots for each of the 18 N64 inputs, for the keyboard and for the
// one mapping all gamepads share. The store owns the whole file and writes it whole after a change.
#include <cstdio>
#include <string>
#include <string_view>

#include "console_files.h"
#include "launcher_binds.h"
#include "sdl_layer.h"

using namespace launcher_binds;

namespace {

constexpr int kDevices = 2, kInputs = 18, kSlots = 2, kKinds = 8;
constexpr size_t kLineMax = 255;

struct Bind {
    int kind, code; // kind 0 is unbound, its code -1
};
constexpr Bind kNone = {0, -1};

// The order here fixes the input index for both default tables and the store, and the texts are
// the names read from and written to the file.
const char *const kN64InputKey[kInputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char *const kDeviceText[kDevices] = {"kb", "pad"};
const char *const kKindText[kKinds] = {"none",  "key",    "button",   "axis+",
                                       "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// Keyboard: scancodes. Pad: SDL's buttons and axes (kind 2 button, 3 axis+, 4 axis-).
constexpr Bind kN64DefaultsKb[kInputs][kSlots] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone},
    {{1, 81}, kNone}, {{1, 80}, kNone}, {{1, 79}, kNone},    {{1, 20}, kNone},   {{1, 8}, kNone},
    {{1, 12}, kNone}, {{1, 14}, kNone}, {{1, 13}, kNone},    {{1, 15}, kNone},   {{1, 26}, kNone},
    {{1, 22}, kNone}, {{1, 4}, kNone},  {{1, 7}, kNone}};
// Z has both slots bound, to axes 4 and 5, which the label tables name LT and RT, so either
// trigger can serve it.
constexpr Bind kN64DefaultsPad[kInputs][kSlots] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone}, {{2, 11}, kNone},
    {{2, 12}, kNone}, {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone}, {{2, 10}, kNone},
    {{4, 3}, kNone},  {{3, 3}, kNone},  {{4, 2}, kNone},  {{3, 2}, kNone}, {{4, 1}, kNone},
    {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};

Bind s_binds[kDevices][kInputs][kSlots];
bool s_loaded = false;

const Bind &default_of(int device, int input, int slot) {
    // Any device but 0 gets the pad table, so callers check the range first.
    return device == 0 ? kN64DefaultsKb[input][slot] : kN64DefaultsPad[input][slot];
}

// A null or empty path falls back to input.cfg in the working directory. The exported calls that
// touch the store go through here, so they agree on the file.
const char *file_path(const char *path) { return path && *path ? path : "input.cfg"; }

void set_defaults(int device) {
    for (int i = 0; i < kInputs; ++i)
        for (int s = 0; s < kSlots; ++s)
            s_binds[device][i][s] = default_of(device, i, s);
}

// Exact match, -1 when absent. Device, input and kind names share it.
int index_of(const char *const *names, int count, std::string_view name) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

// One "<dev>.<input>.<slot>=<field>" line into the store; anything malformed changes nothing.
void read_line(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = line.substr(0, eq), field = line.substr(eq + 1);
    // The outer dots split the name: in "kb.DPAD_UP.1" they are at 2 and 10, leaving "DPAD_UP"
    // between. Fewer than two dots is refused here, and an extra dot ends up in the input name,
    // which then matches nothing.
    const size_t first = name.find('.'), last = name.rfind('.');
    if (first == std::string_view::npos || first == last) return;
    const int device = index_of(kDeviceText, kDevices, name.substr(0, first));
    const int input = index_of(kN64InputKey, kInputs, name.substr(first + 1, last - first - 1));
    int slot = -1;
    // parse_int reads "-0" as 0, so the minus sign is refused separately. That test comes last
    // because a successful parse proves there is a character after the dot.
    if (device < 0 || input < 0 || !parse_int(name.substr(last + 1), slot) || slot < 0 || slot >= kSlots ||
        name[last + 1] == '-')
        return;
    // The binding is built in a local, so a bad field returns before the store changes. "button:6"
    // gives kind 2, code 6.
    Bind b = kNone;
    if (field != "none") {
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos) return;
        b.kind = index_of(kKindText, kKinds, field.substr(0, colon));
        // Kind 0 is refused along with unknown names, so "none:5" is malformed; only the bare word
        // "none" unbinds.
        if (b.kind < 1 || !parse_int(field.substr(colon + 1), b.code)) return;
    }
    s_binds[device][input][slot] = b;
    // Clearing slot 1 also drops its default: a file with "kb.Z.0" but no "kb.Z.1" leaves Z
    // without its second key. Slot 0 must therefore be written before slot 1, as file_text() does.
    if (slot == 0) s_binds[device][input][1] = kNone; // a slot-1 line holds only after its slot 0
}

// 1 read, 0 missing or unreadable (the defaults then stand).
int load(const char *path) {
    // Both devices start from their defaults, so inputs the file leaves out keep them.
    set_defaults(0);
    set_defaults(1);
    s_loaded = true;
    if (!path_usable(path)) return 0;
    std::string text;
    if (read_user_file(path, text) != FileRead::ok) return 0;
    const FileLines file = FileLines::split(text);
    for (const std::string &raw : file.lines) {
        std::string_view line = raw;
        // Carriage returns must go before parsing, or "none" in a CRLF file would not match.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        // Blanks are not trimmed, so a comment needs its '#' in the first column, and an indented
        // binding fails the device name match.
        if (line.empty() || line.size() > kLineMax || line[0] == '#') continue;
        read_line(line);
    }
    return 1;
}

void ensure(const char *path) {
    if (!s_loaded) load(path);
}

std::string field_text(const Bind &b) {
    if (b.kind < 1 || b.kind >= kKinds) return "none";
    // The reverse of the field parsing in read_line(): kind 3 with code 4 becomes "axis+:4".
    return std::string(kKindText[b.kind]) + ":" + std::to_string(b.code);
}

std::string file_text() {
    std::string out = "# N64 input bindings for the runner, managed by the launcher's\n"
                      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    // The longest line, a pad STICK_RIGHT joyaxis with the lowest int as its code, takes 39
    // characters, so nothing is cut.
    char line[96];
    for (int d = 0; d < kDevices; ++d)
        for (int i = 0; i < kInputs; ++i)
            for (int s = 0; s < kSlots; ++s) {
                // Each input has a default in slot 0, so its slot 0 line is always written, as
                // "none" if unbound. Slot 1 is left out only when both it and its default are
                // unbound.
                const Bind &b = s_binds[d][i][s];
                // An unbound slot whose default is bound says so, or the next start would bind it again.
                if (b.kind == 0 && default_of(d, i, s).kind == 0) continue;
                std::snprintf(line, sizeof line, "%s.%s.%d=%s\n", kDeviceText[d], kN64InputKey[i], s,
                              field_text(b).c_str());
                out += line;
            }
    return out;
}

// The file is built from the store alone, so comments and unknown lines in the old file are not
// carried over. An existing file that cannot be read is left as it is, and the result is 0.
int save(const char *path) { return replace_readable_file(path, file_text()) ? 1 : 0; }

// 0 for a good address, else the result get and set give for it.
int address_fault(int device, int input, int slot) {
    // Device and slot are tested before the input: a bad one of those gives 0, a bad input gives
    // 1, and a good address gives -1. That is why callers return early on a fault of 0 or more.
    if (device < 0 || device >= kDevices || slot < 0 || slot >= kSlots) return 0;
    if (input < 0 || input >= kInputs) return 1;
    return -1;
}

} // namespace

extern "C" {

int vux_n64_binds_init(const char *path) { return load(file_path(path)); }

int vux_n64_binds_get(const char *path, int device, int input, int slot, int *kind, int *code) {
    // The outputs are set to unbound before the address is checked, so a refused call still leaves
    // them defined. The returned 0 or 1 can equal a real code, so read kind to tell them apart.
    if (kind) *kind = 0;
    if (code) *code = -1;
    ensure(file_path(path));
    const int fault = address_fault(device, input, slot);
    if (fault >= 0) return fault;
    const Bind &b = s_binds[device][input][slot];
    if (kind) *kind = b.kind;
    if (code) *code = b.code;
    return b.code;
}

int vux_n64_binds_set(const char *path, int device, int input, int slot, int kind, int code) {
    ensure(file_path(path));
    const int fault = address_fault(device, input, slot);
    if (fault >= 0) return fault;
    // The change is made in memory before the save, so it stays in effect when the result is 0. A
    // kind outside 1 to 7 is written to the file as "none".
    s_binds[device][input][slot] = {kind, code};
    return save(file_path(path));
}

void vux_n64_binds_reset_device(const char *path, int device) {
    // The save writes both devices, so the other device's bindings must be loaded first or they
    // would not reach the new file.
    ensure(file_path(path));
    if (device < 0 || device >= kDevices) return;
    set_defaults(device);
    save(file_path(path));
}

int vux_n64_binds_label(int kind, int code, char *out, size_t cap) {
    // A null buffer gives 1 and a zero capacity gives 0. Otherwise the result is snprintf's: the
    // length of the full label, which reaches cap or more when the text was cut.
    if (!out || cap == 0) return out ? 0 : 1;
    static const char *const kButton[15] = {"A",     "B",        "X",          "Y",          "Back",
                                            "Guide", "Start",    "L3",         "R3",         "LB",
                                            "RB",    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char *const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                             "R-Stick Down",  "LT",           "RT"};
    static const char *const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left",
                                              "R-Stick Up",   "LT",         "RT"};
    // Guards the two six-entry tables; codes outside them get the generic text. The plus and minus
    // tables differ for the sticks, so axis 3 is "R-Stick Down" for kind 3 and "R-Stick Up" for
    // kind 4.
    const bool axis = code >= 0 && code < 6;
    switch (kind) {
    case 1: {
        const char *name = psx_sdl_scancode_name(code);
        // A scancode with an empty name still gets a distinct label made from its number, such as
        // "Key 200".
        return *name ? std::snprintf(out, cap, "%s", name) : std::snprintf(out, cap, "Key %d", code);
    }
    case 2:
        return std::snprintf(out, cap, "%s", code >= 0 && code < 15 ? kButton[code] : "Button");
    case 3:
        return std::snprintf(out, cap, "%s", axis ? kAxisPlus[code] : "Axis+");
    case 4:
        return std::snprintf(out, cap, "%s", axis ? kAxisMinus[code] : "Axis-");
    // Kinds 5 to 7 have no name table, so the label carries the raw number: kind 6 with code 2
    // gives "Axis 2+".
    case 5:
        return std::snprintf(out, cap, "Btn %d", code);
    case 6:
        return std::snprintf(out, cap, "Axis %d+", code);
    case 7:
        return std::snprintf(out, cap, "Axis %d-", code);
    // Kind 0 and any unknown kind share this one text.
    default:
        return std::snprintf(out, cap, "%s", "\xE2\x80\x94");
    }
}

} // extern "C"
