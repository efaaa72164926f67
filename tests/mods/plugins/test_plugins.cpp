// The plugins psx-runtime-plugin-test has built in: registered from static constructors, as a
// compiled-in plugin registers itself, one with code and one that only owns function overrides.
// The one with code says on standard output when each of its callbacks first runs, so that a test
// of the program sees its activation, vblanks, sound blocks and disc-change polls.
#include <cstdio>

#include "mods.h"

namespace {

int s_vblanks;
bool s_mixed, s_asked;

void say(const char *line) {
    std::printf("test.vblank: %s\n", line);
    std::fflush(stdout);
}

int disc_request(i32 *) {
    if (!s_asked) say("asked for a disc change");
    s_asked = true;
    return 0;
}

void on_activation() {
    s_vblanks = 0;
    s_mixed = s_asked = false;
    psx_mod_set_disc_request_provider(disc_request);
    say("activated");
}

void on_vblank() {
    if (++s_vblanks == 60) say("60 vblanks");
}

void on_pcm(i16 *, u32 frames) {
    if (!s_mixed && frames > 0) say("mixed a sound block");
    s_mixed = true;
}

const bool registered = [] {
    psx_mod_register_activation_plugin("test.vblank", on_activation);
    psx_mod_register_vblank_plugin("test.vblank", on_vblank);
    psx_mod_register_pcm_plugin("test.vblank", on_pcm);
    VelkarothV4::mod_register_function_override_marker("test.overrides");
    return true;
}();

} // namespace
