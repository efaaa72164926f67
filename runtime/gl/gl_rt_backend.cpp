// GL_RT_BACKEND, the recording table: while the render thread runs, each drawing call becomes a
// record in the command ring and returns at once; calls that need an answer or change the
// renderer as a whole take the context first; a few queries are answered from mirrors only the
// recording side writes. Also the recorders of the renderer's own operations beyond the table.
#include <cstring>

#include "gl_internal.h"
#include "gl_rth.h"
#include "gpu_widescreen.h"
#include "rt_ring.h"
#include "textures.h"

// Recorders ask rth_record_mode() first: on 0 they call the direct table at once on the calling
// thread, otherwise they write their arguments as a numbered record. gl_rth_exec replays that
// record, so the op number, word order and payload size here must agree with what it reads. Calls
// that hand back pixels or change scale or filter take the context with gl_rth_acquire and then
// run directly. The s_rthm_ values are this side's forecast of renderer state; rth_mirrors_load
// sets them from the real state before recording begins, and the recorders then move them along
// call by call.
int s_rthm_scale = 1, s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur, s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_area[4] = {0, 0, 1023, 511};
// The values last sent in record 33. The values sent are 0 or 1, so -1 matches none of them and
// forces a send on the next wide drawing call.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
std::atomic<u64> s_rth_presents{0};
// A plain integer, since it is counted where the drawing runs and read after the context has been
// taken.
static u64 s_wide_recovered;

namespace {

const GpuRenderBackend &direct() { return *gl_direct_backend(); }

// Carries a float through the ring by its bits. Passed to rec as a float, 1.0f would be cast to
// the integer 1; this sends 0x3F800000, which rf turns back into 1.0f.
u32 fbits(float f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

// One record of 32-bit words; a refused record is lost (only oversize records are refused).
template <class... A> int rec(int op, int arg, A... words) {
    // Each argument takes one word whatever its type, so the payload is four bytes times the
    // argument count and must equal the op's entry in kPayload. Negative values keep their bits:
    // -5 travels as 0xFFFFFFFB and ri reads it back as -5.
    const u32 w[] = {(u32)words...};
    void *p = rt_cmd_begin((i16)op, (i16)arg, (u32)sizeof w);
    if (!p) return 0;
    std::memcpy(p, w, sizeof w);
    rt_cmd_commit();
    return 1;
}

// The draw flags: what the render thread would have asked the widescreen code about this primitive.
int draw_flags(void) {
    // Bit 0 says the flags mean something, so 0 tells the replay that no answer was recorded for
    // this primitive.
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    // The phase goes into bits 2 and 3: phase 2 gives 1 + 4 * 2 = 9, which gl_rth_exec splits into
    // prim 1, tagged 0, backdrop 2.
    if (g_ws_bd_phase_mode) return 1 + 4 * (psx_ws_prim_in_backdrop() & 3);
    // Outside phase mode bit 1 holds the tag, so the result is 3 for a tagged primitive and 1 for
    // an untagged one.
    return 1 + 2 * (psx_ws_prim_is_tagged() ? 1 : 0);
}

// The same thread and hold tests as rth_record_mode, but without its side effects: a query must
// neither take the context nor add a record.
bool mirrors_answer(void) { return s_rth_on && rt_running() && !rt_held() && !rt_on_render_thread(); }

// Tests the larger of the mirrored and the allocated scale against the texture limit, for both the
// width and the 512 rows. With a limit of 16384 and a width of 640, scale 8 passes (5120 and 4096)
// while scale 32 fails (20480). A limit of 0 or less counts as no limit.
int predict_limit_ok(void) {
    const int a = s_rthm_scale > s_alloc_scale ? s_rthm_scale : s_alloc_scale;
    if (s_gl_max_dim <= 0) return 1;
    return !((i64)s_rthm_wide_w * a > s_gl_max_dim || 512ll * a > s_gl_max_dim);
}
// Forecasts which of the four wide slots a base will use, and claims a free one for a new base. A
// known base is matched before the limit test, so it keeps its slot even when the limit would
// refuse a new one.
int predict_slot(int base) {
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] == base) return i;
    if (!predict_limit_ok()) return -1;
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] < 0) {
            // The claim lasts until rtb_wide_configure clears the slots or rth_mirrors_load
            // reloads them.
            s_rthm_base[i] = base;
            return i;
        }
    // All four slots belong to other bases; nothing is evicted.
    return -1;
}

