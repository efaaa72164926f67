/* Booted from a disc by the BIOS: reports what the boot left for it, the configuration SYSTEM.CNF
 * gave (GetConf) and the argument of the BOOT line at 0x180. A device program: it has no native
 * twin. */
#include "psx/kernel.h"
#include "common/test.h"

uint32_t test_run(uint32_t *out) {
    uint32_t evcbs = 0, tcbs = 0, stack = 0, n = 0;
    const uint32_t *arg = (const uint32_t *)0x80000180u;
    bios_get_conf(&evcbs, &tcbs, &stack);
    out[n++] = evcbs;
    out[n++] = tcbs;
    out[n++] = stack;
    for (int i = 0; i < 4; ++i) out[n++] = arg[i];
    return n;
}
