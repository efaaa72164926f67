// The memory watches' hooks and state: the RAM read watch that feeds the frame recorder's read
// records, the MMIO trace hooks (which record nothing), the state of the cycle watch and the
// one-shot dirty break that their commands arm, and the start-up arming the server's start-up
// hands them.
#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "debug_internal.h"
#include "debug_watch.h"

PSX_SWITCH_DEFINE(g_ram_read_watch_active);

DebugWatchpoint s_watchpoints[DEBUG_WATCHPOINTS];
u32 s_rwatch_lo, s_rwatch_hi;
DebugAddrRange s_wtrace_ranges[DEBUG_WTRACE_RANGES];
i32 s_wtrace_range_count;
DebugAddrRange s_mmio_rtrace_ranges[DEBUG_RTRACE_RANGES];
i32 s_mmio_rtrace_range_count;
i32 s_wtrace_boot_range_count, s_wtrace_trans_range_count, s_wtrace_env_ranges;
char s_wtrace_env_error[96];

i32 s_cyc_watch_armed;
u32 s_cyc_watch_anchor_raw, s_cyc_watch_end_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_phys;
u8 s_cyc_watch_in_region;
u64 s_cyc_watch_region_start;
u32 s_cyc_watch_max_hits = 16, s_cyc_watch_hits, s_cyc_watch_last_phys = 0xFFFFFFFFu;
u64 s_cyc_watch_last_cycle = ~0ull;
CycWatchHit s_cyc_watch_ring[DEBUG_CYC_WATCH_RING];

i32 s_dirty_break_active;
u32 s_dirty_break_lo, s_dirty_break_hi;
u64 s_dirty_break_hits;
u32 s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

u32 g_capture_freeze_frame;

extern "C" {

// [SECTION] Hooks ------------------------------------------------------------------------------

void debug_server_trace_ram_read_watch(u32 phys, u32 value) {
    if (phys < s_rwatch_lo || phys >= s_rwatch_hi) return;
    debug_read_record_push(4, phys, value, 0, 0, psx_get_cycle_count());
}

// The MMIO traces keep nothing in this build: their rings stay empty.
void debug_server_trace_mmio_read(u32, u32, int) {}
void debug_server_trace_mmio_write(u32, u32, int) {}

// [SECTION] Start-up arming --------------------------------------------------------------------

void debug_read_watch_arm(u32 lo, u32 hi) {
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    g_ram_read_watch_active = hi > lo;
}

void cyc_watch_arm(u32 pc, u32 end, u32 max_hits) {
    s_cyc_watch_armed = 0;
    s_cyc_watch_anchor_raw = pc;
    s_cyc_watch_anchor_phys = pc & 0x1FFFFFFFu;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_max_hits = max_hits < 1                      ? 1
                           : max_hits > DEBUG_CYC_WATCH_RING ? DEBUG_CYC_WATCH_RING
                                                             : max_hits;
    s_cyc_watch_hits = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    s_cyc_watch_armed = 1;
}

// The built-in ranges; the boot and transition rings start with one range each.
void wtrace_ranges_set(const DebugAddrRange *ranges, int count) {
    const int n = count < 0 ? 0 : count > DEBUG_WTRACE_RANGES ? DEBUG_WTRACE_RANGES : count;
    for (int i = 0; i < n; ++i)
        s_wtrace_ranges[i] = ranges[i];
    s_wtrace_range_count = n;
    s_wtrace_boot_range_count = 1;
    s_wtrace_trans_range_count = 1;
    s_wtrace_env_ranges = 0;
    s_wtrace_env_error[0] = '\0';
}

void rtrace_ranges_set(const DebugAddrRange *ranges, int count) {
    const int n = count < 0 ? 0 : count > DEBUG_RTRACE_RANGES ? DEBUG_RTRACE_RANGES : count;
    for (int i = 0; i < n; ++i)
        s_mmio_rtrace_ranges[i] = ranges[i];
    s_mmio_rtrace_range_count = n;
}

void wtrace_boot_ranges_set(const DebugAddrRange *, int count, const char *error) {
    const int n = count < 0 ? 0 : count;
    s_wtrace_boot_range_count += n;
    s_wtrace_trans_range_count += n;
    s_wtrace_env_ranges = n;
    std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "%s", error ? error : "");
}

void debug_watchpoints_clear(void) { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }

} // extern "C"
