// psx-runtime: the program. Everything happens in the host shell's start-up and run end.
#include "debug.h"
#include "host.h"
#include "mods.h"

// The built-in plugins register from their unit's static constructor, before main; naming one of
// its registrations keeps that unit of the library in the program (test binaries built with fakes
// of the host enhancement readers leave it out).
[[gnu::used]] static void (*const s_builtin_plugins)(void) = psx_register_builtin_speed_plugins;

int main(int argc, char **argv) {
    // The display commands are the program's: test binaries built from the same libraries with
    // fakes of the GPU or the frame loop leave them out.
    debug_display_commands_install();
    return psx_host_main(argc, argv, PSX_BUILD_IDENTITY);
}
