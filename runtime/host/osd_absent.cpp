// Stand-in for the on-screen display until it is built: a toast is written to standard error, the
// status line and the drawing on the software renderer do nothing, and the volume stays at 100.
#include <cstdio>

#include "host.h"

extern "C" {
void host_osd_push(const char *text, int) {
    if (text && *text) std::fprintf(stderr, "velkaroth: osd: %.63s\n", text);
}
void host_osd_set_status(const char *) {}
void host_osd_draw_sdl(SDL_Renderer *) {}
int host_volume_get(void) { return 100; }
int host_volume_adjust(int) { return 100; }
}
