// What the GL demo tests share: the short demo's run options and the rule by which a GL pixel
// counts as the software rasteriser's.
#ifndef PSX_TESTS_DEMO_GL_SUPPORT_H
#define PSX_TESTS_DEMO_GL_SUPPORT_H

#include "../../runtime/core/cycles_internal.h"
#include "disc_run.h"
#include "support/temp_dir.h"

// Each run from a freshly formatted card, as the golden run was made.
inline DiscRunOptions short_demo_options(const testsupport::TempDir &dir) {
    psx_guest_time_test_support_reset();
    DiscRunOptions o;
    o.card = (dir.path() / "card.mcd").string();
    o.fresh_card = true;
    o.rom = DEMO_TEST_ROM;
    o.disc = DEMO_TEST_DISC_DIR "/demo_short_single.cue";
    o.text_image = DEMO_TEST_EXE;
    return o;
}

// GL's pixel a off the rasteriser's b in its mask bit, or in a 5-bit channel by more than `below`
// steps under or `above` steps over.
inline bool channels_apart(u16 a, u16 b, int below, int above) {
    if ((a ^ b) & 0x8000) return true;
    for (int sh = 0; sh < 15; sh += 5) {
        const int d = (int)((a >> sh) & 31) - (int)((b >> sh) & 31);
        if (d > above || d < -below) return true;
    }
    return false;
}

#endif
