/* The frame loop's diagnostics: small fixed records and rings written on the frame's paths and read
 * by tools. */
#ifndef PSX_HOST_DIAG_H
#define PSX_HOST_DIAG_H

#include <stddef.h>

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Stereo shed policy -------------------------------------------------------------- */

/* Whether the stereo path skips an eye pair that would not fit its budget, reusing the last one,
 * with a real render forced at bounded intervals. Times are host milliseconds from the caller. */
typedef struct StereoShedPolicy {
    int enabled;
    double budget_ms;
    double probe_ms;
    int max_streak;
    double hysteresis;
    double avg_ms;
    int in_streak;
    int probe_pending;
    int streak_sheds;
    u64 streak_start_ms;
    u64 last_pair_ms;
    int have_last_pair;
    u64 pairs;
    u64 total_sheds;
} StereoShedPolicy;

void stereo_shed_policy_init(StereoShedPolicy *policy);
void stereo_shed_policy_configure_from_env(StereoShedPolicy *policy);
void stereo_shed_policy_set_budget(StereoShedPolicy *policy, double ms);
void stereo_shed_policy_reset(StereoShedPolicy *policy);
int stereo_shed_policy_should_shed(StereoShedPolicy *policy, u64 now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy *policy, double cost_ms, u64 now_ms, int presented);
int stereo_shed_policy_streak_sheds(const StereoShedPolicy *policy);
u32 stereo_shed_policy_streak_ms(const StereoShedPolicy *policy, u64 now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy *policy);
u64 stereo_shed_policy_pair_age_ms(const StereoShedPolicy *policy, u64 now_ms);

/* [SECTION] Latency ring (its writers are declared in host.h) ------------------------------- */

/* JSON texts over the newest frames (0 or less: 240 for the summary, 120 for the dump); each
 * returns the length snprintf reports. */
int latency_ring_summary_json(char *buf, int size, int frames);
int latency_ring_dump_json(char *buf, int size, int frames);
/* Tests: the clock the stamps come from (null: the host's) and an empty ring. */
void latency_ring_set_clock_for_test(u64 (*now)(void), u64 ticks_per_second);
void latency_ring_clear_for_test(void);

/* [SECTION] Video telemetry (the presenters' reports are declared in host.h) --------------- */

/* Intervals between successful presents over a window, in microseconds. */
typedef struct PsxPresentCadence {
    int valid;
    u32 swaps;
    double span_ms;
    double fps;
    u32 mean_us, p50_us, p95_us, p99_us, max_us;
    u32 hitches; /* intervals longer than 1.5 x p50 */
} PsxPresentCadence;

void psx_video_telemetry_present_at(int ok, u64 time_us); /* steady-clock microseconds */
/* window_ms 0 or less: every held interval; reset: the next present starts a fresh history. */
void psx_video_telemetry_cadence(int window_ms, int reset, PsxPresentCadence *out);
int psx_video_telemetry_cadence_json(int window_ms, int reset, char *buf, int size); /* members only */
void psx_video_telemetry_clear_for_test(void);

/* [SECTION] Present image ring ------------------------------------------------------------- */

/* Thumbnails 120 rows high and 1..720 wide of the last 600 presents, in RGB565. The store
 * (103,680,000 bytes) is allocated on first use unless PSX_PRESENT_IMAGE_RING starts with "0". */
int present_image_ring_thumb_w(int width, int height); /* 0 when a side is not positive */
int present_image_ring_accepting(void);
/* A ready thumbnail of 120 RGBA8 rows row_step bytes apart (bottom_up: the last row first). */
void present_image_ring_push(int frame, const u8 *rgba_rows, int width, int row_step, int bottom_up);
/* A whole picture of 32-bit pixels (bytes blue, green, red, alpha), row_step in pixels, box-averaged. */
void present_image_ring_push_argb(int frame, const u32 *pixels, int width, int height, int row_step);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen(void);
int present_image_ring_span(int *out_oldest_frame, int *out_newest_frame, int *out_count); /* the count */
int present_image_ring_sequence_span(int *out_oldest_seq, int *out_newest_seq);            /* the newest */
/* 1 and a malloc'd RGB8 picture of width x 120 (the caller frees it), or 0. */
int present_image_ring_get_rgb(int frame, u8 **out_pixels, int *out_w, int *out_h);
int present_image_ring_get_sequence_rgb(int seq, u8 **out_pixels, int *out_w, int *out_h, int *out_frame);
/* Tests: an empty, undecided ring whose store comes from alloc (null: calloc). */
void present_image_ring_reset_for_test(void *(*alloc)(size_t));

