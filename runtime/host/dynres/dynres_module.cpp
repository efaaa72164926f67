// The dynamic-resolution record and the two notes the rest of the host posts into it: the pacer's
// sleeps and the hold after a state load or a pause. Kept apart from the feed so that a caller of
// these links nothing of the renderer, the debug server or the video settings.
#include "dynres.h"

DynresModule g_dynres = {};

extern "C" {

void dynres_note_pacing_wait(u64 ticks) {
    if (g_dynres.enabled) g_dynres.pacing_total += ticks;
}

void psx_dynres_post_hold(double seconds) {
    if (seconds > g_dynres.pending_hold) g_dynres.pending_hold = seconds;
}

} // extern "C"
