/* Dynamic resolution: the renderer's integer internal scale follows the measured cost of a frame.
 * Two controllers judge a window of frames each, the direct one by host frame time while frames are
 * drawn on the emulation thread, the render-thread one by GPU time and ring backpressure; the feed
 * measures each presented frame, holds measurement back when it means nothing, feeds the active
 * controller and applies its level. Emulation thread only.
 *
 * Index
 *   [SECTION] Direct controller          parameters, state, sample, the pure functions over them
 *   [SECTION] Render-thread controller   the same for GPU time and backpressure
 *   [SECTION] Host calls                 the one table the feed reaches the renderer and host through
 *   [SECTION] The module                 g_dynres, the feed, the set-up, forcing and the reports
 *
 * dynres_setup and psx_dynres_summary are declared in host.h, psx_dynres_post_hold there too.
 */
#ifndef PSX_DYNRES_H
#define PSX_DYNRES_H

#include <stdio.h>

#include "gl.h"
#include "gpu.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

#define DYNRES_LEVELS 33 /* per-level tables are indexed by the level, 0..32 */

/* [SECTION] Direct controller ------------------------------------------------------------- */

/* In their stored order; times in seconds, loads as shares of the frame period. */
typedef struct DynresParams {
    double window_s;           /* a window closes when its summed periods reach this */
    double late_ratio;         /* a frame is late above this many periods of wall time */
    double gap_ratio;          /* a frame is a gap above this many periods */
    double gap_hold_s;         /* hold after a gap */
    double busy_load;          /* busy with this load and busy_late late frames */
    int busy_late;             /* late frames that make busy_load busy */
    double busy_pair_load;     /* busy when this window and the previous one are above it */
    double down_target_load;   /* highest predicted load a down step may aim at */
    double down_interval_s;    /* minimum time between two down steps */
    int down_soon_late;        /* late frames that allow a down step sooner */
    double ineffective_ratio;  /* a down step is ineffective below this share of the predicted drop */
    double undo_delay_s;       /* before an ineffective down step is undone */
    double down_block_s;       /* first down-block */
    double down_block_max_s;   /* largest down-block */
    double down_block_reset_s; /* calm after which the down-block starts again at the first value */
    double headroom_load;      /* headroom grows while the next level's predicted load is at most this */
    double headroom_s;         /* headroom that arms an up step */
    double arm_after_up_s;     /* since the last change, when it went up */
    double arm_after_down_s;   /* since the last change, when it went down or none happened */
    double relapse_s;          /* falling back this soon after the up step blocks that level */
    double up_block_s;         /* first per-level up-block */
    double up_block_max_s;     /* largest per-level up-block */
    double up_block_forget_s;  /* a level kept this long forgets its block */
    double share;              /* first scaled share: the part of the cost that grows with pixels */
    double share_rate;         /* learning rate of the scaled share */
    double step_cost_s;        /* first step cost estimate */
} DynresParams;

/* The judgement of the last step: decided on the second window closed after it. */
typedef struct DynresProbe {
    int active, from, to, windows, down;
    double load_before, predicted;
} DynresProbe;

/* One controller; level stays within floor..ceiling and floor <= ceiling <= 32. Times are the
 * caller's clock in seconds; -1e9 means never. */
typedef struct DynresState {
    DynresParams p;
    int floor, ceiling, level, forced; /* forced 0: not forced */
    double scaled_share;
    double win_period, win_busy, win_wall; /* the open window's sums */
    int win_frames, win_late;
    double last_load, last_hz; /* the last closed window */
    int last_late, last_valid;
    double prev_load; /* -1: none */
    double hold_until;
    double headroom;
    int up_armed;
    double last_change;
    int last_change_up;
    double last_down;
    double up_time[DYNRES_LEVELS];          /* last up step into the level */
    double up_blocked_until[DYNRES_LEVELS]; /* no up step into the level before this */
    double up_block_len[DYNRES_LEVELS];     /* the level's next up-block */
    double down_blocked_until, down_block_len, last_ineffective;
    DynresProbe probe;
    int undo_target; /* 0: none */
    double undo_due;
    double step_cost; /* seconds one renderer step takes, estimated */
    u64 downs, ups, undos, relapses, windows, held_windows;
    const char *last_reason; /* a static text */
    double last_reason_t;
} DynresState;

