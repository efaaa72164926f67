// Stand-in for the GPU's projective render mode until the GPU is built: it is never on, so the
// projection keeps its native screen mapping.
#include "gte.h"

extern "C" int gpu_render_projective_enabled(void) { return 0; }
