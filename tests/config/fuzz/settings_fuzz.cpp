// Fuzz target: the tolerant settings reader never throws, and what the writer makes of whatever it
// read is a file the reader accepts again with the same settings.
#include "config.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace VelkarothV4;
    const auto file = config_fuzz::put("settings.toml", data, size);
    UserSettings s;
    try {
        s = load_user_settings(file);
    } catch (...) {
        config_fuzz::broken("load_user_settings threw");
    }
    if (s.parse_error) return 0;
    const auto out = config_fuzz::scratch() / "written.toml";
    try {
        if (!save_user_settings(out, s)) config_fuzz::broken("save_user_settings failed");
        const UserSettings back = load_user_settings(out);
        if (back.parse_error) config_fuzz::broken("the writer produced a file the reader rejects");
        // The writer drops turbo_loads and writes player 1's dead zone as the common one; anything
        // else must come back as it was read. fov_scale is written with six digits (and may be NaN,
        // which equals nothing), so it is compared apart.
        UserSettings want = s, got = back;
        want.turbo_loads = {};
        if (want.pad_deadzone.present[0]) want.deadzone.value = want.pad_deadzone.value[0];
        if (want.fov_scale.present != got.fov_scale.present) config_fuzz::broken("fov_scale lost");
        want.fov_scale = got.fov_scale = {};
        if (!(got == want)) config_fuzz::broken("settings changed on the way through the writer");
    } catch (...) {
        config_fuzz::broken("the writer or the second read threw");
    }
    return 0;
}
