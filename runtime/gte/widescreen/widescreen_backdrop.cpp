// The adaptive backdrop: backdrop coordinates the game computes for a 320-pixel picture are moved
// into the widened frame, at configured store sites (psx_ws_backdrop_x) and at the computations the
// interpreter recognises by itself (psx_ws_backdrop_value). Each adjusted value is kept in a ring
// for the debug server.
#include <cstdarg>
#include <cstdio>

#include "debug.h"
#include "widescreen_internal.h"

// Moves horizontal backdrop coordinates outward for a widened picture and keeps a ring of adjusted
// values that can be printed as JSON. psx_ws_backdrop_x scales a coordinate about the centre of
// the display, while psx_ws_backdrop_value shifts an edge by a share of the margin. The latter
// notes its result in the ring itself, unless g_ws_bd_from_interp is set, when it clears that flag
// instead.
int g_ws_bd_margin;
int g_ws_bd_from_interp;

namespace {

struct BackdropEntry {
    u32 frame, pc;
    i32 source, result;
    u32 base, list;
    i32 kind, constant, extra, camera, count;
};
static_assert(sizeof(BackdropEntry) == 44, "one ring entry is 44 bytes");
BackdropEntry s_bd_ring[512];
u32 s_bd_ring_seq;

// The display width the backdrop follows: the local half width, else the GPU's (320 when 0).
int backdrop_width() {
    const int w = ws_disp_w();
    return w > 0 ? w : 320;
}

i32 centre() {
    i32 base = 0;
    ws_local_viewport_layout(&base, nullptr, nullptr, nullptr);
    return base + backdrop_width() / 2;
}

} // namespace

extern "C" {

int ws_json_append(char *buf, int size, int len, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Once len reaches size, vsnprintf gets a null buffer and merely counts, so the return value
    // is the length the text needs, not the length written.
    const int room = len < size ? size - len : 0;
    const int n = std::vsnprintf(room > 0 ? buf + len : nullptr, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    return n > 0 ? n : 0;
}

i32 psx_ws_backdrop_x(i32 x) {
    const i64 v = static_cast<i16>(x);
    if (ws_native_wide_active()) {
        // Scales by (w + e) / w about the centre, rounding halves away from zero before the shift
        // back: with w 320, offset 53 and centre 160, x 0 becomes -53.
        const i64 w = backdrop_width(), e = 2 * i64{ws_nw_configured_offset()}, c = centre(), d = v - c;
        return static_cast<i32>(c + ((w + e) * d + (d < 0 ? -(w / 2) : w / 2)) / w);
    }
    if (ws_xnum != ws_xden && !gpu_ws_present_native_43()) {
        const i64 c = centre(), d = v - c, half = ws_xden / 2;
        return static_cast<i32>(c + (d * ws_xnum + (d < 0 ? -half : half)) / ws_xden);
    }
    return static_cast<i32>(v);
}

int psx_ws_backdrop_preload(void) { return psx_ws_auto_backdrop_on() && ws_native_wide_active(); }

i32 psx_ws_backdrop_value(i32 v, int right_edge, i32 constant) {
    if (!psx_ws_backdrop_preload()) return v;
    i32 result = v;
    if (g_ws_bd_margin == -2) {
        const i64 m = psx_ws_x_margin(), w = backdrop_width();
        const i64 c = constant < 0 ? -i64{constant} : constant;
        i64 shift = 0;
        // Rounds up, so a non-zero constant moves the edge by at least one pixel: margin 53,
        // constant 160 and width 320 give 26.5, hence 27.
        if (c != 0 && m >= 1 && w >= 1) shift = (m * c + w - 1) / w;
        if (shift > 0x3FFF) shift = 0x3FFF;
        i64 r = right_edge ? i64{v} + shift : i64{v} - shift;
        r = r < 1 ? 0 : r > 0x7FFF ? 0x7FFF : r;
        result = static_cast<i32>(r);
    }
    if (g_ws_bd_from_interp)
        g_ws_bd_from_interp = 0;
    else
        psx_ws_backdrop_ring_note(0, right_edge ? 2 : 1, constant < 0 ? -constant : constant, v, result, 0, 0,
                                  0, 0, 0);
    return result;
}

void psx_ws_backdrop_ring_note(u32 pc, int kind, i32 constant, i32 source, i32 result, i32 extra, i32 camera,
                               i32 count, u32 base, u32 list) {
    // The sequence number counts every note, and its low nine bits pick the slot, so the newest
    // entry overwrites the oldest.
    s_bd_ring[s_bd_ring_seq & 511] = BackdropEntry{
        u32(s_frame_count), pc, source, result, base, list, kind, constant, extra, camera, count};
    ++s_bd_ring_seq;
}

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

int psx_ws_backdrop_ring_json(char *buf, int size) {
    if (!buf || size < 0) size = 0;
    const u32 seq = s_bd_ring_seq;
    const int n = seq < 512 ? static_cast<int>(seq) : 512;
    int len = ws_json_append(buf, size, 0, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, n);
    // An entry takes fewer than 200 characters, so this reserve leaves room for a whole entry and
    // the closing bracket.
    if (seq > 0 && len < size - 200) {
        for (int k = 0; k < n && len < size - 200; ++k) {
            // Walks from oldest to newest: after 600 notes the first slot read is 600 - 512 = 88.
            const BackdropEntry &e = s_bd_ring[(seq - static_cast<u32>(n) + static_cast<u32>(k)) & 511];
            len += ws_json_append(
                buf, size, len,
                "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                k ? "," : "", e.frame, e.pc, e.kind, e.constant, static_cast<i16>(e.source),
                static_cast<i16>(e.result), e.extra, e.camera, e.count, e.base, e.list);
        }
    }
    len += ws_json_append(buf, size, len, "]");
    return len;
}

} // extern "C"
