// The software present path: the guest's displayed picture scanned out on the CPU into a 32-bit
// buffer (at the software rasteriser's internal scale, from the native-wide surface, or at native
// size), 30 FPS content smoothed on a 60 Hz present, consecutive frames blended on request, then
// handed to the OpenGL renderer or drawn through an SDL streaming texture, letterboxed, with the
// on-screen display. Also the buffers and texture that only grow, the depth-24 cut-over blanking,
// the present ring, the held image pauses re-present, and the inert network-play operations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug.h"
#include "gl.h"
#include "host_osd.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "host_diag.h"
#include "mdec.h"
#include "window_internal.h"

// present_ring_read hands the ring out as a plain array, so a field added to the entry changes the
// layout every reader sees.
static_assert(sizeof(PresentRingEntry) == 28, "a present ring entry is 28 bytes");

// Counts slow presents in total, not in a row: a quick present in between does not clear it.
u32 g_present_slow_count;
int g_video_depth24_trailing_margin = 8;

namespace {

constexpr u64 kSmoothHashBasis = 0x14650fb0739d0383ull;
constexpr u64 kSmoothHashPrime = 0x100000001b3ull;
constexpr u32 kBlendPixels = 0x50000; // 327,680: the blend's static buffer
constexpr u32 kPresentRing = 4096;
constexpr u64 kSlowPresentMs = 251;

int s_tex_w, s_tex_h;
// Describes the current sdl_texture, so it must change whenever that texture is replaced or
// destroyed; otherwise set_scale_mode would skip a call the new texture needs.
int s_sw_scale_nearest = -1; // the texture's scale mode as last set; -1 unknown

// The last software present's rectangles, re-drawn while a pause holds the picture.
PsxSdlRect s_sw_hold_src, s_sw_hold_dst;
bool s_sw_hold_valid;

// The 60 FPS smoothing state: the frame shown last time (unblended), its sampled hash and size;
// dup_seen: the frame before this one repeated its predecessor (content at half rate).
struct Smooth60 {
    std::vector<u32> prev;
    u64 hash = 0;
    u32 w = 0, h = 0;
    bool valid = false, dup_seen = false;
} g_smooth_60_state;
bool s_smooth_announced;

// PSX_FRAME_BLEND: the previous frame, unblended, and its pixel count.
u32 s_blend_prev[kBlendPixels];
// Zero until a frame is stored, so the first blended frame only fills the buffer.
u32 s_blend_prev_px;
int s_blend_env = -1; // read once

std::vector<u32> black_pad; // one opaque black row, grown on demand

D24Cutover s_d24;

PresentRingEntry s_pres_ring[kPresentRing];
u64 s_pres_ring_total;

// Averages two pixels without unpacking them. The mask drops the bit that the shift moves into the
// neighbouring channel, and two halves reach at most 0x7F + 0x7F = 0xFE, so no channel carries
// into the next. Alpha comes out opaque whatever the inputs held.
inline u32 blend_pixels(u32 a, u32 b) {
    return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu) + 0xFF000000u;
}

// Sum of the absolute differences of the three low bytes, from 0 to 765 (black against white);
// alpha is ignored.
inline int channel_diff(u32 a, u32 b) {
    int sum = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        sum += d < 0 ? -d : d;
    }
    return sum;
}

// Must be given the picture before any blending. The vector may be longer than the frame, so w and
// h tell how much of it counts; dup_seen is left for the caller to manage.
void smooth_store(Smooth60 &st, const u32 *pixels, u32 w, u32 h, u64 hash) {
    const size_t n = static_cast<size_t>(w) * h;
    if (st.prev.size() < n) st.prev.resize(n); // grows once; never shrinks, so no allocation per frame
    std::memcpy(st.prev.data(), pixels, n * sizeof(u32));
    st.hash = hash;
    st.w = w;
    st.h = h;
    st.valid = true;
}

