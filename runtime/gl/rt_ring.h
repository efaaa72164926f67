/* The render thread's command ring: one producer (the emulation thread) records variable-length
 * records into a power-of-two byte ring, one consumer (the render thread it owns) hands each to
 * an execute callback. It also carries the context hand-over (park, acquire, release), the
 * frames-ahead limit and the counters. It knows nothing of what a record means, nor of GL.
 *
 * Index
 *   [SECTION] Records       the 16-byte header, markers
 *   [SECTION] Start, stop   configuration, lifetime
 *   [SECTION] Producer      reserve, publish, frame end, drain, hand-over (emulation thread only)
 *   [SECTION] Render thread the tick deadline
 *   [SECTION] Queries       any thread
 */
#ifndef PSX_RT_RING_H
#define PSX_RT_RING_H

#include "gl.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Records ----------------------------------------------------------------------- */
/* Every record starts 16-byte aligned. size = 16 + payload rounded up to 16. op 0 is a marker:
 * arg 0 a filler running to the buffer end (seq 0, takes no number), arg 0x8000 a frame end. */
typedef struct RtCommandHeader {
    u32 size;          /* whole record, header included; a multiple of 16 */
    i16 op;            /* 1..42, 0 for markers */
    i16 arg;           /* per-op flag word */
    u32 payload_bytes; /* as requested, before rounding */
    u32 seq;           /* one per command record and frame end, wrapping; 0 for a filler */
} RtCommandHeader;

#define RT_FRAME_END_ARG ((i16)0x8000)

/* [SECTION] Start, stop ------------------------------------------------------------------- */
typedef void (*RtExecFn)(void *user, const RtCommandHeader *header, const void *payload);
typedef void (*RtSetCurrentFn)(void *user, int take); /* 1 make the context current here, 0 let go */
typedef u64 (*RtTickFn)(void *user, u64 now_ns);      /* next wanted run (absolute ns), 0 none */

typedef struct RtConfig {
    u64 ring_bytes;   /* a power of two, at least 1 MiB */
    i32 frames_ahead; /* below 2 becomes 1 */
    RtExecFn exec;
    RtSetCurrentFn set_current;
    void *user;
    RtTickFn tick; /* optional */
} RtConfig;

typedef struct RtAcquireEvent {
    u64 frame;          /* frames produced when it happened */
    u64 ns;             /* how long the acquire took */
    const char *reason; /* a constant text, "?" when none was given */
} RtAcquireEvent;

/* 1 running; 0 refused with nothing changed (null config, already running, null exec or
 * set_current, a size below 1 MiB or not a power of two, no memory, no thread). The calling
 * thread gives up the context (set_current(user, 0)) and the render thread takes it. */
int rt_start(const RtConfig *config);
/* Every published record runs first unless held; the caller owns the context afterwards. */
void rt_stop(void);

/* [SECTION] Producer ---------------------------------------------------------------------- */
/* Payload space of one reserved record, invisible to the consumer until rt_cmd_commit; null when
 * off, op 0, a record is already open, or the record exceeds half the ring (counted dropped).
 * Waits without timeout while the ring is full. */
void *rt_cmd_begin(i16 op, i16 arg, u32 payload_bytes);
void rt_cmd_commit(void); /* nothing when no record is open */
void rt_frame_end(void);  /* a marker, then the frames-ahead limit; while held counts only */
void rt_drain(void);      /* until everything published before the call ran */
/* Drains, parks the render thread and makes the context current here; nothing while held or
 * off. The reason must outlive the ring (a literal). */
void rt_acquire(const char *reason);
void rt_release(void); /* gives the context back; nothing unless held */

/* [SECTION] Render thread ----------------------------------------------------------------- */
void rt_tick_at(u64 ns); /* lowers the tick deadline; ignored off the render thread and for 0 */

/* [SECTION] Queries ----------------------------------------------------------------------- */
int rt_running(void);
int rt_held(void);
int rt_on_render_thread(void);
int rt_frames_ahead(void); /* max(0, produced - consumed - 1) */
u64 rt_render_idle_ns(void);
u64 rt_backpressure_events(void);
u64 rt_now_ns(void);
int rt_acquire_events(RtAcquireEvent *out, int max); /* newest first; at most min(logged, 64, max) */
/* rt_get_stats(RtStats*) is declared in gl.h. */

/* A call from a thread other than the ring's producer (the thread that started it) is a
 * programming error: reported with one line on standard error and refused. 1 when the calling
 * thread is the producer or the ring is off. */
int rt_producer_check(const char *what);

PSX_EXTERN_C_END

#endif
