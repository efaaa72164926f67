// psx-runtime: the program. Everything happens in the host shell's start-up and run end.
#include "debug.h"
#include "host.h"

int main(int argc, char **argv) {
    // The display commands are the program's: test binaries built from the same libraries with
    // fakes of the GPU or the frame loop leave them out.
    debug_display_commands_install();
    return psx_host_main(argc, argv, PSX_BUILD_IDENTITY);
}
