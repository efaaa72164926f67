// Stand-in for the mod runtime's disc side until it is built: no extent, no patches, no CD-audio
// tracks of its own.
#include "mods.h"

extern "C" {
u32 mod_runtime_disc_extent_start(void) { return 0; }
u32 mod_runtime_disc_sector_count(u32 count) { return count; }
int mod_runtime_read_disc_extent(u32, int, u8 *, u32) { return 0; }
int mod_runtime_patch_disc_sector(int, int, u8 *, int) { return 0; }
int mod_runtime_cdda_track_count(void) { return 0; }
u32 mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(u32, u8 *, u32, u32 *) { return 0; }
}
