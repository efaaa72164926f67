// The gamepad binding store: one global mapping and up to 16 per-gamepad profiles per console,
// mirrored into input.ini. Lines of sections it does not own ([controller] among them) are the
// runtime's or the user's and survive every rewrite in order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binds_internal.h"
#include "launcher_binds.h"
#include "sdl_layer.h"

using namespace launcher_binds;

namespace {

// Holds each console's gamepad bindings in memory and keeps them in step with its ini file. The
// spec's address picks the store, and the calls that take a spec go through ensure_init, which
// loads the file on first use or when the path changes, so even a query may create or repair it.
// Calls that change something look up the GUID's profile, edit it and pass the store to write,
// which rereads the file to keep foreign lines. A macro stamps out one set of wrappers per
// console. Stores and profiles live in one static array, without locking.
constexpr size_t kSlotLen = 47, kGuidLen = 39, kNameLen = 63, kKeyLen = 31, kSectionLen = 95, kLineLen = 255;

// An empty slot is written to the file as none, but the label lookup falls through from it to the
// global mapping and then to the default.
struct PadProfile {
    std::string guid, name;
    bool name_custom = false;
    int deadzone = 0;
    std::string slots[VUX_PAD_MAX_KEYS];
    bool used = false;
};

struct PadBindStore {
    const PadSpec *spec = nullptr;
    std::string global[VUX_PAD_MAX_KEYS];
    PadProfile profiles[VUX_PAD_MAX_PROFILES];
    bool loaded = false;
    std::string path;
};

PadBindStore s_stores[VUX_PAD_MAX_STORES];

// Slot loops use this bound, so a spec that claims more than 24 keys has the surplus ignored.
unsigned key_count(const PadSpec *spec) { return spec->key_count < 24 ? spec->key_count : 24; }

std::string default_of(const PadSpec *spec, unsigned slot) {
    const char *d = spec->default_sources ? spec->default_sources[slot] : nullptr;
    return d ? d : "";
}

std::string cut(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

// Two passes, so that an existing store is found before a free one is claimed. Matching is by
// address: a second spec object with equal contents gets its own store. Stores are not given back,
// so null means all are taken.
PadBindStore *store_for(const PadSpec *spec) {
    for (PadBindStore &s : s_stores)
        if (s.spec == spec) return &s;
    for (PadBindStore &s : s_stores)
        if (!s.spec) {
            s = PadBindStore{};
            s.spec = spec;
            return &s;
        }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p — raise VUX_PAD_MAX_STORES\n",
                 static_cast<const void *>(spec));
    return nullptr;
}

// Looks up without creating. The match is exact, and GUIDs read from the file are in lower case,
// so a caller's GUID must be in lower case to find them.
PadProfile *find_profile(PadBindStore &s, const char *guid) {
    if (!guid || !*guid) return nullptr;
    for (PadProfile &p : s.profiles)
        if (p.used && p.guid == guid) return &p;
    return nullptr;
}

// Returns the GUID's profile or claims a free one; null means the table is full. The GUID is cut
// to 39 characters before both the search and the claim, so the two agree.
PadProfile *alloc_map(PadBindStore &s, std::string_view guid) {
    const std::string g = cut(guid, kGuidLen);
    for (PadProfile &p : s.profiles)
        if (p.used && p.guid == g) return &p;
    for (PadProfile &p : s.profiles) {
        if (p.used) continue;
        p = PadProfile{};
        p.used = true;
        p.deadzone = static_cast<int>(s.spec->default_deadzone);
        p.guid = g;
        // A new profile copies the global mapping as it is now; later changes there do not reach
        // it. A global slot that is empty is replaced by the spec's default.
        for (unsigned i = 0; i < key_count(s.spec); ++i)
            p.slots[i] = s.global[i].empty() ? default_of(s.spec, i) : s.global[i];
        return &p;
    }
    return nullptr;
}

// A d-pad slot that duplicates another direction's default, while that direction still holds it,
// goes back to its own default: a swapped or doubled direction is never what the user meant.
bool heal_cardinals(const PadSpec *spec, std::string *slots) {
    const int first = spec->cardinal_first;
    int end = first + spec->cardinal_count;
    end = std::min({end, static_cast<int>(key_count(spec)), 24});
    bool changed = false;
    for (int i = first; i < end; ++i) {
        const std::string own = default_of(spec, i);
        if (slots[i].empty() || slots[i] == own) continue;
        for (int j = first; j < end; ++j) {
            if (j == i) continue;
            const std::string other = default_of(spec, j);
            // With up and down both on dpdown, up goes back to dpup because down still holds its
            // own default. If up has dpdown and down has dpup, neither holds its default and both
            // stay.
            if (other == slots[i] && slots[j] == other) {
                slots[i] = own;
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Stores one key line into slots. Only the text before the first comma counts, so "A, B" is kept
// as a and written back that way. The words none and disabled empty the slot, and a key the spec
// does not list is ignored.
void mapping_line(const PadSpec *spec, std::string *slots, const std::string &key, const std::string &value) {
    const std::string k = lower(cut(key, kKeyLen));
    for (unsigned i = 0; i < key_count(spec); ++i) {
        if (k != spec->key_names[i]) continue;
        std::string v = cut(value, kSlotLen);
        if (const size_t comma = v.find(','); comma != std::string::npos) v.resize(comma);
        v = lower(trim(v));
        if (v == "none" || v == "disabled") v.clear();
        slots[i] = v;
        return;
    }
}

// Lines as the store reads them: cut at 255 characters, a leading byte-order mark dropped.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        // The line is added at full length; parse applies the 255 limit itself, so lines copied by
        // file_text are not shortened.
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// Fills the store from the text; ensure_init has set the defaults before, so global keys the file
// leaves out keep them. A profile takes its starting slots when its GUID first appears, so one
// named under [gamepads] ahead of [mapping] starts from the defaults, and its own section, if
// there is one, then overrides them.
void parse(PadBindStore &s, const std::string &text) {
    std::string section;
    PadProfile *profile = nullptr;
    for (std::string raw : split_lines(text)) {
        if (raw.size() > kLineLen) raw.resize(kLineLen);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For [mapping] the bracket closes at index 8, so 7 characters are taken. Without a
            // closing bracket the rest of the line is the name.
            section = lower(
                cut(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), kSectionLen));
            profile = nullptr;
            // The prefix has 8 characters, so [mapping.] with no GUID gets no profile. With the
            // table full, profile stays null and the section's lines are skipped.
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8)
                profile = alloc_map(s, section.substr(8));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (section == "mapping") {
            mapping_line(s.spec, s.global, key, value);
        } else if (section == "gamepads") {
            // A name here replaces one already read, while a name inside a profile section only
            // fills an empty one, so [gamepads] wins in either order.
            if (PadProfile *p = alloc_map(s, lower(cut(key, kGuidLen)))) p->name = cut(value, kNameLen);
        } else if (profile) {
            const std::string k = lower(cut(key, kKeyLen));
            if (k == "deadzone")
                profile->deadzone = std::clamp(std::atoi(value.c_str()), 0, 100);
            else if (k == "name_custom")
                profile->name_custom = std::atoi(value.c_str()) != 0;
            else if (k == "name") {
                if (profile->name.empty()) profile->name = cut(value, kNameLen);
            } else
                mapping_line(s.spec, profile->slots, key, value);
        }
    }
}

// A GUID that could break out of its section header or key is never written.
bool guid_writable(const std::string &guid) {
    if (guid.empty()) return false;
    for (unsigned char c : guid)
        if (c < 0x20 || c == 0x7f || c == ']' || c == '=' || c == '[') return false;
    return true;
}

// Builds the whole new file: foreign lines first, in their old order, then [gamepads], [mapping]
// and the profile sections from memory. Comments inside an owned section are not kept, since
// everything from its header to the next foreign one is replaced.
std::string file_text(const PadBindStore &s, const std::string &old) {
    const PadSpec *spec = s.spec;
    int width = spec->key_width;
    // Without a fixed width, values align to the longest key, but to at least 11, the length of
    // name_custom, which shares the column in profile sections.
    if (width <= 0) {
        width = 11;
        for (unsigned i = 0; i < key_count(spec); ++i)
            width = std::max(width, static_cast<int>(std::strlen(spec->key_names[i])));
    }
    std::string out;
    bool owned = false, copied = false;
    for (std::string line : split_lines(old)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') {
            const size_t close = line.find(']', first);
            const std::string name =
                line.substr(first + 1, close == std::string::npos ? std::string::npos : close - first - 1);
            // The flag holds until the next header. Lines ahead of the first header belong to no
            // section and are copied.
            owned = name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
        }
        if (owned) continue;
        out += line;
        out += '\n';
        copied = true;
    }
    // The seed text appears only when nothing was carried over, as with a new file or one holding
    // just owned sections; otherwise its comments would pile up with each rewrite.
    if (!copied) out = spec->seed_text;
    char buf[512];
    bool any_named = false;
    for (const PadProfile &p : s.profiles)
        any_named = any_named || (p.used && !p.name.empty() && guid_writable(p.guid));
    if (any_named) {
        out += "[gamepads]\n";
        for (const PadProfile &p : s.profiles)
            if (p.used && !p.name.empty() && guid_writable(p.guid)) {
                std::snprintf(buf, sizeof buf, "%s = %s\n", p.guid.c_str(), p.name.c_str());
                out += buf;
            }
        out += '\n';
    }
    // An empty slot is spelled none. Were its line left out, the next load would leave the
    // starting value in place and the slot could come back bound.
    auto slots_text = [&](const std::string *slots) {
        for (unsigned i = 0; i < key_count(spec); ++i) {
            std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, spec->key_names[i],
                          slots[i].empty() ? "none" : slots[i].c_str());
            out += buf;
        }
    };
    out += "[mapping]\n";
    slots_text(s.global);
    out += '\n';
    for (const PadProfile &p : s.profiles) {
        if (!p.used || !guid_writable(p.guid)) continue;
        std::snprintf(buf, sizeof buf, "[mapping.%s]\n%-*s = %d\n%-*s = %d\n", p.guid.c_str(), width,
                      "deadzone", std::clamp(p.deadzone, 0, 100), width, "name_custom",
                      p.name_custom ? 1 : 0);
        out += buf;
        slots_text(p.slots);
        out += '\n';
    }
    return out;
}

// The file is read again before each write, so foreign lines changed since the load survive. If
// that read fails nothing is written, as the foreign lines would be lost.
void write(const PadBindStore &s) {
    std::string old;
    if (read_user_file(s.path, old) == FileRead::failed) return;
    write_user_file(s.path, file_text(s, old));
}

// Returns the loaded store, or null for a missing spec, a full store table or a refused path. A
// null path means whatever is loaded already, or input.ini when nothing is.
PadBindStore *ensure_init(const PadSpec *spec, const char *path) {
    if (!spec) return nullptr;
    PadBindStore *s = store_for(spec);
    if (!s) return nullptr;
    const char *p = path ? path : "input.ini";
    if (s->loaded && (!path || s->path == path)) return s;
    if (!path_usable(p)) {
        std::fprintf(stderr, "[launcher] gamepad bindings path refused (empty or over 1023 characters)\n");
        return nullptr;
    }
    s->path = p;
    for (unsigned i = 0; i < VUX_PAD_MAX_KEYS; ++i)
        s->global[i] = i < key_count(spec) ? default_of(spec, i) : "";
    for (PadProfile &prof : s->profiles)
        prof = PadProfile{};
    std::string text;
    const FileRead r = read_user_file(s->path, text);
    if (r == FileRead::ok) parse(*s, text);
    bool healed = heal_cardinals(spec, s->global);
    // The call stands left of the or, so each used profile is healed even when an earlier one
    // already set the flag.
    for (PadProfile &prof : s->profiles)
        if (prof.used) healed = heal_cardinals(spec, prof.slots) || healed;
    bool legacy = false;
    if (r == FileRead::ok && spec->legacy_probe) {
        // Assumed old until a line starts with one of the probe prefixes, indentation aside. For
        // the PSX spec a file without a single ls_ or rs_ line counts as legacy and is rewritten,
        // which adds the stick keys.
        legacy = true;
        for (const std::string &line : split_lines(text)) {
            const size_t b = line.find_first_not_of(" \t");
            if (b == std::string::npos) continue;
            for (const char *const *probe = spec->legacy_probe; *probe && legacy; ++probe)
                if (line.compare(b, std::strlen(*probe), *probe) == 0) legacy = false;
            if (!legacy) break;
        }
    }
    s->loaded = true;
    // A file that needed no change is left alone, and so is one that could not be read; in that
    // case the defaults serve in memory.
    if (r == FileRead::missing || (r == FileRead::ok && (healed || legacy)))
        write_user_file(s->path, file_text(*s, text));
    return s;
}

// The position in this table is the slot number used by callers and by kPsxDefaults, so the two
// must be edited together.
const char *const kPsxKeys[] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
const char *const kPsxDefaults[] = {"dpup",
                                    "dpdown",
                                    "dpleft",
                                    "dpright",
                                    "y",
                                    "b",
                                    "a",
                                    "x",
                                    "leftshoulder",
                                    "lefttrigger",
                                    "rightshoulder",
                                    "righttrigger",
                                    "leftstick",
                                    "rightstick",
                                    "start",
                                    "back",
                                    "lefty-",
                                    "lefty+",
                                    "leftx-",
                                    "leftx+",
                                    "righty-",
                                    "righty+",
                                    "rightx-",
                                    "rightx+"};
const char *const kPsxProbe[] = {"ls_", "rs_", nullptr};
const char *const kSnesKeys[] = {"up", "down", "left", "right", "select", "start",
                                 "a",  "b",    "x",    "y",     "l",      "r"};
// The face buttons cross over: slot a is bound to b and slot b to a, and likewise x and y.
const char *const kSnesDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                     "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char *const kN64Keys[] = {
    "a", "b",    "z",      "start",  "dpad_up", "dpad_down", "dpad_left",  "dpad_right", "l",
    "r", "c_up", "c_down", "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right"};
