// Stand-in for the game window's resolution report, which dynamic resolution reads, until the
// window is built: the resolution choices as the video settings hold them, and no window, so every
// size reads 0.
#include <initializer_list>

#include "host.h"

extern "C" void psx_video_resolution_info(int *out_ir, int *out_ref_lines, int *out_requested_scale,
                                          int *out_hidpi, int *out_w, int *out_h, int *out_pixel_w,
                                          int *out_pixel_h) {
    const int ir = psx_video_effective_internal_res();
    if (out_ir) *out_ir = ir == -2 ? -1 : ir;
    if (out_ref_lines) *out_ref_lines = g_video_ref_lines;
    if (out_requested_scale) *out_requested_scale = g_video_requested_scale;
    if (out_hidpi) *out_hidpi = g_video_hidpi_window;
    for (int *p : {out_w, out_h, out_pixel_w, out_pixel_h})
        if (p) *p = 0;
}
