// The present path's settings and state: the display aspect, filter for video frames, chroma
// smoothing, scanlines, gamma, swap interval and bezel with their clamps, the fit of a picture
// into the window, the present program's uniform locations, and forgetting the present history.
// Apart from the present operations, so that drawing alone never links the host's present side.
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <numeric>

#include "gl_internal.h"
#include "sdl_layer.h"

// [SECTION] State

int s_aspect_num = 4, s_aspect_den = 3;
int s_scanline_on;
float s_scanline_strength = 0.5f;
float s_present_gamma = 1.0f;
int s_fmv_filter_cfg, s_fmv_chroma, s_present_d24;
u64 s_fmv_chroma_frames;
// Counts interval requests. The present thread keeps the last count it acted on and sets the
// interval on its own context when the two differ.
u32 s_pt_interval_gen;
GLuint s_bezel_tex;

int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
GLuint s_hold_tex, s_hold_fbo, s_hold_src_tex, s_hold_src_fbo, s_hold_words, s_hold_src_words;
int s_hold_tw, s_hold_th, s_hold_kind, s_hold_force_4_3, s_hold_linear, s_hold_src_w, s_hold_src_h;
// -1 is the location that GL's uniform calls silently ignore, so a value set before
// gl_present_context_ready has run does nothing.
GLint s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1;
GLint s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1;
GLint s_present_uScanStrength = -1, s_present_uScanLines = -1, s_present_uScanScale = -1, s_present_uExpand5 = -1;
GLint s_plain_uTex = -1, s_plain_uUvRect = -1, s_plain_uGamma = -1, s_plain_uExpand5 = -1;
void (*g_present_release_hook)(void);
void (*g_fg_forget_hook)(void);
// The post-effect path's image drawer keeps its texture here, forgotten with the context.
GLuint s_osd_tex;
int s_osd_tw, s_osd_th;

namespace {

constexpr int kBurstMax = 240;
constexpr u64 kBurstBytesMax = 1ull << 30;
// A negative width means no override is in force, so the real window is asked for its size.
int s_win_override_w = -1, s_win_override_h = -1;

void mark_all_dirty() {
    for (u64 &w : s_present_dirty)
        w = ~0ull;
}

} // namespace

// [SECTION] Fitting and the window

int gl_parse_shot_burst(const char *text) {
    // Null, empty or malformed text gives 0.
    if (!text || !*text) return 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Anything left after the digits refuses the whole text: "12" gives 12, "12x" gives 0.
    if (end == text || *end) return 0;
    // The clamp works on the long, before the cast, so a number too big for int still becomes 240
    // rather than wrapping.
    return v < 0 ? 0 : v > kBurstMax ? kBurstMax : (int)v;
}

// Counts three bytes a pixel in 64 bits, as the product soon outgrows an int. 240 frames of
// 1280x720 take 663,552,000 bytes and fit under the 1,073,741,824 limit; at 1920x1080 they take
// 1,492,992,000 and do not.
int gl_burst_fits(int frames, int w, int h) {
    if (frames <= 0 || w <= 0 || h <= 0) return 0;
    return (u64)frames * (u64)w * (u64)h * 3u <= kBurstBytesMax;
}

// Tries the full window width first and falls back to the full height when the picture would be
// too tall. For 1920x1080 at 4:3 the height comes to 1440, so the width is cut to 1440 and the
// result is x 240, y 0, 1440x1080. A ratio with a part of zero or less counts as 4:3.
GlViewport gl_fit_viewport(int win_w, int win_h, int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    i64 fw = win_w, fh = (i64)win_w * den / num;
    if (win_h < fh) {
        fw = (i64)win_h * num / den;
        fh = win_h;
    }
    return GlViewport{(int)((win_w - fw) / 2), (int)((win_h - fh) / 2), (int)fw, (int)fh};
}

// Starts from the gl_fit_viewport rectangle, then shrinks it for short or cropped pictures. With a
// 1440x1080 rectangle at y 0, a picture of 120 lines gets 540 rows starting at y 270.
GlViewport gl_fit_cpu_picture(int win_w, int win_h, int num, int den, int w, int h, int crop_w) {
    GlViewport v = gl_fit_viewport(win_w, win_h, num, den);
    if (h >= 1 && h <= 191) {
        // A short picture keeps its share of a 240-line frame.
        i64 lines = (i64)h * v.h / 240;
        if (lines < 1) lines = 1;
        v.y += (int)((v.h - lines) / 2);
        v.h = (int)lines;
    }
    // Only the width shrinks, so the left edge stays where the uncropped picture would have it:
    // 256 of 320 columns in a 1440 wide rectangle give 1152. The test also keeps a w of zero out
    // of the division.
    if (crop_w > 0 && crop_w < w) {
        const i64 cw = (i64)crop_w * v.w / w;
        v.w = cw < 1 ? 1 : (int)cw;
    }
    return v;
}

