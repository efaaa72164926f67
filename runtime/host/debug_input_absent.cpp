// Stand-in for the window's debug-key toggle, which is not part of this edition.
#include <cstdio>

#include "host.h"

extern "C" {
int psx_debug_toggle_key(int, char *state, int size) {
    if (state && size > 0)
        std::snprintf(state, static_cast<size_t>(size), "%s", "unavailable (debug tools not built)");
    return 0;
}
}
