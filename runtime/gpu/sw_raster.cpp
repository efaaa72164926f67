// The software rasteriser: the back end that draws the console's primitives into VRAM on the
// host processor, and again into a hi-res buffer at internal scale 2-4 and into the current
// wide surface. One raster worker per primitive kind fills a draw target; texture sampling,
// the pixel write rule and the VRAM transfers live here too. Wide surfaces: sw_wide.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <utility>

#include "gl.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "sw_internal.h"

/* ---------------------------------------------------------------------------------------
 * State
 * ------------------------------------------------------------------------------------- */
u16 *g_vram;
// Inclusive drawing area in VRAM pixels. sw_set_draw_area clamps it to 0..1023 by 0..511, and
// fill_targets scales it for the hi-res buffer. The wide surface takes only its rows.
int g_clip_x1, g_clip_y1, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled, g_semi_trans_mode;
int g_mask_set_bit, g_mask_check_bit;
// Texture window in units of 8 texels, 5 bits per field. Both masks at zero means no window, which
// also switches on the texel limits in texel_fetch_bilinear.
static u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
// 5-bit colour factors where 16 stands for 1.0, because put_textured_inside multiplies and then
// shifts right by 4: 31 * 16 >> 4 gives 31 again.
static u8 g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
static int g_raw_texture;
// The first value is the one the rasters obey, the second is what was last asked for. They differ
// while g_faithful_authority holds the filter off, and the request is restored when it is
// released.
static int g_texture_filter, g_texture_filter_req;
static int g_faithful_authority;
// Sub-pixel vertex positions with 16 fraction bits, in the same vertex order as the draw call that
// follows. They serve one triangle: draw_triangle clears the valid flag once every target is
// drawn.
static int g_precise_valid, g_precise_x16[3], g_precise_y16[3];
static int g_perspective_valid;
static float g_perspective_q[3];
static int g_perspective_triangles;
int g_scale = 1;
u16 *g_hr; /* present only while g_scale >= 2 */
int g_hr_w = 1024, g_hr_h = 512;
// Inclusive texel limits in the order u low, v low, u high, v high. texel_fetch_bilinear clamps
// its samples to them so that filtering does not pull in neighbouring images of the same texture
// page.
static int g_uv_lim[4] = {0, 0, 255, 255};

/* ---------------------------------------------------------------------------------------
 * Pixel rules
 * ------------------------------------------------------------------------------------- */
static inline u16 blend_pixels(u16 dst, u16 src, int mode) {
    // Works per 5-bit channel and drops bit 15 of both inputs, so the result has bit 15 clear and
    // the caller must put the mask bit back. In mode 0, channels 31 and 10 give (31 + 10) >> 1 =
    // 20.
    int br = dst & 31, bg = (dst >> 5) & 31, bb = (dst >> 10) & 31;
    int fr = src & 31, fg = (src >> 5) & 31, fb = (src >> 10) & 31;
    int r, g, b;
    switch (mode) {
    case 0:
        r = (br + fr) >> 1;
        g = (bg + fg) >> 1;
        b = (bb + fb) >> 1;
        break;
    case 1:
        r = br + fr;
        g = bg + fg;
        b = bb + fb;
        break;
    case 2:
        r = br - fr;
        g = bg - fg;
        b = bb - fb;
        break;
    case 3:
        // Adds a quarter of the source, truncated: a full channel of 31 adds 7.
        r = br + (fr >> 2);
        g = bg + (fg >> 2);
        b = bb + (fb >> 2);
        break;
    default:
        return (u16)(src & 0x7FFF);
    }
    // Mode 1 can reach 62 and mode 2 can reach -31. Without the clamp a channel would spill into
    // its neighbours when the three are packed.
    r = r < 0 ? 0 : (r > 31 ? 31 : r);
    g = g < 0 ? 0 : (g > 31 ? 31 : g);
    b = b < 0 ? 0 : (b > 31 ? 31 : b);
    return (u16)(r | g << 5 | b << 10);
}

// Tests both the buffer and the clip rectangle, since a clip may reach past the buffer. The
// callers index the pixel array only after this returns true.
static inline bool in_target(const SwRasterTarget *t, int x, int y) {
    return x >= 0 && x < t->width && y >= 0 && y < t->height && x >= t->clip_x1 && x <= t->clip_x2 &&
           y >= t->clip_y1 && y <= t->clip_y2;
}

// The write rule of one pixel inside the target; true when the pixel was written. The raster
// loops that keep to the target call these inline and mark each written row dirty once.
static inline bool put_pixel_inside(u16 &d, u16 c) {
    // Bit 15 of the pixel already in the target protects it, so this test comes before anything
    // reads or replaces the colour.
    if (g_mask_check_bit && (d & 0x8000)) return false;
    if (g_semi_trans_enabled) c = blend_pixels(d, c, g_semi_trans_mode);
    // With mask setting off the colour goes in as it is: an unblended colour keeps its own bit 15,
    // a blended one has it clear.
    d = g_mask_set_bit ? (u16)(c | 0x8000) : c;
    return true;
}

// A texel of exactly 0 is transparent and leaves the target alone. Black with bit 15 set (0x8000)
// is not 0 and is drawn.
static inline bool put_textured_inside(u16 &d, u16 texel, int mr, int mg, int mb, int raw) {
    if (texel == 0 || (g_mask_check_bit && (d & 0x8000))) return false;
    u16 c;
    if (raw) {
        c = texel & 0x7FFF;
    } else {
        // Factors above 16 brighten, so the product may exceed 5 bits: 31 * 31 >> 4 is 60 and is
        // cut to 31 before packing.
        int r = ((texel & 31) * mr) >> 4, g = (((texel >> 5) & 31) * mg) >> 4,
            b = (((texel >> 10) & 31) * mb) >> 4;
        c = (u16)((r > 31 ? 31 : r) | (g > 31 ? 31 : g) << 5 | (b > 31 ? 31 : b) << 10);
    }
    // Textured pixels blend one by one: semi-transparency must be enabled and the texel itself
    // must carry bit 15. Flat and shaded pixels blend on the enable flag alone.
    if ((texel & 0x8000) && g_semi_trans_enabled) c = blend_pixels(d, c, g_semi_trans_mode);
    // Bit 15 was lost in the modulation or the blend, so it is taken again from the texel, or
    // forced on when mask setting is active.
    d = (u16)(c | (g_mask_set_bit ? 0x8000 : (texel & 0x8000)));
    return true;
}

