/* The debug server's diagnostic rings: twelve zero-filled arrays allocated once by the server's
 * start-up, in this order, and never freed. Record n of a ring lives at n mod its capacity; the
 * frame history's records are DebugFrameRecord, the others' layouts belong to the recorders of
 * their command families (record_bytes each until then). Emulation thread only. */
#ifndef PSX_DEBUG_RINGS_H
#define PSX_DEBUG_RINGS_H

#include "psx_types.h"

enum DebugRingId {
    kRingFrameHistory, /* s_frame_history, 36,000 */
    kRingWtrace,       /* s_wtrace, 262,144 */
    kRingWtraceBoot,   /* s_wtrace_boot, 262,144 */
    kRingWtraceAll,    /* s_wtrace_all, 4,194,304 */
    kRingWtraceTrans,  /* s_wtrace_trans, 1,048,576 */
    kRingFnEntry,      /* s_fn_entry, 262,144 */
    kRingFnExit,       /* s_fn_exit, 262,144 */
    kRingCallFocus,    /* s_call_focus, 1,048,576 */
    kRingEvcb,         /* s_evcb_ring, 4,096 */
    kRingMmio,         /* s_mmio_trace, 262,144 */
    kRingGp1,          /* s_gp1_trace, 524,288 */
    kRingMmioRead,     /* s_mmio_rtrace, 262,144 */
    kRingCount
};

typedef struct DebugRing {
    const char *name;
    u64 capacity; /* records */
    u32 record_bytes;
    void *base; /* null until allocated (the server never started, or out of memory) */
} DebugRing;

extern DebugRing s_debug_rings[kRingCount];

/* Allocates, in table order, every ring before end that does not exist yet. */
void debug_rings_alloc_until(int end);

/* One frame of the frame history, as the frame recorder fills it. */
#define DEBUG_FRAME_HISTORY 36000u
#define DEBUG_SNAPSHOTS 4
#define DEBUG_SNAPSHOT_BYTES 128
typedef struct DebugFrameRecord {
    u32 frame;       /* low 32 bits of the frame counter */
    i32 verify_pass; /* -1 not verified, 0 failed */
    i32 diff_count;
    u32 gpr[32];
    u32 hi, lo;
    u32 cop0_sr, cop0_cause, cop0_epc;
    u32 i_stat, i_mask;
    u16 display_x, display_y, display_w, display_h;
    u8 display_disabled;
    u16 pad_buttons, sio_stat, sio_ctrl;
    u32 dispatch_count;
    u64 total_dispatches;
    char last_func[32];
    u32 snapshot_addr[DEBUG_SNAPSHOTS];
    u8 snapshot[DEBUG_SNAPSHOTS][DEBUG_SNAPSHOT_BYTES];
} DebugFrameRecord;

u64 debug_frame_history_count(void); /* the frame counter after the latest record */
static inline DebugFrameRecord *debug_frame_history(void) {
    return (DebugFrameRecord *)s_debug_rings[kRingFrameHistory].base;
}

#endif
