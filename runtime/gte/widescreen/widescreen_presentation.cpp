/* The render-pass copy of the layer's per-frame presentation state: a mod's extra pass runs guest
 * drawing code that tags, counts and latches as the frame did, and all of it is put back after. */
#include <cstring>

#include "widescreen_internal.h"

namespace {

/* What a render pass may change of the per-frame presentation state, kept while it runs. */
struct Presentation {
    WsPacketTag tags[WS_TAG_SLOTS];
    WsAnchorTag hud[WS_TAG_SLOTS], background[WS_TAG_SLOTS], reveal[WS_TAG_SLOTS], mask[WS_TAG_SLOTS];
    WsRadialMaskTag radial[WS_TAG_SLOTS];
    WsRepeatRectTag repeat[WS_REPEAT_SLOTS], feedback[WS_REPEAT_SLOTS];
    WsRoleTag roles[WS_TAG_SLOTS];
    WsUiPrepassEntry prepass[256];
    // The used length of the mirror above; entries beyond it hold whatever an earlier save left
    // there.
    int prepass_count;
    WsUiNode nodes[WS_UI_NODE_CAP];
    int node_count;
    u16 rank;
    int dense;
    u32 background_frame;
    int background_used;
    u32 tag_stamp, gte_frame, gte_count, gte_prev_verts, gte_stamp, world3d_stamp, sust_world3d_stamp;
    // Raw bytes, because the latch's type is private to its own file. That file asserts at compile
    // time that the latch fits.
    unsigned char latch[WS_SCENE_LATCH_BYTES];
    WsSceneHold hold;
    u32 fmv_frame;
    int fmv_cached;
    u8 split_left_age, split_right_age;
    WsSplitTrace split_this;
    u16 split_w, split_h;
};
// There is one copy, so passes cannot nest: a second save before the restore replaces the first.
Presentation s_saved;

// Taking both arrays by reference makes a difference in length or element type a compile error,
// and the size comes from the target. The bytes are copied as they are, so the element types must
// stay trivially copyable.
template <class T, size_t N> void copy_table(T (&to)[N], const T (&from)[N]) { std::memcpy(to, from, sizeof to); }


} // namespace

extern "C" {

// Must run before the pass draws anything. A field added here also has to be added to one of the
// two restore functions, or the pass's value will leak into the frame.
void ws_pass_presentation_save(void) {
    Presentation &p = s_saved;
    copy_table(p.tags, ws_tags);
    copy_table(p.hud, ws_hud_anchor_tags);
    copy_table(p.background, ws_background_tags);
    copy_table(p.reveal, ws_reveal_clear_tags);
    copy_table(p.mask, ws_screen_mask_tags);
    copy_table(p.radial, ws_radial_screen_mask_tags);
    copy_table(p.repeat, ws_repeat_rect_tags);
    copy_table(p.feedback, ws_feedback_rect_tags);
    copy_table(p.roles, ws_primitive_roles);
    // The count is capped at the table's size before it is stored, so the restore can use it as
    // the copy length without another upper check. Only the entries in use are copied.
    p.prepass_count = ws_ui_prepass_count < 256 ? ws_ui_prepass_count : 256;
    std::memcpy(p.prepass, ws_ui_prepass, sizeof(WsUiPrepassEntry) * (size_t)(p.prepass_count > 0 ? p.prepass_count : 0));
    p.node_count = ws_ui_prepass_node_count < WS_UI_NODE_CAP ? ws_ui_prepass_node_count : WS_UI_NODE_CAP;
    std::memcpy(p.nodes, ws_ui_prepass_nodes, sizeof(WsUiNode) * (size_t)(p.node_count > 0 ? p.node_count : 0));
    p.rank = ws_ui_prepass_rank;
    p.dense = ws_auto_ui_dense;
    p.background_frame = ws_background_tag_frame;
    p.background_used = ws_background_tags_used;
    p.tag_stamp = ws_last_tag_stamp;
    p.gte_frame = ws_gte_frame;
    p.gte_count = ws_gte_count;
    p.gte_prev_verts = ws_gte_prev_verts;
    p.gte_stamp = ws_last_gte_stamp;
    p.world3d_stamp = ws_last_world3d_stamp;
    p.sust_world3d_stamp = ws_sust_world3d_stamp;
    ws_scene_latch_save(p.latch);
    p.hold = ws_scene_hold;
    p.fmv_frame = ws_fmv_frame_cache;
    p.fmv_cached = ws_fmv_cached;
    p.split_left_age = split_recent_left_age;
    p.split_right_age = split_recent_right_age;
    p.split_this = split_trace_this;
    p.split_w = split_recent_display_w;
    p.split_h = split_recent_display_h;
}

// Puts back the tables and the prepass results, then hands over to the scalar half. The saved copy
// is only read, so restoring again gives the same state.
void ws_pass_presentation_restore(void) {
    const Presentation &p = s_saved;
    copy_table(ws_tags, p.tags);
    copy_table(ws_hud_anchor_tags, p.hud);
    copy_table(ws_background_tags, p.background);
    copy_table(ws_reveal_clear_tags, p.reveal);
    copy_table(ws_screen_mask_tags, p.mask);
    copy_table(ws_radial_screen_mask_tags, p.radial);
    copy_table(ws_repeat_rect_tags, p.repeat);
    copy_table(ws_feedback_rect_tags, p.feedback);
    copy_table(ws_primitive_roles, p.roles);
    // Entries past the saved count keep what the pass wrote, and the count set on the next line is
    // what hides them.
    std::memcpy(ws_ui_prepass, p.prepass, sizeof(WsUiPrepassEntry) * (size_t)p.prepass_count);
    ws_ui_prepass_count = p.prepass_count;
    std::memcpy(ws_ui_prepass_nodes, p.nodes, sizeof(WsUiNode) * (size_t)p.node_count);
    ws_ui_prepass_node_count = p.node_count;
    ws_ui_prepass_rank = p.rank;
    ws_auto_ui_dense = p.dense;
    ws_background_tag_frame = p.background_frame;
    ws_background_tags_used = p.background_used;
    split_trace_this = p.split_this;
    split_recent_display_w = p.split_w;
    split_recent_display_h = p.split_h;
    ws_pass_presentation_restore_scalars();
}

// Can be called alone to undo stamps, counters and the scene decision while leaving tags, prepass
// nodes and the split trace as they now stand.
void ws_pass_presentation_restore_scalars(void) {
    const Presentation &p = s_saved;
    ws_last_tag_stamp = p.tag_stamp;
    // Frame, count and previous count describe one tally and belong together. If the pass's
    // projections stayed in it, a 2D frame could reach the 48 vertices that
    // psx_ws_note_gte_project takes as 3D.
    ws_gte_frame = p.gte_frame;
    ws_gte_count = p.gte_count;
    ws_gte_prev_verts = p.gte_prev_verts;
    ws_last_gte_stamp = p.gte_stamp;
    ws_last_world3d_stamp = p.world3d_stamp;
    ws_sust_world3d_stamp = p.sust_world3d_stamp;
    ws_scene_latch_restore(p.latch);
    ws_scene_hold = p.hold;
    // The frame number and the cached answer form a pair: movie_test trusts the answer whenever
    // the number matches the current frame.
    ws_fmv_frame_cache = p.fmv_frame;
    ws_fmv_cached = p.fmv_cached;
    split_recent_left_age = p.split_left_age;
    split_recent_right_age = p.split_right_age;
}

} // extern "C"
