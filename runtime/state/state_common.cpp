// Pieces the save-state, rewind and menu units share: the resume-PC choice, the display thumbnail,
// and the text and button drawing of the two images with the 8x8 font.
#include <initializer_list>

#include "core/dispatch.h"
#include "core/exceptions.h"
#include "gpu.h"
#include "state_internal.h"

namespace psx_state {

// The plain comparisons come first, so psx_is_dispatchable is asked only about non-zero,
// word-aligned addresses.
bool resume_pc_usable(u32 pc) {
    return pc != 0 && (pc & 3u) == 0 && pc != 0xBFC00180u && pc != 0x80000000u && pc != 0x80000080u &&
           psx_is_dispatchable(pc);
}

// The array order is the order of preference: the first usable entry wins, and the return address
// in gpr[31] is the last resort. The fixed 0 in slot 5 can never be chosen, but it keeps the seven
// hint positions stable. cpu must not be null.
u32 choose_resume_pc(const CPUState *cpu, u32 resume_pc, u32 hints[7]) {
    // The rollback engine's sticky block PC has no source in this edition.
    const u32 cand[7] = {psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
                         resume_pc,
                         cpu->pc,
                         psx_compiled_irq_resume_pc(),
                         psx_last_irq_check_pc(),
                         0u,
                         cpu->gpr[31]};
    // Hints are stored before the choice, so a caller that gets 0 can still report every rejected
    // candidate.
    if (hints)
        for (int i = 0; i < 7; ++i)
            hints[i] = cand[i];
    // With slot 0 empty and resume_pc 0x80010002 (misaligned), a dispatchable cpu->pc of
    // 0x80010004 is returned.
    for (u32 pc : cand)
        if (resume_pc_usable(pc)) return pc;
    return 0;
}

void capture_display_thumb(u32 *out, u32 disabled_fill) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A zero size falls back to 320 x 240, otherwise every sample would come from column or row 0.
    const int w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    // Nearest-point sampling without averaging. At 320 x 240 the last column reads (127 * 320) >>
    // 7 = 317 and the last row (95 * 240) / 96 = 237, so samples stay inside the picture. The OR
    // makes sampled pixels opaque, while disabled_fill is stored as given.
    for (int y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (int x = 0; x < SAVESTATE_THUMB_W; ++x)
            out[y * SAVESTATE_THUMB_W + x] =
                info.disabled ? disabled_fill : (gpu_display_pixel_argb(&info, (x * w) >> 7, (h * y) / 96) | 0xFF000000u);
}

// Pixels are written without put, so the loop bounds do the clipping: x = -3 with rw = 10 fills
// columns 0 to 6.
void Canvas::fill_rect(int x, int y, int rw, int rh, u32 colour) {
    for (int j = y < 0 ? 0 : y; j < y + rh && j < h; ++j)
        for (int i = x < 0 ? 0 : x; i < x + rw && i < w; ++i)
            px[j * w + i] = colour;
}

void Canvas::stroke_rect(int x, int y, int rw, int rh, u32 colour) {
    // Without this check a width of 0 would still draw two vertical lines, at x and x - 1.
    if (rw <= 0 || rh <= 0) return;
    for (int i = x; i < x + rw; ++i) {
        put(i, y, colour);
        put(i, y + rh - 1, colour);
    }
    for (int j = y; j < y + rh; ++j) {
        put(x, j, colour);
        put(x + rw - 1, j, colour);
    }
}

void Canvas::text(int x, int y, const char *s, u32 colour, int scale) {
    for (; *s; ++s, x += 8 * scale) {
        int c = static_cast<unsigned char>(*s);
        // 'a' (97) becomes 65 and reads glyph 33; a line break becomes '?', so text never wraps.
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c < 32 || c > 90) c = '?';
        const u8 *g = FONT8X8[c - 32];
        // Bit 0 of a row is its leftmost pixel. Clear bits are skipped, so the background shows
        // through.
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if ((g[row] >> col) & 1u)
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            put(x + col * scale + dx, y + row * scale + dy, colour);
    }
}

void Canvas::button(int x, int c, char code, u32 background, bool square_allowed) {
    if (code == 'o') {
        // The first pass draws a disc of radius 8, the second cuts a radius 5 hole in the
        // background colour; swapping them would leave a solid disc.
        for (int pass = 0; pass < 2; ++pass)
            for (int dy = -8; dy <= 8; ++dy)
                for (int dx = -8; dx <= 8; ++dx)
                    if (dx * dx + dy * dy <= (pass ? 25 : 64)) put(x + 9 + dx, c + dy, pass ? background : 0xFFFF6B6Bu);
        return;
    }
    if (code == 'x') {
        // The left stroke's first column for rows c-6 .. c-1; the right stroke mirrors it about 8.5,
        // and the lower half mirrors the upper half.
        static const int first[6] = {3, 3, 4, 5, 6, 7};
        static const int width[6] = {2, 3, 3, 3, 3, 3};
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < width[k]; ++i) {
                // For k = 0, l is 3 and 4 and r is 14 and 13; by k = 5 both strokes cover columns
                // 8 and 9, so they meet in the middle.
                const int l = first[k] + i, r = 17 - l;
                for (int row : {c - 6 + k, c + 5 - k}) {
                    put(x + l, row, 0xFF5FA8FFu);
                    put(x + r, row, 0xFF5FA8FFu);
                }
            }
        return;
    }
    if (code == 's' && square_allowed) {
        // A 13 x 13 outline, two pixels thick, centred on column x + 9 like the other glyphs.
        for (int j = -6; j <= 6; ++j)
            for (int i = 3; i <= 15; ++i)
                if (j <= -5 || j >= 5 || i <= 4 || i >= 14) put(x + i, c + j, 0xFFFF7EB6u);
        return;
    }
    // The pad is two crossing bars, 5 x 15 and 15 x 5. A square that is not allowed also ends up
    // here.
    for (int j = -7; j <= 7; ++j)
        for (int i = 7; i <= 11; ++i)
            put(x + i, c + j, 0xFFD7DCE6u);
    for (int j = -2; j <= 2; ++j)
        for (int i = 2; i <= 16; ++i)
            put(x + i, c + j, 0xFFD7DCE6u);
}

} // namespace psx_state
