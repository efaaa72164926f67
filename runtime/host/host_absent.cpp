// Stand-in for the host frame loop's video timing until it is built: NTSC timing, and no
// network play in this edition.
#include "host.h"

u32 g_psx_vblank_cycles = 564480;
u32 g_psx_hblank_cycles = 2146;
u32 g_psx_lines_per_frame = 263;
static int s_pal = -1;

extern "C" {
int psx_video_timing_set_pal(int pal) {
    pal = pal != 0;
    if (pal == s_pal) return 0;
    s_pal = pal;
    g_psx_vblank_cycles = pal ? 677376 : 564480;
    g_psx_hblank_cycles = pal ? 2157 : 2146;
    g_psx_lines_per_frame = pal ? 314 : 263;
    return 1;
}
int psx_netplay_active(void) { return 0; }
void gpu_timeline_note(u8, u32, u32) {}
}
