/* Which primitives are the stretched 2D backdrop in native-wide mode: background-tagged packets,
 * everything before the frame's first Gouraud-shaded polygon when asked, textured polygons for
 * edge filling, or whatever a developer's debug gate selects. Also the native-wide options the
 * host sets from the game configuration. */
#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "widescreen_internal.h"

// Decides whether the current GPU packet belongs to the stretched backdrop, and holds the switches
// that steer the decision. psx_ws_prim_in_backdrop tries a recent background tag first, then lets
// the debug gate answer if a mode is set, and last applies the world-tag, texture and phase rules.
// It answers 0 for no, 1 for backdrop and 2 for a textured polygon picked for edge filling. Gate
// matches are counted on the way, and psx_ws_dbg_gate_frame_snapshot publishes and restarts those
// counts.
int ws_nw_phase_backdrop, ws_nw_textured_edges, ws_nw_flat_backdrop;
int g_ws_tex_edge_pct;
u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
int g_dbg_mode;
u32 g_dbg_lo, g_dbg_hi, g_dbg_clut;
u32 g_dbg_match_n, g_dbg_match_tagged;
u32 g_bdg_src_lo, g_bdg_src_hi, bdg_src_frame = 0xFFFFFFFFu;

namespace {

u32 s_dbg_match_n, s_dbg_match_tagged;

// The first test accepts polygon commands 0x20 to 0x3F with the texture bit set; of the
// rectangles, the variable-size 0x64 to 0x67 count.
bool textured(u32 w) { return (w & 0xE4000000u) == 0x24000000u || ((w >> 24) >= 0x64 && (w >> 24) <= 0x67); }

bool gate_matches(int mode, u32 source, const u32 *w, bool tagged) {
    const u32 masked = source & 0x1FFFFFFFu;
    switch (mode) {
    // Bounds are inclusive and compared with the masked address, so they must be physical
    // addresses, with lo below hi.
    case 1: return source != 0xFFFFFFFFu && g_dbg_lo < g_dbg_hi && masked >= g_dbg_lo && masked <= g_dbg_hi;
    case 2: return textured(w[0]) && (w[2] >> 16) == (g_dbg_clut & 0xFFFFu);
    case 3: return textured(w[0]) && ((w[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
    case 4: return tagged;
    case 5: return textured(w[0]) && !tagged;
    case 6: return textured(w[0]);
    case 7: return true;
    case 8: return !textured(w[0]);
    default: return false;
    }
}

} // namespace

extern "C" {

void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int pct) {
    ws_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = pct;
}
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on != 0; }
int gpu_ws_set_nw_hud_tag_rects(int on) { return ws_nw_hud_tag_rects = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi) {
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }

int gpu_ws_background_stretch_active(void) {
    // Tags hold for at most two frames past ws_background_tag_frame; the unsigned difference stays
    // right when the frame counter wraps.
    return ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() &&
           static_cast<u32>(s_frame_count) - ws_background_tag_frame <= 2u;
}

int gpu_ws_background_requires_full_composite(void) {
    if (ws_mode != 2 || !ws_aspect_wider()) return 0;
    return ws_nw_phase_backdrop || ws_background_tags_used || ws_nw_flat_backdrop;
}

u32 psx_ws_dbg_gate_frame_snapshot(void) {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
    return g_dbg_match_tagged;
}

int psx_ws_prim_in_backdrop(void) {
    int n = 0;
    u32 source = 0;
    const u32 *w = gpu_current_packet(&n, &source);
    const u32 frame = s_frame_count;
    const bool tags_fresh = ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() &&
                            frame - ws_background_tag_frame <= 2u;
    // The lookup needs a packet of 1 to 12 words from a word-aligned address in the first 2 MiB;
    // 0xFFFFFFFF stands for no source address.
    if (n >= 1 && n <= 12 && source != 0xFFFFFFFFu && tags_fresh && !(source & 3u) &&
        (source & 0x1FFFFFFFu) < 0x200000u) {
        const u32 key = source & 0x1FFFFFFFu;
        const int r = ws_hud_anchor_lookup_result_ex(ws_background_tags, key, n, frame, nullptr, nullptr);
        if (r == 1) {
            ws_background_tag_stats.hits++;
            ws_background_tag_stats.last_hit_frame = frame;
            return 1;
        }
        // A stale or mismatched tag is merely counted, and the packet goes on to the rules below.
        if (r == -1) ws_background_tag_stats.stale++;
        if (r == -2) ws_background_tag_stats.mismatches++;
    }
    if (source != 0xFFFFFFFFu) {
        // The first packet to get here in a new frame restarts the address range; packets accepted
        // by their tag have already returned and do not widen it.
        if (bdg_src_frame != frame) {
            bdg_src_frame = frame;
            g_bdg_src_lo = g_bdg_src_hi = source;
        } else {
            g_bdg_src_lo = source < g_bdg_src_lo ? source : g_bdg_src_lo;
            g_bdg_src_hi = source > g_bdg_src_hi ? source : g_bdg_src_hi;
        }
    }
    if (g_dbg_mode != 0) {
        const bool tagged = psx_ws_prim_is_tagged() != 0;
        if (!gate_matches(g_dbg_mode, source, w, tagged)) return 0;
        s_dbg_match_n++;
        if (tagged) s_dbg_match_tagged++;
        return 1;
    }
    if (ws_tagged_world_primitive()) return 0;
    // Tested before the phase, so textured polygons give 2 even after the background phase has
    // ended.
    if (ws_nw_textured_edges && (w[0] & 0xE4000000u) == 0x24000000u) return 2;
    const bool over = gpu_bg_phase_over() != 0;
    if (ws_nw_phase_backdrop && !over) return 1;
    if (over) return 0;
    // Reached while the background phase is still running and the phase option is off, which
    // leaves the tag to decide.
    return psx_ws_prim_is_tagged();
}

} // extern "C"
