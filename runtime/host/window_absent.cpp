// Stand-in for the game window until it is built: no window or renderer exists, the event queue
// is always empty, no menu is served, the host pause loop never runs, and the software present
// path draws nothing.
#include "frame_window.h"

SDL_Window *sdl_window;
SDL_Renderer *sdl_renderer;
bool savestate_menu_open;

extern "C" {
bool drain_host_events(void) { return true; }
void host_pause_service(void) {}
void host_pause_loop(void) {}
bool savestate_input_guard_active(void) { return false; }

PresentRingEntry *present_ring_commit(u8, u16, u16, u16) { return nullptr; }
bool ensure_sdl_pixel_buf_capacity(u64) { return true; }
void depth24_cutover_tick(bool) {}
void smooth_60_present(u32 *, u32, u32, bool) {}
void software_present_blank(void) {}
void software_present_frame(const GpuDisplayInfo *, int, bool, bool, int, PresentRingEntry *) {}
void software_present_session_reset(void) {}
void software_present_set_vsync(int) {}

int psx_window_fullscreen_mode(void) { return 0; }
void window_adaptive_view_tick(void) {}
}
