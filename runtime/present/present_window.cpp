// The window-side drawing every present path shares: the bezel behind a letterboxed picture, the
// on-screen display's images, the buffer swap (here or through the present thread), and the
// bookkeeping at the start of each present.
#include <cstdio>

#include "debug.h"
#include "gl_internal.h"
#include "gl_rth.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "postfx.h"
#include "sdl_layer.h"

std::atomic<u64> s_swaps_total{0};
std::atomic<double> s_fg_swap_ema{0};
u64 s_dyn_last_swap_ticks;
u64 s_bdg_prims;
u64 g_bdg_applied, g_bdg_prims;
int g_bdg_clearx, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

namespace {

// The present program's uniforms for a picture drawn as it stands, texture unit 0.
void present_plain(void) {
    p_glUseProgram(s_present_prog);
    p_glActiveTexture(GL_TEXTURE0);
    gl_present_uniforms_plain();
}

} // namespace

u64 host_now_ns_rthf(void) {
    const u64 f = psx_sdl_performance_frequency();
    return f ? (u64)((double)psx_sdl_performance_counter() * 1e9 / (double)f) : 0;
}

void gl_perf_present_enter(void) {
    g_bdg_applied = s_bdg_applied;
    g_bdg_prims = s_bdg_prims;
    g_bdg_clearx = -999999;
    g_bdg_cur = s_wide_cur ? 1 : 0;
    g_bdg_base = s_wide_cur_base;
    g_bdg_w = s_wide_w;
    g_bdg_off = s_wide_off;
    s_bdg_applied = 0;
    s_bdg_prims = 0;
    // The next depth-tested draw starts from a cleared depth buffer.
    if (s_depth_used) depth_invalidate(4);
    if (!rt_on_render_thread()) (void)psx_ws_dbg_gate_frame_snapshot();
}

void present_bezel(int vx, int vy, int vw, int vh, int win_w, int win_h) {
    if (win_w <= 0 || win_h <= 0 || !s_bezel_tex || !s_present_prog) return;
    if (vx <= 0 && vy <= 0 && vw >= win_w && vh >= win_h) return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, win_w, win_h);
    present_plain();
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void gl_window_swap(void) {
    psx_video_telemetry_present(psx_sdl_gl_present(s_win, s_frame_count) ? 1 : 0);
    swap_gap_note();
}

void gl_swap_now(void) {
    s_swaps_total.fetch_add(1, std::memory_order_relaxed);
    const u64 t0_ticks = s_dyn_on ? psx_sdl_performance_counter() : 0;
    const int on_rt = rt_on_render_thread();
    const u64 t0_ns = on_rt ? rt_now_ns() : 0;
    // The present thread takes the slot behind a fence; a plain swap when it is not there.
    if (pt_producer_swap()) {
        psx_video_telemetry_present(1);
        p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    } else {
        gl_window_swap();
    }
    if (on_rt) {
        const u64 dt = rt_now_ns() - t0_ns;
        s_rthf_swap_ns += dt;
        const double sec = (double)dt * 1e-9;
        const double ema = s_fg_swap_ema.load(std::memory_order_relaxed);
        s_fg_swap_ema.store(ema == 0.0 ? sec : 0.9 * ema + 0.1 * sec, std::memory_order_relaxed);
    }
    if (s_dyn_on) {
        const u64 dt = psx_sdl_performance_counter() - t0_ticks;
        dyn_ledger_note_swap(dt);
        s_dyn_last_swap_ticks = dt;
    }
}

// 0xAARRGGBB words are B, G, R, A bytes in memory; drawn unblended from the window's top-left.
// 1 when anything was drawn.
int gl_draw_osd_image(const u32 *pixels, int img_w, int img_h, int draw_w, int draw_h, int x, int y,
                       int win_w, int win_h) {
    if (!pixels || img_w <= 0 || img_h <= 0 || draw_w <= 0 || draw_h <= 0 || win_w <= 0 || win_h <= 0 ||
        !s_present_prog)
        return 0;
    if (!s_osd_tex) {
        glGenTextures(1, &s_osd_tex);
        if (!s_osd_tex) return 0;
        s_osd_tw = s_osd_th = 0;
    }
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (img_w == s_osd_tw && img_h == s_osd_th) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img_w, img_h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img_w, img_h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_osd_tw = img_w;
        s_osd_th = img_h;
    }
    const int dw = draw_w < win_w - x ? draw_w : win_w - x;
    const int dh = draw_h < win_h - y ? draw_h : win_h - y;
    if (dw <= 0 || dh <= 0) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return 0;
    }
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    if (p_glBlendEquation) p_glBlendEquation(GL_FUNC_ADD);
    glViewport(x, win_h - y - dh, dw, dh);
    p_glUseProgram(s_present_prog);
    gl_present_uniforms_plain();
    // The clipped part shows the image's own pixels, not a squeezed whole.
    const float u1 = (float)dw / (float)draw_w, v1 = (float)dh / (float)draw_h;
    if ((u1 < 1.0f || v1 < 1.0f) && s_present_uUvRect >= 0)
        p_glUniform4f(s_present_uUvRect, 0.0f, 0.0f, u1, v1);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}
