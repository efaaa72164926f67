/* OpenGL renderer: what the GPU emulation asks of it.
 *
 * Index
 *   [SECTION] Renderer table
 *   [SECTION] Settings
 */
#ifndef PSX_GL_H
#define PSX_GL_H

#include "gpu.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Renderer table ---------------------------------------------------------------- */
const GpuRenderBackend *gl_backend_get(void); /* null when OpenGL is unavailable */
int gl_renderer_texture_banks_supported(void);

/* [SECTION] Settings ---------------------------------------------------------------------- */
extern int g_ws_bd_stretch_on;  /* backdrop stretch of background primitives in the wide pass */
extern int g_ws_bd_stretch_pct; /* > 0: stretch factor in percent; else surface / 4:3 width */

PSX_EXTERN_C_END

#endif
