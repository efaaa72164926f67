/* printf and puts of the kernel (A(3Fh), A(3Eh)): every case of kprintf_cases.h goes to the TTY
 * through the kernel's formatter, and printf's answer (the characters written) is a result
 * word. Natively the host's snprintf gives the counts; the host test also compares the text. */
#include <stdint.h>
#include "common/test.h"
#include "kprintf_cases.h"

#if defined(__mips__)
#include "psx/kernel.h"
#define PRINT_INT(f, v) out[n++] = (uint32_t)bios_printf(f, v);
uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    KPRINTF_INT_CASES(PRINT_INT)
    out[n++] = (uint32_t)bios_printf(KPRINTF_STR_FORMAT, KPRINTF_STR_ARGS);
    out[n++] = (uint32_t)bios_puts("puts adds a line feed");
    return n;
}
#else
#include <stdio.h>
#define COUNT_INT(f, v) out[n++] = (uint32_t)snprintf(0, 0, f, v);
uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    KPRINTF_INT_CASES(COUNT_INT)
    out[n++] = (uint32_t)snprintf(0, 0, KPRINTF_STR_FORMAT, KPRINTF_STR_ARGS);
    out[n++] = 1;
    return n;
}
#endif
