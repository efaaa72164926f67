/* The display-list prepass: before the GPU runs a linked list, find the small 2D primitives in the
 * front-most ordering-table slots (the HUD), group neighbours and anchor each group at the left
 * edge, the centre or the right edge, so the squash can narrow them toward where they belong.
 * Every node the walker then visits is checked against what the prepass saw; any difference
 * drops the classification for the rest of the list. */
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/memory.h"
#include "gpu.h"
#include "widescreen_internal.h"

// The node table is the record the walker is checked against, and the item table holds the packets
// that can be anchored. gpu_ws_prepass_linked_list fills both and finish() then cuts the items
// down, so an item's index and group are final only after that. An item count of zero switches the
// validators off, which is how a dropped classification stays dropped until the next list.
WsUiNode ws_ui_prepass_nodes[WS_UI_NODE_CAP];
int ws_ui_prepass_node_count;
WsUiItem ws_ui_prepass_items[WS_UI_ITEM_CAP];
int ws_ui_prepass_item_count;
// Counts changes to the node table. It moves at the start of a prepass, on each node added, on a
// discard and on a reset, and find_node() compares it to know when its sorted index is out of
// date.
u32 ws_ui_prepass_gen;
u16 ws_ui_prepass_rank = 0xFFFF;
WsUiPrepassEntry ws_ui_prepass[256]; /* the GPU's compact mirror of the first items */
int ws_ui_prepass_count;
int ws_auto_ui_dense;
// Cleared at the start of each prepass. Not every slot counts a refusal: 7 and 8 count items that
// finish() took back in, and 6 counts discards of the whole classification.
u32 ws_ui_reject[9];
// Indexed by the reason passed to discard(), 1 to 5. Unlike ws_ui_reject it is not cleared per
// list, so it adds up over the run.
u32 ws_ui_stale_why[6];
u32 ws_ui_stale_addr;
u64 ws_auto_ui_candidate_count;
WsUiRankDrop ws_ui_rankdrop[8];
int ws_ui_rankdrop_count;

