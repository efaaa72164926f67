/* A guest program that makes one misaligned word or halfword access: the one the host names in
 * g_misaligned_case after the boot, before the first instruction (the routines and their labelled
 * sites are in misaligned_sites.S). Cases from 20 up run the same routines copied into RAM,
 * g_misaligned_ram, where no translated code stands for them. Everything before that access is
 * aligned, so the run must stop there, with g_misaligned_buf as the access found it; a run that
 * goes on prints "went on". */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "psx/kernel.h"

typedef uint32_t (*Routine)(uintptr_t addr, uint32_t arg);

uint32_t mis_lw(uintptr_t addr);
uint32_t mis_lh(uintptr_t addr);
void mis_sw(uintptr_t addr, uint32_t value);
void mis_sh(uintptr_t addr, uint32_t value);
uint32_t mis_lw_loop(uintptr_t addr, uint32_t passes);
uint32_t mis_lh_loop(uintptr_t addr, uint32_t passes);
void mis_sw_loop(uintptr_t addr, uint32_t passes);
void mis_sh_loop(uintptr_t addr, uint32_t passes);
uint32_t mis_lw_slot(uintptr_t addr);
uint32_t mis_lhu_slot(uintptr_t addr);
void mis_sw_slot(uintptr_t addr, uint32_t value);
void mis_sh_slot(uintptr_t addr, uint32_t value);
extern const uint32_t mis_code_start[], mis_code_end[];

/* Both in .data, so that the host's case and the pattern stand when main starts. */
volatile uint32_t g_misaligned_case = 0xFFFFFFFFu;
uint32_t g_misaligned_buf[8] __attribute__((aligned(16))) = {
    0x03020100u, 0x07060504u, 0x0B0A0908u, 0x0F0E0D0Cu, 0x13121110u, 0x17161514u, 0x1B1A1918u, 0x1F1E1D1Cu,
};
uint32_t g_misaligned_ram[256] __attribute__((aligned(16)));

/* The routine f as copied into RAM. */
static Routine in_ram(const void *f) {
    return (Routine)(uintptr_t)((const char *)g_misaligned_ram +
                                ((const char *)f - (const char *)mis_code_start));
}

int main(void) {
    const uintptr_t b = (uintptr_t)g_misaligned_buf;
    uint32_t v = 0;
    const uint32_t c = g_misaligned_case;
    if (c >= 20) {
        memcpy(g_misaligned_ram, mis_code_start,
               (size_t)((const char *)mis_code_end - (const char *)mis_code_start));
        bios_flush_cache();
    }
    switch (c) {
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
    case 10: v = mis_lw_slot(b + 2); break;
    case 11: v = mis_lhu_slot(b + 1); break;
    case 12: mis_sw_slot(b + 3, 0xDEADBEEFu); break;
    case 13: mis_sh_slot(b + 7, 0xBEEFu); break;
    case 20: v = in_ram(mis_lw)(b + 6, 0); break;
    case 21: v = in_ram(mis_lh)(b + 3, 0); break;
    case 22: v = in_ram(mis_sw)(b + 2, 0xDEADBEEFu); break;
    case 23: v = in_ram(mis_sh)(b + 5, 0xBEEFu); break;
    case 24: v = in_ram(mis_sw_loop)(b + 8, 4); break;
    case 25: v = in_ram(mis_lw_slot)(b + 2, 0); break;
    case 26: v = in_ram(mis_sh_slot)(b + 7, 0xBEEFu); break;
    default: printf("no case\n"); return 2;
    }
    printf("went on: %08x\n", (unsigned)v);
    return 0;
}
