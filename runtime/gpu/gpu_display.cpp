// Display state and the frame rhythm: the displayed rectangle of VRAM and its placement, the
// vblank tick that raises the interrupt and hands the frame to the host, the hold that keeps a
// resizing 24-bit movie off screen, 24-bit staging, and displayed-pixel conversion.
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "gpu_internal.h"
#include "host.h"
#include "mods.h"

/* ---------------------------------------------------------------------------------------
 * State
 * ------------------------------------------------------------------------------------- */
i32 g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -2147483647, g_doff_cnt_this;

// Called once per vblank from the tick, or later from the flush while netplay is active.
static GpuVblankCallback s_vblank_callback;
static u8 s_present_pending;  /* a present is deferred */
static u8 s_flushing_present; /* re-entry guard of the deferred present */
static int s_screen_kind_cfg;
// Null means that 15-bit pixels get the plain 5-to-8-bit expansion.
static ColorLut *s_screen_lut;
static int s_screen_lut_init; /* the table matches the kind */

// Repeats the top bits in the low ones so the full range is reached: 31 gives 248 | 7 = 255, and
// 16 gives 128 | 4 = 132.
static inline u8 expand5(u32 c) { return (u8)((c << 3) | (c >> 2)); }

extern "C" {

/* ---------------------------------------------------------------------------------------
 * Display information
 * ------------------------------------------------------------------------------------- */
void gpu_get_display_info(GpuDisplayInfo *out) {
    if (!out) return;
    const GpuRegs &r = g_gpu;
    out->display_x = r.display_area_x;
    out->display_y = r.display_area_y;
    out->depth24 = r.display_depth & 1;
    out->disabled = r.display_disabled;

    // kDiv holds the video clocks per pixel of each horizontal mode, as the horizontal range
    // registers count clocks, not pixels. kDefault is the width used when that range is empty or
    // reversed.
    static const int kDiv[4] = {10, 8, 5, 4}, kDefault[4] = {256, 320, 512, 640};
    int div = r.hres2 ? 7 : kDiv[r.hres1 & 3];
    int width = r.hres2 ? 368 : kDefault[r.hres1 & 3];
    if (r.h_display_x2 > r.h_display_x1) {
        // Rounds to a multiple of 4. A range of 2560 clocks at 8 per pixel gives 320, then 322 &
        // ~3 = 320. A very short range would round to 0, so the next line keeps at least 4.
        width = ((r.h_display_x2 - r.h_display_x1) / div + 2) & ~3;
        if (width == 0) width = 4;
    }
    out->width = width < 640 ? width : 640;

    int pal = r.video_mode & 1;
    int frame_h, visible, top, skipped, centre;
    int y1 = r.v_display_y1, y2 = r.v_display_y2;
    // An empty or reversed vertical range falls back to 240 lines with no offset, for PAL as well.
    if (y2 <= y1) {
        frame_h = 240;
        visible = top = skipped = centre = 0;
        visible = 240;
    } else {
        int first = pal ? 20 : 16, last = pal ? 308 : 256;
        frame_h = pal ? 288 : 240;
        // The range is clipped to the visible lines, 16 to 256 or 20 to 308 for PAL. For y1 = 10
        // and y2 = 250 without PAL, start is 16, so visible is 234, top is 0, skipped is 6 and
        // centre is (266 - 272) / 2 = -3.
        int start = y1 > first ? y1 : first;
        int end = y2 > first ? y2 : first;
        if (end > last) end = last;
        if (end <= start) {
            visible = top = skipped = centre = 0;
        } else {
            visible = end - start;
            top = start - first;
            skipped = first - y1 > 0 ? first - y1 : 0;
            centre = (i16)((i16)(start + end - (pal ? 326 : 272)) / 2);
        }
    }
    // Line counts double in the high vertical mode. The centre offset is left out here because it
    // is doubled where it is stored.
    if (r.vres) {
        visible *= 2;
        frame_h *= 2;
        top *= 2;
        skipped *= 2;
    }
    // In 15-bit mode the picture is the whole frame, with no placement inside it. In 24-bit mode
    // the frame keeps its full height and the picture is placed within it, which the staging code
    // relies on.
    if (!out->depth24) {
        out->height = visible < 512 ? visible : 512;
        out->frame_height = out->height;
        out->top_offset = 0;
        out->skipped_lines = 0;
    } else {
        out->top_offset = top < frame_h ? top : frame_h;
        out->height = top < frame_h ? (visible < frame_h - top ? visible : frame_h - top) : 0;
        out->frame_height = frame_h;
        out->skipped_lines = skipped;
    }
    out->screen_offset_y = r.vres ? centre * 2 : centre;
}

int gpu_display_is_depth24(void) { return g_gpu.display_depth & 1; }

void gpu_get_crtc_debug(int *h1, int *h2, int *v1, int *v2, int *hres1, int *hres2) {
    if (h1) *h1 = g_gpu.h_display_x1;
    if (h2) *h2 = g_gpu.h_display_x2;
    if (v1) *v1 = g_gpu.v_display_y1;
    if (v2) *v2 = g_gpu.v_display_y2;
    if (hres1) *hres1 = g_gpu.hres1;
    if (hres2) *hres2 = g_gpu.hres2;
}

/* ---------------------------------------------------------------------------------------
 * Vblank
 * ------------------------------------------------------------------------------------- */
void gpu_set_vblank_callback(GpuVblankCallback cb) { s_vblank_callback = cb; }

// Per-frame state is updated before the interrupt is raised and the host callback runs, so the
// callback sees the new field and hold state.
void gpu_vblank_tick(void) {
    GpuRegs &r = g_gpu;
    r.lcf ^= 1;
    gpu_timeline_note(1, (u32)r.lcf, 0);
    if (r.vertical_interlace) r.interlace_field = !r.lcf;
    // The skip flag is taken before the countdown, so a hold of 2 covers exactly two vblanks: 2
    // and 1 set the flag, and 0 clears it.
    g_d24.present_skip = g_d24.present_hold > 0;
    if (g_d24.present_hold > 0) g_d24.present_hold--;
    // Starting values of an empty range, which the first tracked offset replaces as both minimum
    // and maximum.
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = -2147483647;
    g_doff_cnt_this = 0;
    ws_split_on_vblank();
    g_gpustat_poll_count = 0;
    mod_runtime_on_vblank();
    psx_irq_raise(0, 0);
    if (s_vblank_callback) {
        // While netplay is active the callback is only marked as due, and gpu_vblank_flush_present
        // runs it. The mark is a flag, so several vblanks before a flush produce one present.
        if (!psx_netplay_active())
            s_vblank_callback();
        else
            s_present_pending = 1;
    }
}

void gpu_vblank_flush_present(void) {
    // Inside an exception the request is left pending for a later call, not dropped.
    if (s_flushing_present || !s_present_pending || psx_get_in_exception()) return;
    s_flushing_present = 1;
    while (s_present_pending) {
        // Cleared before the callback, so a vblank that occurs during it can set the flag again
        // and the loop presents once more.
        s_present_pending = 0;
        if (s_vblank_callback) s_vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = 0;
    s_flushing_present = 0;
}
// Drops the guard but keeps a pending present. If a callback were left without returning to the
// loop, the guard would stay set and later flushes would return at once.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }
void gpu_vblank_arm_deferred_present(void) { s_present_pending = 1; }
int gpu_vblank_present_pending(void) { return s_present_pending; }

/* ---------------------------------------------------------------------------------------
 * 24-bit movies
 * ------------------------------------------------------------------------------------- */
int gpu_depth24_present_hold_tick(void) { return (int)g_d24.present_skip; }
// A hold from before the load must not keep the loaded state's frames off screen.
void gpu_depth24_on_savestate_loaded(void) { g_d24.present_hold = g_d24.present_skip = 0; }
void gpu_depth24_upload_span_reset(void) { g_d24.upload_x1 = 0; }

// Number of pixels from column x that the uploaded data fully covers, at most count. Outside
// 24-bit mode count comes back unchanged.
int gpu_depth24_rgb_limit(int x, int count) {
    if (count == 0 || !(g_gpu.display_depth & 1)) return count;
    int x0 = x & 1023;
    if (g_d24.upload_x1 == 0 || (int)g_d24.upload_x1 <= x0) return 0;
    // Columns are 16-bit units of two bytes and a pixel takes three, so an upload edge of 480 seen
    // from column 0 gives 960 bytes, or 320 pixels.
    int bytes = ((int)g_d24.upload_x1 - x0) * 2;
    if (bytes < 3) return 0;
    int n = bytes / 3;
    return n < count ? n : count;
}

static void d24_row(const u16 *vram, int display_x, int vram_row, u32 *dst, int count) {
    const u8 *row = (const u8 *)(vram + (vram_row & 511) * 1024);
    int start = (display_x * 2) & 2047;
    // Number of pixels whose three bytes all fit in the 2048-byte row. A start of 0 gives 2045 / 3
    // + 1 = 682; the rest are drawn black instead of wrapping to the row's beginning.
    int n = start > 2045 ? 0 : (2045 - start) / 3 + 1;
    for (int k = 0; k < count; k++) {
        if (k < n) {
            const u8 *p = row + start + 3 * k;
            dst[k] = 0xFF000000u | (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
        } else {
            dst[k] = 0xFF000000u;
        }
    }
}

void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, u32 *dst, int count) {
    if (!info || !dst || count <= 0) return;
    d24_row(g_gpu_vram, info->display_x, info->display_y + row, dst, count);
}

// The canvas must hold width times frame_height pixels. Returns the number of picture rows copied,
// 0 when nothing can be staged.
int gpu_depth24_stage_scanout(const GpuDisplayInfo *info, u32 *canvas, int width, int margin) {
    if (!info || !canvas || width <= 0 || info->frame_height <= 0) return 0;
    if (info->top_offset >= info->frame_height) return 0;
    // Black first, so the lines above and below the picture do not keep old contents.
    for (int i = 0; i < width * info->frame_height; i++)
        canvas[i] = 0xFF000000u;
    int rows = info->height < info->frame_height - info->top_offset ? info->height
                                                                    : info->frame_height - info->top_offset;
    if (rows < 0) rows = 0;
    // The source skips the lines lying above the visible range, while the target starts at the
    // picture's place in the frame.
    for (int j = 0; j < rows; j++)
        d24_row(g_gpu_vram, info->display_x, info->display_y + info->skipped_lines + j,
                canvas + (info->top_offset + j) * width, width);
    if (margin > 0 && margin < width && width >= 8 && rows > 0) {
        int limit = gpu_depth24_rgb_limit(info->display_x, width);
        // Blanks at least the margin at the right, and more if the upload ends sooner. With width
        // 320 and margin 8, a limit of 300 keeps 300 columns, but 316 keeps 312. A limit of 0
        // counts as unknown and also keeps 312, so the picture is not wiped.
        int keep = (limit != 0 && limit < width && limit < width - margin) ? limit : width - margin;
        for (int j = 0; j < rows; j++) {
            u32 *row = canvas + (info->top_offset + j) * width;
            for (int x = keep; x < width; x++)
                row[x] = 0xFF000000u;
        }
    }
    return rows;
}

/* ---------------------------------------------------------------------------------------
 * Displayed pixels
 * ------------------------------------------------------------------------------------- */
int gpu_set_screen_kind(int kind) {
    if (kind < 0 || kind > 3) kind = 0;
    // Only a real change drops the table; it is rebuilt when the next 15-bit pixel is converted.
    if (kind != s_screen_kind_cfg) s_screen_lut_init = 0;
    s_screen_kind_cfg = kind;
    return kind;
}

static void refresh_screen_lut(void) {
    if (s_screen_lut_init) return;
    if (s_screen_lut) color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    // The environment is read only on a rebuild, and a kind found there is used for the table
    // without changing the configured one.
    const char *env = std::getenv("PSX_SCREEN");
    if (env) screen_kind_from_name(env, &kind);
    if (kind != 0) {
        ColorLutParams p{kind, -1.0, 0};
        s_screen_lut = color_lut_create(&p);
        // A table that changes nothing is discarded, so pixels take the cheaper plain expansion.
        if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
            color_lut_destroy(s_screen_lut);
            s_screen_lut = nullptr;
        }
    }
    // Set even when no table resulted, so creation is not tried again for every pixel.
    s_screen_lut_init = 1;
}

// Missing input or a 24-bit pixel past the row's end gives black, and each output pointer may be
// null.
void gpu_display_pixel_rgb_in(const u16 *vram, const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g,
                              u8 *b) {
    u8 rr = 0, gg = 0, bb = 0;
    if (vram && info) {
        if (info->depth24) {
            int c = 3 * x + (info->display_x & 1023) * 2;
            // All three bytes must lie in the row: from display column 0, x = 681 starts at byte
            // 2043 and is read, while x = 682 starts at 2046 and stays black. The 15-bit path
            // wraps at column 1024 instead.
            if (c >= 0 && c <= 2045) {
                const u8 *row = (const u8 *)(vram + ((y + info->display_y) & 511) * 1024);
                rr = row[c];
                gg = row[c + 1];
                bb = row[c + 2];
            }
        } else {
            u16 p = vram[((y + info->display_y) & 511) * 1024 + ((x + info->display_x) & 1023)];
            refresh_screen_lut();
            if (s_screen_lut) {
                color_lut_map555(s_screen_lut, p, &rr, &gg, &bb);
            } else {
                rr = expand5(p & 31);
                gg = expand5((p >> 5) & 31);
                bb = expand5((p >> 10) & 31);
            }
        }
    }
    if (r) *r = rr;
    if (g) *g = gg;
    if (b) *b = bb;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b) {
    gpu_display_pixel_rgb_in(g_gpu_vram, info, x, y, r, g, b);
}

u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y) {
    u8 r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | (u32)r << 16 | (u32)g << 8 | b;
}

} // extern "C"