/* [SECTION] GPU timeline (its note is declared in host.h) ---------------------------------- */

/* One event: the guest cycle count and the low 32 bits of the host frame count at the note (compare
 * frames by wrap-safe differences), two kind-specific values and the kind (1..9). */
typedef struct GpuTimelineEntry {
    u64 cycle;
    u32 frame;
    i32 a, b;
    u8 kind;
    u8 reserved[3];
} GpuTimelineEntry;

void gpu_timeline_set_frozen(int on); /* frozen: notes are dropped */
u64 gpu_timeline_total(void);
/* 1 and the entry when seq is below the total and at most 32,768 behind it, else 0. */
int gpu_timeline_get(u64 seq, GpuTimelineEntry *out);
const char *gpu_timeline_kind_name(int kind); /* "?" outside 1..9 */
void gpu_timeline_clear_for_test(void);

/* [SECTION] Frame trace ----------------------------------------------------------------------- */

/* One record per attempted stereo eye pair: stage times and what became of the pair. Off unless
 * PSX_FRAME_TRACE is set and does not start with "0"; PSX_FRAME_TRACE_CAP (64..4096, rounded up to
 * a power of two) sets the ring's capacity, 2048 by default. */
#define PSX_FRAME_TRACE_STAGES 29
enum {
    PSX_FRAME_TRACE_PUBLISHED = 0x001,
    PSX_FRAME_TRACE_STALE = 0x002,
    PSX_FRAME_TRACE_SHED = 0x004,
    PSX_FRAME_TRACE_FAILED = 0x008,
    PSX_FRAME_TRACE_XR_EMPTY = 0x010,
    PSX_FRAME_TRACE_SCENE = 0x020,
    PSX_FRAME_TRACE_IO = 0x040,
    PSX_FRAME_TRACE_NO_TELEMETRY = 0x080,
    PSX_FRAME_TRACE_BASELINE_REUSED = 0x100,
    PSX_FRAME_TRACE_XR_REPEAT = 0x200,
};
typedef struct PsxFrameTraceRecord {
    u64 seq; /* 1-based; 0 in a slot never written */
    u64 open_ms;
    u64 guest_frame;
    u64 guest_cycle;
    u64 attempt;
    u64 pair_id;
    u64 pair_age_ms;                       /* since the last published record */
    u32 stages_us[PSX_FRAME_TRACE_STAGES]; /* saturating */
    u32 shed;                              /* sheds in the streak when the attempt started */
    u32 shed_ms;                           /* that streak's length */
    u32 prims, tex_prims;                  /* of the last eye drawn */
    u32 prims_l, prims_r;
    u32 tex_prims_l, tex_prims_r;
    u32 cycles_l, cycles_r;
    u32 vram_leaks; /* saturating */
    u64 tex_bytes;
    u32 xr_display_delta_us;
    u32 flags;
    i32 eye_failed; /* -1: none */
    u8 source;      /* 0 unset, 1 published */
    u8 xr_submit_fresh;
    char note[24];
    char failure[24];
} PsxFrameTraceRecord;