const char *const kN64Defaults[] = {"a",       "b",       "lefttrigger+", "start",        "dpup",
                                    "dpdown",  "dpleft",  "dpright",      "leftshoulder", "rightshoulder",
                                    "righty-", "righty+", "rightx-",      "rightx+",      "lefty-",
                                    "lefty+",  "leftx-",  "leftx+"};

} // namespace

extern "C" {

// The [controller] block in the seed is foreign to the store: it is written with a new file and
// from then on copied over like the user's own lines.
const PadSpec kPsxPadSpec = {kPsxKeys,
                             kPsxDefaults,
                             24,
                             4,
                             10,
                             9,
                             "; Velkaroth input mapping. PSX buttons are active when any listed\n"
                             "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
                             "; [gamepads] lists previously used pads (guid = display name).\n"
                             "\n"
                             "[controller]\n"
                             "enabled = true\n"
                             "device = 0\n"
                             "deadzone = 3277\n"
                             "\n",
                             kPsxProbe,
                             0};
const PadSpec kSnesPadSpec = {kSnesKeys,
                              kSnesDefaults,
                              12,
                              4,
                              10,
                              0,
                              "; plinvar input mapping. A SNES button is active when any listed\n"
                              "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
                              "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
                              "; [gamepads] lists previously used pads (guid = display name).\n"
                              "\n",
                              nullptr,
                              0};
const PadSpec kN64PadSpec = {kN64Keys,
                             kN64Defaults,
                             18,
                             4,
                             15,
                             0,
                             "; ostrel input mapping. An N64 input is active when its listed source is\n"
                             "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
                             "; joystick GUID so each controller keeps its own layout.\n"
                             "; [gamepads] lists previously used pads (guid = display name).\n"
                             "; Keyboard binds are NOT here — they stay in the runners' own input.cfg.\n"
                             "\n",
                             nullptr,
                             4};

void vux_pad_binds_init(const PadSpec *spec, const char *path) {
    if (!spec) return;
    // Clearing the flag first makes ensure_init read the file again even if the path is the same.
    if (PadBindStore *s = store_for(spec)) s->loaded = false;
    ensure_init(spec, path);
}

// The fallback text goes in first, so the early returns leave it in out. The profile's slot is
// tried first, then the global one, then the default; an unknown or null GUID starts at the global
// one.
void vux_pad_binds_label(const PadSpec *spec, const char *path, const char *guid, int slot, char *out,
                         size_t cap) {
    copy_cut(out, cap, "(unbound)");
    PadBindStore *s = ensure_init(spec, path);
    if (!s || slot < 0 || static_cast<unsigned>(slot) >= key_count(spec)) return;
    const PadProfile *p = find_profile(*s, guid);
    const std::string d = default_of(spec, slot);
    const std::string &v = p && !p->slots[slot].empty() ? p->slots[slot]
                           : !s->global[slot].empty()   ? s->global[slot]
                                                        : d;
    if (!v.empty()) copy_cut(out, cap, v);
}

// Kind 1 stores a button name and kind 2 an axis name with its direction, so leftx with direction
// -1 becomes leftx-. Another kind leaves the token empty and so clears the slot. The change goes
// to the GUID's profile, created if needed, not to the global mapping.
void vux_pad_binds_set(const PadSpec *spec, const char *path, const char *guid, int slot, int kind, int code,
                       int direction) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s || !guid || !*guid || slot < 0 || static_cast<unsigned>(slot) >= key_count(spec)) return;
    std::string token;
    if (kind == 1) {
        token = psx_sdl_gamepad_button_name(code);
    } else if (kind == 2) {
        const char *axis = psx_sdl_gamepad_axis_name(code);
        token = cut(std::string(*axis ? axis : "axis") + (direction < 0 ? "-" : "+"), kKeyLen);
    }
    PadProfile *p = alloc_map(*s, guid);
    if (!p) return;
    p->slots[slot] = token;
    write(*s);
}

