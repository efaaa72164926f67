// The renderer facade: every drawing operation, VRAM access and display conversion of the GPU
// goes through the current GpuRenderBackend table, chosen at run time. The facade also tells
// texture replacement about uploads, copies and drawn rectangles, and describes the texels of
// each textured draw to the texture dumper.
#include <cstdio>

#include "gl.h"
#include "gpu.h"
#include "textures.h"

/* ---------------------------------------------------------------------------------------
 * State
 * ------------------------------------------------------------------------------------- */
static const GpuRenderBackend *g_b = &SW_BACKEND; /* never null */
// Follows the renderer in use, not the one asked for: a fallback to software stores 0, and so does
// a table installed for a test.
static int g_effective;                           /* 0 software, 1 opengl, 2 vulkan */
static int g_hd_offset_x, g_hd_offset_y;          /* last drawing offset */
// Copies of the last texture window and semi-transparency switch sent to the backend, kept so that
// a textured draw can be described to the dumper without asking the backend.
static u32 g_hd_texture_window;
static int g_hd_semi;
// Lasts for one triangle: gr_set_perspective_triangle sets it and each of the four triangle draws
// clears it, the untextured ones too, so it can't leak into a later triangle. Rectangles and lines
// leave it alone.
static int g_hd_perspective; /* the next triangle is perspective-correct */

/* ---------------------------------------------------------------------------------------
 * Texture-replacement notices
 * ------------------------------------------------------------------------------------- */
