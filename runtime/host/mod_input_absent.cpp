// Stand-in for the mod shortcut claim until the mod-facing policy setters are built: no direct
// shortcut ever takes one of player 1's buttons.
#include "host.h"

u32 g_p1_claimed_buttons = 0;
