/* The GTE guest program: runs the selected known-answer cases (gte_cases.S) straight into the
 * results block and marks it complete; crt0 records main's status and the end. Nothing is printed
 * per word, so the cycle total is mostly the GTE work itself. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

uint32_t gte_run_cases(uint32_t *out);

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    uint32_t *words = (uint32_t *)(PSX_RESULTS_ADDRESS + PSX_RESULTS_OFF_WORDS);
    block->magic = 0;
    block->count = 0;
    const uint32_t n = gte_run_cases(words);
    block->count = n;
    block->magic = PSX_RESULTS_MAGIC;
    printf("gte: %u words\n", n);
    return n > PSX_RESULTS_MAX_WORDS;
}
