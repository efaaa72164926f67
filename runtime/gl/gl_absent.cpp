// Stand-in for the parts of the OpenGL renderer not built yet: the precise-geometry renderer's
// switch.
#include "gl.h"

extern "C" {
void gl_renderer_note_mask_wanted(int) {}
}
