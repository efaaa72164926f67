// The host key map: eleven keyboard actions with up to four bindings each, read from the KeyMap
// section of config.ini over built-in defaults, matched with an exact set of modifier groups and
// labelled for on-screen hints.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "input.h"
#include "platform.h"
#include "sdl_layer.h"

namespace {

// Holds one list of bindings per action and answers whether an event or the polled key view
// triggers it. A load empties the table, parses the config text and then gives defaults to the
// actions the text did not name, so the defaults must come last. An action set to nothing is
// marked cleared and stays without keys. Matching and polling apply the defaults themselves if no
// load has happened, while the label call only reads what is there.
constexpr int kMaxBindings = 4;
// Each mask joins the left and right bit of SDL's modifier state, so either key of a pair will do.
constexpr u16 kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;
constexpr int kLineMax = 511, kValueMax = 255;
// A config.ini is a few kilobytes; anything this large is not one.
constexpr uint64_t kFileMax = 1u << 20;

// The key code is compared with events only; the scancode serves both events and the polled view.
struct Binding {
    i32 key, scancode;
    u16 mods;
};
struct Action {
    Binding bindings[kMaxBindings];
    // A count of 0 with cleared unset means the config did not name the action; with cleared set
    // it named the action but gave no usable key.
    int count, cleared;
};

// SDL key codes: printable keys are their character, the others the scancode | (1 << 30).
constexpr i32 scancode_key(int sc) { return sc | (1 << 30); }
// A scancode of 0 marks an absent default, as in the empty second entries.
struct DefaultBinding {
    i32 key;
    int scancode;
    u16 mods;
};
struct ActionDef {
    const char *name;
    DefaultBinding first, second;
};
// The action number indexes this table and s_actions alike, so the rows must keep the order of the
// action constants.
constexpr ActionDef kActions[HOST_ACTION_COUNT] = {
    {"Fullscreen", {'\r', 40, kAlt}, {'f', 9, kCtrl}},
    {"Turbo", {'\t', 43, 0}, {}},
    {"VolumeUp", {scancode_key(87), 87, 0}, {}},
    {"VolumeDown", {scancode_key(86), 86, 0}, {}},
    {"DisplayPerf", {'f', 9, 0}, {}},
    {"Rewind", {scancode_key(65), 65, 0}, {}},
    {"SaveStateMenu", {scancode_key(64), 64, 0}, {}},
    {"Scanlines", {scancode_key(63), 63, 0}, {}},
    {"TurboToggle", {scancode_key(66), 66, 0}, {}},
    {"CaptureMark", {'m', 16, kCtrl}, {}},
    {"OpenLauncher", {'l', 15, kCtrl}, {scancode_key(67), 67, 0}},
};

Action s_actions[HOST_ACTION_COUNT];
bool s_loaded;

std::string trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}
bool iequal(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
bool istarts(const std::string &a, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return a.size() >= n && iequal(a.substr(0, n), prefix);
}

// Reduces a modifier state to one bit per group so that left and right compare equal: left Ctrl
// 0x40 with right Alt 0x200 gives 1 | 2 = 3. Other bits, such as Caps Lock and Num Lock, drop out
// and do not spoil a match.
u16 groups(u16 mods) {
    u16 g = 0;
    if (mods & kCtrl) g |= 1;
    if (mods & kAlt) g |= 2;
    if (mods & kShift) g |= 4;
    return g;
}

void add_token(Action &a, std::string token) {
    token = trim(token);
    if (token.empty() || iequal(token, "(unbound)") || iequal(token, "None")) return;
    u16 mods = 0;
    // Strips prefixes until a pass finds none, so their order is free. "Ctrl+Shift+F7" loses
    // "Ctrl+" in the first pass and "Shift+" in the second, leaving "F7" with mods 0x00C3. Since
    // whole prefixes are cut rather than splitting at each '+', "Ctrl++" leaves "+" as the key.
    for (bool more = true; more;) {
        more = false;
        static constexpr struct {
            const char *prefix;
            u16 mask;
        } kPrefixes[] = {{"Shift+", kShift}, {"Ctrl+", kCtrl}, {"Alt+", kAlt}};
        for (const auto &p : kPrefixes)
            if (istarts(token, p.prefix)) {
                mods |= p.mask;
                token = token.substr(std::strlen(p.prefix));
                more = true;
            }
    }
    const std::string name = trim(token);
    const i32 key = psx_sdl_key_from_name(name.c_str());
    // Only this token is dropped; other keys on the same line still count.
    if (key == 0) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
        return;
    }
    // Keeps the write below inside the array; a fifth binding is ignored.
    if (a.count >= kMaxBindings) return;
    a.bindings[a.count++] = {key, psx_sdl_scancode_from_name(name.c_str()), mods};
}