typedef struct DynresSample {
    double period, wall, busy; /* seconds */
    int held;                  /* the frame means nothing: the window starts again */
} DynresSample;

void dynres_default_params(DynresParams *out);
void dynres_init(DynresState *st, const DynresParams *params, int floor, int ceiling,
                 int start);                                                  /* params null: defaults */
int dynres_sample(DynresState *st, double now_s, const DynresSample *sample); /* the level */
void dynres_hold(DynresState *st, double now_s, double seconds);
int dynres_force(DynresState *st, int level); /* 0 or less releases; the level */
void dynres_note_step_cost(DynresState *st, double seconds);
double dynres_up_blocked_s(const DynresState *st, int level, double now_s); /* 0 outside 0..32 */
double dynres_predict(const DynresState *st, double load, int from, int to);

/* [SECTION] Render-thread controller ------------------------------------------------------ */

typedef struct DynrtParams {
    double window_s;          /* summed frame periods of a window */
    double budget_margin;     /* the budget is 1 - this of a period */
    int over_windows;         /* consecutive over-budget windows for an ordinary down step */
    double single_over_load;  /* one over-budget window is enough at this load */
    double queue_full_share;  /* backpressure share that is over budget at any load */
    double calm_share;        /* below this share a window may be guest-bound and gather headroom */
    double slow_wall_ratio;   /* average wall time above this many periods: the guest runs slow */
    double guest_gpu_ratio;   /* slow and GPU below this share of the wall time: guest-bound */
    double headroom_load;     /* headroom grows while the next level's predicted load is at most this */
    double headroom_s;        /* headroom for an up step */
    double up_after_change_s; /* since the last change before an up step */
    double ineffective_ratio; /* a down step is ineffective below this share of the predicted drop */
    double down_block_s;      /* first down-block after a second ineffective step */
    double down_block_max_s;
    double down_block_reset_s;
    double strike_s; /* a first ineffective step is forgotten after this */
    double relapse_s;
    double up_block_s;
    double up_block_max_s;
    double up_block_forget_s;
    double share;
    double share_rate;
    double gap_ratio; /* wall minus blocked time above this many periods is a gap */
    double gap_hold_s;
    double thin_share;   /* thin below this share of frames carrying GPU timing */
    double descent_s;    /* an armed fast descent lapses this long after its first window */
    double descent_load; /* the load a fast descent aims at */
} DynrtParams;

typedef struct DynrtProbe {
    int active, from, to, windows, down;
    double load_before, predicted, bp_before;
} DynrtProbe;

typedef struct DynrtState {
    DynrtParams p;
    int floor, ceiling, level, forced;
    double scaled_share;
    double win_period, win_wall, win_gpu, win_blocked, win_gpu_real; /* real: without generated frames */
    int win_frames, win_gpu_frames;
    double last_load, last_bp, last_guest_hz, last_load_real;
    int last_valid;
    int guest_bound, over, over_count;
    double hold_until;
    double headroom;
    double last_change, last_down;
    double up_time[DYNRES_LEVELS], up_blocked_until[DYNRES_LEVELS], up_block_len[DYNRES_LEVELS];
    double down_blocked_until, down_block_len, last_ineffective;
    DynrtProbe probe;
    int strike_active, strike_level;
    double strike_t;
    int descent_armed, descent_used;
    double descent_deadline; /* 0: its first window has not closed yet */
    u64 downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char *last_reason;
    double last_reason_t;
} DynrtState;

typedef struct DynrtSample {
    double period, wall; /* seconds */
    int frames;          /* frames the render thread measured since the last sample */
    double gpu;          /* their GPU time, generated frames included */
    double blocked;      /* time the emulation thread waited for the ring */
    int held;
    double gen; /* time spent generating in-between frames */
} DynrtSample;

