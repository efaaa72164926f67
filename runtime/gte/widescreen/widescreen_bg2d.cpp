/* 2D background layers in native-wide play: the game streams each scrolling layer through a ring
 * of 16-pixel tile columns just wide enough for the 4:3 picture. These hooks stream and draw the
 * extra columns the margins need, keep each layer's view inside its map, refill the ring when the
 * wider view first shows it, and recognise the packets a host builds into its own arena. */
#include <cstring>

#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "widescreen_internal.h"

/* Layout of the game's layer records, rings and maps; game.toml may replace every value. */
u32 g_bg2d_layer_base = 0x800971F8u, g_bg2d_ring_base = 0x800A21B8u;
u32 g_bg2d_map_size_addr = 0x800CD338u, g_bg2d_layer_stride_addr = 0x8008EC10u;
u32 g_bg2d_ring_cols = 64, g_bg2d_layer_count = 3, g_bg2d_layer_struct_stride = 84, g_bg2d_packet_cap = 1000;
int g_bg2d_parent_links = 1;
// The column count last passed to psx_ws_bg2d_cols, which the refill and the validation use as the
// native width. The default of 21 covers 320 pixels plus one partly scrolled column.
u32 g_bg2d_native_cols = 21;

// A non-zero size means the host arena is in use: the site hooks then add no columns and the ring
// refill is skipped.
u32 g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;

u32 ws_view_independent_mask;
// Holds -1 outside a begin/end bracket, so that ws_bg2d_layer_view then gives the shared window
// without a per-layer adjustment.
int ws_view_layer = -1;
WsViewLayer ws_view_layers[8];

int g_kpl6_freshfix = 1;
int g_kpl6_refill_cols;
u32 g_kpl6_refill_frame = 0xFFFFFFFFu;
u32 g_kpl6_void_generation = 1;
static u32 s_stage_init_frame = 0xFFFFFFFFu;

namespace {

constexpr u32 kPageMapBase = 0x1F800004u, kTilePageBase = 0x1F800008u;
constexpr u32 kMarkerShift = 0x4C364247u, kMarkerShift16 = 0x4C364248u;
constexpr int kLayerCap = 8; /* records the view bracket and the refill look at */

int display_width() {
    const int w = gpu_ws_display_width();
    return w > 0 ? w : 320;
}
// Above 384 pixels nothing extra is streamed: left_cols and right_cols give 0 and the refill
// returns early.
bool streaming_wide() { return ws_native_wide_active() && display_width() <= 384; }
int side_offset() { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }
// Rounds up to whole tile columns, so 53 pixels need 4; zero and negative widths need none.
int ceil16(i32 v) { return v > 0 ? (v + 15) / 16 : 0; }
int layer_count() { return g_bg2d_layer_count < (u32)kLayerCap ? (int)g_bg2d_layer_count : kLayerCap; }

struct LayerRecord {
    i32 scroll_x, scroll_y;
    u32 left_page, right_page;
    u8 flags;
};
u32 record_addr(int layer) { return g_bg2d_layer_base + (u32)layer * g_bg2d_layer_struct_stride; }
LayerRecord read_record(int layer) {
    const u32 a = record_addr(layer);
    return {(i16)psx_read_half(a + 10), (i16)psx_read_half(a + 14), psx_read_byte(a + 77), psx_read_byte(a + 78),
            psx_read_byte(a + 82)};
}

/* The scroll position of a layer, relative to the map when it follows a parent. */
void layer_position(int layer, i32 *x, i32 *y) {
    const LayerRecord r = read_record(layer);
    *x = r.scroll_x;
    *y = r.scroll_y;
    // A flags byte below 128 is the index of the parent layer. The parent's scroll is added once,
    // and its own parent is not followed.
    if (g_bg2d_parent_links && r.flags < 128 && r.flags < g_bg2d_layer_count) {
        const LayerRecord p = read_record(r.flags);
        *x += p.scroll_x;
        *y += p.scroll_y;
    }
}

/* The current layer's window, for the column counts of the site hooks. */
void current_window(i32 out[5]) { ws_bg2d_layer_view(out, ws_view_layer); }
int left_cols() {
    if (g_bg2d_host_size || !streaming_wide()) return 0;
    i32 v[5];
    current_window(v);
    return ceil16(v[0]);
}
int right_cols() {
    if (g_bg2d_host_size || !streaming_wide()) return 0;
    i32 v[5];
    current_window(v);
    return ceil16(v[1]);
}

// Both psx_ws_bg2d_cols and psx_ws_bg2d_startcol call this, and whichever comes first in a frame
// does the work. The view is sampled before the refill because the refill takes its column range
// from it.
void refresh_once_per_frame() {
    if (g_kpl6_refill_frame == static_cast<u32>(s_frame_count)) return;
    g_kpl6_refill_frame = s_frame_count;
    ws_view_sample();
    psx_ws_kpl6_bg_refill_all();
}

} // namespace

