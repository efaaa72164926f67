/* Frame generation's private records, shared by its units: the switches and timing inputs, the
 * governors that decide how many generated frames fit into one real frame and when to back off,
 * the status counters, and the camera fit and placement between two recorded real frames.
 *
 * Index
 *   [SECTION] Governors        pure functions on small records
 *   [SECTION] State            switches, timing inputs and the governors' instances
 *   [SECTION] Status counters  what the status text reads while the render thread runs
 *   [SECTION] Camera fit       recorded primitives, the fit and the placement
 *   [SECTION] Frame layers     the recorded drawing of the last real frames and its replay
 *   [SECTION] Runs             the flip handling, the tick and the held real frame
 *   [SECTION] Neighbours       what the setters call in the drawing side
 *
 * Times are seconds on the rt_now_ns clock unless a name says ns. Threads: the setters, the
 * configuration, the holds and the pacing note run on the emulation thread; the governors, the
 * trip, the fit and the counters' updates on the render thread; the status text on the debug
 * server's (the emulation) thread while the render thread runs, so everything it reads is atomic.
 */
#ifndef PSX_FG_INTERNAL_H
#define PSX_FG_INTERNAL_H

#include <atomic>

#include "gl_internal.h"
#include "postfx.h"
#include "present.h"

/* [SECTION] Governors ----------------------------------------------------------------------- */

/* Circuit breaker: a trip opens a back-off; a trip within the repeat window after the last one
 * ended doubles it up to the maximum. */
struct FgBreaker {
    double open_until;  /* generation allowed again from here; -1e30 after init */
    double backoff;     /* in force; 0 = no trip yet */
    double last_end;    /* end of the last back-off; -1e30 after init */
    double base, max;   /* back-off bounds */
    double window;      /* repeat window */
    u32 trips;          /* every trip, also while open */
    const char *reason; /* of the last trip (a literal) */
};

/* Generated-frame cost estimator: a moving estimate, warm-up samples skipped, and a probe that
 * retries one frame after the estimate stayed over budget for the back-off. */
struct FgCost {
    double estimate;   /* 0 = none */
    int samples;       /* accepted */
    int skipped;       /* dropped while cold */
    int probes;        /* started */
    int cold;          /* warm-up samples still to drop */
    int probing;       /* the next accepted sample replaces the estimate */
    double over_since; /* -1 = not over budget */
    double probe_start;
    double backoff; /* time over budget before a probe; also the probe window */
    double backoff_base, backoff_max;
    int spike_cap; /* cap a sample at four times the estimate */
};

/* Ceiling of generated frames per real frame: a trip lowers it below the failing count; it
 * climbs back by one per interval without trips. */
struct FgCeiling {
    int current, max;
    double last_change; /* -1e30 after init */
    double interval;
};

/* Guest frame-boundary pacing. */
struct FgPace {
    double expected; /* next boundary on the grid */
    int started;
};

/* Host refreshes covering one guest frame (1..64, 1.5 % tolerance); 0 for an input that is not a
 * positive finite number. */
int fg_slots(double period, double hz);
double fg_plan_hz(double period, double hz); /* slots / period; hz itself for bad input */
/* Generated frames for one real frame: at most one less than the slots and the ceiling, as many
 * as the budget period x share leaves after the real frame; without a cost 1 when a third is left. */
int fg_plan(double period, double plan_hz, double real_cost, double gen_cost, double share, int ceiling);
double fg_step_s(double period, double hz, int n);    /* interval between generated frames; 0 for bad input */
u64 fg_next_due(u64 due_ns, u64 now_ns, u64 step_ns); /* keeps the grid when on time, else restarts */
double fg_clock_phase(u64 elapsed_ns, u64 step_ns, u64 flip_ns); /* 0: no further frame fits */

void fg_breaker_init(FgBreaker *b, double base, double max, double window);
double fg_breaker_trip(FgBreaker *b, double t, const char *reason); /* the back-off in force */
int fg_breaker_open(const FgBreaker *b, double t);                  /* 1: generation allowed */

