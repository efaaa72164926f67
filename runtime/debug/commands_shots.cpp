// The debug commands that write pictures of the displayed game for tools: the displayed area
// from VRAM or at the renderer's internal resolution, the widened picture, a band of VRAM, the
// next presented frame, the host's on-screen text and the frames of the display ring, and the
// capture of shaded quads. Every file lands under the debug folder through one confined writer,
// encoded by the one PNG writer into memory first so that a failed write leaves the old file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug_display_handlers.h"
#include "debug_files.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "gl.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "host_osd.h"
#include "present.h"

namespace {

// One text for both the early path checks and the final write, so a client sees the same refusal
// from either.
constexpr const char *kConfined = "path must stay inside the debug folder";
// The capacity in pixels that handle_wide_full allocates and offers to the renderer; at 4 bytes
// each that is 16 MiB.
constexpr int kWideFullPixels = 4194304;

// Gives null when memory runs out instead of throwing, so handlers can answer "alloc failed". A
// count of 0 still allocates one element, which keeps null meaning failure alone.
template <typename T> std::unique_ptr<T[]> try_alloc(size_t n) {
    // The elements are left uninitialized, so each buffer has to be filled before it is read.
    return std::unique_ptr<T[]>(new (std::nothrow) T[n > 0 ? n : 1]);
}

std::string escaped(const char *text) {
    std::string out(std::strlen(text) * 6 + 1, '\0');
    // Cuts the string to the length the escape call returned, dropping the unused tail.
    out.resize(debug_json_escape(text, out.data(), out.size()));
    return out;
}

// The request's path text, or the default name when it is absent.
std::string path_member(const char *line, const char *fallback) {
    char buf[512];
    // Only an absent member takes the default; an empty path is passed on as it is.
    return json_get_str(line, "path", buf, sizeof buf) ? std::string(buf) : std::string(fallback);
}

// A refusal of the confined writer as the command's error; null when the path is usable.
const char *path_error(DebugFileResult r, const char *open_error) {
    // For a check made ahead of writing, "written" means that the path is usable. Anything else
    // but a refusal becomes open_error.
    return r == DebugFileResult::refused ? kConfined : r == DebugFileResult::written ? nullptr : open_error;
}

// 0xAARRGGBB pixels as RGB rows; alpha_grey writes each pixel's alpha as grey instead.
void argb_to_rgb(const u32 *px, size_t count, u8 *rgb, bool alpha_grey) {
    // For example 0x80FF4010 becomes FF 40 10, or 80 80 80 with alpha_grey. rgb must have room for
    // 3 * count bytes.
    for (size_t i = 0; i < count; ++i) {
        const u32 p = px[i];
        if (alpha_grey) {
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<u8>(p >> 24);
        } else {
            rgb[3 * i] = static_cast<u8>(p >> 16);
            rgb[3 * i + 1] = static_cast<u8>(p >> 8);
            rgb[3 * i + 2] = static_cast<u8>(p);
        }
    }
}

// The PNG of rgb (width x height) written durably at path in the debug folder; null on success,
// else the refusal, open_error or encode_error.
const char *write_png(const std::string &path, const u8 *rgb, u32 width, u32 height, const char *open_error,
                      const char *encode_error) {
    // Checked before encoding, so an unusable path costs no compression work.
    if (const char *e = path_error(debug_file_check_in_place(path.c_str()), open_error)) return e;
    u8 *png = nullptr;
    size_t len = 0;
    // Stays at this value when encoding fails or the copy below runs out of memory, and both then
    // end as encode_error.
    DebugFileResult r = DebugFileResult::write_failed;
    if (png_encode_rgb(rgb, width, height, &png, &len)) {
        // Building the std::string copy can throw. Catching it here lets control reach the free
        // below, so the encoder's buffer is not leaked.
        try {
            r = debug_file_write_in_place(path.c_str(), std::string(reinterpret_cast<const char *>(png), len));
        } catch (const std::bad_alloc &) {
        }
    }
    // The encoder's buffer belongs to this function and is released on success and failure alike;
    // free accepts the null left by a failed encode.
    std::free(png);
    if (r == DebugFileResult::written) return nullptr;
    return r == DebugFileResult::refused       ? kConfined
           : r == DebugFileResult::open_failed ? open_error
                                               : encode_error;
}

// tail holds further members and must start with its own comma, as in ",\"scale\":2". The path is
// escaped here, so callers pass it raw.
void send_path_size(int id, const std::string &path, long long w, long long h, const char *tail = "") {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%lld,\"height\":%lld%s}", id,
                          escaped(path.c_str()).c_str(), w, h, tail);
}

