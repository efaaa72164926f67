/* The input hooks mods register for port 1: the local mouse policy (a click captures the mouse,
 * its motion goes to the mod and the mod answers with a right stick), the mod controller source
 * and the mod pad transform. Every record crossing the boundary carries its struct_size and is
 * checked before use.
 *
 * Index
 *   [SECTION] Local mouse policy
 *   [SECTION] Mod controller source and pad transform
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
void psx_local_mouse_set_clock_for_test(PsxLocalMouseClock clock);
void psx_local_mouse_set_capture_hook_for_test(PsxLocalMouseCapture capture);
PSX_EXTERN_C_END

/* [SECTION] Mod controller source and pad transform ---------------------------------------- */
/* Port 1's whole controller from a mod; the neutral state is {28, 0xFFFF, 128, 128, 128, 128, 1}. */
typedef struct ZIDUraControllerState {
    u32 struct_size;    /* 28 */
    u32 buttons;        /* active-low pad word, at most 0xFFFF */
    u32 lx, ly, rx, ry; /* at most 255 */
    u32 analog;         /* 0 digital, 1 analog */
} ZIDUraControllerState;
/* Fills the state; nonzero when it did. */
typedef int (*ZIDUraControllerSource)(ZIDUraControllerState *state);

/* The finished pad a transform sees. */
typedef struct ZIDUraPadFrame {
    u32 struct_size; /* 44 */
    u32 player;      /* 0 */
    u32 buttons;
    u32 analog[4];                   /* left x, left y, right x, right y (the NeGcon twist in the first) */
    u32 type;                        /* 0 digital, 1 analog, 2 JogCon, 3 NeGcon */
    u32 flags;                       /* ZIDURA_PAD_FRAME_* */
    u32 left_trigger, right_trigger; /* 0..255 */
} ZIDUraPadFrame;
enum {
    ZIDURA_PAD_FRAME_GAMEPAD = 1u << 0,
    ZIDURA_PAD_FRAME_LEFT_TRIGGER = 1u << 1,
    ZIDURA_PAD_FRAME_RIGHT_TRIGGER = 1u << 2,
    ZIDURA_PAD_FRAME_FROM_SOURCE = 1u << 3,
};
typedef struct ZIDUraPadOutput {
    u32 struct_size; /* 40 */
    u32 buttons;
    u32 type;
    u32 analog[4];
    u32 negcon[3]; /* in the serial port's order, used for type 3 */
} ZIDUraPadOutput;
typedef struct ZIDUraPadTransform {
    u32 struct_size;   /* 24 */
    u32 allowed_types; /* a bit per pad type, 1..15 */
    u32 initial_type;  /* 0..3, allowed */
    u32 reserved;
    /* Nonzero when the output is to be used. */
    int (*callback)(const ZIDUraPadFrame *frame, ZIDUraPadOutput *out);
} ZIDUraPadTransform;

PSX_EXTERN_C_BEGIN
int psx_mod_set_controller_source(int player, ZIDUraControllerSource source); /* null removes */
int psx_mod_set_controller_source_connected(int player, u32 connected);
int mod_controller_source_connected(int player);
int mod_controller_source_present(int player);
int mod_controller_source_reset(void); /* 1 when a source was installed */
void mod_controller_source_begin_frame(void);
/* 1 when state holds this frame's state; released 1 for the neutral frame a removal owes. */
int mod_controller_source_sample(int player, ZIDUraControllerState *state, int *released);
int psx_mod_set_pad_transform(int player, const ZIDUraPadTransform *record); /* null removes */
int mod_pad_transform_reset(void);              /* 1 when a transform was installed */
int mod_pad_transform_initial_type(int player); /* -1 when none */
/* 1 when out holds a result, 0 when no transform applies; current null: the frame's pad. */
int mod_pad_transform_run(int player, const ZIDUraPadFrame *frame, const ZIDUraPadOutput *current,
                          ZIDUraPadOutput *out);
int mod_pad_transform_pending(void); /* a transform is active or owes its neutral frame */
PSX_EXTERN_C_END

#endif
