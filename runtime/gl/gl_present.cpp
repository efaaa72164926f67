// Presenting to the window: the present program's quad, the five present operations with the
// skip rule and the held picture, the on-screen display drawn over the picture, the present ring,
// and the debug shots and bursts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug.h"
#include "gl_internal.h"
#include "gl_rth.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "host_osd.h"
#include "postfx.h"
#include "sdl_layer.h"
#include "state.h"
#include "xr_internal.h"

extern "C" int present_shot_write(const char *rel_path, const u8 *rgb, int w, int h);

namespace {

// A present's entry lies at its sequence number modulo this size: number 5000 is at 904, over
// number 904.
constexpr int kRingSize = 4096;
GlPresentEntry s_pres_ring[kRingSize];
// Presents recorded so far, and so the number the next one gets.
u64 s_pres_seq;

int s_probe_env = -1; // PSX_GL_PRESENT_PROBE, read once

// Debug shots. A burst keeps every captured frame until its last one, then writes them all.
constexpr int kShotPathMax = 512;
// s_burst_len has to stay within this, since shots_at_present stores that many frames in s_burst.
constexpr int kBurstMax = 240;
int s_shot_env_read;
// A single shot then waits for a generated frame; bursts do not look at it.
int s_shot_gen_only;
int s_burst_len;
// One captured window. The pixels come from malloc and belong to the entry until burst_finish or
// burst_release frees them. kind is 'g' for a generated frame and 'r' otherwise, and goes into the
// file name.
struct BurstFrame {
    u8 *rgb;
    char kind;
    u64 frame;
};
BurstFrame s_burst[kBurstMax];
// The window size is that of the burst's first frame; a frame of another size ends the burst.
int s_burst_active, s_burst_next, s_burst_w, s_burst_h;
char s_burst_path[kShotPathMax];

// Filled with the defaults on first use by osd_sources, or by a test with its own functions.
GlOsdSources s_osd_sources;
int s_osd_sources_set;
std::vector<u32> s_osd_buf; // one copy-out at a time: each image is uploaded before the next

// GL gives location -1 for a uniform the program does not have. These setters skip it, so callers
// can set the whole list without knowing which uniforms survived linking. They write to the
// program in use, so glUseProgram comes first.
void set_i(GLint l, int v) {
    if (l >= 0) p_glUniform1i(l, v);
}
void set_f(GLint l, float v) {
    if (l >= 0) p_glUniform1f(l, v);
}
void set_f2(GLint l, float a, float b) {
    if (l >= 0) p_glUniform2f(l, a, b);
}
void set_f4(GLint l, float a, float b, float c, float d) {
    if (l >= 0) p_glUniform4f(l, a, b, c, d);
}

// Reads both shot variables once. An unset, empty or "0" PSX_PRESENT_SHOT_GENERATED means that any
// frame may be shot.
void read_shot_env() {
    if (s_shot_env_read) return;
    s_shot_env_read = 1;
    const char *g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s_shot_gen_only = g && *g && std::strcmp(g, "0") != 0;
    s_burst_len = gl_parse_shot_burst(std::getenv("PSX_PRESENT_SHOT_BURST"));
}

// Only a value that starts with 1 turns the probe on. Reading pixels back makes the CPU wait for
// the GPU, so presents with the probe on are slower.
bool probing() {
    if (s_probe_env < 0) {
        const char *v = std::getenv("PSX_GL_PRESENT_PROBE");
        s_probe_env = v && v[0] == '1';
    }
    return s_probe_env == 1;
}

// Notes which path drew last, for the skip tests: the VRAM present skips only after path 0 and the
// wide one only after path 1. One forced present is used up on the way.
void note_present_ran(int path) {
    ++s_probe_swap;
    if (s_force_present_remaining > 0) --s_force_present_remaining;
    s_last_present_path = path;
}

int default_needs_present() { return host_osd_needs_present(); }
int default_rewind(u32 *dst, size_t capacity, float *slide) {
    return psx_rewind_is_open() && psx_rewind_copy_image(dst, capacity, slide);
}

// A recorded present replays with the images it carries, as they were when it was recorded.
thread_local const RthOsdImages *t_rec_images;
int rec_needs_present() { return t_rec_images->needs_present; }
// Copies image i of the record, with 0 status, 1 volume, 2 rewind and 3 menu as in
// rth_record_present. A clear flag bit or an image larger than the caller's buffer gives 0 and
// leaves dst untouched.
int rec_image(int i, u32 *dst, size_t capacity, int *w, int *h) {
    const RthOsdImages &r = *t_rec_images;
    if (!((r.flags >> i) & 1) || (size_t)r.w[i] * (size_t)r.h[i] > capacity) return 0;
    std::memcpy(dst, r.px[i], (size_t)r.w[i] * (size_t)r.h[i] * 4);
    if (w) *w = r.w[i];
    if (h) *h = r.h[i];
    return 1;
}
int rec_status(u32 *dst, size_t cap, int *w, int *h) { return rec_image(0, dst, cap, w, h); }
int rec_volume(u32 *dst, size_t cap) { return rec_image(1, dst, cap, nullptr, nullptr); }
int rec_rewind(u32 *dst, size_t cap, float *slide) {
    if (slide) *slide = t_rec_images->slide;
    return rec_image(2, dst, cap, nullptr, nullptr);
}
int rec_menu(u32 *dst, size_t cap, int *w, int *h) { return rec_image(3, dst, cap, w, h); }
const GlOsdSources kRecordedSources{rec_needs_present, rec_status, rec_volume, rec_rewind, rec_menu};

// While a recorded present is set on this thread, its own images stand in for the live sources.
// The pointer is thread_local, so another thread goes on seeing the live ones.
const GlOsdSources &osd_sources() {
    if (t_rec_images) return kRecordedSources;
    if (!s_osd_sources_set) {
        s_osd_sources = GlOsdSources{default_needs_present, host_osd_copy_image, host_osd_copy_volume_image,
                                     default_rewind, psx_host_menu_copy_overlay_image};
        s_osd_sources_set = 1;
    }
    return s_osd_sources;
}

} // namespace

// [SECTION] Recorded presents

const RthOsdImages *rth_present_images(void) { return t_rec_images; }

