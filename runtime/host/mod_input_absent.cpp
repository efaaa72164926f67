// Stand-in for the mod controller source and pad transform until they are built: a mod can
// install neither, so there is nothing to withdraw and no button a shortcut claims.
#include "host.h"

u32 g_p1_claimed_buttons = 0;

extern "C" int mod_controller_source_reset(void) { return 0; }
extern "C" int mod_pad_transform_reset(void) { return 0; }