// Goes back to the spec's defaults, not to the global mapping, and keeps the name and deadzone. An
// unknown GUID gains a profile.
void vux_pad_binds_reset(const PadSpec *spec, const char *path, const char *guid) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s || !guid || !*guid) return;
    PadProfile *p = alloc_map(*s, guid);
    if (!p) return;
    for (unsigned i = 0; i < key_count(spec); ++i)
        p->slots[i] = default_of(spec, i);
    write(*s);
}

// A negative deadzone keeps the stored value. The write follows even if nothing changed.
void vux_pad_binds_remember(const PadSpec *spec, const char *path, const char *guid, const char *name,
                            int deadzone) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s || !guid || !*guid) return;
    PadProfile *p = alloc_map(*s, guid);
    if (!p) return;
    // The generic name Gamepad is not stored, and a custom name is replaced only while it is
    // empty.
    if (name && *name && std::strcmp(name, "Gamepad") != 0 && (!p->name_custom || p->name.empty()))
        p->name = cut(name, kNameLen);
    if (deadzone >= 0) p->deadzone = std::min(deadzone, 100);
    write(*s);
}

// An empty name keeps the old one, yet the custom flag is set from the argument in any case. A
// negative deadzone picks the spec's default, and 150 is stored as 100.
void vux_pad_binds_save_profile(const PadSpec *spec, const char *path, const char *guid, const char *name,
                                int custom, int deadzone) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s || !guid || !*guid) return;
    PadProfile *p = alloc_map(*s, guid);
    if (!p) return;
    if (name && *name) p->name = cut(name, kNameLen);
    p->name_custom = custom != 0;
    p->deadzone = std::clamp(deadzone < 0 ? static_cast<int>(spec->default_deadzone) : deadzone, 0, 100);
    write(*s);
}

