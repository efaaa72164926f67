// The recording SDL layer's set-up window calls: Dear ImGui's back end never comes up, no cursor
// or BMP image is made and no event carries a mouse position or a new size.
#include "sdl_recording.h"

extern "C" {

void psx_sdl_set_main_ready(void) {}
int psx_sdl_imgui_init_for_opengl(SDL_Window *, PsxSdlGlContext) { return 0; }
void psx_sdl_imgui_shutdown(void) {}
void psx_sdl_imgui_new_frame(void) {}
void psx_sdl_imgui_process_event(const PsxSdlEvent *) {}
int psx_sdl_event_mouse_position(const PsxSdlEvent *, int *, int *) { return 0; }
int psx_sdl_event_window_size(const PsxSdlEvent *, int *, int *) { return 0; }
PsxSdlCursor *psx_sdl_create_system_cursor(int) { return nullptr; }
void psx_sdl_set_cursor(PsxSdlCursor *) {}
void psx_sdl_free_cursor(PsxSdlCursor *) {}
u8 *psx_sdl_load_bmp_rgba(const char *, int *, int *) { return nullptr; }
void psx_sdl_free(void *) {}

} // extern "C"
