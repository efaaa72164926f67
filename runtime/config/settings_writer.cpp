// The settings writer: the present settings of a UserSettings record in a fixed, hand-editable
// layout, with files inside the settings folder written relative to it. The file is replaced
// durably unless it is write-protected, a file the reader could not understand is kept as a
// backup before it is replaced, and every failure is said on standard error.
#include <cmath>
#include <cstdio>

#include "config_toml.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

namespace {

// A TOML basic string: backslash, quote and every control character escaped.
std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (const char ch : s) {
        // The unsigned copy matters: where char is signed, a UTF-8 byte such as 0xC3 would be
        // negative, count as below 0x20 and be escaped on its own. As it stands, bytes from 0x80
        // up pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", c);
            else
                out += ch;
        }
    }
    return out + "\"";
}

// Gives up to six significant digits without trailing zeros: 1.25 becomes 1.25, but 2.0 becomes 2,
// which TOML reads as an integer. A reader of these keys has to accept both kinds.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string boolean(bool b) { return b ? "true" : "false"; }

// Collects the lines of one table; the header is written only when a line was added.
struct Table {
    std::string lines;
    // key_text brings its own " = " and column padding, and value must already be finished TOML,
    // quoted where needed; nothing is checked or escaped here.
    void add(const char *key_text, const std::string &value) {
        lines += key_text;
        lines += value;
        lines += '\n';
    }
};

struct Writer {
    fs::path folder; // the folder that holds settings.toml

    // Text that would make the file unreadable is left out, with a word on standard error.
    bool text_ok(const char *key, const std::string &text) const {
        // parse_toml_text refuses a whole document over one invalid byte, so a single bad value
        // would cost the user every other setting in the file.
        if (valid_utf8(text)) return true;
        std::fprintf(stderr, "velkaroth: warning: settings %s is not valid UTF-8; not written\n", key);
        return false;
    }

    // key_text is what goes into the file, while key is the dotted name used in the warning. A
    // rejected value adds no line, so a table holding nothing else loses its header too.
    void text(Table &t, const char *key_text, const char *key, const std::string &value) const {
        if (text_ok(key, value)) t.add(key_text, quoted(value));
    }

    // Needs folder to be set first, since the path is made relative to it. The result goes through
    // text(), so paths get the same UTF-8 check and escaping as other strings.
    void path(Table &t, const char *key_text, const char *key, const fs::path &p) const {
        const std::u8string u8 = relative_to_folder(p, folder).u8string();
        std::string s(u8.begin(), u8.end());
#ifdef _WIN32
        // Forward slashes work as separators on Windows and need no escaping, so cards\one is
        // written as cards/one instead of with doubled backslashes.
        for (char &c : s)
            if (c == '\\') c = '/';
#endif
        text(t, key_text, key, s);
    }
};

// Brings a speed into 1.0 to 5.0 and rounds it to one decimal: 2.26 gives floor(22.6 + 0.5) / 10 =
// 2.3, and 7 gives 5. The finite test comes first because NaN fails both comparisons and would
// slip through the clamp; infinity also becomes 4.0, not 5.0.
double speed_written(double v) {
    if (!std::isfinite(v)) return 4.0;
    const double c = v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v;
    return std::floor(c * 10.0 + 0.5) / 10.0;
}

