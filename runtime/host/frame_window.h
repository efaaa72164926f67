// What the host frame asks of the game window: its SDL objects, the event drain, the in-game
// menu service and the pause loops, and the software present path. The window side builds these
// over the SDL layer; the frame itself never calls SDL.
#ifndef PSX_HOST_FRAME_WINDOW_H
#define PSX_HOST_FRAME_WINDOW_H

#include "gpu.h"
#include "psx_types.h"

struct SDL_Window;
struct SDL_Renderer;
struct PresentRingEntry; /* one entry of the present image ring */

extern SDL_Window *sdl_window;     /* null: no window (headless) */
extern SDL_Renderer *sdl_renderer; /* the software present's renderer, made on demand */
extern bool savestate_menu_open;

extern "C" {
// Events and pauses.
bool drain_host_events(void); /* false: the run must end at once */
void host_pause_service(void);
void runtime_menu_host_loop(void);
void savestate_menu_host_pause_loop(void);
void rewind_host_pause_loop(void);
void host_pause_loop(void);
bool savestate_input_guard_active(void);

// The software present path.
PresentRingEntry *present_ring_commit(u8 kind, u16 width, u16 height, u16 presented_width);
bool ensure_sdl_pixel_buf_capacity(u64 pixels);
void depth24_cutover_tick(bool depth24);
void smooth_60_present(u32 *pixels, u32 width, u32 height, bool eligible); /* not eligible: forget */
// A blank display: opaque black and the on-screen display, presented (the renderer made on demand).
void software_present_blank(void);
// A real frame on the CPU path: scan-out at its scale, smoothing, blend, then GL or SDL present;
// a wide scan-out that fails patches the ring entry to a canonical fallback.
void software_present_frame(const GpuDisplayInfo *info, int present_height, bool native_43, bool native_wide,
                            int wide_width, PresentRingEntry *entry);
// The software present's share of the present-state reset: the held image, the depth-24 cut-over
// and the 60 FPS smoothing.
void software_present_session_reset(void);
void software_present_set_vsync(int on); /* the SDL renderer's vsync, when one exists */

// The window.
int psx_window_fullscreen_mode(void); /* 0 windowed, 1 borderless, 2 exclusive */
void window_adaptive_view_tick(void); /* the display aspect follows a window of positive size */
}

#endif
