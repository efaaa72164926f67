// Stand-in for the debug server's diagnostics until they are built: the memory and MMIO traces
// and the host frame stamps record nothing, what the server's start-up arms keeps nothing, and a
// fatal halt prints its message and ends the process with status 1.
#include <cstdio>
#include <cstdlib>

#include "debug.h"

u32 g_debug_current_func_addr;
PSX_SWITCH_DEFINE(g_ram_read_watch_active);

extern "C" {
void psx_fatal_halt(const char *msg) {
    std::fprintf(stderr, "FATAL: %s\n", msg ? msg : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
void psx_crash_trace_dump(const char *, ...) {}
void psx_crash_trace_set_exit_origin(const char *) {}
void debug_server_trace_mmio_read(u32, u32, int) {}
void debug_server_trace_mmio_write(u32, u32, int) {}
void debug_server_trace_ram_read_watch(u32, u32) {}
void host_frame_stamp(u32, u32, u32) {}
void starvation_ring_pc_sample(void) {}
void starvation_watchdog_check(void) {}
int guest_cycle_profile_install(void) { return 0; }
void phase_sampler_main(void) {}
void debug_read_watch_arm(u32, u32) {}
void pc_probe_reset(u32) {}
void pc_probe_parse_list(const char *) {}
void pc_probe_arm_qv_intro_defaults(void) {}
void pc_probe_arm_qv_intro_ot_defaults(void) {}
void pc_probe_arm_qv_intro_wood_defaults(void) {}
void pc_probe_arm_qv_intro_depth_defaults(void) {}
void pc_probe_arm_qv_intro_wood_dl_defaults(void) {}
int pc_probe_count(void) { return 0; }
void pc_probe_set_armed(int) {}
void cyc_watch_arm(u32, u32, u32) {}
void wtrace_ranges_set(const DebugAddrRange *, int) {}
void rtrace_ranges_set(const DebugAddrRange *, int) {}
void wtrace_boot_ranges_set(const DebugAddrRange *, int, const char *) {}
void debug_watchpoints_clear(void) {}
}
