// Wide surfaces of the software rasteriser: up to four buffers wider than the 4:3 frame, one
// per frame buffer (keyed by its VRAM x origin), that every primitive is drawn into again as
// the third pass; and the conversion of VRAM, the hi-res buffer and wide surfaces to 32-bit
// pixels for presentation.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sw_internal.h"

/* ---------------------------------------------------------------------------------------
 * State
 * ------------------------------------------------------------------------------------- */
static u16 *g_wide_surf[4]; /* a slot is in use when its pointer is present */
// Matched only in slots whose pointer is set, so the -1 filler never answers for a key.
static int g_wide_base[4] = {-1, -1, -1, -1};
// Borrowed from one of the slots, never freed through this pointer; null means no wide target is
// selected.
u16 *g_wide_cur;
// Width and offset are in unscaled pixels. g_wide_cur_base is meaningful only while g_wide_cur is
// set.
int g_wide_w, g_wide_off, g_wide_cur_base;
int view_enabled, view_shift, view_pad_left, view_pad_right;

// Both axes scale: a width of 400 at scale 2 gives 800 x 1024 = 819200 pixels. No surface stores
// its own size, so surfaces must be released before g_scale changes; configuring the same width
// again does not do that.
static size_t surface_pixels(void) { return (size_t)g_wide_w * (size_t)g_scale * (size_t)g_scale * 512u; }

void sw_wide_release_all(void) {
    for (int i = 0; i < 4; i++) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

// Never allocates, so display, dump and feedback reads cannot use up a slot.
static u16 *wide_lookup(int key) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; i++)
        if (g_wide_surf[i] && g_wide_base[i] == key) return g_wide_surf[i];
    return nullptr;
}

// Finds the key's surface or allocates one, zeroed, in the first free slot. The key is written
// only after the allocation succeeds, so a failure leaves the slot free.
static u16 *wide_surf_for(int key) {
    if (u16 *s = wide_lookup(key)) return s;
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; i++) {
        if (g_wide_surf[i]) continue;
        g_wide_surf[i] = (u16 *)std::calloc(surface_pixels(), sizeof(u16));
        if (!g_wide_surf[i]) return nullptr;
        g_wide_base[i] = key;
        return g_wide_surf[i];
    }
    return nullptr; // no eviction: the caller reconfigures to start again
}

// y and h are unscaled lines, but c0 and c1 are scaled columns that the caller must keep within
// the row. Rows are clipped, not wrapped: at scale 2, y = -3 and h = 10 fill rows 0 to 13.
static void fill_rows(u16 *surf, int y, int h, int c0, int c1, u16 colour) {
    const int s = g_scale, W = s * g_wide_w;
    int r0 = s * y > 0 ? s * y : 0;
    // Summed in 64 bits so that a very large h is cut to the surface height instead of
    // overflowing.
    long long r1l = (long long)s * ((long long)y + h);
    int r1 = r1l < s * 512 ? (int)r1l : s * 512;
    for (int r = r0; r < r1; r++) {
        u16 *row = surf + (size_t)r * (size_t)W;
        for (int c = c0; c < c1; c++)
            row[c] = colour;
    }
}

/* Output rows start at a caller's stride in bytes, which need not keep 32-bit alignment. */
static inline u8 *out_row(u32 *dst, int pitch, int j) {
    return reinterpret_cast<u8 *>(dst) + (size_t)j * (size_t)pitch;
}
static inline void put_argb(u8 *row, int i, u32 v) { std::memcpy(row + 4 * (size_t)i, &v, sizeof v); }

