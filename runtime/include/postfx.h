/* Post-effect chains: the "pfx 1" chain format, the built-in bloom and FXAA chains, the four slots
 * the present path runs (0 bloom, 1 the user's chain file, 2 fxaa, 3 fxaa_hq), their settings and
 * the live uniform table other code pushes values into by name.
 *
 * Index:
 *   [SECTION] Chains     the parsed record, the parser, chain files and built-ins
 *   [SECTION] Slots      what the present path runs and the switches it reads
 *   [SECTION] Settings   the setters and getters (the renderer's option surface)
 *   [SECTION] Frame generation, render passes, stereo and the head-mounted display
 *                        the mod-facing calls, their records and statistics, the bridge's records
 *                        and checks, and the pose math
 */
#ifndef PSX_POSTFX_H
#define PSX_POSTFX_H

#include <stddef.h>

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Chains ------------------------------------------------------------------------------ */

#define PFX_MAX_PASSES 16
#define PFX_MAX_INPUTS 4
#define PFX_MAX_UNIFORMS 8
#define PFX_NAME_SIZE 32 /* names hold at most 31 characters */
#define PFX_FILE_MAX 1048576

/* Input sources other than an earlier pass's index. */
enum {
    PFX_SRC_SOURCE = -1,      /* the picture at full size */
    PFX_SRC_MASK = -2,        /* the renderer's mask of glowing primitives */
    PFX_SRC_SOURCE_DOWN = -3, /* the picture scaled to the pass's output size */
    PFX_SRC_DEPTH = -4,       /* linearised depth */
    PFX_SRC_HISTORY = -5      /* the pass's own output of the last real frame */
};

typedef struct PfxInput {
    char sampler[PFX_NAME_SIZE];
    i32 source;
} PfxInput;

typedef struct PfxUniform {
    char name[PFX_NAME_SIZE];
    i32 count; /* 1..4 */
    float values[4];
} PfxUniform;

typedef struct PfxPass {
    char name[PFX_NAME_SIZE];
    char *shader; /* owned fragment shader body */
    float scale;  /* output size over the picture rectangle, 0 < scale <= 4 */
    i32 format;   /* 0 rgba8, 1 rgba16f */
    i32 filter;   /* 0 linear, 1 nearest */
    i32 generated; /* 1 reuse the last real frame's output on generated frames, 0 run */
    i32 blend;     /* 0 replace, 1 screen */
    i32 ninputs, nuniforms;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
} PfxPass;

typedef struct PfxChain {
    char name[PFX_NAME_SIZE];
    i32 npasses;
    i32 needs_mask, needs_depth;
    PfxPass passes[PFX_MAX_PASSES];
} PfxChain;

/* An owned shader body for a "shader" argument, or null with the reason in err. */
typedef char *(*PfxShaderLoader)(const char *argument, const char *folder, char *err, size_t err_size);

/* Parses NUL-terminated chain text into chain (zeroed first). A null loader takes built-in shaders
 * only. 1, or 0 with the message in err and nothing left allocated. */
int pfx_chain_parse(const char *text, const char *name, PfxShaderLoader loader, const char *folder, PfxChain *chain,
                    char *err, size_t err_size);
/* Reads and parses a chain file; its shader files resolve inside the file's own folder. */
int pfx_chain_load_file(const char *path, PfxChain *chain, char *err, size_t err_size);
/* The whole file, NUL-terminated, in a new buffer (free()), at most PFX_FILE_MAX bytes; null with err. */
char *pfx_read_file(const char *path, char *err, size_t err_size);
char *pfx_file_loader(const char *argument, const char *folder, char *err, size_t err_size);
char *pfx_builtin_only(const char *argument, const char *folder, char *err, size_t err_size);
/* The static body of a built-in shader (fxaa, bloom_bright, blur, bloom_composite), or null. */
const char *pfx_builtin_shader(const char *name);
/* Parses the built-in preset bloom, fxaa or fxaa_hq. */
int pfx_chain_builtin(const char *name, PfxChain *chain, char *err, size_t err_size);
void pfx_chain_free(PfxChain *chain); /* null accepted */

