// Stand-in for the presentation effects until they are built: no render pass ever runs, so every
// device read is allowed and no store is journalled.
#include "present.h"

extern "C" {
int render_pass_mmio_read_allowed(u32, int) { return 1; }
int render_pass_store_to(const RenderPassStoreContext *, u32, u32, u32) { return -1; }
void render_pass_reset_session(void) {}
}
