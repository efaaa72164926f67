// Stand-in for the determinism self-check until machine state is built: it never runs.
#include "state.h"

extern "C" int psx_selfcheck_enabled(void) { return 0; }
