/* The memory watches' state, shared by their hooks (watch_hooks.cpp) and their commands
 * (commands_watch.cpp): the watchpoint slots, the read watch's range, the write- and read-trace
 * range tables, the cycle watch and the dirty break. Emulation thread only; nothing is locked. */
#ifndef PSX_DEBUG_WATCH_H
#define PSX_DEBUG_WATCH_H

#include "cpu_state.h"
#include "debug.h"

PSX_EXTERN_C_BEGIN

#define DEBUG_WATCHPOINTS 8
#define DEBUG_WTRACE_RANGES 64
#define DEBUG_RTRACE_RANGES 8
#define DEBUG_CYC_WATCH_RING 1024

typedef struct DebugWatchpoint {
    u32 addr; /* as requested, not masked */
    u8 byte;  /* the byte at addr when the slot was armed */
    i32 active;
} DebugWatchpoint;
extern DebugWatchpoint s_watchpoints[DEBUG_WATCHPOINTS];

extern u32 s_rwatch_lo, s_rwatch_hi; /* RAM offsets, [lo, hi) */

/* Slots 0 .. count - 1 in use, in order; physical. */
extern DebugAddrRange s_wtrace_ranges[DEBUG_WTRACE_RANGES];
extern i32 s_wtrace_range_count;
extern DebugAddrRange s_mmio_rtrace_ranges[DEBUG_RTRACE_RANGES];
extern i32 s_mmio_rtrace_range_count;
extern i32 s_wtrace_boot_range_count, s_wtrace_trans_range_count, s_wtrace_env_ranges;
extern char s_wtrace_env_error[96];

typedef struct CycWatchHit {
    u32 hit_index; /* the hit count before this hit */
    u32 pc;        /* physical */
    u64 cycles;    /* the hit's cycle count, or the cycles from anchor to end with a region */
} CycWatchHit;
extern i32 s_cyc_watch_armed;
extern u32 s_cyc_watch_anchor_raw, s_cyc_watch_end_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_phys;
extern u8 s_cyc_watch_in_region;
extern u64 s_cyc_watch_region_start;
extern u32 s_cyc_watch_max_hits, s_cyc_watch_hits, s_cyc_watch_last_phys;
extern u64 s_cyc_watch_last_cycle;
extern CycWatchHit s_cyc_watch_ring[DEBUG_CYC_WATCH_RING];

extern i32 s_dirty_break_active;
extern u32 s_dirty_break_lo, s_dirty_break_hi; /* guest addresses as requested, [lo, hi) */
extern u64 s_dirty_break_hits;
extern u32 s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

extern u32 g_capture_freeze_frame;

PSX_EXTERN_C_END

#endif