const char *psx_frame_trace_stage_name(int stage); /* "?" outside 0..28 */
/* The flag names joined by "|" in bit order; returns buffer ("" for a size of 0 or less). */
const char *psx_frame_trace_flag_names(u32 flags, char *buffer, int size);
void psx_frame_trace_configure_from_env(void);
int psx_frame_trace_set_enabled(int on);
int psx_frame_trace_enabled(void);
void psx_frame_trace_set_clock(u64 (*fn)(void)); /* milliseconds; null: 0 */
void psx_frame_trace_reset(void);
void psx_frame_trace_session(const char *runtime_text, u32 target_period_us);
/* Recording: each does nothing unless a record is open. */
int psx_frame_trace_open(void); /* 1 when it opened one */
void psx_frame_trace_add(int stage, u64 us);
void psx_frame_trace_ids(u64 guest_frame, u64 guest_cycle);
void psx_frame_trace_attempt(u64 attempt, u32 shed, u32 shed_ms);
void psx_frame_trace_result(int published, u64 pair_id, int failed_eye, const char *failure_text);
void psx_frame_trace_source(u8 source);
void psx_frame_trace_draw(int eye, u32 prims, u32 tex_prims);
void psx_frame_trace_eye_cycles(int eye, u32 cycles);
void psx_frame_trace_gpu(u64 tex_bytes, u32 vram_leaks);
void psx_frame_trace_xr_cadence(u32 delta_us, int fresh);
void psx_frame_trace_flag(u32 bits);
void psx_frame_trace_note(const char *text);
void psx_frame_trace_io(const char *text);
void psx_frame_trace_commit(void);
/* Reading: the newest min(committed, capacity, max_records) records, oldest first (0: all). */
u32 psx_frame_trace_capacity(void);
u64 psx_frame_trace_committed(void);
u64 psx_frame_trace_dropped(void);
u64 psx_frame_trace_missing(void);
int psx_frame_trace_read(PsxFrameTraceRecord *buffer, int max_records);
/* Like snprintf, except that a negative size, or a zero size with a buffer, answers 0. */
int psx_frame_trace_to_json(char *out, int size, int max_records);
int psx_frame_trace_to_csv(char *out, int size, int max_records);
int psx_frame_trace_to_chrome_json(char *out, int size, int max_records);
void psx_frame_trace_clear_for_test(void); /* defaults, unconfigured, empty */

/* [SECTION] Readers over the frame loop's other rings ------------------------------------------ */

struct PresentRingEntry;
struct LoadTransitionRecord;
/* The stack profile as JSON, samples oldest first while more than 48 bytes of room remain;
 * returns the length snprintf reports. */
int stack_profile_json(char *buf, int size);
/* 1 and the record when seq is below the total and at most the ring (4096, 512) behind it. */
u64 present_ring_total(void);
int present_ring_get(u64 seq, struct PresentRingEntry *out);
u64 load_transition_total(void);
int load_transition_get(u64 seq, struct LoadTransitionRecord *out);
/* The post-load probe's address tables on its log (standard error), when they hold entries. */
void post_load_probe_stall_pc_dump(const char *label);
void post_load_probe_live_pc_dump(const char *label);

/* What the debug server's device commands read of the host frame loop: the turbo-load and
 * sound-sink switches, the load transitions, the audio output's statistics and the movie
 * settings. The start-up installs them (psx_debug_host_readers_install), so that the debug
 * library does not pull the frame loop into programs and tests that run without it; until then
 * the commands report them as absent (zeros, empty lists). Emulation thread. */
typedef struct PsxDebugHostReaders {
    int *turbo_loads_enabled;
    const u64 *turbo_loads_frames;
    int *turbo_audio_sink_enabled;
    const int *turbo_audio_sink_active;
    const u64 *turbo_audio_sink_frames;
    u64 (*load_transition_total)(void);
    /* 1 and the record's members (frame, host ms, read, load, turbo, load run) while held */
    int (*load_transition_get)(u64 seq, u32 out[6]);
    int (*audio_out_stats)(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflows,
                           double *correction, i32 *legacy, i32 *rate);
    void (*fmv_config)(i32 *auto_skip, u32 *total_table, u32 *movie_id, i32 *no_xa_hold, const char **path);
    int (*stack_profile_json)(char *buf, int size); /* as stack_profile_json below */
    const u32 *present_slow_count;     /* slow presents in a row */
    const int *present_vsync_disabled; /* slow presents switched vsync off */
} PsxDebugHostReaders;
void psx_debug_host_readers_install(void);                      /* the frame loop's readers */
void debug_set_host_readers(const PsxDebugHostReaders *readers); /* null: none */
const PsxDebugHostReaders *debug_host_readers(void);            /* never null: empty until set */

PSX_EXTERN_C_END

#endif