extern "C" {

/* [SECTION] Layout and host arena --------------------------------------------------------- */
int gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                          u32 layer_count, u32 layer_struct_stride, u32 packet_cap) {
    // All values are checked before the first one is stored, so a refused call leaves the old
    // layout whole.
    const u32 all[] = {layer_base, ring_base, map_size_addr, layer_stride_addr, ring_cols, layer_count,
                       layer_struct_stride, packet_cap};
    for (u32 v : all)
        if (v == 0) return 0;
    if (ring_cols & (ring_cols - 1)) return 0; // the ring is addressed by masking
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
    return 1;
}

int gpu_ws_bg2d_set_parent_links(int on) { return g_bg2d_parent_links = on != 0; }

int gpu_ws_bg2d_set_host_arena(u32 base, u32 size) {
    base &= 0x1FFFFFFFu;
    // The base must be 32-byte aligned and the size must hold at least one 32-byte slot. Anything
    // else zeroes both values, so passing size 0 switches the arena off.
    const bool ok = (base & 31u) == 0 && size >= 32;
    g_bg2d_host_base = ok ? base : 0;
    g_bg2d_host_size = ok ? size : 0;
    return 0;
}

u32 ws_bg2d_host_packet(void) {
    if (!g_bg2d_host_size) return 0;
    u32 source = 0;
    gpu_current_packet(nullptr, &source);
    if (source == 0xFFFFFFFFu) return 0;
    const u32 s = source & 0x1FFFFFFFu;
    // Rejecting addresses below the first slot's payload keeps the subtraction that follows from
    // wrapping.
    if (s == 4 || s < g_bg2d_host_base + 4) return 0;
    const u32 off = s - g_bg2d_host_base - 4;
    // The payload starts 4 bytes into its slot: with base 0x100000, source 0x100024 gives offset
    // 0x20, the second slot, and the function returns 0x100020. The size is at least 32 here, so
    // size - 32 cannot wrap.
    if ((off & 31u) || off > g_bg2d_host_size - 32) return 0;
    const u32 marker = psx_read_word(s + 24) & 0x7FFFFFFFu;
    if (marker != kMarkerShift && marker != kMarkerShift16) return 0;
    return s - 4;
}

int ws_bg2d_host_view(i32 out[5]) {
    const u32 p = ws_bg2d_host_packet();
    if (!p) return 0;
    const u32 s = p + 4;
    const u32 shift_word = psx_read_word(s + 12);
    const bool half = (psx_read_word(s + 24) & 0x7FFFFFFFu) == kMarkerShift16;
    // The second marker says that the shift is a signed 16-bit value in the low half: 0xFFF0 means
    // -16.
    const i32 shift = half ? (i32)(i16)(shift_word & 0xFFFFu) : (i32)shift_word;
    const i32 pad_left = (i32)psx_read_word(s + 16), pad_right = (i32)psx_read_word(s + 20);
    const i32 o = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    // The first two values are the reach beyond the native picture on the left and right: offset
    // 53, shift 10 and no padding give 63 and 43.
    out[0] = shift + o - pad_left;
    out[1] = o - shift - pad_right;
    out[2] = shift;
    out[3] = pad_left;
    out[4] = pad_right;
    return 1;
}

