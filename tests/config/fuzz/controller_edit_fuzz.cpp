// Fuzz target: the in-place [controller] edit. When the input is TOML and the edit reports success,
// the result is TOML again with the key set to the value, defined once.
#include <sstream>

#include <toml.hpp>

#include "config.h"
#include "config_toml.h"
#include "fuzz_common.h"

namespace {

// Through the readers' own gate: the library is never handed text they would refuse.
bool parses(const std::string &text, toml::value &root) {
    try {
        root = VelkarothV4::config_detail::parse_toml_text(text, "fuzz.toml");
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string before(reinterpret_cast<const char *>(data), size);
    toml::value root;
    if (!parses(before, root)) return 0;
    const auto file = config_fuzz::put("game.toml", data, size);
    const bool value = size % 2 == 0;
    if (!VelkarothV4::upsert_game_toml_controller_bool(file, "multitap_analog", value)) return 0;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string after = text.str();
    toml::value edited;
    if (!parses(after, edited)) config_fuzz::broken("the edit made a valid file invalid");
    try {
        if (toml::find<bool>(edited, "controller", "multitap_analog") != value)
            config_fuzz::broken("wrong value");
    } catch (const std::exception &) {
        config_fuzz::broken("the key is not readable after the edit");
    }
    return 0;
}
