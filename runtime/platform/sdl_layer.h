/* The one SDL layer: every SDL call of the program goes through these functions, shaped like the
 * SDL3 calls the code needs (booleans for success, whole windows and displays as handles), so that
 * moving from SDL2 to SDL3 touches this unit only and nothing else includes SDL.
 *
 * Index
 *   [SECTION] Handles and records
 *   [SECTION] Library, hints and time
 *   [SECTION] Windows
 *   [SECTION] Displays and modes
 *   [SECTION] Renderers and textures
 *   [SECTION] OpenGL context attributes
 *   [SECTION] Events and gamepads
 *   [SECTION] Message boxes and the cursor
 *   [SECTION] Test seams
 */
#ifndef PSX_PLATFORM_SDL_LAYER_H
#define PSX_PLATFORM_SDL_LAYER_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Handles and records ------------------------------------------------------------ */
/* SDL's own object types, never opened here: callers hold pointers only. */
typedef struct SDL_Window SDL_Window;
typedef struct SDL_Renderer SDL_Renderer;
typedef struct SDL_Texture SDL_Texture;

typedef struct PsxSdlRect {
    int x, y, w, h;
} PsxSdlRect;
typedef struct PsxSdlFRect {
    float x, y, w, h;
} PsxSdlFRect;

/* One display mode; display and index find it again for a mode switch. */
typedef struct PsxSdlDisplayMode {
    int w, h;
    float refresh_rate;  /* Hz; 0 unknown (SDL2 reports whole Hz) */
    float pixel_density; /* 1 on SDL2 */
    int display, index;  /* index -1: not a listed fullscreen mode (a desktop or current mode) */
} PsxSdlDisplayMode;

/* [SECTION] Library, hints and time -------------------------------------------------------- */
enum {
    PSX_SDL_INIT_VIDEO = 1u << 0,
    PSX_SDL_INIT_GAMEPAD = 1u << 1,
    PSX_SDL_INIT_AUDIO = 1u << 2,
    PSX_SDL_INIT_SENSOR = 1u << 3,
};
int psx_sdl_init(u32 flags);           /* 1 when every subsystem named came up */
int psx_sdl_init_subsystem(u32 flags); /* the same, for a library already initialised */
u32 psx_sdl_was_init(u32 flags);       /* the subset of flags already initialised */
void psx_sdl_quit(void);
const char *psx_sdl_get_error(void);                                /* never null */
int psx_sdl_set_hint(const char *name, const char *value);          /* normal priority */
int psx_sdl_set_hint_override(const char *name, const char *value); /* wins over the environment */
const char *psx_sdl_current_video_driver(void); /* "x11", "offscreen", ...; null before video init */
u64 psx_sdl_ticks(void);                        /* milliseconds since the library started */
u64 psx_sdl_performance_counter(void);
u64 psx_sdl_performance_frequency(void);
/* The program's folder with a trailing separator, as SDL finds it; 0 (and "") when unknown. */
int psx_sdl_base_path(char *buf, size_t size);
/* The SDL library the program runs with (not the one it was built with); revision never null. */
void psx_sdl_linked_version(int *major, int *minor, int *micro, const char **revision);

