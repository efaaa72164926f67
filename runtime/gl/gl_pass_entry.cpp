// The entry points of render passes, stereo eyes and local views on the renderer's side: each
// takes the context from the render thread first.
#include "gl_internal.h"
#include "gpu.h"
#include "passes_internal.h"
#include "perf_counter.h"

/* [SECTION] Entry points ------------------------------------------------------------------- */

int gl_renderer_pass_unavailable(void) {
    gl_rth_acquire("pass_unavailable");
    read_refuse_env();
    // Results are 0 for ready, 1 when the renderer or its interpolation is not set up, 2 when the
    // current mode or the debug switch refuses, and 6 when s_interp_valid is 0. Writing the rate
    // test as a negation also rejects a NaN.
    if (!s_ctx || !s_raster_ok || !s_interp_enabled || s_interp_suspended || s_interp_source != 1 ||
        !(s_interp_source_hz > 0.0))
        return 1;
    if (s_hd_native_authority || (s_cpu_auth_dual && !render_pass_netplay_enabled()) || s_pass_force_refuse ||
        s_hiw)
        return 2;
    return s_interp_valid == 0 ? 6 : 0;
}

int gl_renderer_local_view_unavailable(void) {
    gl_rth_acquire("local_view_unavailable");
    read_refuse_env();
    if (!s_ctx || !s_raster_ok || !s_hr_fbo || gpu_display_is_depth24()) return 1;
    // The reverse of the render pass rule: s_cpu_auth_dual is required here, whereas a pass
    // refuses it unless netplay is enabled.
    if (s_pass_force_refuse || !s_cpu_auth_dual || s_hiw) return 2;
    return 0;
}

int gl_renderer_stereo_unavailable(void) {
    gl_rth_acquire("stereo_unavailable");
    return stereo_unavailable();
}

// The context is taken inside the call.
int gl_renderer_pass_ready(void) { return gl_renderer_pass_unavailable() == 0; }

extern "C" void gl_renderer_pass_force_refuse(int on) {
    gl_rth_acquire("pass_force_refuse");
    // Storing 0 or 1 also stops read_refuse_env from consulting the environment, so passing 0
    // overrides the variable.
    s_pass_force_refuse = on != 0;
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse_backups) {
    gl_rth_acquire("pass_begin");
    return transaction_begin(x, y, w, h, open_generation, period, reuse_backups, 0);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse_backups) {
    gl_rth_acquire("stereo_begin");
    return stereo_begin(x, y, w, h, reuse_backups);
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
    gl_rth_acquire("local_view_begin");
    // No generation and no reuse: a local view copies its backups afresh at each begin.
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

int gl_renderer_pass_end(u32 alpha_q16, int commit) {
    gl_rth_acquire("pass_end");
    // Ending when nothing is open counts as success, unlike gl_renderer_local_view_end, which
    // returns 0.
    if (!s_pass_active) return 1;
    flush_pending();
    // The picture has to be taken before the restore below wipes it from the surfaces. An alpha of
    // 0 or a local view inserts nothing, yet the restore still runs.
    if (commit && alpha_q16 && !s_pass_local) pass_gen_insert(s_pgen_write, alpha_q16);
    transaction_restore_ex(0);
    return 1;
}

int gl_renderer_stereo_end(int eye, int commit) {
    gl_rth_acquire("stereo_end");
    return stereo_end(eye, commit);
}

void gl_renderer_stereo_stage_reset(void) {
    gl_rth_acquire("stereo_stage_reset");
    stereo_stage_reset();
}

int gl_renderer_stereo_stage_readback_pair(int w, int h, u8 *dst) {
    gl_rth_acquire("capture_readback_pair");
    return stereo_stage_readback_pair(w, h, dst);
}

int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const i32 eye_views[2][3]) {
    gl_rth_acquire("stereo_publish");
    return stereo_publish(pair_id, guest_cycle, eye_views);
}

void gl_renderer_stereo_reset(void) {
    gl_rth_acquire("stereo_reset");
    stereo_reset();
}

int gl_renderer_stereo_set_presentation(int mode) {
    gl_rth_acquire("stereo_set_presentation");
    return stereo_set_presentation(mode);
}

int gl_renderer_local_view_end(int commit) {
    gl_rth_acquire("local_view_end");
    if (!s_pass_active || !s_pass_local) return 0;
    flush_pending();
    // commit is passed on as keep_view: a committed view keeps its colours on the surface, an
    // uncommitted one is removed entirely.
    transaction_restore_ex(commit);
    if (commit) ++s_local_commits;
    return 1;
}

u32 gl_renderer_pass_plan(int period, int offset, u32 *phases_out, u32 cap, u32 *wanted_out) {
    gl_rth_acquire("pass_plan");
    return pass_plan(period, offset, phases_out, cap, wanted_out);
}

void gl_renderer_pass_note_cost(u64 ticks) {
    gl_rth_acquire("pass_note_cost");
    pass_note_cost(ticks);
}

void gl_renderer_pass_set_flip_shown(int flag) {
    gl_rth_acquire("pass_set_flip_shown");
    s_pass_flip_shown = flag != 0;
}

u32 gl_renderer_pass_leaks(void) { return s_pass_leaks; }
int gl_renderer_pass_verify_vram(void) {
    gl_rth_acquire("pass_verify_vram");
    // The verdict of the last restore that set it. It starts at 1, and with verification off an
    // ordinary restore leaves it unchanged.
    return s_pv_ok;
}
extern "C" u64 gl_renderer_pass_journaled(void) { return s_pj_total; }
extern "C" u64 gl_renderer_pass_backups_reused(void) { return s_pb_reused; }
void gl_renderer_pass_begin_diag(RenderPassBeginDiag *out) {
    // Describes the latest begin, but its framebuffer status and GL error fields are also
    // rewritten when a journal backup makes new objects during the pass.
    if (out) *out = s_pass_begin_diag;
}
// The two counter calls touch no renderer state, so they do not take the context.
u64 gl_renderer_perf_ticks(void) { return psx_perf_counter(); }
u64 gl_renderer_perf_frequency(void) { return psx_perf_frequency(); }
