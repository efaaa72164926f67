// The [controller], [audio] and [launcher] tables of game.toml, the pad-mode words that both
// configuration files use, and the launcher's device words.
#include "config_toml.h"

namespace VelkarothV4 {

using namespace config_detail;

// Returns 2 for digital and 1 for analog, ignoring ASCII case. Blanks are not trimmed, so "
// analog" counts as unknown and gives fallback, as does an empty word.
int pad_mode_from_string(const std::string &word, int fallback) {
    const std::string w = lowered(word);
    if (w == "digital") return 2;
    if (w == "analog") return 1;
    // Throws instead of using fallback, so this word stops the reading of game.toml rather than
    // quietly becoming another mode.
    if (w == "hybrid")
        fail("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
             "game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

// The settings counterpart accepts "hybrid" and folds it into analog, so a settings file holding
// that word still loads.
int pad_mode_from_settings_string(const std::string &word, int fallback) {
    const std::string w = lowered(word);
    if (w == "digital") return 2;
    if (w == "analog" || w == "hybrid") return 1;
    return fallback;
}

// Any mode other than 2 is written as "analog". A settings value of "hybrid" thus reads as 1 and
// comes back as "analog".
std::string pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

std::string normalize_launcher_device(const std::string &text) {
    static const char *const kBlanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kBlanks);
    // Text that is empty or all blanks ends here; going on would pass npos to substr, which
    // throws.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    // Both positions are inclusive, hence the + 1: for "  Pad 1 " they are 2 and 6, so five
    // characters remain and the result is "pad 1". Inner blanks are kept.
    return lowered(text.substr(first, last - first + 1));
}

// Gives 0 for no device, 1 for the keyboard and 2 for any other word. No list of known devices is
// consulted, so a misspelt name also gives 2.
int launcher_source_from_device(const std::string &text) {
    const std::string w = normalize_launcher_device(text);
    if (w.empty() || w == "none") return 0;
    return w == "keyboard" ? 1 : 2;
}

namespace config_detail {

void read_launcher_table(const toml::value &t, RuntimeConfig &rc) {
    if (has(t, "quick_controls")) rc.quick_controls = bool_at(t, "quick_controls");
}

void read_audio_table(const toml::value &t, RuntimeConfig &rc) {
    if (has(t, "buffer_ms")) {
        const int64_t ms = int_at(t, "buffer_ms");
        // Checked while still 64 bits wide: 4294967346 would narrow to 50 and pass as a valid
        // size.
        if (ms < 30 || ms > 500) failf("[audio] buffer_ms out of range (30..500): {}", ms);
        rc.buffer_ms = static_cast<int32_t>(ms);
    }
    if (has(t, "spu_hq")) rc.spu_hq = bool_at(t, "spu_hq");
}

// A missing key leaves its field in rc untouched. A bad value throws, with the fields read before
// it already changed.
void read_controller_table(const toml::value &t, RuntimeConfig &rc) {
    // Later keys override earlier ones: per-pad over default, mode words over analog booleans.
    if (has(t, "default_analog")) {
        rc.p1_mode = rc.p2_mode = bool_at(t, "default_analog") ? 1 : 2;
        // Records that the file chose a mode, even when it equals the value already in rc.
        rc.pad_modes_set = true;
    }
    if (has(t, "p1_analog")) {
        rc.p1_mode = bool_at(t, "p1_analog") ? 1 : 2;
        rc.pad_modes_set = true;
    }
    if (has(t, "p2_analog")) {
        rc.p2_mode = bool_at(t, "p2_analog") ? 1 : 2;
        rc.pad_modes_set = true;
    }
    // This block must stay between the booleans and the per-pad words. With p1_analog = true and
    // default_mode = "digital", pad 1 goes from 1 to 2, and only p1_mode can still change it. An
    // unknown word gives 1.
    if (has(t, "default_mode")) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(str_at(t, "default_mode"), 1);
        rc.pad_modes_set = true;
    }
    if (has(t, "p1_mode")) {
        rc.p1_mode = pad_mode_from_string(str_at(t, "p1_mode"), 1);
        rc.pad_modes_set = true;
    }
    if (has(t, "p2_mode")) {
        rc.p2_mode = pad_mode_from_string(str_at(t, "p2_mode"), 1);
        rc.pad_modes_set = true;
    }
    if (has(t, "p1_device")) {
        const std::string d = str_at(t, "p1_device");
        // An empty string counts as no choice: the first member becomes false. The text is kept as
        // written, without trimming or lowering.
        rc.p1_device = {!d.empty(), d};
    }
    if (has(t, "p2_device")) {
        const std::string d = str_at(t, "p2_device");
        rc.p2_device = {!d.empty(), d};
    }
    if (has(t, "lock_mode")) rc.lock_mode = bool_at(t, "lock_mode");
    if (has(t, "lock_device")) rc.lock_device = bool_at(t, "lock_device");
    if (has(t, "deadzone")) {
        const int64_t v = int_at(t, "deadzone");
        if (v < 0 || v > 32767) failf("[controller] deadzone out of range (0..32767): {}", v);
        // The true marks the key as given, so an explicit 0 differs from a missing key.
        rc.deadzone = {true, static_cast<int32_t>(v)};
    }
    if (has(t, "multitap_port")) {
        const int64_t v = int_at(t, "multitap_port");
        if (v != 1 && v != 2) failf("[controller] multitap_port must be 1 or 2, got {}", v);
        rc.multitap_port = {true, static_cast<int32_t>(v)};
    }
    if (has(t, "multitap")) rc.multitap = {true, bool_at(t, "multitap")};
    if (has(t, "multitap_analog")) rc.multitap_analog = {true, bool_at(t, "multitap_analog")};
    if (has(t, "legacy_pad_config")) rc.legacy_pad_config = bool_at(t, "legacy_pad_config");
    if (has(t, "direct_shortcut")) {
        rc.direct_shortcut = str_at(t, "direct_shortcut");
        const std::string &s = rc.direct_shortcut;
        // The comparison is exact, so "Rewind" is refused. The button is read only inside this
        // block; without direct_shortcut it is ignored.
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            failf("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                  "fast_forward_toggle, got '{}'",
                  s);
        if (!has(t, "direct_shortcut_button"))
            fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = str_at(t, "direct_shortcut_button");
    }
    if (has(t, "experimental_jogcon_force_feedback"))
        rc.experimental_jogcon_force_feedback = bool_at(t, "experimental_jogcon_force_feedback");
    if (has(t, "experimental_jogcon_force_feedback_invert"))
        rc.experimental_jogcon_force_feedback_invert =
            bool_at(t, "experimental_jogcon_force_feedback_invert");
    if (has(t, "anti_deadzone")) {
        const int64_t v = int_at(t, "anti_deadzone");
        if (v < 0 || v > 32767) failf("[controller] anti_deadzone out of range (0..32767): {}", v);
        rc.anti_deadzone = {true, static_cast<int32_t>(v)};
    }
}

} // namespace config_detail
} // namespace VelkarothV4
