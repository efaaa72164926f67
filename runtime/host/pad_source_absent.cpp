// Stand-in for the pad source chain until it is built: a pad goes straight to port 1's button
// word and sticks, no mod source samples anything, no pad is held from the environment, and the
// mod pad source counts as live exactly when nothing in the frame's state holds it.
#include "host.h"
#include "sio.h"

extern "C" {
void psx_pad_apply_to_sio(int player, const PsxNetPad *pad) {
    if (player != 0 || !pad) return;
    sio_set_pad_state_slot(0, pad->buttons);
    sio_set_pad_sticks(0, pad->analog[0], pad->analog[1], pad->analog[2], pad->analog[3]);
}

int pad_ext_live(const PadExtLiveState *s) {
    return s && !(s->reserved | s->headless | s->netplay_active | s->netplay_resimulating | s->selfcheck_input_locked |
                  s->selfcheck_resimulating | s->render_pass_active | s->savestate_menu_open | s->rewind_open |
                  s->input_guard | s->ui_capture);
}
void mod_controller_source_begin_frame(void) {}
void env_pad_hold_apply(void) {}
}
