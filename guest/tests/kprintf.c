/* printf and puts of the kernel (A(3Fh), A(3Eh)): every case of kprintf_cases.h goes to the TTY
 * through the kernel's formatter, and printf's answer (the characters written) is a result word,
 * as are what %n and %hn stored. Natively the words are the lengths of the texts the console
 * prints and the counts worked out with them; the host test also compares the text. */
#include <stdint.h>
#include "common/test.h"
#include "kprintf_cases.h"

#if defined(__mips__)
#include "psx/kernel.h"
#define PRINT_INT(f, v, text) out[n++] = (uint32_t)bios_printf(f, v);
uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    int32_t count = -1;
    uint16_t half[2] = {0xFFFFu, 0xFFFFu};
    KPRINTF_INT_CASES(PRINT_INT)
    out[n++] = (uint32_t)bios_printf(KPRINTF_STR_FORMAT, KPRINTF_STR_ARGS);
    out[n++] = (uint32_t)bios_printf(KPRINTF_STAR_FORMAT, KPRINTF_STAR_ARGS);
    out[n++] = (uint32_t)bios_printf(KPRINTF_N_FORMAT, &count, &half[0]);
    out[n++] = (uint32_t)count;
    out[n++] = half[0];
    out[n++] = half[1];
    out[n++] = (uint32_t)bios_puts("puts adds a line feed");
    return n;
}
#else
#define COUNT_INT(f, v, text) out[n++] = sizeof text - 1;
uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    KPRINTF_INT_CASES(COUNT_INT)
    out[n++] = sizeof KPRINTF_STR_TEXT - 1;
    out[n++] = sizeof KPRINTF_STAR_TEXT - 1;
    out[n++] = sizeof KPRINTF_N_TEXT - 1;
    out[n++] = KPRINTF_N_COUNT;
    out[n++] = KPRINTF_HN_COUNT;
    out[n++] = 0xFFFFu;
    out[n++] = 1;
    return n;
}
#endif