// Dirty tracking covers VRAM only, and the target is recognised by its pixel pointer. Rows written
// in the hi-res buffer or the wide surface are not reported.
static inline void mark_row_written(const SwRasterTarget *t, int y) {
    if (t->pixels == g_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

// The checked form of the pixel rule, for callers that have not cut their coordinates to the
// target. It tests bounds and marks the row for each pixel, which the inner triangle loops avoid
// by clipping first.
void sw_put_pixel(const SwRasterTarget *t, int x, int y, u16 c) {
    if (!in_target(t, x, y)) return;
    if (put_pixel_inside(t->pixels[(size_t)y * (size_t)t->width + (size_t)x], c)) mark_row_written(t, y);
}

void sw_put_textured(const SwRasterTarget *t, int x, int y, u16 texel, int mr, int mg, int mb, int raw) {
    if (!in_target(t, x, y)) return;
    if (put_textured_inside(t->pixels[(size_t)y * (size_t)t->width + (size_t)x], texel, mr, mg, mb, raw))
        mark_row_written(t, y);
}

/* ---------------------------------------------------------------------------------------
 * Texture sampling
 * ------------------------------------------------------------------------------------- */
static inline u16 vram_at(int x, int y) { return g_vram[(y & 511) * 1024 + (x & 1023)]; }

__attribute__((always_inline)) static inline u16 texel_at(int u, int v, u16 texpage, int clut_x, u16 clut_y) {
    // Window bits of the coordinate are replaced by the offset's bits, which repeats a small tile.
    // With mask 3 and offset 1 the masked bits are 24: u = 29 keeps 5, gains 8 and becomes 13.
    if (g_tw_mask_x | g_tw_mask_y) {
        u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
        v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
    }
    // The low four bits of texpage select a column in steps of 64 VRAM pixels and bit 4 selects
    // the lower 256 rows. For 0x1F the page starts at column 960, row 256.
    int px = (texpage & 15) * 64, row = (v + ((texpage & 0x10) ? 256 : 0)) & 511;
    switch ((texpage >> 7) & 3) {
    case 0: {
        // Four palette indices share one VRAM pixel, lowest bits leftmost. u = 6 reads the pixel
        // at px + 1 and shifts by 8 to get its third index, which then picks an entry along the
        // palette row.
        u16 w = vram_at(u / 4 + px, row);
        return vram_at(clut_x + ((w >> (4 * (u & 3))) & 15), clut_y);
    }
    case 1: {
        // Two 8-bit indices per VRAM pixel, low byte first: u = 7 reads the pixel at px + 3 and
        // takes its high byte.
        u16 w = vram_at(u / 2 + px, row);
        return vram_at(clut_x + ((w >> (8 * (u & 1))) & 255), clut_y);
    }
    default:
        // Depth values 2 and 3 both read the VRAM pixel as the colour itself, without a palette.
        // vram_at wraps columns past 1023 to the row's start.
        return vram_at(u + px, row);
    }
}

u16 texel_fetch(int u, int v, u16 texpage, int clut_x, u16 clut_y) {
    return texel_at(u, v, texpage, clut_x, clut_y);
}

static inline int clamp_lim(int c, int lo, int hi) { return c < lo ? lo : (c > hi ? hi : c); }

u16 texel_fetch_bilinear(float u, float v, u16 texpage, int clut_x, u16 clut_y) {
    // floor rather than a plain cast keeps the fraction non-negative when the coordinate is below
    // zero.
    int iu = (int)std::floor(u), iv = (int)std::floor(v);
    int fu = (int)((u - (float)iu) * 256.0f), fv = (int)((v - (float)iv) * 256.0f);
    // Texel centres lie at one half, so the fraction decides which neighbour takes part. With u =
    // 10.25 the fraction is 64, the neighbour is texel 9 and its weight is |64 - 128| = 64 of 256,
    // a quarter.
    int nu = fu < 128 ? iu - 1 : iu + 1, nv = fv < 128 ? iv - 1 : iv + 1;
    int wu = std::abs(fu - 128), wv = std::abs(fv - 128);
    wu = wu < 128 ? wu : 128;
    wv = wv < 128 ? wv : 128;
    // Coordinates wrap within the 256-texel page first and are clamped afterwards, because the
    // limits are stored as values in 0..255.
    int u0 = iu & 255, v0 = iv & 255, u1 = nu & 255, v1 = nv & 255;
    // The limits apply only without a texture window. With one, texel_at folds neighbours back
    // into the repeating tile, and a clamp would break the repeat.
    if (!(g_tw_mask_x | g_tw_mask_y)) {
        u0 = clamp_lim(u0, g_uv_lim[0], g_uv_lim[2]);
        u1 = clamp_lim(u1, g_uv_lim[0], g_uv_lim[2]);
        v0 = clamp_lim(v0, g_uv_lim[1], g_uv_lim[3]);
        v1 = clamp_lim(v1, g_uv_lim[1], g_uv_lim[3]);
    }
    u16 t[4];
    t[0] = texel_fetch(u0, v0, texpage, clut_x, clut_y);
    // The texel under the sample decides transparency on its own, so filtering does not grow the
    // outline of an image into its transparent surroundings.
    if (t[0] == 0) return 0;
    t[1] = texel_fetch(u1, v0, texpage, clut_x, clut_y);
    t[2] = texel_fetch(u0, v1, texpage, clut_x, clut_y);
    t[3] = texel_fetch(u1, v1, texpage, clut_x, clut_y);
    // The four weights add up to 65536. Each axis weight is at most 128, so the nearest texel
    // keeps at least 128 * 128 = 16384.
    int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int sum = 0, r = 0, g = 0, b = 0, m = 0;
    for (int i = 0; i < 4; i++) {
        // Transparent neighbours drop out and the rest is renormalised by sum, which avoids a dark
        // fringe. Since the nearest texel is not 0 here, sum is at least 16384 and the divisions
        // below are defined.
        if (t[i] == 0) w[i] = 0;
        sum += w[i];
        r += (t[i] & 31) * w[i];
        g += ((t[i] >> 5) & 31) * w[i];
        b += ((t[i] >> 10) & 31) * w[i];
        if (t[i] & 0x8000) m += w[i];
    }
    // Bit 15 cannot be averaged, so it is set when the texels carrying it hold at least half of
    // the weight.
    return (u16)((r / sum) | (g / sum) << 5 | (b / sum) << 10 | (2 * m >= sum ? 0x8000 : 0));
}

static void set_uv_axis(int lo, int hi, int *out_lo, int *out_hi) {
    // Compares the bits above the low 8 to see whether both ends lie in the same 256-texel page. A
    // run from 250 to 260 gives an exclusive-or of 510, so it crosses the wrap and the whole range
    // 0..255 is allowed.
    if ((lo ^ hi) < 256) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

/* Texel limits of a rectangle whose texture runs from a to a + d along one axis. */
static void rect_uv_axis(int a, int d, int *lo, int *hi) {
    // The end a + d is exclusive. From 16 with d = 16 the limits are 16..31. Mirrored, with d =
    // -16, texel 16 is drawn and 0 is not, so the limits are 1..16.
    int mn = a < a + d ? a : a + d, mx = a > a + d ? a : a + d;
    if (d > 0) mx--;
    if (d < 0 && mx > mn) mn++;
    set_uv_axis(mn, mx, lo, hi);
}

// Finds the texel limits of a triangle. Right and bottom edges are not drawn, so when a coordinate
// grows along exactly one screen axis its largest value is not reached and is taken off; when it
// falls, the smallest one is. The result goes to g_uv_lim for the samples that follow.
static void sw_tri_uv_limits(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                             int u2, int v2, int perspective) {
    int umin = std::min({u0, u1, u2}), umax = std::max({u0, u1, u2});
    int vmin = std::min({v0, v1, v2}), vmax = std::max({v0, v1, v2});
    // Under perspective the coordinates are not linear on screen, so the gradients below would not
    // hold and the plain minimum and maximum are kept.
    if (!perspective) {
        // Twice the signed area. Its sign depends on the winding and is divided out of the
        // gradients; at zero there is no gradient.
        long long a = (long long)(x1 - x0) * (y2 - y0) - (long long)(x2 - x0) * (y1 - y0);
        if (a != 0) {
            auto grad = [&](int t0, int t1, int t2) {
                long long nx =
                    (long long)t0 * (y1 - y2) + (long long)t1 * (y2 - y0) + (long long)t2 * (y0 - y1);
                long long ny =
                    (long long)t0 * (x2 - x1) + (long long)t1 * (x0 - x2) + (long long)t2 * (x1 - x0);
                // Returns a direction only when the gradient runs purely along x or purely along
                // y. A slanted mapping yields 0, and both extremes stay allowed.
                long long d = nx == 0 ? ny : (ny == 0 ? nx : 0);
                return a < 0 ? -d : d;
            };
            long long du = grad(u0, u1, u2), dv = grad(v0, v1, v2);
            if (du > 0 && umax > umin) umax--;
            if (du < 0 && umax > umin) umin++;
            if (dv > 0 && vmax > vmin) vmax--;
            if (dv < 0 && vmax > vmin) vmin++;
        }
    }
    set_uv_axis(umin, umax, &g_uv_lim[0], &g_uv_lim[2]);
    set_uv_axis(vmin, vmax, &g_uv_lim[1], &g_uv_lim[3]);
}

/* ---------------------------------------------------------------------------------------
 * Draw targets
 * ------------------------------------------------------------------------------------- */
// The wide surface at scale s, clipped to the drawing area's rows and the view's padding.
static SwRasterTarget wide_target(int s) {
    // Columns are bounded by the view's padding, not by the drawing area; both ends are inclusive.
    // With s = 2, a width of 400 and a right padding of 10 the last column is 2 * 390 - 1 = 779.
    return SwRasterTarget{g_wide_cur,
                          s * g_wide_w,
                          s * 512,
                          s,
                          s * view_pad_left,
                          s * g_clip_y1,
                          s * (g_wide_w - view_pad_right) - 1,
                          s * g_clip_y2 + s - 1};
}

// Builds the list of buffers for one primitive and returns how many there are, 1 to 3: VRAM first,
// then the hi-res buffer and the current wide surface if present. It runs anew for each draw
// because clip, scale and surface may have changed. The draw functions tell the entries apart by
// pixel pointer.
static int fill_targets(SwRasterTarget out[3]) {
    int n = 0;
    out[n++] = SwRasterTarget{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
    // An inclusive limit covers all the target pixels of its last VRAM pixel, hence the + s - 1:
    // at scale 2 a right limit of 319 becomes 639.
    const int s = g_scale;
    if (g_hr)
        out[n++] = SwRasterTarget{g_hr,
                                  g_hr_w,
                                  g_hr_h,
                                  s,
                                  s * g_clip_x1,
                                  s * g_clip_y1,
                                  s * g_clip_x2 + s - 1,
                                  s * g_clip_y2 + s - 1};
    if (g_wide_cur) out[n++] = wide_target(s);
    return n;
}

// Unscaled distance from a VRAM column to its column on the wide surface: x equal to
// g_wide_cur_base lands on g_wide_off + view_shift. Callers add it before multiplying by the
// scale.
static inline int wide_shift(void) { return view_shift + g_wide_off - g_wide_cur_base; }

// Scales a coordinate with 16 fraction bits and rounds to the nearest pixel, halves away from
// zero. At scale 2, 1.5 (0x18000) becomes 3; at scale 1, -0.5 becomes -1. The 64-bit product keeps
// large positions from overflowing.
static inline int round_precise(int scale, int p) {
    long long P = (long long)scale * p;
    return P >= 0 ? (int)((P + 0x8000) >> 16) : -(int)((0x8000 - P) >> 16);
}

/* Backdrop stretch of the wide pass: the factor and centre, when it applies to this primitive. */
struct Stretch {
    bool on;
    // Scale factor and fixed point of the stretch, both for unscaled VRAM columns.
    float f, c;
};

// Works out how far a backdrop is widened. S is the surface width without its two side margins: a
// width of 426 with an offset of 53 leaves 320, so the default factor is 426 / 320 = 1.33125. A
// positive percentage overrides it. The result is off when nothing is left between the margins or
// the primitive is not in the backdrop.
static Stretch backdrop_stretch(void) {
    Stretch st{false, 1.0f, 0.0f};
    if (!g_ws_bd_stretch_on || g_wide_w <= 0) return st;
    int S = g_wide_w - 2 * g_wide_off;
    if (S <= 0 || !psx_ws_prim_in_backdrop()) return st;
    st.on = true;
    st.f = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)g_wide_w / (float)S;
    st.c = (float)g_wide_cur_base + (float)S * 0.5f;
    return st;
}

// Moves a column away from the centre and rounds halves away from zero. With centre 160 and factor
// 1.5, column 0 goes to -80 and column 320 to 400.
static inline int stretch_x(const Stretch &st, int x) {
    float v = st.c + ((float)x - st.c) * st.f;
    return (int)(v < 0 ? v - 0.5f : v + 0.5f);
}

/* ---------------------------------------------------------------------------------------
 * Triangles
 * ------------------------------------------------------------------------------------- */
namespace {

// Chosen at compile time as a template argument, so the per-pixel loop carries no test for the
// kind of triangle.
enum TriKind { kFlat, kGouraud, kTextured, kShadedTextured };

struct TriVert {
    int x, y;
    // uq and vq are u and v multiplied by q. These products and q itself change linearly on
    // screen, which u and v do not under perspective, so the raster interpolates them and divides
    // per pixel.
    float u, v, q, uq, vq;
    int c[3]; /* 5-bit channels */
};

struct TriParams {
    // Read by the flat kind only.
    u16 flat;
    u16 clut_x, clut_y, texpage;
    // Read by the shaded textured kind only; the plain textured kind uses g_raw_texture instead.
    int raw;
    int perspective;
    float o; /* bilinear sample offset */
};

struct Edge {
    // Column and step per row with 32 fraction bits.
    long long x0, d;
};

inline Edge make_edge(int xa, int ya, int xc, int yc) {
    // The start value is raised by just under one pixel, so taking the floor in edge_x acts as a
    // ceiling: an edge at exactly 10 gives 10, one at 10.25 gives 11. A span therefore includes
    // its left edge and excludes its right one, and triangles that share an edge neither overlap
    // nor leave a gap.
    Edge e{(long long)xa * 4294967296LL + 0xFFFFF800LL, 0};
    long long dy = (long long)yc - ya;
    if (dy <= 0) return e; // a zero-height edge covers no rows
    long long dx = (long long)xc - xa;
    // Rounds the step away from zero. For dx = 1, dy = 3 it is 1431655766, which overshoots one
    // pixel by 2 units after three rows. The 2048 units left out of the start value absorb that.
    long long k = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    e.d = (dx * 4294967296LL + k) / dy;
    return e;
}

// The shift takes the floor of the position. rows counts from the edge's own first vertex.
inline int edge_x(const Edge &e, long long rows) { return (int)((e.x0 + e.d * rows) >> 32); }

template <int K>
void raster_triangle(const SwRasterTarget *t, TriVert a, TriVert b, TriVert c, const TriParams &p) {
    // Sorts the vertices from top to bottom with three swaps. They are copies, so the caller's
    // order, which the next target needs, stays intact.
    if (b.y < a.y) std::swap(a, b);
    if (c.y < a.y) std::swap(a, c);
    if (c.y < b.y) std::swap(b, c);
    const TriVert &T = a, &M = b, &B = c;
    // A triangle without height covers no rows, and the test keeps the divisor of tL above zero.
    if (B.y - T.y <= 0) return;
    const Edge el = make_edge(T.x, T.y, B.x, B.y), eu = make_edge(T.x, T.y, M.x, M.y),
               ed = make_edge(M.x, M.y, B.x, B.y);
    // The bottom vertex row is left out, so triangles that meet along a horizontal line do not
    // both draw it. The range is then cut to the clip and to the buffer.
    int y_first = T.y, y_last = B.y - 1;
    if (y_first < 0) y_first = 0;
    if (y_first < t->clip_y1) y_first = t->clip_y1;
    if (y_last > t->clip_y2) y_last = t->clip_y2;
    if (y_last >= t->height) y_last = t->height - 1;
    const bool tex = K == kTextured || K == kShadedTextured;
    for (int y = y_first; y <= y_last; y++) {
        // Edge positions are computed from the vertex row rather than stepped from the first
        // visible one, so clipping does not change the shape.
        const int xL = edge_x(el, y - T.y);
        const bool upper = y < M.y;
        // One side runs straight from T to B; the other bends at M and changes edge on M's own
        // row. Each edge is used only on rows where it has height, so the divisions for tS are
        // defined too.
        const int xS = upper ? edge_x(eu, y - T.y) : edge_x(ed, y - M.y);
        const float tL = (float)(y - T.y) / (float)(B.y - T.y);
        const float tS =
            upper ? (float)(y - T.y) / (float)(M.y - T.y) : (float)(y - M.y) / (float)(B.y - M.y);
        const TriVert &s0 = upper ? T : M, &s1 = upper ? M : B;
        const int left = xL < xS ? xL : xS, right = xL < xS ? xS : xL;
        // Says which side the bent edge is on. The attributes below are computed per edge and then
        // swapped by this flag into left and right.
        const bool short_left = xL > xS;
        // xa is inclusive and xb exclusive, which is why the inclusive right clip gets + 1 here.
        int xa = left > t->clip_x1 ? left : t->clip_x1;
        if (xa < 0) xa = 0;
        int xb = right < t->clip_x2 + 1 ? right : t->clip_x2 + 1;
        if (xb > t->width) xb = t->width;
        // Drops empty spans. Beyond this point right is greater than left, so the divisions by the
        // span width are defined.
        if (xa >= xb) continue;
        // xa..xb-1 and y lie inside the target and its clip
        u16 *const row = t->pixels + (size_t)y * (size_t)t->width;
        // Gathers whether any pixel of the row passed the write rule, so the row is marked dirty
        // at most once, and not at all if the mask test rejected everything.
        bool wrote = false;
        if constexpr (K == kFlat) {
            for (int x = xa; x < xb; x++)
                wrote |= put_pixel_inside(row[x], p.flat);
        } else if constexpr (K == kGouraud) {
            int cl[3], cr[3];
            for (int i = 0; i < 3; i++) {
                // The difference is truncated before it is added, so a channel going from 10 to 5
                // at 0.5 gives 10 + (int)-2.5 = 8.
                int vL = T.c[i] + (int)(tL * (float)(B.c[i] - T.c[i]));
                int vS = s0.c[i] + (int)(tS * (float)(s1.c[i] - s0.c[i]));
                cl[i] = short_left ? vS : vL;
                cr[i] = short_left ? vL : vS;
            }
            // Taken from the unclipped edges, so a clipped triangle shows the same colours as the
            // full one would.
            const float span = (float)(right - left);
            // the three channels side by side: cl + (int)(tt * (float)(cr - cl)), clamped to 0..31,
            // with the same single-precision product and truncation as one channel at a time
            const __m128 dc =
                _mm_set_ps(0.0f, (float)(cr[2] - cl[2]), (float)(cr[1] - cl[1]), (float)(cr[0] - cl[0]));
            const __m128i base = _mm_set_epi32(0, cl[2], cl[1], cl[0]);
            // Multiplying by 1, 32 and 1024 places the channels in their 5-bit positions: 31, 1
            // and 2 give 31 + 32 + 2048 = 2111.
            const __m128i top = _mm_set1_epi16(31), weights = _mm_set_epi16(0, 0, 0, 0, 0, 1024, 32, 1);
            // four pixels at a time, channel by channel, with the same division, product and
            // truncation per pixel as the loop below, which takes the rest of the row
            int x = xa;
            if (xb - xa >= 4) {
                const __m128 spanv = _mm_set1_ps(span);
                const __m128 d0 = _mm_set1_ps((float)(cr[0] - cl[0])), d1 = _mm_set1_ps((float)(cr[1] - cl[1])),
                             d2 = _mm_set1_ps((float)(cr[2] - cl[2]));
                const __m128i b0 = _mm_set1_epi32(cl[0]), b1 = _mm_set1_epi32(cl[1]), b2 = _mm_set1_epi32(cl[2]);
                const __m128i top8 = _mm_set1_epi16(31);
                // Distances of the next four pixels from the unclipped left edge. They remain
                // integers and are converted afresh for each group, so no rounding error builds up
                // along the row.
                __m128i off = _mm_setr_epi32(xa - left, xa - left + 1, xa - left + 2, xa - left + 3);
                const __m128i four = _mm_set1_epi32(4);
                // without the mask test and blending the pixel rule is a plain store
                const bool plain = !g_mask_check_bit && !g_semi_trans_enabled;
                // Mask bit for the plain store only. On the other path put_pixel_inside sets it,
                // after blending.
                const __m128i set_bit = _mm_set1_epi16(g_mask_set_bit ? (short)0x8000 : 0);
                for (; x + 4 <= xb; x += 4, off = _mm_add_epi32(off, four)) {
                    const __m128 tt = _mm_div_ps(_mm_cvtepi32_ps(off), spanv);
                    const __m128i r = _mm_add_epi32(b0, _mm_cvttps_epi32(_mm_mul_ps(tt, d0)));
                    const __m128i g = _mm_add_epi32(b1, _mm_cvttps_epi32(_mm_mul_ps(tt, d1)));
                    const __m128i bl = _mm_add_epi32(b2, _mm_cvttps_epi32(_mm_mul_ps(tt, d2)));
                    // After packing, red sits in the low four lanes and green in the high four.
                    // Packing saturates, so the clamp to 0..31 still works on the 16-bit values.
                    const __m128i rg = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(r, g), top8), _mm_setzero_si128());
                    const __m128i bb = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(bl, bl), top8), _mm_setzero_si128());
                    // Moves green down beside red and shifts it into place. Each channel is at
                    // most 31, so the additions cannot carry into a neighbour. Only the low four
                    // lanes hold finished pixels.
                    const __m128i px = _mm_add_epi16(_mm_add_epi16(rg, _mm_slli_epi16(_mm_srli_si128(rg, 8), 5)),
                                                     _mm_slli_epi16(bb, 10));
                    if (plain) {
                        // Writes exactly four pixels, so the store ends before xb.
                        _mm_storel_epi64(reinterpret_cast<__m128i *>(row + x), _mm_or_si128(px, set_bit));
                        wrote = true;
                        continue;
                    }
                    // With the mask test or blending on, each result depends on what the target
                    // already holds, so the four pixels go through the rule one at a time.
                    wrote |= put_pixel_inside(row[x], (u16)_mm_extract_epi16(px, 0));
                    wrote |= put_pixel_inside(row[x + 1], (u16)_mm_extract_epi16(px, 1));
                    wrote |= put_pixel_inside(row[x + 2], (u16)_mm_extract_epi16(px, 2));
                    wrote |= put_pixel_inside(row[x + 3], (u16)_mm_extract_epi16(px, 3));
                }
            }
            // Also draws whole rows shorter than four pixels, since x is still xa then.
            for (; x < xb; x++) {
                const float tt = (float)(x - left) / span;
                const __m128i v = _mm_add_epi32(base, _mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(tt), dc)));
                const __m128i ch =
                    _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(v, v), top), _mm_setzero_si128());
                // Adjacent lanes are multiplied and added in pairs, leaving red with green in one
                // sum and blue in the next. The following line adds the two.
                const __m128i sum = _mm_madd_epi16(ch, weights); // ch0 + 32 ch1, 1024 ch2
                const u16 px = (u16)(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 4)));
                wrote |= put_pixel_inside(row[x], px);
            }
        } else if constexpr (tex) {
            auto lerpL = [&](float TriVert::*f) { return T.*f + (B.*f - T.*f) * tL; };
            auto lerpS = [&](float TriVert::*f) { return s0.*f + (s1.*f - s0.*f) * tS; };
            // Values of u, v, q, uq and vq where this row meets each edge. The index order here is
            // the one the pixel loop reads.
            float eL[5] = {lerpL(&TriVert::u), lerpL(&TriVert::v), lerpL(&TriVert::q), lerpL(&TriVert::uq),
                           lerpL(&TriVert::vq)};
            float eS[5] = {lerpS(&TriVert::u), lerpS(&TriVert::v), lerpS(&TriVert::q), lerpS(&TriVert::uq),
                           lerpS(&TriVert::vq)};
            const float *al = short_left ? eS : eL, *ar = short_left ? eL : eS;
            float cl[3] = {0, 0, 0}, cr[3] = {0, 0, 0};
            if constexpr (K == kShadedTextured) {
                for (int i = 0; i < 3; i++) {
                    float vL = (float)T.c[i] + (float)(B.c[i] - T.c[i]) * tL;
                    float vS = (float)s0.c[i] + (float)(s1.c[i] - s0.c[i]) * tS;
                    cl[i] = short_left ? vS : vL;
                    cr[i] = short_left ? vL : vS;
                }
            }
            for (int x = xa; x < xb; x++) {
                const float tt = right == left ? 1.0f : (float)(x - left) / (float)(right - left);
                float u = al[0] + (ar[0] - al[0]) * tt, v = al[1] + (ar[1] - al[1]) * tt;
                // Dividing the interpolated products by the interpolated q gives
                // perspective-correct coordinates. If q is practically zero, the linear u and v
                // computed above stand in.
                if (p.perspective) {
                    float q = al[2] + (ar[2] - al[2]) * tt;
                    if (q > 1e-12f) {
                        u = (al[3] + (ar[3] - al[3]) * tt) / q;
                        v = (al[4] + (ar[4] - al[4]) * tt) / q;
                    }
                }
                // The nearest path wraps to the 256-texel page here; the filtered path wraps
                // inside the sampler, which needs the fraction first. The offset p.o applies to
                // filtering only.
                u16 texel = g_texture_filter
                                ? texel_fetch_bilinear(u + p.o, v + p.o, p.texpage, p.clut_x, p.clut_y)
                                : texel_at((int)u & 255, (int)v & 255, p.texpage, p.clut_x, p.clut_y);
                if constexpr (K == kShadedTextured) {
                    int ch[3];
                    for (int i = 0; i < 3; i++) {
                        // The vertex shades are 5-bit factors with 16 as 1.0. The clamp keeps a
                        // rounding error from producing an index outside 0..31.
                        int cv = (int)(cl[i] + (cr[i] - cl[i]) * tt);
                        ch[i] = cv < 0 ? 0 : (cv > 31 ? 31 : cv);
                    }
                    wrote |= put_textured_inside(row[x], texel, ch[0], ch[1], ch[2], p.raw);
                } else {
                    // Uses the global modulation colour, which must be set before the draw; the
                    // shaded kind takes its factors from the vertices.
                    wrote |= put_textured_inside(row[x], texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
                }
            }
        }
        if (wrote) mark_row_written(t, y);
    }
}