/* [SECTION] Slots ------------------------------------------------------------------------------- */

#define PFX_SLOTS 4

/* One slot: its chain, its state, and the GL objects of each pass (the present path's). */
typedef struct PfxStage {
    PfxChain chain;
    i32 loaded, failed;
    u64 start_ticks; /* first run; the source of u_time */
    u32 program[PFX_MAX_PASSES];
    i32 locations[PFX_MAX_PASSES][18];
    u32 out_tex[PFX_MAX_PASSES], out_fbo[PFX_MAX_PASSES];
    u32 down_tex[PFX_MAX_PASSES], down_fbo[PFX_MAX_PASSES];
    i32 down_w[PFX_MAX_PASSES], down_h[PFX_MAX_PASSES];
    i32 out_w[PFX_MAX_PASSES], out_h[PFX_MAX_PASSES];
    u32 hist_tex[PFX_MAX_PASSES], hist_fbo[PFX_MAX_PASSES];
    i32 hist_w[PFX_MAX_PASSES], hist_h[PFX_MAX_PASSES];
    i32 uses_history[PFX_MAX_PASSES];
} PfxStage;

typedef struct PfxLiveUniform {
    char name[PFX_NAME_SIZE];
    float values[4];
} PfxLiveUniform;

PfxStage *pfx_stage(int slot); /* null outside 0..3 */
/* Loads the slot once: 1 loaded, 0 failed now or before. */
int pfx_stage_load(int slot);
/* Recomputes the projection publication, mask and depth switches; the new mask switch. */
int pfx_mask_wanted_update(void);
int pfx_mask_wanted(void);
int pfx_depth_wanted(void);
float pfx_bloom_threshold(void);
const char *pfx_user_path(void); /* empty: no user chain */
/* Copies the live table under its lock; the number of entries. */
int pfx_live_copy(PfxLiveUniform out[16]);
/* Stored under the live table's lock when the name is 1..31 characters and all values finite; a
 * 17th distinct name is dropped. Any thread. */
void psx_host_set_post_uniform_for_test(const char *name, float x, float y, float z, float w);

/* [SECTION] Settings ---------------------------------------------------------------------------- */

/* Filled by gl_renderer_bloom_debug; GPU time is not measured, so the timing fields stay 0. */
typedef struct GlBloomDiag {
    float strength, threshold;
    u64 passes;
    u64 timed;
    double us_mean;
    u64 gen_timed;
    double gen_us_mean;
    u64 reused;
} GlBloomDiag;

/* gl_renderer_set_post_aa, gl_renderer_set_bloom and gl_renderer_set_post_shader are in gl.h. */
float gl_renderer_get_bloom(void);
void gl_renderer_bloom_debug(float strength, float threshold, float time, GlBloomDiag *out);
int gl_renderer_post_aa(void);
u64 gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
int gl_renderer_post_shader_loaded(void);
/* Three JSON members ("path", "status", "uniforms") without braces; the length, or 0 and an
 * empty string when they do not fit. */
int gl_renderer_post_shader_debug(char *buf, int size);

/* What the render thread and the precise-geometry renderer provide (stand-ins until they land). */
void gl_renderer_render_thread_sync(const char *reason);
void gl_renderer_note_mask_wanted(int on); /* the precise-render switch follows the mask switch */
void pfx_stage_release_gl(PfxStage *stage); /* deletes and zeroes a torn-down slot's GL objects */

/* What the present path reads and counts: the anti-aliasing mode as stored (no hand-over), the
 * user chain's status text, and the per-slot present counters. */
int pfx_post_aa_mode(void);
void pfx_set_user_status(const char *text);
void pfx_count_slot_run(int slot); /* slot 0 counts a bloom present, 2 and 3 an anti-aliasing one */
void pfx_count_reused(void);
u64 pfx_reused_count(void);
u64 pfx_bloom_present_count(void);

/* Tests only: the settings, slots and live table as at start-up, the environment override untaken. */
void pfx_settings_reset_for_test(void);