bool display_shown(const GpuDisplayInfo &di) { return !di.disabled && di.width > 0 && di.height > 0; }

// The displayed area, min(width, 640) x min(height, 512), taken pixel by pixel from vram.
const char *display_rgb(const u16 *vram, const GpuDisplayInfo &di, std::unique_ptr<u8[]> &rgb, u32 &w,
                        u32 &h) {
    // Caps the picture, so the buffer below is at most 640 * 512 * 3 = 983,040 bytes. w and h tell
    // the caller the size really used.
    w = static_cast<u32>(di.width < 640 ? di.width : 640);
    h = static_cast<u32>(di.height < 512 ? di.height : 512);
    rgb = try_alloc<u8>(static_cast<size_t>(w) * h * 3);
    if (!rgb) return "alloc failed";
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            // Rows are packed without padding: with w = 320, the pixel x = 5, y = 2 starts at byte
            // (2 * 320 + 5) * 3 = 1,935.
            u8 *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            gpu_display_pixel_rgb_in(vram, &di, static_cast<int>(x), static_cast<int>(y), &p[0], &p[1],
                                     &p[2]);
        }
    return nullptr;
}

} // namespace

// [SECTION] The widened picture ------------------------------------------------------------

extern "C" const char *write_wide_png(const char *path, unsigned *width, int *height) {
    // Comes before the display info and the surface are read, so both are taken after the sync.
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return "active backend has no wide compositor";
    // Extra columns the widened picture adds to the display width; at 0 or less there is no wide
    // picture to write.
    const int extra = ws_nw_extra();
    if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    if (!display_shown(di)) return "display disabled";
    // A scale below 1 is treated as 1, so the sizes below cannot become 0 through it.
    const int s = gr_scale() > 1 ? gr_scale() : 1;
    // A positive netplay viewport width replaces both the width and the left edge. Otherwise the
    // picture is the display width plus extra: at scale 2 with 320 and 106 that is 2 * 426 = 852
    // pixels wide.
    const int v = gpu_ws_netplay_local_viewport_width();
    const int base_x = v > 0 ? gpu_ws_netplay_local_viewport_base_x() : di.display_x;
    const int w = s * (v > 0 ? v : di.width + extra);
    const int h = s * di.height;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto px = try_alloc<u32>(n);
    if (!px) return "alloc failed";
    // The second argument is the length of a row in bytes, 4 per pixel. base_x and the row values
    // are passed unscaled.
    if (gr_render_wide_display(px.get(), 4 * w, base_x, di.display_y, di.height) < 1)
        return "no wide surface for displayed buffer";
    auto rgb = try_alloc<u8>(n * 3);
    if (!rgb) return "alloc failed";
    argb_to_rgb(px.get(), n, rgb.get(), false);
    // The ARGB buffer is released once converted, so it is not held while the PNG is encoded.
    px.reset();
    if (const char *e = write_png(path ? path : "", rgb.get(), static_cast<u32>(w), static_cast<u32>(h),
                                  "cannot open file", "png encode failed"))
        return e;
    // Set on success alone; on an error the caller's variables keep their values.
    if (width) *width = static_cast<unsigned>(w);
    if (height) *height = h;
    return nullptr;
}

