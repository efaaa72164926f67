// The Genesis runner's player sections of its settings.ini: a key and a gamepad input for each of
// the twelve pad buttons of four players. A change rewrites the lines of one player's section; every
// other line of the file, the runner's own settings among them, goes back as it was.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console_files.h"
#include "launcher_binds.h"

using namespace launcher_binds;

namespace {

constexpr int kPlayers = 4, kButtons = 12;
constexpr size_t kLineMax = 511;

// The position in this table is the button index used by the default tables, s_keys and s_pad, and
// the text is what the file holds after "key." or "pad.". Reordering it means reordering the
// defaults too.
const char *const kGenKeyName[kButtons] = {"Up", "Down",  "Left", "Right", "A", "B",
                                           "C",  "Start", "X",    "Y",     "Z", "Mode"};
constexpr int kGenDefaultKeyP1[kButtons] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int kGenDefaultKeyP2[kButtons] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
constexpr int kGenDefaultPad[kButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4}; // SDL buttons

struct PadInput {
    int kind;      // 0 none, 1 SDL gamepad button, 2 SDL gamepad axis
    int code;      // the button or axis
    int direction; // -1 or +1 for an axis, else 0
};

int s_keys[kPlayers][kButtons];
PadInput s_pad[kPlayers][kButtons];
// One store serves the whole process. After the first load, a get or set with another path works
// on the values already held; only init reads again.
bool s_loaded = false;

void set_keys_default(int p) {
    // Only the first two players have default keys; players three and four start with 0 for each
    // button.
    for (int b = 0; b < kButtons; ++b)
        s_keys[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
}
void set_pad_default(int p) {
    for (int b = 0; b < kButtons; ++b)
        s_pad[p][b] = {1, kGenDefaultPad[b], 0};
}

std::string_view trim_blanks(std::string_view s) {
    s = skip_blanks(s);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The leading number of s as atoi reads it (text gives 0), held to an int.
int leading_number(std::string_view s) {
    // The copy gives strtoll the terminating zero that a view into a line lacks. Only the first 32
    // characters count.
    const std::string t(s.substr(0, 32));
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    // Larger values are held to the limits: "99999999999" gives 2147483647, while "12abc" gives
    // 12.
    return v < -2147483647LL ? -2147483647 : v > 2147483647LL ? 2147483647 : static_cast<int>(v);
}

std::string header_of(int p) { return "[input.p" + std::to_string(p + 1) + "]"; }

// 1 read, 0 missing or unreadable.
int load(const char *path) {
    // Defaults go in first, so a button the file does not mention keeps its default, and a missing
    // file leaves a complete store.
    for (int p = 0; p < kPlayers; ++p) {
        set_keys_default(p);
        set_pad_default(p);
    }
    // Set before the file is read, so that ensure() does not try a missing or unreadable file
    // again on each call.
    s_loaded = true;
    std::string text;
    if (!path_usable(path) || read_user_file(path, text) != FileRead::ok) return 0;
    int player = -1;
    const FileLines file = FileLines::split(text);
    for (const std::string &raw : file.lines) {
        if (FileLines::content(raw).size() > kLineMax) continue;
        const std::string_view line = trim_blanks(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            // A closed header ends the current section even when it names no player, so keys under
            // the runner's other sections are not taken for bindings. Text after the ']' is
            // ignored: "[input.p2] x" still selects player index 1.
            player = -1;
            for (int p = 0; p < kPlayers; ++p)
                if (line.substr(0, close + 1) == header_of(p)) player = p;
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string_view::npos) continue;
        const std::string key(trim_blanks(line.substr(0, eq)));
        const std::string_view value = trim_blanks(line.substr(eq + 1));
        if (key.rfind("key.", 0) == 0) {
            // The offset skips the four characters of "key.", so "key.Start" looks up "Start" and
            // gives button 7. An unknown name changes nothing.
            const int b = gen_button_by_name(key.c_str() + 4);
            if (b >= 0) s_keys[player][b] = leading_number(value);
        } else if (key.rfind("pad.", 0) == 0) {
            const int b = gen_button_by_name(key.c_str() + 4);
            if (b < 0) continue;
            // The input is cleared before the value is parsed, so "none" and any unrecognised
            // value unbind the button instead of leaving its default.
            PadInput &in = s_pad[player][b];
            in = {0, 0, 0};
            if (value.substr(0, 7) == "button:") {
                in = {1, leading_number(value.substr(7)), 0};
            } else if (value.substr(0, 5) == "axis:") {
                // The sign follows the last colon: "axis:2:-" gives axis 2, direction -1. In
                // "axis:2" the last colon is the one before the number, so the direction falls to
                // +1.
                const size_t last = value.rfind(':');
                in = {2, leading_number(value.substr(5)),
                      last + 1 < value.size() && value[last + 1] == '-' ? -1 : 1};
            }
        }
    }
    return 1;
}

void ensure(const char *path) {
    if (!s_loaded) load(path);
}

// Writes the form load() reads back: kind 2, code 3, direction -1 becomes "axis:3:-". A kind other
// than 1 or 2 is written as "none".
std::string pad_value(const PadInput &in) {
    char buf[48];
    if (in.kind == 1)
        std::snprintf(buf, sizeof buf, "button:%d", in.code);
    else if (in.kind == 2)
        std::snprintf(buf, sizeof buf, "axis:%d:%c", in.code, in.direction < 0 ? '-' : '+');
    else
        std::snprintf(buf, sizeof buf, "none");
    return buf;
}

bool in_range(int player, int button) {
    return player >= 0 && player < kPlayers && button >= 0 && button < kButtons;
}

} // namespace

extern "C" {

// Reads the file again on each call and replaces whatever the store held.
int vux_genesis_binds_init(const char *path) { return load(path); }

int vux_genesis_binds_get_key(const char *path, int player, int button) {
    ensure(path);
    return in_range(player, button) ? s_keys[player][button] : 0;
}

int vux_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *code,
                              int *direction) {
    ensure(path);
    // An address out of range reads as unbound, with all three values 0. The returned direction is
    // 0 for buttons too, so the kind is what tells a binding from none.
    const PadInput in = in_range(player, button) ? s_pad[player][button] : PadInput{0, 0, 0};
    if (kind) *kind = in.kind;
    if (code) *code = in.code;
    if (direction) *direction = in.direction;
    return in.direction;
}

void vux_genesis_binds_set_key(const char *path, int player, int button, int key) {
    ensure(path);
    if (!in_range(player, button)) return;
    s_keys[player][button] = key;
    // The result of the write is dropped: if the file cannot be written, the new key still holds
    // in memory.
    gen_write_player(path, player);
}

void vux_genesis_binds_set_pad(const char *path, int player, int button, int kind, int code, int direction) {
    ensure(path);
    if (!in_range(player, button)) return;
    // The direction is normalised to what the file can express, so a reload gives the same value:
    // an axis with direction 0 becomes +1, and a button always gets 0.
    s_pad[player][button] = {kind, code, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void vux_genesis_binds_reset(const char *path, int player) {
    // Loading first matters: otherwise the first later call would load the file over the defaults
    // set here if the write had failed.
    ensure(path);
    if (player < 0 || player >= kPlayers) return;
    set_keys_default(player);
    set_pad_default(player);
    gen_write_player(path, player);
}

// 1 written. Every line of the player's keys is replaced wherever the player's sections hold it, so
// that a repeated line or section cannot bring an old value back at the next load.
int gen_write_player(const char *path, int player) {
    if (player < 0 || player >= kPlayers || !path_usable(path)) return 0;
    std::string text;
    // Only a failed read stops the write. A missing file goes on as empty text and is created with
    // just this player's section.
    if (read_user_file(path, text) == FileRead::failed) return 0;
    FileLines file = FileLines::split(text);
    std::string keys[2 * kButtons], lines[2 * kButtons];
    char buf[96];
    for (int b = 0; b < kButtons; ++b) {
        keys[b] = std::string("key.") + kGenKeyName[b];
        std::snprintf(buf, sizeof buf, "%s = %d", keys[b].c_str(), s_keys[player][b]);
        lines[b] = buf;
        keys[kButtons + b] = std::string("pad.") + kGenKeyName[b];
        lines[kButtons + b] = keys[kButtons + b] + " = " + pad_value(s_pad[player][b]);
    }
    const std::string header = header_of(player);
    // The line count stands for "not found": first is the header of the player's first section,
    // and first_end the next closed header or the end of the file. The loop replaces lines without
    // adding any, so the count holds.
    size_t first = file.lines.size(), first_end = first;
    bool found[2 * kButtons] = {};
    bool inside = false;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        const std::string_view at = skip_blanks(FileLines::content(file.lines[i]));
        // Sections change where the reader changes them: a '[' line without ']' changes nothing.
        if (!at.empty() && at[0] == '[' && at.find(']') != std::string_view::npos) {
            // This test precedes the assignment to first, so the section's own header cannot end
            // it. A second header for the same player does end it, yet inside stays true and the
            // lines below are still replaced.
            if (first != file.lines.size() && first_end == file.lines.size()) first_end = i;
            inside = at.substr(0, header.size()) == header;
            if (inside && first == file.lines.size()) first = i;
            continue;
        }
        if (!inside) continue;
        for (int k = 0; k < 2 * kButtons; ++k)
            if (starts_with_key(at, keys[k])) {
                FileLines::replace(file.lines[i], lines[k]);
                found[k] = true;
                break;
            }
    }
    // With no section yet, one is appended with all 24 lines, after a blank line if the file's
    // last line has text.
    if (first == file.lines.size()) {
        if (!file.lines.empty() && !FileLines::content(file.lines.back()).empty())
            file.lines.push_back(file.fresh(""));
        file.lines.push_back(file.fresh(header));
        for (const std::string &line : lines)
            file.lines.push_back(file.fresh(line));
    } else {
        // Missing lines go after the last non-blank line, which keeps the blank lines before the
        // next section. If that line is 9, the first missing one goes in at 10 and the next at 11,
        // in table order.
        size_t last = first; // the section's last non-blank line
        for (size_t i = first + 1; i < first_end; ++i)
            if (!trim_blanks(file.lines[i]).empty()) last = i;
        for (int k = 0; k < 2 * kButtons; ++k)
            if (!found[k])
                file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(++last),
                                  file.fresh(lines[k]));
    }
    return write_user_file(path, file.join()) ? 1 : 0;
}

int gen_button_by_name(const char *name) {
    if (!name) return -1;
    // The match is exact and case-sensitive: "Start" gives 7, "start" gives -1.
    for (int b = 0; b < kButtons; ++b)
        if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
    return -1;
}

} // extern "C"
