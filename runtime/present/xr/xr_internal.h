/* The head-mounted display bridge's side that the renderer and tests see: the GL routines, the
 * desktop mirror, the native screen's settings and the quaternion helper of the pose math. */
#ifndef PSX_XR_INTERNAL_H
#define PSX_XR_INTERNAL_H

#include "postfx.h"

/* [SECTION] GL routines --------------------------------------------------------------------- */
/* tex drawn over (0, 0, width, height) of the bound framebuffer, upside down with flip, raised to
 * 1 / gamma and, with linear, from sRGB to linear; the GL state as it was. 0 without its program. */
int openxr_color_draw(u32 tex, int width, int height, int flip, float gamma, int linear);
/* The last presented picture into target_tex: 1 when no GL error was raised. */
int openxr_copy_native(void *context, u32 target_tex, int width, int height);
/* The accepted surfaces composited into the published stereo pair's eye image, which is then
 * copied into target_tex; 0 without a published pair. */
int openxr_copy_eye(int eye, u32 target_tex, int width, int height);
/* The bridge's GL objects deleted (with_gl) or forgotten with the context. */
void openxr_gl_release(int with_gl);

/* [SECTION] The present path ---------------------------------------------------------------- */
int xr_mirror_mode(void);              /* 0 off, 1 left eye, 2 both, 3 right eye; read once */
int xr_mirror_active(void);            /* a mode other than off while a session runs */
int xr_mirror_parse(const char *text); /* the mode a PSX_VR_DESKTOP_MIRROR value names */
/* Every present of types 0..3 passes its viewport: the last one is what the native screen copies,
 * and a present makes an enabled screen pending. */
void openxr_note_present(int type, int x, int y, int w, int h);

extern int s_native_surface_enabled, s_native_surface_pending;
extern double s_native_surface_distance, s_native_surface_width, s_native_surface_units;
extern int s_native_surface_rect[4]; /* the last presented viewport: x, y, w, h */

/* [SECTION] Pose math ----------------------------------------------------------------------- */
namespace xr {
/* Quaternion x, y, z, w to a row-major rotation; 0 unless finite with squared length 0.5..1.5. */
int matrix(const double q[4], double out[9]);
} // namespace xr

/* [SECTION] Test seams ---------------------------------------------------------------------- */
/* The bridge's statistics replaced, as a session would fill them (a frame open, tracking, the
 * eyes' view block, the swapchain format). */
void openxr_set_stats_for_test(const PsxOpenxrStats *stats);
u64 openxr_begin_pair_for_test(void);
void xr_mirror_reread_for_test(void); /* the next xr_mirror_mode() reads the variable again */

#endif