void fg_cost_init(FgCost *c, double backoff_base, double backoff_max);
void fg_cost_cold(FgCost *c, int n); /* the next n samples pay for new GL objects: drop them */
void fg_cost_add(FgCost *c, double sample, double budget);
double fg_cost_estimate(FgCost *c, double t, double budget); /* 0: none, or a probe starts */

void fg_ceiling_init(FgCeiling *c, int max, double interval);
void fg_ceiling_trip(FgCeiling *c, int n, double t); /* n: the generated count in force */
int fg_ceiling_get(FgCeiling *c, double t);

int fg_pace_note(FgPace *p, double t, double period, double slack); /* 1: the boundary came late */

/* [SECTION] State --------------------------------------------------------------------------- */
extern std::atomic<int> s_fg_on, s_fg_force, s_fg_reproject; /* switches; reproject: the method */
extern std::atomic<int> s_fg_flip_vb;                        /* vblanks per game flip, 1..4 */
extern std::atomic<double> s_fg_refresh_hz, s_fg_guest_hz;   /* 0 / 59.94 until configured */
extern std::atomic<const char *> s_fg_hold_reason;           /* pending; the next flip takes it */
extern std::atomic<const char *> s_fg_hold_why;              /* last one taken */
extern std::atomic<u64> s_fg_hold_until;                     /* ns; holds only extend it */
extern std::atomic<int> s_fg_late;                           /* a guest boundary came late */
extern std::atomic<double> s_fg_cost_ema_pub;                /* the cost estimate, published */
extern std::atomic<u64> s_fg_generated, s_fg_real_presents;  /* frames shown */
/* The measured costs: odd sequence while the two sums change (fg_gen_cost_note). */
extern std::atomic<u32> s_fg_gen_cost_seq;
extern std::atomic<u64> s_fg_gen_measured, s_fg_gen_cost_ns;

/* Render thread only. The breaker follows the method (s_fg_brk_init = method + 1, 0 = never);
 * the estimator and the ceiling are set up once on first use. */
extern FgBreaker s_fg_brk;
extern int s_fg_brk_init;
extern FgCost s_fg_cost;
extern u8 s_fg_cost_init;
extern FgCeiling s_fg_ceil;
extern u8 s_fg_ceil_init;
extern FgPace s_fg_pace; /* emulation thread */
/* The running generation run as the tick keeps it: pending, and its planned count. */
extern u8 s_fg_pending;
extern int s_fg_n;

void fg_breaker_follow_method(void); /* re-initialises the breaker after a method change */
FgCost *fg_cost_ready(void);         /* set up on first use; spike cap from the method */
FgCeiling *fg_ceiling_ready(void);
void fg_trip(const char *reason); /* "guest late" or "queue backed up": breaker and ceiling */
/* Share of the guest period left to the real frame while vb vblanks make one flip and cost is
 * one generated frame's; 1 when nothing is generated, else within 0.35..1. */
double fg_real_share(int vb, double guest_hz, double refresh_hz, double cost, double swap);
void fg_gen_cost_note(u64 ns);   /* one generated frame's measured cost into the sums */
void fg_publish_governors(void); /* the records' figures for the status text */
void fg_reset_for_test(void);    /* every switch, record and counter as at start */
/* The render thread's real-frame costs (seconds, moving averages it keeps). */
extern std::atomic<double> s_fg_real_ema, s_fg_real_gpu_ema;

/* [SECTION] Status counters ----------------------------------------------------------------- */
/* A short text the render thread replaces while another thread reads it: a reader always gets a
 * whole, terminated text (the newest or the one before). */
struct FgPubText {
    static constexpr int kBytes = 96;
    std::atomic<u32> seq{0};
    std::atomic<u64> words[kBytes / 8]{};
    std::atomic<const char *> literal{nullptr}; /* when set, the text is this literal */
    void set_literal(const char *text);
    void set_text(const char *text); /* copied, cut at kBytes - 1 */
    void get(char out[kBytes]) const;
};

