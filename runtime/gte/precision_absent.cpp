// Stand-in for the geometry-correction cache and precision checkpoints until they are built:
// SWC2 forwards nothing, no guest word has a precise position, and invalidating the timeline only
// invalidates precise tracking.
#include "gte.h"

extern "C" {
void gte_precision_store_word(u32, u32) {}
int gte_precision_load_word(u32, u32, i32 *, i32 *, u16 *) { return 0; }
void gte_precision_timeline_invalidate(void) { pgxp_invalidate_all(); }
}
