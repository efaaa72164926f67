/* A guest program that makes one misaligned word or halfword access: the one the host names in
 * g_misaligned_case after the boot, before the first instruction (the routines and their labelled
 * sites are in misaligned_sites.S). Everything before that access is aligned, so the run must stop
 * there, with g_misaligned_buf as the access found it; a run that goes on prints "went on". */
#include <stdint.h>
#include <stdio.h>

uint32_t mis_lw(uintptr_t addr);
uint32_t mis_lh(uintptr_t addr);
void mis_sw(uintptr_t addr, uint32_t value);
void mis_sh(uintptr_t addr, uint32_t value);
uint32_t mis_lw_loop(uintptr_t addr, uint32_t passes);
uint32_t mis_lh_loop(uintptr_t addr, uint32_t passes);
void mis_sw_loop(uintptr_t addr, uint32_t passes);
void mis_sh_loop(uintptr_t addr, uint32_t passes);

/* Both in .data, so that the host's case and the pattern stand when main starts. */
volatile uint32_t g_misaligned_case = 0xFFFFFFFFu;
uint32_t g_misaligned_buf[8] __attribute__((aligned(16))) = {
    0x03020100u, 0x07060504u, 0x0B0A0908u, 0x0F0E0D0Cu, 0x13121110u, 0x17161514u, 0x1B1A1918u, 0x1F1E1D1Cu,
};

int main(void) {
    const uintptr_t b = (uintptr_t)g_misaligned_buf;
    uint32_t v = 0;
    switch (g_misaligned_case) {
    case 0: v = mis_lw(b + 6); break;
    case 1: v = mis_lw(b + 1); break;
    case 2: v = mis_lh(b + 3); break;
    case 3: mis_sw(b + 2, 0xDEADBEEFu); break;
    case 4: mis_sw(b + 7, 0xDEADBEEFu); break;
    case 5: mis_sh(b + 5, 0xBEEFu); break;
    case 6: v = mis_lw_loop(b + 8, 4); break;
    case 7: v = mis_lh_loop(b + 8, 4); break;
    case 8: mis_sw_loop(b + 8, 4); break;
    case 9: mis_sh_loop(b + 8, 4); break;
    default: printf("no case\n"); return 2;
    }
    printf("went on: %08x\n", (unsigned)v);
    return 0;
}
