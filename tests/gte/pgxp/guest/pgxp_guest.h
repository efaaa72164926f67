/* The scene of the precise-geometry guest program, shared with the host test that computes where
 * its vertices really lie. Plain C for both compilers. */
#ifndef PGXP_GUEST_SCENE_H
#define PGXP_GUEST_SCENE_H

#include <stdint.h>

#define PGXP_GUEST_POSES 4
#define PGXP_GUEST_OFX (160 << 16)
#define PGXP_GUEST_OFY (120 << 16)
#define PGXP_GUEST_H 384
#define PGXP_GUEST_TRZ 4000
#define PGXP_GUEST_TEX_X 640
#define PGXP_GUEST_TEX_Y 0
#define PGXP_GUEST_TPAGE (10 | 2 << 7) /* x 640, 15-bit texels */

/* Rotation about the vertical axis in 4.12 fixed point: 11.25, 33.75, 56.25 and 78.75 degrees, so
 * that no pose is a screen rectangle (which the GPU would draw as one once its corners are precise). */
static const int16_t pgxp_guest_cos[PGXP_GUEST_POSES] = {4017, 3406, 2276, 799};
static const int16_t pgxp_guest_sin[PGXP_GUEST_POSES] = {799, 2276, 3406, 4017};
/* Each pose at its own place: a 2 x 2 layout around the screen centre. */
static const int32_t pgxp_guest_trx[PGXP_GUEST_POSES] = {-900, 900, -900, 900};
static const int32_t pgxp_guest_try[PGXP_GUEST_POSES] = {-550, -550, 550, 550};
/* The quad's corners (x, y) at z 0, in the order the packet takes them. */
static const int16_t pgxp_guest_corner[4][2] = {{-413, -257}, {413, -257}, {-413, 257}, {413, 257}};

#endif