/* What the flip handling, the tick and the reprojection count, and the figures of the records
 * they own, published for the status text. Relaxed atomics: a torn snapshot across members is
 * accepted, a torn member is not. */
struct FgDiag {
    std::atomic<u64> flips{0}, dups{0}, flushed{0}, not_planned{0};
    std::atomic<int> last_n{0}, last_slots{0};
    std::atomic<u32> trips_late{0}, trips_backed_up{0}, trips_behind{0};
    std::atomic<u64> ignored_late{0}, ignored_bp{0};
    std::atomic<u64> np[4]{}; /* not planned: breaker open, stale, held, no room */
    std::atomic<u64> end_ahead{0}, end_bp{0}, end_phase{0};
    std::atomic<u64> rejected{0}, skip_unplaced{0};
    std::atomic<const char *> reject_why{nullptr};
    FgPubText noplan_why;
    std::atomic<double> gen_cpu_ms{0}, gen_gpu_ms{0}, match_ms{0};
    std::atomic<u32> src_seen{0}; /* camera-source records seen */
    /* Reprojection. */
    std::atomic<u64> rp_older{0}, reprojected{0}, reproject_fallback{0};
    std::atomic<double> pz_scale{0}, rp_depth_ms{0}, rp_warp_ms{0};
    std::atomic<u32> rp_zn{0};
    /* The breaker, the estimator and the ceiling (fg_publish_governors). */
    std::atomic<int> brk_init{0};
    std::atomic<double> brk_open_until{-1e30};
    std::atomic<u32> brk_trips{0};
    std::atomic<const char *> brk_reason{nullptr};
    std::atomic<u32> cost_samples{0}, cost_cold{0}, cost_probes{0};
    std::atomic<int> ceiling{15};
    /* The last camera fit and its trial placement (fg_publish_fit). */
    std::atomic<u32> fit_prims{0}, fit_views{0}, fit_pairs{0}, fit_inliers{0};
    std::atomic<u32> place[4]{}; /* camera, object, neighbour, unchanged */
    std::atomic<u32> clamped{0}, guessed{0};
    std::atomic<double> cam_w{1}, cam_shift{0};
    std::atomic<int> verdict_ok{0};
};
extern FgDiag s_fg_diag;

/* [SECTION] Camera fit ---------------------------------------------------------------------- */
/* One primitive of a frame layer, coordinates relative to the display origin (31 words). */
struct FgPrim {
    u32 op;        /* index of its operation in the layer */
    u32 key;       /* fg_hash of the relative draw area seeded with the content hash */
    u32 view;      /* fg_hash of the relative draw area: the view key */
    float area[4]; /* draw area x0, y0, x1, y1 */
    u32 src[3];    /* vertex source keys; 0 = none */
    float x[3], y[3];
    float v[9]; /* view-space X, Y, Z of each vertex */
    float h[3]; /* projection-plane distance of each vertex */
    float z[3]; /* depth-triangle values */
};
/* A growable list: the first growth makes room for 1024, then it doubles. */
struct FgPrims {
    FgPrim *items;
    u32 count, cap;
};
void fg_prims_reset(FgPrims *l); /* empty, storage kept */
void fg_prims_free(FgPrims *l);
int fg_prims_add(FgPrims *l, const FgPrim *p); /* 0: no memory, list unchanged */
u32 fg_hash(u32 h, const u32 *words, int n);   /* FNV-1a over each word's bytes, low byte first */

struct FgCamParams {
    int iterations;
    float tol;         /* inlier residual in screen pixels at the vertex's depth */
    float share;       /* minimum inliers as a share of the pairs */
    u32 min_count;     /* minimum pairs and inliers of a view */
    float max_turn;    /* radians */
    float max_move;    /* share of the view's median depth */
    float obj_tol;     /* an object vertex moves at most this share of its depth plus 1 */
    int allow_partial; /* accept when at least one view succeeded */
    int method;        /* copied into the result */
};
void fg_cam_defaults(FgCamParams *p);

