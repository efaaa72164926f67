// Stand-in for the parts of the OpenGL renderer not built yet (the wide present, dynamic
// resolution, the render and present threads, temporal blending, frame generation): the wide-pass
// settings keep their initial values, these option setters keep nothing, and the scale can never
// change while the game runs. No wide surface is presented (the host presents the display area),
// no step is taken, every counter stays 0, the render thread is always refused and the swap
// timing is empty.
#include <initializer_list>

#include "gl.h"
#include "postfx.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

extern "C" {
int gl_renderer_texture_banks_supported(void) { return 0; }

void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_pgxp_depth(int) {}
int gl_renderer_set_interpolation_blend(int mode) { return mode == 2; }
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(float) {}
int gl_renderer_set_dynamic_resolution(int on) { return on ? 1 : 0; }
int gl_renderer_dynamic_resolution_ceiling(void) { return 0; }
int gl_renderer_internal_scale_live_capable(void) { return 0; }
int gl_renderer_set_internal_scale_live(int) { return 0; }

void gl_renderer_dynres_stats(GlRendererDynresStats *out) {
    if (out) *out = GlRendererDynresStats{};
}
void gl_renderer_host_ledger(GlDynresLedger *out) {
    if (out) *out = GlDynresLedger{};
}
int gl_renderer_step_internal_scale_now(int) { return 0; }
int gl_renderer_render_thread_active(void) { return 0; }
int gl_renderer_render_thread_measure(int) { return 0; }
void gl_renderer_render_thread_costs(u64 out[6]) {
    if (out)
        for (int i = 0; i < 6; ++i)
            out[i] = 0;
}
void rt_get_stats(RtStats *out) {
    if (out) *out = RtStats{};
}
int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_set_interpolation(int, double, double, double, int) {}
int gl_renderer_render_thread_start(int) { return 0; }
void gl_renderer_render_thread_frame_boundary(void) {}
void gl_renderer_set_present_thread(int, int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
int gl_renderer_vendor_is_nvidia(void) { return 0; }
int gl_renderer_swap_timing_json(char *buf, int size) {
    if (buf && size > 0) buf[0] = 0;
    return 0;
}

void gl_renderer_set_interpolation_source(int) {}
}

// Texture replacement's image cache: until the renderer keeps replacement textures, there is
// nothing to clear and no image is ever cached.
extern "C" {
void gl_renderer_clear_hd_texture_cache(void) {}
int gl_renderer_hd_texture_cached(u64, u64, u32 *, u32 *) { return 0; }
}

// Frame generation (no frame is ever generated, so there is no cost to report and nothing to
// hold), the render thread (never running, so there is no context to take back), the
// precise-geometry renderer's switch, and the post-effect GL objects (none made).
extern "C" {
u64 gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    for (u64 *p : {generated, measured, cost_ns})
        if (p) *p = 0;
    return 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
void gl_renderer_render_thread_sync(const char *) {}
void gl_renderer_note_mask_wanted(int) {}
void pfx_stage_release_gl(PfxStage *) {}
}