namespace {

// Node indices sorted by key, rebuilt on demand by find_node(). The starting values of the two
// fields below match no real table, so the first lookup sorts.
u16 s_order[WS_UI_NODE_CAP];
u32 s_order_gen = 0xFFFFFFFFu;
int s_order_count = -1;

using View = WsViewMeasures;
View view_now() { return ws_view_measures(); }

// Vertex coordinates are signed 11-bit fields: shifting left by 21 drops the bits above, and the
// arithmetic shift back extends the sign. For example 0x7FF gives -1 and 0x400 gives -1024.
i32 vx11(u32 w) { return (i32)(w << 21) >> 21; }
i32 vy11(u32 w) { return (i32)((w >> 16) << 21) >> 21; }

/* Gap between [a0, a1) and [b0, b1); 0 when they touch or overlap. */
i32 gap(i32 a0, i32 a1, i32 b0, i32 b1) { return b0 >= a1 ? b0 - a1 : a0 >= b1 ? a0 - b1 : 0; }

/* The mirror the GPU reads for shared (split-centred) items. */
void publish_to_gpu() {
    // The mirror has 256 entries, so items past that stay out of it. It must be filled after
    // finish(), which renumbers the items and sets split_centred.
    const int n = std::min(ws_ui_prepass_item_count, 256);
    for (int i = 0; i < n; i++)
        ws_ui_prepass[i] = {ws_ui_prepass_items[i].key, ws_ui_prepass_items[i].split_centred};
    ws_ui_prepass_count = n;
}

// Emptying the items and the mirror together keeps the GPU from reading entries whose items are
// gone. The node table is left alone, so callers that drop it too must reset its count themselves.
void clear_items() {
    ws_ui_prepass_item_count = 0;
    ws_ui_prepass_count = 0;
}

// Builds a likeness key: packets with the same palette, texture page, primitive family and screen
// band tend to belong to one piece of HUD. ws_ui_group_assign joins equal keys across a horizontal
// gap without looking at the vertical one, so the band in the key is what keeps distant rows
// apart.
u32 group_key(const u32 *w, bool rect, bool textured, bool shaded, i32 y, i32 height) {
    u32 g = 0;
    if (rect || textured) g = (w[2] >> 16) * 0x9E3779B1u;
    // The texture page sits in the upper half of the second vertex's texture word. A shaded
    // polygon has a colour word per vertex, which moves that word from 4 to 5.
    if (!rect && textured) g ^= (w[shaded ? 5 : 4] >> 5) & 0xFF800u;
    const i32 y_mid = y + (i32)(i16)height / 2;
    if (y_mid >= 0) g ^= (((u32)y_mid * 0xAAABu) >> 17) & 0xF8u;
    g ^= rect ? 2u : 1u;
    // Zero is replaced by 1, so a key is never zero even if the mixed parts cancel out.
    return g ? g : 1u;
}

// State carried along the list. A rank is the number of empty nodes passed so far, less one, so a
// higher rank is drawn later and lies further in front. 0xFFFF means that no empty node has been
// met yet.
struct Walk {
    u16 node_rank = 0xFFFF, top_rank = 0xFFFF;
    i32 area_left = 0, area_right = 0;
    View v;
};

// Turns one drawing command into an item or counts why it was refused. The command must lie whole
// within the payload, which the caller checks, because the vertex and size words are read without
// a further bound.
void classify(Walk &wk, const u32 *w, u32 addr) {
    if (ws_ui_prepass_item_count >= WS_UI_ITEM_CAP) {
        ws_ui_reject[4]++;
        return;
    }
    const u32 c = w[0], op = c >> 24;
    i32 x0, x1, y0, y1;
    bool irregular = false, rect = false, textured = false, shaded = false;
    // Bits 29 to 31 select polygons and bit 27 tells four vertices from three. Lines and other
    // commands fall through to the refusal below.
    if ((c & 0xE8000000u) == 0x28000000u || (c & 0xE8000000u) == 0x20000000u) {
        const bool quad = (c & 0xE8000000u) == 0x28000000u;
        textured = (c >> 26) & 1u;
        shaded = (c >> 28) & 1u;
        // Each vertex takes one word, plus one for texture and one for shading. In a textured and
        // shaded quad the positions are therefore at words 1, 4, 7 and 10.
        const int stride = 1 + (textured ? 1 : 0) + (shaded ? 1 : 0), nv = quad ? 4 : 3;
        i32 xs[4] = {}, ys[4] = {};
        for (int i = 0; i < nv; i++) {
            const u32 word = w[1 + i * stride];
            xs[i] = vx11(word);
            ys[i] = vy11(word);
        }
        x0 = *std::min_element(xs, xs + nv);
        x1 = *std::max_element(xs, xs + nv);
        y0 = *std::min_element(ys, ys + nv);
        y1 = *std::max_element(ys, ys + nv);
        // Triangles and slanted quads are recorded rather than refused, since they may be parts of
        // a HUD element. finish() keeps them only when regular items enclose them.
        irregular = quad ? !ws_axis_aligned_quad(xs, ys) : true;
        if (quad && irregular) ws_ui_reject[1]++;
    } else if (op < 0x60 || op >= 0x80) {
        ws_ui_reject[0]++;
        return;
    } else {
        rect = true;
        textured = (c >> 26) & 1u;
        x0 = vx11(w[1]);
        y0 = vy11(w[1]);
        i32 width, height;
        switch ((c >> 27) & 3u) {
        case 0:
            // Textured sizes are masked while untextured ones are clamped: a width field of 1024
            // becomes 0 when textured and is refused below, but becomes 1023 when untextured.
            if (textured) {
                width = (i32)(w[3] & 0x3FFu);
                height = (i32)((w[3] >> 16) & 0x1FFu);
            } else {
                width = std::min<i32>((i32)(w[2] & 0xFFFFu), 1023);
                height = std::min<i32>((i32)(w[2] >> 16), 511);
            }
            break;
        case 1: width = height = 1; break;
        case 2: width = height = 8; break;
        default: width = height = 16; break;
        }
        if (width == 0 || height == 0) {
            ws_ui_reject[2]++;
            return;
        }
        x1 = x0 + width;
        y1 = y0 + height;
    }
    const View &v = wk.v;
    const i32 width = x1 - x0, height = y1 - y0;
    // Backgrounds must not be anchored as HUD. With a view 320 wide at 0 and 240 high, an item
    // from x 5 or less to 315 or more counts as full width, and so is refused one both wider than
    // 160 and taller than 60.
    const bool full = x0 <= v.vx + v.vw / 64 && x1 >= v.vx + v.vw - v.vw / 64;
    if (full || (width > v.vw / 2 && height > v.dh / 4)) {
        ws_ui_reject[3]++;
        return;
    }
    WsUiItem &it = ws_ui_prepass_items[ws_ui_prepass_item_count];
    it = WsUiItem{};
    it.group_key = group_key(w, rect, textured, shaded, y0, height);
    // Item x is relative to the view's left edge while y is not shifted. finish() adds v.vx back
    // when it stores anchor_x.
    it.x = x0 - v.vx;
    it.width = width;
    it.y = y0;
    it.height = height;
    it.group = (u32)ws_ui_prepass_item_count;
    it.key = psx_gpu_packet_key(addr);
    it.rank = wk.node_rank;
    it.box_y = y0;
    it.box_height = height;
    it.command = (u8)op;
    // The right edge of the draw area is inclusive, hence the + 1: an area of 0 to 319 covers a
    // view 320 wide. Only the split-screen centring in finish() needs this flag.
    it.full_area = (u8)(v.vw <= wk.area_right - wk.area_left + 1);
    it.irregular = (u8)irregular;
    // Fingerprints the command's words, so that ws_auto_ui_item can tell whether the packet being
    // drawn is still the one classified here.
    ws_prepass_packet_guard(&it.guard, w, gpu_gp0_command_word_count((int)op));
    ws_ui_prepass_item_count++;
}

/* Thirds rule from six times a centre: 0, vw/2 or vw. */
i32 thirds(i64 s6, i32 vw) { return s6 < 2 * (i64)vw ? 0 : s6 <= 4 * (i64)vw ? vw / 2 : vw; }

// Accepts untextured quads, flat or shaded (0x28 to 0x2B and 0x38 to 0x3B), and untextured
// rectangles of free size (0x60 to 0x63): the shapes used as backing panels.
bool flat_command(u8 c) { return (c & 0xECu) == 0x28u || (c & 0xFCu) == 0x60u; }

bool contains(const WsUiItem &i, const WsUiItem &j) {
    return i.x <= j.x && j.x + j.width <= i.x + i.width && i.box_y <= j.box_y &&
           j.box_y + j.box_height <= i.box_y + i.box_height;
}

// Chooses which items stay, compacts the table, then groups and anchors what is left. The order
// matters: groups are indices into the compacted table, and both anchor_y and the split test need
// the final groups.
void finish(const View &v, u16 top) {
    int n = ws_ui_prepass_item_count;
    ws_ui_prepass_rank = top;
    std::vector<u8> keep((size_t)n, 0);
    u16 second = 0xFFFF;
    // Regular items of the front-most rank are kept outright. The same pass finds the nearest
    // lower rank holding a regular item, and that is the one other rank items can be taken from.
    for (int i = 0; i < n; i++) {
        const WsUiItem &it = ws_ui_prepass_items[i];
        if (it.irregular) continue;
        if (it.rank == top) keep[(size_t)i] = 1;
        else if (it.rank < top && (second == 0xFFFF || it.rank > second)) second = it.rank;
    }
    if (second != 0xFFFF) {
        const i32 W = v.vw / 4, H = v.dh / 4;
        // Repeats until a pass adds nothing, because an item just kept can bring in its own
        // neighbours. It ends since items are only ever added.
        for (bool changed = true; changed;) {
            changed = false;
            for (int i = 0; i < n; i++) {
                const WsUiItem &a = ws_ui_prepass_items[i];
                if (keep[(size_t)i] || a.irregular || a.rank != second) continue;
                const bool flat = flat_command(a.command);
                bool contained = false, near = false;
                for (int j = 0; j < n; j++) {
                    if (!keep[(size_t)j] || j == i) continue;
                    const WsUiItem &b = ws_ui_prepass_items[j];
                    contained |= contains(a, b);
                    near |= b.x < a.x + a.width && a.x < b.x + b.width &&
                            gap(a.box_y, a.box_y + a.box_height, b.box_y, b.box_y + b.box_height) < 5;
                }
                // A large item from the second rank must be an untextured panel that contains a
                // kept item; a small one may also just be near. For a 320 by 240 view, large means
                // wider than 80 or taller than 60. Without the stricter test, scenery behind the
                // HUD could join by mere closeness.
                const bool promote =
                    (a.width > W || a.box_height > H) ? flat && contained : (contained && flat) || near;
                if (promote) {
                    keep[(size_t)i] = 1;
                    ws_ui_reject[7]++;
                    changed = true;
                }
            }
        }
    }
    // An irregular item of the top rank is kept only if its box lies inside the joint bounds of
    // the kept regular items it overlaps. Kept irregular items do not widen those bounds, so the
    // result does not depend on the order they are visited in.
    for (int i = 0; i < n; i++) {
        const WsUiItem &a = ws_ui_prepass_items[i];
        if (!a.irregular || a.rank != top) continue;
        bool any = false;
        i32 ux0 = 0, ux1 = 0, uy0 = 0, uy1 = 0;
        for (int j = 0; j < n; j++) {
            const WsUiItem &b = ws_ui_prepass_items[j];
            if (!keep[(size_t)j] || b.irregular) continue;
            if (!(b.x < a.x + a.width && a.x < b.x + b.width && b.box_y < a.box_y + a.box_height &&
                  a.box_y < b.box_y + b.box_height))
                continue;
            if (!any) {
                ux0 = b.x, ux1 = b.x + b.width, uy0 = b.box_y, uy1 = b.box_y + b.box_height;
                any = true;
            } else {
                ux0 = std::min(ux0, b.x), ux1 = std::max(ux1, b.x + b.width);
                uy0 = std::min(uy0, b.box_y), uy1 = std::max(uy1, b.box_y + b.box_height);
            }
        }
        if (any && ux0 <= a.x && a.x + a.width <= ux1 && uy0 <= a.box_y && a.box_y + a.box_height <= uy1) {
            keep[(size_t)i] = 1;
            ws_ui_reject[8]++;
        }
    }
    int kept = 0;
    for (int i = 0; i < n; i++) {
        const WsUiItem &a = ws_ui_prepass_items[i];
        if (keep[(size_t)i]) {
            // Compacts in place. The write index never passes the read index, so no item is
            // overwritten before it has been read, and list order is preserved.
            ws_ui_prepass_items[kept] = a;
            ws_ui_prepass_items[kept].group = (u32)kept;
            kept++;
        } else if (ws_ui_rankdrop_count < 8) {
            ws_ui_rankdrop[ws_ui_rankdrop_count++] = {a.x, a.y, a.width, a.height, a.rank, a.command};
        }
    }
    ws_ui_reject[5] = (u32)(n - kept);
    n = ws_ui_prepass_item_count = kept;

    const bool split_seen = ws_local_viewport_cfg && ws_local_viewport_native && ws_vertical_split_active();
    // With 32 items or more the screen is taken as a full page rather than a HUD, and grouping
    // gives each item the same central anchor. Game-mode detection by projection and an active
    // native split both rule this out.
    ws_auto_ui_dense = n >= 32 && !ws_gte_game_mode_cfg && !split_seen;
    if (n == 0) return;

    std::vector<WsUiGroupEntry> e((size_t)n);
    for (int i = 0; i < n; i++) {
        const WsUiItem &a = ws_ui_prepass_items[i];
        e[(size_t)i] = {a.group_key, a.x, a.width, a.y, a.height, 0, 0};
    }
    ws_ui_group_assign(e.data(), n, v.vw, ws_auto_ui_dense, ws_auto_ui_in_place);
    for (int i = 0; i < n; i++) {
        ws_ui_prepass_items[i].anchor_x = e[(size_t)i].anchor + v.vx;
        ws_ui_prepass_items[i].group = e[(size_t)i].group;
    }

    // Finds the vertical extent of each group. Group numbers are root indices below n, so they can
    // index these arrays directly.
    std::vector<i32> run_y0((size_t)n, 0), run_y1((size_t)n, 0);
    std::vector<u8> has((size_t)n, 0);
    for (int i = 0; i < n; i++) {
        const WsUiItem &a = ws_ui_prepass_items[i];
        const size_t g = a.group < (u32)n ? a.group : (size_t)i;
        if (!has[g]) {
            run_y0[g] = a.y, run_y1[g] = a.y + a.height, has[g] = 1;
        } else {
            run_y0[g] = std::min(run_y0[g], a.y), run_y1[g] = std::max(run_y1[g], a.y + a.height);
        }
    }
    for (int i = 0; i < n; i++) {
        WsUiItem &a = ws_ui_prepass_items[i];
        const size_t g = a.group < (u32)n ? a.group : (size_t)i;
        const i32 y0 = has[g] ? run_y0[g] : a.y, y1 = has[g] ? run_y1[g] : a.y + a.height;
        a.anchor_y = (y0 + y1) / 2 < v.dh / 2 ? y0 : y1;
    }

    // In a side-by-side split, a small group across the dividing line belongs to both players and
    // is anchored on that line. Each member must have been drawn with a full-width draw area, as
    // one clipped to a half belongs to that player. At 320 wide, a group from 140 to 180
    // qualifies.
    if (ws_local_viewport_cfg && ws_mode != 2 && ws_vertical_split_active()) {
        const i32 half = ws_disp_w() / 2;
        for (int i = 0; i < n; i++) {
            WsUiItem &a = ws_ui_prepass_items[i];
            bool all_full = true, any = false;
            i32 x0 = 0, x1 = 0, y0 = 0, y1 = 0;
            for (int j = 0; j < n; j++) {
                const WsUiItem &b = ws_ui_prepass_items[j];
                if (b.group != a.group) continue;
                all_full &= b.full_area != 0;
                if (!any) {
                    x0 = b.x, x1 = b.x + b.width, y0 = b.y, y1 = b.y + b.height;
                    any = true;
                } else {
                    x0 = std::min(x0, b.x), x1 = std::max(x1, b.x + b.width);
                    y0 = std::min(y0, b.y), y1 = std::max(y1, b.y + b.height);
                }
            }
            if (all_full && x0 < half && half < x1 && x1 - x0 <= half && y1 - y0 <= v.dh / 4) {
                a.split_centred = 1;
                a.anchor_x = v.vx + half;
            }
        }
    }
}

// Drops everything after a mismatch. Reasons are 1 for a packet differing at draw time, 2 for a
// node not seen, 3 for a changed header, 4 for a changed word count and 5 for changed contents.
// With no items left, later checks on this list return at once, so one change is counted once.
void discard(int why, u32 key) {
    ws_ui_stale_why[why]++;
    ws_ui_stale_addr = key;
    clear_items();
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_gen++;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
    ws_ui_reject[6]++;
}

/* The first walked node with key, or -1. */
int find_node(u32 key) {
    const int n = ws_ui_prepass_node_count;
    // Sorting is put off until a lookup needs it and then reused for the rest of the list, so
    // checking a node costs a binary search.
    if (s_order_gen != ws_ui_prepass_gen || s_order_count != n) {
        std::iota(s_order, s_order + n, (u16)0);
        std::sort(s_order, s_order + n, [](u16 a, u16 b) { return ws_ui_prepass_order_cmp(a, b) < 0; });
        s_order_gen = ws_ui_prepass_gen;
        s_order_count = n;
    }
    // Equal keys are sorted by index, so the lower bound lands on the node that was walked first.
    const u16 *at = std::lower_bound(s_order, s_order + n, key,
                                     [](u16 i, u32 k) { return ws_ui_prepass_nodes[i].key < k; });
    return at != s_order + n && ws_ui_prepass_nodes[*at].key == key ? *at : -1;
}

} // namespace

