// trap_crash: the core's one road to a fatal stop, leaving the message in psx_crash.txt first.
#include <cstdio>

#include "core/fatal.h"
#include "debug.h"

extern "C" void trap_crash(const char *msg) {
    if (FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", msg);
        std::fclose(f);
    }
    psx_fatal_halt(msg);
}
