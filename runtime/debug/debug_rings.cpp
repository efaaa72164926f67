// The debug server's diagnostic rings, allocated zero-filled by the start-up so that recording
// never allocates; a ring's pages are backed only once written, so an idle ring costs address
// space, not memory.
#include <cstdlib>

#include "debug_rings.h"

DebugRing s_debug_rings[kRingCount] = {
    {"frame_history", DEBUG_FRAME_HISTORY, sizeof(DebugFrameRecord), nullptr},
    {"wtrace", 262144, 32, nullptr},
    {"wtrace_boot", 262144, 32, nullptr},
    {"wtrace_all", 4194304, 32, nullptr},
    {"wtrace_trans", 1048576, 32, nullptr},
    {"fn_entry", 262144, 32, nullptr},
    {"fn_exit", 262144, 32, nullptr},
    {"call_focus", 1048576, 32, nullptr},
    {"evcb_ring", 4096, 64, nullptr},
    {"mmio_trace", 262144, 32, nullptr},
    {"gp1_trace", 524288, 32, nullptr},
    {"mmio_rtrace", 262144, 32, nullptr},
};

void debug_rings_alloc_until(int end) {
    for (int i = 0; i < end && i < kRingCount; ++i)
        if (!s_debug_rings[i].base)
            s_debug_rings[i].base = std::calloc(s_debug_rings[i].capacity, s_debug_rings[i].record_bytes);
}
