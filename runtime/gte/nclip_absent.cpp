// Stand-in for precise NCLIP until it is built: the console's signed area of the screen triangle,
// and no remembered signs, so a register write has nothing to forget.
#include "gte_internal.h"

namespace Velkaroth::GTE {

void gte_nclip(GTEState *s, u32) {
    s->FLAG = 0;
    const i64 x0 = static_cast<i16>(s->SXY[0]), y0 = static_cast<i16>(s->SXY[0] >> 16);
    const i64 x1 = static_cast<i16>(s->SXY[1]), y1 = static_cast<i16>(s->SXY[1] >> 16);
    const i64 x2 = static_cast<i16>(s->SXY[2]), y2 = static_cast<i16>(s->SXY[2] >> 16);
    const i64 m = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    flag_mac0(s, m);
    s->MAC[0] = static_cast<i32>(m);
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_nclip_forget_zero_safe() {}
void gte_nclip_forget_precise() {}

} // namespace Velkaroth::GTE
