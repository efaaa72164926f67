// trap_crash: the core's one road to a fatal stop, leaving a line in psx_crash.txt first.
#include <cstdarg>
#include <cstdio>

#include "core/fatal.h"
#include "debug.h"

extern "C" void trap_crash(const char *fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (FILE *f = std::fopen("psx_crash.txt", "a")) {
        std::fprintf(f, "%s\n", msg);
        std::fclose(f);
    }
    psx_fatal_halt(msg);
}
