/* A guest program that lives for many frames: a vblank handler queued through the BIOS counts the
 * frames, and the main loop stirs a table in RAM once per frame it sees. The frame count and the
 * table's checksum go to the results block. */
#include <stdint.h>
#include <stdio.h>
#include "../../../guest/tests/common/irq.h"
#include "psx/results.h"

#define I_STAT (*(volatile uint32_t *)0x1F801070u)
#define I_MASK (*(volatile uint32_t *)0x1F801074u)
#define FRAMES 1300u
#define WORDS 1024u

static volatile uint32_t s_frames;
static uint32_t s_table[WORDS];
static struct psx_int_element s_element;

/* Waits out guest time cheaply: each divide stalls the next MFLO for most of 36 cycles, so a frame
 * costs the host a few thousand instructions instead of a hundred thousand. */
static inline void stall(void) {
    __asm__ volatile("div $zero, %0, %0\n\tmflo $zero\n\tdiv $zero, %0, %0\n\tmflo $zero\n\t"
                     "div $zero, %0, %0\n\tmflo $zero\n\tdiv $zero, %0, %0\n\tmflo $zero"
                     :
                     : "r"(7));
}

static int on_vblank(void) {
    if (I_STAT & I_MASK & 1u) {
        I_STAT = ~1u;
        ++s_frames;
    }
    return 0;
}

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    block->magic = 0;
    s_element.first = (uint32_t)(uintptr_t)on_vblank;
    psx_sys_enq_int_rp(1, &s_element);
    I_STAT = 0;
    I_MASK = 1u;
    psx_sr_write(0x401u);
    uint32_t x = 0x2545F491u, sum = 0, seen = 0;
    while (seen < FRAMES) {
        while (s_frames == seen)
            stall();
        seen = s_frames;
        for (uint32_t i = 0; i < 64; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            s_table[(x >> 7) % WORDS] += x ^ seen;
        }
    }
    psx_sr_write(0);
    I_MASK = 0;
    for (uint32_t i = 0; i < WORDS; ++i)
        sum = sum * 31u + s_table[i];
    block->words[0] = FRAMES;
    block->words[1] = sum;
    block->count = 2;
    block->magic = PSX_RESULTS_MAGIC;
    printf("frames: %u sum: %08x\n", FRAMES, sum);
    return 0;
}
