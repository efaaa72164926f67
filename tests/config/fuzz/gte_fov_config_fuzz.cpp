// Fuzz target: the field-of-view loader on arbitrary settings text. It reads through the
// configuration readers' guards, so it must never throw or crash, and its answer is always a scale
// in (0, 8].
#include "fuzz_common.h"
#include "gte.h"
#include "gte_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto file = config_fuzz::put("settings.toml", data, size);
    double scale = 0.0;
    try {
        scale = psx_projection_scale_load_config(file);
    } catch (...) {
        config_fuzz::broken("psx_projection_scale_load_config threw");
    }
    if (!(scale > 0.0 && scale <= 8.0)) config_fuzz::broken("a scale outside (0, 8]");
    return 0;
}