int gl_present_window_size(int *w, int *h) {
    *w = *h = 0;
    // An override of width 0 still counts, and makes the function report that there is no usable
    // size.
    if (s_win_override_w >= 0) {
        *w = s_win_override_w;
        *h = s_win_override_h;
    } else if (s_win) {
        psx_sdl_get_window_size_in_pixels(s_win, w, h);
    }
    return *w > 0 && *h > 0;
}

// Any negative width takes the override away again.
void gl_present_set_window_size_for_test(int w, int h) {
    s_win_override_w = w;
    s_win_override_h = w < 0 ? -1 : h;
}

// Has to run for each new context once both programs are linked, because gl_present_release sets
// the locations back to -1. A uniform the linker dropped also comes back as -1.
void gl_present_context_ready(void) {
    const GLuint p = s_present_prog;
    s_present_uTex = p_glGetUniformLocation(p, "u_tex");
    s_present_uUvRect = p_glGetUniformLocation(p, "u_uv_rect");
    s_present_uTexSize = p_glGetUniformLocation(p, "u_tex_size");
    s_present_uSharpScale = p_glGetUniformLocation(p, "u_sharp_scale");
    s_present_uSharp = p_glGetUniformLocation(p, "u_sharp");
    s_present_uGamma = p_glGetUniformLocation(p, "u_gamma");
    s_present_uChroma = p_glGetUniformLocation(p, "u_chroma");
    s_present_uScanline = p_glGetUniformLocation(p, "u_scanline");
    s_present_uScanStrength = p_glGetUniformLocation(p, "u_scanline_strength");
    s_present_uScanLines = p_glGetUniformLocation(p, "u_scanline_lines");
    s_present_uScanScale = p_glGetUniformLocation(p, "u_scanline_scale");
    s_present_uExpand5 = p_glGetUniformLocation(p, "u_expand5");
    const GLuint q = s_present_plain_prog;
    s_plain_uTex = p_glGetUniformLocation(q, "u_tex");
    s_plain_uUvRect = p_glGetUniformLocation(q, "u_uv_rect");
    s_plain_uGamma = p_glGetUniformLocation(q, "u_gamma");
    s_plain_uExpand5 = p_glGetUniformLocation(q, "u_expand5");
}

// Deletes nothing through GL, so it belongs where the context is going away. Without it the next
// context would take old numbers for its own objects.
void gl_present_release(void) {
    // The GL objects end with the context; only their names are forgotten here.
    s_hold_tex = s_hold_fbo = s_hold_src_tex = s_hold_src_fbo = s_hold_words = s_hold_src_words = 0;
    s_hold_tw = s_hold_th = s_hold_kind = s_hold_src_w = s_hold_src_h = 0;
    s_bezel_tex = 0;
    s_osd_tex = 0;
    s_osd_tw = s_osd_th = 0;
    for (GLint *l :
         {&s_present_uTex, &s_present_uUvRect, &s_present_uTexSize, &s_present_uSharpScale, &s_present_uSharp,
          &s_present_uGamma, &s_present_uChroma, &s_present_uScanline, &s_present_uScanStrength,
          &s_present_uScanLines, &s_present_uScanScale, &s_present_uExpand5, &s_plain_uTex, &s_plain_uUvRect,
          &s_plain_uGamma, &s_plain_uExpand5})
        *l = -1;
    postfx_forget();
    gl_thumb_forget();
    if (g_present_release_hook) g_present_release_hook();
}

// [SECTION] Settings

