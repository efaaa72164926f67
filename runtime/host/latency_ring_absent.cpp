// Stand-in for the present-latency ring until it is built: it keeps no present mode.
#include "host.h"

extern "C" void latency_ring_set_present_mode(int) {}
