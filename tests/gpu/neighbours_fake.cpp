// Recording fakes of the GPU's unbuilt neighbours. Every symbol of each stand-in object is
// defined here, so the linker never pulls the stand-in and no definition is duplicated.
#include "neighbours_fake.h"

#include <cstdarg>
#include <cstdio>

#include "core/dirty_ram.h"
#include "gpu.h"
#include "gpu_test_support.h"
#include "gpu_widescreen.h"
#include "mods.h"
#include "text_xlate.h"

namespace nbfake {
// The fakes read this at the moment they are called, so a test can change an answer between two
// GPU commands.
static Script s_script;
static std::vector<std::string> s_log;
// One entry per ws_auto_ui_transform_quad call, holding the value ws_shared_ui_copy had at that
// time.
static std::vector<int> s_shared_seen;
static bool s_mirror;
// -1 means no upload has been seen since the last reset.
static int s_phase_at_upload = -1;

Script &script() { return s_script; }
std::vector<std::string> &log() { return s_log; }
void set_mirror(bool on) { s_mirror = on; }
std::vector<int> &shared_copy_seen() { return s_shared_seen; }
int exec_phase_at_upload() { return s_phase_at_upload; }

__attribute__((format(printf, 1, 2))) static void note(const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    s_log.emplace_back(buf);
    // With mirroring on, the line also joins the recording back end's list. That puts neighbour
    // calls and drawing calls in one sequence, so a test can check their relative order.
    if (s_mirror) gputest::recorded_calls().emplace_back(buf);
}
} // namespace nbfake

using nbfake::note;
using nbfake::s_script;

/* Widescreen layer, GPU-facing side. */
int ws_mode = 0;
int ws_xnum = 1;
int ws_xden = 1;
i32 ws_view[5];
u32 ws_view_frame;
u32 ws_view_camera_addr;
int ws_view_manual;
u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
int ws_local_viewport_cfg;
u32 ws_local_viewport_state_addr;
int ws_local_viewport_state_value_count;
u32 ws_local_viewport_state_values[8];
// 255 is the resting value; ws_split_reset and nbfake::reset both return to it.
u8 split_recent_left_age = 255, split_recent_right_age = 255;
WsUiPrepassEntry ws_ui_prepass[256];
int ws_ui_prepass_count;
int ws_census_on;
u32 g_bg2d_host_size;
u32 g_bg2d_host_generation;
int ws_clear_reveal_cfg;
/* Options of the widescreen layer that keep precise geometry on. */
int ws_precise_nclip_cfg;