void apply_defaults() {
    for (int i = 0; i < HOST_ACTION_COUNT; ++i) {
        Action &a = s_actions[i];
        // Leaves alone what the config set or cleared, which also makes a second call harmless.
        if (a.count || a.cleared) continue;
        for (const DefaultBinding &d : {kActions[i].first, kActions[i].second})
            if (d.scancode) a.bindings[a.count++] = {d.key, d.scancode, d.mods};
    }
    s_loaded = true;
}

// Expects s_actions to be zeroed by the caller. Lines outside the KeyMap section, lines without
// '=' and unknown action names are skipped.
void parse(std::istream &in) {
    std::string raw;
    bool in_keymap = false;
    while (std::getline(in, raw)) {
        if (raw.size() > kLineMax) raw.resize(kLineMax);
        const size_t start = raw.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const std::string line = raw.substr(start);
        if (line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[KeyMap]" the bracket is at 7, so 6 characters are compared, without regard to
            // case. A header that is not closed ends the section.
            in_keymap = close != std::string::npos && iequal(line.substr(1, close - 1), "KeyMap");
            continue;
        }
        if (!in_keymap) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trim(line.substr(0, eq));
        int action = -1;
        for (int i = 0; i < HOST_ACTION_COUNT; ++i)
            if (iequal(name, kActions[i].name)) action = i;
        if (action < 0) continue;
        Action &a = s_actions[action];
        // When an action is named twice, the later line replaces the earlier one.
        a.count = 0;
        a.cleared = 0;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() > kValueMax) value.resize(kValueMax);
        size_t from = 0;
        // For "A,B" the start moves 0, 2, 4 and stops past the size of 3. An empty value makes one
        // pass with an empty token, which adds nothing.
        while (from <= value.size()) {
            size_t comma = value.find(',', from);
            if (comma == std::string::npos) comma = value.size();
            add_token(a, value.substr(from, comma - from));
            from = comma + 1;
        }
        // Without this mark, "Turbo = None" would get its default key back from apply_defaults.
        if (a.count == 0) a.cleared = 1;
    }
}

bool valid(int action) { return action >= 0 && action < HOST_ACTION_COUNT; }
void ensure_loaded() {
    if (!s_loaded) apply_defaults();
}

