// VRAM dirty rows: one bit per VRAM row marks what changed since the save-state code last took
// a copy, so that it can store or compare only those rows. Off unless switched on.
#include <cstdlib>
#include <cstring>

#include "gpu.h"

int g_psx_vram_dirty_tracking;

/* Bit (row % 64) of word (row / 64) stands for a row. s_all clear means the mask is not exact
 * and every row counts as dirty. */
static u64 s_mask[8];
static u8 s_all = 1;
static int s_verify = -1;

static void mark_everything(void) {
    std::memset(s_mask, 0xFF, sizeof s_mask);
    s_all = 0;
}

extern "C" {
int gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        mark_everything();
        g_psx_vram_dirty_tracking = 1;
    } else {
        std::memset(s_mask, 0, sizeof s_mask);
        s_all = 1;
        g_psx_vram_dirty_tracking = 0;
    }
    return on != 0;
}
int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking; }
void gpu_vram_dirty_mark_row_impl(int row) {
    unsigned r = (unsigned)row & 511u;
    s_mask[r >> 6] |= 1ull << (r & 63);
}
void gpu_vram_dirty_mark_rows(int first, int count) {
    if (count <= 0 || !g_psx_vram_dirty_tracking) return;
    if (count >= 512) {
        mark_everything();
        return;
    }
    for (int i = 0; i < count; i++)
        gpu_vram_dirty_mark_row_impl(first + i);
}
void gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !g_psx_vram_dirty_tracking) return;
    gpu_vram_dirty_mark_rows(y, h);
}
void gpu_vram_dirty_mark_all(void) {
    if (g_psx_vram_dirty_tracking) mark_everything();
}
void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking) return;
    std::memset(s_mask, 0, sizeof s_mask);
    s_all = 1;
}
int gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return 1;
    for (u64 w : s_mask)
        if (w) return 1;
    return 0;
}
int gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return 512;
    int n = 0;
    for (u64 w : s_mask)
        n += __builtin_popcountll(w);
    return n;
}
const u64 *gpu_vram_dirty_mask(void) { return s_mask; }
int gpu_vram_dirty_verify_enabled(void) {
    if (s_verify < 0) {
        const char *v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_verify;
}
}
