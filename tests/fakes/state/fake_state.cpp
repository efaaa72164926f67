// The machine-state entry points the core calls, for core test binaries that replace the devices
// with fakes (the real machine state serialises every device): the polls only count their calls.
#include <cstdio>

#include "state.h"

PSX_SWITCH_DEFINE(g_psx_savestate_pending);
int g_fake_state_polls[3]; // savestate, self-check, rewind
u32 g_fake_state_last_pc[3];

extern "C" {
void savestate_poll(CPUState *, u32 resume_pc) {
    ++g_fake_state_polls[0];
    g_fake_state_last_pc[0] = resume_pc;
}
void psx_selfcheck_poll(CPUState *, u32 resume_pc) {
    ++g_fake_state_polls[1];
    g_fake_state_last_pc[1] = resume_pc;
}
void psx_rewind_poll(CPUState *, u32 resume_pc) {
    ++g_fake_state_polls[2];
    g_fake_state_last_pc[2] = resume_pc;
}
int psx_selfcheck_enabled(void) { return 0; }
void boot_state_trigger_capture(CPUState *) {}
void savestate_set_disc_scope(int) {}
const char *savestate_disc_scope(void) { return ""; }
// What the debug server asks: no slot can be queued, no rewind.
int savestate_request_save(int) { return -1; }
int savestate_request_load(int) { return -1; }
int savestate_status_json(char *buf, size_t size) { return snprintf(buf, size, "{}"); }
int psx_rewind_title_blocked(void) { return 0; }
int psx_rewind_enabled(void) { return 0; }
int psx_rewind_is_open(void) { return 0; }
int psx_rewind_snap_count(void) { return 0; }
// What the host's disc tray and menu overlay ask: no history, no save-state menu open.
int psx_rewind_discard_history(void) { return 0; }
void psx_savestate_menu_note_slots_changed(void) {}
int psx_savestate_menu_needs_present(void) { return 0; }
int psx_savestate_menu_overlay_image(const u32 **out_pixels, int *out_width, int *out_height) {
    if (out_pixels) *out_pixels = nullptr;
    if (out_width) *out_width = 0;
    if (out_height) *out_height = 0;
    return 0;
}
int psx_savestate_menu_copy_image(u32 *, size_t) { return 0; }
}
