// The game window's objects and the state every unit of the window shares, kept apart from the
// code that uses them so that a notice or a query can read them without linking the present path.
#include "window_internal.h"

SDL_Window *sdl_window;     // null: no window (headless)
SDL_Renderer *sdl_renderer; // the software presenter's, made on first need
SDL_Texture *sdl_texture;   // its streaming texture
u32 *sdl_pixel_buf;         // the staging buffer of the software present path
u64 sdl_pixel_buf_capacity; // in pixels
int g_logical_w = 640;      // logical width of the software presentation
PsxWindowFullscreen s_window_fullscreen = {0, 0, 0, 0, 0, 0, 1, 1, 1};
