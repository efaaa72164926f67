// The controller mapping of input.ini and the player's gamepad: the default 24-entry map and the
// per-model maps keyed by SDL's GUID text, the source-list syntax, the file (written with its
// default text when missing), and choosing and opening the gamepad that drives port 1 with the
// serial port told which pad it now has.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "input.h"
#include "input_internal.h"
#include "mod_input.h"
#include "platform.h"
#include "sdl_layer.h"
#include "sio.h"

namespace fs = std::filesystem;

// Turns mapping text into lists of button and axis sources, keeps them in one default map plus one
// map per GUID, and binds player 1 to a gamepad. input_startup loads the folder's configuration,
// then sets the deadzone, then refreshes the devices; the deadzone has to come second because
// parsing can write it too. A refresh either keeps the open gamepad or closes it and chooses
// another, and both ways end by setting up port index 0 of the serial code. The maps and
// g_players[0] are the shared state, and parsing again discards the per-GUID maps.
ControllerMap controller_map;
// Axis units, kept within 0 to 32767 by both writers here; 3277 is about a tenth of full travel.
// reset_maps leaves it alone, so a file without a deadzone line keeps the value set before.
int controller_deadzone = 3277;
int controller_anti_deadzone = 0;

// The run that writes this text does not parse it: input_config_load_dir returns with the map
// built from kEntries. The bindings here must therefore match kEntries, or the first run and the
// second would map the gamepad differently.
const char kInputIniDefaultText[] =
    "; Velkaroth input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

