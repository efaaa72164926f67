/* Primitive tags: what hooks say about packets of the display list (HUD anchors, backgrounds,
 * masks, repeats, roles), keyed by the packet's guest address and guarded by its content so a
 * slot the game reuses for something else is not taken for the tagged packet. Also the
 * ordering-table rank the linked-list walker keeps. */
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "widescreen_internal.h"

// Hooks write tags into fixed hash tables, and the drawing side later asks about the packet that
// gpu_current_packet reports. Most taggers read the packet from guest memory, check its shape and
// store a key, the frame number and a hash of its words; a lookup then wants the same key, a stamp
// at most two frames old and, where a guard is kept, the same words. Sprite tags and roles have no
// guard and rest on key and age. Anchor, mask and repeat tags are keyed by the first command word,
// at node + 4, whereas screen tags are keyed by the node header, which is why some lookups use
// source - 4. Tags are not removed one by one: they go stale, are replaced, or go in a reset.
WsPacketTag ws_tags[WS_TAG_SLOTS];
WsAnchorTag ws_hud_anchor_tags[WS_TAG_SLOTS], ws_background_tags[WS_TAG_SLOTS], ws_reveal_clear_tags[WS_TAG_SLOTS],
    ws_screen_mask_tags[WS_TAG_SLOTS];
WsRadialMaskTag ws_radial_screen_mask_tags[WS_TAG_SLOTS];
// The feedback table reuses the repeat type, with value 1 as a plain mark.
WsRepeatRectTag ws_repeat_rect_tags[WS_REPEAT_SLOTS], ws_feedback_rect_tags[WS_REPEAT_SLOTS];
WsRoleTag ws_primitive_roles[WS_TAG_SLOTS];
WsTagStats ws_hud_tag_stats, ws_background_tag_stats;
int ws_background_tags_used;
u32 ws_background_tag_frame;
u16 gp0_ot_rank = 0xFFFF;
u32 ws_last_tag_stamp = (u32)-1000; /* long ago: no sprite tag seen */

