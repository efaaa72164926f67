// Stand-in for the instruction patch sites until they are built: no site is installed.
#include "core/patch_sites.h"

int g_psx_draw_distance_clamp_live;
int g_psx_mod_immediate_live;

extern "C" {
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32, u32) { return nullptr; }
u32 psx_mod_immediate_patch(u32, u32 insn) { return insn; }
}
