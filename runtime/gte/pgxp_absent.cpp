// Stand-in for precise geometry tracking until it is built: tracking is off and cannot be switched
// on, so every report from the GTE is dropped and no precise projection is ever offered.
#include "gte.h"

extern "C" {
int pgxp_set_enabled(int) { return 0; }
int pgxp_enabled(void) { return 0; }
int pgxp_active(void) { return 0; }
void pgxp_invalidate_all(void) {}
void pgxp_invalidate_word(u32) {}
int pgxp_suppress_begin(void) { return 0; }
int pgxp_suppress_end(void) { return 0; }
int pgxp_preserve_projection(void) { return 0; }
int pgxp_projection_tracking(void) { return 0; }
int pgxp_position_fallback(void) { return 0; }
void pgxp_gte_push_sxy(i32, i32, u16, u32) {}
void pgxp_gte_mark_unclamped(u32) {}
void pgxp_gte_set_projection(const float *) {}
int pgxp_project_precise(i64, i64, i64, int, int, int, u16, u32, i32, i32, i64, i64, i32 *, i32 *) {
    return 0;
}
int pgxp_ppp_accept(i32, i32, u32) { return 0; }
void pgxp_gte_reg_written(u32, u32) {}
void pgxp_gte_op_end(u32) {}
void pgxp_gte_mvmva(const PGXPMvmvaRecord *) {}
}