inline float filter_offset(int scale) { return scale <= 0 ? 0.484375f : 0.5f / (float)scale - 1.0f / 64.0f; }

/* Draws one triangle into every target, mapping the vertices as each target needs. */
template <int K> void draw_triangle(TriVert v[3], const TriParams &base) {
    SwRasterTarget targets[3];
    const int n = fill_targets(targets);
    // Read once before the loop, as all the targets of this triangle share it. VRAM ignores it and
    // keeps the whole-number vertices.
    const bool precise = g_precise_valid != 0;
    for (int i = 0; i < n; i++) {
        const SwRasterTarget &t = targets[i];
        TriVert m[3] = {v[0], v[1], v[2]};
        TriParams p = base;
        p.o = filter_offset(t.scale);
        if (t.pixels == g_hr) {
            for (int k = 0; k < 3; k++) {
                m[k].x = precise ? round_precise(t.scale, g_precise_x16[k]) : t.scale * v[k].x;
                m[k].y = precise ? round_precise(t.scale, g_precise_y16[k]) : t.scale * v[k].y;
            }
        } else if (t.pixels == g_wide_cur) {
            const int sh = wide_shift();
            // The stretch is skipped for precise vertices; these are only rounded, scaled and
            // shifted.
            Stretch st = precise ? Stretch{false, 1, 0} : backdrop_stretch();
            for (int k = 0; k < 3; k++) {
                if (precise) {
                    m[k].x = round_precise(t.scale, g_precise_x16[k]) + t.scale * sh;
                    m[k].y = round_precise(t.scale, g_precise_y16[k]);
                } else {
                    int x = st.on ? stretch_x(st, v[k].x) : v[k].x;
                    // Stretch first, in VRAM columns, then shift, then scale. The centre of the
                    // stretch is a VRAM column, so another order would move the result.
                    m[k].x = t.scale * (x + sh);
                    m[k].y = t.scale * v[k].y;
                }
            }
        }
        raster_triangle<K>(&t, m[0], m[1], m[2], p);
    }
    // The side data belongs to one triangle. Left set, it would give the next triangle the
    // positions and weights of this one.
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

inline void split15(u16 c, int out[3]) {
    out[0] = c & 31;
    out[1] = (c >> 5) & 31;
    out[2] = (c >> 10) & 31;
}

// With q = 1 the products equal u and v, so triangles without perspective can share the same
// vertex layout.
inline TriVert tex_vert(int x, int y, int u, int v, float q) {
    TriVert t{};
    t.x = x;
    t.y = y;
    t.u = (float)u;
    t.v = (float)v;
    t.q = q;
    t.uq = (float)u * q;
    t.vq = (float)v * q;
    return t;
}

} // namespace