namespace {

// An input.ini is a few hundred bytes; anything this large is not one.
constexpr uint64_t kInputIniMax = 1u << 20;

// One row of the built-in map. A row fills at most one of the two masks: the button rows use mask,
// the ls_ rows use stick_dpad, and the rs_ rows leave both zero and carry only a name and sources.
struct EntryDef {
    const char *name;
    u16 mask, stick_dpad;
    const char *sources;
};
// The row number is the index into every ControllerMap, through reset_maps and entry_index, so
// moving a row moves that entry in all maps. The names are the keys accepted in the file and must
// be lowercase, because the parser lowercases a key before looking it up.
constexpr EntryDef kEntries[kControllerMapEntries] = {
    {"up", PSX_PAD_UP, 0, "dpup"},
    {"down", PSX_PAD_DOWN, 0, "dpdown"},
    {"left", PSX_PAD_LEFT, 0, "dpleft"},
    {"right", PSX_PAD_RIGHT, 0, "dpright"},
    {"cross", PSX_PAD_CROSS, 0, "a"},
    {"circle", PSX_PAD_CIRCLE, 0, "b"},
    {"square", PSX_PAD_SQUARE, 0, "x"},
    {"triangle", PSX_PAD_TRIANGLE, 0, "y"},
    {"l1", PSX_PAD_L1, 0, "leftshoulder"},
    {"r1", PSX_PAD_R1, 0, "rightshoulder"},
    {"l2", PSX_PAD_L2, 0, "lefttrigger"},
    {"r2", PSX_PAD_R2, 0, "righttrigger"},
    {"l3", PSX_PAD_L3, 0, "leftstick"},
    {"r3", PSX_PAD_R3, 0, "rightstick"},
    {"start", PSX_PAD_START, 0, "start"},
    {"select", PSX_PAD_SELECT, 0, "back"},
    {"ls_up", 0, PSX_PAD_UP, "lefty-"},
    {"ls_down", 0, PSX_PAD_DOWN, "lefty+"},
    {"ls_left", 0, PSX_PAD_LEFT, "leftx-"},
    {"ls_right", 0, PSX_PAD_RIGHT, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// Ordered with a transparent comparison, so a lookup by the text SDL gives allocates nothing.
std::map<std::string, ControllerMap, std::less<>> s_maps_by_guid;
int s_dev_any = -1; // -1 unread

// An all-blank string returns early, since the length below needs a real first position. For "  a
// b " the first kept character is at 2 and the last at 4, so the length is 4 - 2 + 1 = 3 and "a b"
// remains. Stripping \r matters for files with Windows line ends, where getline leaves it on the
// line.
std::string trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}
std::string lower(std::string s) {
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, which bytes above 127 become where char is signed.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Rebuilds every default entry, names and masks included, and drops the per-device maps. Pointers
// and references handed out earlier to a per-device map are dangling after this call.
void reset_maps() {
    for (int i = 0; i < kControllerMapEntries; ++i) {
        PsxButtonMap &e = controller_map[i];
        e.name = kEntries[i].name;
        e.psx_mask = kEntries[i].mask;
        e.stick_dpad_mask = kEntries[i].stick_dpad;
        e.sources = parse_source_list(kEntries[i].sources);
    }
    s_maps_by_guid.clear();
}

// Exact, case-sensitive match. The -1 for an unknown key makes the parser skip that line and leave
// the entry with its earlier sources.
int entry_index(const std::string &key) {
    for (int i = 0; i < kControllerMapEntries; ++i)
        if (key == kEntries[i].name) return i;
    return -1;
}

// kind separates a button from the positive or negative half of an axis, and index is the SDL
// button or axis number within that kind.
struct Named {
    const char *name;
    u32 kind, index;
};
// The names the syntax knows before SDL's own lookups; axis entries take a "-" suffix as negative.
constexpr Named kNames[] = {
    {"a", CONTROLLER_SOURCE_BUTTON, 0},
    {"b", CONTROLLER_SOURCE_BUTTON, 1},
    {"x", CONTROLLER_SOURCE_BUTTON, 2},
    {"y", CONTROLLER_SOURCE_BUTTON, 3},
    {"back", CONTROLLER_SOURCE_BUTTON, 4},
    {"view", CONTROLLER_SOURCE_BUTTON, 4},
    {"select", CONTROLLER_SOURCE_BUTTON, 4},
    {"guide", CONTROLLER_SOURCE_BUTTON, 5},
    {"start", CONTROLLER_SOURCE_BUTTON, 6},
    {"menu", CONTROLLER_SOURCE_BUTTON, 6},
    {"leftstick", CONTROLLER_SOURCE_BUTTON, 7},
    {"rightstick", CONTROLLER_SOURCE_BUTTON, 8},
    {"leftshoulder", CONTROLLER_SOURCE_BUTTON, 9},
    {"lb", CONTROLLER_SOURCE_BUTTON, 9},
    {"l1", CONTROLLER_SOURCE_BUTTON, 9},
    {"rightshoulder", CONTROLLER_SOURCE_BUTTON, 10},
    {"rb", CONTROLLER_SOURCE_BUTTON, 10},
    {"r1", CONTROLLER_SOURCE_BUTTON, 10},
    {"dpup", CONTROLLER_SOURCE_BUTTON, 11},
    {"dpadup", CONTROLLER_SOURCE_BUTTON, 11},
    {"dpdown", CONTROLLER_SOURCE_BUTTON, 12},
    {"dpaddown", CONTROLLER_SOURCE_BUTTON, 12},
    {"dpleft", CONTROLLER_SOURCE_BUTTON, 13},
    {"dpadleft", CONTROLLER_SOURCE_BUTTON, 13},
    {"dpright", CONTROLLER_SOURCE_BUTTON, 14},
    {"dpadright", CONTROLLER_SOURCE_BUTTON, 14},
    {"lefttrigger", CONTROLLER_SOURCE_AXIS_POS, 4},
    {"lt", CONTROLLER_SOURCE_AXIS_POS, 4},
    {"l2", CONTROLLER_SOURCE_AXIS_POS, 4},
    {"righttrigger", CONTROLLER_SOURCE_AXIS_POS, 5},
    {"rt", CONTROLLER_SOURCE_AXIS_POS, 5},
    {"r2", CONTROLLER_SOURCE_AXIS_POS, 5},
};
// The position is the SDL axis number, 0 to 3, which parse_token stores directly as the source
// index.
constexpr const char *kSignedAxes[] = {"leftx", "lefty", "rightx", "righty"};
constexpr Named kStickDirections[] = {
    {"lsright", CONTROLLER_SOURCE_AXIS_POS, 0}, {"lsleft", CONTROLLER_SOURCE_AXIS_NEG, 0},
    {"lsdown", CONTROLLER_SOURCE_AXIS_POS, 1},  {"lsup", CONTROLLER_SOURCE_AXIS_NEG, 1},
    {"rsright", CONTROLLER_SOURCE_AXIS_POS, 2}, {"rsleft", CONTROLLER_SOURCE_AXIS_NEG, 2},
    {"rsdown", CONTROLLER_SOURCE_AXIS_POS, 3},  {"rsup", CONTROLLER_SOURCE_AXIS_NEG, 3},
};

// Expects trimmed, lowercase text. Names are tried from the local tables first and SDL's own
// lookups last, so a local alias wins where both know a word. On false, *out is untouched and the
// caller drops the token.
bool parse_token(std::string t, ControllerSource *out) {
    char sign = 0;
    // A sign counts only after a letter, digit or underscore, so a lone "-" keeps its text.
    // "lefty-" becomes "lefty" with sign '-', which gives the negative half of axis 1.
    if (t.size() > 1 && (t.back() == '+' || t.back() == '-')) {
        const unsigned char before = static_cast<unsigned char>(t[t.size() - 2]);
        if (std::isalnum(before) || before == '_') {
            sign = t.back();
            t.pop_back();
        }
    }
    const u32 axis_kind = sign == '-' ? CONTROLLER_SOURCE_AXIS_NEG : CONTROLLER_SOURCE_AXIS_POS;
    // For a button the sign is dropped and has no effect, so "a+" is the same as "a". For a
    // trigger it picks the half: "lt" and "lt+" both give the positive half of axis 4.
    for (const Named &n : kNames) {
        if (t != n.name) continue;
        *out = {n.kind == CONTROLLER_SOURCE_BUTTON ? n.kind : axis_kind, n.index};
        return true;
    }
    for (u32 i = 0; i < 4; ++i) {
        if (t != kSignedAxes[i]) continue;
        // A stick axis without a sign names no direction, so "leftx" is refused here and never
        // reaches SDL's axis lookup, which would have taken it as positive.
        if (!sign) return false;
        *out = {axis_kind, i};
        return true;
    }
    // The direction is part of the name, so the kind comes from the table and a trailing sign
    // changes nothing.
    for (const Named &n : kStickDirections) {
        if (t != n.name) continue;
        *out = {n.kind, n.index};
        return true;
    }
    if (const int b = psx_sdl_gamepad_button_from_name(t.c_str()); b >= 0) {
        *out = {CONTROLLER_SOURCE_BUTTON, static_cast<u32>(b)};
        return true;
    }
    if (const int a = psx_sdl_gamepad_axis_from_name(t.c_str()); a >= 0) {
        *out = {axis_kind, static_cast<u32>(a)};
        return true;
    }
    return false;
}

bool word_on(const std::string &v) { return v == "1" || v == "on" || v == "yes" || v == "true"; }
bool word_off(const std::string &v) { return v == "0" || v == "no" || v == "off" || v == "false"; }

// Reading stops at the first character that is not a digit: "12.5" gives 12, "+300" gives 300,
// "-5" is clamped to 0 and "abc" gives 0.
int parse_deadzone(const std::string &v) {
    // Digits after an optional sign; anything that is no number counts 0.
    size_t i = 0;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    long long n = 0;
    bool any = false;
    for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
        any = true;
        // Digits stop being added once n reaches a million, which prevents overflow on a long
        // number. "99999999" stops at 9999999, and the clamp then gives 32767.
        if (n < 1000000) n = n * 10 + (v[i] - '0');
    }
    if (!any) return 0;
    if (neg) n = -n;
    return static_cast<int>(std::clamp<long long>(n, 0, 32767));
}

// The walk of step 4: the preferred instance at once, else the GUID match, else the first gamepad.
int choose_gamepad(const PlayerInput &p) {
    int guid_match = -1, first = -1;
    const int n = psx_sdl_joystick_count();
    for (int i = 0; i < n; ++i) {
        if (!psx_sdl_joystick_is_gamepad(i)) continue;
        // SDL's GUID text is 32 hex digits and a terminator, so it fits.
        char guid[40];
        psx_sdl_joystick_guid_text(i, guid, sizeof guid);
        // The preferred instance must also carry the player's GUID when one is set. An instance
        // number that now belongs to a different model is therefore not taken by this test, though
        // that pad can still be the fallback.
        const bool matches = p.guid.empty() || p.guid == guid;
        if (p.preferred_instance_id >= 0 && psx_sdl_joystick_instance_id(i) == p.preferred_instance_id &&
            matches)
            return i;
        if (guid_match < 0 && !p.guid.empty() && p.guid == guid) guid_match = i;
        if (first < 0) first = i;
    }
    return guid_match >= 0 ? guid_match : first;
}

} // namespace

// Splits at commas and keeps the order of the sources. Empty pieces, "none", "disabled" and
// unknown names add nothing, so "a, none, rb" gives two sources and "none" alone unbinds the
// entry.
std::vector<ControllerSource> parse_source_list(const std::string &value) {
    std::vector<ControllerSource> out;
    size_t start = 0;
    // The test is <= so that the piece after a trailing comma, or an empty value, gets one
    // harmless pass. start then moves past the size and the loop ends.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        const std::string t = lower(trim(value.substr(start, comma - start)));
        ControllerSource s{};
        if (!t.empty() && t != "none" && t != "disabled" && parse_token(t, &s)) out.push_back(s);
        start = comma + 1;
    }
    return out;
}