// What a state load left for the present: smoothing and the depth-24 cut-over start over.
void take_load_resync() {
    PsxHostLoadResync &r = g_host_load_resync;
    if (r.smoothing_reset) {
        g_smooth_60_state.valid = g_smooth_60_state.dup_seen = false;
        r.smoothing_reset = 0;
    }
    // The three values are taken over together when at least one is set, then cleared so that they
    // apply once. With all three zero the running cut-over state stays as it is.
    if (r.d24_cutover_blank || r.d24_saw_gap || r.d24_prev_mdec) {
        s_d24.blank = r.d24_cutover_blank;
        s_d24.saw_gap = r.d24_saw_gap != 0;
        s_d24.prev_mdec = r.d24_prev_mdec != 0;
        r.d24_cutover_blank = r.d24_saw_gap = r.d24_prev_mdec = 0;
    }
}

bool frame_blend_on() {
    if (s_blend_env < 0) {
        const char *v = std::getenv("PSX_FRAME_BLEND");
        s_blend_env = v && v[0] == '1';
    }
    return s_blend_env == 1;
}

void frame_blend(u32 *pixels, u32 count) {
    // A picture too large for the buffer is shown unblended: 640x480 is 307,200 pixels and fits,
    // 640x576 is 368,640 and does not.
    if (count > kBlendPixels) return;
    if (count != s_blend_prev_px) {
        std::memcpy(s_blend_prev, pixels, count * sizeof(u32));
        s_blend_prev_px = count;
        return;
    }
    // The stored frame is the unblended one, so each output mixes exactly two frames; storing the
    // result instead would leave a trail of all earlier frames.
    for (u32 i = 0; i < count; ++i) {
        const u32 a = pixels[i];
        pixels[i] = blend_pixels(a, s_blend_prev[i]);
        s_blend_prev[i] = a;
    }
}

void set_scale_mode(bool nearest) {
    if (static_cast<int>(nearest) == s_sw_scale_nearest) return;
    psx_sdl_set_texture_scale_nearest(sdl_texture, nearest);
    s_sw_scale_nearest = nearest;
}

} // namespace

extern "C" {

// Pixels for a 640x576 picture enlarged in both directions, with the scale held to 1..4: scale 1
// gives 368,640 and scale 4 gives 5,898,240.
u64 sw_staging_pixels(int scale) {
    const u64 s = scale < 1 ? 1 : scale > 4 ? 4 : static_cast<u64>(scale);
    return s * s * 640u * 576u;
}

// Capacity is counted in pixels, not bytes. Growing may move the buffer, so a pointer taken from
// sdl_pixel_buf earlier must not be used after this call. On failure the old buffer and its
// capacity remain valid.
bool ensure_sdl_pixel_buf_capacity(u64 pixels) {
    if (sdl_pixel_buf && sdl_pixel_buf_capacity >= pixels) return true;
    if (pixels == 0) pixels = 1;
    void *p = pixels > SIZE_MAX / sizeof(u32)
                  ? nullptr
                  : std::realloc(sdl_pixel_buf, static_cast<size_t>(pixels) * sizeof(u32));
    if (!p) {
        std::fprintf(stderr, "velkaroth: failed to allocate %zu present pixels\n",
                     static_cast<size_t>(pixels));
        return false;
    }
    sdl_pixel_buf = static_cast<u32 *>(p);
    sdl_pixel_buf_capacity = pixels;
    return true;
}

int ensure_sdl_present_texture(int width, int height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (sdl_texture && s_tex_w >= width && s_tex_h >= height) return 0;
    // Each side grows on its own: a 640x480 texture asked for 320x512 becomes 640x512. A picture
    // may therefore fill only part of the texture, and draws need a source rectangle.
    const int w = width > s_tex_w ? width : s_tex_w, h = height > s_tex_h ? height : s_tex_h;
    SDL_Texture *t = psx_sdl_create_streaming_texture(sdl_renderer, w, h);
    if (!t) {
        std::fprintf(stderr, "velkaroth: SDL_CreateTexture %dx%d failed: %s\n", w, h, psx_sdl_get_error());
        return -1;
    }
    psx_sdl_set_texture_scale_nearest(t, !g_video_aa);
    s_sw_scale_nearest = !g_video_aa;
    // The old texture goes only after the new one exists, so a failed creation leaves the previous
    // texture and its recorded size usable.
    psx_sdl_destroy_texture(sdl_texture);
    sdl_texture = t;
    s_tex_w = w;
    s_tex_h = h;
    return 0;
}

void psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const PsxSdlRect *src,
                         const PsxSdlRect *dst) {
    PsxSdlFRect s, d;
    if (src)
        s = {static_cast<float>(src->x), static_cast<float>(src->y), static_cast<float>(src->w),
             static_cast<float>(src->h)};
    if (dst)
        d = {static_cast<float>(dst->x), static_cast<float>(dst->y), static_cast<float>(dst->w),
             static_cast<float>(dst->h)};
    psx_sdl_render_texture(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr);
}

