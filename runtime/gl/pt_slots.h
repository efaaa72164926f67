/* The present thread's slot hand-over: a few picture slots, a FIFO of the ones waiting to be
 * shown and one worker thread that shows them through a callback. Knows nothing of GL; the
 * renderer's callbacks make the worker's context current and copy a slot to the window. */
#ifndef PSX_PT_SLOTS_H
#define PSX_PT_SLOTS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct PtConfig {
    i32 slots;                                         /* 2..4 */
    int (*context)(void *user, int take);              /* take 1: non-zero on success */
    u64 (*present)(void *user, int slot, u64 payload); /* shows the slot; result goes back later */
    void (*dispose)(void *user, u64 result);           /* a result nobody collects; may be null */
    void *user;
} PtConfig;

typedef struct PtStats {
    u64 submits, presents, waits, wait_ns, present_ns_total, present_ns_max;
    i32 slots, queued_high;
} PtStats;

/* 1 when the worker runs and its context callback succeeded; 0 for a null config, a running
 * thread, a null context or present callback, slots outside 2..4, or a failed start. */
int pt_start(const PtConfig *config);
void pt_stop(void); /* shows what is queued, disposes of uncollected results, ends the worker */
/* Queues the producer's current slot with payload and returns the next slot it owns, waiting
 * while none is free; -1 when off (both outputs 0). A null out_prev_result disposes of it. */
int pt_submit(u64 payload, u64 *out_prev_result, u64 *out_wait_ns);
int pt_current(void); /* -1 when off */
void pt_drain_for_test(void);  /* until nothing is queued or being shown */
int pt_running_for_test(void);
void pt_get_stats(PtStats *out); /* zero before the first start; null ignored */

PSX_EXTERN_C_END

#endif