/* [SECTION] Windows ------------------------------------------------------------------------ */
enum {
    PSX_SDL_WINDOW_FULLSCREEN = 1u << 0,
    PSX_SDL_WINDOW_OPENGL = 1u << 1,
    PSX_SDL_WINDOW_HIDDEN = 1u << 2,
    PSX_SDL_WINDOW_BORDERLESS = 1u << 3,
    PSX_SDL_WINDOW_RESIZABLE = 1u << 4,
    PSX_SDL_WINDOW_MAXIMIZED = 1u << 5,
    PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY = 1u << 6,
    PSX_SDL_WINDOW_VULKAN = 1u << 7,
    PSX_SDL_WINDOW_INPUT_FOCUS = 1u << 8,
};
/* Centred on the primary display; null on failure (psx_sdl_get_error says why). */
SDL_Window *psx_sdl_create_window(const char *title, int w, int h, u32 flags);
/* At (x, y) in desktop coordinates, as the window system allows; null on failure. */
SDL_Window *psx_sdl_create_window_at(const char *title, int x, int y, int w, int h, u32 flags);
void psx_sdl_destroy_window(SDL_Window *window);  /* null is ignored */
u32 psx_sdl_get_window_flags(SDL_Window *window); /* PSX_SDL_WINDOW_*; 0 for null */
int psx_sdl_get_window_size(SDL_Window *window, int *w, int *h);
int psx_sdl_get_window_size_in_pixels(SDL_Window *window, int *w, int *h);
int psx_sdl_set_window_size(SDL_Window *window, int w, int h);
int psx_sdl_get_window_position(SDL_Window *window, int *x, int *y);
int psx_sdl_set_window_position(SDL_Window *window, int x, int y);
int psx_sdl_center_window(SDL_Window *window); /* centred on its display */
int psx_sdl_set_window_bordered(SDL_Window *window, int bordered);
int psx_sdl_set_window_resizable(SDL_Window *window, int resizable);
int psx_sdl_maximize_window(SDL_Window *window);
int psx_sdl_restore_window(SDL_Window *window);
/* Waits for the window system to carry out the pending changes (SDL2: a flush of the events). */
int psx_sdl_sync_window(SDL_Window *window);
/* Fullscreen on (at the mode set with psx_sdl_set_window_fullscreen_mode, else desktop-sized) or off. */
int psx_sdl_set_window_fullscreen(SDL_Window *window, int on);
/* The exclusive mode fullscreen uses; null: the desktop-sized (borderless) kind. */
int psx_sdl_set_window_fullscreen_mode(SDL_Window *window, const PsxSdlDisplayMode *mode);
/* The window manager's frame around the window; 0 (with zeros) when it says nothing. */
int psx_sdl_get_window_borders(SDL_Window *window, int *top, int *left, int *bottom, int *right);
/* The window icon from 8-bit RGBA pixels, rows of w x 4 bytes; 0 on failure. */
int psx_sdl_set_window_icon_rgba(SDL_Window *window, const u8 *rgba, int w, int h);

/* [SECTION] Displays and modes ------------------------------------------------------------- */
int psx_sdl_primary_display(void);                  /* -1 without video */
int psx_sdl_display_for_window(SDL_Window *window); /* -1 when unknown */
int psx_sdl_get_display_bounds(int display, PsxSdlRect *out);
int psx_sdl_get_display_usable_bounds(int display, PsxSdlRect *out);
int psx_sdl_get_current_display_mode(int display, PsxSdlDisplayMode *out);
int psx_sdl_get_desktop_display_mode(int display, PsxSdlDisplayMode *out);
/* The display's fullscreen modes, best first, up to max into out (null: only count); the count. */
int psx_sdl_get_fullscreen_display_modes(int display, PsxSdlDisplayMode *out, int max);

/* [SECTION] Renderers and textures --------------------------------------------------------- */
/* The window's renderer, SDL's default driver choice; flags bit 0: accelerated, 2 or more also
 * turns vsync on. */
SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int flags);
SDL_Renderer *psx_sdl_create_default_renderer(SDL_Window *window); /* no flags at all */
void psx_sdl_destroy_renderer(SDL_Renderer *renderer);
int psx_sdl_set_render_vsync(SDL_Renderer *renderer, int on);
/* Draws at w x h logical pixels scaled into the output; letterbox keeps the aspect with bars. */
int psx_sdl_set_render_logical_presentation(SDL_Renderer *renderer, int w, int h, int letterbox);
int psx_sdl_get_render_output_size(SDL_Renderer *renderer, int *w, int *h);
int psx_sdl_set_render_draw_color(SDL_Renderer *renderer, u8 r, u8 g, u8 b, u8 a);
int psx_sdl_render_clear(SDL_Renderer *renderer);
int psx_sdl_render_texture(SDL_Renderer *renderer, SDL_Texture *texture, const PsxSdlFRect *src,
                           const PsxSdlFRect *dst); /* null: whole texture, whole target */
