/* The launcher's platform services: its one window with an OpenGL 3.3 core context, the connected
 * gamepads, the desktop's file pickers and the scripted driver that runs the launcher unattended.
 * Everything here belongs to the thread that runs the launcher's frame loop (the one that started
 * SDL). SDL itself is reached only through the SDL layer; callers hold its window as a pointer.
 *
 * Index
 *   [SECTION] Records
 *   [SECTION] The window
 *   [SECTION] Gamepads
 *   [SECTION] File pickers
 *   [SECTION] The scripted driver and synthetic input
 */
#ifndef PSX_LAUNCHER_PLATFORM_H
#define PSX_LAUNCHER_PLATFORM_H

#include <stdbool.h>

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Records ------------------------------------------------------------------------ */

typedef struct SDL_Window SDL_Window;
typedef struct LauncherModel LauncherModel;

/* The launcher window, zero-filled by launcher_platform_open. */
typedef struct LauncherPlatform {
    SDL_Window *window; /* null while closed */
    void *gl_context;   /* null while closed */
    i32 width, height;  /* logical size in layout pixels */
    i32 pixel_width, pixel_height;
    float scale;       /* display scale, 1 when the system reports none */
    float pixel_ratio; /* pixel_width / width, 1 until known */
    bool quit;         /* the views ask for the window to close; the host reads it */
} LauncherPlatform;

enum { LAUNCHER_MAX_GAMEPADS = 8 };

/* One connected gamepad as launcher_input_poll lists it. */
typedef struct LauncherGamepadInfo {
    u32 id;        /* SDL joystick id */
    char name[64]; /* "Gamepad" when SDL has none */
    char guid[40]; /* SDL's GUID text, "" when it has none */
    i32 has_gyro;  /* a gyro reading was taken this poll */
    float gyro_z;  /* radians per second about the third axis */
} LauncherGamepadInfo;

/* [SECTION] The window --------------------------------------------------------------------- */

/* Starts SDL's video, gamepad and sensor parts and opens the window fitted to the display; false
 * (with one "[launcher] " line) when SDL, the window or the context cannot be had. */
bool launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform *platform); /* no window: nothing */
void launcher_platform_set_icon(LauncherPlatform *platform, const char *path);
void launcher_platform_present(LauncherPlatform *platform);
/* The pass's events: waits up to wait_ms for one when none is queued, then hands handle every
 * event queued, those pushed since the last pass included; the number handled. */
typedef struct PsxSdlEvent PsxSdlEvent;
int launcher_platform_take_events(int wait_ms, void (*handle)(PsxSdlEvent *event, void *user), void *user);
void launcher_platform_close(LauncherPlatform *platform); /* also ends SDL when set to */
/* 1: closing the window (or a failed open) also ends SDL; the same switch as
 * morvek_launcher_set_preserve_sdl, inverted. */
void launcher_platform_set_quit_sdl(int flag);

/* [SECTION] Gamepads ----------------------------------------------------------------------- */

/* Fills up to min(capacity, 8) entries with the connected gamepads and returns their count,
 * opening each once and closing those gone; with want_gyro the gyros are switched on and read. */
int launcher_input_poll(LauncherGamepadInfo *pads, int capacity, int want_gyro);
u32 launcher_input_gamepad_button_mask(u32 id); /* bit n: button n (0..25) held; 0 when not open */
int launcher_input_gamepad_at_rest(u32 id);     /* 1 also when not open */
void launcher_input_shutdown(void);

/* [SECTION] File pickers ------------------------------------------------------------------- */

/* Each empties buf first and copies the chosen path into it. The "try" forms answer 1 chosen,
 * 0 cancelled or refused, -1 for a null buffer or a capacity of 0, and -2 when the chosen path
 * does not fit the buffer (which stays empty); the others answer 1 or 0. A null title takes the
 * picker's own ("Select game file", "Select folder", "Select file", "Save file"). */
int launcher_pick_rom(char *buf, size_t cap);
int launcher_try_pick_folder(const char *title, char *buf, size_t cap);
int launcher_pick_folder(const char *title, char *buf, size_t cap);
int launcher_try_pick_folder_in(const char *title, const char *start, char *buf, size_t cap);
/* patterns: "*.cue" forms, count <= 0 none; a chosen file matching none is refused with a box. */
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *buf, size_t cap);
int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                       char *buf, size_t cap);
int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count,
                                const char *description, char *buf, size_t cap);
int launcher_pick_save_file(const char *title, const char *const *patterns, int count,
                            const char *description, char *buf, size_t cap);
int launcher_native_file_picker_available(void); /* a dialog program is installed */
/* With MORVEK_UI_PICKER_SELFTEST set: prints what the pickers can do, runs the game-file picker
 * once and returns 1; otherwise 0 without opening anything. */
int launcher_file_picker_selftest(void);

/* [SECTION] The scripted driver and synthetic input ---------------------------------------- */

/* Reads TVR_SCRIPT: ";"-separated commands, at most 64. */
void launcher_debug_init(void);
int launcher_debug_active(void);
/* One step per frame; 1 when the script ended (the model's exit_code becomes 2). */
int launcher_debug_step(LauncherPlatform *platform, LauncherModel *model);
/* A step without a model: commands that need one wait for the next launcher_debug_step. */
int launcher_debug_step_pending(LauncherPlatform *platform);
/* Tests only: clickid:<id> asks resolve for the centre of the widget id drawn last frame, hovers
 * it that frame and presses and releases it the next (null: clickid: finds nothing). */
void launcher_debug_set_id_resolver_for_test(int (*resolve)(const char *id, float *x, float *y));
/* The current GL framebuffer as an RGB PNG file; 1 when written. */
int launcher_capture_png(const char *path, int width, int height);
/* Synthetic input on SDL's queue, as real input would arrive; gamepad events come from id 42. */
void synth_pad_button(int button);        /* below 32: down, then up */
void synth_pad_axis(int axis, int value); /* axis below 6, value within 16 bits */
void synth_click(LauncherPlatform *platform, float x, float y);
void synth_key(LauncherPlatform *platform, i32 keycode);

PSX_EXTERN_C_END

#endif
