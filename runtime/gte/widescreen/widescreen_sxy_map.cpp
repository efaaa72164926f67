/* Where the GTE projected recently: one cell per screen position (x -512..511, y -256..255)
 * holding the low 15 bits of the frame of the last projection there, so a 2D packet can be told
 * from one whose vertices came out of a projection. Off until a mod turns it on. */
#include "debug.h"
#include "widescreen_internal.h"

namespace {
u16 s_cells[1u << 19];
int s_tracking;

u32 cell_of(int x, int y) { return ((((u32)y << 10) & 0x7FFFFu) | ((u32)x & 0x3FFu)) ^ 0x40200u; }
} // namespace

extern "C" {

int gpu_ws_set_gte_sxy_tracking(int on) { return s_tracking = on != 0; }

void gpu_ws_note_gte_sxy(int x, int y) {
    if (!s_tracking || ws_xnum == ws_xden || gpu_ws_present_native_43()) return;
    s_cells[cell_of(x, y)] = (u16)((s_frame_count & 0xFFFFu) | 0x8000u);
}

int gpu_ws_gte_sxy_recent(int x, int y) {
    if (!s_tracking) return 0;
    const u16 c = s_cells[cell_of(x, y)];
    return c != 0 && ((s_frame_count - c) & 0x7FFFu) < 9u;
}

} // extern "C"
