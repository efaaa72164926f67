// Stand-in for wheel force feedback until it is built: no effect ever plays, so there is nothing
// to stop and no haptic device to close.
#include "input.h"

void wheel_ffb_stop(PlayerInput &) {}