namespace {

u32 frame_now() { return s_frame_count; }
// Unsigned subtraction keeps this right when the frame counter wraps: stamp 0xFFFFFFFF at frame 1
// gives 2, still fresh. A stamp ahead of the frame gives a huge number and counts as stale.
bool fresh(u32 frame, u32 stamp) { return frame - stamp <= 2u; }

template <class T> bool slot_empty(const T &e) { return !e.used; }
// Packet and role tags use key 0 as the empty mark, so their taggers must turn key 0 away before
// inserting.
template <> bool slot_empty(const WsPacketTag &e) { return e.key == 0; }
template <> bool slot_empty(const WsRoleTag &e) { return e.key == 0; }

/* The first probed slot that is empty or holds key; else the last of the later probes that is
 * at least 3 frames old; else the home slot. */
template <class T> T *probe_insert(T *table, u32 slots, int probes, u32 key, u32 frame) {
    // slots must be a power of two for the mask to act as a remainder. Insert and find must
    // compute the home slot alike, as must the lookups that walk ws_tags and the roles by hand.
    const u32 home = (key >> 2) & (slots - 1);
    for (int i = 0; i < probes; i++) {
        T &e = table[(home + i) & (slots - 1)];
        // Entries are replaced in place, not emptied singly, so the key cannot lie behind an empty
        // slot and stopping at the first one makes no duplicate.
        if (slot_empty(e) || e.key == key) return &e;
    }
    T *victim = &table[home];
    for (int i = 1; i < probes; i++) {
        T &e = table[(home + i) & (slots - 1)];
        // Three frames is just past the limit in fresh, so a victim found here is a tag that
        // lookups already refuse. If there is none, the home slot is given up even when its tag is
        // still fresh.
        if (frame - e.stamp >= 3u) victim = &e;
    }
    return victim;
}

/* The first used slot holding key among the probes, else null. */
template <class T> const T *probe_find(const T *table, u32 slots, int probes, u32 key) {
    // Age is not checked, which lets the caller tell a stale tag from a missing one.
    const u32 home = (key >> 2) & (slots - 1);
    for (int i = 0; i < probes; i++) {
        const T &e = table[(home + i) & (slots - 1)];
        if (!slot_empty(e) && e.key == key) return &e;
    }
    return nullptr;
}

bool current_guard_matches(const WsPacketGuard &g, int n) {
    int words = 0;
    const u32 *buf = gpu_current_packet(&words, nullptr);
    // The hash may cover no more words than the current packet holds.
    if (n < 0 || n > words) return false;
    return g.words == (u32)n && g.hash == ws_packet_hash(buf, n);
}

// Background, mask, reveal, repeat and feedback tags are stored only under this condition; HUD
// anchors are also accepted while squash_in_force holds.
bool wide_native() { return ws_mode == 2 && ws_aspect_wider(); }
bool squash_in_force() { return ws_xnum != ws_xden; }
// The upper limit keeps node + 4 from wrapping to address 0.
bool node_ok(u32 node) { return (node & 3u) == 0 && node < 0xFFFFFFFCu; }

/* The packet after a node header, read and guarded; false when it cannot be read. */
struct NodePacket {
    // Twelve words is the longest command ws_hud_command_words accepts.
    u32 words[12];
    int n;
    WsPacketGuard guard;
};
bool read_node(u32 node, NodePacket &p) {
    if (!node_ok(node) || !ws_hud_command_words(node + 4, p.words, &p.n)) return false;
    ws_prepass_packet_guard(&p.guard, p.words, p.n);
    return true;
}

// The guard is written after the insert because the insert resets the whole entry. Any side is
// reduced to -1, 0 or 1.
bool store_anchor(WsAnchorTag *table, u32 key, int side, int projected, const WsPacketGuard &guard) {
    if (key == 0) return false;
    const u32 frame = frame_now();
    WsAnchorTag *e = ws_hud_anchor_insert_stored(table, key, frame);
    e->side = (i8)(side < 0 ? -1 : side > 0 ? 1 : 0);
    e->projected = (u8)(projected != 0);
    e->guard = guard;
    return true;
}

/* Anchor-table taggers share the read, the guard and the statistics. */
void tag_anchor(WsAnchorTag *table, WsTagStats *stats, u32 node, int side, int projected, bool allowed,
                bool (*shape)(const NodePacket &)) {
    if (stats) stats->requests++;
    NodePacket p;
    // The order matters: with allowed false no guest memory is read, and shape sees a packet that
    // has been read in full. A zero key also ends as a rejection.
    bool stored = allowed && read_node(node, p) && (!shape || shape(p)) &&
                  store_anchor(table, psx_gpu_packet_key(node + 4), side, projected, p.guard);
    if (!stats) return;
    if (stored)
        stats->last_tag_frame = frame_now();
    else
        stats->rejected++;
}

// The semi-transparent forms 0x66 and 0x67 are not accepted.
bool textured_var_rect(const NodePacket &p) { return (p.words[0] >> 24) == 0x64 || (p.words[0] >> 24) == 0x65; }
// The mask leaves out bit 25, the semi-transparency bit, so both 0x28 and 0x2A match.
bool mono_quad(u32 w) { return (w & 0xFD000000u) == 0x28000000u; }

// value must not be 0, since the lookup returns 0 for no tag.
void tag_repeat_table(WsRepeatRectTag *table, u32 node, i32 value, const NodePacket &p) {
    const u32 key = psx_gpu_packet_key(node + 4);
    if (key == 0) return;
    WsRepeatRectTag *e = ws_repeat_rect_tag_insert(table, key, frame_now());
    e->value = value;
    e->guard = p.guard;
}

// Side and world arrive in separate calls and share an entry, so the entry is not reset as in the
// other tables. The half not being set survives if the same packet was tagged earlier in this
// frame, and is zeroed otherwise, so nothing carries over from another packet or an older frame.
void role_tag(u32 packet, int side, int world, bool set_side) {
    const u32 key = psx_gpu_packet_key(packet);
    if (key == 0) return;
    const u32 frame = frame_now();
    WsRoleTag *e = probe_insert(ws_primitive_roles, WS_TAG_SLOTS, WS_ROLE_PROBES, key, frame);
    // Must be worked out before key and stamp are overwritten below.
    const bool same = e->key == key && e->stamp == frame;
    e->key = key;
    e->stamp = frame;
    if (set_side) {
        e->side = (i8)(side < 0 ? -1 : side > 0 ? 1 : 0);
        if (!same) e->world = 0;
    } else {
        e->world = (u8)(world != 0);
        if (!same) e->side = 0;
    }
}

} // namespace