static void hd_overwritten(int x, int y, int w, int h) {
    // A backend with its own hook gets the notice and the direct call is skipped, so a change is
    // reported once. The hook's first argument is the kind of event: 0 overwritten, 1 upload
    // committed, 2 upload begun, 3 copy about to start, 4 copy finished.
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(0, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_invalidate(x, y, w, h);
}

/* The box arrives with the drawing offset already in it, so it is clipped as it stands. */
static void hd_invalidate_draw(int x0, int y0, int x1, int y1) {
    if (!gpu_hd_textures_active()) return;
    int l, t, r, b;
    g_b->get_draw_area(&l, &t, &r, &b);
    // Both the box and the drawing area are taken as inclusive, hence the + 1 when sizes are
    // formed. A box from 10 to 50 against an area from 20 to 40 gives 20 to 40, a width of 21.
    int left = x0 > l ? x0 : l, right = x1 < r ? x1 : r;
    int top = y0 > t ? y0 : t, bottom = y1 < b ? y1 : b;
    // The draw lies wholly outside the drawing area, so it changed no texels and needs no notice.
    if (right < left || bottom < top) return;
    hd_overwritten(left, top, right - left + 1, bottom - top + 1);
}

/* The session reads what VRAM holds after the upload, so no pixels travel with the notice. */
static void hd_committed(int x, int y, int w, int h) {
    if (!gpu_hd_textures_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(1, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_track_upload(x, y, w, h);
}

static void observe_axis(int lo, int hi, i32 *out_lo, i32 *out_hi) {
    if ((lo ^ hi) > 255) {
        *out_lo = 0;
        *out_hi = 255;
    } else {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    }
}

// With opengl selected the facade describes no draws to the dumper. A table installed for a test
// counts as software here, so its draws are described while dumping is on.
static bool hd_observing(void) { return g_effective != 1 && gpu_hd_textures_dump_enabled(); }

// Drops the end of the range that belongs to the excluded far edge of the polygon. For 0..16, a
// rising coordinate gives 0..15 and a falling one 1..16. A zero gradient changes nothing, and a
// range of one texel is never emptied.
static void narrow(int *lo, int *hi, int grad) {
    if (*hi > *lo && grad > 0) (*hi)--;
    if (*hi > *lo && grad < 0) (*lo)++;
}

// Takes the bounding box of the three texture coordinates, trims it where the mapping allows, and
// reports it. It has to run before the draw function clears g_hd_perspective, which it reads.
static void hd_observe_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                int y2, int u2, int v2, int cx, int cy, int page) {
    if (!hd_observing()) return;
    int ulo = u0 < u1 ? u0 : u1, uhi = u0 > u1 ? u0 : u1;
    int vlo = v0 < v1 ? v0 : v1, vhi = v0 > v1 ? v0 : v1;
    ulo = u2 < ulo ? u2 : ulo;
    uhi = u2 > uhi ? u2 : uhi;
    vlo = v2 < vlo ? v2 : vlo;
    vhi = v2 > vhi ? v2 : vhi;
    // The trimming relies on a gradient that is constant over the triangle. Perspective-correct
    // mapping has none, so the full box is kept.
    if (!g_hd_perspective) {
        // Twice the signed area; the sign tells the winding. Zero means a degenerate triangle with
        // no defined gradient, so gu and gv stay 0 and the box is not trimmed. The products are
        // formed in 64 bits so that large coordinates don't overflow.
        long long a = (long long)(x1 - x0) * (y2 - y0) - (long long)(x2 - x0) * (y1 - y0);
        int gu = 0, gv = 0;
        if (a != 0) {
            // Returns the sign of a texture coordinate's change across the screen. nx and ny are
            // the x and y gradients multiplied by the area, which avoids a division. For (0,0),
            // (16,0), (0,16) with u = 0, 16, 0, the area term is 256, nx is 256 and ny is 0, so
            // the result is 1 and u narrows from 0..16 to 0..15.
            auto grad = [&](int t0, int t1, int t2) {
                long long nx =
                    (long long)t0 * (y1 - y2) + (long long)t1 * (y2 - y0) + (long long)t2 * (y0 - y1);
                long long ny =
                    (long long)t0 * (x2 - x1) + (long long)t1 * (x0 - x2) + (long long)t2 * (x1 - x0);
                // Only a coordinate that follows a single screen axis is trimmed. If it changes
                // along both x and y, the result is 0 and both ends of the range stay.
                long long g = nx == 0 ? ny : (ny == 0 ? nx : 0);
                // Undoes the winding: listing the same triangle's vertices in the opposite order
                // negates both the area and nx or ny, and the direction must come out the same.
                if (a < 0) g = -g;
                return g > 0 ? 1 : (g < 0 ? -1 : 0);
            };
            gu = grad(u0, u1, u2);
            gv = grad(v0, v1, v2);
        }
        narrow(&ulo, &uhi, gu);
        narrow(&vlo, &vhi, gv);
    }
    // The order is u low, v low, u high, v high, all inclusive.
    i32 rect[4];
    observe_axis(ulo, uhi, &rect[0], &rect[2]);
    observe_axis(vlo, vhi, &rect[1], &rect[3]);
    gpu_hd_textures_observe_draw(page, cx, cy, rect, g_hd_texture_window, g_hd_semi);
}

// u1 and v1 are exclusive ends and may lie below the start when the texture is mirrored. From 16
// to 32 the texels are 16..31; mirrored from 31 to 15 they are again 16..31, because the end that
// is not reached is then the low one. Equal ends count as one texel.
static void hd_observe_rect(int u0, int v0, int u1, int v1, int cx, int cy, int page) {
    if (!hd_observing()) return;
    auto axis = [](int a, int b, i32 *lo, i32 *hi) {
        int l = a < b ? a : b, h = a > b ? a : b;
        if (b > a) h--;
        if (b < a && h > l) l++;
        observe_axis(l, h, lo, hi);
    };
    i32 rect[4];
    axis(u0, u1, &rect[0], &rect[2]);
    axis(v0, v1, &rect[1], &rect[3]);
    gpu_hd_textures_observe_draw(page, cx, cy, rect, g_hd_texture_window, g_hd_semi);
}

static inline int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
static inline int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

extern "C" {

/* ---------------------------------------------------------------------------------------
 * Selection
 * ------------------------------------------------------------------------------------- */
void gr_set_backend(int id) {
    // Any id other than 1 or 2 selects software without a message. The switch replaces only the
    // table: it neither calls init nor passes on settings made through the previous backend.
    if (id == 1 || id == 2) {
        const GpuRenderBackend *t = id == 1 ? gl_backend_get() : nullptr;
        const char *kind = id == 1 ? "opengl" : "vulkan";
        // g_b is assigned only after this test, which lets the forwards below call through it
        // without checking it for null.
        if (t) {
            g_b = t;
            g_effective = id;
            std::printf("velkaroth: renderer = %s (%s)\n", kind, t->name ? t->name : "");
        } else {
            std::printf(
                "velkaroth: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                kind);
            g_b = &SW_BACKEND;
            g_effective = 0;
        }
        // Makes the message appear at once even when stdout is buffered.
        std::fflush(stdout);
        return;
    }
    g_b = &SW_BACKEND;
    g_effective = 0;
}

int gr_backend(void) { return g_effective; }

// Fetches the opengl table again while opengl is in use. If none is returned, the present table
// stays, so g_b can't become null.
void gr_refresh_backend(void) {
    if (g_effective != 1) return;
    if (const GpuRenderBackend *t = gl_backend_get()) g_b = t;
}

// Null puts software back. As g_effective becomes 0, gr_refresh_backend won't replace the
// installed table.
void gr_install_backend_for_test(const GpuRenderBackend *b) {
    g_b = b ? b : &SW_BACKEND;
    g_effective = 0;
}

// The texture code and the backend are given the same VRAM array. The facade's copies of the
// drawing state go back to zero, so draws are described with those values until the setters run
// again.
void gr_init(u16 *vram) {
    gpu_hd_textures_set_vram(vram);
    g_b->init(vram);
    g_hd_offset_x = g_hd_offset_y = 0;
    g_hd_texture_window = 0;
    g_hd_semi = 0;
    g_hd_perspective = 0;
}

int psx_mod_texture_banks_supported(void) {
    return g_effective == 1 && gl_renderer_texture_banks_supported() ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------
 * Plain and optional forwards
 * ------------------------------------------------------------------------------------- */
void gr_set_scale(int s) { g_b->set_scale(s); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int f) { g_b->set_texture_filter(f); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_mask_bits(int s, int c) { g_b->set_mask_bits(s, c); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
int gr_render_display(u32 *d, int p, int x, int y, int w, int h) {
    return g_b->render_display(d, p, x, y, w, h);
}
int gr_render_display_hires(u32 *d, int p, int x, int y, int w, int h) {
    return g_b->render_display_hires(d, p, x, y, w, h);
}
u16 gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *px) { g_b->vram_transfer_out(x, y, w, h, px); }
void gr_set_draw_area(int l, int t, int r, int b) { g_b->set_draw_area(l, t, r, b); }
void gr_get_draw_area(int *l, int *t, int *r, int *b) { g_b->get_draw_area(l, t, r, b); }

void gr_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(on, x0, y0, x1, y1, x2, y2);
}
void gr_set_dither(int on) {
    if (g_b->set_dither) g_b->set_dither(on);
}
void gr_set_depth_triangle(int on, float z0, float z1, float z2) {
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(on, z0, z1, z2);
}
// Wide support is judged by the display entry alone. The other wide entries may still be null,
// which is why each is tested where it is used.
int gr_wide_supported(void) { return g_b->render_wide_display != nullptr; }
void gr_wide_configure(int w, int o) {
    if (g_b->wide_configure) g_b->wide_configure(w, o);
}
void gr_wide_set_view(int e, int s, int l, int r) {
    if (g_b->wide_set_view) g_b->wide_set_view(e, s, l, r);
}
// Null tells the caller that there is no wide target to draw into.
u16 *gr_wide_set_target(int base) { return g_b->wide_set_target ? g_b->wide_set_target(base) : nullptr; }
void gr_wide_disable_target(void) {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int base, int y, int rows, u16 c) {
    if (g_b->wide_clear) g_b->wide_clear(base, y, rows, c);
}
void gr_wide_clear_margins(int base, int y, int rows, u16 c, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base, y, rows, c, sides);
}
void gr_wide_feedback_rect(int src, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                           int raw, int mode) {
    if (g_b->wide_feedback_rect) g_b->wide_feedback_rect(src, sx, sy, dx, dy, w, h, r, g, b, raw, mode);
}
// A backend without this entry yields 0 and leaves the output buffer untouched.
int gr_render_wide_display(u32 *d, int p, int base, int y, int rows) {
    return g_b->render_wide_display ? g_b->render_wide_display(d, p, base, y, rows) : 0;
}
int gr_wide_dump_full(u32 *d, int cap, u32 *w, int *h, int base) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(d, cap, w, h, base) : 0;
}

/* ---------------------------------------------------------------------------------------
 * Forwards with side effects
 * ------------------------------------------------------------------------------------- */
void gr_set_semi_transparency(int enabled, int mode) {
    g_b->set_semi_transparency(enabled, mode);
    g_hd_semi = enabled;
}
void gr_set_texture_window(u32 window) {
    g_b->set_texture_window(window);
    g_hd_texture_window = window;
}
void gr_set_draw_offset(int x, int y) {
    g_b->set_draw_offset(x, y);
    g_hd_offset_x = x;
    g_hd_offset_y = y;
}
void gr_set_perspective_triangle(int on, float w0, float w1, float w2) {
    // The flag needs three positive weights; a zero, negative or NaN weight fails the test and the
    // triangle is described as affine. The backend still receives the values as given.
    g_hd_perspective = on && w0 > 0 && w1 > 0 && w2 > 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(on, w0, w1, w2);
}

void gr_fill_rect(int x, int y, int w, int h, u16 c) {
    g_b->fill_rect(x, y, w, h, c);
    // The notice covers the whole rectangle, without the clipping to the drawing area that
    // hd_invalidate_draw applies to polygons, rectangles and lines.
    if (gpu_hd_textures_active()) hd_overwritten(x, y, w, h);
}

// Each branch copies exactly once. With replacement active the copy is bracketed: the start notice
// carries both rectangles while the source and destination still hold their old contents, and the
// end notice follows once VRAM has changed.
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!gpu_hd_textures_active()) {
        g_b->copy_rect(sx, sy, dx, dy, w, h);
    } else if (g_b->hd_texture_note) {
        g_b->hd_texture_note(3, dx, dy, w, h, sx, sy);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        g_b->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
    } else {
        gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        gpu_hd_textures_end_copy();
    }
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    // The box includes the outermost vertices on every side and is clipped to the drawing area
    // later.
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}
void gr_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u16 cx, u16 cy, u16 tp) {
    // The draw is described first, while VRAM still holds the texels it will sample, and the
    // invalidation comes after, once the target may have been overwritten.
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 rgb0, int x1, int y1, int u1,
                                      int v1, u32 rgb1, int x2, int y2, int u2, int v2, u32 rgb2, u16 cx,
                                      u16 cy, u16 tp, int raw) {
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2, rgb2, cx,
                                       cy, tp, raw);
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    g_hd_perspective = 0;
}
void gr_draw_flat_rect(int x, int y, int w, int h, u16 c) {
    g_b->draw_flat_rect(x, y, w, h, c);
    // The last pixel is inclusive: x = 10 and w = 16 cover 10..25. An empty or negative size
    // covers nothing and sends no notice.
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
    // Unscaled rectangles step one texel per pixel, so u + w and v + h are the exclusive ends that
    // hd_observe_rect expects.
    hd_observe_rect(u, v, u + w, v + h, cx, cy, tp);
    g_b->draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy,
                                  u16 tp) {
    hd_observe_rect(u0, v0, u1, v1, cx, cy, tp);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}