namespace debug_display {

// [SECTION] Screenshots of the display ---------------------------------------------------

void handle_wide_shot(int id, const char *line) {
    const std::string path = path_member(line, "psx_wide.png");
    unsigned w = 0;
    int h = 0;
    // A non-null result is the error text itself, and w and h are then not meaningful.
    if (const char *e = write_wide_png(path.c_str(), &w, &h)) return debug_server_send_error(id, e);
    send_path_size(id, path, w, h);
}

void handle_screenshot_file(int id, const char *line) {
    const std::string path = path_member(line, "psx_screenshot.png");
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    // A 24-bit display goes without the renderer syncs. In the other modes the display info is
    // read again afterwards, so that size and pixels belong to the same moment.
    if (!di.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
        gpu_get_display_info(&di);
    }
    if (!display_shown(di)) return debug_server_send_error(id, "display disabled");
    // Settles the path before any pixel is converted; write_png checks it once more before
    // encoding.
    if (const char *e = path_error(debug_file_check_in_place(path.c_str()), "cannot open file"))
        return debug_server_send_error(id, e);
    std::unique_ptr<u8[]> rgb;
    u32 w = 0, h = 0;
    if (const char *e = display_rgb(gpu_get_vram(), di, rgb, w, h)) return debug_server_send_error(id, e);
    if (const char *e = write_png(path, rgb.get(), w, h, "cannot open file", "png encode failed"))
        return debug_server_send_error(id, e);
    send_path_size(id, path, w, h);
}

void handle_present_screenshot(int id, const char *line) {
    // These are the first two conditions write_wide_png tests, so the wide path is taken just when
    // they hold. Without a path in the request, the chosen handler also decides the default file
    // name.
    if (gr_wide_supported() && ws_nw_extra() > 0) return handle_wide_shot(id, line);
    handle_screenshot_file(id, line);
}

void handle_screenshot_hires(int id, const char *line) {
    const std::string path = path_member(line, "psx_screenshot_hires.png");
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    if (!display_shown(di)) return debug_server_send_error(id, "display disabled");
    if (di.depth24) return debug_server_send_error(id, "24bpp scanout (unsupported)");
    // Not const: the last fallback below delivers native resolution and sets it to 1.
    int s = gr_scale() > 1 ? gr_scale() : 1;
    const int w = di.width < 640 ? di.width : 640;
    const int h = di.height < 512 ? di.height : 512;
    // Sized for the scaled picture, which also covers the native fallback. At scale 4 a 320 x 240
    // display needs 1280 * 960 = 1,228,800 pixels.
    const size_t n = static_cast<size_t>(s) * w * s * h;
    auto px = try_alloc<u32>(n);
    if (!px) return debug_server_send_error(id, "alloc failed");
    bool got = false;
    // The first of three sources, tried just for backend 1 above native scale. It counts only if
    // the returned size is exactly the scaled one, since the rows are later read as s * w pixels
    // wide.
    if (gr_backend() == 1 && s > 1) {
        int gw = 0, gh = 0;
        got = gl_renderer_read_display_hires(di.display_x, di.display_y, w, h, px.get(), static_cast<int>(n),
                                             &gw, &gh) >= 1 &&
              gw == s * w && gh == s * h;
    }
    // The second source fills the same buffer at the same scale and must deliver all n pixels to
    // be accepted.
    if (!got)
        got = gr_render_display_hires(px.get(), 4 * s * w, di.display_x, di.display_y, w, h) >=
              static_cast<long long>(n);
    // The last source is the picture at native resolution. Setting s to 1 makes the conversion,
    // the PNG size and the reported scale agree with it.
    if (!got && gr_render_display(px.get(), 4 * w, di.display_x, di.display_y, w, h) >= w * h) {
        got = true;
        s = 1;
    }
    if (!got) return debug_server_send_error(id, "no display surface");
    // Computed again because s may have dropped to 1; using n would then convert pixels that were
    // not written.
    const size_t taken = static_cast<size_t>(s) * w * s * h;
    auto rgb = try_alloc<u8>(taken * 3);
    if (!rgb) return debug_server_send_error(id, "alloc failed");
    argb_to_rgb(px.get(), taken, rgb.get(), false);
    px.reset();
    if (const char *e = write_png(path, rgb.get(), static_cast<u32>(s * w), static_cast<u32>(s * h),
                                  "cannot open file", "png encode failed"))
        return debug_server_send_error(id, e);
    char tail[32];
    std::snprintf(tail, sizeof tail, ",\"scale\":%d", s);
    send_path_size(id, path, s * w, s * h, tail);
}

void handle_present_shot(int id, const char *line) {
    // The present path confines the name itself, under its screenshot folder.
    const std::string path = path_member(line, "psx_present_shot.png");
    // This only stages a request; the handler itself writes no file. A false result means that
    // nothing was staged.
    if (!present_shot_request(path.c_str()))
        return debug_server_send_error(
            id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    // The sequence number lets a client follow the staged shot through present_shot_seq, instead
    // of taking this reply as proof of a finished file.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id,
                          escaped(path.c_str()).c_str(), static_cast<int>(present_shot_seq()));
}

void handle_present_shot_seq(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id,
                          static_cast<int>(present_shot_seq()), present_shot_ok());
}

