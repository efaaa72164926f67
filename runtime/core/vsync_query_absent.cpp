// Stand-in for the VSync-query fast path until it is built: the fast path always declines, so the
// generated function runs.
#include "cpu_state.h"

extern "C" int psx_vsync_query_hle_try(CPUState *, u32) { return 0; }