struct FgCamView {
    u32 key;     /* view key */
    u32 sources; /* distinct source vertices of the fitted-to layer */
    u32 pairs, inliers;
    int accepted;
    float rect[4]; /* display-relative draw area of its first primitive */
    double q[4];   /* w, x, y, z; w >= 0; the identity unless accepted */
    double t[3];
    const char *reason;
};
/* to ~ R(q) from + t per view. */
struct FgCamFit {
    int accepted;
    int method;
    const char *reason; /* null until the fit or a view of at least min_count primitives fails */
    u32 views;
    u32 prims;            /* primitives of the fitted-to layer */
    u32 placed[4];        /* vertices by kind: camera, object, neighbour, unchanged */
    u32 clamped, guessed; /* of the last placement */
    FgCamView view[4];
};

enum { FG_KIND_UNCHANGED = 0, FG_KIND_CAMERA = 1, FG_KIND_OBJECT = 2, FG_KIND_NEIGHBOUR = 3 };
/* One per vertex of the fitted-to layer, three per primitive. */
struct FgVertexSource {
    u8 kind;
    i8 view;   /* -1 none */
    u8 paired; /* its key and position are among the view's pairs */
    u8 spare;
    float partner[3]; /* view-space position in the other frame (objects) */
};
struct FgSourceRecord {
    u32 key;
    float x, y, z, h;
};

int src_cmp(const FgSourceRecord *a, const FgSourceRecord *b);
/* The distinct keyed vertices of one view, sorted; out and tmp hold three records per primitive. */
u32 gather(const FgPrims *l, u32 view_key, FgSourceRecord *out, FgSourceRecord *tmp);
/* Least-squares rigid motion over the n indexed pairs (to ~ R from + t): q w, x, y, z, then t;
 * 0 when degenerate. */
int fit_rigid(const float *from_xyz, const float *to_xyz, const u32 *idx, u32 n, double *out);
/* The fit's sampling generator: the next three pair indices from its state. */
void fg_sample_triple(u32 *state, u32 pairs, u32 out[3]);
/* Fits each view and classifies every vertex of to (verts: three per primitive of to); returns
 * out->accepted. Working arrays are allocated per call. */
int fg_cam_fit(const FgPrims *from, const FgPrims *to, const FgCamParams *p, FgCamFit *out,
               FgVertexSource *verts);
/* Screen positions at fraction s (1 = to itself, 0 = the from frame's camera and objects), three
 * floats per primitive each; margins (4 per view: left, top, right, bottom) when given. */
void fg_cam_place(const FgPrims *prims, FgCamFit *fit, const FgVertexSource *verts, double s, float *px,
                  float *py, float *margins);
int fg_view_affine(const FgCamFit *fit, int view, double s, float m[9], float t[3]);
int fg_view_affine_older(const FgCamFit *fit, int view, double s, float m[9], float t[3]);
/* Key-less primitives (HUD, sprites) of a slid towards their match in b. */
int fg_hud_lerp(const FgPrims *a, const FgPrims *b, double s, float *px, float *py, float tol);
void fg_hud_match(const FgPrims *a, const FgPrims *b, float tol, u8 *flags);
void fg_publish_fit(const FgCamFit *fit); /* the fit's figures for the status text */
/* The fit's and the placement's working memory: null when refused. */
void *fg_alloc(size_t bytes);
void fg_alloc_fail_for_test(int nth);   /* the nth allocation from now is refused; 0: none */
u64 fg_alloc_bytes_for_test(int reset); /* bytes handed out since the last reset */
u64 fg_alloc_calls_for_test(void);      /* allocations handed out, ever */

/* [SECTION] Frame layers -------------------------------------------------------------------- */
/* One real frame's executed back-end records (render thread). The op store holds, per record, a
 * u16 op, u16 draw flags, u32 payload bytes and the payload padded to 4; offs[i] is record i's
 * byte offset. prims is built from the raw triangles at the close; map[i] is the primitive of
 * record i or -1. Storage grows by doubling and is kept for the whole run. */