extern "C" {

// A bad value in either half restores both, so the stored ratio is never a mix of old and new. The
// result is the numerator now in force.
int gl_renderer_set_display_aspect(int num, int den) {
    gl_rth_acquire("set_display_aspect");
    if (num > 0 && den > 0) s_aspect_num = num, s_aspect_den = den;
    else s_aspect_num = 4, s_aspect_den = 3;
    return s_aspect_num;
}

void gl_renderer_get_display_aspect_for_test(int *num, int *den) {
    if (num) *num = s_aspect_num;
    if (den) *den = s_aspect_den;
}

// Returns 1 and rewrites the ratio only when the widened picture needs more columns than a texture
// can hold at the current scale; on 0 the caller's ratio is untouched.
int gl_renderer_fit_wide_aspect(int width, int *num, int *den) {
    if (!s_raster_ok || s_gl_max_dim <= 0 || !num || !den || width <= 0) return 0;
    int S = s_out_scale > 1 ? s_out_scale : 1;
    if (s_alloc_scale > S) S = s_alloc_scale;
    // Columns available at scale 1. If not even 512 rows fit at this scale the answer is 1, which
    // leads to 4:3 below for any width above 1.
    const i64 G = s_gl_max_dim < 512 * S ? 1 : std::max(1, s_gl_max_dim / S);
    const i64 n = *num, d = *den;
    i64 need = width;
    // The extra width is split into two equal margins, each rounded to nearest. Width 320 at 16:9
    // gives 53 a side, so 426; at 21:9 it gives 120 a side, so 560.
    if (n > 0 && d > 0 && n * 3 > d * 4) need = width + 2 * ((4 * d + width * (3 * n - 4 * d)) / (8 * d));
    if (G >= need) return 0;
    if (width < G - 1) {
        // Picks the ratio that widens the picture to exactly G - 1 columns. With G 512 and width
        // 320 this is 2044:960, reduced to 511:240.
        const i64 a = 4 * (G - 1), b = 3 * (i64)width, g = std::gcd(a, b);
        *num = (int)(a / g);
        *den = (int)(b / g);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

int gl_renderer_set_scanlines(int on, float strength) {
    gl_rth_acquire("set_scanlines");
    s_scanline_on = on ? 1 : 0;
    if (!(strength >= 0.0f)) strength = 0.0f; // NaN too
    s_scanline_strength = strength > 1.0f ? 1.0f : strength;
    return s_scanline_on;
}

int gl_renderer_get_scanlines_for_test(float *strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma_for_test(float gamma) {
    gl_rth_acquire("set_post_gamma");
    if (!std::isfinite(gamma)) gamma = 1.0f;
    gamma = gamma < 0.5f ? 0.5f : gamma > 3.0f ? 3.0f : gamma;
    // Values next to 1 snap to exactly 1, so 1.004 counts as no correction and the equality test
    // below can catch it.
    if (std::fabs(gamma - 1.0f) <= 0.005f) gamma = 1.0f;
    if (gamma == s_present_gamma) return;
    s_present_gamma = gamma;
    // What was already presented or held carries the old gamma, so the history is dropped and the
    // picture drawn again.
    mark_all_dirty();
    s_last_present_path = -1;
    // Only raises the count: the 8 that gl_renderer_invalidate_present asks for is not cut short.
    if (s_force_present_remaining < 2) s_force_present_remaining = 2;
    s_hold_kind = 0; // the held picture is dropped
    interp_reset();
}

float gl_renderer_get_post_gamma(void) { return s_present_gamma; }

void gl_renderer_set_fmv_filter(int mode) {
    gl_rth_acquire("set_fmv_filter");
    // The cast turns negative modes into huge numbers, so one test refuses both ends. A refused
    // mode leaves the old one in place.
    if ((unsigned)mode <= 3) s_fmv_filter_cfg = mode;
}

int gl_renderer_fmv_filter(void) { return s_fmv_filter_cfg; }

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_acquire("fmv_chroma");
    return s_fmv_chroma = on ? 1 : 0;
}
int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }
u64 gl_renderer_fmv_chroma_frames(void) {
    gl_rth_acquire("fmv_chroma_stats");
    return s_fmv_chroma_frames;
}
int gl_renderer_note_present_depth24(int is_24bit) {
    gl_rth_acquire("present_d24");
    return s_present_d24 = is_24bit ? 1 : 0;
}

void gl_renderer_set_swap_interval(int interval) {
    gl_rth_acquire("set_swap_interval");
    // The present thread reads both at its next present.
    __atomic_store_n(&s_swap_interval, interval, __ATOMIC_SEQ_CST);
    // Raised after the interval is stored, so a present thread that sees the new count also reads
    // the new interval.
    __atomic_add_fetch(&s_pt_interval_gen, 1u, __ATOMIC_SEQ_CST);
    if (!s_ctx) return;
    // A negative interval asks for adaptive sync, which a driver may refuse. Plain sync is then
    // set and recorded, so later readers get what is really in use.
    if (!psx_sdl_gl_set_swap_interval(interval) && interval < 0) {
        psx_sdl_gl_set_swap_interval(1);
        __atomic_store_n(&s_swap_interval, 1, __ATOMIC_SEQ_CST);
    }
}

int gl_renderer_get_swap_interval(void) {
    gl_rth_acquire("get_swap_interval");
    if (!s_ctx) return -2;
    // The interval in effect belongs to the present thread's context, so asking the driver about
    // this one would give the wrong answer.
    if (s_pt_on) return s_swap_interval;
    int v = 0;
    // -2 stands for unknown, as -1 is a real interval.
    return psx_sdl_gl_get_swap_interval(&v) ? v : -2;
}

int gl_renderer_set_bezel(const u8 *rgba, int w, int h) {
    gl_rth_acquire("set_bezel");
    // The old bezel goes before the arguments are checked, so a failed call leaves none. Null
    // pixels or an empty size are the way to remove it, and count as success.
    if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (w <= 0 || h <= 0 || !rgba) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    glGenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex) return 0;
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL copies the pixels here, so the caller's buffer is not needed after the return.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel_tex != 0; }

void gl_renderer_invalidate_present(void) {
    gl_rth_acquire("invalidate_present");
    stereo_invalidate();
    mark_all_dirty();
    s_last_present_path = -1;
    // Sets the count outright, unlike the gamma change, which only raises it.
    s_force_present_remaining = 8;
    s_hold_kind = 0; // the held picture is dropped
    interp_reset();
}

} // extern "C"