// Marks the name as custom, so that a later vux_pad_binds_remember does not replace it.
void vux_pad_binds_rename(const PadSpec *spec, const char *path, const char *guid, const char *name) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s || !guid || !*guid || !name || !*name) return;
    PadProfile *p = alloc_map(*s, guid);
    if (!p) return;
    p->name = cut(name, kNameLen);
    p->name_custom = true;
    write(*s);
}

// Searches without creating, so deleting an unknown GUID changes nothing. The section leaves the
// file because write rebuilds the owned sections from the profiles still in use. alloc_map may
// later reuse the entry, so the indexes of vux_pad_binds_known_at are not stable.
void vux_pad_binds_delete(const PadSpec *spec, const char *path, const char *guid) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s) return;
    PadProfile *p = find_profile(*s, guid);
    if (!p) return;
    *p = PadProfile{};
    write(*s);
}

int vux_pad_binds_known_count(const PadSpec *spec, const char *path) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s) return 0;
    int n = 0;
    for (const PadProfile &p : s->profiles)
        n += p.used;
    return n;
}

// The index counts used profiles only: with entries 0 and 2 in use, index 1 gives entry 2. Past
// the end it returns 0 and leaves both outputs untouched.
int vux_pad_binds_known_at(const PadSpec *spec, const char *path, int index, char *guid_out, size_t guid_cap,
                           char *name_out, size_t name_cap) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s || index < 0) return 0;
    for (const PadProfile &p : s->profiles) {
        if (!p.used || index-- > 0) continue;
        copy_cut(guid_out, guid_cap, p.guid);
        if (!p.name.empty() && p.name != "Gamepad")
            copy_cut(name_out, name_cap, p.name);
        else if (p.guid.size() > 7)
            copy_cut(name_out, name_cap, "Controller …" + p.guid.substr(p.guid.size() - 8));
        else
            copy_cut(name_out, name_cap, "Controller");
        return 1;
    }
    return 0;
}

