// The debug server's view of the menu host. The menu host puts its own view here when it is
// linked into the program (with the game window); without it nothing is attached, and only the
// host pause stack and the registered provider's name are known.
#include <cstdio>

#include "host.h"
#include "menu_host.h"

int (*g_menu_host_json)(char *buf, size_t size);

extern "C" int psx_debug_menu_host_json(char *buf, size_t size) {
    if (g_menu_host_json) return g_menu_host_json(buf, size);
    const PsxMenuProvider *p = psx_menu_provider();
    char dummy[1];
    if (!buf || size == 0) {
        buf = dummy;
        size = 0;
    }
    return std::snprintf(buf, size,
                         "\"provider\":\"%s\",\"attached\":0,\"default_selection\":0,\"open\":0,\"paused\":0,"
                         "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":0,\"internal_resolution\":0,"
                         "\"fullscreen\":0,\"render_thread\":0,\"frame_generation\":0,\"disc_count\":0,"
                         "\"disc_mounted\":0",
                         p && p->name ? p->name : "", psx_host_pause_depth(), psx_host_ui_capture_active());
}
