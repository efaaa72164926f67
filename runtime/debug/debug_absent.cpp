// Stand-in for the debug server's fatal paths until they are built: a fatal halt prints its
// message and ends the process with status 1.
#include <cstdio>
#include <cstdlib>

#include "debug.h"

u32 g_debug_current_func_addr;

extern "C" {
void psx_fatal_halt(const char *msg) {
    std::fprintf(stderr, "FATAL: %s\n", msg ? msg : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
void psx_crash_trace_dump(const char *, ...) {}
void psx_crash_trace_set_exit_origin(const char *) {}
}
