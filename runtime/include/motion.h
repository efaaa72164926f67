/* Motion between game frames: values followed in guest memory and blended, and the geometry
 * coprocessor's perspective transforms captured and replayed at an in-between moment. Everything
 * here runs on the emulation thread; guest memory is reached through the mod accessors only.
 *
 * Index:
 *   [SECTION] Records          the fixed-point matrix and the motion-set records
 *   [SECTION] Motion sets      follow values from frame to frame and write blends back
 *   [SECTION] Projection       capture of RTPS / RTPT commands and their replay inside a render pass
 */
#ifndef PSX_MOTION_H
#define PSX_MOTION_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

struct CPUState;

/* [SECTION] Records ---------------------------------------------------------------------------- */

/* The console's MATRIX layout, the same in guest memory and here: rotation row-major in 4.12
 * (4096 = 1.0) at bytes 0..17, translation words at 20, 24 and 28. */
typedef struct PSXMotionMatrix {
    i16 m[9];
    i16 pad;
    i32 t[3];
} PSXMotionMatrix;

/* One tracked value. Types 1, 2 and 7 keep the rotation in v[0..7] and v8, type 1 and 2 the
 * translation in t; the other types use v[0..2] (type 6 only v[0]). */
typedef struct PSXMotionEntry {
    u32 address;
    u32 identity;
    u32 sequence; /* position in the frame's tracking order */
    u8 type;      /* 1..7 */
    u8 spare[3];
    i32 v[8];
    i16 v8;
    u8 spare2[2];
    i32 t[3];
} PSXMotionEntry;

typedef struct PSXMotionPair {
    u32 older;   /* index into the other buffer */
    u32 current; /* index into the current buffer */
} PSXMotionPair;

/* Two frame buffers used in turn; `current` names the newer one. Pairs are in current-entry order. */
typedef struct PSXMotionSet {
    u32 capacity; /* entries per buffer */
    PSXMotionEntry *entries[2];
    u32 count[2];
    i32 frame[2];
    i32 active[2];
    i32 sorted[2];
    i32 current;         /* 0 or 1 */
    i32 previous_active; /* the other buffer was active when the current frame began */
    PSXMotionPair *pairs;
    u32 pair_count;
    i32 frame_delta; /* current frame number minus the other's */
} PSXMotionSet;

typedef struct PSXMotionStats {
    u32 entries; /* in the current frame after merging duplicates */
    u32 pairs;
    u32 rejected;
    u32 unmatched;
    u32 frame_delta;
} PSXMotionStats;

typedef struct PSXMotionLimits {
    double max_motion; /* per frame: distance or difference; 0 or less = unlimited */
    double max_angle;  /* radians; 0 or less = the defaults */
} PSXMotionLimits;

/* Tracked types. */
enum {
    PSX_MOTION_TRANSFORM = 1, /* a matrix: rotation and translation */
    PSX_MOTION_POSITION = 2,  /* a matrix whose translation alone is written back */
    PSX_MOTION_VECTOR32 = 3,  /* three words */
    PSX_MOTION_VECTOR16 = 4,  /* three halfwords */
    PSX_MOTION_ANGLES = 5,    /* three halfword angles, 4096 a turn */
    PSX_MOTION_SCALAR = 6,    /* one word */
    PSX_MOTION_ROTATION = 7   /* nine halfwords */
};

/* [SECTION] Motion sets ------------------------------------------------------------------------ */

u32 psx_motion_identity(u32 a, u32 b, u32 c);        /* FNV-1a 32 over the twelve bytes */
PSXMotionSet *psx_motion_set_create(u32 capacity);   /* null for 0 or a failed allocation */
void psx_motion_set_destroy(PSXMotionSet *set);      /* null is ignored */
void psx_motion_invalidate(PSXMotionSet *set);       /* forget both frames */
void psx_motion_begin(PSXMotionSet *set, i32 frame); /* the other buffer becomes current */
int psx_motion_track(PSXMotionSet *set, u32 type, u32 address, u32 identity); /* 1 recorded */
void psx_motion_read_matrix(u32 address, PSXMotionMatrix *out);
void psx_motion_write_matrix(u32 address, const PSXMotionMatrix *matrix, int with_rotation);
/* Pairs the current frame with the previous one; the pair count. Limits and stats may be null. */
u32 psx_motion_prepare(PSXMotionSet *set, const PSXMotionLimits *limits, PSXMotionStats *stats);
void psx_motion_apply(PSXMotionSet *set, double t); /* t: 0 the older frame, 1 the newer */
/* 1 blended, 0 the current value unblended, 0xffffffff not found; out is matrix-sized. */
u32 psx_motion_blend_at(const PSXMotionSet *set, u32 type, u32 address, double t, PSXMotionMatrix *out);
/* 1 when the rotation was blended, 0 when out is m1. max_angle 0 or less = pi. */
int psx_motion_blend_matrix(const PSXMotionMatrix *m0, const PSXMotionMatrix *m1, double t, double max_angle,
                            PSXMotionMatrix *out);

/* [SECTION] Projection ------------------------------------------------------------------------- */

/* One RTPS or RTPT as the game issued it. */
typedef struct PSXProjectionRecord {
    u64 key;
    u32 vxy0;
    u16 vz0;
    u8 pad0[2];
    u32 vxy1;
    u16 vz1;
    u8 pad1[2];
    u32 vxy2;
    u16 vz2;
    u8 pad2[2];
    u32 call_site; /* return address & 0x1fffffff */
    u32 command;
    PSXMotionMatrix current;  /* rotation and translation when the command ran */
    PSXMotionMatrix previous; /* the matched transform of the previous capture */
    u8 paired;                /* the pair passed the checks */
    u8 spare[7];
} PSXProjectionRecord;

typedef struct PSXProjectionStats {
    u32 captured;
    u32 paired;
    u32 moving;
    u32 unmatched;
    u32 rejected;
    u32 overflow;
    u32 replayed;
} PSXProjectionStats;

typedef struct PSXProjectionHistory PSXProjectionHistory;

PSXProjectionHistory *psx_projection_create(u32 capacity); /* 1..262144 records a capture */
void psx_projection_destroy(PSXProjectionHistory *history);
void psx_projection_invalidate(PSXProjectionHistory *history);    /* the next capture pairs with nothing */
void psx_projection_reset_session(void);                          /* every history invalidated */
void psx_projection_capture_begin(PSXProjectionHistory *history); /* ignored inside a render pass */
/* The GTE's hook: nonzero when it changed the rotation and translation for this command. */
int psx_projection_command(struct CPUState *cpu, u32 command);
/* Pairs the new capture with the previous one, frames game frames older. */
void psx_projection_capture_end(PSXProjectionHistory *history, u32 frames, double max_motion);
void psx_projection_replay_begin(PSXProjectionHistory *history, u32 fraction); /* /65536, in a pass */
void psx_projection_replay_end(PSXProjectionHistory *history);
void psx_projection_stats(const PSXProjectionHistory *history, PSXProjectionStats *out);

PSX_EXTERN_C_END

#endif
