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

/* The last composition and the present counters; valid 0 when no consistent read succeeded. */
typedef struct PsxVideoTelemetry {
    u64 presents;
    u64 failed_presents;
    int valid;
    int path; /* 1 software, 2 OpenGL */
    int scale;
    int status_available;
    int src_w, src_h, out_w, out_h, dst_w, dst_h;
} PsxVideoTelemetry;

/* Intervals between successful presents over a window, in microseconds. */
typedef struct PsxPresentCadence {
    int valid;
    u32 swaps;
    double span_ms;
    double fps;
    u32 mean_us, p50_us, p95_us, p99_us, max_us;
    u32 hitches; /* intervals longer than 1.5 x p50 */
} PsxPresentCadence;

/* The video configuration as tools see it. */
typedef struct PsxVideoConfigTelemetry {
    int renderer; /* 0 headless, 1 software window, 2 OpenGL, 3 Vulkan */
    int internal_resolution;
    int aspect_num, aspect_den;
    int widescreen;
} PsxVideoConfigTelemetry;

void psx_video_telemetry_present_at(int ok, u64 time_us); /* steady-clock microseconds */
void psx_video_telemetry_snapshot(PsxVideoTelemetry *out);
/* window_ms 0 or less: every held interval; reset: the next present starts a fresh history. */
void psx_video_telemetry_cadence(int window_ms, int reset, PsxPresentCadence *out);
int psx_video_telemetry_cadence_json(int window_ms, int reset, char *buf, int size); /* members only */
void psx_video_config_telemetry(PsxVideoConfigTelemetry *out);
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

PSX_EXTERN_C_END

#endif