/* [SECTION] View layers ------------------------------------------------------------------- */
void ws_bg2d_layer_view(i32 out[5], int layer) {
    const i32 o = side_offset();
    // A sampled view counts if it is from this frame or the one before; otherwise the window is
    // symmetric, with the configured offset on both sides.
    if (ws_view_enabled() && static_cast<u32>(s_frame_count) - ws_view_frame <= 1u) {
        std::memcpy(out, ws_view, sizeof ws_view);
    } else {
        const i32 plain[5] = {o, o, 0, 0, 0};
        std::memcpy(out, plain, sizeof plain);
    }
    if (layer < 0 || layer >= kLayerCap || !ws_view_enabled() || !((ws_view_independent_mask >> layer) & 1u))
        return;
    const LayerRecord r = read_record(layer);
    // Bit 7 clear means the layer may follow a parent, so it keeps the shared window.
    if (!(r.flags & 0x80)) return;
    // P is the widened width, ML and MR are the map's edges in pixels, and d is how far the view
    // has scrolled from the left edge.
    const i32 s = r.scroll_x, W = display_width(), P = W + 2 * o;
    const i32 ML = (i32)r.left_page * 256, MR = (i32)r.right_page * 256 + 256, d = s - ML;
    // True when the map is narrower than the widened picture, or when the native view already
    // reaches outside the map. The clamp further down relies on neither being so.
    if (MR - ML < P || s < ML || MR < W + s) {
        const i32 E = P - (MR - ML);
        if (!(E > 0 && g_bg2d_host_size && r.right_page >= r.left_page)) return;
        // The shortfall is split into padding, with an odd pixel going to the right. A one-page
        // map of 256 pixels in a 426-pixel picture is 170 short and gets 85 on each side.
        out[3] = E / 2;
        out[4] = E - out[3];
        out[2] = d - o + out[3];
        out[0] = d > 0 ? d : 0;
        out[1] = MR - (W + s) > 0 ? MR - (W + s) : 0;
        return;
    }
    // Limits the left reach to the map pixels available there, then raises it if the right side
    // would run past MR. The map is at least P wide here, so the two limits cannot conflict. With
    // W 320, o 53, a map from 0 to 512, scroll 20 and no shift, the reach is 20 on the left and 86
    // on the right, still 106 in all.
    const i32 lo = out[2] + o < d ? out[2] + o : d;
    const i32 t = lo > P + s - MR ? lo : P + s - MR;
    out[0] = t;
    out[2] = t - o;
    out[1] = 2 * o - t;
}

void gpu_ws_bg2d_begin_view_layer(int layer, u32 first_packet, u32 independent_mask) {
    if (g_bg2d_host_size) {
        ws_view_sample();
        // Layer 0 opens a new arena generation. This comes before the checks below, so it counts
        // even when the view is disabled.
        if (layer == 0) g_bg2d_host_generation++;
    }
    if (layer < 0 || layer >= kLayerCap || !ws_view_enabled()) return;
    ws_view_independent_mask = independent_mask;
    ws_view_layer = layer;
    WsViewLayer &l = ws_view_layers[layer];
    // Equal ends make an empty range, so no packet matches this layer until
    // gpu_ws_bg2d_end_view_layer sets the real end.
    l.first = l.last = first_packet & 0x1FFFFFFFu;
    l.frame = s_frame_count;
}

int gpu_ws_bg2d_end_view_layer(int layer, u32 last_packet) {
    if (layer < 0 || layer >= kLayerCap || !ws_view_enabled()) return 0;
    WsViewLayer &l = ws_view_layers[layer];
    l.last = last_packet & 0x1FFFFFFFu;
    // The window must be computed while the independent mask is current; the stored copy is what
    // ws_bg2d_layer_packet_view later hands out.
    ws_bg2d_layer_view(l.view, layer);
    ws_view_layer = -1;
    return l.view[4];
}

int gpu_ws_bg2d_get_view(int layer, i32 out[5]) {
    if (!streaming_wide() || !out) return 0;
    ws_bg2d_layer_view(out, layer);
    return display_width();
}

int ws_bg2d_layer_packet_view(i32 out[5]) {
    u32 source = 0;
    gpu_current_packet(nullptr, &source);
    const u32 s = source & 0x1FFFFFFFu;
    for (const WsViewLayer &l : ws_view_layers) {
        // A range is valid in the frame that recorded it and the next one. Its end is exclusive,
        // and the lowest matching layer wins.
        if (static_cast<u32>(s_frame_count) - l.frame >= 2u || s < l.first || s >= l.last) continue;
        std::memcpy(out, l.view, sizeof l.view);
        return 1;
    }
    return 0;
}

void ws_bg2d_reset(void) {
    std::memset(ws_view_layers, 0, sizeof ws_view_layers);
    // Dating the records 1000 frames back makes them fail the age test; a frame of 0 would look
    // recent at the start of the count.
    for (WsViewLayer &l : ws_view_layers)
        l.frame = s_frame_count - 1000u;
    ws_view_layer = -1;
    ws_view_independent_mask = 0;
    g_kpl6_refill_frame = s_stage_init_frame = 0xFFFFFFFFu;
    g_kpl6_refill_cols = 0;
}

