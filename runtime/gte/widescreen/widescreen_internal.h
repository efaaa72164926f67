/* The widescreen layer's private state, shared by its units: the configuration statics the setters
 * write, the movie cache and retained decision of the scene decision, and the small numeric helpers
 * the margins, hooks and backdrop share. Nothing outside runtime/gte includes this file.
 *
 * The layer is split so that a test binary can stand in for the GPU-facing side (layout) or the
 * GTE-facing side (scene) with its own fakes: widescreen_layout.cpp defines only what the GPU reads,
 * widescreen_scene.cpp only what the GTE and the per-frame decision need, and every other unit
 * refers to those two by name alone. */
#ifndef PSX_WIDESCREEN_INTERNAL_H
#define PSX_WIDESCREEN_INTERNAL_H

#include "gpu_widescreen.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Configuration (widescreen_modes.cpp) ------------------------------------------- */
extern int ws_cfg_num, ws_cfg_den; /* configured aspect; both positive */
extern u32 ws_anchor_addr;
extern int ws_hud_sprt;
extern int ws_full_2d;
extern int ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash;
extern int ws_gte_game_mode_cfg;
extern u32 ws_gameplay_state_addr;
extern int ws_gameplay_state_value_count; /* 0..16 */
extern u32 ws_gameplay_state_values[16];
extern int ws_margin_override; /* < 0: none */
extern int ws_cull_guard_pixels, ws_activation_guard_pixels;
extern int ws_local_view_only, ws_local_view_scope;
extern int ws_local_viewport_native, ws_local_viewport_slot;
extern u32 ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
extern int ws_view_bounds_override;
extern i32 ws_view_bounds_min, ws_view_bounds_max;

/* Movie/24-bit test, refreshed once per frame, and the decision a retained-scene predicate holds. */
extern u32 ws_fmv_frame_cache; /* 0xFFFFFFFF: never refreshed */
extern int ws_fmv_cached;
typedef struct WsSceneHold {
    int valid, value, latch;
    u32 key; /* (display VRAM y << 10) | display VRAM x when latched */
} WsSceneHold;
extern WsSceneHold ws_scene_hold;

/* Whether any of PSX_WS_FORCE_2D, PSX_WS_FORCE_FULLSCREEN, PSX_WS_FORCE_3D begins with "1"
 * (bit 0), and whether PSX_WS_FORCE_2D alone does (bit 1); read once. */
int ws_force_env(void);

/* 4*den < 3*num: the configured aspect is wider than 4:3. */
int ws_aspect_wider(void);
/* Display width for margins: the local half width when that layout applies, else the GPU's
 * width capped at 640 (0 when the GPU reports none). */
int ws_margin_width(void);
/* v pixels of the current display expressed in 320-pixel units, rounded to nearest; v >= 0. */
int ws_to_320(int v);

/* [SECTION] Registries (widescreen_sites.cpp) ------------------------------------------------ */
/* Sorted lists: ascending unsigned sites without duplicates (bias-lower may keep duplicates). */
typedef struct WsSortedSites {
    u32 site[WS_SORTED_SITE_CAP];
    int n;
} WsSortedSites;
enum WsSortedKind {
    WS_SCREEN_X,
    WS_BIAS,
    WS_SLTI,
    WS_RANGE,
    WS_BIAS_LOWER,
    WS_SLTI_LOWER,
    WS_NEGSUB,
    WS_VXRANGE,
    WS_DEPTH,
    WS_PLANE_NX,
    WS_XCLIP_LOAD,
    WS_BLTZ,
    WS_BGEZ,
    WS_BRANCH_KEEP,
    WS_CLIP_EDGE,
    WS_SORTED_KINDS
};
extern WsSortedSites ws_sorted[WS_SORTED_KINDS];
int ws_sorted_has(const WsSortedSites *list, u32 pc);