struct FgLayer {
    u8 *ops;
    u64 used, cap;
    u32 *offs;
    u32 nops, offs_cap;
    FgPrims prims;
    i32 *map;
    u32 map_cap;
    i32 state[27]; /* the drawing state when the layer began (fg_state_apply's order) */
    i32 valid;
    i32 wide;           /* presented from the wide surface */
    i32 dx, dy, dw, dh; /* display rectangle in VRAM */
    i32 wide_w, wide_off, scale;
    i32 filter, f43; /* the present's filter and 4:3 flags */
};
/* A triangle as it was recorded, in VRAM coordinates. */
struct FgRawPrim {
    u32 op, hash;
    u32 key[3];
    float x[3], y[3];
    float v[9], h[3];
    float z[3];
    i32 area[4];
};
struct FgRect {
    i32 x, y, w, h;
};
enum { FG_STATE_WORDS = 27 };

extern FgLayer s_fg_l[4];
extern int s_fg_cur, s_fg_newer, s_fg_older; /* -1: none */
extern int s_fg_pa, s_fg_pb, s_fg_k;         /* the pending pair and the next generated frame */
extern int s_fg_cur_buf;                     /* display buffer of the layer being recorded; -1 none */
extern u8 s_fg_partial, s_fg_broken;
extern FgRect s_fg_buf[4]; /* display buffers seen, oldest first */
extern int s_fg_nbuf;
extern FgRawPrim *s_fg_raw;
extern u32 s_fg_nraw, s_fg_raw_cap;
extern u8 s_fg_src_valid;
extern u8 s_fg_src[84];
/* Growth failures, by what could not grow: op store or offsets, raw list, map or primitives,
 * replay positions, run records. */
extern u64 s_fg_grow_failed[5];

/* Executor hook for every record while frame generation is on (before it runs). */
void fg_record(int op, int arg, const u8 *payload, u32 bytes);
void fg_rotate(void); /* close the recorded layer into the history and start the next */
void fg_layer_start(FgLayer *l);
/* Grows *p to hold need elements of elem bytes (first, then doubling); 0 when refused. */
int fg_grow(void **p, u64 *cap, u64 need, u64 first, size_t elem);
void fg_grow_fail_for_test(int nth); /* the nth growth from now is refused; 0: none */
int fg_rect_overlap(const i32 area[4], const FgRect &r);
void fg_snapshot(i32 out[27]);

/* Replay positions and the fit they follow. */
extern FgCamFit s_fg_fit;
extern FgVertexSource *s_fg_verts;
extern u64 s_fg_verts_cap; /* primitives */
extern float *s_fg_px, *s_fg_py;
extern u64 s_fg_pos_cap; /* primitives */
extern float s_fg_margin[16];
int fg_positions_ready(u64 prims); /* s_fg_px, s_fg_py hold three floats per primitive */

void fg_replay(const FgLayer *older, const FgLayer *layer, double t, GLuint wide_fbo);
void fg_replay_backend_set_for_test(const GpuRenderBackend *b); /* the replay draws through b; null: GL */
void fg_state_apply(const i32 state[27], u32 wide_cur);
void fg_compose(const FgLayer *layer, GLuint wide_fbo, GLuint wide_tex, int filter, int f43);
void fg_blit2(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h);
int fg_surfaces_ensure(int wide); /* 0: a surface could not be had */
void fg_surface_warm(GLuint fbo);
/* Generation surfaces: hi-res and wide, each with its scale (0: not built). */
extern GLuint s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb, s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb;
extern int s_fg_hr_S, s_fg_w_S, s_fg_w_w;

/* [SECTION] Runs ---------------------------------------------------------------------------- */
extern u64 s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due, s_fg_last_gen_ns;
extern u8 *s_fg_real_p;
extern u64 s_fg_real_cap, s_fg_real_bytes;
extern int s_fg_real_op;
extern int s_fg_src_older;
extern u8 s_fg_have_last; /* a flip was seen */