extern "C" {

// An FNV-1a loop over the bytes, lowest byte of each word first. The word count is mixed in last,
// so the length takes part in the hash as well as the content.
u64 ws_packet_hash(const u32 *words, int n) {
    const u64 prime = 0x100000001b3ull;
    u64 h = 0x14650fb0739d0383ull;
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 4; b++)
            h = (h ^ ((words[i] >> (8 * b)) & 0xFFu)) * prime;
    return (h ^ (u64)(u32)n) * prime;
}

void ws_prepass_packet_guard(WsPacketGuard *out, const u32 *words, int n) {
    out->words = (u32)n;
    out->hash = ws_packet_hash(words, n);
}

// Reads the whole drawing command at addr, or returns 0 without touching words or out_n. The
// memory may be RAM or the mod GPU DMA window, but the command must fit in it entirely.
int ws_hud_command_words(u32 addr, u32 words[12], int *out_n) {
    if (addr & 3u) return 0;
    // Drops the segment bits for the RAM test: 0x80010000 becomes 0x00010000.
    const u32 masked = addr & 0x1FFFFFFCu;
    const bool in_ram = masked <= g_psx_ram_size - 4u;
    if (!in_ram && !psx_mod_gpu_dma_memory_contains(addr, 4)) return 0;
    const u32 first = psx_read_word(addr);
    // The signed comparison rejects two ranges at once: opcodes below 0x20, and those from 0x80
    // up, which are negative. What remains is polygons, lines and rectangles.
    if ((i32)first < 0x20000000) return 0;
    const int n = gpu_gp0_command_word_count((int)(first >> 24));
    if (n <= 0 || n > 12) return 0;
    const u32 bytes = 4u * (u32)n;
    // The first test covered one word. In 2 MB of RAM a five-word command at 0x1FFFFC passes it,
    // but would end at 0x200010 and is refused here.
    const bool fits_ram = in_ram && masked + bytes <= g_psx_ram_size;
    if (!fits_ram && !psx_mod_gpu_dma_memory_contains(addr, bytes)) return 0;
    words[0] = first;
    for (int i = 1; i < n; i++)
        words[i] = psx_read_word(addr + 4u * (u32)i);
    *out_n = n;
    return 1;
}

// Clears the slot before filling it, so nothing of a replaced tag remains. The caller still has to
// set the guard, without which the lookup cannot match.
WsAnchorTag *ws_hud_anchor_insert_stored(WsAnchorTag *table, u32 key, u32 frame) {
    WsAnchorTag *e = probe_insert(table, WS_TAG_SLOTS, WS_TAG_PROBES, key, frame);
    *e = WsAnchorTag{};
    e->key = key;
    e->stamp = frame;
    e->used = 1;
    return e;
}

WsRepeatRectTag *ws_repeat_rect_tag_insert(WsRepeatRectTag *table, u32 key, u32 frame) {
    WsRepeatRectTag *e = probe_insert(table, WS_REPEAT_SLOTS, WS_TAG_PROBES, key, frame);
    *e = WsRepeatRectTag{};
    e->key = key;
    e->stamp = frame;
    e->used = 1;
    return e;
}

// Returns 1 for a match, 0 for no entry, -1 for a stale one and -2 when the packet's words have
// changed. The negative results are true in a condition, so callers compare with 1. The outputs
// are written on a match only.
int ws_hud_anchor_lookup_result_ex(const WsAnchorTag *table, u32 key, int n, u32 frame, i32 *out_side,
                                   i32 *out_projected) {
    const WsAnchorTag *e = probe_find(table, WS_TAG_SLOTS, WS_TAG_PROBES, key);
    if (!e) return 0;
    if (!fresh(frame, e->stamp)) return -1;
    if (!current_guard_matches(e->guard, n)) return -2;
    if (out_side) *out_side = e->side;
    if (out_projected) *out_projected = e->projected;
    return 1;
}