/* [SECTION] Frame generation, render passes, stereo and the head-mounted display -------------- */
/* Transaction status of passes, stereo pairs and local views: 0 ready, 1 back end not ready,
 * 2 refused, 3 disabled after faults, 4 not allowed now, 5 fast-forward or shedding, 6 busy. */
int psx_mod_render_pass_status(void);
int psx_mod_render_stereo_status(void);
int psx_mod_render_local_view_status(void);

/* What a mod asks of one render pass; a caller's record shorter than 16 bytes is refused. */
typedef struct RenderPassRequest {
    u32 struct_size; /* bytes the caller filled */
    u32 alpha_q16;   /* a pass's phase, 1..65535; forced 0 for local views */
    u16 x, y, w, h;  /* the VRAM rectangle drawn, in 1024 x 512 units */
} RenderPassRequest;
struct CPUState;
struct RenderPose;
/* Runs guest code for the pass; non-zero keeps what it drew, 0 discards it. */
typedef int (*RenderPassDrawFn)(struct CPUState *cpu, void *user, u32 arg);
/* One checkpointed transaction each; 1 when the view was committed. The machine is restored after. */
int psx_mod_render_pass(struct CPUState *cpu, const RenderPassRequest *request, RenderPassDrawFn draw,
                        void *user);
int psx_mod_render_local_view(struct CPUState *cpu, const RenderPassRequest *request, RenderPassDrawFn draw,
                              void *user);
/* Inside a pass only (0 otherwise): */
int psx_mod_run_guest_span(struct CPUState *cpu, u32 start, u32 stop); /* 1 when stop was reached */
int psx_mod_render_view_offset(i32 x, i32 y, i32 z);
int psx_mod_render_view(const struct RenderPose *pose); /* 1 when the pose was valid and applied */
int psx_mod_local_view_scope(void);                     /* a local view runs guest code */
int psx_mod_set_render_pass_netplay(int on);            /* passes allowed in network play; 1 */
int render_pass_netplay_enabled(void);
void psx_mod_frame_trace_note(const char *text);
void psx_mod_frame_trace_stage_begin(int index); /* 0..28, inside a traced stereo eye */
void psx_mod_frame_trace_stage_end(int index);
int render_pass_verification_enabled(void); /* PSX_RENDER_PASS_VERIFY */
/* In-between frames from passes: the Q16 phases planned for the interval of period guest frames
 * (1..8) starting offset frames (at most 8) after the current one, at most cap; their number. */
int psx_mod_render_pass_plan(u32 period, u32 offset, u32 *phases_out, u32 cap);
/* One frame's worth of passes over a rectangle; a record shorter than 20 bytes is refused. */
typedef struct RenderPassFrameRequest {
    u32 struct_size;
    u32 period; /* guest frames, non-zero */
    u32 offset; /* guest frames after the end of the current source interval */
    u16 x, y, w, h;
} RenderPassFrameRequest;
/* Plans up to 16 phases and runs a pass at each; the number committed. */
int psx_mod_render_pass_frame(struct CPUState *cpu, const RenderPassFrameRequest *request,
                              RenderPassDrawFn draw, void *user);
/* Temporal blending shows pass images at the rate the mod's option names ("display" or a number
 * of presents a second). flip 1: the passes draw the buffer the guest shows after its next flip. */
int psx_mod_activate_render_pass_rate(const char *mod, const char *feature, const char *option, int flip);
int psx_mod_set_render_pass_flip(int flip); /* 0 or 1: 1; else 0 */
/* Stereo pairs: two eye transactions from one machine state, published as one unit. The request's
 * alpha_q16 carries the pair's period in guest frames (1..8); the eye callback gets 0 or 1. */
typedef int (*RenderStereoEyeFn)(struct CPUState *cpu, void *user, int eye);
int psx_mod_render_stereo(struct CPUState *cpu, const RenderPassRequest *request, RenderStereoEyeFn eye_draw,
                          void *user); /* 1 when published */
/* Both eyes of the request's rectangle into dst (w x h x 8 bytes: eye 0's rows then eye 1's, each
 * bottom row first); nothing published. 1 when read. */
int psx_mod_render_capture_rgba_pair(struct CPUState *cpu, const RenderPassRequest *request,
                                     RenderPassDrawFn draw, void *user_left, void *user_right, u8 *dst,
                                     u64 dst_bytes);