/* ---------------------------------------------------------------------------------------
 * Rectangles
 * ------------------------------------------------------------------------------------- */
static void raster_flat_rect(const SwRasterTarget *t, int x, int y, int w, int h, u16 c) {
    // Cuts the rectangle to the clip first, so a huge one costs only its visible part.
    // sw_put_pixel still guards the buffer's far edges. A width or height of zero or less leaves
    // an empty loop.
    int y0 = y > t->clip_y1 ? y : t->clip_y1, y1 = y + h - 1 < t->clip_y2 ? y + h - 1 : t->clip_y2;
    int x0 = x > t->clip_x1 ? x : t->clip_x1, x1 = x + w - 1 < t->clip_x2 ? x + w - 1 : t->clip_x2;
    if (y0 < 0) y0 = 0;
    if (x0 < 0) x0 = 0;
    for (int yy = y0; yy <= y1; yy++)
        for (int xx = x0; xx <= x1; xx++)
            sw_put_pixel(t, xx, yy, c);
}

// The pixels of a rectangle's rows and columns that lie inside the target and its clip: i0..i1
// and j0..j1 (empty when i0 > i1 or j0 > j1), the same set the pixel rule's own test keeps.
struct RectSpan {
    int i0, i1, j0, j1;
};

static RectSpan rect_inside(const SwRasterTarget *t, int x, int y, int w, int h) {
    // Offsets count from the rectangle's own corner, so texel lookup is unaffected by clipping.
    // With x = -5, w = 10 and a clip starting at 0, the columns are 5..9.
    RectSpan s{std::max({t->clip_y1 - y, -y, 0}), std::min({t->clip_y2 - y, t->height - 1 - y, h - 1}),
               std::max({t->clip_x1 - x, -x, 0}), std::min({t->clip_x2 - x, t->width - 1 - x, w - 1})};
    return s;
}