/* The presented picture area (the letterboxed viewport), as rows of w x 3 bytes R, G, B into
 * pixels of at least size bytes; the size is asked with a null pixels first. Read before the
 * present: the back buffer is undefined after it. */
int psx_sdl_render_read_rgb24(SDL_Renderer *renderer, u8 *pixels, size_t size, int *w, int *h);
/* Shows the frame, then hands frame (the host frame it shows) to the test present hook. */
int psx_sdl_render_present(SDL_Renderer *renderer, u64 frame);
/* A streaming texture of 32-bit ARGB pixels (0xAARRGGBB words). */
SDL_Texture *psx_sdl_create_streaming_texture(SDL_Renderer *renderer, int w, int h);
void psx_sdl_destroy_texture(SDL_Texture *texture);
/* Rows of pitch bytes into rect (null: the whole texture). */
int psx_sdl_update_texture(SDL_Texture *texture, const PsxSdlRect *rect, const void *pixels, int pitch);
int psx_sdl_set_texture_scale_nearest(SDL_Texture *texture, int nearest); /* else linear */

/* [SECTION] OpenGL context attributes ------------------------------------------------------ */
typedef enum PsxSdlGlAttr {
    PSX_SDL_GL_CONTEXT_MAJOR_VERSION,
    PSX_SDL_GL_CONTEXT_MINOR_VERSION,
    PSX_SDL_GL_CONTEXT_PROFILE_CORE, /* value 1: the core profile */
    PSX_SDL_GL_DOUBLEBUFFER,
    PSX_SDL_GL_STENCIL_SIZE,
    PSX_SDL_GL_DEPTH_SIZE,
} PsxSdlGlAttr;
int psx_sdl_gl_set_attribute(PsxSdlGlAttr attr, int value);

/* [SECTION] Events and gamepads ------------------------------------------------------------ */
typedef enum PsxSdlEventKind {
    PSX_SDL_EVENT_OTHER,
    PSX_SDL_EVENT_QUIT,
    PSX_SDL_EVENT_KEY_DOWN,
    PSX_SDL_EVENT_KEY_UP,
    PSX_SDL_EVENT_GAMEPAD_ADDED,
    PSX_SDL_EVENT_GAMEPAD_REMOVED,
    PSX_SDL_EVENT_WINDOW_DISPLAY_CHANGED, /* moved to another display, or the display changed */
    PSX_SDL_EVENT_WINDOW_RESIZED,
} PsxSdlEventKind;

/* One event: its kind and the fields the host reads, with SDL's own record kept whole for the
 * consumers that take SDL events (the in-game menu's input sink). */
typedef struct PsxSdlEvent {
    PsxSdlEventKind kind;
    i32 key; /* keycode */
    i32 scancode;
    u16 mod;    /* modifier bits as SDL gives them */
    u8 repeat;  /* key auto-repeat */
    i32 which;  /* gamepad: device index (added) or instance id (removed) */
    u64 sdl[8]; /* SDL's event record, 56 bytes on SDL2 */
} PsxSdlEvent;
int psx_sdl_poll_event(PsxSdlEvent *out); /* 0 when the queue is empty */
void psx_sdl_pump_events(void);
int psx_sdl_push_quit_event_for_test(void);
void psx_sdl_update_gamepads(void);

/* [SECTION] Message boxes and the cursor --------------------------------------------------- */
enum { PSX_SDL_MESSAGEBOX_ERROR = 1, PSX_SDL_MESSAGEBOX_WARNING = 2, PSX_SDL_MESSAGEBOX_INFORMATION = 3 };
int psx_sdl_show_simple_message_box(int kind, const char *title, const char *text, SDL_Window *window);
int psx_sdl_show_cursor(void);
int psx_sdl_hide_cursor(void);
int psx_sdl_cursor_visible(void);

