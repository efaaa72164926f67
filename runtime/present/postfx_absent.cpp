// Stand-ins for the post-effect present path until it is built: no effect runs, no bezel is
// drawn and nothing is timed; a present ends in a plain swap of the window; temporal blending
// never takes a frame. The on-screen display's image drawer is the real one, since the display
// cannot be shown without it.
#include "debug.h"
#include "gl_internal.h"
#include "gl_rth.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "sdl_layer.h"

void postfx_present(int, int, int, int, int, int) {}
void postfx_note_source(GLuint, GLuint, float, float, int, int, int, int) {}
void postfx_note_center(int, int) {}
void gl_perf_present_enter(void) {}
void present_bezel(int, int, int, int, int, int) {}

// With the present thread on the slot goes to it; the render thread's own swaps are timed apart
// so its frame cost leaves them out.
void gl_window_swap(void) {
    if (pt_producer_swap()) {
        psx_video_telemetry_present(1);
        return;
    }
    const u64 t0 = rt_on_render_thread() ? rt_now_ns() : 0;
    psx_video_telemetry_present(psx_sdl_gl_present(s_win, s_frame_count) ? 1 : 0);
    swap_gap_note();
    if (t0) s_rthf_swap_ns += rt_now_ns() - t0;
}

// Frame generation is off in this build: the ring's tick never asks to run again.
u64 fg_tick(void *, u64) { return 0; }

void gl_swap_now(void) { gl_window_swap(); }

// 0xAARRGGBB words are B, G, R, A bytes in memory; drawn unblended from the window's top-left.
void gl_draw_osd_image(const u32 *pixels, int img_w, int img_h, int draw_w, int draw_h, int x, int y, int win_w,
                       int win_h) {
    if (!pixels || img_w <= 0 || img_h <= 0 || draw_w <= 0 || draw_h <= 0 || win_w <= 0 || win_h <= 0 ||
        !s_present_prog)
        return;
    if (!s_osd_tex) {
        glGenTextures(1, &s_osd_tex);
        if (!s_osd_tex) return;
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
        return;
    }
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    if (p_glBlendEquation) p_glBlendEquation(GL_FUNC_ADD);
    glViewport(x, win_h - y - dh, dw, dh);
    p_glUseProgram(s_present_prog);
    // The clipped part shows the image's own pixels, not a squeezed whole.
    gl_present_uniforms_plain();
    const float u1 = (float)dw / (float)draw_w, v1 = (float)dh / (float)draw_h;
    if (u1 < 1.0f || v1 < 1.0f) {
        const GLint l = p_glGetUniformLocation(s_present_prog, "u_uv_rect");
        if (l >= 0) p_glUniform4f(l, 0.0f, 0.0f, u1, v1);
    }
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}