// Gives a word for a single punctuation character, shifted or not, and null for names to be kept.
// Brackets, backslash and backquote depend on it, since host_keymap_label turns characters from
// 0x5B up, other than lower-case letters, into '?'.
const char *label_word(const char *name) {
    if (!name[0] || name[1]) return nullptr;
    switch (name[0]) {
    case '"':
    case '\'':
        return "APOS";
    case '+':
        return "PLUS";
    case ',':
    case '<':
        return "COMMA";
    case '-':
    case '_':
        return "MINUS";
    case '.':
    case '>':
        return "DOT";
    case '/':
    case '?':
        return "SLASH";
    case ':':
    case ';':
        return "SEMI";
    case '=':
        return "EQUAL";
    case '[':
    case '{':
        return "LBRK";
    case '\\':
    case '|':
        return "BSLH";
    case ']':
    case '}':
        return "RBRK";
    case '`':
    case '~':
        return "GRAVE";
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

int host_keymap_load_text_for_test(const char *text) {
    std::memset(s_actions, 0, sizeof s_actions);
    if (text) {
        std::istringstream in(text);
        parse(in);
    }
    apply_defaults();
    return 1;
}

int host_keymap_load(const char *path) {
    // Old counts and cleared marks would otherwise keep apply_defaults from filling those actions.
    std::memset(s_actions, 0, sizeof s_actions);
    if (path && *path) {
        std::vector<uint8_t> bytes;
        std::string why;
        Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
        if (Velkaroth::platform::read_whole_file(path, kFileMax, bytes, why, &status)) {
            std::istringstream in(std::string(bytes.begin(), bytes.end()));
            parse(in);
        } else if (status != Velkaroth::platform::ReadStatus::not_found) {
            // Execution goes on to the defaults, and the result is 1 even when the file could not
            // be read. A missing file is not reported.
            std::fprintf(stderr, "velkaroth: key map not read (%s); the built-in keys stay\n", why.c_str());
        }
    }
    apply_defaults();
    return 1;
}

void host_keymap_forget_for_test(void) {
    std::memset(s_actions, 0, sizeof s_actions);
    s_loaded = false;
}

int host_keymap_match_event(int action, i32 key, i32 scancode, u16 mods) {
    if (!valid(action)) return 0;
    ensure_loaded();
    const Action &a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const Binding &b = a.bindings[i];
        // The modifier groups must be equal, not just included. Plain F and Ctrl+F share a key,
        // but their groups are 0 and 1, so Ctrl+F triggers Fullscreen and not DisplayPerf.
        if ((b.key == key || (scancode > 0 && b.scancode == scancode)) && groups(b.mods) == groups(mods))
            return 1;
    }
    return 0;
}

// Polls the view by scancode alone, so a binding without one can only match through events. The
// view must hold 512 entries.
int host_keymap_down(int action, const u8 *keys, u16 mods) {
    if (!valid(action) || !keys) return 0;
    ensure_loaded();
    const Action &a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const Binding &b = a.bindings[i];
        if (b.scancode >= 1 && b.scancode < 512 && keys[b.scancode] && groups(b.mods) == groups(mods))
            return 1;
    }
    return 0;
}

// Labels the first binding only and returns buf, cut to size if needed. A null or zero-sized
// buffer gives an empty constant string.
const char *host_keymap_label(int action, char *buf, size_t size) {
    if (!buf || size == 0) return "";
    buf[0] = 0;
    if (!valid(action)) return buf;
    const Action &a = s_actions[action];
    if (a.count == 0) {
        // Before any load the table is empty, so these two labels are fixed text. They must agree
        // with scancodes 64 and 65 in kActions.
        if (!a.cleared && !s_loaded) {
            if (action == HOST_ACTION_SAVE_STATE_MENU) std::snprintf(buf, size, "F7");
            if (action == HOST_ACTION_REWIND) std::snprintf(buf, size, "F8");
        }
        return buf;
    }
    const Binding &b = a.bindings[0];
    std::string text;
    // The modifier order is fixed whatever the config wrote. Only the key part is put in capitals,
    // so the default Fullscreen binding reads "Alt+RETURN".
    if (b.mods & kCtrl) text += "Ctrl+";
    if (b.mods & kAlt) text += "Alt+";
    if (b.mods & kShift) text += "Shift+";
    const char *name = psx_sdl_key_name(b.key);
    std::string key = name && *name ? name : "?";
    if (const char *w = label_word(key.c_str())) key = w;
    for (char c : key) {
        const unsigned char u = static_cast<unsigned char>(c);
        text += u >= 'a' && u <= 'z' ? static_cast<char>(u - 32) : u >= 0x5B ? '?' : c;
    }
    std::snprintf(buf, size, "%s", text.c_str());
    return buf;
}

} // extern "C"