int psx_mod_set_stereo_presentation(int mode);  /* 0 none, 1 side by side: 1; else 0 */
double psx_mod_stereo_set_budget_ms(double ms); /* 0 < ms < 1000 sets the mod's budget, else clears it */
void psx_mod_stereo_reset_budget(void);
/* A pair made at pair_cycle is still fresh at now_cycle (at most 24 frames of guest time). */
int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u64 frame_cycles);
/* The frame generator's members for the debug server, without braces; the length (0: none). */
int gl_renderer_frame_gen_json(char *buf, int size);

/* Why the renderer could not open a pass: texts are static, null when absent. */
typedef struct RenderPassBeginDiag {
    const char *reason, *resource; /* the failed step and the object being made */
    i32 status, active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide,
        requested_w, requested_h, capture_w, capture_h;
    i32 generation_rect[4];
    i32 fbo_status, gl_error_before, gl_error;
} RenderPassBeginDiag;
/* The last failed render pass, with the renderer's side of it; texts are static, null when absent. */
typedef struct RenderPassFailure {
    const char *reason;
    u64 attempt, plan;
    u64 guest_cycle;
    i32 status, alpha_q16, struct_size;
    i32 rect[4]; /* x, y, w, h */
    RenderPassBeginDiag gl;
} RenderPassFailure;
/* Render passes as the pass runner counts them, with the device writes dropped during passes. */
typedef struct RenderPassStats {
    u64 plans, planned, wanted, refused, passes, aborted, discarded, watchdog, vram_leaks, nesting_repairs,
        device_reads;
    u32 last_device_read, last_device_read_width;
    u64 verify_checks, verify_mismatch;
    u64 dropped_spu, dropped_cd, dropped_timer, dropped_dma, dropped_gpu, dropped_other;
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    u64 guest_cycles_last;
    i32 disabled;
    u64 pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused, spans, span_failures,
        local_views, local_attempts;
    i32 has_failure; /* last_failure holds one */
    RenderPassFailure last_failure;
    char last_abort_detail[1152]; /* NUL-terminated */
} RenderPassStats;
void render_pass_get_stats(RenderPassStats *out);
/* The renderer's presentation of pass images. */
typedef struct GlPassDiag {
    u64 promotions, pass_presents, blended_presents, expired, late_presents, unmatched_flips, early_presents;
    double cost_us;
    u64 cost_rewarms, frame_images;
} GlPassDiag;
/* The planner's last admission decision. */
typedef struct GlPassPlanDiag {
    u64 plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    i32 wanted, planned;
} GlPassPlanDiag;
void gl_renderer_pass_diag(GlPassDiag *out);
void gl_renderer_pass_plan_diag(GlPassPlanDiag *out);
u64 gl_renderer_pass_image_textures(u64 *bytes); /* the texture count */
u64 gl_renderer_pass_journaled(void);
u64 gl_renderer_pass_backups_reused(void);
void gl_renderer_pass_force_refuse(int on);
/* The next count pass captures written as PNG files into folder; empty or count <= 0 disarms.
 * The stored count. */
int gl_renderer_pass_dump_arm(const char *folder, int count);

/* Stereo pairs: the capture statistics, the published pair and the recorded captures. */
typedef struct RenderStereoStats {
    u64 attempts, pairs, refused, failed, shed;
    u64 last_pair_id, last_guest_cycle;
    u64 eye_cycles[2], eye_hashes[2];
    float eye_view[2][3];
    i32 last_eye, last_failed_attempt, last_failed_eye;
    const char *last_failure, *last_failed_reason; /* static texts, null when absent */
    u64 retained_pair_id;
    i32 shedding;
    u64 shed_streak;
    double shed_streak_ms, shed_streak_max;
    u64 stale_frames, budget_resets;
    double budget_ms;
    i32 budget_source;
    u64 checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
    double last_pair_age_ms, last_pair_ms, avg_pair_ms;
} RenderStereoStats;
typedef struct GlStereoPublished {
    i32 valid;
    u64 pair_id, guest_cycle;
    i32 width, height, staged_mask, mode;
    u64 presents;
} GlStereoPublished;
typedef struct GlStereoCapture { /* 48 bytes */
    u64 pair_id, guest_cycle;
    i32 width, height;
    float view_offset[2][3];
} GlStereoCapture;
void render_stereo_get_stats(RenderStereoStats *out);
void gl_renderer_stereo_diag(GlStereoPublished *out);
unsigned gl_renderer_stereo_capture_records(GlStereoCapture *out, unsigned max);
/* min(count, 100) published pairs written as PNG files into folder; empty or count <= 0 disarms. */
int gl_renderer_stereo_dump_arm(const char *folder, int count);

