// The per-instruction path of generated code, out of line (core/gen_slow.h): each entry is the
// inline helper it names, so every step keeps one definition.
#include "core/cyc_inline.h"
#define PSX_GEN_SLOW_DEFINE
#include "core/gen_slow.h"