/* [SECTION] Test seams --------------------------------------------------------------------- */
/* Tests only: called after every present with the host frame it showed (null: none). */
typedef void (*PsxSdlPresentHook)(u64 frame);
void psx_sdl_set_present_hook(PsxSdlPresentHook hook);
/* Tests only: replaces the message box (null: SDL's own). */
typedef int (*PsxSdlMessageBoxFn)(int kind, const char *title, const char *text, SDL_Window *window);
void psx_sdl_set_message_box_fn_for_test(PsxSdlMessageBoxFn fn);
/* How many icons were set and the size of the last one (tests read it back). */
int psx_sdl_window_icons_set_for_test(int *last_w, int *last_h);

/* [SECTION] On-screen display: what its cached textures need ----------------------------- */
/* The logical presentation size; 0 with zeros when none is set. */
int psx_sdl_get_render_logical_size(SDL_Renderer *renderer, int *w, int *h);
int psx_sdl_set_texture_blend_alpha(SDL_Texture *texture); /* alpha blending when drawn */
/* The texture's pixels for writing until the unlock; 0 when it cannot be locked. */
int psx_sdl_lock_texture(SDL_Texture *texture, void **pixels, int *pitch);
void psx_sdl_unlock_texture(SDL_Texture *texture);

/* [SECTION] Audio device ------------------------------------------------------------------- */
/* One playback stream at a time on the default device. Device ids are handed back to the calls
 * that take one and ignored there. With a pull callback SDL's audio thread asks it for bytes
 * (with the stream's lock held); without one the program queues bytes itself. */
enum { PSX_SDL_AUDIO_S16 = 0x8010 }; /* signed 16-bit little-endian, as SDL3 numbers it */
typedef void (*PsxSdlAudioPull)(void *user, u8 *buffer, i32 bytes);
typedef struct PsxSdlAudioRequest {
    i32 freq;
    u16 format; /* PSX_SDL_AUDIO_S16 */
    u8 channels;
    u16 samples; /* frames per device buffer */
    int use_callback;
    PsxSdlAudioPull callback;
    void *userdata;
} PsxSdlAudioRequest;
/* The device id, 0 on failure or while a stream is open; obtained gets the format asked for
 * (SDL converts to the device's own). */
u32 psx_sdl_audio_open(const PsxSdlAudioRequest *want, PsxSdlAudioRequest *obtained);
/* The stream's callback: the pull callback's bytes, at most 16,384 per call, until bytes are filled
 * or the callback was removed (silence for the rest). */
void psx_sdl3_audio_feed(void *user, u8 *stream, int bytes);
int psx_sdl_audio_resume(u32 device); /* 0, or -1 without a stream */
void psx_sdl_audio_set_paused(u32 device, int paused);
void psx_sdl_audio_close(void); /* the stream destroyed and the callback forgotten */
void psx_sdl_audio_clear(void); /* queued bytes dropped */
u32 psx_sdl_audio_queued_size(void);
int psx_sdl_audio_queue(u32 device, const void *data, u32 bytes); /* 0, or -1 */
void psx_sdl_audio_lock(u32 device);
void psx_sdl_audio_unlock(u32 device);

/* [SECTION] OpenGL contexts ---------------------------------------------------------------- */
/* The GL context calls in SDL3's shape: 1 for success (SDL2 answers 0), the context as an opaque
 * handle (null on failure, psx_sdl_get_error says why), SwapWindow reporting success. */
typedef void *PsxSdlGlContext;
/* 1 when a GL context can be had here, asked once (video initialised) without a GL driver that
 * cannot be loaded ending the process; else 0 with the reason in why (size bytes, may be null). */