/* The head-mounted display bridge's records: zero in this edition unless a mod feeds them. */
typedef struct PsxOpenxrEye {
    float position_m[3], orientation_xyzw[4], fov_lrud[4];
    i32 rotation_q12[9], translation[3], projection_q16[4];
} PsxOpenxrEye;
typedef struct PsxOpenxrStats {
    i32 compiled, enabled, initialized, running, state, tracking, frame_open, result;
    char stage[32], runtime[64], last_failure[128];
    i32 last_failure_result, view_flags;
    u64 waits, submitted, empty, failures, session_generation, submitted_session_generation;
    i64 predicted_time;
    float ipd_m, origin_up_dot;
    i32 origin_inversion_streak, origin_ambiguous;
    float units_per_meter;
    i32 gl_version, min_gl_version, max_gl_version, swapchain_format, submitted_layer, quad_submitted,
        submitted_source, native_submitted;
    u64 submitted_native_frame;
    float quad_distance_m, quad_width_m, quad_height_m;
    u64 losses, submitted_surfaces, surface_uploads, surface_failures;
    u64 submitted_pair_id, submitted_guest_cycle;
    i64 submitted_predicted_time;
    PsxOpenxrEye eyes[2];
} PsxOpenxrStats;
/* Records exchanged with mods and tools: C layout, little-endian, each beginning with its size,
 * which the caller sets. */
#define PSX_OPENXR_INPUT_SIZE 96
#define PSX_OPENXR_HANDS_SIZE 240
#define PSX_OPENXR_SURFACE_SIZE 64
#define VR_VIEW_TRANSFORM_SIZE 176
typedef struct PSXOpenXRInput {
    u32 struct_size; /* PSX_OPENXR_INPUT_SIZE */
    u32 focused;
    u32 active[2]; /* per controller */
    u32 synthetic;
    float stick[2][2]; /* x, y per controller */
    u32 pad0;
    u64 sequence;
    float trigger[2], squeeze[2];
    u32 trigger_active[2], squeeze_active[2];
    u32 buttons[2], buttons_active[2];
} PSXOpenXRInput;
typedef struct PSXOpenXRPose { /* 36 bytes */
    u32 active, flags;
    float position_m[3], orientation_xyzw[4];
} PSXOpenXRPose;
typedef struct PSXOpenXRHands {
    u32 struct_size; /* PSX_OPENXR_HANDS_SIZE */
    u32 focused, synthetic, origin_valid;
    u64 sequence, predicted_time;
    i32 age_ms; /* -1: no data */
    u32 pad0;
    double origin_position_m[3], origin_orientation_xyzw[4];
    PSXOpenXRPose pose[2][2]; /* hand, pose */
} PSXOpenXRHands;
/* A mod-drawn image placed in the headset's view. */
typedef struct PSXOpenXRSurface {
    u32 struct_size;      /* PSX_OPENXR_SURFACE_SIZE */
    u32 slot;             /* 0 or 1 */
    u32 width, height;    /* 1..1024 each */
    u32 flags;            /* 1: turned about the vertical axis to face the viewer */
    float position[3];    /* metres, each within 100 */
    float orientation[4]; /* x, y, z, w: squared length within 0.01 of 1 */
    float scale[2];       /* the quad's width and height in metres, 0.001..2 */
    const u8 *pixels;     /* RGBA8, width x height, top row first */
} PSXOpenXRSurface;
/* A headset pose as the geometry coprocessor's view: rotation in 4.12, translation in game
 * units, projection in 16.16, then the same rotation and translation unrounded. */
