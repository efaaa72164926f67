// Stand-in for primitive tagging until it is built: projected screen positions are not kept, so
// no primitive is ever matched to a projection.
#include "gte.h"

extern "C" {
void gpu_ws_note_gte_sxy(int, int) {}
}
