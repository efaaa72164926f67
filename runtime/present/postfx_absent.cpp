// Stand-in for what later work adds to the present path: frame generation never runs.
#include "gl_internal.h"
#include "gl_rth.h"

// Frame generation is off in this build: the ring's tick never asks to run again.
u64 fg_tick(void *, u64) { return 0; }