void handle_host_osd_shot(int id, const char *line) {
    char buf[512];
    // This command has no default name, so an absent or empty path is an error.
    if (!json_get_str(line, "path", buf, sizeof buf) || !buf[0])
        return debug_server_send_error(id, "need path");
    const std::string path(buf);
    const u32 *shown = nullptr;
    int w = 0, h = 0;
    // The first call serves to learn the size for the buffer; the pixels behind the returned
    // pointer are not read here.
    if (!host_osd_image(&shown, &w, &h) || w <= 0 || h <= 0)
        return debug_server_send_error(id, "no host OSD text image");
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto px = try_alloc<u32>(n);
    if (!px) return debug_server_send_error(id, "alloc failed");
    // The copy reports its own width and height, which replace the first ones in case the image
    // changed in between. n tells it how many pixels the buffer holds.
    if (!host_osd_copy_image(px.get(), n, &w, &h) || w <= 0 || h <= 0)
        return debug_server_send_error(id, "no host OSD text image");
    // Counted from the size the copy reported, so just the copied pixels are converted.
    const size_t copied = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto rgb = try_alloc<u8>(copied * 3);
    if (!rgb) return debug_server_send_error(id, "alloc failed");
    argb_to_rgb(px.get(), copied, rgb.get(), false);
    if (const char *e = write_png(path, rgb.get(), static_cast<u32>(w), static_cast<u32>(h),
                                  "png write failed", "png write failed"))
        return debug_server_send_error(id, e);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void handle_dump_buffer(int id, const char *line) {
    const int y = debug_clamp(json_get_int(line, "y", 0), 0, 511); // a VRAM row; the band wraps past the last
    const std::string path = path_member(line, "psx_buffer.png");
    // Both syncs run before VRAM is read below; unlike screenshot_file there is no test for the
    // colour depth.
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    if (const char *e = path_error(debug_file_check_in_place(path.c_str()), "cannot open file"))
        return debug_server_send_error(id, e);
    // Describes the band as if it were a display, so display_rgb can be reused. The fields left at
    // zero mean that it starts at column 0 and is not read as 24-bit.
    GpuDisplayInfo band{};
    band.display_y = y;
    band.width = 512;
    band.height = 240;
    band.frame_height = 240;
    std::unique_ptr<u8[]> rgb;
    u32 w = 0, h = 0;
    if (const char *e = display_rgb(gpu_get_vram(), band, rgb, w, h)) return debug_server_send_error(id, e);
    if (const char *e = write_png(path, rgb.get(), w, h, "cannot open file", "png encode failed"))
        return debug_server_send_error(id, e);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id,
                          escaped(path.c_str()).c_str(), y);
}

// [SECTION] Wide surfaces ----------------------------------------------------------------

void handle_wide_full(int id, const char *line) {
    const int base_x = json_get_int(line, "base_x", 0);
    const bool alpha = json_get_int(line, "alpha", 0) != 0;
    const std::string path = path_member(line, "psx_wide_full.png");
    gl_renderer_sync_cpu();
    auto px = try_alloc<u32>(kWideFullPixels);
    if (!px) return debug_server_send_error(id, "alloc failed");
    u32 w = 0;
    int h = 0;
    // The product is checked in 64 bits, where it cannot wrap, so the conversion below stays
    // inside the buffer whatever size is reported.
    if (gr_wide_dump_full(px.get(), kWideFullPixels, &w, &h, base_x) <= 0 || w == 0 || h <= 0 ||
        static_cast<u64>(w) * static_cast<u64>(h) > kWideFullPixels)
        return debug_server_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto rgb = try_alloc<u8>(n * 3);
    if (!rgb) return debug_server_send_error(id, "alloc failed");
    // With "alpha" nonzero the picture shows the alpha channel as grey instead of the colours.
    argb_to_rgb(px.get(), n, rgb.get(), alpha);
    px.reset();
    if (const char *e =
            write_png(path, rgb.get(), w, static_cast<u32>(h), "cannot open file", "png encode failed"))
        return debug_server_send_error(id, e);
    send_path_size(id, path, w, h);
}

