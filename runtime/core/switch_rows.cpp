// The rows of the switches that hot tests read together (core/switch_rows.h), as the switches'
// first values make them; from then on only the switches write them.
#include "core/switch_rows.h"

constinit PsxSwitchRows g_psx_switch_rows = psx_switch_rows_first();
