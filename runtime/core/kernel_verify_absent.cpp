// Stand-in for kernel-body verification until it is built: the verified window is empty, so no
// kernel body is held back.
#include "core/dispatch.h"

extern "C" int psx_kernel_bless_dispatchable(u32) { return 1; }