// Stale, changed and missing tags all give 0 here, unlike in the anchor lookup.
int ws_repeat_rect_tag_lookup(const WsRepeatRectTag *table, u32 key, int n, u32 frame) {
    const WsRepeatRectTag *e = probe_find(table, WS_REPEAT_SLOTS, WS_TAG_PROBES, key);
    if (!e || !fresh(frame, e->stamp) || !current_guard_matches(e->guard, n)) return 0;
    return e->value;
}

void psx_ws_sprite_tag(CPUState *cpu) {
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu || !cpu->read32) return;
    // Register 4 is a0, the hooked routine's first argument, taken as the packet address.
    const u32 key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0) return;
    const u32 frame = frame_now();
    WsPacketTag *e = probe_insert(ws_tags, WS_TAG_SLOTS, WS_TAG_PROBES, key, frame);
    *e = WsPacketTag{};
    e->key = key;
    e->stamp = frame;
    // The low half is taken as signed: 0xFFF0 gives an anchor of -16.
    e->anchor_x = (i16)(cpu->read32(ws_anchor_addr) & 0xFFFFu);
    e->kind = WS_TAG_SPRITE;
    ws_last_tag_stamp = frame;
}

void gpu_ws_tag_hud_prim(u32 node, int side) {
    tag_anchor(ws_hud_anchor_tags, &ws_hud_tag_stats, node, side, 0, wide_native() || squash_in_force(), nullptr);
}

void gpu_ws_tag_hud_prim_projected(u32 node, int side) {
    tag_anchor(ws_hud_anchor_tags, &ws_hud_tag_stats, node, side, 1, wide_native() || squash_in_force(), nullptr);
}

void gpu_ws_tag_background_prim(u32 node) {
    // tag_anchor returns nothing, so an unchanged rejection count is how success is recognised
    // below.
    const u32 before = ws_background_tag_stats.rejected;
    tag_anchor(ws_background_tags, &ws_background_tag_stats, node, 0, 0, wide_native(), [](const NodePacket &p) {
        const u32 w = p.words[0], op = w >> 24;
        // Polygons with the semi-transparency bit clear, or an opaque textured rectangle of free
        // size.
        return (op >= 0x20 && op <= 0x3F && !((w >> 25) & 1u)) || op == 0x64 || op == 0x65;
    });
    if (ws_background_tag_stats.rejected == before) {
        ws_background_tags_used = 1;
        ws_background_tag_frame = frame_now();
    }
}

void gpu_ws_tag_black_reveal_rect(u32 node) {
    tag_anchor(ws_reveal_clear_tags, nullptr, node, 0, 0, wide_native(), textured_var_rect);
}

void gpu_ws_tag_screen_mask_quad(u32 node) {
    // Five words are the command with its colour and four vertices. ws_packet_tag_value asks for
    // this same length.
    tag_anchor(ws_screen_mask_tags, nullptr, node, 0, 0, wide_native(),
               [](const NodePacket &p) { return p.n == 5 && mono_quad(p.words[0]); });
}

void gpu_ws_tag_repeat_rect(u32 node, int period) {
    NodePacket p;
    if (!wide_native() || period < 1 || period > 4096 || !read_node(node, p) || !textured_var_rect(p)) return;
    const int u = (int)(p.words[2] & 0xFFu), w = (int)(p.words[3] & 0xFFFFu), h = (int)(p.words[3] >> 16);
    // A tile must stay within the 256 texels of a texture page row: u = 192 with w = 64 just fits,
    // u = 200 with w = 64 does not.
    if (w < 1 || w > 256 || h < 1 || h > 511 || u + w > 256) return;
    tag_repeat_table(ws_repeat_rect_tags, node, period, p);
}

