/* Split-screen detection: the GPU's drawing-area commands are watched for the left and right
 * halves of the display being drawn separately (a two-player vertical split). Each half has an
 * age in frames since it was last drawn; the split counts while both are recent. */
#include "core/memory.h"
#include "gpu.h"
#include "widescreen_internal.h"

// Drawing-area commands mark the halves seen in split_trace_this during a frame, and the vertical
// blank handler turns those marks into ages and clears them. An age of 0 means seen in the frame
// just ended; 255 is both the start value and the ceiling. The marks only mean something for one
// display size, so a change of size discards them.
u32 ws_local_viewport_state_addr;
int ws_local_viewport_state_value_count;
u32 ws_local_viewport_state_values[8];
u8 split_recent_left_age = 255, split_recent_right_age = 255;
WsSplitTrace split_trace_this;
u16 split_recent_display_w, split_recent_display_h;

extern "C" {

void ws_split_reset(void) {
    split_trace_this = WsSplitTrace{};
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = 255;
}

void split_trace_note_draw_area(void) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    GpuDrawArea a;
    gpu_get_draw_area(&a);
    const i32 w = d.width, h = d.height, x0 = d.display_x;
    // The display must lie inside the 1024 x 512 VRAM, and its width must be even to have an exact
    // middle.
    if (d.depth24 || d.disabled || w < 256 || (w & 1) || h < 128 || x0 + w > 1024 || d.display_y + h > 512) return;
    if (a.right <= a.left || a.bottom <= a.top) return;
    // With w = 320 and x0 = 0, t is 10 and m is 160: a left half ends at 149..169, a right half
    // starts at 150..170 and reaches at least 309.
    const i32 t = w < 288 ? 8 : w / 32, m = x0 + w / 2;
    WsSplitTrace &s = split_trace_this;
    if ((s.display_w || s.display_h) && (s.display_w != w || s.display_h != h)) s.left_seen = s.right_seen = 0;
    s.display_w = (u16)w;
    s.display_h = (u16)h;
    if (a.left <= x0 + t && a.right >= m - 1 - t && a.right <= m + t - 1) s.left_seen = 1;
    if (a.left >= m - t && a.left <= m + t && a.right >= x0 + w - t - 1) s.right_seen = 1;
}

void ws_split_on_vblank(void) {
    WsSplitTrace &s = split_trace_this;
    if (s.display_w != split_recent_display_w || s.display_h != split_recent_display_h) {
        // Must precede the ageing, so a half seen at the new size still gets age 0. A frame
        // without a usable area has size 0 x 0 and also counts as a change.
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = s.display_w;
        split_recent_display_h = s.display_h;
    }
    auto age = [](u8 &a, bool seen) { a = seen ? 0 : a == 255 ? 255 : (u8)(a + 1); };
    age(split_recent_left_age, s.left_seen != 0);
    age(split_recent_right_age, s.right_seen != 0);
    s = WsSplitTrace{};
}

void gpu_ws_set_local_viewport_state_gate(u32 addr, const u32 *values, int n) {
    // No values means no gate: address and count are both cleared.
    const bool any = values && n > 0;
    ws_local_viewport_state_addr = any ? addr : 0;
    ws_local_viewport_state_value_count = any ? (n < 8 ? n : 8) : 0;
    for (int i = 0; i < ws_local_viewport_state_value_count; i++)
        ws_local_viewport_state_values[i] = values[i];
}

int gpu_last_frame_vertical_split_screen(void) { return ws_vertical_split_active(); }

void gpu_vertical_split_debug(int *out_split, int *out_left_age, int *out_right_age) {
    if (out_split) *out_split = gpu_last_frame_vertical_split_screen();
    if (out_left_age) *out_left_age = split_recent_left_age;
    if (out_right_age) *out_right_age = split_recent_right_age;
}

int gpu_ws_display_width(void) { return ws_disp_w(); }

} // extern "C"
