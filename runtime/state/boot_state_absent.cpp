// Stand-in for the boot-state capture until machine state is built: nothing is armed.
#include "state.h"

extern "C" void boot_state_trigger_capture(CPUState *) {}
