// The input units' shared pieces: the serial-port set-up of a player and closing a player's wheel
// force feedback.
#ifndef PSX_HOST_INPUT_INTERNAL_H
#define PSX_HOST_INPUT_INTERNAL_H

#include "input.h"

// Step 6 of choosing the gamepad: the serial port's mode, connection, configuration mode and type.
void input_apply_player_to_sio(const PlayerInput &p);

// Wheel force feedback: stopped and its haptic device closed.
void wheel_ffb_stop(PlayerInput &p);

#endif
