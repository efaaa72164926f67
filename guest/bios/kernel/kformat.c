/* The kernel's printf formats with the same formatter as the guest libc. */
#include "../../lib/format.c"