void rtb_init(u16 *vram) {
    gl_rth_acquire("init");
    if (s_rth_on) {
        // The new image becomes the public one, which the frame boundary copies into the private
        // image before the context goes back.
        s_rth_vram_pub = vram;
        s_rth_a0_open = 0;
    }
    direct().init(vram);
    if (s_rth_on) {
        // Comes after the direct init, and a pending HD mode request is applied last, once the
        // textures know the image.
        gpu_hd_textures_bind_vram(vram);
        if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
    }
}
void rtb_set_scale(int scale) {
    gl_rth_acquire("set_scale");
    direct().set_scale(scale);
}
// While recording, the real scale may lag behind because a recorded scale step has not been
// replayed yet, so the mirror answers with the value the recording side already counts on.
int rtb_scale(void) { return mirrors_answer() ? s_rthm_scale : direct().scale(); }
void rtb_set_texture_filter(int f) {
    gl_rth_acquire("texture_filter");
    direct().set_texture_filter(f);
}
int rtb_texture_filter(void) { return direct().texture_filter(); }

// State changes go through the same ring as the drawing calls, so each takes effect between the
// same two primitives as when it was issued. The setters below follow the same pattern.
void rtb_set_semi_transparency(int en, int mode) {
    if (!rth_record_mode()) return direct().set_semi_transparency(en, mode);
    rec(1, 0, en, mode);
}
void rtb_set_mask_bits(int set, int check) {
    if (!rth_record_mode()) return direct().set_mask_bits(set, check);
    rec(2, 0, set, check);
}
void rtb_set_texture_window(u32 w) {
    if (!rth_record_mode()) return direct().set_texture_window(w);
    rec(3, 0, w);
}
void rtb_set_color_modulation(int r, int g, int b, int raw) {
    if (!rth_record_mode()) return direct().set_color_modulation(r, g, b, raw);
    rec(4, 0, r, g, b, raw);
}
void rtb_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (!rth_record_mode()) return direct().set_precise_triangle(on, x0, y0, x1, y1, x2, y2);
    rec(5, 0, on, x0, y0, x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int on, float w0, float w1, float w2) {
    if (!rth_record_mode()) return direct().set_perspective_triangle(on, w0, w1, w2);
    rec(6, 0, on, fbits(w0), fbits(w1), fbits(w2));
}
void rtb_set_dither(int on) {
    if (!rth_record_mode()) return direct().set_dither(on);
    rec(41, 0, on ? 1 : 0);
}
void rtb_fill_rect(int x, int y, int w, int h, u16 c) {
    if (!rth_record_mode()) return direct().fill_rect(x, y, w, h, c);
    rec(7, 0, x, y, w, h, c);
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!rth_record_mode()) return direct().copy_rect(sx, sy, dx, dy, w, h);
    rec(8, 0, sx, sy, dx, dy, w, h);
}
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    if (!rth_record_mode()) return direct().draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    // draw_flags() has to be sampled here: when the record is replayed, the emulation may already
    // be on another primitive and the widescreen code would answer for that one.
    rec(9, draw_flags(), x0, y0, x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    if (!rth_record_mode()) return direct().draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    rec(10, draw_flags(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 cx, u16 cy, u16 tp) {
    if (!rth_record_mode())
        return direct().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    rec(11, draw_flags(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 tp,
                                       int raw) {
    if (!rth_record_mode())
        return direct().draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                      cx, cy, tp, raw);
    // Nineteen words, 76 bytes. The colours c0, c1 and c2 sit at words 4, 9 and 14, where the
    // replay reads them as unsigned values.
    rec(12, draw_flags(), x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, u16 c) {
    if (!rth_record_mode()) return direct().draw_flat_rect(x, y, w, h, c);
    rec(13, draw_flags(), x, y, w, h, c);
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
    if (!rth_record_mode()) return direct().draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
    rec(14, draw_flags(), x, y, w, h, u, v, cx, cy, tp);
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy,
                                   u16 tp) {
    if (!rth_record_mode()) return direct().draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    rec(15, draw_flags(), x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void rtb_draw_line(int x0, int y0, int x1, int y1, u16 c) {
    if (!rth_record_mode()) return direct().draw_line(x0, y0, x1, y1, c);
    rec(16, draw_flags(), x0, y0, x1, y1, c);
}
void rtb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (!rth_record_mode()) return direct().draw_shaded_line(x0, y0, c0, x1, y1, c1);
    rec(17, draw_flags(), x0, y0, c0, x1, y1, c1);
}
int rtb_render_display(u32 *dst, int pitch, int x, int y, int w, int h) {
    // The caller expects dst filled on return, so this cannot be recorded; the context is taken
    // and the direct call runs on this thread.
    gl_rth_acquire("render_display");
    return direct().render_display(dst, pitch, x, y, w, h);
}
int rtb_render_display_hires(u32 *dst, int pitch, int x, int y, int w, int h) {
    gl_rth_acquire("render_display_hires");
    return direct().render_display_hires(dst, pitch, x, y, w, h);
}
void rtb_vram_write(int x, int y, u16 v) {
    if (!rth_record_mode()) return direct().vram_write(x, y, v);
    rec(18, 0, x, y, v);
}
u16 rtb_vram_read(int x, int y) {
    // The pixel has to be returned now, and recorded writes before it may still be waiting in the
    // ring, so the context is taken first.
    gl_rth_acquire("vram_read");
    return direct().vram_read(x, y);
}
void rtb_vram_transfer_in(int x, int y, int w, int h, const u16 *px) {
    if (!rth_record_mode()) return direct().vram_transfer_in(x, y, w, h, px);
    // 64-bit so a huge rectangle is refused by the ring rather than wrapping to a small record.
    const u64 count = w > 0 && h > 0 ? (u64)w * (u64)h : 0;
    // A 16-byte head and two bytes a pixel: 64 by 32 gives 16 + 4096 = 4112. An empty or negative
    // rectangle still sends its head alone, which gl_rth_payload_ok accepts as 16 bytes.
    const u64 bytes = 16 + 2 * count;
    u8 *p = bytes <= 0xFFFFFFFFull ? static_cast<u8 *>(rt_cmd_begin(19, 0, (u32)bytes)) : nullptr;
    // Unlike rec, this path does not lose a refused record: the upload runs directly after the
    // context is taken, so its order against earlier records holds.
    if (!p) {
        gl_rth_acquire("oversize_upload");
        return direct().vram_transfer_in(x, y, w, h, px);
    }
    const i32 head[4] = {x, y, w, h};
    std::memcpy(p, head, 16);
    // The pixels are copied into the ring, so the caller may reuse px as soon as this returns.
    // With a count of 0, px is not touched.
    if (count) std::memcpy(p + 16, px, (size_t)count * 2);
    rt_cmd_commit();
}
void rtb_vram_transfer_out(int x, int y, int w, int h, u16 *px) {
    gl_rth_acquire("vram_transfer_out");
    direct().vram_transfer_out(x, y, w, h, px);
}
void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (!rth_record_mode()) return direct().set_draw_area(x1, y1, x2, y2);
    // The mirror moves at once, so rtb_get_draw_area sees the new area before the record is
    // replayed. The direct path leaves it alone, as rth_mirrors_load refreshes it before recording
    // resumes.
    s_rthm_area[0] = x1, s_rthm_area[1] = y1, s_rthm_area[2] = x2, s_rthm_area[3] = y2;
    rec(20, 0, x1, y1, x2, y2);
}
void rtb_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (!mirrors_answer()) return direct().get_draw_area(x1, y1, x2, y2);
    if (x1) *x1 = s_rthm_area[0];
    if (y1) *y1 = s_rthm_area[1];
    if (x2) *x2 = s_rthm_area[2];
    if (y2) *y2 = s_rthm_area[3];
}
void rtb_set_draw_offset(int x, int y) {
    if (!rth_record_mode()) return direct().set_draw_offset(x, y);
    rec(21, 0, x, y);
}
void rtb_wide_configure(int w, int m) {
    if (!rth_record_mode()) return direct().wide_configure(w, m);
    if (s_raster_ok) {
        // A changed or switched-off width drops the forecast slots and the current target. The
        // same width again keeps them, even when the margin differs.
        if (w <= 0 || w != s_rthm_wide_w) {
            for (int &b : s_rthm_base)
                b = -1;
            s_rthm_cur = 0;
        }
        s_rthm_wide_w = w > 0 ? w : 0;
        s_rthm_wide_off = w > 0 ? m : 0;
    }
    rec(22, 0, w, m);
}
void rtb_wide_set_view(int en, int shift, int pl, int pr) {
    if (!rth_record_mode()) return direct().wide_set_view(en, shift, pl, pr);
    rec(23, 0, en, shift, pl, pr);
}
// The caller gets no surface pointer back while recording (the render thread owns it).
u16 *rtb_wide_set_target(int base) {
    if (!rth_record_mode()) return direct().wide_set_target(base);
    s_rthm_cur = 0;
    // The target counts as current only when the base has or gets a slot; with widescreen off or
    // all slots taken the forecast is no target.
    if (s_raster_ok && s_rthm_wide_w > 0) s_rthm_cur = predict_slot(base) >= 0 ? 1 : 0;
    rec(24, 0, base);
    return nullptr;
}
void rtb_wide_disable_target(void) {
    if (!rth_record_mode()) return direct().wide_disable_target();
    s_rthm_cur = 0;
    rec(25, 0, 0);
}
void rtb_wide_clear(int base, int y, int h, u16 c) {
    if (!rth_record_mode()) return direct().wide_clear(base, y, h, c);
    // Called for its side effect: a clear also claims a slot for its base, so later forecasts
    // count that base as present.
    if (s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_w > 0) predict_slot(base);
    rec(26, 0, base, y, h, c);
}
void rtb_wide_clear_margins(int base, int y, int h, u16 c, int sides) {
    if (!rth_record_mode()) return direct().wide_clear_margins(base, y, h, c, sides);
    // Margins exist only with a positive offset, so without one this call claims no slot.
    if (s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_w > 0 && s_rthm_wide_off > 0) predict_slot(base);
    rec(27, 0, base, y, h, c, sides);
}
int rtb_render_wide_display(u32 *dst, int pitch, int base, int y, int h) {
    gl_rth_acquire("render_wide_display");
    return direct().render_wide_display(dst, pitch, base, y, h);
}
int rtb_wide_dump_full(u32 *dst, int cap, u32 *w, int *h, int base) {
    gl_rth_acquire("wide_dump_full");
    return direct().wide_dump_full(dst, cap, w, h, base);
}
void rtb_set_depth_triangle(int on, float z0, float z1, float z2) {
    if (!rth_record_mode()) return direct().set_depth_triangle(on, z0, z1, z2);
    rec(39, 0, on, fbits(z0), fbits(z1), fbits(z2));
}
void rtb_hd_texture_note(int type, int a, int b, int c, int d, int e, int f) {
    // When not recording, the note runs straight away on this thread, through the same function
    // the replay uses for op 40.
    if (!rth_record_mode()) return hd_note_exec(type, a, b, c, d, e, f);
    rec(40, 0, type, a, b, c, d, e, f);
}
void rtb_vram_upload_open(int open) {
    // Only opening an upload under HD authority takes the context; closing one, or opening without
    // that authority, goes straight on.
    if (open && s_hd_native_authority) gl_rth_acquire("hd_upload");
    gl_vram_upload_open(open);
}
void rtb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int semi) {
    if (!rth_record_mode()) return direct().wide_feedback_rect(src_base, sx, sy, dx, dy, w, h, r, g, b, raw, semi);
    rec(42, 0, src_base, sx, sy, dx, dy, w, h, r, g, b, raw, semi);
}

} // namespace

// The entries are matched by position, so their order must follow the GpuRenderBackend
// declaration. Swapping two with the same signature, such as rtb_set_semi_transparency and
// rtb_set_mask_bits, would still compile.
const GpuRenderBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
};

