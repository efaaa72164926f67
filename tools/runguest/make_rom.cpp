// Writes the built-in BIOS back end's 512 KiB ROM image, the file memory_init loads and whose size
// and checksums the back end's descriptor states.
#include <cstdio>

#include "core/builtin_bios.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: psx_builtin_rom OUT.bin\n");
        return 2;
    }
    if (!psx_builtin_bios_write_rom(argv[1])) {
        std::fprintf(stderr, "psx_builtin_rom: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
