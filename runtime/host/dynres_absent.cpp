// Stand-in for dynamic resolution until it is built: there is no controller to hold, set up,
// step or report.
#include "host.h"

extern "C" {
void psx_dynres_post_hold(double) {}
void dynres_setup(void) {}
void dynres_frame_step(void) {}
void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling) {
    for (int *p : {enabled, level, floor, ceiling})
        if (p) *p = 0;
}
}