void hd_note_exec(int type, int a, int b, int c, int d, int e, int f) {
    switch (type) {
    case 1: gpu_hd_textures_track_upload(a, b, c, d); break;
    case 2: gpu_hd_textures_begin_upload(a, b, c, d); break;
    // Here e and f go first and the rectangle a to d follows, unlike the other types, which pass a
    // to d alone or nothing.
    case 3: gpu_hd_textures_begin_copy(e, f, a, b, c, d); break;
    case 4: gpu_hd_textures_end_copy(); break;
    default: gpu_hd_textures_invalidate(a, b, c, d); break;
    }
}

// Copies the real renderer state into the mirrors. The render thread must not be drawing
// meanwhile, so this runs before the thread starts and before a held context is released.
void rth_mirrors_load(void) {
    s_rthm_scale = s_out_scale;
    s_rthm_wide_w = s_wide_w;
    s_rthm_wide_off = s_wide_off;
    s_rthm_cur = s_wide_cur ? 1 : 0;
    // A slot without a framebuffer is loaded as free, whatever base it held before.
    for (int i = 0; i < 4; ++i)
        s_rthm_base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
    s_rthm_area[0] = s_area_x1, s_rthm_area[1] = s_area_y1, s_rthm_area[2] = s_area_x2, s_rthm_area[3] = s_area_y2;
}

