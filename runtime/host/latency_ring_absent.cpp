// Stand-in for the present-latency ring until it is built: it keeps no present mode and no
// frames, so every stamp reads 0.
#include "host.h"

extern "C" {
void latency_ring_set_present_mode(int) {}
u64 latency_ring_frame_begin(void) { return 0; }
u64 latency_ring_mark(int) { return 0; }
void latency_ring_restamp_input(void) {}
}
