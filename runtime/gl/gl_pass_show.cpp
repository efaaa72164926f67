// Pass images shown by temporal blending: the present of a generation's images at a due slot.
// Apart from the passes' own units, so that what begins and ends passes does not pull in the
// present path.
#include "gl_internal.h"

int pass_gen_show(u64 now, int early) {
    GLuint lo = 0, hi = 0;
    float frac = 0;
    int late = 0;
    const int picked = pass_gen_pick(now, &lo, &hi, &frac, &late);
    if (!picked || !interp_present_pair(lo, hi, frac, s_interp_blend_mode)) return 0;
    pass_gen_note_shown(picked, late, early);
    return 1;
}

int pass_gen_present(u64 now) { return pass_gen_show(now, 0); }