extern "C" {

// Writes a fragment of JSON members without the enclosing braces and returns the summed length.
// Both loops stop while there is still room for one more entry, so a small buffer gives shorter
// arrays; compare the item count with "n" to notice that.
int psx_ws_ui_groups_json(char *buf, int size) {
    int len = 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    i32 base = 0;
    if (!ws_local_viewport_layout(&base, nullptr, nullptr, nullptr)) base = 0;
    const int active = ws_auto_ui_squash && ws_xnum != ws_xden;
    len += ws_json_append(buf, size, len,
             "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
             "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
             "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
             "\"enclosed_parts\":%u,\"n\":%u,",
             active, ws_auto_ui_squash, ws_auto_ui_dense, ws_ui_prepass_rank == 0xFFFF ? -1 : (int)ws_ui_prepass_rank,
             base, d.width ? d.width : 320, 24, ws_ui_reject[0], ws_ui_reject[1], ws_ui_reject[2], ws_ui_reject[3],
             ws_ui_reject[4], ws_ui_reject[5], ws_ui_reject[6], ws_ui_stale_why[1], ws_ui_stale_why[2],
             ws_ui_stale_why[3], ws_ui_stale_why[4], ws_ui_stale_why[5], ws_ui_stale_addr, ws_ui_reject[7],
             ws_ui_reject[8], (unsigned)ws_ui_prepass_item_count);
    len += ws_json_append(buf, size, len, "\"rank_dropped\":[");
    for (int i = 0; i < ws_ui_rankdrop_count && len < size - 120; i++) {
        const WsUiRankDrop &r = ws_ui_rankdrop[i];
        len += ws_json_append(buf, size, len, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "",
                 r.command, r.rank, r.x, r.width, r.y, r.height);
    }
    len += ws_json_append(buf, size, len, "],\"items\":[");
    for (int i = 0; i < ws_ui_prepass_item_count && len < size - 220; i++) {
        const WsUiItem &it = ws_ui_prepass_items[i];
        // Reports the same 24-line band that group_key() mixes into the key, so a reader can see
        // why two items did or did not join.
        const i32 mid = it.box_y + it.box_height / 2;
        len += ws_json_append(buf, size, len,
                 "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                 "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                 i ? "," : "", (unsigned)i, it.command, it.group_key, it.group, it.x, it.width, it.box_y, it.box_height,
                 mid < 0 ? 0u : (unsigned)((mid / 24) & 31), it.command < 0x60 ? 1u : 2u, it.anchor_x, it.key);
    }
    len += ws_json_append(buf, size, len, "]");
    return len;
}

// The index breaks ties, which makes this a strict total order. Without it an unstable sort could
// put a later duplicate first and find_node() would return the wrong node.
int ws_ui_prepass_order_cmp(int a, int b) {
    const u32 ka = ws_ui_prepass_nodes[a].key, kb = ws_ui_prepass_nodes[b].key;
    if (ka != kb) return ka < kb ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Joins items into groups with a union-find forest and gives each group one anchor, so its parts
// move together. Coordinates and anchors are relative to the view. An empty list or a view without
// width leaves the entries untouched.
void ws_ui_group_assign(WsUiGroupEntry *e, int count, int vw, int dense, int in_place) {
    if (count <= 0 || vw <= 0) return;
    if (dense) {
        for (int i = 0; i < count; i++)
            e[i].anchor = vw / 2, e[i].group = (u32)i;
        return;
    }
    std::vector<int> parent((size_t)count);
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](int i) {
        // Path halving: each step points a node at its grandparent, which keeps the chains short
        // over the pairwise loop.
        while (parent[(size_t)i] != i)
            i = parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
        return i;
    };
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++) {
            const WsUiGroupEntry &a = e[i], &b = e[j];
            const i32 gx = gap(a.x, a.x + a.width, b.x, b.x + b.width);
            const i32 gy = gap(a.y, a.y + a.height, b.y, b.y + b.height);
            const bool overlap_x = a.x < b.x + b.width && b.x < a.x + a.width;
            // Three ways to join: overlapping columns at most 4 lines apart, equal keys under 25
            // pixels apart, or neighbours in the list that are close both ways. Glyphs at 10 to 18
            // and 40 to 48 are 22 apart, so they join if their keys match.
            if ((overlap_x && gy <= 4) || (a.group_key == b.group_key && gx < 25) || (j == i + 1 && gx < 25 && gy < 5)) {
                const int ra = root(i), rb = root(j);
                // The lower index becomes the root, so a group's number is the index of its first
                // member whatever order the pairs joined in.
                if (ra != rb) parent[(size_t)std::max(ra, rb)] = std::min(ra, rb);
            }
        }
    std::vector<i32> x0((size_t)count, 0), x1((size_t)count, 0);
    std::vector<u8> seen((size_t)count, 0);
    for (int i = 0; i < count; i++) {
        const size_t r = (size_t)root(i);
        if (!seen[r]) x0[r] = e[i].x, x1[r] = e[i].x + e[i].width, seen[r] = 1;
        else x0[r] = std::min(x0[r], e[i].x), x1[r] = std::max(x1[r], e[i].x + e[i].width);
    }
    for (int i = 0; i < count; i++) {
        const size_t r = (size_t)root(i);
        e[i].group = (u32)r;
        // In-place mode anchors a group at its own centre. Otherwise the sum is six times the
        // centre, which avoids fractions: in a view of 320, a group from 10 to 60 gives 210, below
        // 640, and anchors at 0; 130 to 190 gives 960 and anchors at 160; 250 to 310 gives 1680,
        // above 1280, and anchors at 320.
        e[i].anchor = in_place ? x0[r] + (x1[r] - x0[r]) / 2 : thirds(3 * (i64)x0[r] + 3 * (i64)x1[r], vw);
    }
}