void vux_pad_binds_name(const PadSpec *spec, const char *path, const char *guid, char *out, size_t cap) {
    copy_cut(out, cap, "");
    PadBindStore *s = ensure_init(spec, path);
    if (!s) return;
    if (const PadProfile *p = find_profile(*s, guid)) copy_cut(out, cap, p->name);
}

int vux_pad_binds_name_is_custom(const PadSpec *spec, const char *path, const char *guid) {
    PadBindStore *s = ensure_init(spec, path);
    const PadProfile *p = s ? find_profile(*s, guid) : nullptr;
    return p && p->name_custom ? 1 : 0;
}

// An unknown GUID or a store that cannot be loaded gives the spec's default, and a null spec gives
// 0.
int vux_pad_binds_deadzone(const PadSpec *spec, const char *path, const char *guid) {
    PadBindStore *s = ensure_init(spec, path);
    if (!s) return spec ? static_cast<int>(spec->default_deadzone) : 0;
    const PadProfile *p = find_profile(*s, guid);
    return p ? std::clamp(p->deadzone, 0, 100) : static_cast<int>(spec->default_deadzone);
}

// Replaces the file name and keeps the folder: conf/input.cfg with input.ini gives conf/input.ini.
// A path without a separator gives the bare file name, and a missing file name gives the empty
// text.
void vux_pad_binds_sibling_path(const char *path, const char *file_name, char *out, size_t cap) {
    copy_cut(out, cap, "");
    if (!file_name || !*file_name) return;
    const std::string p = path ? path : "";
    const size_t sep = p.find_last_of("/\\");
    copy_cut(out, cap, (sep == std::string::npos ? std::string() : p.substr(0, sep + 1)) + file_name);
}

