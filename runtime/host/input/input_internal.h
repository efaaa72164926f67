// The input units' shared pieces: the serial-port set-up of a player, the calls into the mod
// input hooks and wheel force feedback (stand-ins until those are built), and the keyboard and
// mouse reads the pad chain and the loops share.
#ifndef PSX_HOST_INPUT_INTERNAL_H
#define PSX_HOST_INPUT_INTERNAL_H

#include "input.h"

// Step 6 of choosing the gamepad: the serial port's mode, connection, configuration mode and type.
void input_apply_player_to_sio(const PlayerInput &p);

extern "C" {
// The mod controller source and pad transform.
int mod_controller_source_sample(int player, PsxModPadSourceState *state, int *released); /* 1: a source */
int mod_pad_transform_run(int player, const void *frame, const void *current, void *out); /* 1: applied */
int mod_pad_transform_installed(void);
int mod_pad_transform_initial_type(int *type); /* 1 when a transform names one */
}
// Wheel force feedback: stopped and its haptic device closed.
void wheel_ffb_stop(PlayerInput &p);

#endif
