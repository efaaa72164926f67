// Stand-in for precise geometry tracking until it is built: tracking is off, so there is never a
// precise value to invalidate.
#include "gte.h"

extern "C" void pgxp_invalidate_word(u32) {}