// Each wrapper passes the address of a fixed spec, so a console's calls land in the same store.
// label_name exists because the N64 set calls its label lookup source. A new operation needs a
// wrapper here as well as its shared function.
#define VUX_PAD_FORWARD(prefix, label_name, spec)                                                            \
    void prefix##_init(const char *path) { vux_pad_binds_init(&spec, path); }                                \
    void prefix##_##label_name(const char *path, const char *guid, int slot, char *out, size_t cap) {        \
        vux_pad_binds_label(&spec, path, guid, slot, out, cap);                                              \
    }                                                                                                        \
    void prefix##_set(const char *path, const char *guid, int slot, int kind, int code, int direction) {     \
        vux_pad_binds_set(&spec, path, guid, slot, kind, code, direction);                                   \
    }                                                                                                        \
    void prefix##_reset(const char *path, const char *guid) { vux_pad_binds_reset(&spec, path, guid); }      \
    void prefix##_remember(const char *path, const char *guid, const char *name, int deadzone) {             \
        vux_pad_binds_remember(&spec, path, guid, name, deadzone);                                           \
    }                                                                                                        \
    void prefix##_save_profile(const char *path, const char *guid, const char *name, int custom,             \
                               int deadzone) {                                                               \
        vux_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                               \
    }                                                                                                        \
    void prefix##_rename(const char *path, const char *guid, const char *name) {                             \
        vux_pad_binds_rename(&spec, path, guid, name);                                                       \
    }                                                                                                        \
    void prefix##_delete(const char *path, const char *guid) { vux_pad_binds_delete(&spec, path, guid); }    \
    int prefix##_known_count(const char *path) { return vux_pad_binds_known_count(&spec, path); }            \
    int prefix##_known_at(const char *path, int index, char *guid_out, size_t guid_cap, char *name_out,      \
                          size_t name_cap) {                                                                 \
        return vux_pad_binds_known_at(&spec, path, index, guid_out, guid_cap, name_out, name_cap);           \
    }                                                                                                        \
    void prefix##_name(const char *path, const char *guid, char *out, size_t cap) {                          \
        vux_pad_binds_name(&spec, path, guid, out, cap);                                                     \
    }                                                                                                        \
    int prefix##_name_is_custom(const char *path, const char *guid) {                                        \
        return vux_pad_binds_name_is_custom(&spec, path, guid);                                              \
    }                                                                                                        \
    int prefix##_deadzone(const char *path, const char *guid) {                                              \
        return vux_pad_binds_deadzone(&spec, path, guid);                                                    \
    }
