/* A mod written in C, using the motion interface as plain C sees it. */
#include <string.h>

#include "motion.h"

/* Follows one scalar over two frames and writes the blend at t back through store's memory;
 * the blended value, or -1 when a call refused. */
int motion_c_caller_blend_scalar(u32 address, i32 older, i32 newer, double t, void (*store)(u32, i32)) {
    PSXMotionSet *set = psx_motion_set_create(4);
    PSXMotionStats stats;
    PSXMotionMatrix out;
    const u32 identity = psx_motion_identity(address, 6, 0);
    i32 value = -1;
    if (!set) return -1;
    store(address, older);
    psx_motion_begin(set, 1);
    psx_motion_track(set, 6, address, identity);
    psx_motion_prepare(set, 0, 0);
    store(address, newer);
    psx_motion_begin(set, 2);
    psx_motion_track(set, 6, address, identity);
    if (psx_motion_prepare(set, 0, &stats) == 1 && stats.pairs == 1 &&
        psx_motion_blend_at(set, 6, address, t, &out) == 1) {
        memcpy(&value, &out, sizeof value);
        psx_motion_apply(set, t);
    }
    psx_motion_invalidate(set);
    psx_motion_set_destroy(set);
    return value;
}

/* A capture with no command in it, then a replay asked for outside a render pass: the counters
 * of the history afterwards, packed as captured | unmatched << 8 | replayed << 16. */
u32 motion_c_caller_empty_capture(void) {
    PSXProjectionHistory *h = psx_projection_create(8);
    PSXProjectionStats s;
    if (!h) return 0xffffffffu;
    psx_projection_capture_begin(h);
    psx_projection_capture_end(h, 1, 16.0);
    psx_projection_replay_begin(h, 0x8000);
    psx_projection_replay_end(h);
    psx_projection_stats(h, &s);
    psx_projection_destroy(h);
    return s.captured | s.unmatched << 8 | s.replayed << 16;
}