// Detects content that repeats every frame and replaces the first showing of each new picture with
// a mix. For input A A B B C C the output is A, A, A+B mixed, B, B+C mixed, C. The pixels are
// changed in place, and an ineligible frame drops the history, so the next eligible one starts
// afresh.
void smooth_60_present(u32 *pixels, u32 width, u32 height, bool eligible) {
    Smooth60 &st = g_smooth_60_state;
    const u64 n = static_cast<u64>(width) * height;
    if (!eligible || !pixels || !g_smooth_60fps || n == 0) {
        st.valid = st.dup_seen = false;
        return;
    }
    // Samples about 4,096 to 8,191 pixels of a larger picture, and every pixel of a smaller one.
    // For 320x240, 76,800 / 4096 gives a step of 18 and 4,267 samples.
    const u64 k = n / 4096 ? n / 4096 : 1;
    u64 hash = kSmoothHashBasis;
    for (u64 i = 0; i < n; i += k)
        hash = (hash ^ pixels[i]) * kSmoothHashPrime;
    hash = (hash ^ n) * kSmoothHashPrime;

    if (!st.valid || st.w != width || st.h != height) {
        smooth_store(st, pixels, width, height, hash);
        return;
    }
    // Differing hashes settle the question cheaply. Equal ones do not, since a change may lie
    // between the sampled pixels, so the full comparison decides.
    if (hash == st.hash && std::memcmp(st.prev.data(), pixels, n * sizeof(u32)) == 0) {
        st.dup_seen = true;
        return;
    }
    // Two different frames in a row mean content at full rate, which is stored and shown unmixed.
    if (!st.dup_seen) {
        smooth_store(st, pixels, width, height, hash);
        return;
    }
    // A new frame right after a repeat: content at half rate. A scene cut is shown as it is.
    st.dup_seen = false;
    u64 samples = 0, over = 0, sum = 0;
    for (u64 i = 0; i < n; i += k) {
        const int d = channel_diff(st.prev[i], pixels[i]);
        ++samples;
        sum += static_cast<u64>(d);
        if (d > 320) ++over;
    }
    // A cut needs both tests: more than three quarters of the samples differ by over 320, and the
    // mean difference exceeds 360. With 4,267 samples that is at least 3,201 of them and a sum
    // above 1,536,120.
    if (4 * over > 3 * samples && sum > 360 * samples) {
        smooth_store(st, pixels, width, height, hash);
        return;
    }
    for (u64 i = 0; i < n; ++i) {
        const u32 now = pixels[i];
        pixels[i] = blend_pixels(st.prev[i], now);
        st.prev[i] = now;
    }
    // This hash was computed before the mixing, so it matches the unblended pixels now in prev and
    // the next repeat is recognised.
    st.hash = hash;
    if (!s_smooth_announced) {
        s_smooth_announced = true;
        std::printf("velkaroth: 60 FPS smoothing active (guest timing preserved)\n");
    }
}