void handle_screenshot_wide_hires(int id, const char *line) {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    // The display info has to be read first, because the displayed column is the default base.
    const int base_x = json_get_int(line, "base_x", di.display_x);
    const std::string path = path_member(line, "psx_screenshot_wide_hires.png");
    if (di.disabled || di.height <= 0) return debug_server_send_error(id, "display disabled");
    const long long s = gr_scale() > 1 ? gr_scale() : 1;
    // The dump starts at the top of the surface, so the room covers the rows above the display as
    // well as its own. The arithmetic is in long long, as s * s * width * rows can pass the int
    // range.
    const long long room = s * s * ws_nw_present_width() * (static_cast<long long>(di.display_y) + di.height);
    // The room counts only from 67,108,865 to 268,435,455 pixels; below or above that the buffer
    // is 67,108,864 pixels, or 256 MiB. The result therefore always fits the int passed below.
    const long long n = room >= 67108865 && room <= 268435455 ? room : 67108864;
    // Up to 1 GiB: held only for this call, freed on every path.
    auto px = try_alloc<u32>(static_cast<size_t>(n));
    if (!px) return debug_server_send_error(id, "alloc failed");
    u32 w = 0;
    int h = 0;
    // The reported size is compared with the buffer before any row is used, in long long so that
    // the product cannot overflow.
    if (gr_wide_dump_full(px.get(), static_cast<int>(n), &w, &h, base_x) <= 0 || w == 0 || h <= 0 ||
        static_cast<long long>(w) * h > n)
        return debug_server_send_error(id, "no wide surface (native-wide not engaged?)");
    // First surface row of the displayed area, in scaled rows. A negative display_y counts as 0.
    const long long top = di.display_y > 0 ? s * di.display_y : 0;
    // Limits the band to what the surface has. At scale 2 with display_y 16, height 240 and h =
    // 480, top is 32 and min(448, 480) leaves 448 rows.
    const long long rows = h - top < s * di.height ? h - top : s * di.height;
    if (rows <= 0) return debug_server_send_error(id, "display band outside the surface");
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(rows);
    auto rgb = try_alloc<u8>(count * 3);
    if (!rgb) return debug_server_send_error(id, "alloc failed");
    // Skips the rows above the display; the full surface width is kept, so a plain offset of top *
    // w pixels is enough.
    argb_to_rgb(px.get() + static_cast<size_t>(top) * w, count, rgb.get(), false);
    px.reset();
    if (const char *e =
            write_png(path, rgb.get(), w, static_cast<u32>(rows), "cannot open file", "png encode failed"))
        return debug_server_send_error(id, e);
    char tail[32];
    std::snprintf(tail, sizeof tail, ",\"scale\":%lld", s);
    send_path_size(id, path, w, rows, tail);
}

// [SECTION] The display ring -------------------------------------------------------------

namespace {

// The members both ring readers need, checked in their order; false when answered.
bool ring_request(int id, const char *line, int &frame, std::string &path, const u16 **vram,
                  GpuDisplayInfo *info) {
    // Runs before the ring is looked at, as it does in display_ring_stats.
    gl_renderer_render_thread_sync("display_ring");
    frame = json_get_int(line, "frame", -1);
    // The comma expression sends the error and then yields false, so the caller returns at once
    // without a reply of its own.
    if (frame < 0) return debug_server_send_error(id, "missing frame"), false;
    char buf[512];
    // An empty path is refused like a missing one; the ring commands have no default file name.
    if (!json_get_str(line, "path", buf, sizeof buf) || !buf[0])
        return debug_server_send_error(id, "missing path"), false;
    path = buf;
    if (!debug_display_ring_started()) return debug_server_send_error(id, "display ring not started"), false;
    // Hands out the stored VRAM words together with the display info for that frame, so the
    // picture is built from matching data.
    if (!debug_display_ring_slot(static_cast<u32>(frame), vram, info))
        return debug_server_send_error(id, "frame not in display ring"), false;
    return true;
}

} // namespace

