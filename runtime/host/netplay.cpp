// Network play is absent from this edition; the scheduler and the interrupt check take the offline
// path through these.
#include "netplay.h"

extern "C" {
void psx_netplay_poll_snap(CPUState *, u32) {}
int psx_netplay_rb_recover_null_pc(CPUState *, u32 *) { return 0; }
}
