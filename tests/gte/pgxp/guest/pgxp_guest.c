/* The precise-geometry guest program: a textured quad turned about the vertical axis to four
 * angles, each drawn at its own place on screen. Every pose is projected by RTPT and RTPS, the
 * screen words are stored by SWC2 straight into a GPU packet in RAM, and the packet is sent to
 * the GPU by DMA channel 2. Result words: the four packets' vertex words. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

#include "pgxp_guest.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define GP0 REG(0x1F801810u)
#define GP1 REG(0x1F801814u)
#define DMA_MADR(c) REG(0x1F801080u + 16u * (c))
#define DMA_BCR(c) REG(0x1F801084u + 16u * (c))
#define DMA_CHCR(c) REG(0x1F801088u + 16u * (c))
#define DMA_DPCR REG(0x1F8010F0u)
#define DMA_BUSY 0x01000000u

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
#define SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" : : "r"(p) : "memory")
#define RTPS() __asm__ volatile("nop\n\tnop\n\tcop2 0x0080001")
#define RTPT() __asm__ volatile("nop\n\tnop\n\tcop2 0x0280030")

static uint32_t s_packet[9];

static uint32_t half(int v) { return (uint32_t)v & 0xFFFFu; }
static uint32_t pair(int lo, int hi) { return half(lo) | half(hi) << 16; }

static void upload_texture(void) {
    GP0 = 0xA0000000u;
    GP0 = PGXP_GUEST_TEX_Y << 16 | PGXP_GUEST_TEX_X;
    GP0 = 16u << 16 | 16u;
    for (uint32_t i = 0; i < 128; ++i) /* 16 x 16 checkerboard, two pixels a word */
        GP0 = ((i >> 3) ^ i) & 1 ? 0x7FFF7FFFu : 0x001F001Fu;
}

static void draw(int pose) {
    const int c = pgxp_guest_cos[pose], s = pgxp_guest_sin[pose];
    CTC2(half(c), 0);                    /* RT11 c, RT12 0 */
    CTC2(half(s), 1);                    /* RT13 s, RT21 0 */
    CTC2(4096u, 2);                      /* RT22 1, RT23 0 */
    CTC2(half(-s), 3);                   /* RT31 -s, RT32 0 */
    CTC2(half(c), 4);                    /* RT33 c */
    CTC2((uint32_t)pgxp_guest_trx[pose], 5);
    CTC2((uint32_t)pgxp_guest_try[pose], 6);
    CTC2((uint32_t)PGXP_GUEST_TRZ, 7);
    const int16_t(*v)[2] = pgxp_guest_corner;
    MTC2(pair(v[0][0], v[0][1]), 0);
    MTC2(0u, 1);
    MTC2(pair(v[1][0], v[1][1]), 2);
    MTC2(0u, 3);
    MTC2(pair(v[2][0], v[2][1]), 4);
    MTC2(0u, 5);
    RTPT();
    SWC2(12, &s_packet[1]);
    SWC2(13, &s_packet[3]);
    SWC2(14, &s_packet[5]);
    MTC2(pair(v[3][0], v[3][1]), 0);
    MTC2(0u, 1);
    RTPS();
    SWC2(14, &s_packet[7]);
    s_packet[0] = 0x2C808080u;                         /* textured quad, raw texture off */
    s_packet[2] = 0x00000000u;                         /* u 0, v 0 */
    s_packet[4] = (uint32_t)PGXP_GUEST_TPAGE << 16 | 15u; /* u 15, v 0 */
    s_packet[6] = 15u << 8;                            /* u 0, v 15 */
    s_packet[8] = 15u << 8 | 15u;

    DMA_MADR(2) = (uint32_t)s_packet;
    DMA_BCR(2) = 1u << 16 | 9u;
    DMA_CHCR(2) = 0x01000201u; /* from RAM, in blocks */
    while (DMA_CHCR(2) & DMA_BUSY) {
    }
}

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    block->magic = 0;
    block->count = 0;
    GP1 = 0x00000000u;
    GP1 = 0x04000002u; /* DMA to GP0 */
    GP0 = 0xE1000000u | PGXP_GUEST_TPAGE;
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | 239u << 10 | 319u;
    GP0 = 0xE5000000u;
    upload_texture();
    CTC2((uint32_t)PGXP_GUEST_OFX, 24);
    CTC2((uint32_t)PGXP_GUEST_OFY, 25);
    CTC2((uint32_t)PGXP_GUEST_H, 26);
    DMA_DPCR |= 0x800u;
    for (int pose = 0; pose < PGXP_GUEST_POSES; ++pose) {
        draw(pose);
        for (int k = 0; k < 4; ++k)
            block->words[4 * pose + k] = s_packet[1 + 2 * k];
    }
    block->count = 4 * PGXP_GUEST_POSES;
    block->magic = PSX_RESULTS_MAGIC;
    printf("pgxp: %d poses drawn\n", PGXP_GUEST_POSES);
    return 0;
}
