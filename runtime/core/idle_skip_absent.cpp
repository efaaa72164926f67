// Stand-in for idle skipping until it is built: there is no detector to reset.
#include "core/idle_skip.h"

extern "C" void psx_idle_skip_reset_detector(u64) {}