typedef struct WsPairedSite {
    u32 site, expected;
    i32 value; /* masked reject: mask; keep: forced 0/1; scale: operand 0 rs, 1 rt; nclip sign: previous */
    i32 extra; /* scale: half extent */
} WsPairedSite;
typedef struct WsPairedSites {
    WsPairedSite rec[WS_PAIRED_SITE_CAP];
    int n;
} WsPairedSites;
extern WsPairedSites ws_signed_x_bound, ws_masked_reject, ws_packed_x, ws_keep, ws_scale, ws_angle,
    ws_nclip_zero, ws_nclip_sign;
/* The first record matching the masked pc and, unless insn_any, the instruction word; null if none.
 * Records are kept ordered by site (equal sites in the order given) and bisected. */
const WsPairedSite *ws_paired_find(const WsPairedSites *list, u32 pc, u32 insn, int insn_any);

typedef struct WsSxySite {
    u32 vertices; /* 3 or 4 */
    u32 fold_site[4], fold_expected[4];
    u8 vertex_reg[4];
    u32 consumer_site, consumer_expected;
} WsSxySite;
extern WsSxySite ws_sxy[64];
/* Every fold instruction by site, equal sites in record order: the lookup of a fold site. */
typedef struct WsSxyFold {
    u32 site;
    u8 record, fold;
} WsSxyFold;
extern WsSxyFold ws_sxy_index[256];
extern int ws_sxy_index_n;

enum {
    WS_CONE_CALLS,
    WS_CONE_IDENTITY,
    WS_CONE_VANILLA,
    WS_CONE_VISIBLE,
    WS_CONE_GUARD,
    WS_CONE_HYSTERESIS,
    WS_CONE_OUTSIDE,
    WS_CONE_QUEUE,
    WS_CONE_COUNTERS
};
typedef struct WsConeSite {
    u32 site, expected;
    i32 cosine; /* 1024ths; 0 when not given */
    u8 object_reg, x_reg, z_reg, y_reg;
    u8 queue_guard;
    u64 counters[WS_CONE_COUNTERS];
} WsConeSite;
typedef struct WsCone {
    WsConeSite rec[WS_PAIRED_SITE_CAP];
    int n;
    u32 forward_addr, forward_offset[3]; /* X, Z, Y */
    u32 object_type_offset;
    int hysteresis_pixels, queue_reserve;
    u32 queue_count_addr[3], queue_capacity[3], queue_type_mask[3];
} WsCone;
extern WsCone ws_cone;
void ws_cone_state_reset(void);  /* object table, latch, counters, high-water marks */
void ws_angle_stats_reset(void); /* widescreen_cull.cpp */
extern u64 ws_nclip_rescues;

int ws_is_cull_h_imm(u32 value); /* a screen-height immediate */

/* Whether any registry holds a site or an automatic recogniser is on. */
int ws_sites_configured(void);
void ws_sites_live_update(void); /* re-derive g_psx_ws_sites_live after a setter */

/* [SECTION] Tag tables (primitive_tags.cpp) ----------------------------------------------- */
/* Open-addressed by (key >> 2) & (slots - 1), probing onward with wrap. */
enum { WS_TAG_SLOTS = 4096, WS_TAG_PROBES = 8, WS_REPEAT_SLOTS = 256, WS_ROLE_PROBES = 4 };
enum { WS_TAG_SPRITE = 0, WS_TAG_SCREEN = 1 };
typedef struct WsPacketTag {
    u32 key, stamp;
    i32 anchor_x, tile_pitch, tile_width;
    u32 kind;
    WsPacketGuard guard;
    i32 span_x0, span_x1, span_left_anchor, span_right_anchor;
} WsPacketTag;
typedef struct WsAnchorTag {
    u32 key, stamp;
    i8 side;
    u8 used, projected;
    WsPacketGuard guard;
} WsAnchorTag;
typedef struct WsRadialMaskTag {
    u32 key, stamp;
    u8 used;
    WsPacketGuard guard;
    float scale;
} WsRadialMaskTag;
typedef struct WsRepeatRectTag {
    u32 key, stamp;
    i32 value;
    u8 used;
    WsPacketGuard guard;
} WsRepeatRectTag;
typedef struct WsRoleTag {
    u32 key, stamp;
    i8 side;
    u8 world;
} WsRoleTag;
extern WsPacketTag ws_tags[WS_TAG_SLOTS];
extern WsAnchorTag ws_hud_anchor_tags[WS_TAG_SLOTS], ws_background_tags[WS_TAG_SLOTS],
    ws_reveal_clear_tags[WS_TAG_SLOTS], ws_screen_mask_tags[WS_TAG_SLOTS];