// Returns the live slot so that the caller can still amend it, as software_present_frame does when
// the wide picture fails. The slot is reused after 4,096 further commits.
PresentRingEntry *present_ring_commit(u8 kind, u16 width, u16 height, u16 presented_width) {
    WidescreenDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    PresentRingEntry &e = s_pres_ring[s_pres_ring_total++ % kPresentRing];
    e = PresentRingEntry{};
    e.frame = static_cast<u32>(s_frame_count);
    e.display_w = width;
    e.display_h = height;
    e.presented_w = presented_width;
    const int extra = ws_nw_extra();
    e.nw_extra = static_cast<u16>(extra < 0 ? 0 : extra > 0xFFFF ? 0xFFFF : extra);
    e.kind = kind;
    e.ws_game_mode = static_cast<u8>(ws.game_mode);
    e.native43 = static_cast<u8>(ws.present_native_43 != 0);
    const i64 since = static_cast<i64>(ws.cur_frame) - static_cast<i64>(ws.last_3d_frame);
    // A last 3D frame that lies ahead of the current one, or too far back for the field, is
    // recorded as the largest value.
    e.ws_frames_since_3d = since < 0 || since >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(since);
    e.ws_bg2d_generations = static_cast<u16>(ws.bg2d_generations > 0xFFFF ? 0xFFFF : ws.bg2d_generations);
    e.ws_overhead_prims = static_cast<u16>(ws.ovh_prims > 0xFFFF ? 0xFFFF : ws.ovh_prims);
    e.ws_active = static_cast<u8>(ws.active != 0);
    return &e;
}

// Returns the number of entries ever written, not an index. The newest is at (total - 1) % 4096
// when total is above zero; once the ring has wrapped, the oldest is at total % 4096.
u64 present_ring_read(const PresentRingEntry **ring) {
    if (ring) *ring = s_pres_ring;
    return s_pres_ring_total;
}

// Arms two blank frames when recent decoder activity begins after a gap in the longer window. A
// short pause that the longer window still covers does not arm it again, because saw_gap was
// cleared at the last arming. Leaving depth 24 resets everything.
void depth24_cutover_step(D24Cutover *st, bool depth24, bool recent, bool longer) {
    if (!depth24) {
        *st = D24Cutover{};
        return;
    }
    if (!longer) st->saw_gap = true;
    if (recent && !st->prev_mdec && (!longer || st->saw_gap)) {
        st->blank = 2;
        st->saw_gap = false;
    }
    st->prev_mdec = recent;
}

void depth24_cutover_tick(bool depth24) {
    // The loaded state goes in first, so this step compares against the restored prev_mdec and not
    // the one from before the load.
    take_load_resync();
    depth24_cutover_step(&s_d24, depth24, depth24 && mdec_recently_active(3) != 0,
                         depth24 && mdec_recently_active(30) != 0);
}

i32 depth24_stage_scanout(const GpuDisplayInfo *info, u32 *pixels, u32 width) {
    const int staged =
        gpu_depth24_stage_scanout(info, pixels, static_cast<int>(width), g_video_depth24_trailing_margin);
    // A blank frame is used up only when a picture was really staged. The fill covers frame_height
    // rows, which may exceed the presented height, so the buffer must hold them all.
    if (staged && s_d24.blank > 0 && width >= 8) {
        const size_t n =
            static_cast<size_t>(width) * static_cast<size_t>(info->frame_height > 0 ? info->frame_height : 0);
        for (size_t i = 0; i < n; ++i)
            pixels[i] = 0xFF000000u;
        --s_d24.blank;
    }
    return staged;
}

void software_present_with_telemetry(SDL_Renderer *renderer) {
    // The read-back comes before the present, because SDL does not keep the back buffer's contents
    // after it.
    present_shot_service_sdl(renderer);
    psx_video_telemetry_present(psx_sdl_render_present(renderer, s_frame_count));
}

