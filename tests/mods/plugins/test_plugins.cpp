// The plugins psx-runtime-plugin-test has built in: registered from static constructors, as a
// compiled-in plugin registers itself, one with code and one that only owns function overrides.
// The one with code says on standard output when each of its callbacks first runs, so that a test
// of the program sees its activation, vblanks, sound blocks and disc-change polls. It also counts
// its vblanks and offers a command that writes and reads back guest memory through the host
// interface, both for the debug server.
#include <cstdio>
#include <cstdlib>

#include "mods.h"

namespace {

int s_vblanks;
bool s_mixed, s_asked;
u32 s_scratch; // a word of the mod memory arena

void say(const char *line) {
    std::printf("test.vblank: %s\n", line);
    std::fflush(stdout);
}

int disc_request(i32 *) {
    if (!s_asked) say("asked for a disc change");
    s_asked = true;
    return 0;
}

// "VALUE": the word written to the scratch word, then read back whole, by halves and by bytes.
int memory_command(const char *args, char *out, int size) {
    if (!s_scratch) return 0;
    psx_mod_write_word(s_scratch, u32(std::strtoul(args, nullptr, 16)));
    std::snprintf(out, size_t(size), "at %08X word %08X half %04X byte %02X display %ux%u", s_scratch,
                  psx_mod_read_word(s_scratch), psx_mod_read_half(s_scratch + 2),
                  psx_mod_read_byte(s_scratch + 1), psx_mod_display_width(), psx_mod_display_height());
    return 1;
}

void on_activation() {
    s_vblanks = 0;
    s_mixed = s_asked = false;
    psx_mod_set_disc_request_provider(disc_request);
    if (!s_scratch) s_scratch = psx_mod_alloc_guest_memory(4, 4);
    psx_mod_register_command("test.memory", memory_command);
    say("activated");
}

void on_vblank() {
    psx_mod_counter_add("test.vblank.frames", 1);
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
