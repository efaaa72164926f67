/* The input hooks mods register for port 1: the local mouse policy (a click captures the mouse,
 * its motion goes to the mod and the mod answers with a right stick), the mod controller source
 * and the mod pad transform. Every record crossing the boundary carries its struct_size and is
 * checked before use.
 *
 * Index
 *   [SECTION] Local mouse policy
 */
#ifndef PSX_MOD_INPUT_H
#define PSX_MOD_INPUT_H

#include "psx_types.h"

struct SDL_Window;

/* [SECTION] Local mouse policy ------------------------------------------------------------- */
enum {
    ZIDURA_MOUSE_RELEASE = 0,    /* all mouse input ends; other fields 0 */
    ZIDURA_MOUSE_CAPTURE = 1,    /* time of the click */
    ZIDURA_MOUSE_MOTION = 2,     /* time, relative dx and dy in pixels */
    ZIDURA_MOUSE_HOLD_START = 3, /* time */
    ZIDURA_MOUSE_HOLD_END = 4,   /* time 0 */
};
typedef struct ZIDUraMouseEvent {
    u32 struct_size; /* 32 */
    u32 kind;        /* ZIDURA_MOUSE_* */
    u64 time_ns;
    double dx, dy;
} ZIDUraMouseEvent;
typedef struct ZIDUraMouseStick {
    u32 struct_size; /* 16 */
    u32 active;      /* 1: x and y become the right stick */
    u32 x, y;        /* 0..255 */
} ZIDUraMouseStick;
typedef struct ZIDUraMousePolicy {
    u32 struct_size;               /* 32 */
    u32 hold_mode;                 /* 0 no hold control, 1 the right mouse button, 2 the left Alt key */
    int (*wants)(u32 pad_buttons); /* nonzero while the game takes mouse control */
    void (*event)(const ZIDUraMouseEvent *event);
    int (*sample)(u64 time_ns, ZIDUraMouseStick *stick); /* the return value is not used */
} ZIDUraMousePolicy;

PSX_EXTERN_C_BEGIN
int psx_mod_set_local_mouse_policy(const ZIDUraMousePolicy *policy); /* 1 installed */
int psx_mod_set_local_mouse_persistent_capture(u32 on);
int psx_mod_set_local_mouse_capture_across_transitions(u32 on);
void psx_local_mouse_clear(void);
int psx_local_mouse_installed(void);
void psx_local_mouse_reset(void);
void psx_local_mouse_begin(struct SDL_Window *window, int live);
int psx_local_mouse_event(const void *sdl_event); /* 1: the event goes no further */
void psx_local_mouse_pad(int valid, int analog, u16 buttons, u8 *right_x, u8 *right_y);
/* Tests: the policy's clock in nanoseconds (null: SDL's ticks), and the capture switch (null:
 * relative mouse mode); the switch answers 1 when it did what was asked. */
typedef u64 (*PsxLocalMouseClock)(void);
typedef int (*PsxLocalMouseCapture)(struct SDL_Window *window, int on);
void psx_local_mouse_set_clock(PsxLocalMouseClock clock);
void psx_local_mouse_set_capture_hook(PsxLocalMouseCapture capture);
PSX_EXTERN_C_END

#endif
