// The copy of a wide picture's 4:3 centre from the VRAM surface, in an object of its own: the
// renderer calls it, and a program that links the renderer need not take the window's swap with it.
#include "gl_internal.h"
#include "gl_rth.h"
#include "gpu_widescreen.h"
#include "postfx.h"

// The 4:3 centre of a wide picture, VRAM columns [x, x + centre width), copied from the VRAM
// surface over the wide surface's centre, where fast widescreen left it undrawn.
void wide_blit_center(u32 dst_fbo, int x) {
    // The render thread reads the widescreen layout as the emulation thread recorded it.
    const bool rt = rt_on_render_thread() != 0;
    const int vp_w = rt ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width();
    const int bg_full = rt ? s_rths_bg_full : gpu_ws_background_requires_full_composite();
    if (!s_wide_fast || vp_w > 0 || bg_full || s_view_enabled || s_wide_w <= 0) return;
    const int cw = s_wide_w - 2 * s_wide_off;
    if (cw <= 0 || !dst_fbo) return;
    for (int k = 0; k < 4; ++k)
        if (s_wide_fbo[k] == dst_fbo) {
            const int c0 = s_wide_off > 0 ? s_wide_off : 0;
            const int c1 = s_wide_off + cw < s_wide_w ? s_wide_off + cw : s_wide_w;
            wst_add(k, c0, 0, c1, 512);
        }
    const int W = s_out_scale, S = s_hr_scale;
    // With the hi-res window the centre comes from the tile holding it, else from the 1x surface
    // with what tiles hold of it over that.
    const HiwTile *tile = s_hiw ? hiw_ensure(x, x + cw) : nullptr;
    // The window's tiles and surface hold the mask class the post effects read from the wide
    // surface, so it travels with the colour.
    const GLbitfield bits = GL_COLOR_BUFFER_BIT | (s_hiw && pfx_mask_wanted() ? GL_STENCIL_BUFFER_BIT : 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
    glDisable(GL_SCISSOR_TEST);
    if (tile) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tile->fbo);
        p_glBlitFramebuffer((x - tile->x0) * W, 0, (x - tile->x0 + cw) * W, 512 * W, s_wide_off * W, 0,
                            (s_wide_off + cw) * W, 512 * W, bits, GL_NEAREST);
    } else {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(x * S, 0, (x + cw) * S, 512 * S, s_wide_off * W, 0, (s_wide_off + cw) * W,
                            512 * W, bits, GL_NEAREST);
        for (int k = 0; k < (s_hiw ? s_hiw_n : 0); ++k) {
            const HiwTile &t = s_hiw_t[k];
            const int a = x > t.x0 ? x : t.x0, b = x + cw < t.x1 ? x + cw : t.x1;
            if (a >= b) continue;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
            p_glBlitFramebuffer((a - t.x0) * W, 0, (b - t.x0) * W, 512 * W, (s_wide_off + a - x) * W, 0,
                                (s_wide_off + b - x) * W, 512 * W, bits, GL_NEAREST);
        }
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}