// Builds the whole text in memory. A setting is written only when its present flag is set, so an
// absent one leaves the bundled value in force. The order of the blocks below is the order of the
// tables in the file.
std::string render_settings(const UserSettings &s, const Writer &w) {
    // The [video] header is part of this fixed opening, so it appears even when no video setting
    // is present; the later tables go through emit and can vanish.
    std::string out = "# velkaroth user settings - written by the launcher. Safe to hand-edit.\n"
                      "# Overrides the bundled game.toml; the command line overrides this file.\n"
                      "\n"
                      "[video]\n";
    // Tests present, not the value: a setting explicitly turned off is still written as false,
    // because it may override a true in game.toml.
    const auto flag = [](Table &t, const char *key_text, const Setting<bool> &v) {
        if (v.present) t.add(key_text, boolean(v.value));
    };
    const auto integer = [](Table &t, const char *key_text, const Setting<int32_t> &v) {
        if (v.present) t.add(key_text, std::to_string(v.value));
    };

    Table video;
    // Any value other than 1 or 2 is written as software.
    if (s.renderer.present)
        video.add("renderer          = ", s.renderer.value == 2   ? "\"vulkan\""
                                          : s.renderer.value == 1 ? "\"opengl\""
                                                                  : "\"software\"");
    integer(video, "window_width      = ", s.window_width);
    if (s.fov_scale.present) video.add("fov_scale         = ", number(s.fov_scale.value));
    flag(video, "auto_skip_fmv     = ", s.auto_skip_fmv);
    flag(video, "fast_boot         = ", s.fast_boot);
    flag(video, "bios_hle          = ", s.bios_hle);
    integer(video, "fullscreen        = ", s.fullscreen);
    flag(video, "low_latency_input = ", s.low_latency_input);
    flag(video, "render_thread = ", s.render_thread);
    flag(video, "present_thread = ", s.present_thread);
    flag(video, "frame_generation = ", s.frame_generation);
    // The order of the tests decides: 0 is immediate, anything negative is adaptive, 2 is vrr, and
    // whatever remains, such as 1 or 3, is on.
    if (s.vsync.present)
        video.add("vsync             = ", s.vsync.value == 0   ? "\"immediate\""
                                          : s.vsync.value < 0  ? "\"adaptive\""
                                          : s.vsync.value == 2 ? "\"vrr\""
                                                               : "\"on\"");
    flag(video, "frame_interpolation = ", s.frame_interpolation);
    integer(video, "frame_interpolation_fps = ", s.frame_interpolation_fps);
    if (s.aspect_ratio.present)
        video.add("aspect_ratio      = ",
                  fmt::format("\"{}:{}\"", s.aspect_ratio.value.w, s.aspect_ratio.value.h));
    flag(video, "adaptive_view     = ", s.adaptive_view);
    out += video.lines;

    // Appends a finished table after a blank line. It must be called once per table after the last
    // add, since lines added later would not reach the output.
    const auto emit = [&](const char *header, const Table &t) {
        if (t.lines.empty()) return;
        out += "\n";
        out += header;
        out += "\n";
        out += t.lines;
    };

    Table hotkeys;
    integer(hotkeys, "rewind_pad = ", s.rewind_pad);
    integer(hotkeys, "save_state_menu_pad = ", s.save_state_menu_pad);
    // The speed is normalised here, at the time of writing; the record itself keeps its own value.
    // A stored 3.04 is written as 3.
    if (s.fast_forward_speed.present)
        hotkeys.add("fast_forward_speed = ", number(speed_written(s.fast_forward_speed.value)));
    if (s.fast_forward_mode.present)
        hotkeys.add("fast_forward_mode = ", s.fast_forward_mode.value ? "\"toggle\"" : "\"hold\"");
    integer(hotkeys, "fast_forward_pad = ", s.fast_forward_pad);
    integer(hotkeys, "fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
    emit("[hotkeys]", hotkeys);

    Table launcher;
    flag(launcher, "skip_launcher = ", s.skip_launcher);
    flag(launcher, "freeze_heartbeat = ", s.freeze_heartbeat);
    emit("[launcher]", launcher);

    Table netplay;
    // An empty name or address counts as not set and gets no line, unlike the language or a pad
    // device, which are written even when empty.
    if (s.player_name.present && !s.player_name.value.empty())
        w.text(netplay, "player_name = ", "netplay.player_name", s.player_name.value);
    if (s.lobby_url.present && !s.lobby_url.value.empty())
        w.text(netplay, "lobby_url = ", "netplay.lobby_url", s.lobby_url.value);
    emit("[netplay]", netplay);

    Table bios;
    if (s.bios_path.present) w.path(bios, "path = ", "bios.path", s.bios_path.value);
    emit("[bios]", bios);

    Table disc;
    if (s.disc_path.present) w.path(disc, "path = ", "disc.path", s.disc_path.value);
    integer(disc, "selected = ", s.disc_selected);
    emit("[disc]", disc);

    Table memcard;
    if (s.memcard_dir.present) w.path(memcard, "dir     = ", "memcard.dir", s.memcard_dir.value);
    if (s.card1.present) w.path(memcard, "card1   = ", "memcard.card1", s.card1.value);
    if (s.card2.present) w.path(memcard, "card2   = ", "memcard.card2", s.card2.value);
    flag(memcard, "enable1 = ", s.enable1);
    flag(memcard, "enable2 = ", s.enable2);
    emit("[memcard]", memcard);

    Table controller;
    // Each pad has its own present flag per setting, so pads can be saved independently. The key
    // arrays and the per-pad arrays must all hold at least five entries.
    for (size_t p = 0; p < 5; ++p) {
        if (s.pad_device.present[p])
            w.text(controller, (std::string(kDevKeys[p]) + " = ").c_str(), kDevKeys[p],
                   s.pad_device.value[p]);
        // Only mode 2 is digital; every other value is written as analog.
        if (s.pad_mode.present[p])
            controller.add((std::string(kModeKeys[p]) + "   = ").c_str(),
                           s.pad_mode.value[p] == 2 ? "\"digital\"" : "\"analog\"");
        if (s.pad_deadzone.present[p])
            controller.add((std::string(kDzKeys[p]) + " = ").c_str(),
                           std::to_string(s.pad_deadzone.value[p]));
    }
    flag(controller, "multitap  = ", s.multitap);
    flag(controller, "multitap_analog = ", s.multitap_analog);
    flag(controller, "jogcon_force_feedback = ", s.jogcon_force_feedback);
    // The shared key follows the first pad when that pad has its own value: with pad 0 at 12 and
    // the shared value at 20, this writes 12. The shared value is used only when pad 0 has none.
    if (s.deadzone.present || s.pad_deadzone.present[0])
        controller.add("deadzone  = ", std::to_string(s.pad_deadzone.present[0] ? s.pad_deadzone.value[0]
                                                                                : s.deadzone.value));
    emit("[controller]", controller);

    Table localization;
    if (s.language.present) w.text(localization, "language = ", "localization.language", s.language.value);
    emit("[localization]", localization);

    Table timing;
    if (s.timing_mode.present) w.text(timing, "mode = ", "quenlo_timing.mode", s.timing_mode.value);
    integer(timing, "extra_early = ", s.extra_early);
    integer(timing, "extra_late = ", s.extra_late);
    emit("[quenlo_timing]", timing);
    return out;
}

// Returns false so that a caller can report and fail in one statement.
bool not_saved(const std::string &why) {
    std::fprintf(stderr, "velkaroth: settings not saved: %s\n", why.c_str());
    return false;
}

// Keeps the user's unreadable file as <file>.bak, or under the first free numbered name when an
// earlier copy holds that one, so that no copy is ever overwritten. false when the copy could not
// be made, in which case the file must not be replaced.
bool keep_unreadable_copy(const fs::path &file) {
    constexpr int kMaxNumberedCopies = 99;
    std::error_code ec;
    // With no file there is nothing to lose, so the save may go ahead.
    if (!fs::exists(file, ec)) return true;
    fs::path backup;
    // Tries .bak, then .bak.1 up to .bak.99, a hundred names in all, and stops at the first free
    // one. backup stays empty when all are taken.
    for (int n = 0; n <= kMaxNumberedCopies && backup.empty(); ++n) {
        const fs::path candidate(file.native() + (n == 0 ? ".bak" : ".bak." + std::to_string(n)));
        // A name held by anything, a dangling link included, is taken.
        if (!fs::exists(fs::symlink_status(candidate, ec))) backup = candidate;
    }
    std::string text, err;
    bool kept = false;
    // The bytes are copied rather than the file renamed, so the original stays in place until the
    // new settings replace it. A file that read_config_text refuses, for instance one over its
    // size cap, cannot be kept and therefore blocks the save.
    if (backup.empty())
        err = fmt::format("{}.bak and .bak.1 to .bak.{} all exist", path_text(file), kMaxNumberedCopies);
    else
        kept = read_config_text(file, text, err) &&
               Velkaroth::platform::write_file_durable(backup, std::string_view(text), err);
    if (!kept) return not_saved("cannot keep a copy of " + path_text(file) + ": " + err);
    std::fprintf(stderr, "velkaroth: %s could not be read; kept a copy as %s\n", path_text(file).c_str(),
                 path_text(backup).c_str());
    return true;
}

} // namespace

bool save_user_settings(const fs::path &file, const UserSettings &s) {
    std::error_code ec;
    // The error code is not looked at here; if the folder is still missing, the later write cannot
    // succeed and reports it.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    // Refused before any copy is made, so that a refusal leaves nothing behind.
    std::string err;
    if (!config_file_replaceable(file, err)) return not_saved(err);
    // keep_unreadable_copy has already printed the reason, so this only passes the failure on.
    if (s.parse_error && !keep_unreadable_copy(file)) return false;

    Writer w;
    // A bare name such as settings.toml has an empty parent path; making it absolute first gives
    // the writer a real folder to compare paths with. The plain parent is the fallback when that
    // fails.
    const fs::path abs = fs::absolute(file, ec);
    w.folder = ec ? file.parent_path() : abs.parent_path();
    const std::string text = render_settings(s, w);
    // Follows symbolic links to the real target and repeats the replaceable check, as the file may
    // have changed since the first one.
    if (!write_config_file(file, text, err)) return not_saved(err);
    return true;
}

} // namespace VelkarothV4
