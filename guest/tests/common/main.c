/* The guest side of every corpus program: run test_run straight into the results block, mark the
 * block complete, and print the words on the TTY. Returns 1 (crt0 records it) if test_run claims
 * more words than the block holds. */
#include <stdio.h>
#include "psx/results.h"
#include "test.h"

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    uint32_t *words = (uint32_t *)(PSX_RESULTS_ADDRESS + PSX_RESULTS_OFF_WORDS);
    block->magic = 0;
    block->count = 0;
    const uint32_t n = test_run(words);
    if (n > PSX_RESULTS_MAX_WORDS) {
        printf("results: %u words overflow the block\n", n);
        return 1;
    }
    block->count = n;
    block->magic = PSX_RESULTS_MAGIC;
    printf("results: %u words\n", n);
    for (uint32_t i = 0; i < n; i++)
        printf("%4u: %08x\n", i, block->words[i]);
    return 0;
}
