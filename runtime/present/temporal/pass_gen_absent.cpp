// Stand-in for render-pass generations until they are built: no generation ever presents, so
// temporal blending always shows its own pair.
#include "gl_internal.h"

int pass_gen_present(u64) { return 0; }