int psx_sdl_gl_usable(char *why, size_t size);
PsxSdlGlContext psx_sdl_gl_create_context(SDL_Window *window);
/* A second context on the window sharing objects with the current one (made current by SDL). */
PsxSdlGlContext psx_sdl_gl_create_shared_context(SDL_Window *window);
int psx_sdl_gl_make_current(SDL_Window *window, PsxSdlGlContext context);
void psx_sdl_gl_destroy_context(PsxSdlGlContext context); /* null is ignored */
int psx_sdl_gl_set_swap_interval(int interval);             /* -1 adaptive */
int psx_sdl_gl_get_swap_interval(int *interval);
void *psx_sdl_gl_get_proc_address(const char *name);        /* null when unknown */
int psx_sdl_gl_swap_window(SDL_Window *window);
/* A presented GL frame: the swap, then the test seam's present hook as for a renderer's present. */
int psx_sdl_gl_present(SDL_Window *window, u64 frame);
/* A present skipped because the window already shows the frame: only the present hook runs. */
void psx_sdl_present_unchanged(u64 frame);

/* [SECTION] Input: gamepads, keyboard, mouse and synthetic events -------------------------- */
/* An open gamepad (SDL's game controller); callers hold pointers only. */
typedef struct PsxSdlGamepad PsxSdlGamepad;
/* SDL's joystick list: index 0..count-1 as SDL numbers it now. */
int psx_sdl_joystick_count(void);
int psx_sdl_joystick_is_gamepad(int index);
i32 psx_sdl_joystick_instance_id(int index);                       /* -1 when none */
int psx_sdl_joystick_guid_text(int index, char *buf, size_t size); /* lower case; 0 when none */
const char *psx_sdl_joystick_gamepad_name(int index);              /* null when it has none */
PsxSdlGamepad *psx_sdl_gamepad_open(int index);                    /* null on failure */
void psx_sdl_gamepad_close(PsxSdlGamepad *pad);                    /* null is ignored */
PsxSdlGamepad *psx_sdl_gamepad_from_instance(i32 instance_id);     /* an open one, else null */
int psx_sdl_gamepad_connected(PsxSdlGamepad *pad);
i32 psx_sdl_gamepad_instance_id(PsxSdlGamepad *pad);
const char *psx_sdl_gamepad_name(PsxSdlGamepad *pad); /* null when it has none */
int psx_sdl_gamepad_guid_text(PsxSdlGamepad *pad, char *buf, size_t size);
int psx_sdl_gamepad_button(PsxSdlGamepad *pad, int button); /* 1 pressed; 0 for others */
int psx_sdl_gamepad_axis(PsxSdlGamepad *pad, int axis);     /* -32768..32767 */
int psx_sdl_gamepad_has_axis(PsxSdlGamepad *pad, int axis);
int psx_sdl_gamepad_rumble(PsxSdlGamepad *pad, u16 low, u16 high, u32 ms); /* 1 accepted */
int psx_sdl_gamepad_button_from_name(const char *name);                    /* -1 unknown */
int psx_sdl_gamepad_axis_from_name(const char *name);                      /* -1 unknown */
const char *psx_sdl_gamepad_button_name(int button); /* SDL's name; "" when it has none */
const char *psx_sdl_gamepad_axis_name(int axis);     /* SDL's name; "" when it has none */
/* SDL's mapping line of the gamepad, cut to size; 0 (and "") when it has none. */
int psx_sdl_gamepad_mapping_text(PsxSdlGamepad *pad, char *buf, size_t size);
/* The gamepad's gyro (the sensor subsystem started): whether it has one, switching it, and one
 * reading in radians per second about x, y and z (1 when read). */
