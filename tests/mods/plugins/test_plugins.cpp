// The plugins psx-runtime-plugin-test has built in: registered from static constructors, as a
// compiled-in plugin registers itself, one with code and one that only owns function overrides.
#include "mods.h"

namespace {

void on_vblank() {}

const bool registered = [] {
    psx_mod_register_vblank_plugin("test.vblank", on_vblank);
    VelkarothV4::mod_register_function_override_marker("test.overrides");
    return true;
}();

} // namespace
