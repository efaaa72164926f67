// What a plain-C launcher cannot reach itself: the session the host starts before the launcher
// runs, and the start-up setting that hides hidden features.
#include <string>

#include "mods.h"

extern "C" int provider_c_start_session_for_test(const char *mods_root) {
    std::string error;
    return VelkarothV4::mod_runtime_initialize(mods_root, "TEST-00001", 0x80010000u, {}, &error) ? 1 : 0;
}

extern "C" void provider_c_hide_hidden_for_test(int hide) {
    VelkarothV4::mod_runtime_set_hide_hidden_features(hide != 0);
}