// The old classification is cleared before the test for whether squashing applies, so switching it
// off or going to native 4:3 cannot leave the last list's items in force.
void gpu_ws_prepass_linked_list(u32 head) {
    ws_ui_prepass_gen++;
    clear_items();
    ws_ui_prepass_node_count = 0;
    std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    ws_ui_rankdrop_count = 0;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43()) return;

    Walk wk;
    wk.v = view_now();
    GpuDrawArea area;
    gpu_get_draw_area(&area);
    wk.area_left = area.left;
    wk.area_right = area.right;
    u32 node = psx_mod_gpu_dma_resolve_address(head);
    for (;;) {
        // The cap also ends a list that links back into itself. A partly recorded list could not
        // be checked against the walker, so the whole classification is dropped.
        if (ws_ui_prepass_node_count >= WS_UI_NODE_CAP) {
            ws_ui_reject[4]++;
            clear_items();
            ws_ui_prepass_node_count = 0;
            ws_ui_prepass_gen++;
            return;
        }
        const u32 h = psx_read_word(node);
        const u32 n = h >> 24;
        // The word count is the top byte of the header, at most 255, so any payload fits.
        u32 payload[255];
        for (u32 i = 0; i < n; i++)
            payload[i] = psx_read_word(psx_mod_gpu_dma_resolve_address(node + 4 + 4 * i));
        WsUiNode &rec = ws_ui_prepass_nodes[ws_ui_prepass_node_count++];
        rec = {psx_gpu_packet_key(node), h, n, ws_packet_hash(payload, (int)n)};
        ws_ui_prepass_gen++;
        // An empty node marks the step to the next ordering-table slot. The first one wraps the
        // rank from 0xFFFF to 0.
        if (n == 0) {
            wk.node_rank = (u16)(wk.node_rank + 1);
        } else {
            for (u32 at = 0; at < n;) {
                const u32 c = payload[at];
                const int count = gpu_gp0_command_word_count((int)(c >> 24));
                const u32 op = c >> 24;
                // Stops reading this node at a command of unknown length, at an image upload,
                // whose data words would be misread as commands, or at a command running past the
                // node's end. The walk goes on with the next node.
                if (count <= 0 || (op >= 0xA0 && op <= 0xBF) || at + (u32)count > n) break;
                if (wk.node_rank != 0xFFFF) {
                    // Any polygon, line or rectangle raises the top rank, even one that classify()
                    // refuses. If the front-most slot holds only refused shapes, nothing is kept
                    // from the slots behind it.
                    if (op >= 0x20 && op <= 0x7F && (wk.top_rank == 0xFFFF || wk.node_rank > wk.top_rank))
                        wk.top_rank = wk.node_rank;
                    classify(wk, payload + at, node + 4 + 4 * at);
                }
                // Follows the horizontal draw-area limits as the list changes them, so that
                // full_area describes the area in force when each packet is drawn.
                if (op == 0xE3) wk.area_left = (i32)(c & 0x3FFu);
                if (op == 0xE4) wk.area_right = (i32)(c & 0x3FFu);
                at += (u32)count;
            }
        }
        if ((h & 0xFFFFFFu) == 0xFFFFFFu) break;
        node = psx_mod_gpu_dma_resolve_address(h & 0xFFFFFFu);
    }
    if (ws_ui_prepass_item_count == 0) return;
    if (wk.top_rank == 0xFFFF) {
        ws_ui_reject[5] = (u32)ws_ui_prepass_item_count;
        clear_items();
        return;
    }
    finish(wk.v, wk.top_rank);
    publish_to_gpu();
}

