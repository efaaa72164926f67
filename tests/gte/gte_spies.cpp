// Recording stand-ins for the GTE's neighbours; see gte_spies.h.
#include "gte_spies.h"

namespace gtespy {

static Log s_log;

Log &log() { return s_log; }
// Assigns in place, so a reference obtained from log() stays valid and sees the emptied lists.
// Scripted answers and the watch pointer return to their defaults too, so a test must set them
// after the reset.
void reset() { s_log = Log{}; }

} // namespace gtespy

using gtespy::s_log;

extern "C" {
void psx_ws_note_gte_project(int n) { s_log.ws_project.push_back(n); }
void gpu_ws_note_gte_sxy(int sx, int sy) { s_log.ws_sxy.emplace_back(sx, sy); }
int gpu_ws_present_native_43(void) { return s_log.native43; }
int gpu_render_projective_enabled(void) { return s_log.projective; }
// The GPU's render-pass checkpoint, which these tests never take.
void ws_pass_presentation_save(void) {}
void ws_pass_presentation_restore(void) {}
void ws_pass_presentation_restore_scalars(void) {}

int pgxp_set_enabled(int) { return 0; }
int pgxp_enabled(void) { return 0; }
// The interpreter's reports, which these tests never switch on.
int g_pgxp_active;
void psx_pgxp_load(CPUState *, u32, u32, u32) {}
void psx_pgxp_store(CPUState *, u32, u32, u32) {}
void psx_pgxp_alu(CPUState *, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState *, u32, u32, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState *, u32, u32, u32) {}
int pgxp_active(void) { return s_log.active; }
void pgxp_invalidate_all(void) { ++s_log.invalidate_all; }
void pgxp_invalidate_word(u32) {}
void pgxp_set_trace_sources(u32 *, u32 *) {}
// The comma expression counts the call, then answers 0 whatever the count.
int pgxp_suppress_begin(void) { return ++s_log.suppress_begin, 0; }
int pgxp_suppress_end(void) { return ++s_log.suppress_end, 0; }
int pgxp_preserve_projection(void) { return s_log.preserve; }
int pgxp_projection_tracking(void) { return s_log.tracking; }
int pgxp_position_fallback(void) { return 0; }
void pgxp_gte_push_sxy(i32 x, i32 y, u16 z, u32 word) { s_log.pushes.push_back({x, y, z, word}); }
void pgxp_gte_mark_unclamped(u32 depth) { s_log.unclamped.push_back(depth); }
void pgxp_gte_set_projection(const float *p) { s_log.projections.push_back({p[0], p[1], p[2], p[3]}); }
// The inputs are ignored, and both outputs are written even when the scripted result is 0.
int pgxp_project_precise(i64, i64, i64, int, int, int, u16, u32, i32, i32, i64, i64, i32 *x, i32 *y) {
    *x = s_log.precise_x;
    *y = s_log.precise_y;
    return s_log.precise_result;
}
int pgxp_ppp_accept(i32, i32, u32) { return s_log.accept; }
void pgxp_gte_reg_written(u32 reg, u32 value) {
    s_log.reg_written.emplace_back(reg, value);
    // Copies SXY0 to SXYP during the report itself, which lets a test prove that the registers
    // changed before it. Without a watched context no entry is added, so the two lists share
    // indices only if watch is set before the first reported write.
    if (const CPUState *c = s_log.watch)
        s_log.fifo_at_report.push_back({c->gte_data[12], c->gte_data[13], c->gte_data[14], c->gte_data[15]});
}
void pgxp_gte_op_end(u32 code) { s_log.op_end.push_back(code); }
// Precise NCLIP's questions: the scripted precise vertices of SXY0-SXY2 and projection records.
int pgxp_gte_nclip_precise(const u32 *, i64 *area) {
    *area = s_log.nclip_area;
    return s_log.nclip_area_ok;
}
void pgxp_note_nclip(int disagree, int corrected) { s_log.nclip_notes.emplace_back(disagree, corrected); }
int pgxp_culling(void) { return s_log.culling; }
int pgxp_get_gte_sxy_checked(u32 index, u32, int, i32 *x, i32 *y) {
    // The range test comes first because the arrays hold three entries. On a 0 answer x and y keep
    // the caller's values.
    if (index > 2 || !s_log.sxy_live[index]) return 0;
    *x = s_log.sxy_x[index];
    *y = s_log.sxy_y[index];
    return 1;
}
int pgxp_get_gte_projection(u32 index, u32, float *out) {
    if (index > 2 || !s_log.projection_live[index]) return 0;
    for (int k = 0; k < 4; ++k)
        out[k] = s_log.projection_rec[index][k];
    return 1;
}
void pgxp_gte_mvmva(const PGXPMvmvaRecord *record) { s_log.mvmva.push_back(*record); }
// The precision layer's calls into tracking, which these tests never switch on.
void pgxp_checkpoint_begin(void) {}
void pgxp_checkpoint_rollback(void) {}
void pgxp_store_gte_reg(u32, u32) {}
int pgxp_load_precise_word(u32, u32, i32 *, i32 *, u16 *) { return 0; }
// The GPU's questions, linked with the rest of the runtime.
int pgxp_get_precise_vertex(u32, u32, int sx, int sy, i32 *x, i32 *y, u16 *z) {
    *x = sx * 65536;
    *y = sy * 65536;
    *z = 0;
    // The outputs hold the whole-pixel position in 16.16, so sx 5 gives 327680, although the
    // answer is 0.
    return 0;
}
int pgxp_probe_precise_vertex(u32, u32, int, int) { return 0; }
float pgxp_get_unclamped_depth(u32, u32) { return 0.0f; }
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(const PGXPTriangleRecord *) {}
void pgxp_note_rect_bypass(int) {}
}
