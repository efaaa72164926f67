// Stand-in for the OpenGL renderer until it is built: no OpenGL table exists, so the facade
// falls back to software drawing; the wide-pass settings keep their initial values, the option
// setters keep nothing, and the scale can never change while the game runs: no step is taken, no
// render thread runs and every counter stays 0.
#include "gl.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

extern "C" {
const GpuRenderBackend *gl_backend_get(void) { return nullptr; }
int gl_renderer_texture_banks_supported(void) { return 0; }

int gl_renderer_set_scanlines(int on, float) { return on ? 1 : 0; }
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_post_aa(int) {}
void gl_renderer_set_pgxp_depth(int) {}
int gl_renderer_set_interpolation_blend(int mode) { return mode == 2; }
void gl_renderer_set_pgxp_color_perspective(int) {}
void gl_renderer_set_pgxp_seam(int) {}
void gl_renderer_set_pgxp_depth_threshold(float) {}
void gl_renderer_set_fmv_chroma_smoothing(int) {}
void gl_renderer_set_texture_lod(int, int) {}
void gl_renderer_set_accurate_blending(int) {}
void gl_renderer_set_dithering(int) {}
void gl_renderer_set_texture_window_batching(int) {}
void gl_renderer_set_display_aspect(int, int) {}
int gl_renderer_set_dynamic_resolution(int on) { return on ? 1 : 0; }
int gl_renderer_dynamic_resolution_ceiling(void) { return 0; }
int gl_renderer_internal_scale_live_capable(void) { return 0; }
int gl_renderer_set_internal_scale_live(int) { return 0; }
void vk_renderer_set_display_aspect(int, int) {}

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
}