extern WsRadialMaskTag ws_radial_screen_mask_tags[WS_TAG_SLOTS];
extern WsRepeatRectTag ws_repeat_rect_tags[WS_REPEAT_SLOTS], ws_feedback_rect_tags[WS_REPEAT_SLOTS];
extern WsRoleTag ws_primitive_roles[WS_TAG_SLOTS];
extern WsTagStats ws_hud_tag_stats, ws_background_tag_stats;
extern int ws_background_tags_used;
extern u32 ws_background_tag_frame;

WsAnchorTag *ws_hud_anchor_insert_stored(WsAnchorTag *table, u32 key, u32 frame);
WsRepeatRectTag *ws_repeat_rect_tag_insert(WsRepeatRectTag *table, u32 key, u32 frame);
/* 1 match (side and projected written where non-null), 0 absent, -1 stale, -2 other content. */
int ws_hud_anchor_lookup_result_ex(const WsAnchorTag *table, u32 key, int n, u32 frame, i32 *out_side,
                                   i32 *out_projected);
int ws_repeat_rect_tag_lookup(const WsRepeatRectTag *table, u32 key, int n, u32 frame); /* value or 0 */
/* The screen tag of node whose guard is given; null when mode is 0 or the node cannot be read. */
WsPacketTag *ws_tag_screen_packet(u32 node, int anchor_x, int pitch, int tile_width);
/* The ws_tags entry that tags the current packet (sprite or matching screen tag), else null. */
const WsPacketTag *ws_prim_tag(void);
void ws_tags_reset(void); /* GPU reset and snapshot load: the tables that do not age out alone */
/* In squash mode, the fresh screen tag of the current packet's node with matching content. */
const WsPacketTag *ws_screen_tag(void);

/* [SECTION] Display-list prepass (widescreen_prepass.cpp) ----------------------------------- */
/* The GPU reads only the compact mirror ws_ui_prepass (key and shared flag of the first 256). */
enum { WS_UI_NODE_CAP = 8192, WS_UI_ITEM_CAP = 2048 };
typedef struct WsUiNode {
    u32 key, header, words;
    u64 hash; /* of the payload words */
} WsUiNode;
typedef struct WsUiItem {
    u32 group_key;
    i32 x, width, y, height; /* x relative to the view's base */
    i32 anchor_x;
    u32 group, key;
    u16 rank;
    i32 box_y, box_height;
    u8 command, full_area, split_centred, irregular;
    i32 anchor_y;
    WsPacketGuard guard;
} WsUiItem;
typedef struct WsUiGroupEntry {
    u32 group_key;
    i32 x, width, y, height;
    i32 anchor; /* out */
    u32 group;  /* out */
} WsUiGroupEntry;
typedef struct WsUiRankDrop {
    i32 x, y, width, height;
    u16 rank;
    u8 command;
} WsUiRankDrop;
extern WsUiNode ws_ui_prepass_nodes[WS_UI_NODE_CAP];
extern int ws_ui_prepass_node_count;
extern WsUiItem ws_ui_prepass_items[WS_UI_ITEM_CAP];
extern int ws_ui_prepass_item_count;
extern u32 ws_ui_prepass_gen;
extern u16 ws_ui_prepass_rank; /* top rank; 0xFFFF none */
extern int ws_auto_ui_dense;
extern u32 ws_ui_reject[9];
extern u32 ws_ui_stale_why[6]; /* discards by reason 1..5 */
extern u32 ws_ui_stale_addr;
extern u64 ws_auto_ui_candidate_count;
extern WsUiRankDrop ws_ui_rankdrop[8];
extern int ws_ui_rankdrop_count;
void ws_ui_group_assign(WsUiGroupEntry *entries, int count, int view_width, int dense, int in_place);
int ws_ui_prepass_order_cmp(int a, int b); /* node key, then index */
/* The prepass's groups as JSON members for the debug server; the full length, never past size. */
int psx_ws_ui_groups_json(char *buf, int size);
int ws_axis_aligned_quad(const i32 x[4], const i32 y[4]);