/* Before a present record (ops 31, 32) while frame generation is on: 1 when it took the present
 * over (it shows the real frame itself later). */
int fg_present_record(int op, const u8 *payload, u32 bytes, int stale);
void fg_present_real(void); /* the held real frame now; ends the pending run */
/* One generated frame of the pending pair at phase into the window's back buffer (not swapped);
 * 0 when a check failed and nothing was drawn. */
int fg_make_frame(double phase);
void fg_run_reset_for_test(void); /* no run, no history, no display buffers */
/* The render thread gives its context away: a pending run ends now, the layers are broken. */
void fg_context_release(void);
/* The ring's counters the flip handling and the tick read; a test may put its own. */
struct FgRingCounters {
    u64 (*backpressure_events)(void);
    int (*frames_ahead)(void);
    u64 (*wait_ns)(void); /* frames-ahead waits plus space waits */
};
void fg_ring_counters_set_for_test(const FgRingCounters *c); /* null: the ring's */
/* The real frame's and the swap's costs the plan reads, in seconds, instead of the measured ones,
 * which a crowded machine makes anything; a negative real cost: measured again. */
void fg_costs_pin_for_test(double real_s, double swap_s);

/* [SECTION] Neighbours ---------------------------------------------------------------------- */
/* The drawing side's resources, which the setters drop (GL context current). */
void fg_layers_reset(void);  /* four layers invalid, last flip forgotten, current layer restarted */
void fg_surfaces_free(void); /* generation surfaces and the kept real frame */
void rp_free(void);          /* reprojection resources */
void fg_context_forget(void); /* the context went: every frame-generation name with it */

/* [SECTION] Depth reprojection -------------------------------------------------------------- */
/* 1: the reprojection programs exist; a failure to build them switches the method to redraw. */
int rp_resources(void);
/* The newer layer's picture warped along its depth to phase (the older one filling holes) into
 * target at native (x, y0, w, rows) times scale; wide_off is the newer frame's wide offset (x is
 * then 0 and w the wide width). 0 when it cannot: the frame is redrawn from the real picture. */
int fg_reproject(const FgLayer *newer, const FgLayer *older, double phase, GLuint target, int x, int y0,
                 int w, int rows, int wide_off, int scale);
/* The flip handling's copy of the newer frame's displayed area into the snapshot slot not
 * written last (flushes the batches first). */
void rp_snapshot_take(const FgLayer &newer);
int rp_snapshot_holds(int layer);     /* a snapshot slot holds this layer's picture */
void rp_snapshot_forget(int layer);   /* the layer is recorded again: its picture is gone */
double rp_pz_scale(const FgLayer *l); /* median view depth over depth-triangle value; 1.0 when few */
int rp_build_older(const FgLayer *newer, const FgLayer *older, float xoff, int zw, int zh, double largest);
int rp_push_quad(u64 *vertices, float x0, float y0, float x1, float y1); /* a class-0 rectangle; 0: no room */
int rp_float_cmp(const void *a, const void *b);
int rp_vm_cmp(const void *a, const void *b);
/* Primitive index of prims (the fitted-to layer, s_fg_verts beside it) moves otherwise than its
 * view's camera explains. */
int rp_is_car(const FgPrims *prims, u32 index);
extern u8 *s_rp_needle; /* one flag per primitive of the newer layer: a moving HUD needle */
extern u64 s_rp_needle_n, s_rp_needle_cap;
extern u8 s_fg_replay_objects_only;    /* the replay draws only needles and moving objects */
extern u8 s_fg_reprojected_now;        /* the picture being composed was reprojected */
void rp_program_fail_for_test(int on); /* the warp program does not build */
void rp_warp_in_vertex_stage_for_test(int on); /* the warp as one vertex-stage program over every cell */
u64 rp_bytes_for_test(void);           /* the rasters' and snapshots' bytes */
/* The unplaced-area limit read again from PSX_FG_MAX_UNPLACED. */
void fg_max_unplaced_reread_for_test(void);

#endif