// Compares the whole header word, so a changed link is caught as well as a changed size.
void gpu_ws_validate_linked_list_header(u32 node, u32 header) {
    if (ws_ui_prepass_item_count == 0) return;
    const u32 key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(node));
    const int i = find_node(key);
    if (i < 0) discard(2, key);
    else if (ws_ui_prepass_nodes[i].header != header) discard(3, key);
}

// Checks the contents too. The count is tested before the hash so that the two faults are reported
// under different reasons.
void gpu_ws_validate_linked_list_node(u32 node, u32 count) {
    if (ws_ui_prepass_item_count == 0) return;
    const u32 key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(node));
    const int i = find_node(key);
    if (i < 0) return discard(2, key);
    if (ws_ui_prepass_nodes[i].words != count) return discard(4, key);
    u32 payload[255];
    const u32 n = count > 255 ? 255 : count;
    for (u32 k = 0; k < n; k++)
        payload[k] = psx_read_word(psx_mod_gpu_dma_resolve_address(node + 4 + 4 * k));
    if (ws_packet_hash(payload, (int)n) != ws_ui_prepass_nodes[i].hash) discard(5, key);
}

// Finds the item for the packet being drawn, or null if it is not HUD. The result points into the
// shared table, so it must not be kept past the next prepass.
const void *ws_auto_ui_item(void) {
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43()) return nullptr;
    int words = 0;
    u32 source = 0;
    const u32 *buf = gpu_current_packet(&words, &source);
    if (source == 0xFFFFFFFFu) return nullptr;
    const u32 key = psx_gpu_packet_key(source);
    for (int i = 0; i < ws_ui_prepass_item_count; i++) {
        const WsUiItem &it = ws_ui_prepass_items[i];
        if (it.key != key) continue;
        // The address alone is not enough, as the words there may have been rewritten since the
        // prepass. A mismatch discards all items, not just this one, since the groups were
        // computed from the old contents.
        if (it.guard.words == (u32)words && it.guard.hash == ws_packet_hash(buf, words)) {
            ws_auto_ui_candidate_count++;
            return &it;
        }
        discard(1, key);
        return nullptr;
    }
    return nullptr;
}

// Forgets the current list but keeps the diagnostic counters. Moving the generation also makes
// find_node() sort again.
void ws_ui_prepass_reset(void) {
    clear_items();
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_gen++;
    ws_ui_prepass_rank = 0xFFFF;
}

} // extern "C"
