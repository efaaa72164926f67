// Stand-in for keyboard and controller input until it is built: there are no player devices to
// open or binding files to read, and the pause loops that input drives (the fallback game menu,
// the save-state menu, the rewind browser) return at once.
#include "host.h"

extern "C" {
void refresh_player_devices(void) {}
void load_input_config(const char *) {}
int psx_keybinds_init(const char *) { return 0; }
void runtime_menu_host_loop(void) {}
void savestate_menu_host_pause_loop(void) {}
void rewind_host_pause_loop(void) {}
}