// A nearest-sampled textured rectangle whose texel column of target column j is col[j - j0] and
// texel row of target row i is row_v(i): every pixel inside the target written inline.
template <class RowV>
static void raster_textured_columns(const SwRasterTarget *t, int x, int y, const RectSpan &s, const u8 *col,
                                    RowV row_v, u16 cx, u16 cy, u16 tp) {
    for (int i = s.i0; i <= s.i1; i++) {
        // The texel row is worked out once per target row; the columns come ready from the table.
        const int v = row_v(i);
        u16 *const row = t->pixels + (size_t)(y + i) * (size_t)t->width + x;
        bool wrote = false;
        for (int j = s.j0; j <= s.j1; j++)
            wrote |= put_textured_inside(row[j], texel_at(col[j - s.j0], v, tp, cx, cy), g_mod_r, g_mod_g,
                                         g_mod_b, g_raw_texture);
        if (wrote) mark_row_written(t, y + i);
    }
}

static void raster_textured_rect(const SwRasterTarget *t, int x, int y, int w, int h, int u, int v, u16 cx,
                                 u16 cy, u16 tp) {
    if (w <= 0 || h <= 0) return;
    // One texel covers sc target pixels in each direction through integer division: at scale 2,
    // columns 0 and 1 both read texel u, column 2 reads u + 1.
    const int sc = t->scale > 0 ? t->scale : 1;
    const float o = filter_offset(t->scale);
    const RectSpan s = rect_inside(t, x, y, w, h);
    u8 col[4096]; // a row of the VRAM or hi-res target; wider wide surfaces take the general loop
    // The column table needs whole-number texels and a row that fits it. Filtering or a wider span
    // falls through to the loop below, which computes each pixel's coordinate and uses the checked
    // write.
    if (!g_texture_filter && s.j1 - s.j0 < (int)sizeof col) {
        if (s.i0 > s.i1 || s.j0 > s.j1) return;
        for (int j = s.j0; j <= s.j1; j++)
            col[j - s.j0] = (u8)((u + j / sc) & 255);
        raster_textured_columns(
            t, x, y, s, col, [&](int i) { return (v + i / sc) & 255; }, cx, cy, tp);
        return;
    }
    // Cuts to the clip only; sw_put_textured rejects what lies outside the buffer.
    int i0 = t->clip_y1 - y > 0 ? t->clip_y1 - y : 0, i1 = t->clip_y2 - y < h - 1 ? t->clip_y2 - y : h - 1;
    int j0 = t->clip_x1 - x > 0 ? t->clip_x1 - x : 0, j1 = t->clip_x2 - x < w - 1 ? t->clip_x2 - x : w - 1;
    for (int i = i0; i <= i1; i++)
        for (int j = j0; j <= j1; j++) {
            u16 texel = g_texture_filter
                            ? texel_fetch_bilinear((float)u + (float)j / (float)sc + o,
                                                   (float)v + (float)i / (float)sc + o, tp, cx, cy)
                            : texel_at((u + j / sc) & 255, (v + i / sc) & 255, tp, cx, cy);
            sw_put_textured(t, x + j, y + i, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
        }
}

static void raster_textured_rect_scaled(const SwRasterTarget *t, int x, int y, int w, int h, int u0, int v0,
                                        int u1, int v1, u16 cx, u16 cy, u16 tp) {
    if (w <= 0 || h <= 0) return;
    // 64-bit so that j * du cannot overflow. A negative difference mirrors the texture.
    const long long du = u1 - u0, dv = v1 - v0;
    const float o = filter_offset(t->scale);
    const RectSpan s = rect_inside(t, x, y, w, h);
    u8 col[4096]; // a row of the VRAM or hi-res target; wider wide surfaces take the general loop
    if (!g_texture_filter && s.j1 - s.j0 < (int)sizeof col) {
        if (s.i0 > s.i1 || s.j0 > s.j1) return;
        // Maps target columns to texels in proportion, truncating: 16 texels over 32 columns put
        // column 5 at 80 / 32 = texel 2. j counts from the unclipped edge, so clipping does not
        // slide the texture.
        for (int j = s.j0; j <= s.j1; j++)
            col[j - s.j0] = (u8)((int)(u0 + (j * du) / w) & 255);
        raster_textured_columns(
            t, x, y, s, col, [&](int i) { return (int)(v0 + (i * dv) / h) & 255; }, cx, cy, tp);
        return;
    }
    int i0 = t->clip_y1 - y > 0 ? t->clip_y1 - y : 0, i1 = t->clip_y2 - y < h - 1 ? t->clip_y2 - y : h - 1;
    int j0 = t->clip_x1 - x > 0 ? t->clip_x1 - x : 0, j1 = t->clip_x2 - x < w - 1 ? t->clip_x2 - x : w - 1;
    for (int i = i0; i <= i1; i++)
        for (int j = j0; j <= j1; j++) {
            u16 texel =
                g_texture_filter
                    ? texel_fetch_bilinear((float)u0 + (float)j * (float)du / (float)w + o,
                                           (float)v0 + (float)i * (float)dv / (float)h + o, tp, cx, cy)
                    : texel_at((int)(u0 + (j * du) / w) & 255, (int)(v0 + (i * dv) / h) & 255, tp, cx, cy);
            sw_put_textured(t, x + j, y + i, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
        }
}

/* ---------------------------------------------------------------------------------------
 * Lines
 * ------------------------------------------------------------------------------------- */
static void hr_put_block_opaque(int x, int y, u16 c) {
    // Draws one line pixel as an s by s block, so a line keeps its thickness relative to the
    // picture. The pixel rule still applies to each target pixel, including the mask test and
    // blending against the hi-res buffer's own content.
    if (!g_hr) return;
    const int s = g_scale;
    SwRasterTarget t{
        g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
    for (int j = 0; j < s; j++)
        for (int i = 0; i < s; i++)
            sw_put_pixel(&t, s * x + i, s * y + j, c);
}

static void wide_put_block_opaque(int x, int y, u16 c) {
    if (!g_wide_cur) return;
    // Lines are shifted onto the wide surface but not stretched with the backdrop.
    const int s = g_scale, sh = wide_shift();
    SwRasterTarget t = wide_target(s);
    for (int j = 0; j < s; j++)
        for (int i = 0; i < s; i++)
            sw_put_pixel(&t, s * (x + sh) + i, s * y + j, c);
}

static void draw_line_impl(int x0, int y0, u16 c0, int x1, int y1, u16 c1, bool shaded) {
    // Steps one pixel at a time with an integer error term and draws both end points. The path is
    // found once in VRAM coordinates, and the other buffers repeat it as blocks, so all of them
    // show the same steps.
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    // Number of steps along the longer axis, used as the divisor for the shades. A single point
    // gets 1 to avoid dividing by zero.
    const int n = dx > dy ? dx : (dy ? dy : 1);
    int ch0[3], ch1[3];
    split15(c0, ch0);
    split15(c1, ch1);
    SwRasterTarget vt{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
    int err = dx - dy, x = x0, y = y0;
    for (int k = 0;; k++) {
        u16 c = c0;
        if (shaded) {
            int ch[3];
            // Shade at step k of n, truncated: from 0 to 31 over 10 steps, step 5 gives 155 / 10 =
            // 15. The last step is exactly the end colour.
            for (int i = 0; i < 3; i++)
                ch[i] = ch0[i] + (k * (ch1[i] - ch0[i])) / n;
            c = (u16)(ch[0] | ch[1] << 5 | ch[2] << 10);
        }
        sw_put_pixel(&vt, x, y, c);
        hr_put_block_opaque(x, y, c);
        wide_put_block_opaque(x, y, c);
        if (x == x1 && y == y1) break;
        // Strict on the x side: on an exact half step a steep line keeps its column one row
        // longer, as the console draws it; shallow lines never meet the tie.
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

/* ---------------------------------------------------------------------------------------
 * Public entry points
 * ------------------------------------------------------------------------------------- */
extern "C" {

// Resets the drawing state and adopts the caller's VRAM without clearing it. Scale, hi-res buffer
// and wide surfaces are left alone; sw_renderer_set_scale manages those.
void sw_renderer_init(u16 *vram) {
    g_vram = vram;
    g_clip_x1 = g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = g_semi_trans_mode = 0;
    g_mask_set_bit = g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter = g_texture_filter_req = 0;
}

// Swaps the pointer only: drawing state stays, and no pixels are copied or marked dirty.
void sw_renderer_rebind_vram(u16 *vram) { g_vram = vram; }

void sw_renderer_set_scale(int n) {
    // Brings the request into 1..4: 0 becomes 1 and 7 becomes 4.
    int s = n < 2 ? 1 : (n > 4 ? 4 : n);
    std::free(g_hr);
    g_hr = nullptr;
    // Wide surfaces are addressed with g_scale in wide_target, so those laid out for the old scale
    // must go before the new one takes effect.
    sw_wide_release_all();
    g_scale = s;
    if (n >= 2) {
        g_hr_w = 1024 * s;
        g_hr_h = 512 * s;
        // The new buffer starts out zeroed, not as a copy of VRAM; later draws, fills and
        // transfers give it content. If the allocation fails, the scale falls back to 1, which
        // keeps the rule that g_hr exists only at scale 2 and up.
        g_hr = (u16 *)std::calloc((size_t)g_hr_w * (size_t)g_hr_h, sizeof(u16));
        if (!g_hr) g_scale = 1;
    }
    if (n < 2 || !g_hr) {
        g_hr_w = 1024;
        g_hr_h = 512;
    }
}

int sw_renderer_scale(void) { return g_scale; }

// Returns null at scale 1, with the size then reported as 1024 by 512. The renderer keeps
// ownership, and the next sw_renderer_set_scale frees the buffer.
const u16 *sw_hires_buffer(int *width, int *height) {
    if (width) *width = g_hr_w;
    if (height) *height = g_hr_h;
    return g_hr;
}

// Turning this on disables filtering and drops side data already waiting for the next triangle.
// Turning it off brings back the last requested filter setting.
void sw_set_faithful_authority(int on) {
    g_faithful_authority = on != 0;
    g_texture_filter = on ? 0 : g_texture_filter_req;
    if (on) g_precise_valid = g_perspective_valid = 0;
}
int sw_faithful_authority(void) { return g_faithful_authority; }

void sw_set_texture_filter(int on) {
    g_texture_filter_req = on != 0;
    g_texture_filter = g_faithful_authority ? 0 : g_texture_filter_req;
}
// Reports the setting in effect, which may be 0 although the filter was requested.
int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}
void sw_set_mask_bits(int set, int check) {
    g_mask_set_bit = set;
    g_mask_check_bit = check;
}
// Unpacks four 5-bit fields from the lowest bits up: mask x, mask y, offset x, offset y. The value
// 0x421 sets the first three to 1 and offset y to 0.
void sw_set_texture_window(u32 w) {
    g_tw_mask_x = (u8)(w & 31);
    g_tw_mask_y = (u8)((w >> 5) & 31);
    g_tw_off_x = (u8)((w >> 10) & 31);
    g_tw_off_y = (u8)((w >> 15) & 31);
}
// Reduces 8-bit channels to 5 bits: 128 becomes 16, the neutral factor, and 255 becomes 31.
void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_mod_r = (u8)(r >> 3);
    g_mod_g = (u8)(g >> 3);
    g_mod_b = (u8)(b >> 3);
    g_raw_texture = raw;
}
// Call it right before the triangle it belongs to, with the vertices in the same order, since the
// next triangle drawn uses up the flag.
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
    g_precise_valid = valid != 0 && !g_faithful_authority;
}
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    // All three weights must be positive. The raster divides by a value interpolated between them,
    // which then stays positive across the triangle.
    const bool ok = valid != 0 && q0 > 0 && q1 > 0 && q2 > 0;
    g_perspective_valid = ok && !g_faithful_authority;
    // Counts valid requests even when faithful authority keeps them from being used.
    if (ok) g_perspective_triangles++;
}
int sw_perspective_triangle_count(void) { return g_perspective_triangles; }
// Copies the side data without using it up. A draw clears the flags, so whoever wants to issue the
// same triangle twice has to save them first and put them back with sw_triangle_extras_set.
void sw_triangle_extras_get(SwTriangleExtras *out) {
    out->precise_valid = g_precise_valid;
    out->perspective_valid = g_perspective_valid;
    for (int i = 0; i < 3; ++i)
        out->x16[i] = g_precise_x16[i], out->y16[i] = g_precise_y16[i], out->q[i] = g_perspective_q[i];
}
void sw_triangle_extras_set(const SwTriangleExtras *in) {
    g_precise_valid = in->precise_valid;
    g_perspective_valid = in->perspective_valid;
    for (int i = 0; i < 3; ++i)
        g_precise_x16[i] = in->x16[i], g_precise_y16[i] = in->y16[i], g_perspective_q[i] = in->q[i];
}

// Clamps each corner to VRAM. The corners are not reordered, so a right or bottom limit below its
// partner leaves an empty area and nothing is drawn.
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    auto cx = [](int v) { return v < 0 ? 0 : (v > 1023 ? 1023 : v); };
    auto cy = [](int v) { return v < 0 ? 0 : (v > 511 ? 511 : v); };
    g_clip_x1 = cx(x1);
    g_clip_y1 = cy(y1);
    g_clip_x2 = cx(x2);
    g_clip_y2 = cy(y2);
}
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}
// The offset is ignored: the draw calls here use the coordinates exactly as passed.
void sw_set_draw_offset(int, int) {}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    TriVert v[3] = {};
    v[0].x = x0;
    v[0].y = y0;
    v[1].x = x1;
    v[1].y = y1;
    v[2].x = x2;
    v[2].y = y2;
    TriParams p{};
    p.flat = colour;
    draw_triangle<kFlat>(v, p);
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    TriVert v[3] = {};
    v[0].x = x0;
    v[0].y = y0;
    v[1].x = x1;
    v[1].y = y1;
    v[2].x = x2;
    v[2].y = y2;
    split15(c0, v[0].c);
    split15(c1, v[1].c);
    split15(c2, v[2].c);
    draw_triangle<kGouraud>(v, TriParams{});
}