typedef struct VrViewTransform {
    u32 struct_size;     /* VR_VIEW_TRANSFORM_SIZE */
    i32 rotation_q12[9]; /* row-major */
    i32 translation[3];
    i32 const_one, const_zero; /* 1 and 0; nothing reads them yet */
    i32 projection_q16[4];     /* horizontal and vertical scale, horizontal and vertical centre offset */
    i32 const_one_b;           /* 1 */
    double rotation[9], translation_units[3];
} VrViewTransform;
typedef PSXOpenXRInput PsxOpenxrInput;
typedef PSXOpenXRPose PsxOpenxrPose;
typedef PSXOpenXRHands PsxOpenxrHands;
/* The eye-copy callback a frame's end hands the eye images to: 1 when copied. */
typedef int (*PsxOpenxrEyeCopyFn)(int eye, u32 target_tex, int width, int height);

/* The bridge. No runtime is compiled in: every session state stays zero, surfaces are refused
 * and the frame stubs answer 0. */
int psx_openxr_enable(int on); /* resets the bridge (stage "not_compiled"); 1 only to disable */
u64 psx_openxr_shutdown(void); /* the same reset keeping the statistics; the new hands sequence */
u64 psx_openxr_recenter(void); /* the hand record reset; its new sequence */
int psx_openxr_input(PSXOpenXRInput *record); /* 0 unless record->struct_size is 96 */
void psx_openxr_input_snapshot(PSXOpenXRInput *out);
int psx_openxr_hands(PSXOpenXRHands *out); /* 0 unless out->struct_size is 240 */
int psx_openxr_surface_valid(const PSXOpenXRSurface *surface);
int psx_openxr_surface(const PSXOpenXRSurface *surface); /* 1 when accepted into its slot */
int psx_openxr_surface_get(u32 slot, PSXOpenXRSurface *out);
int psx_openxr_session_active(void);
void psx_openxr_stats(PsxOpenxrStats *out);
int psx_openxr_interp_gate(u32 compiled, u32 enabled, u32 initialized, u32 running);
int psx_openxr_begin(int width, int height, i64 predicted_time);
int psx_openxr_quad(void);
int psx_openxr_view(void);
int psx_openxr_end(void *callback_context, PsxOpenxrEyeCopyFn eye_copy);
void psx_openxr_pair_metadata(u64 pair_id, u64 guest_cycle);
void psx_openxr_native_metadata(void *context);

/* The same for mods: each takes the GL context from the render thread first. Enabling, frames,
 * surfaces and input are refused (0) while a render pass is active. */
int psx_mod_openxr_enable(int on); /* also refused while a frame is open */
u64 psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(void);
int psx_mod_openxr_surface(const PSXOpenXRSurface *surface);
int psx_mod_openxr_input(PSXOpenXRInput *record);
int psx_mod_openxr_view(void);
int psx_mod_openxr_hands(PSXOpenXRHands *record);
/* The native picture as a flat screen at distance_m (0: off; else 0.25..20) of width_m (0..10],
 * units game units a metre (1..65536); 1 when stored. */
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units);
int psx_mod_openxr_begin(int width, int height, i64 predicted_time); /* 1..1024 x 1..512 */
int psx_mod_openxr_end(int submit);

/* Headset poses (quaternions x, y, z, w; positions in metres) as the geometry coprocessor's
 * fixed-point view of the world anchored at the origin pose; fov is left, right, up, down in
 * radians. 1 when out was filled; 0 for input whose result would not fit. */
int vr_pose_to_view(const double eye_q[4], const double eye_p[3], const double origin_q[4],
                    const double origin_p[3], const double fov[4], double units_per_metre, int width,
                    int height, VrViewTransform *out);
/* Pose 1 in the frame of pose 2, in the coprocessor's axes and game units. */
int vr_pose_to_transform(const double q1[4], const double p1[3], const double q2[4], const double p2[3],
                         double units_per_metre, double out_rotation[9], double out_translation[3]);

PSX_EXTERN_C_END

#endif
