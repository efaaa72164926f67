// Stand-in for the pad source chain until it is built: a pad goes straight to port 1's button
// word and sticks.
#include "host.h"
#include "sio.h"

extern "C" void psx_pad_apply_to_sio(int player, const PsxNetPad *pad) {
    if (player != 0 || !pad) return;
    sio_set_pad_state_slot(0, pad->buttons);
    sio_set_pad_sticks(0, pad->analog[0], pad->analog[1], pad->analog[2], pad->analog[3]);
}