// The shared start of both textured triangles: a degenerate one draws nothing and forgets the
// triangle's side data; otherwise the three vertices and the texture parameters.
static bool textured_setup(TriVert v[3], TriParams &p, int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                           int v1, int x2, int y2, int u2, int v2, u16 cx, u16 cy, u16 tp) {
    // Equal cross products mean the three points lie on one line. The flags must be cleared here
    // because draw_triangle, which normally does it, is not reached.
    if ((long long)(x1 - x0) * (y2 - y0) == (long long)(x2 - x0) * (y1 - y0)) {
        g_precise_valid = g_perspective_valid = 0;
        return false;
    }
    // The limits matter only to the filtered sampler. This has to run while the perspective flag
    // is still set, as the flag changes how they are found.
    if (g_texture_filter)
        sw_tri_uv_limits(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, g_perspective_valid);
    const bool persp = g_perspective_valid != 0;
    v[0] = tex_vert(x0, y0, u0, v0, persp ? g_perspective_q[0] : 1.0f);
    v[1] = tex_vert(x1, y1, u1, v1, persp ? g_perspective_q[1] : 1.0f);
    v[2] = tex_vert(x2, y2, u2, v2, persp ? g_perspective_q[2] : 1.0f);
    p.clut_x = cx;
    p.clut_y = cy;
    p.texpage = tp;
    p.perspective = persp;
    return true;
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u16 cx, u16 cy, u16 tp) {
    TriVert v[3];
    TriParams p{};
    if (!textured_setup(v, p, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp)) return;
    draw_triangle<kTextured>(v, p);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 rgb0, int x1, int y1, int u1,
                                      int v1, u32 rgb1, int x2, int y2, int u2, int v2, u32 rgb2, u16 cx,
                                      u16 cy, u16 tp, int raw) {
    TriVert v[3];
    TriParams p{};
    if (!textured_setup(v, p, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp)) return;
    const u32 rgb[3] = {rgb0, rgb1, rgb2};
    // Red is in the lowest byte, and each channel is cut to its top 5 bits: 0x808080 gives 16 in
    // all three, which leaves the texels unchanged.
    for (int k = 0; k < 3; k++) {
        v[k].c[0] = (int)((rgb[k] >> 3) & 31);
        v[k].c[1] = (int)((rgb[k] >> 11) & 31);
        v[k].c[2] = (int)((rgb[k] >> 19) & 31);
    }
    p.raw = raw;
    draw_triangle<kShadedTextured>(v, p);
}

