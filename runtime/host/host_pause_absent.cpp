// Stand-in for the host's pause loops until the input and window loops are built: headless,
// the generic pause only waits, answering debug requests every millisecond, until the pause
// stack is empty again (a debug host_pause with "on":0 pops it).
#include "debug.h"
#include "host.h"
#include "platform.h"

extern "C" void host_pause_loop(void) {
    while (psx_host_pause_depth() > 0) {
        debug_server_poll();
        psx_host_sleep_ms(1);
    }
}
