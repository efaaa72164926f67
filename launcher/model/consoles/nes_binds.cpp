// The NES runner's keybinds.ini: four players' keys, the Zapper's two switches and the twelve keys
// of the 3D camera. The file is written whole only when it is first made; after that each change
// sets its own line through the INI key writer, so the runner's gamepad sections and the user's
// comments stay as they are.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "console_files.h"
#include "launcher_binds.h"
#include "sdl_layer.h"

using namespace launcher_binds;

namespace {

constexpr int kPlayers = 4, kInputs = 8, kCamera = 12;
constexpr size_t kLineMax = 255;

const char *const kNesKbKeyName[kInputs] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int kNesDefaultsP1[kInputs] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int kNesDefaultsP2[kInputs] = {26, 22, 4, 7, 14, 15, 49, 229};
const char *const kNesCameraKeyName[kCamera] = {"look_up",        "look_down",     "look_left", "look_right",
                                                "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                                "sprite_smaller", "sprite_larger", "reset",     "toggle"};
constexpr int kNesCameraDefaults[kCamera] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// The order a new file lists a player's keys in.
constexpr int kFileOrder[kInputs] = {4, 5, 7, 6, 0, 1, 2, 3};

int s_keys[kPlayers][kInputs];
int s_camera[kCamera];
bool s_camera_named[kCamera]; // the file that was loaded has the action's line
bool s_zapper_mouse = true, s_zapper_crosshair = true;
bool s_loaded = false;

void set_player_defaults(int p) {
    for (int i = 0; i < kInputs; ++i)
        s_keys[p][i] = p == 0 ? kNesDefaultsP1[i] : p == 1 ? kNesDefaultsP2[i] : 0;
}

std::string key_name(int key) {
    const char *name = psx_sdl_scancode_name(key);
    return *name ? name : "None";
}

std::string player_section(int p) { return "player" + std::to_string(p + 1); }

std::string new_file_text() {
    std::string out = "# NES Controller Keybinds\n"
                      "# Edit key names to customize. Use SDL key names.\n"
                      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
                      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
                      "\n";
    for (int p = 0; p < 2; ++p) {
        out += "[" + player_section(p) + "]\n";
        for (int i : kFileOrder)
            out += std::string(kNesKbKeyName[i]) + " = " + key_name(s_keys[p][i]) + "\n";
        out += "\n";
    }
    out += "[zapper]\n"
           "# Mouse as the Zapper light gun (default on for Zapper games):\n"
           "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (s_zapper_mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (s_zapper_crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n"
           "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int a = 0; a < kCamera; ++a)
        out += std::string(kNesCameraKeyName[a]) + " = " + key_name(s_camera[a]) + "\n";
    out += "\n"
           "# Gamepad bindings (SDL game-controller button names).\n"
           "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
           "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
           "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
           "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
           "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
           "\n";
    for (int g = 1; g <= 2; ++g)
        out += "[gamepad" + std::to_string(g) +
               "]\n"
               "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return out;
}

enum class Section { none, player, zapper, camera };

void read_file(std::string_view text) {
    Section section = Section::none;
    int player = 0;
    const FileLines file = FileLines::split(text);
    for (const std::string &raw : file.lines) {
        if (FileLines::content(raw).size() > kLineMax) continue;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Names compare as the key writer matches them, so a change always lands where it is read.
            const std::string name =
                lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            section = Section::none;
            for (int p = 0; p < kPlayers; ++p)
                if (name == player_section(p)) {
                    section = Section::player;
                    player = p;
                }
            if (name == "zapper") section = Section::zapper;
            if (name == "camera") section = Section::camera;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section == Section::none) continue;
        const std::string key = lower(trim(line.substr(0, eq))), value = trim(line.substr(eq + 1));
        if (section == Section::player) {
            for (int i = 0; i < kInputs; ++i)
                if (key == kNesKbKeyName[i]) s_keys[player][i] = nes_kb_name_to_scancode(value.c_str());
        } else if (section == Section::zapper) {
            const std::string v = lower(value);
            const bool on = v == "1" || v == "yes" || v == "true";
            if (key == "mouse") s_zapper_mouse = on;
            if (key == "crosshair") s_zapper_crosshair = on;
        } else {
            for (int a = 0; a < kCamera; ++a)
                if (key == kNesCameraKeyName[a]) {
                    s_camera[a] = nes_kb_name_to_scancode(value.c_str());
                    s_camera_named[a] = true;
                }
        }
    }
}

void write_player_key(const char *path, int p, int i) {
    launcher_ini_kv_write(path, player_section(p).c_str(), kNesKbKeyName[i], key_name(s_keys[p][i]).c_str());
}

void write_camera_key(const char *path, int a) {
    launcher_ini_kv_write(path, "camera", kNesCameraKeyName[a], key_name(s_camera[a]).c_str());
}

void load(const char *path) {
    for (int p = 0; p < kPlayers; ++p)
        set_player_defaults(p);
    for (int a = 0; a < kCamera; ++a) {
        s_camera[a] = kNesCameraDefaults[a];
        s_camera_named[a] = false;
    }
    s_zapper_mouse = s_zapper_crosshair = true;
    s_loaded = true;
    if (!path_usable(path)) return;
    std::string text;
    const FileRead r = read_user_file(path, text);
    if (r == FileRead::missing) {
        write_user_file(path, new_file_text());
        return;
    }
    if (r == FileRead::failed) return;
    read_file(text);
    for (int a = 0; a < kCamera; ++a)
        if (!s_camera_named[a]) write_camera_key(path, a);
}

void ensure(const char *path) {
    if (!s_loaded) load(path);
}

} // namespace