void software_present_blank(void) {
    if (g_gl_active) {
        gl_renderer_present_blank();
        return;
    }
    if (ensure_sw_sdl_present() != 0) return;
    psx_sdl_set_render_draw_color(sdl_renderer, 0, 0, 0, 255);
    psx_sdl_render_clear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    static const u32 kBlack[4 * 3] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                      0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                      0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    present_image_ring_push_argb(static_cast<int>(s_frame_count), kBlack, 4, 3, 4);
    software_present_with_telemetry(sdl_renderer);
}

void software_present_frame(const GpuDisplayInfo *info, int present_height, bool native_43, bool native_wide,
                            int wide_width, PresentRingEntry *entry) {
    if (!info) return;
    const bool d24 = info->depth24 != 0;
    const int w = info->width, h = present_height, x = info->display_x, y = info->display_y;
    if (w <= 0 || h <= 0) return;
    // The SDL presenter's staging buffer is sized before the picture is written into it: growing it
    // later would move the pixels from under the pointer the present reads.
    if (!g_gl_active && ensure_sw_sdl_present() != 0) return;
    int s = 1;
    if (!g_gl_active && g_video_scale >= 2 && !d24) s = g_video_scale > 4 ? 4 : g_video_scale;

    bool wide_ok = false;
    int W = 0;
    if (native_wide) {
        int bs = gr_scale();
        bs = bs < 1 ? 1 : bs > 4 ? 4 : bs;
        // Computed in 64 bits and checked against the existing capacity; the wide path never grows
        // the buffer and falls back to the normal scan-out instead.
        const u64 need = static_cast<u64>(wide_width) * bs * static_cast<u64>(h) * bs;
        if (wide_width > 0 && sdl_pixel_buf && need <= sdl_pixel_buf_capacity &&
            gr_render_wide_display(sdl_pixel_buf, wide_width * bs * 4, x, y, h) > 0) {
            wide_ok = true;
            s = bs;
            W = wide_width * bs;
        } else if (entry) {
            entry->kind = 3;
            entry->fallback = 1;
            entry->presented_w = static_cast<u16>(w);
        }
    }
    if (!wide_ok) {
        // Depth-24 staging can write frame_height rows even when fewer are presented, so the
        // larger count sizes the buffer.
        const u64 rows = d24 && info->frame_height > h ? info->frame_height : h;
        if (!ensure_sdl_pixel_buf_capacity(static_cast<u64>(w) * s * rows * s)) return;
        if (s == 1) {
            if (d24) {
                depth24_stage_scanout(info, sdl_pixel_buf, static_cast<u32>(w));
            } else {
                for (int yy = 0; yy < h; ++yy) {
                    u32 *row = sdl_pixel_buf + static_cast<size_t>(yy) * w;
                    for (int xx = 0; xx < w; ++xx)
                        row[xx] = gpu_display_pixel_argb(info, xx, yy);
                }
            }
        } else {
            gr_render_display_hires(sdl_pixel_buf, w * s * 4, x, y, w, h);
        }
        W = w * s;
    }
    const bool layout43 = d24 || native_43 || (native_wide && !wide_ok);
    const int H = h * s;
    u32 *const buf = sdl_pixel_buf;

    // Called for ineligible frames too, because that call is what discards the smoothing history.
    smooth_60_present(buf, static_cast<u32>(W), static_cast<u32>(H), !g_gl_active && !d24 && !native_43);
    if (frame_blend_on() && !g_gl_active && !wide_ok && !d24 && s == 1 && !g_smooth_60fps)
        frame_blend(buf, static_cast<u32>(W) * static_cast<u32>(H));

    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_video_fmv_filter);
        gl_renderer_note_present_depth24(d24);
        gl_renderer_present(buf, W, H, g_video_aa, layout43, 0);
        return;
    }
    if (ensure_sdl_present_texture(W, H) != 0) return;
    const PsxSdlRect up = {0, 0, W, H};
    psx_sdl_update_texture(sdl_texture, &up, buf, W * 4);
    gpu_timeline_note(6, 3, static_cast<u32>(y) << 16 | static_cast<u32>(x));
    const int L = g_video_scale < 1 ? 1 : g_video_scale;
    if (H > 0 && H < L * 576 && H < s_tex_h) {
        // A black row under the picture: linear filtering at its lower edge reads black, not the
        // rows an older, taller frame left there.
        if (black_pad.size() < static_cast<size_t>(W)) black_pad.resize(static_cast<size_t>(W), 0xFF000000u);
        const PsxSdlRect row = {0, H, W, 1};
        psx_sdl_update_texture(sdl_texture, &row, black_pad.data(), W * 4);
    }
    PsxSdlRect dst = {0, 0, layout43 ? L * 640 : g_logical_w, L * 480};
    dst.x = (g_logical_w - dst.w) / 2;
    if (layout43 && present_height >= 1 && present_height <= 239) {
        // Short pictures keep their line height and are centred: 224 lines at L = 1 give 448 rows,
        // starting at row 16 of 480.
        dst.h = present_height * L * 480 / 240;
        if (dst.h < 1) dst.h = 1;
        dst.y = (L * 480 - dst.h) / 2;
    }
    set_scale_mode(d24 || !g_video_aa);
    psx_sdl_set_render_draw_color(sdl_renderer, 0, 0, 0, 255);
    psx_sdl_render_clear(sdl_renderer);
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &up, &dst);
    host_osd_draw_sdl(sdl_renderer);
    s_sw_hold_src = up;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = true;
    present_image_ring_push_argb(static_cast<int>(s_frame_count), buf, W, H, W);

    latency_ring_mark(2);
    const u64 t0 = psx_sdl_ticks();
    software_present_with_telemetry(sdl_renderer);
    const u64 took = psx_sdl_ticks() - t0;
    latency_ring_mark(3);
    netplay_note_present();
    // A present that blocks for a quarter of a second is a driver whose vsync cannot keep up;
    // after the third one the wall clock paces alone.
    if (took >= kSlowPresentMs && !g_present_vsync_disabled && ++g_present_slow_count >= 3 &&
        psx_sdl_set_render_vsync(sdl_renderer, 0))
        g_present_vsync_disabled = 1;
}