// Null when the GUID has no map of its own. The match is case-sensitive: the parser stores GUIDs
// in lowercase, which is also how SDL writes them.
const ControllerMap *controller_map_for_guid(std::string_view guid) {
    const auto it = s_maps_by_guid.find(guid);
    return it == s_maps_by_guid.end() ? nullptr : &it->second;
}

const ControllerMap &controller_map_for(const PlayerInput &p) {
    if (const ControllerMap *m = p.guid.empty() ? nullptr : controller_map_for_guid(p.guid)) return *m;
    return controller_map;
}

// Starts again from the built-in map, so an entry the text does not mention keeps its default
// sources. When a key is repeated in a section the last line wins, because an assignment replaces
// the whole list.
void input_config_parse(const std::string &text) {
    reset_maps();
    std::istringstream in(text);
    std::string line, section;
    ControllerMap *current = nullptr;
    bool enabled = true;
    while (std::getline(in, line)) {
        // The cut applies anywhere in the line, not just at its start, so neither '#' nor ';' can
        // be part of a value.
        if (const size_t cut = line.find_first_of("#;"); cut != std::string::npos) line.resize(cut);
        line = trim(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trim(line.substr(1, line.size() - 2)));
            current = nullptr;
            // "mapping." is 8 characters, so a section with nothing after the dot selects no map
            // and the lines under it are ignored.
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
                const std::string guid = section.substr(8);
                auto it = s_maps_by_guid.find(guid);
                // A new per-device map starts as a copy of the default map as it stands at this
                // line. [mapping] lines further down do not reach it, so the general section has
                // to come first to be inherited. A section named twice goes on with the same map.
                if (it == s_maps_by_guid.end()) it = s_maps_by_guid.emplace(guid, controller_map).first;
                current = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (section == "mapping" || current) {
            const int i = entry_index(key);
            if (i >= 0) (current ? *current : controller_map)[i].sources = parse_source_list(value);
        } else if (section == "controller") {
            if (key == "deadzone")
                controller_deadzone = parse_deadzone(value);
            else if (key == "enabled") {
                // A word in neither list leaves the earlier setting as it is.
                const std::string v = lower(value);
                if (word_on(v))
                    enabled = true;
                else if (word_off(v))
                    enabled = false;
            }
        }
    }
    // Done after the last line, so the place of the enabled key in the file does not matter. Only
    // the sources are emptied; names and masks stay.
    if (!enabled) {
        for (PsxButtonMap &e : controller_map)
            e.sources.clear();
        for (auto &[guid, map] : s_maps_by_guid)
            for (PsxButtonMap &e : map)
                e.sources.clear();
    }
}