extern "C" {

void vux_nes_binds_init(const char *path) { load(path); }

int vux_nes_binds_get(const char *path, int player, int input) {
    ensure(path);
    return player >= 0 && player < kPlayers && input >= 0 && input < kInputs ? s_keys[player][input] : 0;
}

void vux_nes_binds_set(const char *path, int player, int input, int key) {
    ensure(path);
    if (player < 0 || player >= kPlayers || input < 0 || input >= kInputs) return;
    s_keys[player][input] = key;
    write_player_key(path, player, input);
}

void vux_nes_binds_reset(const char *path, int player) {
    ensure(path);
    if (player < 0 || player >= kPlayers) return;
    set_player_defaults(player);
    for (int i = 0; i < kInputs; ++i)
        write_player_key(path, player, i);
}

void vux_nes_zapper_get(const char *path, int *mouse, int *crosshair) {
    ensure(path);
    if (mouse) *mouse = s_zapper_mouse;
    if (crosshair) *crosshair = s_zapper_crosshair;
}

// The switches go to the file as they are, whether or not the store has read it yet.
void vux_nes_zapper_set(const char *path, int mouse, int crosshair) {
    s_zapper_mouse = mouse != 0;
    s_zapper_crosshair = crosshair != 0;
    launcher_ini_kv_write(path, "zapper", "mouse", s_zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(path, "zapper", "crosshair", s_zapper_crosshair ? "true" : "false");
}

int vux_nes_camera_bind_get(const char *path, int action) {
    ensure(path);
    return action >= 0 && action < kCamera ? s_camera[action] : 0;
}

void vux_nes_camera_bind_set(const char *path, int action, int key) {
    ensure(path);
    if (action < 0 || action >= kCamera) return;
    s_camera[action] = key;
    write_camera_key(path, action);
}

void vux_nes_camera_bind_reset(const char *path) {
    ensure(path);
    for (int a = 0; a < kCamera; ++a) {
        s_camera[a] = kNesCameraDefaults[a];
        write_camera_key(path, a);
    }
}

int nes_kb_name_to_scancode(const char *name) {
    if (!name || !*name) return 0;
    if (const int code = psx_sdl_scancode_from_name(name)) return code;
    static const struct {
        const char *alias;
        int code;
    } kAliases[] = {{"enter", 40},     {"return", 40},  {"tab", 43},    {"space", 44},
                    {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                    {"backslash", 49}, {"esc", 41},     {"escape", 41}, {"backspace", 42}};
    const std::string low = lower(std::string_view(name).substr(0, 31));
    for (const auto &a : kAliases)
        if (low == a.alias) return a.code;
    return 0;
}

} // extern "C"
