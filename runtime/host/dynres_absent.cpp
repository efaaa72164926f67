// Stand-in for dynamic resolution until it is built: there is no controller to hold.
#include "host.h"

extern "C" void psx_dynres_post_hold(double) {}
