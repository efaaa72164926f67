// Stand-in for precise slicing until it is built: slicing is off, so no block is ever sliced.
#include "cpu_state.h"

extern "C" {
int g_psx_precise_slice;
int psx_slice_block_impl(CPUState *, u32, u32, int) { return 0; }
}