void gpu_ws_tag_feedback_rect(u32 node) {
    NodePacket p;
    if (!wide_native() || !read_node(node, p)) return;
    const u32 op = p.words[0] >> 24;
    // Takes in the semi-transparent rectangles that the repeat tag refuses.
    if (op < 0x64 || op > 0x67) return;
    tag_repeat_table(ws_feedback_rect_tags, node, 1, p);
}

void gpu_ws_tag_radial_screen_mask_quad(u32 node, float scale) {
    NodePacket p;
    if (!wide_native() || !read_node(node, p)) return;
    const u32 shape = p.words[0] & 0xFD000000u;
    // A flat quad takes five words; a shaded one takes eight, with a colour for each vertex.
    if (!((p.n == 5 && shape == 0x28000000u) || (p.n == 8 && shape == 0x38000000u))) return;
    // The isfinite test is what stops a NaN, for which both comparisons are false.
    if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
    const u32 key = psx_gpu_packet_key(node + 4);
    if (key == 0) return;
    const u32 frame = frame_now();
    WsRadialMaskTag *e = probe_insert(ws_radial_screen_mask_tags, WS_TAG_SLOTS, WS_TAG_PROBES, key, frame);
    *e = WsRadialMaskTag{};
    e->key = key;
    e->stamp = frame;
    e->used = 1;
    e->guard = p.guard;
    e->scale = scale;
}

// The returned entry lies in the table, so it should be filled in at once: a later insert may take
// the slot. Null means no tag was stored.
WsPacketTag *ws_tag_screen_packet(u32 node, int anchor_x, int pitch, int tile_width) {
    NodePacket p;
    if (ws_mode == 0 || !read_node(node, p)) return nullptr;
    // Keyed by the node header itself, matching the source - 4 lookups.
    const u32 key = psx_gpu_packet_key(node);
    if (key == 0) return nullptr;
    const u32 frame = frame_now();
    WsPacketTag *e = probe_insert(ws_tags, WS_TAG_SLOTS, WS_TAG_PROBES, key, frame);
    *e = WsPacketTag{};
    e->key = key;
    e->stamp = frame;
    e->anchor_x = anchor_x;
    e->tile_pitch = pitch;
    e->tile_width = tile_width;
    e->kind = WS_TAG_SCREEN;
    e->guard = p.guard;
    return e;
}

void gpu_ws_tag_screen_prim(u32 node, int anchor_x) { ws_tag_screen_packet(node, anchor_x, 0, 0); }

void gpu_ws_tag_tiled_strip(u32 node, int anchor_x, int pitch, int tile_width) {
    // Tiles may have gaps but not overlap: width 64 with pitch 80 is accepted, with pitch 48
    // refused.
    if (tile_width < 1 || tile_width > 256 || pitch < tile_width || pitch > 4096) return;
    ws_tag_screen_packet(node, anchor_x, pitch, tile_width);
}

void gpu_ws_tag_stretched_prim(u32 node, int x0, int x1, int left_anchor, int right_anchor) {
    // Other screen tags leave both ends at 0, so a real span has to have x0 below x1.
    if (x0 >= x1) return;
    WsPacketTag *e = ws_tag_screen_packet(node, left_anchor, 0, 0);
    if (!e) return;
    e->span_x0 = x0;
    e->span_x1 = x1;
    e->span_left_anchor = left_anchor;
    e->span_right_anchor = right_anchor;
}

void gpu_ws_tag_hud_primitive(u32 packet, int side) { role_tag(packet, side, 0, true); }
// The role is looked up at source - 4, so packet here is the address of the node header.
void gpu_ws_tag_world_primitive(u32 packet, int world) { role_tag(packet, 0, world, false); }

