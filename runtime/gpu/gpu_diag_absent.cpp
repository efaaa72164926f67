// Stand-in for the GPU's frame counters that are not kept yet: the status-poll vblank workaround
// is not built and the drawing-offset range of a frame is not tracked, so every value stays 0.
#include "gpu.h"

extern "C" {
u64 g_pollhack_vblank_count = 0;
i32 g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;
}