// The images are copied now, on the emulation thread: the OSD changes before the render thread
// gets to the present.
int rth_record_present(int op, int count, const i32 *args) {
    // Kept between calls so that the large buffers are allocated once; being shared, they allow
    // one recording at a time.
    static std::vector<u32> img[4];
    const size_t caps[4] = {(size_t)HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H,
                            (size_t)HOST_OSD_VOLUME_W * HOST_OSD_VOLUME_H, 640u * 176u,
                            (size_t)PSX_RUNTIME_MENU_W * PSX_RUNTIME_MENU_H};
    const GlOsdSources &src = osd_sources();
    // The 80-byte head: word 0 needs_present, 1 the image flags, 2 to 5 widths, 6 to 9 heights, 10
    // the slide, 11 to 18 arguments and 19 their count. rth_present_overlay_set and
    // rth_present_payload read it by the same places, so a change here has to be made there too.
    i32 head[20] = {};
    head[0] = src.needs_present ? src.needs_present() : 0;
    float slide = 0.0f;
    u64 bytes = 80;
    for (int i = 0; i < 4; ++i) {
        if (img[i].size() < caps[i]) img[i].resize(caps[i]);
        int w = 0, h = 0, ok = 0;
        switch (i) {
        case 0: ok = src.status && src.status(img[0].data(), caps[0], &w, &h); break;
        case 1: ok = src.volume && src.volume(img[1].data(), caps[1]), w = HOST_OSD_VOLUME_W, h = HOST_OSD_VOLUME_H; break;
        case 2: ok = src.rewind && src.rewind(img[2].data(), caps[2], &slide), w = 640, h = 176; break;
        case 3: ok = src.menu && src.menu(img[3].data(), caps[3], &w, &h); break;
        }
        // A missing or empty image leaves its flag clear and takes no room in the payload.
        if (!ok || w <= 0 || h <= 0) continue;
        head[1] |= 1 << i;
        head[2 + i] = w, head[6 + i] = h;
        // A status image of 320 x 20 alone makes a record of 80 + 25,600 = 25,680 bytes.
        bytes += 4ull * (u64)w * (u64)h;
    }
    // The float travels as its bits; a conversion to an integer would lose the fraction.
    std::memcpy(&head[10], &slide, 4);
    for (int i = 0; i < count && i < 8; ++i)
        head[11 + i] = args[i];
    // The VRAM present's crop is taken against the display origin of this moment: it rides in
    // the two argument words the present leaves unused.
    if (op == 31) {
        // The six arguments of this present fill words 11 to 16, so 17 and 18 are free for the
        // origin.
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        head[17] = d.display_x, head[18] = d.display_y;
    }
    head[19] = count;
    u8 *p = static_cast<u8 *>(rt_cmd_begin((i16)op, 0, (u32)bytes));
    // No room was had for the record. The callers then go through gl_rth_acquire and present
    // directly.
    if (!p) return 0;
    std::memcpy(p, head, 80);
    size_t off = 80;
    for (int i = 0; i < 4; ++i)
        if ((head[1] >> i) & 1) {
            // The images follow one another without gaps in index order; the reader finds each by
            // adding up the sizes before it.
            const size_t n = (size_t)head[2 + i] * (size_t)head[6 + i] * 4;
            std::memcpy(p + off, img[i].data(), n);
            off += n;
        }
    rt_cmd_commit();
    host_osd_present_done();
    (void)psx_ws_dbg_gate_frame_snapshot();
    s_rth_presents += 1;
    return 1;
}

namespace {
// The present record whose images the render thread's overlay getters show while it is active:
// a recorded present as it runs, and the held one while generated frames are drawn before it.
RthOsdImages s_rth_ov;
} // namespace

// Points this thread's overlay getters at the images in p; op 0 or a null p puts the live sources
// back. The pixels are not copied, so p has to stay in place until the next call replaces or
// clears the record.
void rth_present_overlay_set(int op, const u8 *p, u32) {
    if (!op || !p) {
        t_rec_images = nullptr;
        return;
    }
    RthOsdImages &r = s_rth_ov;
    r = RthOsdImages{};
    i32 head[20];
    std::memcpy(head, p, 80);
    r.needs_present = head[0], r.flags = head[1];
    size_t off = 80;
    for (int i = 0; i < 4; ++i) {
        r.w[i] = head[2 + i], r.h[i] = head[6 + i];
        if ((r.flags >> i) & 1) {
            r.px[i] = reinterpret_cast<const u32 *>(p + off);
            // Advances only for images that are present, just as the recorder packed them.
            off += (size_t)r.w[i] * (size_t)r.h[i] * 4;
        }
    }
    std::memcpy(&r.slide, &head[10], 4);
    r.has_display = op == 31;
    r.display_x = head[17], r.display_y = head[18];
    t_rec_images = &r;
}

// Replays one recorded present: its images are set for the getters, the present runs, and the
// getters are cleared again, so a later direct present does not show old overlays.
void rth_present_payload(int op, const u8 *p, u32 bytes) {
    rth_present_overlay_set(op, p, bytes);
    i32 args[6]; // the present's arguments follow the images' head

    // Byte 44 is word 11 of the head, the first argument. Six words are read in both cases; the
    // wide present uses the first four.
    std::memcpy(args, p + 44, 24);
    if (op == 31)
        gl_renderer_present_vram(args[0], args[1], args[2], args[3], args[4], args[5]);
    else
        gl_renderer_present_wide_fbo(args[0], args[1], args[2], args[3]);
    rth_present_overlay_set(0, nullptr, 0);
}

// [SECTION] Helpers shared with the tests

void gl_present_set_osd_sources_for_test(const GlOsdSources *sources) {
    if (sources) {
        s_osd_sources = *sources;
        s_osd_sources_set = 1;
    } else {
        // The next osd_sources call fills in the defaults again.
        s_osd_sources_set = 0;
    }
}

// Clears just the marks; the variables are read again when a present next asks for them.
void gl_present_reread_env_for_test(void) {
    s_probe_env = -1;
    s_shot_env_read = 0;
}

// 0 is nothing held, 1 the window as it was drawn, and 2 the source picture before it was fitted
// to a window.
int gl_present_hold_kind(void) { return s_hold_kind; }

// [SECTION] The present quad

