// Stand-in for the native overlay loader until it is built: no overlay code runs.
#include "overlays.h"

void (*g_overlay_flush_pending_cycles)(void);