void handle_display_ring_get(int id, const char *line) {
    int frame = 0;
    std::string path;
    const u16 *vram = nullptr;
    GpuDisplayInfo di{};
    // False means that the error has already been sent.
    if (!ring_request(id, line, frame, path, &vram, &di)) return;
    std::unique_ptr<u8[]> rgb;
    u32 w = 0, h = 0;
    // Uses the frame's stored VRAM and display info, so the picture does not depend on what is on
    // screen now.
    if (const char *e = display_rgb(vram, di, rgb, w, h)) return debug_server_send_error(id, e);
    if (const char *e = write_png(path, rgb.get(), w, h, "cannot open file", "png encode failed"))
        return debug_server_send_error(id, e);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id,
        frame, escaped(path.c_str()).c_str(), w, h, di.depth24 ? 1 : 0);
}

void handle_display_ring_aux(int id, const char *line) {
    int frame = 0;
    std::string path;
    const u16 *vram = nullptr;
    GpuDisplayInfo di{};
    if (!ring_request(id, line, frame, path, &vram, &di)) return;
    // The whole VRAM, 1,024 words by 512 rows, written raw as 1,048,576 bytes whatever part was
    // displayed.
    constexpr u32 kWords = 1024 * 512;
    DebugFileResult r = DebugFileResult::write_failed;
    // The one-megabyte string can throw when memory is short; r then keeps write_failed and the
    // request ends as "cannot open file".
    try {
        std::string bytes(kWords * 2, '\0');
        for (u32 i = 0; i < kWords; ++i) {
            // Low byte first, so the file is the same on every host: the word 0x7C1F becomes 1F
            // 7C.
            bytes[2 * i] = static_cast<char>(vram[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(vram[i] >> 8);
        }
        r = debug_file_write_in_place(path.c_str(), bytes);
    } catch (const std::bad_alloc &) {
    }
    if (r == DebugFileResult::refused) return debug_server_send_error(id, kConfined);
    if (r != DebugFileResult::written) return debug_server_send_error(id, "cannot open file");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
                          escaped(path.c_str()).c_str(), kWords);
}

void handle_display_ring_stats(int id, const char *) {
    gl_renderer_render_thread_sync("display_ring");
    u32 oldest = 0, newest = 0;
    // Both frame numbers start at 0, which is what the reply shows if the span call sets neither.
    const int valid = debug_display_ring_span(&oldest, &newest);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
        DEBUG_DISPLAY_RING_SLOTS, valid, oldest, newest);
}

// [SECTION] Shaded quads -----------------------------------------------------------------

void handle_capture_quads(int id, const char *) {
    // Arms the capture and returns; get_quads fetches the result in a separate request.
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void handle_get_quads(int id, const char *) {
    // Stays null if no capture is handed out; the loop tests it, so the list is then empty.
    const GpuShadedQuadCapture *q = nullptr;
    const int count = gpu_get_shaded_quad_capture(&q);
    DebugText t;
    t.s.reserve(8192);
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // Stops adding once the text reaches 7,936 bytes, leaving 256 of the reserved 8,192 for the
    // last quad and the closing brackets. "count" still gives the captured number, so it can
    // exceed the quads listed.
    for (int i = 0; q && i < count && t.s.size() < 7936; ++i)
        t.f("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
            i ? "," : "", q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3],
            q[i].y[3], q[i].colour[0] & 0xFFFFFFu, q[i].colour[1] & 0xFFFFFFu, q[i].colour[2] & 0xFFFFFFu,
            q[i].colour[3] & 0xFFFFFFu);
    t.s += "]}";
    t.send(false);
}

} // namespace debug_display