int psx_sdl_gamepad_has_gyro(PsxSdlGamepad *pad);
int psx_sdl_gamepad_set_gyro(PsxSdlGamepad *pad, int on);
int psx_sdl_gamepad_read_gyro(PsxSdlGamepad *pad, float out[3]);
/* The keyboard: SDL's state array (512 entries as used here), names and codes. */
const u8 *psx_sdl_keyboard_state(void);
u16 psx_sdl_mod_state(void);
/* Modifier masks of psx_sdl_mod_state, either side. */
enum { PSX_SDL_KMOD_SHIFT = 0x0003, PSX_SDL_KMOD_CTRL = 0x00c0, PSX_SDL_KMOD_ALT = 0x0300 };
int psx_sdl_scancode_from_name(const char *name); /* 0 unknown */
const char *psx_sdl_scancode_name(int scancode);  /* "" unknown */
i32 psx_sdl_key_from_name(const char *name);      /* 0 unknown */
const char *psx_sdl_key_name(i32 key);            /* "" unknown */
int psx_sdl_scancode_from_key(i32 key);
u32 psx_sdl_mouse_buttons(void); /* bit n - 1 for button n */
/* What the event says beyond its kind. */
int psx_sdl_event_focus_lost(const PsxSdlEvent *e);
/* Synthetic events on SDL's queue: 1 when queued. */
int psx_sdl_push_key_event(int down, int scancode, u16 mods, SDL_Window *window);
int psx_sdl_push_gamepad_button_event(i32 instance, int button, int down);
int psx_sdl_push_gamepad_axis_event(i32 instance, int axis, int value); /* value -32768..32767 */
/* Text typed into the window: as many text events as SDL's record (32 bytes) needs, split between
 * UTF-8 characters; the count pushed. */
int psx_sdl_push_text_input(const char *text, SDL_Window *window);
/* The pointer moved to (x, y) in the window, as the window system sees it. */
int psx_sdl_warp_mouse_in_window(SDL_Window *window, int x, int y);
int psx_sdl_push_mouse_motion(int x, int y, SDL_Window *window);
int psx_sdl_push_mouse_wheel(int x, int y, int wheel, SDL_Window *window);
int psx_sdl_push_mouse_button(int x, int y, int down, SDL_Window *window);

/* [SECTION] Mouse capture and wheel haptics ----------------------------------------------- */
/* What the local mouse policy reads of one SDL event (SDL's record as the drain holds it). */
typedef enum PsxSdlMouseEventKind {
    PSX_SDL_MOUSE_EVENT_NONE,
    PSX_SDL_MOUSE_EVENT_WINDOW_LOST, /* hidden, minimised or focus lost */
    PSX_SDL_MOUSE_EVENT_KEY,
    PSX_SDL_MOUSE_EVENT_MOTION,
    PSX_SDL_MOUSE_EVENT_BUTTON,
} PsxSdlMouseEventKind;
typedef struct PsxSdlMouseEvent {
    PsxSdlMouseEventKind kind;
    int in_window;  /* the event names the given window */
    int real_mouse; /* motion and buttons: a mouse, not touch or pen */
    int scancode, button, down, repeat;
    double dx, dy; /* relative motion in pixels */
    u64 time_ns;   /* on the clock of psx_sdl_ticks_ns */
} PsxSdlMouseEvent;
int psx_sdl_mouse_event_read(const void *sdl_event, SDL_Window *window, PsxSdlMouseEvent *out);
/* The window has keyboard focus and is neither hidden nor minimised. */
int psx_sdl_window_keyboard_ready(SDL_Window *window);
u64 psx_sdl_ticks_ns(void);
/* Relative mouse mode (global on SDL2); 1 when SDL did it. */
int psx_sdl_set_relative_mouse_mode(SDL_Window *window, int on);
int psx_sdl_relative_mouse_mode(void);
/* A gamepad's haptic device (the haptic subsystem started when needed); null when it has none. */
typedef struct PsxSdlHaptic PsxSdlHaptic;
PsxSdlHaptic *psx_sdl_haptic_open_from_gamepad(PsxSdlGamepad *pad);
void psx_sdl_haptic_close(PsxSdlHaptic *haptic); /* null is ignored */
/* Effects on the first axis with a Cartesian direction (1, 0, 0): a constant force of level 0, a
 * spring of saturation 0xFFFF and coefficients 0; the effect id, -1 when unsupported or refused. */
int psx_sdl_haptic_new_constant(PsxSdlHaptic *haptic, u32 length_ms);
int psx_sdl_haptic_new_spring(PsxSdlHaptic *haptic, u32 length_ms);
/* The effect updated with its level (the spring: both coefficients) and run once; 1 when done. */
int psx_sdl_haptic_play_constant(PsxSdlHaptic *haptic, int effect, i16 level, u32 length_ms);
int psx_sdl_haptic_play_spring(PsxSdlHaptic *haptic, int effect, i16 coefficient, u32 length_ms);
int psx_sdl_haptic_stop_effect(PsxSdlHaptic *haptic, int effect);
int psx_sdl_haptic_stop_all(PsxSdlHaptic *haptic);