// Finds the sprite or screen tag of the current packet. Source 0xFFFFFFFF means the packet did not
// come from guest memory and cannot have one.
const WsPacketTag *ws_prim_tag(void) {
    u32 source = 0;
    int n = 0;
    gpu_current_packet(&n, &source);
    if (ws_mode == 0 || source == 0xFFFFFFFFu) return nullptr;
    const u32 frame = frame_now();
    // The node header is tried first, then the command's own address, so a sprite hook may have
    // named either.
    const u32 keys[2] = {psx_gpu_packet_key(source - 4u), psx_gpu_packet_key(source)};
    for (int attempt = 0; attempt < 2; attempt++) {
        const u32 key = keys[attempt];
        if (key == 0) continue;
        const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
        for (int i = 0; i < WS_TAG_PROBES; i++) {
            const WsPacketTag &e = ws_tags[(home + i) & (WS_TAG_SLOTS - 1)];
            // A stale entry does not end the search; the remaining probes and the second key are
            // still tried.
            if (e.key != key || !fresh(frame, e.stamp)) continue;
            if (e.kind == WS_TAG_SPRITE) return &e;
            // Screen tags count under the header key alone, in mode 1 and with unchanged words.
            if (e.kind == WS_TAG_SCREEN && attempt == 0 && ws_mode == 1 && current_guard_matches(e.guard, n))
                return &e;
        }
    }
    return nullptr;
}

int psx_ws_prim_is_tagged(void) { return ws_prim_tag() != nullptr; }

// Narrower than ws_prim_tag: it skips sprite tags and gives nothing unless the picture is being
// squashed and not presented in native 4:3.
const WsPacketTag *ws_screen_tag(void) {
    if (ws_mode != 1 || !squash_in_force() || gpu_ws_present_native_43()) return nullptr;
    u32 source = 0;
    int n = 0;
    gpu_current_packet(&n, &source);
    if (source == 0xFFFFFFFFu) return nullptr;
    const u32 key = psx_gpu_packet_key(source - 4u);
    if (key == 0) return nullptr;
    const u32 frame = frame_now(), home = (key >> 2) & (WS_TAG_SLOTS - 1);
    for (int i = 0; i < WS_TAG_PROBES; i++) {
        const WsPacketTag &e = ws_tags[(home + i) & (WS_TAG_SLOTS - 1)];
        if (e.key == key && e.kind == WS_TAG_SCREEN && fresh(frame, e.stamp) && current_guard_matches(e.guard, n))
            return &e;
    }
    return nullptr;
}

// The outputs keep their old values when there is no tag.
int ws_screen_tag_fields(i32 *anchor, i32 *pitch, i32 *tile_width) {
    const WsPacketTag *t = ws_screen_tag();
    if (!t) return 0;
    if (anchor) *anchor = t->anchor_x;
    if (pitch) *pitch = t->tile_pitch;
    if (tile_width) *tile_width = t->tile_width;
    return 1;
}

