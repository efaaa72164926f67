// Stand-in for the fallback Game menu and the disc tray until they are built: no multi-disc
// roster is served, so the menu never opens, a change is refused as having none, an automatic
// request is never tried and the tray has logged no change.
#include "host.h"

extern "C" {
int psx_runtime_menu_open(void) { return 0; }
void psx_runtime_menu_close(void) {}
int psx_runtime_menu_select_disc(int) { return 0; }
int psx_runtime_menu_insert(void) { return 0; }
void psx_runtime_menu_input(unsigned, int) {}
int psx_runtime_menu_is_open(void) { return 0; }
int psx_runtime_menu_selected_disc(void) { return 0; }
int psx_disc_tray_mounted_disc(void) { return 0; }
int psx_disc_tray_auto_poll(int, int) { return -1; }
int psx_disc_tray_cycle(int, int) { return 1; }
u64 psx_disc_tray_log(const PsxDiscTrayRecord **records) {
    static const PsxDiscTrayRecord s_none[32] = {};
    if (records) *records = s_none;
    return 0;
}
}
