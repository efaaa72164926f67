// Stand-in for the dispatch road's state until the dispatch loop is built.
#include "core/scheduler.h"

int g_psx_dispatch_depth;
int g_psx_call_bail;
u64 g_psx_bail_first;
u64 g_psx_bail_resolved;
u64 g_psx_bail_flattened;