extern "C" {

// A case-insensitive substring search, so a token may stand anywhere in the device name. A null or
// empty name is not a wheel.
int psx_controller_name_is_wheel(const char *name) {
    if (!name || !*name) return 0;
    static constexpr const char *kTokens[] = {"wheel", "g29",           "g920",         "g923",    "g27",
                                              "g25",   "driving force", "t150",         "t300",    "t500",
                                              "t248",  "tx racing",     "thrustmaster", "fanatec", "moza"};
    const std::string n = lower(name);
    for (const char *t : kTokens)
        if (n.find(t) != std::string::npos) return 1;
    return 0;
}

// The environment is read on the first call and the answer kept, so a later change of the variable
// goes unnoticed until dev_any_input_forget_for_test puts back -1. An unset variable or a word
// outside word_on's list counts as off.
int dev_any_input_enabled(void) {
    if (s_dev_any < 0) {
        const char *v = std::getenv("PSX_DEV_INPUT");
        s_dev_any = v && word_on(lower(trim(v))) ? 1 : 0;
    }
    return s_dev_any;
}
void dev_any_input_forget_for_test(void) { s_dev_any = -1; }

void load_input_config(const char *argv0) { input_config_load_dir(exe_dir_from_argv(argv0).string()); }

} // extern "C"