// Tells the recorders whether to record (1) or draw directly (0). It is more than a test: it may
// take the context or put record 33 into the ring, so call it before beginning a record of your
// own.
int rth_record_mode(void) {
    if (!s_rth_on || !rt_running() || rt_on_render_thread() || rt_held()) return 0;
    // A 24-bit display is drawn directly: the context is taken here, and the hold test above then
    // sends later calls the direct way until a frame boundary gives it back.
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    if (s_rthm_wide_w > 0) {
        const int bd = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0, vp = 0, bg = 0;
        // Sent on a change only, and ahead of the caller's own record, so the replay has the right
        // setting before it draws. vp and bg are fixed at 0 here, so after the first send only bd
        // can trigger another.
        if (bd != s_rthe_flat_bd || vp != s_rthe_vp_w || bg != s_rthe_bg_full) {
            s_rthe_flat_bd = bd, s_rthe_vp_w = vp, s_rthe_bg_full = bg;
            rec(33, 0, bd, vp, bg);
        }
    }
    return 1;
}

int rth_wide_base_predicted(int base) {
    if (!s_raster_ok || s_rthm_wide_w <= 0) return 0;
    for (int b : s_rthm_base)
        if (b == base && b >= 0) return 1;
    return 0;
}

extern "C" {
// Records a triangle whose vertices are doubles: 3 * 8 * 8 = 192 bytes, then six words, 216 in
// all. It does not test the recording mode itself, so the caller must have done so. It returns -1
// when the ring refuses the record.
int gl_renderer_draw_projected_triangle_rec(const double verts[3][8], int tpage, int clut_x, int clut_y, int raw,
                                            int semi, int perspective) {
    u8 *p = static_cast<u8 *>(rt_cmd_begin(28, (i16)draw_flags(), 216));
    if (!p) return -1;
    std::memcpy(p, verts, 192);
    const u32 w[6] = {(u32)(u16)tpage, (u32)(u16)clut_x, (u32)(u16)clut_y, (u32)raw, (u32)semi, (u32)perspective};
    std::memcpy(p + 192, w, 24);
    rt_cmd_commit();
    // Nothing has been drawn yet, so the result is forecast from whether the rasteriser is usable.
    return s_raster_ok ? 1 : 0;
}

void gl_renderer_note_wide_triangle_recovery(int flag) {
    // The replay of op 29 calls this same function; on the render thread rth_record_mode() is 0,
    // so it falls through to the count instead of recording again.
    if (rth_record_mode()) {
        rec(29, 0, flag);
        return;
    }
    if (flag && s_raster_ok && s_wide_cur) ++s_wide_recovered;
}

u64 gl_renderer_wide_triangle_recovery_count(void) {
    gl_rth_acquire("wide_triangle_recovery_count");
    return s_wide_recovered;
}

// Travels in order with the recorded presents; a record the ring refuses is dropped like any other.
void gl_renderer_set_interpolation_suspended(int flag) {
    if (rth_record_mode()) {
        rec(30, 0, flag ? 1 : 0);
        return;
    }
    interp_apply_suspended(flag);
}
}

// The plain test for code outside this file: unlike rth_record_mode it changes nothing.
int rth_recording(void) { return s_rth_on && rt_running() && !rt_held() && !rt_on_render_thread(); }

// Records a change of scale together with the display state as it is now, because the emulation
// may have changed the display by the time the render thread applies the step.
int rth_record_dyn_step(int scale) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The mirror follows only an accepted record; after a refusal the old scale stays in force on
    // both sides and the caller gets 0.
    if (!rec(36, 0, scale, d.disabled ? 1 : 0, d.display_x, d.display_y, d.width, d.height)) return 0;
    s_rthm_scale = scale;
    return 1;
}
