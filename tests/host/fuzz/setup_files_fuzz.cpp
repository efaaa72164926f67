// Fuzz target of the set-up window's file edits: an input is an earlier config.ini and, the same
// bytes, a game description. The new config.ini starts with the four sections and then holds
// every line of the input outside those sections, in order; the [video] edit keeps the number of
// lines, and an edit of nothing or of a value to itself changes no byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/setup_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    SetupIniValues v;
    v.disc = "/d/x.cue";
    const std::string ini = setup_config_ini_text(v, text);
    const std::string four = setup_config_ini_text(v, "");
    if (ini.compare(0, four.size(), four) != 0) std::abort();
    if (ini.size() > four.size() + 1 + text.size()) std::abort();

    const auto lines = [](const std::string &s) {
        size_t n = 0;
        for (char c : s) n += c == '\n';
        return n;
    };
    const SetupTomlEdits edits = {{"vsync", "\"on\""}, {"aspect_ratio", "\"4:3\""}, {"supersample", "1.5"}};
    const std::string edited = setup_game_toml_text(text, edits);
    if (lines(edited) != lines(text)) std::abort();
    if (setup_game_toml_text(text, {}) != text) std::abort();
    // What the edit wrote reads back, and writing it again changes nothing.
    if (setup_game_toml_text(edited, edits) != edited) std::abort();
    std::string value;
    if (setup_game_toml_value(edited, "vsync", &value) && value != "\"on\"") std::abort();
    return 0;
}
