/* The BIOS-calls benchmark's guest program: the host puts the kind of call (0 memcpy of 64
 * bytes, 1 strlen of a 32-character string, 2 TestEvent of an enabled event) and a count into
 * the results block's first two words; the program makes that many calls through the kernel's
 * tables and leaves the count of calls made (and a checksum of what they answered) behind. */
#include <stdint.h>
#include "psx/kernel.h"
#include "psx/results.h"

static uint32_t s_src[16], s_dst[16];
static const char s_text[] = "0123456789abcdef0123456789ABCDEF";

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    const uint32_t kind = block->words[0], count = block->words[1];
    uint32_t sum = 0;
    bios_enter_critical_section();
    const uint32_t ev = bios_open_event(0xF3000000u, 1, BIOS_EV_MODE_READY, 0);
    bios_enable_event(ev);
    for (uint32_t i = 0; i < count; i++) {
        switch (kind) {
        case 0:
            s_src[i & 15] = i;
            bios_memcpy(s_dst, s_src, sizeof s_src);
            sum += s_dst[i & 15];
            break;
        case 1: sum += (uint32_t)bios_strlen(s_text); break;
        default: sum += (uint32_t)bios_test_event(ev); break;
        }
    }
    bios_close_event(ev);
    block->words[2] = count;
    block->words[3] = sum;
    return 0;
}
