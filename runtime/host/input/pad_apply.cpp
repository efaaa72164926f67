// A pad record to the serial port's port 1, and the normalising of a record for exchange. Kept
// apart from the chain so that the self-check's replay links without the devices behind it.

#include "input.h"
#include "sio.h"

namespace {

constexpr u8 kCentre = 0x80;

} // namespace

extern "C" {

void psx_pad_apply_to_sio(int player, const PsxNetPad *pad) {
    if (player != 0 || !pad) return;
    if (sio_pad_on_multitap(0) && !sio_get_multitap_analog()) sio_set_pad_config_capable(0, 0);
    sio_set_pad_state_slot(0, pad->buttons);
    if (pad->type == 3) {
        sio_set_pad_sticks(0, pad->analog[0], kCentre, kCentre, kCentre);
        sio_set_pad_negcon(0, pad->analog[2], pad->analog[3], pad->analog[1]);
    } else {
        sio_set_pad_sticks(0, pad->analog[0], pad->analog[1], pad->analog[2], pad->analog[3]);
        sio_set_pad_negcon(0, 0, 0, 0);
    }
    sio_request_pad_type(0, pad->type > 3 ? 0 : pad->type);
}

} // extern "C"
