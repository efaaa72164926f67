// Fuzz target: load_game_config on arbitrary game.toml text. It may throw, always with a message.
#include "config.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto file = config_fuzz::put("game.toml", data, size);
    config_fuzz::strict([&] {
        const VelkarothV4::GameConfig c = VelkarothV4::load_game_config(file);
        (void)VelkarothV4::overlay_codegen_config_hash(c);
    });
    return 0;
}
