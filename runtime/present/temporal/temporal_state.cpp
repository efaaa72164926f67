// Temporal blending's state, apart from its drawing: what context creation, the present history
// and the render thread's replay touch (the uniform locations, the reset, the suspended switch),
// so that a program that only draws does not link the present side.
#include <cmath>

#include "gl_internal.h"
#include "host.h"
#include "temporal_internal.h"

// [SECTION] State

int s_interp_enabled, s_interp_blend_mode, s_interp_hold, s_interp_suspended, s_interp_source, s_interp_diag;
double s_interp_host_hz, s_interp_target_hz, s_interp_source_hz;
GLuint s_interp_fbo;
// valid counts the captures held (0..2); cur is the newest slot, prev the one before it.
int s_interp_valid, s_interp_cur, s_interp_prev, s_interp_w, s_interp_h, s_interp_src_w, s_interp_src_h;
int s_interp_source_path = -1, s_interp_linear, s_interp_force_4_3, s_interp_origin_x = -1,
    s_interp_origin_y = -1;
double s_interp_phase_lo, s_interp_phase_hi = 1.0;
u64 s_interp_captures, s_interp_duplicates, s_interp_swaps;
u64 s_present_ticks_accum, s_idle_ticks_accum, s_intervals_since_plan;
double s_present_cost_ema;
RenderPassGeneration s_pgen[3];
int s_pgen_promote = -1;

int s_interp_xr_gated;
FrameFlipTracker s_interp_flip{0, 1, 0};
FrameInterpolationSchedule s_interp_schedule;

GLint s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1, s_interp_uMode = -1,
      s_interp_uGamma = -1, s_interp_uUvRect = -1;
GLint s_interp_uScan = -1, s_interp_uScanStrength = -1, s_interp_uScanLines = -1, s_interp_uScanScale = -1,
      s_interp_uExpand5 = -1;
int s_interp_expand5;

// [SECTION] Context, reset and the suspended switch

void interp_context_ready(void) {
    const GLuint p = s_interp_prog;
    s_interp_uPrev = p_glGetUniformLocation(p, "u_prev");
    s_interp_uCurr = p_glGetUniformLocation(p, "u_curr");
    s_interp_uAlpha = p_glGetUniformLocation(p, "u_alpha");
    s_interp_uMode = p_glGetUniformLocation(p, "u_blend_mode");
    s_interp_uGamma = p_glGetUniformLocation(p, "u_gamma");
    s_interp_uUvRect = p_glGetUniformLocation(p, "u_uv_rect");
    s_interp_uScan = p_glGetUniformLocation(p, "u_scanline");
    s_interp_uScanStrength = p_glGetUniformLocation(p, "u_scanline_strength");
    s_interp_uScanLines = p_glGetUniformLocation(p, "u_scanline_lines");
    s_interp_uScanScale = p_glGetUniformLocation(p, "u_scanline_scale");
    s_interp_uExpand5 = p_glGetUniformLocation(p, "u_expand5");
}

void interp_forget(void) {
    s_interp_fbo = 0;
    interp_reset();
}

void interp_reset(void) {
    s_interp_valid = s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = s_interp_origin_x = s_interp_origin_y = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
    for (RenderPassGeneration &g : s_pgen)
        g.valid = g.promoted = 0;
    s_pgen_promote = -1;
}

void interp_apply_suspended(int flag) {
    const int on = flag ? 1 : 0;
    if (on != s_interp_suspended) interp_reset();
    s_interp_suspended = on;
}

double render_pass_ema(double old, double sample) {
    if (std::isnan(sample) || sample < 0) return old;
    return old > 0 ? 0.75 * old + 0.25 * sample : sample;
}
