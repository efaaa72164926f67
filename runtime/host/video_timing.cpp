// The guest video standard: initially NTSC; the GPU model sets it at reset and when the guest
// switches, and every change bumps the generation the host frame follows. Kept apart so that the
// devices that read the timing link nothing else of the host.
#include "core/timeline.h"
#include "host.h"

u32 g_psx_vblank_cycles = 564480;
u32 g_psx_hblank_cycles = 2146;
u32 g_psx_lines_per_frame = 263;

namespace {
int s_pal;
int s_generation;
} // namespace

extern "C" {

int psx_video_timing_set_pal(int pal) {
    pal = pal != 0;
    if (pal == s_pal) return 0;
    // counter 1 counts scanlines of the old length up to here
    psx_timeline_touch(PSX_TL_TIMERS);
    s_pal = pal;
    ++s_generation;
    g_psx_vblank_cycles = pal ? 677376 : 564480;
    g_psx_hblank_cycles = pal ? 2157 : 2146;
    g_psx_lines_per_frame = pal ? 314 : 263;
    return 1;
}
u32 psx_video_timing_is_pal(void) { return static_cast<u32>(s_pal); }
int psx_video_timing_generation(void) { return s_generation; }

} // extern "C"
