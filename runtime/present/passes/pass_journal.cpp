// The VRAM journal of a render pass: old pixels of the rectangles a pass's GPU writes outside its
// own rectangle, saved before the write and put back at the restore. Its buffers are kept and grown
// across passes until renderer shutdown.
#include <cstdlib>
#include <cstring>

#include "present.h"

namespace {

// Rectangles that share an edge with the outer one still count as inside. The far edges are summed
// as i64, so x + w cannot overflow int.
bool inside(int x, int y, int w, int h, int ox, int oy, int ow, int oh) {
    return x >= ox && y >= oy && static_cast<i64>(x) + w <= static_cast<i64>(ox) + ow &&
           static_cast<i64>(y) + h <= static_cast<i64>(oy) + oh;
}

// Clips [lo, lo + len) to [0, limit); false when nothing is left.
bool clip_span(int &lo, int &len, int limit) {
    // Both outputs keep their values when nothing is left. With lo = -5, len = 20 and limit = 1024
    // the result is lo = 0, len = 15.
    i64 a = lo, b = static_cast<i64>(lo) + len;
    if (a < 0) a = 0;
    if (b > limit) b = limit;
    if (a >= b) return false;
    lo = static_cast<int>(a);
    len = static_cast<int>(b - a);
    return true;
}

} // namespace

extern "C" {

// Returns 0 when nothing needs saving, 1 when the caller should journal the rectangle now in x, y,
// w and h, and 2 when it cannot be journaled. The rectangle is rewritten in place, first by
// clipping.
int render_pass_vram_policy(const RenderPassJournal *journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int may_journal, int *x, int *y, int *w, int *h) {
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return 0;
    if (!clip_span(*x, *w, vram_w) || !clip_span(*y, *h, vram_h)) return 0;
    if (inside(*x, *y, *w, *h, pass_x, pass_y, pass_w, pass_h)) return 0;
    if (!may_journal || !journal) return 2;
    for (int i = 0; i < journal->count; ++i)
        if (inside(*x, *y, *w, *h, journal->x[i], journal->y[i], journal->w[i], journal->h[i])) return 0;
    if (journal->count >= RENDER_PASS_JOURNAL_CAP) return 2;
    // Once that entry exists every later clipped rectangle lies inside it and gets 0 from the loop
    // above.
    if (journal->count == RENDER_PASS_JOURNAL_CAP - 1) { // the last entry backs up everything
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

int render_pass_journal_add(RenderPassJournal *journal, const u16 *vram, int stride, int x, int y, int w,
                            int h) {
    if (!journal || !vram || w <= 0 || h <= 0 || x < 0 || y < 0 || stride < x + w) return -1;
    const int i = journal->count;
    if (i < 0 || i >= RENDER_PASS_JOURNAL_CAP) return -1;
    const u64 pixels = static_cast<u64>(w) * static_cast<u64>(h);
    // A failed realloc leaves the old buffer and its capacity valid, and count is unchanged, so
    // the journal stays usable.
    if (journal->capacity[i] < pixels) {
        void *grown = std::realloc(journal->pixels[i], pixels * sizeof(u16));
        if (!grown) return -1;
        journal->pixels[i] = static_cast<u16 *>(grown);
        journal->capacity[i] = pixels;
    }
    // Rows are packed w pixels apart, whatever the stride of vram.
    for (int row = 0; row < h; ++row)
        std::memcpy(journal->pixels[i] + static_cast<u64>(row) * w,
                    vram + static_cast<u64>(y + row) * stride + x, static_cast<size_t>(w) * sizeof(u16));
    journal->x[i] = x;
    journal->y[i] = y;
    journal->w[i] = w;
    journal->h[i] = h;
    journal->count = i + 1;
    return i;
}

void render_pass_journal_rollback(RenderPassJournal *journal, u16 *vram, int stride) {
    if (!journal) return;
    // Newest first: where entries overlap, the later one may hold pixels the pass had already
    // changed, and the earlier one must win.
    for (int i = journal->count; vram && i-- > 0;) {
        const int w = journal->w[i];
        for (int row = 0; row < journal->h[i]; ++row)
            std::memcpy(vram + static_cast<u64>(journal->y[i] + row) * stride + journal->x[i],
                        journal->pixels[i] + static_cast<u64>(row) * w, static_cast<size_t>(w) * sizeof(u16));
    }
    journal->count = 0;
}

void render_pass_journal_free(RenderPassJournal *journal) {
    if (!journal) return;
    // Walks every slot and not just count, because rollback empties the journal but keeps its
    // buffers.
    for (int i = 0; i < RENDER_PASS_JOURNAL_CAP; ++i) {
        std::free(journal->pixels[i]);
        journal->pixels[i] = nullptr;
        journal->capacity[i] = 0;
    }
    journal->count = 0;
}

} // extern "C"
