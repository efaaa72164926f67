// The render-pass subsystem's shared state and functions: the transaction engine's records and
// abort point that guest access during a pass uses, the checkpoint, and the renderer's side that
// the engine drives.
#ifndef PSX_PASSES_INTERNAL_H
#define PSX_PASSES_INTERNAL_H

#include <csetjmp>

#include "cpu_state.h"
#include "postfx.h"
#include "present.h"

/* [SECTION] Engine state ------------------------------------------------------------------- */

extern RenderPassStats s_stats;     /* copied out by render_pass_get_stats */
extern RenderPassFailure s_attempt; /* the running transaction, rewritten at each start */
extern int s_device_read_fault;     /* the running transaction read an uncheckpointed device */
/* Between arming and disarming around the mod's callback, an aborting read or the watchdog
 * longjmps to s_abort_jmp. Nothing with a destructor and no lock may be live on the stack between
 * the two: the jump unwinds through the core's device-read and cycle-charging paths. */
extern int s_abort_armed;
extern std::jmp_buf s_abort_jmp;
extern CPUState *s_pass_cpu;             /* the guest context of the running callback, else null */
extern const char *s_checkpoint_failure; /* why the last checkpoint could not be taken */
extern char s_abort_detail[192];         /* nesting left unbalanced by the last abort */
extern int s_netplay_allowed;            /* passes may run during network play */
/* The last plan: the next pass opens a generation, the guest frames it spans, its serial. */
extern int s_open_generation, s_plan_period;
extern u64 s_plan_serial;

/* One transaction: selector -1 a pass, -2 a local view, 0 or 1 a stereo eye; 1 when committed. */
int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassDrawFn draw, void *user,
                       int selector);

/* Stereo pairs (pass_stereo.cpp): the record, the pair in progress and its kind, the second eye
 * starting from the first eye's checkpoint, each eye's start cycle, hash and view, and why an
 * eye's own transaction failed it. */
extern RenderStereoStats s_stereo;
extern int s_pair_busy, s_capture_only, s_capture_pair, s_baseline_ready;
extern u64 s_eye_cycle[2], s_eye_hash[2];
extern i32 s_eye_view[2][3];
extern const char *s_stereo_failure;
int baseline_reuse_enabled(void); /* PSX_STEREO_BASELINE, unless switched off by a mismatch */
void baseline_reuse_disable(void);
void stereo_reset_session(void);

/* 0 when a transaction of the type (0 pass, 1 stereo eye, 2 local view) may run now, else why not
 * (the codes of psx_mod_render_pass_status). */
int transaction_status(int type);

/* Copies the attempt into last_failure (the debug server's record of the last refusal). */
void pass_record_failure(const char *reason);
/* Leaves for the abort point when armed (disarming it); returns when not. */
void pass_abort_if_armed(void);
/* Tests: PSX_RENDER_PASS_VERIFY and PSX_RENDER_PASS_WATCHDOG read again at their next use. */
extern "C" void render_pass_reread_env_for_test(void);

/* [SECTION] Checkpoint --------------------------------------------------------------------- */

/* 1 when taken; 0 with s_checkpoint_failure set. reuse_baseline retakes only the GPU part. */
int checkpoint_save(CPUState *cpu, int reuse_baseline);
void checkpoint_restore(CPUState *cpu);
u64 state_hash(const CPUState *cpu); /* the whole machine but the PC */
int nesting_balanced(void);          /* host nesting as the checkpoint found it */
/* One item per difference into s_abort_detail; the number of items. */
int nesting_describe(int saved_deferral);

/* [SECTION] The renderer's side ------------------------------------------------------------ */

/* Availability codes 0 ready, 1 not ready, 2 refused, 6 busy. */
int gl_renderer_pass_unavailable(void);
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_pass_ready(void); /* passes answer 0 */
/* 1 when the pass opened; else the begin diagnostics say why. */
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse_backups);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse_backups);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_pass_end(u32 alpha_q16, int commit); /* 1; the surfaces restored */
int gl_renderer_stereo_end(int eye, int commit);
void gl_renderer_stereo_stage_reset(void);
/* Both staged eyes scaled to w x h into dst (w x 2h RGBA8, eye 0 first, rows bottom first); 1 when read. */
int gl_renderer_stereo_stage_readback_pair(int w, int h, u8 *dst);
int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const i32 eye_views[2][3]);
void gl_renderer_stereo_reset(void);
int gl_renderer_stereo_set_presentation(int mode);
int gl_renderer_local_view_end(int commit);
u32 gl_renderer_pass_leaks(void);       /* writes refused during passes, running */
int gl_renderer_pass_verify_vram(void); /* 1 when the last restore put the surfaces back exactly */
void gl_renderer_pass_begin_diag(RenderPassBeginDiag *out);
/* The Q16 phases of passes for the interval of period guest frames starting offset frames after
 * the current one; their number. wanted_out: the present slots it had. */
u32 gl_renderer_pass_plan(int period, int offset, u32 *phases_out, u32 cap, u32 *wanted_out);
void gl_renderer_pass_note_cost(u64 ticks); /* one pass, performance-counter ticks */
void gl_renderer_pass_service_presents(void);
void gl_renderer_pass_set_flip_shown(int flag);
u64 gl_renderer_perf_ticks(void);
u64 gl_renderer_perf_frequency(void);

#endif
