/* The widescreen guest program's objects, shared with the host test: screen x positions across
 * and beyond the 320-pixel picture, each tested by the four culls of ws_cull.S. */
#ifndef WS_GUEST_H
#define WS_GUEST_H

#define WS_GUEST_OBJECTS 16

/* The verdict bits ws_cull returns: 1 when the object survives that test. */
#define WS_KEPT_SLTI 1u    /* slti t, x, 320 */
#define WS_KEPT_BLTZ 2u    /* bltz x */
#define WS_KEPT_RANGE 4u   /* addiu t, x, 0; sltiu t, t, 320 */
#define WS_KEPT_OUTCODE 8u /* the outcode of three vertices ANDed, then bne */

static const int ws_guest_x[WS_GUEST_OBJECTS] = {-200, -100, -60, -54, -53, -40, -1,  0,
                                                 100,  319,  320, 340, 372, 373, 380, 600};

#endif
