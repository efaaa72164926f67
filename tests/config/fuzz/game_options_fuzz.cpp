// Fuzz target: load_game_options on arbitrary text. It may throw, always with a message.
#include "config.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto file = config_fuzz::put("game_options.toml", data, size);
    config_fuzz::strict([&] { (void)VelkarothV4::load_game_options(file); });
    return 0;
}