/* [SECTION] Site hooks -------------------------------------------------------------------- */
int psx_ws_bg2d_cols(int n) {
    // Stored before the refresh, because the refill computes its last column from it.
    g_bg2d_native_cols = (u32)n;
    refresh_once_per_frame();
    return n + left_cols() + right_cols();
}
int psx_ws_bg2d_startcol(int col, u32 mask) {
    refresh_once_per_frame();
    // Masking wraps a column left of zero to the far end of the ring: column 2 less 4 extra
    // columns, with mask 63, gives 62.
    return (int)((u32)(col - left_cols()) & mask);
}
// Moves by the same column count as psx_ws_bg2d_startcol, so tile column and screen position stay
// in step.
i32 psx_ws_bg2d_startx(i32 x) { return x - 16 * left_cols(); }
i32 psx_ws_bg2d_stream_left(i32 x) { return x - 16 * left_cols(); }
i32 psx_ws_bg2d_stream_right(i32 x) { return x + 16 * right_cols(); }
int psx_ws_bg2d_undercap(int count, int cap) {
    const bool extra = left_cols() + right_cols() != 0;
    // With extra columns, the configured packet cap replaces the caller's. The unsigned comparison
    // also makes a negative count fail.
    return extra ? (u32)count < g_bg2d_packet_cap : count < cap;
}

int psx_ws_kpl6_bg_cols(int n) { return psx_ws_bg2d_cols(n); }
// Mask 63, like the cap of 1000 below, matches the default layout of 64 ring columns and 1000
// packets.
int psx_ws_kpl6_bg_startcol(int col) { return psx_ws_bg2d_startcol(col, 63); }
i32 psx_ws_kpl6_bg_startx(i32 x) { return psx_ws_bg2d_startx(x); }
i32 psx_ws_kpl6_bg_stream_left(i32 x) { return psx_ws_bg2d_stream_left(x); }
i32 psx_ws_kpl6_bg_stream_right(i32 x) { return psx_ws_bg2d_stream_right(x); }
u32 psx_ws_kpl6_bg_bufbase(u32 x) { return x; }
int psx_ws_kpl6_bg_undercap(int count) { return psx_ws_bg2d_undercap(count, 1000); }

