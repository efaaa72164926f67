/* Per-packet questions the GPU asks the widescreen layer that are neither tags nor transforms,
 * and the 3D-to-2D scene latch the native 4:3 decision keeps. */
#include <cstring>

#include "debug.h"
#include "gpu.h"
#include "widescreen_internal.h"

namespace {

struct SceneLatch {
    u32 last_frame, last_3d_frame;
    bool has_previous, in_3d;
};
SceneLatch s_latch;
static_assert(sizeof(SceneLatch) <= WS_SCENE_LATCH_BYTES, "the render-pass copy holds the latch");

} // namespace

extern "C" {

void psx_mod_set_native_wide_near_clip(void) {}

int ws_explicit_cmp_u32(const void *a, const void *b) {
    const u32 x = *static_cast<const u32 *>(a), y = *static_cast<const u32 *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

/* The window for the current packet: a host packet's own, a fresh streamed layer's or the fresh
 * view window while anchoring is on, else the plain margins. */
void ws_view_packet(i32 out[5]) {
    if (ws_bg2d_host_view(out)) return;
    const int o = ws_mode == 2 && !gpu_ws_present_native_43() ? ws_nw_configured_offset() : 0;
    const i32 plain[5] = {o, o, 0, 0, 0};
    const bool enabled = ws_view_enabled();
    if (enabled && ws_bg2d_layer_packet_view(out)) return;
    const i32 *pick = enabled && static_cast<u32>(s_frame_count) - ws_view_frame < 2u ? ws_view : plain;
    for (int i = 0; i < 5; i++)
        out[i] = pick[i];
}

/* A scene stays 3D for 6 frames after its last 3D evidence, and as long as hold is given. */
int ws_scene_is_2d(u32 frame, int evidence_3d, int hold) {
    SceneLatch &l = s_latch;
    if (l.has_previous && (i32)(frame - l.last_frame) < 0) l.in_3d = false;
    l.has_previous = true;
    l.last_frame = frame;
    if (evidence_3d) {
        l.in_3d = true;
        l.last_3d_frame = frame;
    } else if (l.in_3d && hold) {
        l.last_3d_frame = frame;
    } else if (!l.in_3d) {
        return 1;
    }
    if (frame - l.last_3d_frame < 7u) return 0;
    l.in_3d = false;
    return 1;
}

void ws_scene_latch_clear(void) { s_latch = SceneLatch{}; }

void ws_scene_latch_save(void *out) { std::memcpy(out, &s_latch, sizeof s_latch); }
void ws_scene_latch_restore(const void *in) { std::memcpy(&s_latch, in, sizeof s_latch); }

/* Horizontal extent of the current primitive: every vertex of a polygon, else word 1's x. */
void prim_sx_extent(u8 opcode, i32 *out_min, i32 *out_max) {
    int n = 0;
    const u32 *w = gpu_current_packet(&n, nullptr);
    auto x_of = [](u32 word) { return (i32)(word << 21) >> 21; };
    if (opcode < 0x20 || opcode > 0x3F) {
        *out_min = *out_max = x_of(w[1]);
        return;
    }
    const int stride = 1 + ((opcode >> 4) & 1) + ((opcode >> 2) & 1), count = (opcode & 8) ? 4 : 3;
    i32 lo = 0x7FFF, hi = -0x8000;
    for (int i = 0; i < count; i++) {
        const i32 x = x_of(w[(1 + i * stride) & 15]);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    *out_min = lo;
    *out_max = hi;
}

} // extern "C"
