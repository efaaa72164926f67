/* Backdrop coverage: how much of the 4:3 picture and of the side margins the frame's textured
 * rectangles cover, on a grid of 8-pixel columns by up to 32 rows. A frame whose rectangles fill
 * the picture but stop short of the margins is a short backdrop; two of them close together
 * veto widening, so such a screen is shown at 4:3 instead of with empty sides. The GPU sets the
 * grid up each frame and feeds it (ws_bdx); the evaluator's results live in its tail block. */
#include <bit>
#include <cstring>

#include "widescreen_internal.h"

static_assert(sizeof(WsBdxResult) <= sizeof(WsBdx::tail), "the results fit the evaluator's block");

namespace {

// C++ division rounds toward zero, so one is subtracted when a remainder is left and the signs
// differ: floor_div(-5, 8) is -1, not 0. Rectangles left of the grid need this to land in a
// negative column before clamping.
i32 floor_div(i32 a, i32 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
i32 ceil_div(i32 a, i32 b) { return -floor_div(-a, b); }
i32 clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Shared by each exit of ws_bdx_evaluate that writes results, so the frame, rectangle count and
// extents stay current even when the margins are not judged.
void store_copies(WsBdxResult &r, const WsBdx &b) {
    r.result_frame = (i32)b.frame;
    r.result_rects = b.count;
    r.result_min_x = b.smallest;
    r.result_max_x = b.largest;
    r.result_offset = b.side_offset;
}

} // namespace

extern "C" {

void ws_bdx_get_result(WsBdxResult *out) { std::memcpy(out, ws_bdx.tail, sizeof *out); }

void ws_bdx_rect(int x0, int y0, int x1, int y1) {
    WsBdx &b = ws_bdx;
    if (y0 >= y1 || x0 >= x1 || !b.active || !b.pending) return;
    b.count++;
    b.smallest = x0 < b.smallest ? x0 : b.smallest;
    b.largest = x1 > b.largest ? x1 : b.largest;
    // The count and extents above are updated even without a usable grid, and rectangles outside
    // the grid widen them too.
    if (b.columns <= 0 || b.rows <= 0 || b.rows_per_cell <= 0) return;
    // A column counts as covered when its sample pixel, first_x + 8c + 4, lies in x0 <= x < x1.
    // With first_x 0, a rectangle from 0 to 12 covers column 0 only; ending at 13 it also takes
    // column 1.
    const i32 c0 = clamp(floor_div(x0 - b.first_x + 3, 8), 0, b.columns),
              c1 = clamp(floor_div(x1 - b.first_x + 3, 8), 0, b.columns);
    const i32 half = b.rows_per_cell / 2;
    const i32 r0 = clamp(ceil_div(y0 - half, b.rows_per_cell), 0, b.rows),
              r1 = clamp(ceil_div(y1 - half, b.rows_per_cell), 0, b.rows);
    if (c0 >= c1 || r0 >= r1) return;
    // Shifting a 32-bit value by 32 is undefined, so a full column has its own case. Rows 2 to 4
    // (r0 2, r1 5) give 7 << 2 = 0x1C.
    const u32 bits = (r1 - r0 >= 32 ? 0xFFFFFFFFu : ((1u << (r1 - r0)) - 1u)) << r0;
    for (i32 c = c0; c < c1; c++)
        b.cells[c] |= bits;
}

void ws_bdx_evaluate(void) {
    WsBdx &b = ws_bdx;
    if (!b.active || b.count <= 0 || b.side_offset <= 0 || b.width <= 0 || b.height <= 0) return;
    WsBdxResult r;
    // Starting from the stored results carries the counters, the last short frame and the veto
    // over from earlier frames.
    ws_bdx_get_result(&r);
    // Columns g to h - 1 have their sample inside the picture. With first_x -56 and width 320, g
    // is 7 and h is 47, which leaves 40 centre columns.
    const i32 g = floor_div(3 - b.first_x, 8), h = floor_div(b.width - b.first_x + 3, 8);
    const i32 lo = g > 0 ? g : 0, hi = h < b.columns ? h : b.columns;
    const u32 row_mask = b.rows >= 32 ? 0xFFFFFFFFu : (1u << b.rows) - 1u;
    const i32 centre_cols = hi > lo ? hi - lo : 0;
    const u64 cells = (u64)b.rows * (u64)centre_cols;
    u64 covered = 0;
    i32 per_row[32] = {};
    for (i32 c = lo; c < hi; c++) {
        const u32 m = b.cells[c] & row_mask;
        covered += (u64)std::popcount(m);
        for (int row = 0; row < 32; row++)
            per_row[row] += (m >> row) & 1u;
    }
    r.evaluations++;
    r.centre_covered = r.margins_open = 0;
    if (cells == 0) {
        store_copies(r, b);
        r.centre_pct = r.left_pct = r.right_pct = 0;
        std::memcpy(b.tail, &r, sizeof r);
        return;
    }
    r.centre_pct = (u32)(covered * 100 / cells);
    // Below 90 percent the rectangles are no backdrop, so this frame neither counts as short nor
    // moves short_frame.
    if (covered * 100 < cells * 90) {
        store_copies(r, b);
        r.left_pct = r.right_pct = 0;
        std::memcpy(b.tail, &r, sizeof r);
        return;
    }
    u32 full_rows = 0;
    int n = 0;
    // Margins are judged only on rows where the centre itself is at least 90 percent covered, 36
    // of 40 columns for example, so rows the backdrop leaves empty do not make a margin look open.
    for (int row = 0; row < 32 && row < b.rows; row++)
        if ((i64)per_row[row] * 100 >= (i64)90 * centre_cols) full_rows |= 1u << row, n++;
    u64 left_cov = 0, left_total = 0, right_cov = 0, right_total = 0;
    for (i32 c = 0; c < b.columns; c++) {
        if (c >= g && c < h) continue;
        const u64 k = (u64)std::popcount(b.cells[c] & full_rows);
        if (c < g) left_cov += k, left_total += (u64)n;
        else right_cov += k, right_total += (u64)n;
    }
    // The grid may end before the margins do. A side neither the grid nor a rectangle reaches
    // counts as short, though its few sampled columns may all be covered.
    const bool reach = b.first_x <= -b.side_offset || b.smallest <= -b.side_offset;
    const bool short_reach =
        !reach || (b.first_x + 8 * b.columns < b.width + b.side_offset && b.largest < b.width + b.side_offset);
    r.left_pct = left_total ? (u32)(left_cov * 100 / left_total) : 100;
    r.right_pct = right_total ? (u32)(right_cov * 100 / right_total) : 100;
    r.centre_covered = 1;
    const bool margins_open = left_cov < left_total || right_cov < right_total;
    r.margins_open = margins_open || short_reach;
    if (!margins_open && !short_reach) {
        store_copies(r, b);
        std::memcpy(b.tail, &r, sizeof r);
        return;
    }
    r.short_backdrops++;
    // The comparison must come before short_frame is overwritten. Unsigned subtraction keeps the
    // distance right when the frame counter wraps.
    if (r.has_short && b.frame - r.short_frame < 7u) {
        r.veto = 1;
        r.veto_frame = b.frame;
    }
    r.short_frame = b.frame;
    r.has_short = 1;
    store_copies(r, b);
    std::memcpy(b.tail, &r, sizeof r);
}

int ws_bdx_vetoes(u32 frame) {
    WsBdxResult r;
    ws_bdx_get_result(&r);
    // The veto flag is not cleared; it lapses by frame number. Short backdrops at 100 and 104 veto
    // up to frame 110. A lone one at 120 moves short_frame but not veto_frame, so it vetoes
    // nothing until another follows closely.
    return r.veto && r.veto_frame == r.short_frame && frame - r.short_frame <= 6u;
}

} // extern "C"
