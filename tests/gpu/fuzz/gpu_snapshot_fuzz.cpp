// Fuzz target over the GPU snapshot reader. The first 288 bytes are a snapshot: the reader must
// either refuse it and leave the GPU as it was, or take it, write the same record back, and let
// the GPU draw with it: a fixed run of every kind of command, the display arithmetic and scan-out,
// then the rest of the input as GP0 words. The sanitizers catch any overflow or out-of-range
// access a taken state leads to.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu.h"

namespace {

struct Halt {};
void throwing_halt(const char *) { throw Halt{}; }

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr u32 xy(int x, int y) { return (u32)(x & 0xFFFF) | (u32)(y & 0xFFFF) << 16; }

/* Every kind of command, small, with vertices at both ends of their fields and sizes at the
 * largest the console draws (one of each kind is enough; big areas only slow the fuzzer). In a
 * restored collecting, upload or poly-line state the first words continue that state instead. */
// clang-format off
const u32 kDrawing[] = {
    0x20001F3Fu, xy(-1024, -1024), xy(-1, -1024), xy(-1, -1022),                         // flat, 1023 wide
    0x3C808080u, xy(1016, 1016), 0x78000000u, 0x00FF00FFu, xy(1023, 1016), 0x00080FFFu,  // shaded textured
    0x0000FF00u, xy(1016, 1023), 0x00000FF0u, 0x00FFFFFFu, xy(1023, 1023), 0x0000FFFFu,  //   quad
    0x40007C00u, xy(1023, -512), xy(0, -1),                                              // line, 1023 wide
    0x58001F00u, xy(-1024, 1023), 0x0000FF00u, xy(-1020, 1020), 0x00FF0000u, xy(1023, 1023), // shaded
    0x55555555u,                                                                         //   poly-line
    0x60000421u, xy(1020, 508), xy(1023, 3),                                             // rectangle
    0x7C8080FFu, xy(1020, 508), 0x7800FFF0u,                                             // 16x16 sprite
    0x027F7F7Fu, xy(1008, 510), xy(16, 4),                                               // fill, wraps
    0x80000000u, xy(1020, 510), xy(0, 0), xy(8, 4),                                      // copy
    0xA0000000u, xy(1023, 511), xy(2, 2), 0x7FFF0001u, 0x80008001u,                      // upload
    0xC0000000u, xy(1023, 511), xy(3, 1),                                                // download
};
// clang-format on

std::vector<u32> s_frame(640 * 576);

void drive(const u8 *words, size_t n) {
    sw_wide_set_target(0);
    for (u32 w : kDrawing)
        gpu_write_gp0(w);
    for (int i = 0; i < 3; i++)
        gpu_read_gpuread();
    gpu_read_gpustat();

    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int rows = info.height < 4 ? info.height : 4;
    gr_render_display(s_frame.data(), 640 * 4, info.display_x, info.display_y, info.width, rows);
    gr_render_wide_display(s_frame.data(), 800 * 4, 0, info.display_y, 2); // the target drawn above
    gpu_display_pixel_argb(&info, info.width - 1, info.height - 1);
    if (info.depth24) {
        gpu_depth24_rgb_limit(info.display_x, info.width);
        // A narrow canvas: every row's arithmetic, at a fraction of the work.
        gpu_depth24_stage_scanout(&info, s_frame.data(), info.width < 12 ? info.width : 12, 4);
    }
    for (size_t i = 0; i + 4 <= n && i < 1024; i += 4) {
        u32 w;
        std::memcpy(&w, words + i, 4);
        gpu_write_gp0(w);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        gpu_set_halt_hook(throwing_halt);
        sw_renderer_set_scale(2); // the hi-res and wide passes run too
        sw_wide_configure(400, 40);
        return true;
    }();
    (void)ready;
    gpu_reset_state(0);
    const size_t n = (size_t)gpu_snapshot_bytes();
    std::vector<u8> before(n), after(n);
    gpu_snapshot_write(before.data());
    const bool taken = gpu_snapshot_read(data, (int)(size < n ? size : n)) == 1;
    gpu_snapshot_write(after.data());
    if (!taken) {
        check(after == before);
        return 0;
    }
    check(size >= n);
    // Written back the same, except the hold word, which is read into its parts.
    check(std::memcmp(after.data(), data, 280) == 0 &&
          std::memcmp(after.data() + 284, data + 284, n - 284) == 0);
    try {
        drive(data + n, size - n);
    } catch (const Halt &) {
        // an unknown command in the stream: the GPU halted as it must
    }
    return 0;
}