void software_present_session_reset(void) {
    s_sw_hold_valid = false;
    g_smooth_60_state.valid = g_smooth_60_state.dup_seen = false;
    s_d24 = D24Cutover{};
}

void software_present_set_vsync(int on) {
    if (sdl_renderer) psx_sdl_set_render_vsync(sdl_renderer, on);
}

// Only draws; the caller clears before it and presents after it, as rewind_pause_present does.
int software_present_hold_draw(void) {
    if (!sdl_renderer || !sdl_texture || !s_sw_hold_valid) return 0;
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    return 1;
}

// The texture goes before the renderer that owns it. Zeroed sizes and null pointers make the
// ensure functions build everything anew on the next use.
void software_present_release(void) {
    psx_sdl_destroy_texture(sdl_texture);
    sdl_texture = nullptr;
    s_tex_w = s_tex_h = 0;
    s_sw_scale_nearest = -1;
    host_osd_sdl_release(); // the on-screen display's textures go before their renderer
    psx_sdl_destroy_renderer(sdl_renderer);
    sdl_renderer = nullptr;
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    s_sw_hold_valid = false;
}

// Network play is absent: nothing is held, cropped or noted.
bool netplay_replay_catchup_should_live_present(u32) { return false; }
bool netplay_game_local_view(void) { return false; }
i32 netplay_local_viewport_slot(void) { return -1; }
bool crop_present_to_netplay_local_viewport(u32 *, i32 *, i32) { return false; }
void netplay_note_present(void) {}

} // extern "C"