extern "C" {

void sw_wide_configure(int width, int offset) {
    if (width <= 0) {
        sw_wide_release_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    // The row stride depends on the width alone, so a new offset can keep the surfaces and their
    // pixels.
    if (width == g_wide_w) {
        g_wide_off = offset;
        return;
    }
    sw_wide_release_all();
    g_wide_w = width;
    g_wide_off = offset;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // Zeroed here because sw_wide_feedback_rect uses these values without testing view_enabled.
    if (!enabled) shift = pad_left = pad_right = 0;
    view_enabled = enabled;
    view_shift = shift;
    view_pad_left = pad_left;
    view_pad_right = pad_right;
}

u16 *sw_wide_set_target(int key) {
    g_wide_cur = wide_surf_for(key);
    g_wide_cur_base = key;
    return g_wide_cur;
}

void sw_wide_disable_target(void) { g_wide_cur = nullptr; }
int sw_wide_width(void) { return g_wide_w; }

void sw_wide_clear(int key, int y, int h, u16 colour) {
    u16 *surf = wide_surf_for(key);
    if (surf) fill_rows(surf, y, h, 0, g_scale * g_wide_w, colour);
}

void sw_wide_clear_margins(int key, int y, int h, u16 colour, int flags) {
    u16 *surf = wide_surf_for(key);
    if (!surf) return;
    const int W = g_scale * g_wide_w, M = g_scale * g_wide_off;
    // Margins that meet or overlap leave no centre, so neither is filled. With width 426, offset
    // 53 and scale 2, W is 852 and M is 106: the fills cover columns 0 to 105 and 746 to 851.
    if (M <= 0 || 2 * M >= W) return;
    if (flags & 1) fill_rows(surf, y, h, 0, M, colour);
    if (flags & 2) fill_rows(surf, y, h, W - M, W, colour);
}

// Redraws a rectangle of one wide surface into the current target, pixel by pixel at full scale. A
// negative mode draws opaque; otherwise it is the blend mode. A source that is also the target is
// refused, as the loop would read back its own writes.
void sw_wide_feedback_rect(int src_key, int sx, int sy, int dx, int dy, int w, int h, int r8, int g8, int b8,
                           int raw, int mode) {
    if (g_wide_w <= 0 || w <= 0 || h <= 0 || !g_wide_cur) return;
    u16 *src = wide_lookup(src_key);
    if (!src || src == g_wide_cur) return;
    const int s = g_scale, W = s * g_wide_w;
    // The blend state travels in globals, so the caller's values are kept and put back after the
    // loop.
    const int saved_on = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
    g_semi_trans_enabled = mode >= 0;
    g_semi_trans_mode = mode >= 0 ? mode : 0;
    SwRasterTarget t{g_wide_cur,
                     W,
                     s * 512,
                     s,
                     s * view_pad_left,
                     s * g_clip_y1,
                     s * (g_wide_w - view_pad_right) - 1,
                     s * g_clip_y2 + s - 1};
    // Turns a VRAM x into a surface column once the surface's key is subtracted: with view_shift
    // 0, offset 53 and key 320, x = 330 is column 63, or 126 at scale 2.
    const int shift = view_shift + g_wide_off;
    for (int i = 0; i < s * h; i++) {
        const int srow = s * sy + i;
        if (srow < 0 || srow >= s * 512) continue;
        for (int k = 0; k < s * w; k++) {
            const int scol = s * (sx + shift - src_key) + k;
            if (scol < 0 || scol >= W) continue;
            const u16 p = src[(size_t)srow * (size_t)W + (size_t)scol];
            // Zero counts as transparent, so parts of the source never drawn since allocation
            // leave the target alone.
            if (p == 0) continue;
            // On the PlayStation GPU a texel blends only where bit 15 is set; forcing it applies
            // the mode to the whole copy. The colours drop from 8 to 5 bits, so 128 becomes 16.
            sw_put_textured(&t, s * (dx + shift - g_wide_cur_base) + k, s * dy + i, (u16)(p | 0x8000),
                            r8 >> 3, g8 >> 3, b8 >> 3, raw);
        }
    }
    g_semi_trans_enabled = saved_on;
    g_semi_trans_mode = saved_mode;
}

int sw_render_display(u32 *dst, int pitch, int x, int y, int w, int h) {
    if (!dst || w <= 0 || h <= 0) return 0;
    for (int j = 0; j < h; j++) {
        u8 *out = out_row(dst, pitch, j);
        // The masks wrap at the VRAM edges, also for negative values: row -1 reads row 511.
        const u16 *row = g_vram + ((y + j) & 511) * 1024;
        for (int i = 0; i < w; i++)
            put_argb(out, i, sw_pixel_argb(row[(x + i) & 1023]));
    }
    return w * h;
}

int sw_render_display_hires(u32 *dst, int pitch, int x, int y, int w, int h) {
    const int s = g_scale;
    // The fallback writes w x h pixels instead of the scaled size; the returned count tells the
    // caller which it got.
    if (!g_hr || s < 2) return sw_render_display(dst, pitch, x, y, w, h);
    if (!dst || s * w <= 0 || s * h <= 0) return 0;
    // Wrapping is worked out once per row and per run of columns, so the inner loop is a plain
    // conversion the compiler vectorises (a divide per pixel cost more than the conversion).
    const int W = s * w, x0 = ((s * x) % g_hr_w + g_hr_w) % g_hr_w;
    // The remainder keeps the sign of a negative y, hence the second step: -2 in a 1024-row buffer
    // becomes 1022.
    int r = ((s * y) % g_hr_h + g_hr_h) % g_hr_h;
    for (int j = 0; j < s * h; j++, r = r + 1 == g_hr_h ? 0 : r + 1) {
        u8 *out = out_row(dst, pitch, j);
        const u16 *row = g_hr + (size_t)r * (size_t)g_hr_w;
        for (int i = 0, c = x0; i < W;) {
            // A run ends at the output's edge or the buffer's: 640 pixels from column 2000 of 2048
            // take runs of 48 and 592.
            const int n = std::min(W - i, g_hr_w - c);
            for (int k = 0; k < n; k++)
                put_argb(out, i + k, sw_pixel_argb(row[c + k]));
            i += n;
            c = 0;
        }
    }
    return s * s * w * h;
}

int sw_render_wide_display(u32 *dst, int pitch, int key, int y, int h) {
    const u16 *surf = wide_lookup(key);
    const int s = g_scale, W = s * g_wide_w;
    if (!surf || W <= 0 || !dst || h <= 0) return 0;
    for (int j = 0; j < s * h; j++) {
        int r = s * y + j;
        // Rows past either end repeat the edge row rather than wrap as the VRAM display does.
        r = r < 0 ? 0 : (r > s * 512 - 1 ? s * 512 - 1 : r);
        u8 *out = out_row(dst, pitch, j);
        const u16 *row = surf + (size_t)r * (size_t)W;
        for (int i = 0; i < W; i++)
            put_argb(out, i, sw_pixel_argb(row[i]));
    }
    return W * s * h;
}

int sw_wide_dump_full(u32 *dst, int capacity, u32 *width, int *height, int key) {
    const u16 *surf = wide_lookup(key);
    if (!surf || g_wide_w <= 0 || !dst) return 0;
    const size_t n = surface_pixels();
    // Capacity counts pixels, not bytes. The sign is tested first because a negative value cast to
    // size_t would pass as huge.
    if (capacity < 0 || (size_t)capacity < n) return 0;
    for (size_t i = 0; i < n; i++)
        dst[i] = sw_pixel_argb(surf[i]);
    if (width) *width = (u32)(g_scale * g_wide_w);
    if (height) *height = g_scale * 512;
    return (int)n;
}

} // extern "C"