void gr_draw_line(int x0, int y0, int x1, int y1, u16 c) {
    g_b->draw_line(x0, y0, x1, y1, c);
    // A line's endpoints may come in any order, so they are sorted into a box; both ends belong to
    // it.
    hd_invalidate_draw(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}
void gr_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    hd_invalidate_draw(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}

void gr_vram_write(int x, int y, u16 v) {
    g_b->vram_write(x, y, v);
    if (gpu_hd_textures_active()) hd_overwritten(x, y, 1, 1);
}
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *px) {
    g_b->vram_transfer_in(x, y, w, h, px);
    // Must follow the transfer, since the texture code looks at what VRAM holds after it.
    hd_committed(x, y, w, h);
}
void gr_vram_upload_begin(int x, int y, int w, int h) {
    // The backend is told that an upload is open even when texture replacement is off; only the
    // notice below depends on replacement.
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (!gpu_hd_textures_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(2, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_begin_upload(x, y, w, h);
}
// Finishes what gr_vram_upload_begin opened. The transfer and the notice both happen while the
// backend still counts the upload as open, and the flag is cleared last.
void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *px) {
    g_b->vram_transfer_in(x, y, w, h, px);
    hd_committed(x, y, w, h);
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}
// Sets the backend's flag without moving pixels or sending a texture notice. Restoring a GPU
// snapshot uses it to match the flag to whether the restored state is in the middle of an upload.
void gr_vram_upload_set_open(int open) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0);
}

} // extern "C"
