/* A program that patches the kernel in RAM outside the kernel's own patch range: it rewrites the
 * first instruction of GetC0Table (found through GetB0Table) to load another upper half, calls it,
 * and puts the instruction back. The host refuses the changed body and runs it interpreted, so
 * the patched call answers the patched value; the restored one the table again. Natively the
 * words are what those instructions give. */
#include <stdint.h>
#include "common/test.h"

#define PATCH_HI 0x1234u

#if defined(__mips__)
#include "psx/kernel.h"

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    const uint32_t before = (uint32_t)(uintptr_t)bios_get_c0_table();
    volatile uint32_t *fn = (volatile uint32_t *)(uintptr_t)bios_get_b0_table()[0x56];
    const uint32_t word = fn[0];
    out[n++] = (word & 0xFFFF0000u) == 0x3C020000u; /* lui v0, hi */
    fn[0] = 0x3C020000u | PATCH_HI;
    bios_flush_cache();
    const uint32_t patched = (uint32_t)(uintptr_t)bios_get_c0_table();
    fn[0] = word;
    bios_flush_cache();
    const uint32_t after = (uint32_t)(uintptr_t)bios_get_c0_table();
    out[n++] = patched - before == (PATCH_HI - (word & 0xFFFFu)) << 16;
    out[n++] = (patched & 0xFFFFu) == (before & 0xFFFFu);
    out[n++] = after == before;
    return n;
}

#else

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    for (int i = 0; i < 4; i++) out[n++] = 1;
    return n;
}

#endif
