// The render thread's hand-over and the state every renderer unit reads of it, kept apart from
// the replay so that a program drawing only directly does not link the replay, the present
// thread and what they call: the context taken back for the caller with the VRAM images made
// coherent, deferred peeks, the table the facade draws through, and the replay's per-record
// flags.
#include <cstdlib>
#include <cstring>

#include "gl_rth.h"
#include "textures.h"

u8 s_rth_on;
u16 *s_rth_vram_pub, *s_rth_vram_priv;
int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
u64 s_rthf_swap_ns;
GpuDisplayInfo s_step_display;
int s_step_display_valid;
void (*g_rth_stop)(void);

namespace {

// Deferred peeks: the render thread reads GL into a staging copy the emulation side owns; the
// caller's buffer gets it at the next hand-over, while the render thread is parked.
struct PendingPeek {
    u16 *dst;
    int x, y, w, h, done;
    u16 *px;
};
PendingPeek s_peeks[16];
int s_npeeks;

void peeks_deliver(void) {
    for (int i = 0; i < s_npeeks; ++i) {
        PendingPeek &k = s_peeks[i];
        if (k.done) std::memcpy(k.dst, k.px, (size_t)k.w * (size_t)k.h * 2);
        std::free(k.px);
        k = PendingPeek{};
    }
    s_npeeks = 0;
}

} // namespace

void rth_make_current_image(u16 *v) {
    s_vram = v;
    sw_renderer_rebind_vram(v);
    gpu_hd_textures_bind_vram(v);
}

// The emulation thread now owns the context: CPU writes recorded into the private image (and
// queued for upload) reach GL and the public image before the caller looks at either.
void rth_after_take(void) {
    if (s_raster_ok) flush_cpu_upload();
    peeks_deliver();
    if (s_rth_vram_priv && s_rth_vram_pub) std::memcpy(s_rth_vram_pub, s_rth_vram_priv, 1024 * 512 * 2);
    rth_make_current_image(s_rth_vram_pub);
}

int rth_display_copy(GpuDisplayInfo *out) {
    if (!s_step_display_valid || !rt_on_render_thread()) return 0;
    *out = s_step_display;
    return 1;
}

void rth_peek_exec(int x, int y, int w, int h) {
    for (int i = 0; i < 16; ++i) {
        PendingPeek &k = s_peeks[i];
        if (k.px && !k.done && k.x == x && k.y == y && k.w == w && k.h == h) {
            k.done = gl_renderer_fbo_peek(x, y, w, h, k.px);
            return;
        }
    }
}

extern "C" int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, u16 *out) {
    if (!rth_record_mode()) return gl_renderer_fbo_peek(x, y, w, h, out);
    if (!out || !s_raster_ok || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512 ||
        s_npeeks >= 16)
        return 0;
    PendingPeek &k = s_peeks[s_npeeks];
    k = PendingPeek{out, x, y, w, h, 0, static_cast<u16 *>(std::malloc((size_t)w * (size_t)h * 2))};
    if (!k.px) return 0;
    const u64 dst = (u64)(uintptr_t)out;
    void *p = rt_cmd_begin(34, 0, 24);
    if (!p) {
        std::free(k.px);
        k = PendingPeek{};
        return 0;
    }
    const i32 w4[4] = {x, y, w, h};
    std::memcpy(p, w4, 16);
    std::memcpy(static_cast<u8 *>(p) + 16, &dst, 8);
    rt_cmd_commit();
    ++s_npeeks;
    return 1;
}

void gl_rth_acquire(const char *reason) {
    if (!s_rth_on || !rt_running() || rt_on_render_thread() || rt_held()) return;
    if (!rt_producer_check("gl_rth_acquire")) return;
    rt_acquire(reason);
    rth_after_take();
}

extern "C" {
const GpuRenderBackend *gl_backend_get(void) { return s_rth_on ? &GL_RT_BACKEND : gl_direct_backend(); }

void gl_renderer_render_thread_sync(const char *reason) { gl_rth_acquire(reason ? reason : "?"); }

int gl_renderer_render_thread_active(void) { return s_rth_on; }
}
