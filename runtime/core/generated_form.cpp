// State of the generated function form that the runtime owns: the entry of the last generated
// function entered at its top, which diagnostics read.
#include "psx_types.h"

extern "C" {
u32 g_psx_last_fn_entry;
}