/* [SECTION] HUD transforms (widescreen_transforms.cpp) ---------------------------------------- */
extern u64 ws_auto_ui_transform_count; /* packets moved through an auto-UI item */
extern int ws_nw_hud_corners, ws_nw_hud_tag_rects; /* native-wide HUD options; off */
i32 ws_round_div(i64 p, i64 q); /* p / q rounded half away from zero; q > 0 */
i32 ws_squash(i32 d);           /* a distance narrowed by the squash ratio */
i32 ws_squash_width(i32 w);     /* a narrowed size, at least 1 */
/* Thirds rule of [x, x + w) within span pixels from base: -1 left, 0 centre, +1 right. */
int ws_thirds_side(i32 x, i32 w, i32 span, i32 base);
i32 ws_shared_ui_delta(void); /* shift of the split-screen copy being drawn; 0 when none */
double ws_auto_ui_size(void); /* proportional size factor; 1 unless wider than 16:9 */
i32 ws_ui_x(i32 x, i32 anchor, double f);
int ws_projection_hud_anchor_ex(i32 *out_x, i32 *out_projected);
i32 ws_projected_hud_shift(i32 anchor);
int ws_ui_anchor_for_bounds(i32 x, i32 w, i32 span); /* 0, span / 2 or span */

/* [SECTION] Native-wide fills (widescreen_fills.cpp) ----------------------------------------- */
extern int ws_nw_backdrop; /* stretch full-view backdrop quads */

/* [SECTION] Backdrop coverage (widescreen_coverage.cpp) -------------------------------------- */
/* What the last evaluation found, kept in ws_bdx.tail (cleared when time goes back). */
typedef struct WsBdxResult {
    i32 result_frame, result_rects, result_min_x, result_max_x, result_offset;
    u32 centre_covered, margins_open, centre_pct, left_pct, right_pct;
    u32 has_short, veto, short_frame, veto_frame;
    u64 evaluations, short_backdrops;
} WsBdxResult;
void ws_bdx_get_result(WsBdxResult *out);

/* [SECTION] View measures (widescreen_layout.cpp) --------------------------------------------- */
/* The split-screen local view when it applies, else x 0 and the display width (320 when 0); the
 * display height (240 when 0), and whether the GPU reports a negative one. */
typedef struct WsViewMeasures {
    i32 vx, vw, dh;
    int height_negative;
} WsViewMeasures;
WsViewMeasures ws_view_measures(void);

/* [SECTION] Scene latch (widescreen_packet.cpp) ---------------------------------------------- */
enum { WS_SCENE_LATCH_BYTES = 16 };
void ws_scene_latch_save(void *out); /* WS_SCENE_LATCH_BYTES bytes */
void ws_scene_latch_restore(const void *in);

/* [SECTION] Helpers --------------------------------------------------------------------- */
/* Formats at buf + len while room is left (nothing past size); returns the full formatted length. */
int ws_json_append(char *buf, int size, int len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
/* a * num / den rounded to nearest, halves away from zero; den > 0. */
static inline i64 ws_div_round(i64 a, i64 num, i64 den) {
    const i64 p = a * num;
    return p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den);
}
static inline u32 ws_site_of(u32 pc) { return pc & 0x1FFFFFFFu; }

PSX_EXTERN_C_END

#endif
