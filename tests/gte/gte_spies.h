// Recording stand-ins for what the GTE reports to precise-geometry tracking, the widescreen layer
// and the GPU, so that tests can see which side effects a command had and drive the answers the
// projection asks for. They replace the runtime's no-op stand-ins in the test binary.
#ifndef PSX_TESTS_GTE_SPIES_H
#define PSX_TESTS_GTE_SPIES_H

#include <array>
#include <utility>
#include <vector>

#include "gte.h"

namespace gtespy {

struct Push {
    i32 x, y;
    u16 z;
    u32 word;
};

struct Log {
    // Calls seen.
    std::vector<int> ws_project;                    // psx_ws_note_gte_project arguments
    std::vector<std::pair<int, int>> ws_sxy;        // gpu_ws_note_gte_sxy
    std::vector<u32> op_end;                        // pgxp_gte_op_end
    std::vector<std::pair<u32, u32>> reg_written;   // pgxp_gte_reg_written
    std::vector<std::array<u32, 4>> fifo_at_report; // SXY0..SXYP of *watch when a write was reported
    std::vector<PGXPMvmvaRecord> mvmva;
    std::vector<Push> pushes;
    std::vector<std::array<float, 4>> projections;
    std::vector<u32> unclamped;
    int suppress_begin = 0, suppress_end = 0, invalidate_all = 0;
    // Answers given.
    int native43 = 0;   // gpu_ws_present_native_43
    int projective = 0; // gpu_render_projective_enabled
    int preserve = 0, active = 0, tracking = 0;
    int precise_result = 0; // pgxp_project_precise
    i32 precise_x = 0, precise_y = 0;
    int accept = 0; // pgxp_ppp_accept
    const CPUState *watch = nullptr;
    // Precise NCLIP: the geometry-correction area, the precise SXY0-SXY2 (16.16) and projections.
    int nclip_area_ok = 0, culling = 0;
    i64 nclip_area = 0;
    std::vector<std::pair<int, int>> nclip_notes; // pgxp_note_nclip (disagree, corrected)
    bool sxy_live[3] = {false, false, false};
    i32 sxy_x[3] = {0, 0, 0}, sxy_y[3] = {0, 0, 0};
    bool projection_live[3] = {false, false, false};
    float projection_rec[3][4] = {};
};

Log &log();
void reset();

} // namespace gtespy

#endif
