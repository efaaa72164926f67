// The files the set-up window writes when it closes: config.ini's four sections with every other
// section of the earlier file carried over, and the [video] keys of the game description.
// Private to the host shell and its tests.
#ifndef PSX_HOST_SETUP_FILES_H
#define PSX_HOST_SETUP_FILES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// What the window shows in config.ini.
struct SetupIniValues {
    std::string disc;
    int fullscreen = 1;
    int display_aspect = 1; // 1 16:9, 2 21:9, else 4:3
    int vsync = 0;
    int pgxp = 1;
    int volume = 100;
    int pad_mode = 1;
    int deadzone = 10;
};

// The new text: the four sections, then every other section of previous (and any text before
// its first section) unchanged and in order.
std::string setup_config_ini_text(const SetupIniValues &v, const std::string &previous);
// Writes it atomically over file; a failure is one line on standard error and leaves the file.
bool setup_write_config_ini(const std::filesystem::path &file, const SetupIniValues &v);
// The [Sound] Volume of such a text (0..100); -1 when it has none or no usable one.
int setup_config_ini_volume(const std::string &text);
// The same from the file; -1 when it is missing or unreadable (that said in one line), or has none.
int setup_read_config_ini_volume(const std::filesystem::path &file);

// key = value pairs of the [video] table (the value as TOML text).
using SetupTomlEdits = std::vector<std::pair<std::string, std::string>>;
// Replaces each key's line inside [video] only, keeping its indentation, its line ending and
// every other byte; a key that is missing is not added.
std::string setup_game_toml_text(const std::string &text, const SetupTomlEdits &edits);
// Edits the file in place when it exists, is not empty and the text changes; written atomically.
// false only for a failed write (with its line on standard error).
bool setup_update_game_toml(const std::filesystem::path &file, const SetupTomlEdits &edits);

// The value text of key inside [video] (trimmed, comments kept out of it); false when absent.
bool setup_game_toml_value(const std::string &text, const std::string &key, std::string *value);

#endif
