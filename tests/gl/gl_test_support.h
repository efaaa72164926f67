/* The GL tests' shared pieces: one hidden SDL window with a GL 3.3 core context request for the
 * whole binary (the tests run under xvfb-run, on Mesa's llvmpipe), a context made at a chosen
 * internal scale, and VRAM runs of one GP0 script through the software table and through
 * GL_BACKEND for comparison. */
#ifndef PSX_TESTS_GL_SUPPORT_H
#define PSX_TESTS_GL_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "gl.h"
#include "gl_internal.h"

namespace gltest {

/* The hidden window; null (and a failed test) when there is no display or no GL window. */
struct SDL_Window *window();
/* Shuts the renderer down and makes a context at the scale; 1 on success. Prints nothing. */
int make_context(int scale);
/* The context at this scale unless one already runs at it. */
bool ensure_context(int scale);

using Script = std::function<void()>;
/* The VRAM after the script on the software table (A) and on GL_BACKEND, read back through
 * gl_renderer_sync_cpu (B). The GPU is reset with a full drawing area before each run. */
std::vector<u16> run_software(const Script &script);
std::vector<u16> run_gl(const Script &script);
/* The same with dual raster on; diff_count receives gl_renderer_vram_diff's count (GL's own
 * picture against the CPU copy) when given. */
std::vector<u16> run_gl_dual(const Script &script, u32 *diff_count);

/* The presentation at its defaults (4:3, no scanlines, gamma 1, no FMV filter or chroma
 * smoothing), whatever an earlier test chose: pictures compared across paths depend on it. */
void reset_present_settings();

/* Pixels that differ, with up to a few named for a failure message. */
int count_diff(const std::vector<u16> &a, const std::vector<u16> &b, std::string *first);

} // namespace gltest

#endif
