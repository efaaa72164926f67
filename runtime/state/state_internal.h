/* What the machine-state units share and nobody else needs: little-endian field access, the choice
 * of a safe resume PC, the 128 x 96 display thumbnail and the 8x8 text and button drawing of the
 * menu and rewind images. */
#ifndef PSX_STATE_INTERNAL_H
#define PSX_STATE_INTERNAL_H

#include <cstring>

#include "state.h"

namespace psx_state {

inline u32 rd32(const u8 *p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
inline u64 rd64(const u8 *p) { return static_cast<u64>(rd32(p)) | static_cast<u64>(rd32(p + 4)) << 32; }
inline void wr32(u8 *p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
inline void wr64(u8 *p, u64 v) {
    wr32(p, static_cast<u32>(v));
    wr32(p + 4, static_cast<u32>(v >> 32));
}
inline void wr16(u8 *p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline u16 rd16(const u8 *p) { return static_cast<u16>(p[0] | p[1] << 8); }

// A PC the guest may be resumed at: aligned, not an exception vector or the reset-exception entry,
// and dispatchable.
bool resume_pc_usable(u32 pc);

// The save-state and rewind choice among the safe point's candidates, 0 when none qualifies.
// The individual candidates are written to hints (7 entries) when it is not null, for messages.
u32 choose_resume_pc(const CPUState *cpu, u32 resume_pc, u32 hints[7]);

// The displayed picture sampled to 128 x 96 opaque pixels; disabled_fill for a disabled display.
void capture_display_thumb(u32 *out, u32 disabled_fill);

// The rewind view and the save-state menu draw on ARGB images with the glyphs 32..90: letters fold
// to upper case, anything else outside that range draws "?".
struct Canvas {
    u32 *px;
    int w, h;
    void fill_rect(int x, int y, int rw, int rh, u32 colour);
    void stroke_rect(int x, int y, int rw, int rh, u32 colour);
    void text(int x, int y, const char *s, u32 colour, int scale);
    // A controller glyph anchored at column x around centre row c: 'o' circle, 'x' cross, 's' square
    // (when squares are allowed, else the pad), anything else the direction pad.
    void button(int x, int c, char code, u32 background, bool square_allowed);
    void put(int x, int y, u32 colour) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[y * w + x] = colour;
    }
};

} // namespace psx_state

#endif
