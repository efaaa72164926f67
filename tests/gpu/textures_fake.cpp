// Recording fake of texture replacement: each notice the renderer facade sends becomes one
// line of text, and a test decides whether a session is active or dumping.
#include "textures_fake.h"

#include <cstdarg>
#include <cstdio>

#include "textures.h"

namespace texfake {
static bool s_active, s_dump;
static std::vector<std::string> s_log;
static GpuHdTextureImage s_offer;
static bool s_offered;
static ImageCounts s_counts;
// A test calls this first, as the state outlives it. The old offer's contents stay in s_offer, but
// s_offered keeps them from being handed out.
void reset(bool active, bool dump) {
    s_active = active;
    s_dump = dump;
    s_log.clear();
    s_offered = false;
    s_counts = ImageCounts{};
}
// The struct is copied, so the caller's own may go away afterwards. Null withdraws the offer.
void offer_image(const GpuHdTextureImage *image) {
    s_offered = image != nullptr;
    if (image) s_offer = *image;
}
ImageCounts image_counts() { return s_counts; }
std::vector<std::string> &log() { return s_log; }
// The attribute lets the compiler check arguments against the format. Text beyond 159 characters
// is cut, not overrun.
__attribute__((format(printf, 1, 2))) static void note(const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    s_log.emplace_back(buf);
}
} // namespace texfake

using texfake::note;

extern "C" {
int gpu_hd_textures_active(void) { return texfake::s_active; }
int gpu_hd_textures_dump_enabled(void) { return texfake::s_dump; }
void gpu_hd_textures_set_vram(u16 *) {}
void gpu_hd_textures_bind_vram(u16 *) {} // the render thread rebinds the session's image
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    note("begin_copy %d %d %d %d %d %d", sx, sy, dx, dy, w, h);
}
void gpu_hd_textures_end_copy(void) { note("end_copy"); }
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) {
    note("begin_upload %d %d %d %d", x, y, w, h);
}
void gpu_hd_textures_invalidate(int x, int y, int w, int h) { note("invalidate %d %d %d %d", x, y, w, h); }
// The page prints as three hex digits, so 8 | 2 << 7 appears as 108. Expected logs depend on this
// exact layout.
void gpu_hd_textures_observe_draw(int page, int cx, int cy, const i32 *r, u32 window, int semi) {
    note("observe %03x %d %d %d %d %d %d %05x %d", page, cx, cy, r[0], r[1], r[2], r[3], window, semi);
}
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    note("track_upload %d %d %d %d", x, y, w, h);
}
void gpu_hd_textures_restage(void) { note("restage"); }
void gpu_hd_textures_shutdown(void) {} // a mod session's set-up ends the last one's
}

// A lease the fake never frees: release only has to see it come back.
static GpuHdTextureLease *const kFakeLease = reinterpret_cast<GpuHdTextureLease *>(&texfake::s_counts);

extern "C" {
// The request is logged even when it is refused. The output is emptied first, so a caller that
// gets 0 holds no stale image or lease. Only a granted request counts as acquired.
int gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const i32 uv[4], u32 window, int semi,
                                    GpuHdTextureImage *out) {
    note("acquire_gl_draw %03x %d %d %d %d %d %d %05x %d", tpage, clut_x, clut_y, uv[0], uv[1], uv[2], uv[3], window,
         semi);
    *out = GpuHdTextureImage{};
    if (!texfake::s_offered) return 0;
    *out = texfake::s_offer;
    out->lease = kFakeLease;
    ++texfake::s_counts.acquired;
    return 1;
}
// The lease is compared as an address and never dereferenced. Clearing the struct drops the lease,
// so releasing the same struct twice counts once, and acquired equals released when each granted
// image has come back.
void gpu_hd_textures_release_image(GpuHdTextureImage *image) {
    if (!image) return;
    if (image->lease == kFakeLease) ++texfake::s_counts.released;
    *image = GpuHdTextureImage{};
}
void gpu_hd_textures_note_applied(void) { ++texfake::s_counts.applied; }
void gpu_hd_textures_suppress_dumps(int on) { note("suppress_dumps %d", on); }
// Any non-zero argument counts as an eviction, zero as an upload. Neither enters the log, so tests
// read them through image_counts.
void gpu_hd_textures_note_gl_cache(int evicted) {
    ++(evicted ? texfake::s_counts.cache_evictions : texfake::s_counts.cache_uploads);
}
}
