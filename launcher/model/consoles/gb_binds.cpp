// The Game Boy runner's keyboard bindings in its runtime_prefs.ini: a primary and an alternate key
// for each of the eight inputs, one "keyboard.<input>.<slot>=" line each among the runner's other
// preferences, which a write keeps as they are. A key belongs to one binding at a time.
#include <cstdio>
#include <string>
#include <string_view>

#include "console_files.h"
#include "launcher_binds.h"

using namespace launcher_binds;

namespace {

constexpr int kInputs = 8, kSlots = 2, kKeyLimit = 512; // keys from 512 up are mouse buttons
constexpr size_t kLineMax = 255;

const char *const kGbActionName[kInputs] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int kGbDefaults[kInputs][kSlots] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                              {29, 13}, {27, 14}, {40, 0}, {42, 229}};

int s_binds[kInputs][kSlots];
bool s_loaded = false;

std::string key_of(int input, int slot) {
    return std::string("keyboard.") + kGbActionName[input] + "." + std::to_string(slot);
}

// The binding that keeps a key several bindings hold: a user's choice over a default, then a primary
// slot over an alternate, then the lower input.
void repair_duplicates() {
    for (int i = 0; i < kInputs; ++i)
        for (int s = 0; s < kSlots; ++s) {
            const int key = s_binds[i][s];
            if (key == 0) continue;
            int owner_i = -1, owner_s = -1;
            auto rank = [&](int in, int sl) { return (s_binds[in][sl] != kGbDefaults[in][sl] ? 0 : 2) + sl; };
            for (int s2 = 0; s2 < kSlots; ++s2)
                for (int i2 = 0; i2 < kInputs; ++i2)
                    if (s_binds[i2][s2] == key && (owner_i < 0 || rank(i2, s2) < rank(owner_i, owner_s))) {
                        owner_i = i2;
                        owner_s = s2;
                    }
            gb_take_key(key, owner_i, owner_s);
        }
}

void load(const char *path) {
    for (int i = 0; i < kInputs; ++i)
        for (int s = 0; s < kSlots; ++s)
            s_binds[i][s] = kGbDefaults[i][s];
    std::string text;
    if (path_usable(path) && read_user_file(path, text) == FileRead::ok) {
        const FileLines file = FileLines::split(text);
        for (const std::string &raw : file.lines) {
            if (FileLines::content(raw).size() > kLineMax) continue;
            const std::string_view line = skip_blanks(raw);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            const size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
            for (int i = 0; i < kInputs; ++i)
                for (int s = 0; s < kSlots; ++s) {
                    if (key != key_of(i, s)) continue;
                    int code = 0;
                    if (value == "none")
                        s_binds[i][s] = 0;
                    else if (value.rfind("key:", 0) == 0 &&
                             parse_int(std::string_view(value).substr(4), code) && code >= 0 &&
                             code < kKeyLimit)
                        s_binds[i][s] = code;
                }
        }
    }
    repair_duplicates();
    s_loaded = true;
}

void ensure(const char *path) {
    if (!s_loaded) load(path);
}

// 0 stored (and written with a path), 1 refused, 2 stored but the file could not be written.
int store(const char *path, int input, int slot, int key) {
    ensure(path);
    if (input < 0 || input >= kInputs || slot < 0 || slot >= kSlots || key < 0 || key >= kKeyLimit) return 1;
    gb_take_key(key, input, slot);
    s_binds[input][slot] = key;
    return !path || gb_write_prefs(path) ? 0 : 2;
}

} // namespace

extern "C" {

void vux_gb_binds_init(const char *path) { load(path); }

int vux_gb_binds_get_slot(const char *path, int input, int slot) {
    ensure(path);
    return input >= 0 && input < kInputs && slot >= 0 && slot < kSlots ? s_binds[input][slot] : 0;
}

int vux_gb_binds_get(const char *path, int input) { return vux_gb_binds_get_slot(path, input, 0); }

int vux_gb_binds_set_slot(const char *path, int input, int slot, int key) {
    return store(path, input, slot, key);
}

int vux_gb_binds_set(const char *path, int input, int key) { return store(path, input, 0, key); }

void vux_gb_binds_reset(const char *path) {
    ensure(path);
    for (int i = 0; i < kInputs; ++i)
        for (int s = 0; s < kSlots; ++s)
            s_binds[i][s] = kGbDefaults[i][s];
    if (path) gb_write_prefs(path);
}

void gb_take_key(int key, int input, int slot) {
    if (key == 0) return;
    for (int i = 0; i < kInputs; ++i)
        for (int s = 0; s < kSlots; ++s)
            if ((i != input || s != slot) && s_binds[i][s] == key) s_binds[i][s] = 0;
}

// 1 written. Each binding's line is replaced wherever it stands (every copy of it, so none can bring
// an old key back at the next load), or added at the end.
int gb_write_prefs(const char *path) {
    if (!path_usable(path)) return 0;
    std::string text;
    if (read_user_file(path, text) == FileRead::failed) return 0;
    FileLines file = FileLines::split(text);
    for (int i = 0; i < kInputs; ++i)
        for (int s = 0; s < kSlots; ++s) {
            const std::string key = key_of(i, s);
            const std::string line =
                s_binds[i][s] ? key + "=key:" + std::to_string(s_binds[i][s]) : key + "=none";
            bool found = false;
            for (std::string &old : file.lines)
                if (starts_with_key(skip_blanks(FileLines::content(old)), key)) {
                    FileLines::replace(old, line);
                    found = true;
                }
            if (!found) file.lines.push_back(file.fresh(line));
        }
    return write_user_file(path, file.join()) ? 1 : 0;
}

} // extern "C"
