// Stand-in for sound through SDL audio until it is built: no device is ever opened, so there is
// nothing to pause or resume.
#include "host.h"

extern "C" void psx_sdl_audio_set_paused(u32, int) {}