VUX_PAD_FORWARD(vux_psx_pad_binds, label, kPsxPadSpec)
VUX_PAD_FORWARD(vux_snes_pad_binds, label, kSnesPadSpec)
VUX_PAD_FORWARD(vux_n64_pad_binds, source, kN64PadSpec)

} // extern "C"

namespace {
// Entries that map a name to itself are needed, since a name not listed is answered with null. Two
// old spellings may share a current one, as l1 and lb do.
constexpr struct {
    const char *legacy, *current;
} kLegacyToken[] = {
    {"dpadup", "dpup"},
    {"dpaddown", "dpdown"},
    {"dpadleft", "dpleft"},
    {"dpadright", "dpright"},
    {"a", "a"},
    {"b", "b"},
    {"x", "x"},
    {"y", "y"},
    {"back", "back"},
    {"start", "start"},
    {"guide", "guide"},
    {"l1", "leftshoulder"},
    {"lb", "leftshoulder"},
    {"r1", "rightshoulder"},
    {"rb", "rightshoulder"},
    {"l2", "lefttrigger"},
    {"r2", "righttrigger"},
    {"l3", "leftstick"},
    {"r3", "rightstick"},
};
// Indexed by UI position, giving the slot in kSnesKeys: position 4 is slot 6, a, and position 10
// is slot 5, start.
constexpr int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
} // namespace

extern "C" {

void vux_n64_pad_binds_path(const char *input_cfg_path, char *out, size_t cap) {
    vux_pad_binds_sibling_path(input_cfg_path, "input.ini", out, cap);
}

// Case is ignored, so LB gives leftshoulder. The result points to static text; null means the name
// was empty, 24 characters or longer, or not listed.
const char *vux_snes_pad_binds_legacy_token(const char *name) {
    if (!name || !*name || std::strlen(name) >= 24) return nullptr;
    for (const auto &t : kLegacyToken)
        if (iequals(name, t.legacy)) return t.current;
    return nullptr;
}

// A position outside 0 to 11 gives -1, which the slot checks in the label and set calls reject.
int vux_snes_pad_binds_index_from_ui(int ui_index) {
    return ui_index >= 0 && ui_index < 12 ? kUiToStore[ui_index] : -1;
}

} // extern "C"