void dynrt_default_params(DynrtParams *out);
void dynrt_init(DynrtState *st, const DynrtParams *params, int floor, int ceiling, int start);
int dynrt_sample(DynrtState *st, double now_s, const DynrtSample *sample);
void dynrt_hold(DynrtState *st, double now_s, double seconds);
int dynrt_force(DynrtState *st, int level);
void dynrt_arm_descent(DynrtState *st);
double dynrt_up_blocked_s(const DynrtState *st, int level, double now_s);
double dynrt_predict(const DynrtState *st, double load, int from, int to);
int dynrt_descent_target(const DynrtState *st, double load, int level);

/* [SECTION] Host calls -------------------------------------------------------------------- */

/* Everything the feed asks of the renderer, the GPU model and the host, so that tests can script
 * them. The default table makes the real calls; the clock is the performance counter. */
typedef struct DynresHostOps {
    u64 (*counter)(void);
    u64 (*frequency)(void); /* counter ticks per second */
    void (*host_ledger)(GlDynresLedger *out);
    void (*dynres_stats)(GlRendererDynresStats *out);
    int (*ceiling)(void);
    int (*step_now)(int level);
    int (*render_thread_active)(void);
    int (*render_thread_measure)(int on);
    void (*render_thread_costs)(u64 out[6]);
    void (*rt_stats)(RtStats *out);
    u64 (*frame_gen_costs)(u64 *generated, u64 *measured, u64 *cost_ns);
    void (*frame_gen_hold)(int kind, double seconds);
    void (*display_info)(GpuDisplayInfo *out);
    int (*game_started)(void);
    int (*mdec_recent)(int hundredths);
    int (*overlay_compile_busy)(void);
    int (*fast_forward)(void);
    void (*window_pixel_size)(int *w, int *h);
    int (*display_px_h)(void); /* the primary display's pixel height; 0 unknown */
} DynresHostOps;

const DynresHostOps *dynres_host_ops_default(void);
void dynres_set_host_ops_for_test(const DynresHostOps *ops); /* null: the default table; the table is not copied */

/* [SECTION] The module -------------------------------------------------------------------- */

/* The one dynamic-resolution record. The feed's memory holds the previous totals it takes growths
 * of; they are meaningful only once prev_t is not 0. */
typedef struct DynresModule {
    u8 enabled;
    DynresState direct;
    DynrtState rt;
    int rt_mode; /* the render-thread controller is active */
    /* the feed's memory */
    u64 prev_t; /* counter ticks; 0: no sample yet */
    GlDynresLedger prev_ledger;
    u64 pacing_total, prev_pacing; /* ticks the vblank road's wall pacer slept */
    u64 prev_rt_costs[6];
    u64 prev_rt_frame_wait_ns, prev_rt_space_wait_ns;
    u64 prev_fg_generated, prev_fg_measured, prev_fg_cost_ns;
    double pending_hold; /* seconds; 0: none */
    int win_w, win_h, win_seen;
    int game_was_started;
    double fg_cost;              /* seconds of one generated frame */
    double fg_pending;           /* generated-frame time not yet attributed */
    double rt_cpu_ms, rt_gpu_ms; /* per frame over the last render-thread window */
    double rt_cpu_ms_sum, rt_gpu_ms_sum;
    u64 rt_frames_sum, rt_gpu_frames_sum;
    /* the step record */
    u64 step_ticks; /* not yet charged to a sample */
    int step_from, step_to;
    double step_ms, step_interval_ms;
    int step_line_due;
    const char *hold_reason; /* shown to tools; "" when none */
    FILE *trace;             /* null: not tracing */
    double trace_t0;
    u64 trace_windows_direct, trace_windows_rt;
} DynresModule;

extern DynresModule g_dynres;

/* After the present, once per vblank: returns at once unless dynamic resolution runs and OpenGL is
 * live. Allocates nothing. */
void dynres_frame_step(void);
void dynres_apply_level(int level);        /* has the renderer draw at level now */
void dynres_note_pacing_wait(u64 ticks);   /* the wall pacer slept this many counter ticks */
void psx_dynres_post_hold(double seconds); /* after a state load or a pause: the next frames are held */
int psx_dynres_force(int level);           /* -1 while off; 0 or less releases; the level applied */
int psx_dynres_status_json(char *buf, size_t size); /* members without braces; snprintf's length */

PSX_EXTERN_C_END

#endif