int ws_packet_tag_value(int kind) {
    int n = 0;
    u32 source = 0;
    gpu_current_packet(&n, &source);
    if (source == 0xFFFFFFFFu) return 0;
    const u32 frame = frame_now();
    if (kind == WS_PACKET_SCREEN_MASK) {
        const u32 key = psx_gpu_packet_key(source);
        // Handled before the RAM test so that masks in the mod DMA window are found too. The
        // length is fixed at 5, so a longer current packet is compared by its first five words.
        return key && ws_hud_anchor_lookup_result_ex(ws_screen_mask_tags, key, 5, frame, nullptr, nullptr) == 1;
    }
    // The other tables are keyed by a guest RAM address only.
    if ((source & 3u) || (source & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    const u32 key = psx_gpu_packet_key(source);
    if (key == 0) return 0;
    switch (kind) {
    case WS_PACKET_REVEAL_CLEAR:
        return ws_hud_anchor_lookup_result_ex(ws_reveal_clear_tags, key, n, frame, nullptr, nullptr) == 1;
    case WS_PACKET_REPEAT:
        // Returns the period itself; the other kinds answer 0 or 1.
        return ws_repeat_rect_tag_lookup(ws_repeat_rect_tags, key, n, frame);
    case WS_PACKET_FEEDBACK:
        return ws_repeat_rect_tag_lookup(ws_feedback_rect_tags, key, n, frame) != 0;
    default:
        return 0;
    }
}

// A packet that was given just a side has world 0, the same answer as no tag.
int ws_tagged_world_primitive(void) {
    u32 source = 0;
    gpu_current_packet(nullptr, &source);
    if (source == 0xFFFFFFFFu) return 0;
    const u32 key = psx_gpu_packet_key(source - 4u);
    if (key == 0) return 0;
    const u32 frame = frame_now();
    const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
    for (int i = 0; i < WS_ROLE_PROBES; i++) {
        const WsRoleTag &e = ws_primitive_roles[(home + i) & (WS_TAG_SLOTS - 1)];
        if (e.key == key && fresh(frame, e.stamp)) return e.world;
    }
    return 0;
}

int ws_explicit_hud_anchor_ex(i32 *out_side, i32 *out_projected) {
    u32 source = 0;
    int n = 0;
    gpu_current_packet(&n, &source);
    // Tagging reads 1 to 12 words, so a packet of another length cannot match.
    if (source == 0xFFFFFFFFu || n < 1 || n > 12 || (source & 3u)) return 0;
    const u32 masked = source & 0x1FFFFFFFu;
    if (masked >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(masked, 4)) return 0;
    const u32 key = psx_gpu_packet_key(masked);
    if (key == 0) return 0;
    const u32 frame = frame_now();
    const int r = ws_hud_anchor_lookup_result_ex(ws_hud_anchor_tags, key, n, frame, out_side, out_projected);
    // Changed and stale tags are counted apart; a packet without an entry changes no counter.
    if (r == -2) ws_hud_tag_stats.mismatches++;
    if (r == -1) ws_hud_tag_stats.stale++;
    if (r != 1) return 0;
    ws_hud_tag_stats.hits++;
    ws_hud_tag_stats.last_hit_frame = frame;
    return 1;
}

int ws_tagged_anchor(i32 *out_x) {
    if (!squash_in_force() || gpu_ws_present_native_43()) return 0;
    u32 source = 0;
    gpu_current_packet(nullptr, &source);
    // An explicit HUD anchor takes precedence, so such a packet reports no anchor here. The
    // question goes through the counting lookup and therefore moves the HUD hit, stale and
    // mismatch counters.
    if (source == 0xFFFFFFFFu || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    const WsPacketTag *t = ws_prim_tag();
    if (!t) return 0;
    if (out_x) *out_x = t->anchor_x;
    return 1;
}

void gpu_ws_get_tag_stats(WsTagStats *hud, WsTagStats *background) {
    if (hud) *hud = ws_hud_tag_stats;
    if (background) *background = ws_background_tag_stats;
}

// No statistics are kept for roles, so both results are zeroed.
void gpu_ws_get_role_stats(WsTagStats *a, WsTagStats *b) {
    if (a) *a = WsTagStats{};
    if (b) *b = WsTagStats{};
}

// Empties the guarded tables other than ws_tags. ws_tags, the roles and the statistics keep their
// contents.
void ws_tags_reset(void) {
    std::memset(ws_hud_anchor_tags, 0, sizeof ws_hud_anchor_tags);
    std::memset(ws_background_tags, 0, sizeof ws_background_tags);
    std::memset(ws_reveal_clear_tags, 0, sizeof ws_reveal_clear_tags);
    std::memset(ws_screen_mask_tags, 0, sizeof ws_screen_mask_tags);
    std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
    std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
    std::memset(ws_feedback_rect_tags, 0, sizeof ws_feedback_rect_tags);
    ws_background_tags_used = 0;
}

// The argument is ignored; tags and the 2D background state are reset together.
void ws_reset_frame_state(u32) {
    ws_tags_reset();
    ws_bg2d_reset();
}

/* Ordering-table rank: the empty nodes passed since the list began, the first being rank 0. */
void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_set_gp0_linked_list_node(u32, u32 count) {
    // From 0xFFFF the first empty node wraps to 0. Nodes with counts 0, 4, 0 get ranks 0, 0, 1, so
    // a packet carries the rank of the last empty node before it.
    if (count == 0) gp0_ot_rank = (u16)(gp0_ot_rank + 1);
}
// Cut to 16 bits, so both 0xFFFF and -1 restore the state before the first empty node.
void gpu_ws_restore_linked_list_rank(int rank) { gp0_ot_rank = (u16)rank; }

} // extern "C"
