// Stand-in for the window's services to the debug server until they are built: there is no menu
// host, so it reports no provider; the debug-key toggle is not part of this edition.
#include <cstdio>

#include "host.h"

extern "C" {
int psx_debug_toggle_key(int, char *state, int size) {
    if (state && size > 0)
        std::snprintf(state, static_cast<size_t>(size), "%s", "unavailable (debug tools not built)");
    return 0;
}
int psx_debug_menu_host_json(char *buf, size_t size) {
    return std::snprintf(buf, size,
                         "\"provider\":\"\",\"attached\":0,\"default_selection\":0,\"open\":0,\"paused\":0,"
                         "\"pause_depth\":%d,\"ui_capture\":0,\"netplay\":0,\"internal_resolution\":0,"
                         "\"fullscreen\":0,\"render_thread\":0,\"frame_generation\":0,\"disc_count\":0,"
                         "\"disc_mounted\":0",
                         psx_host_pause_depth());
}
}
