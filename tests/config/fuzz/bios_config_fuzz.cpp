// Fuzz target: load_bios_config on arbitrary profile text. It may throw, always with a message.
#include "config.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto file = config_fuzz::put("bios.toml", data, size);
    config_fuzz::strict([&] { (void)VelkarothV4::load_bios_config(file); });
    return 0;
}