/* [SECTION] The launcher's run loop ------------------------------------------------------- */
/* Waits up to ms milliseconds for an event and takes it; 0 when none came. */
int psx_sdl_wait_event_timeout(PsxSdlEvent *out, int ms);
int psx_sdl_event_is_close_request(const PsxSdlEvent *e);    /* quit, or any window's close */
int psx_sdl_event_is_pad_button_down(const PsxSdlEvent *e);  /* a gamepad or joystick button */
void psx_sdl_event_scale_mouse(PsxSdlEvent *e, float ratio); /* mouse positions divided by ratio */
int psx_sdl_window_minimized(SDL_Window *window);
int psx_sdl_window_has_keyboard_focus(SDL_Window *window);
/* The global pointer relative to the window, divided by ratio; 0 without a window. */
int psx_sdl_global_mouse_in_window(SDL_Window *window, float ratio, float *x, float *y);

/* What a binding capture reads of one event (SDL's record as the drain holds it). Key codes and
 * scancodes are SDL's; gamepad events name the joystick instance id. */
typedef enum PsxSdlCaptureEventKind {
    PSX_SDL_CAPTURE_EVENT_NONE,
    PSX_SDL_CAPTURE_EVENT_KEY_DOWN,
    PSX_SDL_CAPTURE_EVENT_MOUSE_DOWN,
    PSX_SDL_CAPTURE_EVENT_MOUSE_UP,
    PSX_SDL_CAPTURE_EVENT_PAD_AXIS,
    PSX_SDL_CAPTURE_EVENT_PAD_BUTTON_DOWN,
    PSX_SDL_CAPTURE_EVENT_PAD_BUTTON_UP,
} PsxSdlCaptureEventKind;
typedef struct PsxSdlCaptureEvent {
    PsxSdlCaptureEventKind kind;
    i32 key, scancode; /* key-down */
    u16 mod;
    u8 repeat;
    i32 which;  /* gamepad events */
    i32 button; /* mouse (1..5) or gamepad button */
    i32 axis, value;
} PsxSdlCaptureEvent;
enum { PSX_SDL_KEY_ESCAPE = 27, PSX_SDL_KEY_BACKSPACE = 8 };
int psx_sdl_capture_event_read(const void *sdl_event, PsxSdlCaptureEvent *out); /* 0: none of these */

/* [SECTION] The set-up window: Dear ImGui's SDL back end, system cursors, BMP images ------ */
void psx_sdl_set_main_ready(void);
int psx_sdl_imgui_init_for_opengl(SDL_Window *window, PsxSdlGlContext context); /* 1 when up */
void psx_sdl_imgui_shutdown(void);
void psx_sdl_imgui_new_frame(void);
void psx_sdl_imgui_process_event(const PsxSdlEvent *e); /* SDL's record, to Dear ImGui */
/* Where a mouse motion or button event happened, in window pixels; 0 for other events. */
int psx_sdl_event_mouse_position(const PsxSdlEvent *e, int *x, int *y);
/* The new size of a resized or pixel-size-changed window event; 0 for other events. */
int psx_sdl_event_window_size(const PsxSdlEvent *e, int *w, int *h);
typedef struct PsxSdlCursor PsxSdlCursor;
PsxSdlCursor *psx_sdl_create_system_cursor(int hand); /* 1 the pointing hand, 0 the arrow */
void psx_sdl_set_cursor(PsxSdlCursor *cursor);
void psx_sdl_free_cursor(PsxSdlCursor *cursor); /* null is ignored */
/* A BMP file as 8-bit RGBA rows, top first; null when it is not one. Release with psx_sdl_free. */
u8 *psx_sdl_load_bmp_rgba(const char *path, int *w, int *h);
void psx_sdl_free(void *p);

PSX_EXTERN_C_END

#endif
