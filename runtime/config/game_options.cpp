// game_options.toml: the game's persistent options, named one- or two-byte values at fixed guest
// addresses that the runtime keeps from one run to the next. The reader is strict; the host shell
// ignores the whole file when it throws.
#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

GameOptions::~GameOptions() = default;

GameOptions load_game_options(const fs::path &file) {
    GameOptions out;
    if (file.empty()) return out;
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec || !fs::exists(st)) return out;

    const toml::value root = read_config_toml(file);
    if (!has(root, "option")) return out;
    for (const toml::value &e : at(root, "option").as_array()) {
        GameOption o;
        o.name = str_at(e, "name");
        o.addr = parse_hex(str_at(e, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name));
        // Judged on the value as written, so that 0x100000001 is not taken for 1.
        const int64_t size = int_at(e, "size");
        if (size != 1 && size != 2)
            failf("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size);
        o.size = static_cast<int32_t>(size);
        if (has(e, "init_store_pc"))
            o.init_store_pc =
                parse_hex(str_at(e, "init_store_pc"), fmt::format("game_options '{}' init_store_pc", o.name));
        if (has(e, "max")) {
            o.max = int_at(e, "max");
            o.min = has(e, "min") ? int_at(e, "min") : 0;
            if (o.max < o.min) failf("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min);
            o.has_range = true;
        }
        out.options.push_back(std::move(o));
    }
    return out;
}

} // namespace VelkarothV4
