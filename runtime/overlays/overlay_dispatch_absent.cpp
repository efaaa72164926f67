// Stand-in for the overlay loader's shards as the dirty-RAM dispatcher and the interpreter ask for
// them, until the loader is built: no address has a shard, so interpretation always goes on.
// Kept apart from overlays_absent.cpp so that test binaries with their own overlay fakes still link.
#include "overlays.h"

extern "C" {
int overlay_loader_is_candidate(u32) { return 0; }
int overlay_loader_dispatch(CPUState *, u32) { return 0; }
int overlay_loader_call_native(CPUState *, u32) { return 0; }
int overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(const CPUState *, PsxOverlayRegsSnap *) {}
void overlay_fp_log(u32, const PsxOverlayRegsSnap *, const CPUState *, int) {}
u32 psx_overlay_resident_crc_at(u32, u8 *flag) {
    if (flag) *flag = 0;
    return 0;
}
}
