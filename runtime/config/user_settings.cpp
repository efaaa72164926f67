// The user settings record and its reader. The reader is tolerant: a missing file gives the
// defaults, a file that cannot be read or parsed sets parse_error, and a key of the wrong type or
// out of range is skipped without a word; every accepted key sets its presence flag.
#include <cmath>
#include <optional>

#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

// Defaulted here and not in the class body, so the copies and the destructor are built in this one
// source; each copies or destroys the record member by member.
UserSettings::UserSettings() = default;
UserSettings::UserSettings(const UserSettings &other) = default;
UserSettings &UserSettings::operator=(const UserSettings &other) = default;
UserSettings::~UserSettings() = default;

namespace {

// The ten tables the reader visits; a key naming one of them must hold a table.
const char *const kTables[] = {"video", "hotkeys", "launcher",     "netplay",       "bios",
                               "disc",  "memcard", "localization", "quenlo_timing", "controller"};

// The highest accepted code has all 21 mask bits set: 1000 + 2097151 = 2098151. The four pad keys
// in read_hotkeys share this upper bound, with 0 as the lower one.
constexpr int64_t kMaxPadCode = 1000 + (1 << 21) - 1; // 1000 plus a 21-button mask

// Look-ups that never throw: a key that is absent or of another type gives nothing.
const toml::value *lookup(const toml::value &t, const char *key) {
    const auto &table = t.as_table();
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

std::optional<bool> get_bool(const toml::value &t, const char *key) {
    const toml::value *v = lookup(t, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->as_boolean();
}

std::optional<int64_t> get_int(const toml::value &t, const char *key) {
    const toml::value *v = lookup(t, key);
    if (!v || !v->is_integer()) return std::nullopt;
    return v->as_integer();
}

// An integer is accepted where a decimal is expected, so a user may write 2 as well as 2.0.
// Nothing is checked beyond the type; limits are up to the caller.
std::optional<double> get_number(const toml::value &t, const char *key) {
    const toml::value *v = lookup(t, key);
    if (!v) return std::nullopt;
    if (v->is_integer()) return static_cast<double>(v->as_integer());
    if (v->is_floating()) return v->as_floating();
    return std::nullopt;
}

std::optional<std::string> get_string(const toml::value &t, const char *key) {
    const toml::value *v = lookup(t, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string().str;
}

// The value and its presence flag are stored together, and a refused key leaves the setting as it
// was. The other take_ functions keep the same rule.
void take_bool(const toml::value &t, const char *key, Setting<bool> &s) {
    if (const auto b = get_bool(t, key)) s = {true, *b};
}

// Range checks compare the full 64-bit value, so negative and oversized integers are refused.
void take_int(const toml::value &t, const char *key, Setting<int32_t> &s, int64_t lo, int64_t hi) {
    // The check comes before the narrowing cast, so the cast loses nothing as long as lo and hi
    // themselves fit in 32 bits.
    if (const auto v = get_int(t, key); v && *v >= lo && *v <= hi) s = {true, static_cast<int32_t>(*v)};
}

void take_text(const toml::value &t, const char *key, Setting<std::string> &s) {
    // An empty string counts as not given, so a blank entry does not set the presence flag.
    if (const auto v = get_string(t, key); v && !v->empty()) s = {true, *v};
}

void take_path(const toml::value &t, const char *key, Setting<fs::path> &s) {
    if (const auto v = get_string(t, key); v && !v->empty()) s = {true, utf8_path(*v)};
}

void read_video(const toml::value &t, UserSettings &s) {
    // The words are compared exactly, case included. The numbers agree with those read_video_table
    // stores for the same words, so the two must change together. An unknown word leaves the
    // renderer unset.
    if (const auto r = get_string(t, "renderer")) {
        if (*r == "software")
            s.renderer = {true, 0};
        else if (*r == "opengl")
            s.renderer = {true, 1};
        else if (*r == "vulkan")
            s.renderer = {true, 2};
    }
    take_int(t, "window_width", s.window_width, 640, 7680);
    if (const auto f = get_number(t, "fov_scale")) s.fov_scale = {true, *f};
    take_bool(t, "auto_skip_fmv", s.auto_skip_fmv);
    take_bool(t, "turbo_loads", s.turbo_loads);
    take_bool(t, "fast_boot", s.fast_boot);
    take_bool(t, "bios_hle", s.bios_hle);
    // Both an integer and a boolean are understood. An integer outside 0..2 is not skipped like
    // other bad values but stored as 0 with the flag set, so 7 gives 0, while true gives 1.
    if (const auto v = get_int(t, "fullscreen"))
        s.fullscreen = {true, *v >= 0 && *v <= 2 ? static_cast<int32_t>(*v) : 0};
    else if (const auto b = get_bool(t, "fullscreen"))
        s.fullscreen = {true, *b ? 1 : 0};
    take_bool(t, "low_latency_input", s.low_latency_input);
    take_bool(t, "render_thread", s.render_thread);
    take_bool(t, "present_thread", s.present_thread);
    take_bool(t, "frame_generation", s.frame_generation);
    if (const auto v = get_string(t, "vsync")) {
        const struct {
            const char *word;
            int32_t value;
        } kWords[] = {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}};
        for (const auto &w : kWords)
            if (*v == w.word) s.vsync = {true, w.value};
    }
    take_bool(t, "frame_interpolation", s.frame_interpolation);
    // Zero is a value of its own and 1 to 89 are refused, so 60 is skipped while 0 and 120 are
    // kept. The upper limit protects the cast.
    if (const auto v = get_int(t, "frame_interpolation_fps"); v && (*v == 0 || (*v >= 90 && *v <= INT32_MAX)))
        s.frame_interpolation_fps = {true, static_cast<int32_t>(*v)};
    if (const auto v = get_string(t, "aspect_ratio")) {
        int w = 0, h = 0;
        if (parse_aspect_ratio(*v, w, h)) s.aspect_ratio = {true, {w, h}};
    }
    take_bool(t, "adaptive_view", s.adaptive_view);
}

void read_hotkeys(const toml::value &t, UserSettings &s) {
    take_int(t, "rewind_pad", s.rewind_pad, 0, kMaxPadCode);
    take_int(t, "save_state_menu_pad", s.save_state_menu_pad, 0, kMaxPadCode);
    // The speed is checked first and then rounded to the nearest tenth: 2.37 becomes 23.7, then
    // 24.2, then 24, and is stored as 2.4. The limits 1.0 and 5.0 round to themselves, so rounding
    // cannot leave the range.
    if (const auto v = get_number(t, "fast_forward_speed"); v && std::isfinite(*v) && *v >= 1.0 && *v <= 5.0)
        s.fast_forward_speed = {true, std::floor(*v * 10.0 + 0.5) / 10.0};
    if (const auto v = get_string(t, "fast_forward_mode")) {
        if (*v == "toggle")
            s.fast_forward_mode = {true, true};
        else if (*v == "hold")
            s.fast_forward_mode = {true, false};
    }
    take_int(t, "fast_forward_pad", s.fast_forward_pad, 0, kMaxPadCode);
    take_int(t, "fast_forward_toggle_pad", s.fast_forward_toggle_pad, 0, kMaxPadCode);
}

void read_controller(const toml::value &t, UserSettings &s) {
    for (size_t p = 0; p < 5; ++p) {
        if (const auto d = get_string(t, kDevKeys[p]); d && !d->empty()) {
            s.pad_device.present[p] = true;
            s.pad_device.value[p] = *d;
        }
        // The flag is turned into the same numeric mode field that the mode string fills: 1 for
        // true, 2 for false.
        if (const auto a = get_bool(t, kAnalogKeys[p])) {
            s.pad_mode.present[p] = true;
            s.pad_mode.value[p] = *a ? 1 : 2;
        }
        // This must stay after the analog flag, so that the mode string wins when a pad has both.
        // Any string marks the mode present, whatever its text; the helper chooses the number.
        if (const auto m = get_string(t, kModeKeys[p])) {
            s.pad_mode.present[p] = true;
            s.pad_mode.value[p] = pad_mode_from_settings_string(*m, 1);
        }
        if (const auto dz = get_int(t, kDzKeys[p]); dz && *dz >= 0 && *dz <= 32767) {
            s.pad_deadzone.present[p] = true;
            s.pad_deadzone.value[p] = static_cast<int32_t>(*dz);
        }
    }
    take_bool(t, "multitap", s.multitap);
    take_bool(t, "multitap_analog", s.multitap_analog);
    take_bool(t, "jogcon_force_feedback", s.jogcon_force_feedback);
    take_int(t, "deadzone", s.deadzone, 0, 32767);
    // The shared deadzone fills only pads without an accepted one of their own, so it has to run
    // after the loop above. With a shared 4000 and one pad at 8000, that pad keeps 8000 and the
    // other four get 4000. A pad value that was out of range counts as missing and is filled too.
    if (s.deadzone.present) {
        for (size_t p = 0; p < 5; ++p) {
            if (s.pad_deadzone.present[p]) continue;
            s.pad_deadzone.present[p] = true;
            s.pad_deadzone.value[p] = s.deadzone.value;
        }
    }
}

void read_settings(const toml::value &root, UserSettings &s) {
    const auto table = [&](const char *name) { return lookup(root, name); };
    if (const toml::value *t = table("video")) read_video(*t, s);
    if (const toml::value *t = table("hotkeys")) read_hotkeys(*t, s);
    if (const toml::value *t = table("launcher")) {
        take_bool(*t, "skip_launcher", s.skip_launcher);
        take_bool(*t, "freeze_heartbeat", s.freeze_heartbeat);
    }
    if (const toml::value *t = table("netplay")) {
        take_text(*t, "player_name", s.player_name);
        take_text(*t, "lobby_url", s.lobby_url);
    }
    if (const toml::value *t = table("bios")) take_path(*t, "path", s.bios_path);
    if (const toml::value *t = table("disc")) {
        take_path(*t, "path", s.disc_path);
        // Low numbers are raised to 1 and still count as given, so -3, 0 and 1 all store 1, while
        // 4 stays 4. Only a number too large for 32 bits is skipped.
        if (const auto v = get_int(*t, "selected"); v && *v <= INT32_MAX)
            s.disc_selected = {true, *v < 2 ? 1 : static_cast<int32_t>(*v)};
    }
    if (const toml::value *t = table("memcard")) {
        take_path(*t, "dir", s.memcard_dir);
        take_path(*t, "card1", s.card1);
        take_path(*t, "card2", s.card2);
        take_bool(*t, "enable1", s.enable1);
        take_bool(*t, "enable2", s.enable2);
    }
    if (const toml::value *t = table("localization")) take_text(*t, "language", s.language);
    if (const toml::value *t = table("quenlo_timing")) {
        if (const auto m = get_string(*t, "mode")) {
            // The text is lowered before comparing, and the lowered form is what gets stored:
            // "Easy" is kept as "easy". A word not in the list leaves the mode unset.
            const std::string w = lowered(*m);
            for (const char *ok : {"off", "easy", "stock", "medium", "custom", "permissive"})
                if (w == ok) s.timing_mode = {true, w};
        }
        take_int(*t, "extra_early", s.extra_early, 0, 60);
        take_int(*t, "extra_late", s.extra_late, 0, 60);
    }
    if (const toml::value *t = table("controller")) read_controller(*t, s);
}

} // namespace

// Control passes from the existence check to the parser, then to the table check, and only then to
// read_settings. A parse_error return therefore carries no settings from the file, just the
// defaults and the flag.
UserSettings load_user_settings(const fs::path &file) {
    UserSettings s;
    if (file.empty()) return s;
    std::error_code ec;
    // The error_code form reports trouble without throwing. This call sits outside the try block,
    // so the throwing form would let an exception reach the caller.
    const fs::file_status st = fs::status(file, ec);
    if (ec || !fs::exists(st)) return s;

    toml::value root;
    try {
        root = read_config_toml(file);
    } catch (const std::exception &) {
        s.parse_error = true;
        return s;
    }
    // A table name holding something else is reported like a broken file, so that saving keeps a
    // copy of what the user wrote instead of dropping it.
    for (const char *name : kTables) {
        // All the names are checked before any table is read, so one wrong entry, such as video =
        // 3, refuses the whole file and never leaves a half-filled record. An absent table is
        // fine.
        const toml::value *t = lookup(root, name);
        if (t && !t->is_table()) {
            s.parse_error = true;
            return s;
        }
    }
    read_settings(root, s);
    return s;
}

} // namespace VelkarothV4