void sw_draw_flat_rect(int x, int y, int w, int h, u16 c) {
    SwRasterTarget targets[3];
    const int n = fill_targets(targets);
    for (int i = 0; i < n; i++) {
        const SwRasterTarget &t = targets[i];
        const int s = t.scale;
        if (t.pixels == g_vram) {
            raster_flat_rect(&t, x, y, w, h, c);
        } else if (t.pixels == g_hr) {
            raster_flat_rect(&t, s * x, s * y, s * w, s * h, c);
        } else {
            // A rectangle that spans the whole width between the margins, such as a screen clear
            // or fade, is drawn across the full surface so that the sides do not keep old pixels.
            // With S = 320 and base 0, x = 0 and w = 320 qualifies; w = 319 does not.
            const int S = g_wide_w - 2 * g_wide_off;
            if (S > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= S) {
                raster_flat_rect(&t, 0, s * y, s * g_wide_w, s * h, c);
                continue;
            }
            // Both edges are stretched and the width is taken from the results. Rectangles that
            // touch in VRAM therefore still touch after rounding.
            int l = x, r = x + w;
            Stretch st = backdrop_stretch();
            if (st.on) {
                l = stretch_x(st, x);
                r = stretch_x(st, x + w);
            }
            raster_flat_rect(&t, s * (l + wide_shift()), s * y, s * (r - l), s * h, c);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
    // The limits are in texels, not target pixels, so one calculation serves every target.
    if (g_texture_filter) {
        rect_uv_axis(u, w, &g_uv_lim[0], &g_uv_lim[2]);
        rect_uv_axis(v, h, &g_uv_lim[1], &g_uv_lim[3]);
    }
    SwRasterTarget targets[3];
    const int n = fill_targets(targets);
    for (int i = 0; i < n; i++) {
        const SwRasterTarget &t = targets[i];
        const int s = t.scale;
        if (t.pixels == g_vram) {
            raster_textured_rect(&t, x, y, w, h, u, v, cx, cy, tp);
        } else if (t.pixels == g_hr) {
            raster_textured_rect(&t, s * x, s * y, s * w, s * h, u, v, cx, cy, tp);
        } else {
            Stretch st = backdrop_stretch();
            // A stretched width is no longer a whole multiple of the texel count, so the
            // proportional routine takes over, with the same texel run from u to u + w.
            if (st.on) {
                int l = stretch_x(st, x), r = stretch_x(st, x + w);
                raster_textured_rect_scaled(&t, s * (l + wide_shift()), s * y, s * (r - l), s * h, u, v,
                                            u + w, v + h, cx, cy, tp);
            } else {
                raster_textured_rect(&t, s * (x + wide_shift()), s * y, s * w, s * h, u, v, cx, cy, tp);
            }
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy,
                                  u16 tp) {
    // Empty sizes leave before the limits are touched, and the proportional mapping divides by w
    // and h.
    if (w <= 0 || h <= 0) return;
    if (g_texture_filter) {
        rect_uv_axis(u0, u1 - u0, &g_uv_lim[0], &g_uv_lim[2]);
        rect_uv_axis(v0, v1 - v0, &g_uv_lim[1], &g_uv_lim[3]);
    }
    SwRasterTarget targets[3];
    const int n = fill_targets(targets);
    for (int i = 0; i < n; i++) {
        const SwRasterTarget &t = targets[i];
        const int s = t.scale;
        if (t.pixels == g_vram) {
            raster_textured_rect_scaled(&t, x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
        } else if (t.pixels == g_hr) {
            raster_textured_rect_scaled(&t, s * x, s * y, s * w, s * h, u0, v0, u1, v1, cx, cy, tp);
        } else {
            int l = x, r = x + w;
            Stretch st = backdrop_stretch();
            if (st.on) {
                l = stretch_x(st, x);
                r = stretch_x(st, x + w);
            }
            raster_textured_rect_scaled(&t, s * (l + wide_shift()), s * y, s * (r - l), s * h, u0, v0, u1, v1,
                                        cx, cy, tp);
        }
    }
}

// Draws one 16 by 16 tile into the current wide surface only; VRAM and the hi-res buffer stay as
// they are. It overwrites the global modulation, raw and semi-transparency settings and does not
// restore them, so a caller must set them again before its next ordinary draw.
void sw_wide_emit_tile(int row_base, int x, int y, int u, int v, u16 cx, u16 cy, u16 tp, int rgb, int semi,
                       int mode, int raw) {
    if (!g_wide_cur) return;
    g_mod_r = (u8)((rgb & 255) >> 3);
    g_mod_g = (u8)((rgb >> 11) & 31);
    g_mod_b = (u8)((rgb >> 19) & 31);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = semi != 0;
    g_semi_trans_mode = mode & 3;
    const int s = g_scale;
    // Tiles clip to the whole surface width and to the 240 rows of their screen band only.
    SwRasterTarget t{g_wide_cur, s * g_wide_w, s * 512,          s,
                     0,          s * row_base, s * g_wide_w - 1, s * (row_base + 240) - 1};
    // The same horizontal shift as wide_shift, without the backdrop stretch.
    raster_textured_rect(&t, s * (x + g_wide_off + view_shift - g_wide_cur_base), s * y, 16 * s, 16 * s, u, v,
                         cx, cy, tp);
}

void sw_draw_line(int x0, int y0, int x1, int y1, u16 c) { draw_line_impl(x0, y0, c, x1, y1, c, false); }
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    draw_line_impl(x0, y0, c0, x1, y1, c1, true);
}

// w pixels of a 1024-pixel row from column x (0..1023) on, wrapping to its start: eight pixels
// a store along each stretch without a wrap.
static void fill_row_wrapping(u16 *row, int x, int w, u16 value) {
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    while (w > 0) {
        // Length of the run up to the row's end: x = 1020 with w = 10 writes 4 pixels, then 6 from
        // column 0.
        const int n = std::min(w, 1024 - x);
        u16 *p = row + x;
        int i = 0;
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
        for (; i < n; i++)
            p[i] = value;
        w -= n;
        x = 0;
    }
}

// Writes the value as it is: drawing area, mask bits and blending play no part, and the wide
// surface is not touched. Rows wrap like columns, so y = 510 with h = 4 fills rows 510, 511, 0 and
// 1.
void sw_fill_rect(int x, int y, int w, int h, u16 value) {
    for (int j = 0; j < h; j++)
        fill_row_wrapping(g_vram + ((y + j) & 511) * 1024, x & 1023, w, value);
    gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
    if (g_hr) {
        const int s = g_scale, hx = s * (x & 1023), hy = s * (y & 511);
        for (int j = 0; j < s * h; j++) {
            // The remainder wraps at the hi-res size, matching the wrap of the VRAM rows and
            // columns.
            u16 *row = g_hr + (size_t)((hy + j) % g_hr_h) * (size_t)g_hr_w;
            for (int i = 0; i < s * w; i++)
                row[(hx + i) % g_hr_w] = value;
        }
    }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    // The row buffers below hold one VRAM row; wider or empty copies have nothing to do.
    if (w < 1 || w > 1024 || h < 1) return;
    // Sized for the largest case, 4 rows of 4 pixels for each of 1024 source pixels. Being static
    // it is shared between calls, so two copies must not run at the same time.
    static u16 s_hr_rows[4 * 4 * 1024]; /* s rows of s pixels per source pixel */
    const int s = g_scale;
    const bool hr = g_hr && s > 0;
    u16 row[1024];
    for (int j = 0; j < h; j++) {
        // Rows are handled from top to bottom, each read completely before it is written. Overlap
        // within a row is therefore harmless, while a later source row sees what earlier rows have
        // written.
        const int sr = (sy + j) & 511, dr = (dy + j) & 511;
        for (int i = 0; i < w; i++)
            row[i] = g_vram[sr * 1024 + ((sx + i) & 1023)];
        if (hr) {
            // Reads the hi-res source itself instead of enlarging VRAM, so detail drawn at
            // internal scale survives the copy. With s = 2 and w = 3, the last entry is (1 * 3 +
            // 2) * 2 + 1 = 11 of 0..11.
            for (int k = 0; k < s; k++) {
                const u16 *src = g_hr + (size_t)((s * sr + k) % g_hr_h) * (size_t)g_hr_w;
                for (int i = 0; i < w; i++)
                    for (int l = 0; l < s; l++)
                        s_hr_rows[(k * w + i) * s + l] = src[(s * ((sx + i) & 1023) + l) % g_hr_w];
            }
        }
        for (int i = 0; i < w; i++) {
            const int dcol = (dx + i) & 1023;
            u16 &d = g_vram[dr * 1024 + dcol];
            // The VRAM pixel's mask bit decides for its whole hi-res block as well, which keeps
            // the two buffers in step.
            if (g_mask_check_bit && (d & 0x8000)) continue;
            d = g_mask_set_bit ? (u16)(row[i] | 0x8000) : row[i];
            if (hr) {
                for (int k = 0; k < s; k++) {
                    u16 *dst = g_hr + (size_t)((s * dr + k) % g_hr_h) * (size_t)g_hr_w;
                    for (int l = 0; l < s; l++) {
                        u16 p = s_hr_rows[(k * w + i) * s + l];
                        dst[(s * dcol + l) % g_hr_w] = g_mask_set_bit ? (u16)(p | 0x8000) : p;
                    }
                }
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dr);
    }
}

// Writes past the drawing area and mask rules, with wrapped coordinates, and fills the matching s
// by s block of the hi-res buffer.
void sw_vram_write(int x, int y, u16 value) {
    const int cx = x & 1023, cy = y & 511;
    g_vram[cy * 1024 + cx] = value;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(cy);
    if (g_hr) {
        const int s = g_scale;
        for (int j = 0; j < s; j++)
            for (int i = 0; i < s; i++)
                g_hr[(size_t)(s * cy + j) * (size_t)g_hr_w + (size_t)(s * cx + i)] = value;
    }
}

u16 sw_vram_read(int x, int y) { return g_vram[(y & 511) * 1024 + (x & 1023)]; }

// Repeats each VRAM pixel s times in both directions, replacing any finer detail the hi-res buffer
// held. The caller must make sure that buffer exists.
static void hr_rebuild_from_vram(void) {
    const int s = g_scale;
    for (int y = 0; y < g_hr_h; y++) {
        const u16 *src = g_vram + (y / s) * 1024;
        u16 *dst = g_hr + (size_t)y * (size_t)g_hr_w;
        for (int x = 0; x < g_hr_w; x++)
            dst[x] = src[x / s];
    }
}

// Copies a tightly packed block of w * h pixels into VRAM, ignoring drawing area and mask bits.
// Three paths give the same pixels: the whole of VRAM at once, a block that does not wrap row by
// row, and a wrapping block pixel by pixel.
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *px) {
    if (w <= 0 || h <= 0 || !px || !g_vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, px, 1024 * 512 * sizeof(u16));
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale >= 2) hr_rebuild_from_vram();
        return;
    }
    // Tests that the block ends inside VRAM: from column 1000, 24 pixels still fit and 25 wrap.
    if ((x & 1023) + w <= 1024 && (y & 511) + h <= 512) {
        const int x0 = x & 1023, y0 = y & 511;
        for (int j = 0; j < h; j++)
            std::memcpy(g_vram + (y0 + j) * 1024 + x0, px + (size_t)j * (size_t)w, (size_t)w * sizeof(u16));
        if (g_hr) {
            // No wrap: each hi-res row is the VRAM row with every pixel repeated s times.
            const int s = g_scale;
            // Reads from VRAM rather than px, so this must follow the copy above.
            for (int j = 0; j < h * s; j++) {
                const u16 *src = g_vram + (y0 + j / s) * 1024 + x0;
                u16 *dst = g_hr + (size_t)(s * y0 + j) * (size_t)g_hr_w + (size_t)(s * x0);
                for (int i = 0; i < w * s; i++)
                    dst[i] = src[i / s];
            }
        }
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    const int s = g_scale;
    for (int j = 0; j < h; j++) {
        const int row = (y + j) & 511;
        for (int i = 0; i < w; i++) {
            const int col = (x + i) & 1023;
            const u16 p = px[(size_t)j * (size_t)w + (size_t)i];
            g_vram[row * 1024 + col] = p;
            if (g_hr)
                for (int k = 0; k < s; k++)
                    for (int l = 0; l < s; l++)
                        g_hr[(size_t)((s * row + k) % g_hr_h) * (size_t)g_hr_w +
                             (size_t)((s * col + l) % g_hr_w)] = p;
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
    }
}

// Fills px row by row without padding, wrapping at the VRAM edges. It reads VRAM at its own
// resolution, whatever the internal scale.
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *px) {
    if (w <= 0 || h <= 0 || !px || !g_vram) return;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            px[(size_t)j * (size_t)w + (size_t)i] = g_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)];
}

} // extern "C"

/* ---------------------------------------------------------------------------------------
 * The table
 * ------------------------------------------------------------------------------------- */
extern "C" const GpuRenderBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,
    nullptr,
    nullptr,
    sw_wide_feedback_rect,
};
