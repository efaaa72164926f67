// The debug server's frame counter: the one count of host frames in the process. The program
// entry sets it to 0, the host frame loop adds 1 at the start of every vblank and the
// determinism self-check puts back its snapshot's value; records keep its low 32 bits.
#include "debug.h"

u64 s_frame_count;
