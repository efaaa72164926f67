// Temporal blending's own shared state between its two units (the renderer's view of it is in
// gl_internal.h).
#ifndef PSX_TEMPORAL_INTERNAL_H
#define PSX_TEMPORAL_INTERNAL_H

#include "gl_internal.h"
#include "host.h"

extern int s_interp_xr_gated;                        /* the head-mounted session state last seen */
extern FrameFlipTracker s_interp_flip;               /* guest flips against vblanks */
/* The blend program's uniform locations. */
extern GLint s_interp_uPrev, s_interp_uCurr, s_interp_uAlpha, s_interp_uMode, s_interp_uGamma,
    s_interp_uUvRect;
extern GLint s_interp_uScan, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale,
    s_interp_uExpand5;
/* The captures hold the VRAM surface's k * 8 encoding, which the screen shows expanded as the
 * present program does, so that a blended present matches a plain one. */
extern int s_interp_expand5;

#endif
