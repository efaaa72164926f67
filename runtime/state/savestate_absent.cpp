// Stand-in for the save-state slots until they are built: only the disc scope that slot file names
// will carry, set by the drive when a disc of a multi-disc roster is selected.
#include <cstdio>

#include "state.h"

static char s_disc_scope[16];

extern "C" {
void savestate_set_disc_scope(int disc) {
    if (disc <= 0)
        s_disc_scope[0] = 0;
    else
        std::snprintf(s_disc_scope, sizeof s_disc_scope, "_disc%d", disc);
}
const char *savestate_disc_scope(void) { return s_disc_scope; }
}
