// Stand-in for the host key map until it is built: nothing is loaded, no action has a binding to
// name and no gamepad hotkey is ever held.
#include "host.h"

extern "C" const char *host_keymap_label(int, char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    return nullptr;
}

extern "C" int host_keymap_load(const char *) { return 0; }

extern "C" void psx_keybinds_clear_session_players(void) {}
extern "C" int hotkey_shortcut_down(int, int) { return 0; }
