/* What every corpus program provides: test_run, in portable C, so that the same file compiled
 * natively yields the result words a guest run must leave in the results block. */
#ifndef PSX_GUEST_TEST_H
#define PSX_GUEST_TEST_H

#include <stdint.h>
#include "psx/results.h"

/* Writes the program's result words to out (room for PSX_RESULTS_MAX_WORDS) and returns how many
 * it wrote. Must give the same words on the guest and on a little-endian host. */
uint32_t test_run(uint32_t *out);

#endif
