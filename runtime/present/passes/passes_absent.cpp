// Stand-in for what stereo pairs and planning add to render passes: no stereo eye is ever ready
// or opened, and no pass is costed or presented.
#include "passes_internal.h"

int gl_renderer_stereo_unavailable(void) { return 1; }
int gl_renderer_stereo_begin(int, int, int, int, int) { return 0; }
int gl_renderer_stereo_end(int, int) { return 0; }
void gl_renderer_pass_note_cost(u64) {}
void gl_renderer_pass_service_presents(void) {}