void psx_ws_kpl6_bg_stage_init(void) {
    if (!ws_clear_reveal_cfg || ws_mode != 2 || s_stage_init_frame == static_cast<u32>(s_frame_count)) return;
    s_stage_init_frame = s_frame_count;
    g_kpl6_void_generation++;
    // With a host arena the generation still advances, but the framebuffer margins are left alone.
    if (g_bg2d_host_size) return;
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

/* [SECTION] Ring refill and validation ----------------------------------------------------- */
/* Copies (or, without write, compares) one ring column from the layer's map: 1 done, 0 no map,
 * 2 outside the map. */
int bg2d_fill_column(int layer, i32 x, i32 y, i32 scroll_x, int write, u32 *total, u32 *bad) {
    if (x < 0) return 0;
    const u32 H = g_bg2d_ring_cols * 16u;
    const LayerRecord r = read_record(layer);
    if (x < (i32)r.left_page * 256) return 2;
    u32 page_x = (u32)x >> 8;
    if (page_x > r.right_page) {
        // Past the last page the map repeats from its first, as long as the view itself starts
        // inside the map: with pages 2 to 5, page 6 becomes page 2.
        if (scroll_x >= (i32)r.right_page * 256 + 256) return 2;
        page_x = page_x + r.left_page - r.right_page - 1;
    }
    const u32 map_w = psx_read_byte(g_bg2d_map_size_addr);
    const u32 page_map = psx_read_word(kPageMapBase), tiles = psx_read_word(kTilePageBase);
    if (!map_w || !page_map || !tiles) return 0;
    // The page map holds one byte per page, map_w bytes per row, and each layer's map starts one
    // stride after the previous one.
    const u32 map_row0 = page_map + page_x + (u32)layer * psx_read_half(g_bg2d_layer_stride_addr);
    const i32 top = y > 0 ? y : 0;
    u32 page_row = (u32)top >> 8;
    u32 page = psx_read_byte(map_row0 + page_row * map_w);
    u32 ring_row = ((u32)top >> 4) & 31u, tile_row = ((u32)top >> 4) & 15u;
    // A negative y has its start clamped to row 0, so one row fewer is needed.
    const int rows = y < 0 ? 17 : 18;
    // The ring column follows from the map position alone: with 64 columns, x 1040 lands in column
    // 1.
    const u32 c = (((u32)x % H) / 16u) & (g_bg2d_ring_cols - 1);
    const u32 ring = g_bg2d_ring_base + (u32)layer * g_bg2d_ring_cols * 64u;
    for (int i = 0; i < rows; i++) {
        // A page is 16 by 16 halfwords, 512 bytes. The low four bits of c give the column within
        // the page, which needs a ring of at least 16 columns.
        const u32 src = tiles + (c & 15u) * 2u + tile_row * 32u + page * 512u;
        const u32 dst = ring + (c + ring_row * g_bg2d_ring_cols) * 2u;
        const u16 v = psx_read_half(src);
        if (write) {
            psx_host_write_half(dst, v);
        } else {
            if (total) (*total)++;
            if (bad && psx_read_half(dst) != v) (*bad)++;
        }
        if (++tile_row == 16) {
            tile_row = 0;
            // The page changes every 16 tile rows, while the ring has 32 rows and wraps on its
            // own.
            page = psx_read_byte(map_row0 + ++page_row * map_w);
        }
        ring_row = (ring_row + 1) & 31u;
    }
    return 1;
}

void psx_ws_kpl6_bg_refill_all(void) {
    const int o = ws_nw_configured_offset();
    if (g_bg2d_host_size || !g_kpl6_freshfix || !streaming_wide() || o <= 0) return;
    g_kpl6_refill_cols = 0;
    for (int i = 0; i < layer_count(); i++) {
        i32 x, y, v[5];
        layer_position(i, &x, &y);
        ws_bg2d_layer_view(v, i);
        // Columns count from the scroll position: with 53 pixels on each side and 21 native
        // columns, j runs from -4 to 24, 29 columns in all.
        const int j_end = ceil16(v[1]) + (int)g_bg2d_native_cols;
        for (int j = -ceil16(v[0]); j < j_end; j++) {
            if (x + 16 * j >= 0) {
                // Filling starts one tile row above the view. The layer's own x goes in as
                // scroll_x, so the view and not the single column decides whether the map may
                // repeat.
                if (bg2d_fill_column(i, x + 16 * j, y - 16, x, 1, nullptr, nullptr) == 1) g_kpl6_refill_cols++;
                continue;
            }
            // Left of the map's start there is nothing to show: the cells are emptied.
            const u32 col = (u32)(x / 16 + j) & (g_bg2d_ring_cols - 1);
            const u32 ring = g_bg2d_ring_base + (u32)i * g_bg2d_ring_cols * 64u;
            // Uses the same first row and row count as bg2d_fill_column, so an emptied column
            // covers the same cells as a filled one.
            u32 row = ((u32)(y > 16 ? y - 16 : 0) >> 4) & 31u;
            for (int k = 0; k < (y < 16 ? 17 : 18); k++, row = (row + 1) & 31u)
                psx_host_write_half(ring + (col + row * g_bg2d_ring_cols) * 2u, 0);
        }
    }
}

// Compares the native columns with the map without writing. The result is the number of cells
// compared, so 0 means that nothing could be checked, not that the ring matches.
int gpu_ws_kpl6_validate(u32 *out_bad) {
    u32 total = 0, bad = 0;
    for (int i = 0; i < layer_count(); i++) {
        i32 x, y;
        layer_position(i, &x, &y);
        // The limit of 1024 bounds the loop if a negative column count was stored, which is huge
        // as an unsigned value.
        for (u32 j = 0; j < g_bg2d_native_cols && j < 1024; j++)
            bg2d_fill_column(i, x + 16 * (i32)j, y - 16, x, 0, &total, &bad);
    }
    if (out_bad) *out_bad = bad;
    return (int)total;
}

int gpu_ws_kpl6_set_freshfix(int on) { return g_kpl6_freshfix = on != 0; }
int gpu_ws_kpl6_freshfix_get(void) { return g_kpl6_freshfix; }
int gpu_ws_kpl6_refill_cols(void) { return g_kpl6_refill_cols; }

} // extern "C"