// Each of the three ways out calls psx_keybinds_init, so the keyboard bindings are set up whether
// or not input.ini could be read or written.
void input_config_load_dir(const std::string &folder) {
    reset_maps();
    const fs::path dir(folder);
    const fs::path path = dir / "input.ini";
    // The keyboard bindings sit beside the executable: their path rule takes a trailing separator.
    const std::string keybinds_dir = dir.string() + "/";
    std::error_code ec;
    // The overload with an error code does not throw. Only a definite not_found leads to writing
    // the default; any other status error goes on to the read, so an existing file is not
    // overwritten.
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        std::string error;
        if (!psx::atomic_write_file(path, kInputIniDefaultText, &error))
            std::fprintf(stderr, "velkaroth: input.ini not written (%s)\n", error.c_str());
        psx_keybinds_init(keybinds_dir.c_str());
        return;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    if (!Velkaroth::platform::read_whole_file(path, kInputIniMax, bytes, why)) {
        // An existing file we cannot read is the user's: left alone, the built-in map stays.
        std::fprintf(stderr, "velkaroth: %s cannot be read (%s); the built-in controller map stays\n",
                     path.string().c_str(), why.c_str());
        psx_keybinds_init(keybinds_dir.c_str());
        return;
    }
    input_config_parse(std::string(bytes.begin(), bytes.end()));
    psx_keybinds_init(keybinds_dir.c_str());
}

