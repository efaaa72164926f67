// The device diagnostics the debug server's device commands read, inert, for the test binaries
// whose scriptable fakes stand in for every device (tests/fakes). Compiled into those binaries
// rather than the fakes' library, which binaries that keep the real drive also link.
#include <cstdio>

#include "cdrom.h"
#include "core/dma.h"
#include "core/timers.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

extern "C" {
#include "debug_cdrom_stubs.inc"
#include "debug_dma_stubs.inc"
#include "debug_sio_stubs.inc"
#include "debug_sound_stubs.inc"
}