void gl_present_uniforms_plain(void) {
    // Neutral values for the full present program: no gamma change, no sharpening, scanlines or
    // colour work, and the whole texture. The program has to be in use already, because uniforms
    // go to the current one.
    set_i(s_present_uTex, 0);
    set_f(s_present_uGamma, 1.0f);
    set_i(s_present_uSharp, 0);
    set_i(s_present_uScanline, 0);
    set_i(s_present_uChroma, 0);
    set_i(s_present_uExpand5, 0);
    set_f4(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
}

void present_target_quad(GLuint tex, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear, int vx,
                         int vy, int vw, int vh, int top_down, int use_gamma, int scale) {
    present_target_quad_to(0, tex, tex_w, tex_h, sx, sy, sw, sh, linear, vx, vy, vw, vh, top_down, use_gamma, scale);
}

// Draws the rectangle (sx, sy, sw, sh) of tex into a viewport of fbo. The rectangle, tex_w and
// tex_h are in picture pixels of scale texels each, so callers divide the texture's size by scale.
// The plain program serves when neither area filtering nor scanlines are needed. Program, texture
// and vertex array are unbound at the end, but fbo stays bound.
void present_target_quad_to(GLuint fbo, GLuint tex, float tex_w, float tex_h, int sx, int sy, int sw, int sh,
                            int linear, int vx, int vy, int vw, int vh, int top_down, int use_gamma, int scale) {
    // Shrinking by more than a quarter on either axis takes the area filter, as plain linear
    // sampling would pass over texels. At scale 4, a picture 320 wide in a viewport of 960 gives
    // 1280 / 960 = 1.33 and is filtered; in one of 1280 it gives 1 and is not.
    const int area = scale >= 2 && vw > 0 && vh > 0 && sw > 0 && sh > 0 &&
                     ((float)scale * sw / vw > 1.25f || (float)scale * sh / vh > 1.25f);
    const int filtered = linear || area;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(vx, vy, vw, vh);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint f = filtered ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    // VRAM pictures (the surface or its native copy): with accurate blending every write stores
    // k * 8 (without it fills store k / 31, uploads still k * 8).
    const int expand5 =
        (tex == s_hr_tex || tex == s_hold_src_tex || (tex == s_hold_tex && s_hold_kind == 2)) && s_accurate_blend ? 1
                                                                                                                : 0;
    const float gamma = use_gamma ? s_present_gamma : 1.0f;
    // Scanlines go with top_down, so a held window copy, which is drawn with top_down 0 and
    // already contains them, does not get them twice.
    const int scan = top_down && s_scanline_on && vh > 0 && sh > 0;
    const bool plain = !area && !scan;
    const GLint uv_rect = plain ? s_plain_uUvRect : s_present_uUvRect;
    if (plain) {
        p_glUseProgram(s_present_plain_prog);
        set_i(s_plain_uTex, 0);
        set_f(s_plain_uGamma, gamma);
        set_i(s_plain_uExpand5, expand5);
    } else {
        p_glUseProgram(s_present_prog);
        set_i(s_present_uTex, 0);
        set_f(s_present_uGamma, gamma);
        set_i(s_present_uChroma, 0);
        set_i(s_present_uExpand5, expand5);
        set_i(s_present_uSharp, area ? 3 : 0);
        if (area) {
            // The area filter works in real texels, so the division by scale that callers made is
            // undone here.
            set_f2(s_present_uTexSize, tex_w * scale, tex_h * scale);
            set_f2(s_present_uSharpScale, (float)vw / ((float)scale * sw), (float)vh / ((float)scale * sh));
        }
        set_i(s_present_uScanline, scan);
        if (scan) {
            set_f(s_present_uScanStrength, s_scanline_strength);
            set_f(s_present_uScanLines, tex_h);
            set_f(s_present_uScanScale, (float)vh / (float)sh);
        }
    }
    // The inset keeps a filter off the neighbouring texels; a nearest sample needs none, and
    // without it an integer enlargement is pure pixel replication.
    const float h = !filtered ? 0.0f : scale >= 2 ? 0.5f / (float)scale : 0.5f;
    // At scale 4 with filtering, h is 0.125 of a picture pixel, half a texel. For sx 0, sw 320 and
    // tex_w 1024, u then runs from 0.125 / 1024 to 319.875 / 1024.
    const float u0 = (sx + h) / tex_w, u1 = (sx + sw - h) / tex_w;
    const float vt = (sy + h) / tex_h, vb = (sy + sh - h) / tex_h;
    // top_down says that the texture's row 0 is the top of the picture, as in VRAM. A copy of the
    // window has its bottom row there and takes the v ends the other way round.
    if (top_down)
        set_f4(uv_rect, u0, vt, u1, vb);
    else
        set_f4(uv_rect, u0, vb, u1, vt);
    p_glBindVertexArray(s_present_vao);
    // Three vertices make one triangle that covers the viewport, with the surplus clipped away, so
    // no inner edge runs through the picture.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    if (filtered) {
        // VRAM surfaces are read texel by texel elsewhere; leave them as they were made.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// [SECTION] The held picture

void hold_ensure_tex(int w, int h) {
    // Sizes of zero and below become 1, since a render target needs at least one texel.
    if (w < 2) w = 1;
    if (h < 2) h = 1;
    // The same size keeps its texture; the callers overwrite the contents.
    if (s_hold_tex && s_hold_tw == w && s_hold_th == h) return;
    // with its view as words for the thumbnail
    remake_rgba8_target(&s_hold_tex, &s_hold_words, &s_hold_fbo, w, h);
    s_hold_tw = w;
    s_hold_th = h;
}

namespace {
// Set while the held copy is the window as it is now; the swap that follows ends it.
int s_hold_is_window;

// A window that is its source rectangle's texels in whole blocks, with nothing drawn over them,
// is held as a copy of that rectangle (below 4x far smaller than the window). The window is drawn
// from it again only when the held picture is shown. While thumb_ok, the swap's thumbnail is
// taken from the blocks too.
struct HeldBlocks {
    int pending; // s_hold_tex not yet drawn from the rectangle
    // The window's size when the picture was held, and the rectangle's size in texels.
    int win_w, win_h, tw, th;
    // Where in that window the rectangle was drawn; hold_make_window draws it there again.
    GlViewport v;
    // Good for one swap: gl_swap_with_osd clears it after the thumbnail was taken.
    int thumb_ok;
    GlThumbBlocks thumb;
};
HeldBlocks s_held_blocks;

// The framebuffer for a held rectangle of w x h, remade when the size changes. After a failure the
// size is noted as 0, so the next call tries again instead of returning an incomplete target, and
// the caller falls back to copying the window.
GLuint hold_src_target(int w, int h) {
    if (s_hold_src_tex && s_hold_src_w == w && s_hold_src_h == h) return s_hold_src_fbo;
    const bool ok = remake_rgba8_target(&s_hold_src_tex, &s_hold_src_words, &s_hold_src_fbo, w, h) ==
                    GL_FRAMEBUFFER_COMPLETE;
    s_hold_src_w = ok ? w : 0;
    s_hold_src_h = ok ? h : 0;
    return ok ? s_hold_src_fbo : 0;
}

// The held window, drawn from the rectangle as the present drew it.
void hold_make_window() {
    HeldBlocks &b = s_held_blocks;
    // Cleared at the start, so the copy is drawn once for each rectangle held and later calls
    // return here.
    if (!b.pending) return;
    b.pending = 0;
    // The rectangle stands for the held picture only while kind is 1.
    if (s_hold_kind != 1 || !s_hold_src_tex) return;
    hold_ensure_tex(b.win_w, b.win_h);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    // The bars beside the viewport were black in the window, so the copy starts out black. A
    // picture with a bezel beside it does not get here, because hold_keep_blocks refuses it.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The texture holds exactly tw x th texels, hence scale 1. Drawn top_down, the copy has the
    // same way up as a blit from the window, which gl_renderer_present_hold_last expects of kind
    // 1.
    present_target_quad_to(s_hold_fbo, s_hold_src_tex, (float)b.tw, (float)b.th, 0, 0, b.tw, b.th, 0, b.v.x, b.v.y,
                           b.v.w, b.v.h, 1, 1, 1);
    // present_target_quad_to leaves its target bound, so the window's framebuffer is put back.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Whether effects draw over the presented picture.
bool postfx_draws_over() {
    const int aa = gl_renderer_post_aa();
    return gl_renderer_get_bloom() > 0.0f || gl_renderer_post_shader_loaded() || aa == 1 || aa == 2;
}

// After the present quad drew the display area (x, y, w, h) of the surface at scale S, nearest and
// plain, into viewport v of the W x H window: when every texel became a whole block of window
// pixels and nothing else was drawn, the held picture is the rectangle; 0 when the window must be
// copied.
int hold_keep_blocks(GLuint fbo, int x, int y, int w, int h, int S, const GlViewport &v, int W, int H) {
    const int tw = w * S, th = h * S;
    // The rectangle has to lie inside the 1024 x 512 surface and divide the viewport evenly. At
    // scale 1, a 320 x 240 picture in a 1280 x 960 viewport makes blocks of 4 x 4 and is kept; at
    // 1366 wide a remainder of 86 is left and the window is copied instead.
    if (x < 0 || y < 0 || x + w > 1024 || y + h > 512 || v.w % tw || v.h % th || v.w < tw || v.h < th) return 0;
    const bool covers = v.x == 0 && v.y == 0 && v.w == W && v.h == H;
    // A bezel can show only beside the viewport, so it does not matter when the picture covers the
    // window. Effects change the picture itself and rule the rectangle out in either case.
    if ((s_bezel_tex && !covers) || postfx_draws_over()) return 0;
    const GLuint dst = hold_src_target(tw, th);
    if (!dst) return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(x * S, y * S, x * S + tw, y * S + th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
    // s_hold_tex has not been drawn yet, so it must not be taken for the window; the thumbnail
    // gets the rectangle through thumb instead.
    s_hold_is_window = 0;
    HeldBlocks &b = s_held_blocks;
    b = HeldBlocks{1, W, H, tw, th, v, 0, GlThumbBlocks{}};
    // The thumbnail's sums are exact from the texels only while the picture is their own values.
    if (covers && s_present_gamma == 1.0f) {
        // The thumbnail shows the whole window, so bars beside the picture rule the blocks out as
        // well.
        b.thumb_ok = 1;
        b.thumb =
            GlThumbBlocks{s_hold_src_tex, s_hold_src_words, v.w / tw, v.h / th, s_accurate_blend ? 1 : 0};
    }
    return 1;
}
} // namespace

// Copies the window as drawn so far. It has to come after the quad and the effects that
// pres_record draws, and before gl_swap_with_osd, or the held picture would carry an old OSD. A
// rectangle still waiting to be drawn is dropped.
void hold_capture_drawable(void) {
    int W, H;
    s_hold_is_window = 0;
    s_held_blocks.pending = 0;
    if (!s_ctx || !gl_present_window_size(&W, &H)) return;
    hold_ensure_tex(W, H);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, W, H, 0, 0, s_hold_tw, s_hold_th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
    s_hold_is_window = s_hold_tw == W && s_hold_th == H;
}

// Holds the source rectangle instead of the window. The presents use it when temporal blending has
// taken the frame, because the window does not contain that picture yet. Shape and filter are kept
// beside it, and gl_renderer_present_hold_last applies them with gamma when it draws.
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear) {
    s_hold_is_window = 0;
    s_held_blocks.pending = 0;
    if (!s_ctx || !fbo || w <= 0 || h <= 0) return;
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    int cw = w * S, ch = h * S;
    int W, H;
    if (s_hiw && gl_present_window_size(&W, &H)) {
        const GlViewport v = force_4_3 ? gl_fit_viewport(W, H, 4, 3) : gl_fit_viewport(W, H, s_aspect_num, s_aspect_den);
        // The copy need not have more pixels than the viewport it will be shown in: 320 x 240 at
        // scale 8 is 2560 x 1920, but a 1280 x 960 viewport makes the copy 1280 x 960. The
        // products are taken in 64 bits so that large sizes do not overflow.
        if ((i64)v.w * v.h < (i64)cw * ch) cw = v.w, ch = v.h;
    }
    hold_ensure_tex(cw, ch);
    const int resized = s_hold_tw != w * S || s_hold_th != h * S;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, s_hold_tw, s_hold_th, GL_COLOR_BUFFER_BIT,
                        linear && resized ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_force_4_3 = force_4_3 ? 1 : 0;
    s_hold_linear = linear ? 1 : 0;
}

// [SECTION] The present ring

void pres_record(int type, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    // Records one present and, for types 0, 1 and 4, draws the effects over the picture. Callers
    // therefore come here after the quad and before the window is held. Type 0 is the VRAM area, 1
    // a wide surface, 2 a picture from CPU memory, 3 a blank window and 5 a stereo pair.
    openxr_note_present(type, dx, dy, dw, dh);
    if ((type == 0 || type == 1 || type == 4) && postfx_draws_over()) postfx_present(type != 4, 1, dx, dy, dw, dh);
    GlPresentEntry &e = s_pres_ring[s_pres_seq % kRingSize];
    e = GlPresentEntry{};
    e.frame = s_frame_count;
    e.ticks = (u32)psx_sdl_ticks();
    e.type = (u8)type;
    e.src_x = (i16)sx, e.src_y = (i16)sy, e.src_w = (i16)sw, e.src_h = (i16)sh;
    e.dst_x = (i16)dx, e.dst_y = (i16)dy, e.dst_w = (i16)dw, e.dst_h = (i16)dh;
    if (probing()) {
        e.gl_error = (u16)glGetError();
        u8 px[4] = {0, 0, 0, 0};
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // GL_BACK exists only for a window's own framebuffer; while s_pt_on is set, the bound one
        // is a framebuffer object and is read through its attachment.
        glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // One pixel from the middle of the viewport stands for the whole picture.
        glReadPixels(dx + dw / 2, dy + dh / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        e.window_r = px[0], e.window_g = px[1], e.window_b = px[2];
        // Only type 0 gives its source rectangle in VRAM coordinates, so just there can the
        // matching surface pixel be found, at S times the rectangle's middle.
        if (type == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
            const int S = s_out_scale > 1 ? s_out_scale : 1;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glReadPixels((sx + sw / 2) * S, (sy + sh / 2) * S, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            e.source_r = px[0], e.source_g = px[1], e.source_b = px[2];
            e.source_probed = 1;
        }
        // Back to 4, GL's default; the reads above needed no row padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    // The entry becomes readable here, since gl_renderer_pres_get refuses numbers from s_pres_seq
    // upwards.
    ++s_pres_seq;
}

// [SECTION] Shots and bursts

namespace {

// The window as RGB rows, top row first; null when it cannot be allocated.
u8 *read_window_rgb(int W, int H) {
    // The product is taken in size_t, and the buffer returned belongs to the caller, who frees it.
    const size_t row = (size_t)W * 3, n = row * (size_t)H;
    u8 *buf = static_cast<u8 *>(std::malloc(n));
    u8 *tmp = static_cast<u8 *>(std::malloc(row));
    // Either allocation may have failed alone; free accepts the null one.
    if (!buf || !tmp) {
        std::free(buf);
        std::free(tmp);
        return nullptr;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, buf);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL delivers the bottom row first, so rows are swapped in pairs from the outside in. With a
    // height of 5, rows 0 and 4 and rows 1 and 3 change places and row 2 stays.
    for (int y = 0; y < H / 2; ++y) {
        u8 *a = buf + (size_t)y * row, *b = buf + (size_t)(H - 1 - y) * row;
        std::memcpy(tmp, a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp, row);
    }
    std::free(tmp);
    return buf;
}

// Drops the captured frames without writing them and without reporting the request as done.
void burst_release() {
    for (BurstFrame &f : s_burst) {
        std::free(f.rgb);
        f = BurstFrame{};
    }
    s_burst_active = s_burst_next = 0;
}

// Writes the captured frames and answers the request. It succeeds only when the burst reached its
// full length and each file was written; one failed file does not stop the others, and the pixels
// are freed either way.
void burst_finish() {
    bool ok = s_burst_next == s_burst_len;
    for (int i = 0; i < s_burst_next; ++i) {
        BurstFrame &f = s_burst[i];
        char name[kShotPathMax + 64];
        // With the base name shot, a generated frame at index 3 and frame count 1200 goes to
        // shot_03_g_f1200.png.
        const int n = std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst_path, i, f.kind,
                                    (unsigned long long)f.frame);
        if (n <= 0 || n >= (int)sizeof name || !present_shot_write(name, f.rgb, s_burst_w, s_burst_h)) ok = false;
        std::free(f.rgb);
        f = BurstFrame{};
    }
    s_burst_active = s_burst_next = 0;
    present_shot_done(ok ? 1 : 0);
}

// Runs on the finished window before its swap. A single shot is taken, written and answered in one
// call; a burst takes its request at the first frame, gathers one frame per call and is answered
// when burst_finish runs.
void shots_at_present(int W, int H) {
    read_shot_env();
    char path[kShotPathMax];
    if (s_burst_len <= 0) {
        // Tested before the request is taken, so the request stays waiting until a generated frame
        // comes.
        if (s_shot_gen_only && !s_fg_presenting && !s_fg_drawing) return;
        if (!present_shot_take(path, sizeof path)) return;
        path[sizeof path - 1] = 0;
        u8 *rgb = read_window_rgb(W, H);
        // A failed read gives a null buffer; the shot is then answered as failed and nothing is
        // written.
        const int ok = rgb && present_shot_write(path, rgb, W, H);
        std::free(rgb);
        present_shot_done(ok);
        return;
    }
    if (!s_burst_active) {
        if (!present_shot_take(path, sizeof path)) return;
        path[sizeof path - 1] = 0;
        // The frames stay in memory until the burst ends. One of 1920 x 1080 takes 6,220,800
        // bytes, so 240 of them would need 1423 MiB.
        if (!gl_burst_fits(s_burst_len, W, H)) {
            std::fprintf(stderr,
                         "velkaroth: present burst of %d frames at %dx%d needs %llu MiB, over the 1 GiB limit; not "
                         "taken\n",
                         s_burst_len, W, H, (unsigned long long)((u64)s_burst_len * W * H * 3 >> 20));
            present_shot_done(0);
            return;
        }
        std::snprintf(s_burst_path, sizeof s_burst_path, "%s", path);
        g_present_release_hook = burst_release; // a shutdown part-way drops what was captured
        s_burst_active = 1;
        s_burst_next = 0;
        s_burst_w = W;
        s_burst_h = H;
    } else if (W != s_burst_w || H != s_burst_h) {
        burst_finish(); // a resize ends it with what it has
        return;
    }
    u8 *rgb = read_window_rgb(W, H);
    // Out of memory part-way: what was captured is still written, and the short count makes the
    // burst report failure.
    if (!rgb) {
        burst_finish();
        return;
    }
    // The buffer now belongs to the burst entry.
    s_burst[s_burst_next++] = BurstFrame{rgb, s_fg_presenting || s_fg_drawing ? 'g' : 'r', s_frame_count};
    if (s_burst_next == s_burst_len) burst_finish();
}

// Nothing can be read from a window without pixels: a waiting request fails at once.
void shots_without_window() {
    read_shot_env();
    // A burst under way ends short here, so its frames are written but the request is answered as
    // failed.
    if (s_burst_active) {
        burst_finish();
        return;
    }
    char path[kShotPathMax];
    if (present_shot_take(path, sizeof path)) present_shot_done(0);
}

// 1 when any image was drawn into the window.
int draw_osd_images(int W, int H) {
    const GlOsdSources &src = osd_sources();
    // A whole-number magnification keeps the OSD's pixels even: a height of 1080 gives 2 and 2160
    // gives 4, with 1 as the least and 8 as the most. The margin m grows along with it.
    const int n = H / 480 < 1 ? 1 : H / 480 > 8 ? 8 : H / 480;
    const int m = 8 * n;
    const size_t text_cap = (size_t)HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H;
    const size_t vol_cap = (size_t)HOST_OSD_VOLUME_W * HOST_OSD_VOLUME_H;
    const size_t rew_cap = 640u * 176u;
    const size_t menu_cap = (size_t)PSX_RUNTIME_MENU_W * PSX_RUNTIME_MENU_H;
    const size_t cap = std::max(std::max(text_cap, vol_cap), std::max(rew_cap, menu_cap));
    if (s_osd_buf.size() < cap) s_osd_buf.resize(cap);
    u32 *buf = s_osd_buf.data();
    int w = 0, h = 0, drew = 0;
    if (src.status && src.status(buf, text_cap, &w, &h) && w > 0 && h > 0)
        drew |= gl_draw_osd_image(buf, w, h, n * w, n * h, m, m, W, H);
    if (src.volume && src.volume(buf, vol_cap)) {
        const int vw = n * HOST_OSD_VOLUME_W, vh = n * HOST_OSD_VOLUME_H;
        // Against the right edge and centred in height; where the window is too small for that,
        // the image starts at the margin.
        const int x = m + vw < W ? W - vw - m : m;
        const int y = vh < H ? (H - vh) / 2 : m;
        drew |= gl_draw_osd_image(buf, HOST_OSD_VOLUME_W, HOST_OSD_VOLUME_H, vw, vh, x, y, W, H);
    }
    float slide = 0.0f;
    if (src.rewind && src.rewind(buf, rew_cap, &slide)) {
        const int rh = 176;
        // The strip takes 176/480 of the window's height, unless that would be under 8 rows. At
        // 1080 it is 396 high, and a slide of 0.5 puts its top at 1080 - 198 = 882, half of it
        // still below the window.
        const int hh = (i64)H * rh >= 3840 ? (int)((i64)H * rh / 480) : rh;
        const int y = H - (int)std::lround(slide * (float)hh);
        drew |= gl_draw_osd_image(buf, 640, rh, W, hh, 0, y, W, H);
    }
    // Stretched over the whole window and drawn last, so the menu lies above the other images.
    if (src.menu && src.menu(buf, menu_cap, &w, &h) && w > 0 && h > 0) drew |= gl_draw_osd_image(buf, w, h, W, H, 0, 0, W, H);
    return drew;
}

} // namespace

// s_fg_real_capture asks gl_swap_with_osd to keep the finished window instead of swapping it;
// s_fg_real_kept tells that it was kept.
u8 s_fg_real_capture, s_fg_real_kept;
GLuint s_fg_real_fbo, s_fg_real_tex;
int s_fg_real_w, s_fg_real_h;

namespace {

// Set by a test to take the path of an incomplete framebuffer.
int s_real_fbo_refuse;

// The finished window into the kept real frame; 0 when its framebuffer cannot be had.
int keep_real_frame(int W, int H) {
    // Storage is remade only when the window's size changes; otherwise the blit below overwrites
    // the old frame.
    if (!s_fg_real_tex || W != s_fg_real_w || H != s_fg_real_h) {
        if (!s_fg_real_tex) glGenTextures(1, &s_fg_real_tex);
        glBindTexture(GL_TEXTURE_2D, s_fg_real_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!s_fg_real_fbo) p_glGenFramebuffers(1, &s_fg_real_fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_fg_real_fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_fg_real_tex, 0);
        const GLenum st = s_real_fbo_refuse ? GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT
                                            : p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (st != GL_FRAMEBUFFER_COMPLETE) {
            std::fprintf(stdout, "velkaroth: GL FBO incomplete (0x%X)\n", (unsigned)st);
            // Everything is freed, so the next attempt starts from nothing. The 0 returned makes
            // gl_swap_with_osd swap as usual, and the frame is still shown.
            gl_fg_real_frame_free();
            return 0;
        }
        s_fg_real_w = W, s_fg_real_h = H;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_fg_real_kept = 1;
    return 1;
}

} // namespace

// Without a context the names are only forgotten; with one they are deleted first. The size goes
// to 0 too, so keep_real_frame builds the target anew.
void gl_fg_real_frame_free(void) {
    if (s_ctx && s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
    if (s_ctx && s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_real_w = s_fg_real_h = 0;
    s_fg_real_kept = 0;
}

void gl_fg_real_fbo_refuse_for_test(int on) { s_real_fbo_refuse = on != 0; }

// The last step of a present. OSD, HUD and overlay go over the finished picture, then the shots
// and the thumbnail read the window, and then it is swapped. The reads have to come before the
// swap, after which the back buffer's contents are no longer defined.
void gl_swap_with_osd(void) {
    int W, H;
    const int have = gl_present_window_size(&W, &H);
    int drawn_over = 0;
    if (s_present_prog && s_ctx && have) {
        drawn_over |= draw_osd_images(W, H);
        drawn_over |= psx_host_hud_draw(W, H);
        drawn_over |= psx_host_overlay_draw(W, H);
    }
    // A recorded present told the OSD when it was recorded, on the emulation thread.
    if (!rth_present_images()) host_osd_present_done();
    if (have) {
        shots_at_present(W, H);
        // Nothing drawn over the held copy since it was taken: it is the window, no second copy.
        const bool held = s_hold_is_window && !drawn_over && s_hold_kind == 1 && s_hold_tex && s_hold_tw == W &&
                          s_hold_th == H;
        // The blocks describe the picture alone, so they serve the thumbnail only when nothing was
        // drawn over it.
        const HeldBlocks &b = s_held_blocks;
        gl_thumb_capture(W, H, held ? s_hold_tex : 0, held ? s_hold_words : 0,
                         b.thumb_ok && !drawn_over ? &b.thumb : nullptr);
    }
    // Both marks described the window of this present and end with it, also when the frame is kept
    // below instead of swapped.
    s_hold_is_window = 0;
    s_held_blocks.thumb_ok = 0;
    // Frame generation shows this frame itself, after the generated ones.
    if (s_fg_real_capture && have && keep_real_frame(W, H)) return;
    gl_swap_now();
}

// [SECTION] Presenting

extern "C" {

namespace {
void present_vram_body(int x, int y, int w, int h, int smooth, int force_4_3);
}

// A step asked for the next present is taken once this one is on its way.
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
    // While commands are being recorded, the present becomes command 31 and runs later. One that
    // could not be recorded is done here at once, after gl_rth_acquire.
    if (rth_record_mode()) {
        const i32 a[6] = {x, y, w, h, smooth, force_4_3};
        if (rth_record_present(31, 6, a)) return;
        gl_rth_acquire("present_oversize");
    }
    present_vram_body(x, y, w, h, smooth, force_4_3);
    if (s_ctx && s_raster_ok) dyn_after_present();
}

namespace {
// The published stereo pair's eyes side by side in a viewport of twice the display's aspect, or,
// while a headset session mirrors one eye to the desktop, that eye alone at its own aspect.
int present_stereo_pair(int x, int y, int w, int h, int smooth, int force_4_3) {
    GLuint tex[2];
    int W, H;
    if (!stereo_pair_shown(x, y, w, h, tex) || !gl_present_window_size(&W, &H)) return 0;
    // Without an active mirror the value is 2, both eyes; 1 shows the first texture alone and 3
    // the second.
    const int mirror = xr_mirror_active() ? xr_mirror_mode() : 2;
    const bool one_eye = mirror == 1 || mirror == 3;
    const GlViewport v = one_eye     ? gl_fit_viewport(W, H, w, h)
                         : force_4_3 ? gl_fit_viewport(W, H, 8, 3)
                                     : gl_fit_viewport(W, H, 2 * s_aspect_num, s_aspect_den);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const float tw = static_cast<float>(w), th = static_cast<float>(h);
    if (one_eye) {
        present_target_quad(tex[mirror == 3], tw, th, 0, 0, w, h, smooth, v.x, v.y, v.w, v.h, 1, 1,
                            s_hr_scale);
    } else {
        // The second eye takes what is left, so an odd width loses no column: 1281 is split into
        // 640 and 641.
        const int half = v.w / 2;
        present_target_quad(tex[0], tw, th, 0, 0, w, h, smooth, v.x, v.y, half, v.h, 1, 1, s_hr_scale);
        present_target_quad(tex[1], tw, th, 0, 0, w, h, smooth, v.x + half, v.y, v.w - half, v.h, 1, 1,
                            s_hr_scale);
    }
    pres_record(5, x, y, w, h, v.x, v.y, v.w, v.h);
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    present_dirty_rect(x, y, x + w - 1, y + h - 1, 0);
    // Path 5 matches neither skip test, so the next VRAM or wide present is drawn even when its
    // rectangle is the same.
    s_last_present_path = 5;
    s_last_dx = x, s_last_dy = y, s_last_dw = w, s_last_dh = h;
    stereo_note_present();
    return 1;
}

// The window outside the viewport, black.
void clear_bars(const GlViewport &v, int W, int H) {
    // For a 1440 x 1080 picture centred in 1920 x 1080 the first two bars are 240 wide, and the
    // last two have no height and are passed over.
    const int bars[4][4] = {{0, 0, v.x, H},
                            {v.x + v.w, 0, W - v.x - v.w, H},
                            {v.x, 0, v.w, v.y},
                            {v.x, v.y + v.h, v.w, H - v.y - v.h}};
    // glClear ignores the viewport and is bounded by the scissor alone. The caller has set the
    // clear colour.
    glEnable(GL_SCISSOR_TEST);
    for (const auto &b : bars)
        if (b[2] > 0 && b[3] > 0) {
            glScissor(b[0], b[1], b[2], b[3]);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    glDisable(GL_SCISSOR_TEST);
}

// Shows a rectangle of VRAM. Pending drawing reaches the surface first; then a stereo pair, the
// skip of an unchanged picture or temporal blending may settle the present. Otherwise the quad is
// drawn, recorded with its effects, held and swapped, and the state for the next skip test is
// stored.
void present_vram_body(int x, int y, int w, int h, int smooth, int force_4_3) {
    GpuDisplayInfo info{};
    if (const RthOsdImages *r = rth_present_images(); r && r->has_display) {
        info.display_x = r->display_x, info.display_y = r->display_y; // as it was when recorded
    } else {
        gpu_get_display_info(&info);
    }
    // The crop is noted relative to the display's origin and before the early returns, so it is up
    // to date even when nothing is drawn.
    s_present_crop_dx = x - info.display_x;
    s_present_crop_dy = y - info.display_y;
    s_present_crop_w = w;
    s_present_crop_h = h;
    if (!s_ctx || !s_raster_ok || w <= 0 || h <= 0) return;
    // Batches and CPU uploads go out before the dirty test and the quad, so both take in the
    // guest's latest writes.
    gl_flush_batches(GL_SITE_PRESENT_VRAM);
    if (s_depth_used) depth_invalidate(4);
    flush_cpu_upload();
    gl_perf_present_enter();
    // A fresh stereo pair of this picture is shown instead, its eyes side by side.
    if (present_stereo_pair(x, y, w, h, smooth, force_4_3)) return;
    // An unchanged picture is not drawn again, unless something else decides when frames show.
    if (s_force_present_remaining <= 0 && s_last_present_path == 0 && x == s_last_dx && y == s_last_dy &&
        w == s_last_dw && h == s_last_dh && !gl_renderer_present_rect_dirty(x, y, w, h) &&
        !osd_sources().needs_present() && !psx_present_vsync_owns_cadence() &&
        !gl_renderer_interpolation_owns_cadence()) {
        // Reached only when the same path last showed the same rectangle, nothing in it is dirty,
        // no present is forced and no OSD change is waiting. The s_last_ values already match and
        // stay as they are.
        ++s_probe_skip;
        gpu_timeline_note(7, 2, (u32)x | (u32)y << 16);
        psx_sdl_present_unchanged(s_frame_count); // the frame is shown, as by a swap
        return;
    }
    int W, H;
    if (!gl_present_window_size(&W, &H)) {
        shots_without_window();
        return;
    }
    const GlViewport v = force_4_3 ? gl_fit_viewport(W, H, 4, 3) : gl_fit_viewport(W, H, s_aspect_num, s_aspect_den);
    int S = s_out_scale > 1 ? s_out_scale : 1;
    // The surface may be allocated at a larger scale than the one shown. Its size is given in
    // picture pixels of the shown scale: with A 8 and S 4 it counts as 2048 wide, and a 320-pixel
    // picture takes 320 / 2048 of it.
    const int A = s_hr_alloc > S ? s_hr_alloc : S;
    float tex_w = 1024.0f * A / S, tex_h = 512.0f * A / S;
    GLuint src_tex = s_hr_tex, src_fbo = s_hr_fbo;
    int sx = x;
    // The hi-res window: the tile holding the displayed columns, else the 1x surface.
    if (s_hiw) {
        if (const HiwTile *t = hiw_ensure(x, x + w)) {
            src_tex = t->tex, src_fbo = t->fbo;
            tex_w = (float)(t->x1 - t->x0), tex_h = 512.0f;
            // Column 0 of a tile is VRAM column x0: a picture at x 340 in a tile that starts at
            // 320 is read from column 20.
            sx = x - t->x0;
        } else {
            // Without a tile the surface is read at its own scale, where it is 1024 x 512 picture
            // pixels.
            S = s_hr_scale;
            tex_w = 1024.0f, tex_h = 512.0f;
        }
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    if (!(v.x == 0 && v.y == 0 && v.w == W && v.h == H)) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        // The picture covers its viewport, so only the bars beside it are cleared; temporal
        // blending, which may take the frame and show it later, gets the whole window cleared.
        if (s_interp_enabled) glClear(GL_COLOR_BUFFER_BIT);
        else clear_bars(v, W, H);
    }
    // Temporal blending shows the frame itself, over the interval that begins now.
    if (interp_capture((int)src_fbo, sx, y, w, h, smooth, force_4_3, 0, info.display_x, info.display_y,
                       gl_renderer_present_rect_dirty(x, y, w, h))) {
        // Blending has taken the frame, so no quad or swap follows here. The window does not hold
        // this picture, which is why the source is held instead. The s_last_ values are stored as
        // after a normal present.
        hold_capture_native_fbo(src_fbo, sx, y, w, h, force_4_3, smooth);
        interp_present_source_interval();
        present_dirty_rect(x, y, x + w - 1, y + h - 1, 0);
        if (s_force_present_remaining > 0) --s_force_present_remaining;
        s_last_present_path = 0;
        s_last_dx = x, s_last_dy = y, s_last_dw = w, s_last_dh = h;
        return;
    }
    // Drawn before the quad, so that the picture lies over the bezel where the two meet.
    present_bezel(v.x, v.y, v.w, v.h, W, H);
    present_target_quad(src_tex, tex_w, tex_h, sx, y, w, h, smooth, v.x, v.y, v.w, v.h, 1, 1, S);
    // Has to come before pres_record, which draws the effects from this source.
    postfx_note_source(src_fbo, src_tex, tex_w, tex_h, sx, y, w, h);
    pres_record(0, x, y, w, h, v.x, v.y, v.w, v.h);
    gpu_timeline_note(6, 2, (u32)x | (u32)y << 16);
    // Only an unfiltered draw from the main surface without scanlines can turn texels into even
    // blocks; anything else is held as a copy of the window.
    const bool plain = !smooth && !s_scanline_on && !s_hiw && src_tex == s_hr_tex;
    if (!plain || !hold_keep_blocks(src_fbo, sx, y, w, h, S, v, W, H)) hold_capture_drawable();
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    // The rectangle counts as shown once the swap is done, which lets the next identical present
    // be skipped.
    present_dirty_rect(x, y, x + w - 1, y + h - 1, 0);
    note_present_ran(0);
    s_last_dx = x, s_last_dy = y, s_last_dw = w, s_last_dh = h;
    coh_push(8, x, y, x + w - 1, y + h - 1);
}
} // namespace

// A wide surface instead of the display area: 0 when no surface has this base, so the host
// presents the display area. Only rows count for the skip: what the wide pass drew beside the
// centre marks the rows it touched.
int gl_renderer_present_wide_fbo(int base, int y, int h, int smooth) {
    if (rth_record_mode()) {
        // The host needs the answer now, before the command has run, so it rests on a prediction
        // of whether this base will have a surface.
        if (!rth_wide_base_predicted(base)) return 0;
        const i32 a[4] = {base, y, h, smooth};
        if (rth_record_present(32, 4, a)) return 1;
        gl_rth_acquire("present_oversize");
    }
    if (!s_ctx || !s_raster_ok || s_wide_w <= 0 || h <= 0) return 0;
    int k = -1;
    for (int i = 0; i < 4 && k < 0; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base) k = i;
    if (k < 0) return 0;
    // From here on k is a live surface, and the calls below return 1 whether or not something is
    // drawn.
    dyn_wide_band_note(k, y, h);
    gl_flush_batches(GL_SITE_PRESENT_WIDE);
    if (s_depth_used) depth_invalidate(4);
    flush_cpu_upload();
    hiw_flush_queue();
    gl_perf_present_enter();
    const int ww = s_wide_w;
    // Dirty marks are kept for bands of 16 rows. With y 8 and h 240 the last row is 247, so bands
    // 0 to 15 are looked at; both ends are held within rows 0 to 511.
    const int last = y + h - 1 > 511 ? 511 : (y + h - 1 < 0 ? 0 : y + h - 1);
    const int r0 = (y < 0 ? 0 : (y > 511 ? 511 : y)) >> 4, r1 = last >> 4;
    bool rows_dirty = false;
    for (int r = r0; r <= r1; ++r)
        rows_dirty = rows_dirty || s_present_dirty[r] != 0;
    if (s_force_present_remaining <= 0 && s_last_present_path == 1 && s_last_dx == base && s_last_dy == y &&
        s_last_dw == ww && s_last_dh == h && !rows_dirty && !osd_sources().needs_present() &&
        !psx_present_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 1, (u32)base | (u32)y << 16);
        psx_sdl_present_unchanged(s_frame_count);
        return 1;
    }
    int W, H;
    if (!gl_present_window_size(&W, &H)) {
        shots_without_window();
        // The surface exists even though no window can show it, so the answer is 1 and the host
        // does not turn to the display area.
        return 1;
    }
    const GlViewport v = gl_fit_viewport(W, H, s_aspect_num, s_aspect_den);
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    // As in the VRAM present, the surface's size is expressed in picture pixels of the shown
    // scale.
    const int A = s_wide_as[k] > S ? s_wide_as[k] : S;
    const float tex_w = (float)ww * A / S, tex_h = 512.0f * A / S;
    wide_blit_center(s_wide_fbo[k], base);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    if (!(v.x == 0 && v.y == 0 && v.w == W && v.h == H)) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    GpuDisplayInfo info{};
    if (const RthOsdImages *r = rth_present_images(); r && r->has_display) {
        info.display_x = r->display_x, info.display_y = r->display_y;
    } else {
        gpu_get_display_info(&info);
    }
    if (interp_capture((int)s_wide_fbo[k], 0, y, ww, h, smooth, 0, 1, info.display_x, info.display_y,
                       rows_dirty ? 1 : 0)) {
        // The source is held because the window has not been drawn; the bands, the forced count
        // and the s_last_ values are then settled as after a normal present.
        hold_capture_native_fbo(s_wide_fbo[k], 0, y, ww, h, 0, smooth);
        interp_present_source_interval();
        // Just the bands this picture covered are cleared; changes elsewhere stay marked for a
        // later present.
        for (int r = r0; r <= r1; ++r)
            s_present_dirty[r] = 0;
        if (s_force_present_remaining > 0) --s_force_present_remaining;
        s_last_present_path = 1;
        s_last_dx = base, s_last_dy = y, s_last_dw = ww, s_last_dh = h;
        dyn_after_present();
        return 1;
    }
    present_bezel(v.x, v.y, v.w, v.h, W, H);
    present_target_quad(s_wide_tex[k], tex_w, tex_h, 0, y, ww, h, smooth, v.x, v.y, v.w, v.h, 1, 1, S);
    postfx_note_source(s_wide_fbo[k], s_wide_tex[k], tex_w, tex_h, 0, y, ww, h);
    // In this mode the effects are also given the centre from the main surface, which lies between
    // two margins of s_wide_off. A width of 426 with margins of 53 leaves a centre of 320; margins
    // that meet leave none, and the call is left out.
    if (s_wide_fast && !s_hiw && gpu_ws_netplay_local_viewport_width() <= 0 &&
        !gpu_ws_background_requires_full_composite() && !s_view_enabled && 2 * s_wide_off < ww)
        postfx_note_center(s_hr_fbo, s_hr_tex, 1024.0f * (s_hr_alloc > S ? s_hr_alloc : S) / S,
                           512.0f * (s_hr_alloc > S ? s_hr_alloc : S) / S, base, y, ww - 2 * s_wide_off, h,
                           s_wide_off, ww);
    pres_record(1, base, y, ww, h, v.x, v.y, v.w, v.h);
    gpu_timeline_note(6, 1, (u32)y << 16 | (u32)base);
    hold_capture_drawable();
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    for (int r = r0; r <= r1; ++r)
        s_present_dirty[r] = 0;
    note_present_ran(1);
    s_last_dx = base, s_last_dy = y, s_last_dw = ww, s_last_dh = h;
    coh_push(8, 0, y, ww - 1, y + h - 1);
    dyn_after_present();
    return 1;
}

// Shows a picture from CPU memory, 32 bits a pixel. Blending is reset before the picture is
// checked, so a refused picture ends it too.
void gl_renderer_present(const u32 *pixels, int w, int h, int smooth, int force_4_3, int crop_w) {
    gl_rth_acquire("present");
    if (!s_ctx) return;
    interp_reset();
    // A picture GL cannot hold is refused whole; the window keeps the last one.
    if (!pixels || w <= 0 || h <= 0) return;
    // A limit of 0 counts as unknown and is not applied; the pixel count below still bounds the
    // upload.
    if (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)) return;
    // 2^28 pixels of 4 bytes are 1 GiB; the product is taken in 64 bits, where it cannot wrap.
    if ((u64)w * (u64)h > (1ull << 28)) return;
    int W, H;
    if (!gl_present_window_size(&W, &H)) {
        shots_without_window();
        return;
    }
    gl_perf_present_enter();
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const int num = force_4_3 ? 4 : s_aspect_num, den = force_4_3 ? 3 : s_aspect_den;
    const GlViewport v = gl_fit_cpu_picture(W, H, num, den, w, h, crop_w);
    const int cropped = crop_w > 0 && crop_w < w;
    // Without smooth the picture is drawn nearest. With it, a setting of 0 is nearest too, 1 is
    // linear, and from 2 upwards the sharp mode is the setting less one.
    const int u = smooth ? s_fmv_filter_cfg - 1 : -1;
    const int linear = u >= 0;
    const int sharp = u >= 1 ? u : 0;

    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_present_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A film sends many pictures of one size, and these reuse the texture's storage; another size
    // allocates it again and sets the edge clamping.
    if (w == s_present_w && h == s_present_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_present_w = w;
        s_present_h = h;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);

    glViewport(v.x, v.y, v.w, v.h);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(s_present_prog);
    set_i(s_present_uTex, 0);
    set_f(s_present_uGamma, s_present_gamma);
    set_i(s_present_uExpand5, 0);
    set_i(s_present_uSharp, sharp);
    // The size and scale are read in sharp mode, so they are left alone otherwise.
    if (sharp) {
        set_f2(s_present_uTexSize, (float)w, (float)h);
        set_f2(s_present_uSharpScale, (float)v.w / w, (float)v.h / h);
    }
    const int scan = s_scanline_on && v.h > 0;
    set_i(s_present_uScanline, scan);
    if (scan) {
        set_f(s_present_uScanStrength, s_scanline_strength);
        set_f(s_present_uScanLines, (float)h);
        set_f(s_present_uScanScale, (float)v.h / h);
    }
    // As for VRAM: the half-texel inset only where a filter could reach past the edge.
    const float ix = linear ? 0.5f / w : 0.0f, iy = linear ? 0.5f / h : 0.0f;
    // Cutting the right side moves the end of u: 320 columns out of 368 end at about 0.87, less
    // the inset when filtering.
    const float right = cropped ? (float)crop_w / w - ix : 1.0f - ix;
    set_f4(s_present_uUvRect, ix, iy, right, 1.0f - iy);
    const int chroma = s_fmv_chroma && s_present_d24;
    set_i(s_present_uChroma, chroma);
    if (chroma) {
        // The same value the sharp mode sets, needed here because chroma can be on without it.
        set_f2(s_present_uTexSize, (float)w, (float)h);
        ++s_fmv_chroma_frames;
    }
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    // Uniform values stay with the program between draws, so chroma is switched off for the next
    // user.
    set_i(s_present_uChroma, 0);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);

    pres_record(2, 0, 0, w, h, v.x, v.y, v.w, v.h);
    hold_capture_drawable();
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    // Path 2 also makes the next VRAM or wide present draw, even if its rectangle is the one last
    // shown.
    note_present_ran(2);
}

// Clears the window to black and holds that, so holding the last picture afterwards shows black
// and not the picture before it. The OSD is still drawn over it.
void gl_renderer_present_blank(void) {
    gl_rth_acquire("present_blank");
    if (!s_ctx) return;
    interp_reset();
    int W, H;
    if (!gl_present_window_size(&W, &H)) {
        shots_without_window();
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    hold_capture_drawable();
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    note_present_ran(3);
}

// Shows the held picture again, fitted to the window's present size, with the current OSD. Returns
// 0 when nothing is held or the window has no pixels.
int gl_renderer_present_hold_last(void) {
    gl_rth_acquire("present_hold_last");
    int W, H;
    if (!s_ctx || !s_win || !s_hold_kind) return 0;
    // A picture held as a rectangle becomes a window copy now. This has to precede the test of
    // s_hold_tex, which may not exist until then.
    hold_make_window();
    if (!s_hold_tex || !gl_present_window_size(&W, &H)) return 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const int tw = s_hold_tw, th = s_hold_th;
    if (s_hold_kind == 1) {
        // The largest centred rectangle of the held window's shape.
        int vw = W, vh = H;
        // Comparing cross products avoids rounding. A held 1280 x 960 in a 1920 x 1080 window
        // gives 1,382,400 against 1,843,200, so the height is filled and the width is 1,382,400 /
        // 960 = 1440. The lower bound of 1 keeps an extreme shape visible.
        const i64 a = (i64)tw * H, b = (i64)W * th;
        if (a < b) vw = (int)std::max<i64>(1, a / th);
        else if (a > b) vh = (int)std::max<i64>(1, b / tw);
        // The copy already contains gamma and scanlines, so gamma is off, and top_down 0 both
        // suits its bottom-first rows and leaves scanlines out.
        present_target_quad(s_hold_tex, (float)tw, (float)th, 0, 0, tw, th, 0, (W - vw) / 2, (H - vh) / 2, vw, vh, 0, 0,
                            1);
    } else {
        const GlViewport v =
            s_hold_force_4_3 ? gl_fit_viewport(W, H, 4, 3) : gl_fit_viewport(W, H, s_aspect_num, s_aspect_den);
        present_target_quad(s_hold_tex, (float)tw, (float)th, 0, 0, tw, th, s_hold_linear, v.x, v.y, v.w, v.h, 1, 1, 1);
        // The fitted picture is held as a window copy from here on, so the next call takes the
        // first branch.
        hold_capture_drawable();
    }
    gpu_timeline_note(6, 4, 0);
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    // Only the swap is counted. The last path and rectangle stay, so the skip tests go on
    // comparing with the last real present.
    ++s_probe_swap;
    return 1;
}

u64 gl_renderer_pres_total(void) {
    gl_rth_acquire("pres_total");
    return s_pres_seq;
}

int gl_renderer_pres_get(u64 index, GlPresentEntry *out) {
    gl_rth_acquire("pres_get");
    // The ring keeps the last 4096 presents: after 5000 of them, 904 is the oldest number that can
    // still be read and 4999 the newest.
    if (!out || index >= s_pres_seq || s_pres_seq - index > kRingSize) return 0;
    *out = s_pres_ring[index % kRingSize];
    return 1;
}

} // extern "C"