extern "C" {
// Follows the display mode the test has set on the real GPU, and falls back to 320 while no
// positive width is reported.
int ws_disp_w(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width > 0 ? info.width : 320;
}
// These stubs answer 0, and the transforms among them leave the coordinates they receive
// unchanged, so primitives pass through without any widescreen adjustment.
int draw_area_wide_x_margin(void) { return 0; }
int psx_ws_prim_in_backdrop(void) { return 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return 0; }
int gpu_ws_background_requires_full_composite(void) { return 0; }
int gpu_ws_netplay_local_viewport_width(void) { return 0; }
int g_ws_tex_edge_pct;
void ws_nw_sync_target(void) { note("ws_nw_sync_target"); }
int ws_nw_hud_shift(int, int) { return 0; }
void ws_nw_hud_shift_vertices(i32 *, int) {}
int ws_sprt_fixed_transform(i32 *, i32 *, int, i32 *) { return 0; }
void ws_expand_fullscreen_rect(i32 *, int, i32 *, int) {}
void ws_screen_transform_quad(i32 *) {}
void ws_auto_ui_transform_part(i32 *, i32 *, int) {}
// Leaves the quad as it is and only samples the global. The value must be taken during the call,
// since reading it afterwards would not show what held for this quad.
void ws_auto_ui_transform_quad(i32 *, i32 *) { nbfake::s_shared_seen.push_back(ws_shared_ui_copy); }
int ws_auto_ui_transform_rect(i32 *, i32 *, i32 *, i32 *) { return 0; }
void ws_nw_backdrop_stretch_quad(i32 *, i32 *) {}
int ws_nw_radial_mask_transform(i32 *, i32 *) { return 0; }
int ws_tagged_anchor(i32 *) { return 0; }
int ws_packet_tag_value(int) { return 0; }
int ws_screen_tag_fields(i32 *, i32 *, i32 *) { return 0; }
int ws_hud_sprt_enabled(void) { return 0; }
int ws_feedback_rect_spans(i32, i32, i32, i32, i32, i32, WsFeedbackSpan *) { return 0; }

void ws_reset_frame_state(u32 frame) { note("ws_reset_frame_state %u", frame); }
void ws_split_reset(void) {
    split_recent_left_age = split_recent_right_age = 255;
    note("ws_split_reset");
}
void ws_split_on_vblank(void) { note("ws_split_on_vblank"); }
void ws_fmv_reset(void) { note("ws_fmv_reset"); }
void ws_pass_presentation_save(void) { note("ws_pass_presentation_save"); }
void ws_pass_presentation_restore(void) { note("ws_pass_presentation_restore"); }
void ws_pass_presentation_restore_scalars(void) { note("ws_pass_presentation_restore_scalars"); }
void split_trace_note_draw_area(void) { note("split_trace_note_draw_area"); }
int ws_view_enabled(void) { return s_script.view_enabled; }
// Copies five scripted values, so record must have room for five.
void ws_view_packet(i32 *record) {
    for (int i = 0; i < 5; i++)
        record[i] = s_script.view_record[i];
}
int ws_explicit_hud_anchor_ex(i32 *, i32 *) { return s_script.explicit_hud_anchor; }
int ws_tagged_world_primitive(void) { return s_script.tagged_world; }
int psx_ws_prim_is_tagged(void) { return s_script.prim_tagged; }
u32 ws_bg2d_host_packet(void) { return 0; }
// Ignores its first argument and writes both results unconditionally, so both pointers must be
// valid, unlike those of ws_local_viewport_layout.
void prim_sx_extent(u8, i32 *xmin, i32 *xmax) {
    *xmin = s_script.extent_min;
    *xmax = s_script.extent_max;
}
// When the script has no active viewport it returns 0 and leaves the outputs untouched. Otherwise
// it fills the first two, skipping null ones, and never writes the last two.
int ws_local_viewport_layout(i32 *base_x, i32 *width, i32 *, i32 *) {
    if (!s_script.viewport_active) return 0;
    if (base_x) *base_x = s_script.viewport_x;
    if (width) *width = s_script.viewport_w;
    return 1;
}
int ws_nw_configured_offset(void) { return s_script.configured_offset; }
void ws_bdx_rect(int x0, int y0, int x1, int y1) { note("ws_bdx_rect %d %d %d %d", x0, y0, x1, y1); }
void ws_bdx_evaluate(void) { note("ws_bdx_evaluate"); }
// Only null or non-null carries meaning here. The address of the script is just a convenient
// non-null value and does not point at a real item.
const void *ws_auto_ui_item(void) { return s_script.auto_ui_item ? &s_script : nullptr; }
// The linked-list hooks the DMA walker calls: nothing is classified here.
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(u32) {}
void gpu_ws_restore_linked_list_rank(int) {}
void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}
void gpu_set_gp0_linked_list_node(u32, u32) {}
// Only the count is cleared; the entries of ws_ui_prepass keep their old contents, so code must
// not read past the count.
void ws_ui_prepass_reset(void) { ws_ui_prepass_count = 0; }
// Stores and returns 0 or 1, so passing 5 turns the census on as 1.
int gpu_ws_census_set(int on) { return ws_census_on = on != 0; }

int gpu_ws_precise_nclip_enabled(void) { return 0; }
/* Every frame is presented as native-wide while ws_mode is 2. */
int gpu_ws_present_native_43(void) { return 0; }
void psx_ws_note_gte_project(int) {}

/* Mod runtime. */
void mod_runtime_on_vblank(void) { note("mod_runtime_on_vblank"); }
void psx_mod_counter_add(const char *name, u32 delta) { note("psx_mod_counter_add %s %u", name, delta); }

/* Game text translation. */
void text_xlate_vram_upload(int x, int y, int w, int h) {
    // Samples the phase while the upload is being reported, so a test can check it after the GPU
    // has moved on. A later upload overwrites the value.
    nbfake::s_phase_at_upload = g_exec_phase;
    note("text_xlate_vram_upload %d %d %d %d", x, y, w, h);
}
// Produces an empty JSON object and returns 2, its length without the terminator. snprintf gives
// that result even when size is too small to hold the text.
int text_xlate_debug_json(const char *, char *buf, int size) { return std::snprintf(buf, size, "{}"); }
}

namespace nbfake {
// Globals outlive a test, so this has to run between tests to keep one from affecting the next. It
// clears this log but not recorded_calls(), which reset_gpu empties.
void reset() {
    // Assigning a fresh Script brings back the defaults of all its members, so a newly added one
    // needs no line here, whereas a new global does.
    s_script = Script{};
    s_log.clear();
    s_shared_seen.clear();
    s_mirror = false;
    s_phase_at_upload = -1;
    ws_mode = 0;
    ws_xnum = ws_xden = 1;
    for (i32 &v : ws_view)
        v = 0;
    ws_view_frame = ws_view_camera_addr = 0;
    ws_view_manual = 0;
    ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
    ws_local_viewport_cfg = 0;
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    split_recent_left_age = split_recent_right_age = 255;
    ws_ui_prepass_count = 0;
    ws_census_on = 0;
    g_bg2d_host_size = g_bg2d_host_generation = 0;
    ws_clear_reveal_cfg = 0;
    ws_precise_nclip_cfg = 0;
    s_native_wide_projection_correction = 0;
}
} // namespace nbfake
