// Stand-in for the debug server's diagnostics until they are built: the host frame stamps and
// the profilers record nothing, and a fatal halt prints its message and ends the process with
// status 1.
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
void host_frame_stamp(u32, u32, u32) {}
void starvation_ring_pc_sample(void) {}
void starvation_watchdog_check(void) {}
int guest_cycle_profile_install(void) { return 0; }
void phase_sampler_main(void) {}
}
