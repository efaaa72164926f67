// Stand-in until the transactions are built: no render pass has ever run, so a new session has
// nothing to withdraw.
#include "present.h"

extern "C" void render_pass_reset_session(void) {}
