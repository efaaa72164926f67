// Stand-in for the OpenGL renderer until it is built: no OpenGL table exists, so the facade
// falls back to software drawing; the wide-pass settings keep their initial values.
#include "gl.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

extern "C" {
const GpuRenderBackend *gl_backend_get(void) { return nullptr; }
int gl_renderer_texture_banks_supported(void) { return 0; }
}
