// Stand-in for what stereo pairs add to render passes: no stereo eye is ever ready or opened.
#include "passes_internal.h"

int gl_renderer_stereo_unavailable(void) { return 1; }
int gl_renderer_stereo_begin(int, int, int, int, int) { return 0; }
int gl_renderer_stereo_end(int, int) { return 0; }