extern "C" {

// Runs at startup and whenever a gamepad comes or goes. The open gamepad stays if it is still
// connected, the player still uses a gamepad and the GUID agrees; otherwise it is closed before
// another is chosen.
void refresh_player_devices(void) {
    PlayerInput &p = g_players[0];
    psx_local_mouse_reset();
    bool keep = false;
    if (p.gamepad && psx_sdl_gamepad_connected(p.gamepad) && p.device == PlayerDevice::gamepad) {
        char guid[40];
        psx_sdl_gamepad_guid_text(p.gamepad, guid, sizeof guid);
        keep = p.guid.empty() || p.guid == guid;
    }
    if (!keep) {
        close_player(p);
        if (p.device == PlayerDevice::gamepad) {
            const int index = choose_gamepad(p);
            if (index >= 0) {
                if (PsxSdlGamepad *g = psx_sdl_gamepad_open(index)) {
                    p.gamepad = g;
                    // Both identities are remembered for the next refresh. After a replug with a
                    // new instance number, the GUID still lets choose_gamepad find the same model
                    // ahead of the first pad in the list.
                    p.instance_id = p.preferred_instance_id = psx_sdl_gamepad_instance_id(g);
                    char guid[40];
                    psx_sdl_gamepad_guid_text(g, guid, sizeof guid);
                    p.guid = guid;
                    const char *name = psx_sdl_gamepad_name(g);
                    p.is_wheel = psx_controller_name_is_wheel(name) != 0;
                    std::printf("velkaroth runtime: opened controller for slot %d (instance %d): %s\n", 1,
                                p.instance_id, name && *name ? name : "(unnamed)");
                    if (p.is_wheel)
                        std::printf("velkaroth runtime: steering wheel detected for slot %d; using JogCon "
                                    "SIO input\n",
                                    1);
                    p.rumble_sent = p.rumble_error_logged = 0;
                }
            }
        }
    }
    // Applied even when no gamepad was opened or changed, so the port follows the player's device
    // setting.
    input_apply_player_to_sio(p);
}

} // extern "C"

void input_apply_player_to_sio(const PlayerInput &p) {
    if (psx_netplay_active()) return;
    // The mode passes through two overrides. A mod policy with a callback may replace it with 1 or
    // 2, and mod_pad_transform_initial_type may later replace the type computed from it. Without
    // mods, mode 2 and no wheel gives type 0 without configuration support, while a wheel gives
    // type 2 with it.
    int mode = effective_player_mode_for_sio(p);
    const PsxModControllerPolicy &policy = g_mod_controller_policy;
    if (policy.callback && (policy.initial_mode == 1 || policy.initial_mode == 2)) mode = policy.initial_mode;
    sio_set_pad_connected(0, p.device != PlayerDevice::none);
    bool config = policy.callback ? policy.flag != 0 : (mode != 2 || p.is_wheel);
    int type = p.is_wheel ? 2 : mode == 1 ? 1 : 0;
    if (const int mod_type = mod_pad_transform_initial_type(0); mod_type >= 0) type = mod_type;
    // Types 1 and 2 are always given configuration support, even if the policy flag turned it off
    // above.
    if (type == 1 || type == 2) config = true;
    sio_set_pad_config_capable(0, config);
    sio_set_pad_type(0, type, 0x80, 0x80, 0x80, 0x80);
}

// Safe to repeat, since a player without a gamepad just has the fields reset. The GUID, device and
// preferred instance are kept, because refresh_player_devices uses them straight afterwards to
// choose again.
void close_player(PlayerInput &p) {
    wheel_ffb_stop(p);
    if (p.gamepad) {
        // The motors are stopped while the handle is still open, and only if the last rumble sent
        // was not zero.
        if (p.rumble_sent && (p.rumble_small || p.rumble_large)) psx_sdl_gamepad_rumble(p.gamepad, 0, 0, 0);
        psx_sdl_gamepad_close(p.gamepad);
    }
    p.gamepad = nullptr;
    p.instance_id = -1;
    p.is_wheel = false;
    p.rumble_small = p.rumble_large = 0;
    p.rumble_sent = 0;
}

void input_startup(const char *argv0, int deadzone, int launcher_pad) {
    load_input_config(argv0);
    PlayerInput &p = g_players[0];
    const int dz = deadzone < 0 ? 0 : deadzone > 32767 ? 32767 : deadzone;
    p.deadzone = dz;
    controller_deadzone = dz;
    // launcher_pad counts from 1 and zero or less means no choice: 3 prefers instance 2, 0 stores
    // -1.
    p.preferred_instance_id = launcher_pad > 0 ? launcher_pad - 1 : -1;
    refresh_player_devices();
}

void input_shutdown(void) { close_player(g_players[0]); }
