/* The motion decoder guest program: uploads the frame's quantisation and scale tables through the
 * command port, then decodes the frame by DMA twice, at 24 bits into 0x80100000 and at 15 bits
 * (bit 15 set) into 0x80110000, arming channel 1 before channel 0 feeds the parameters and
 * polling channel 1 until the output is in RAM. Every output word is compared with the model
 * decoder's. Result words: mismatching words at 24 and 15 bits, the first mismatching index (or
 * 0xFFFFFFFF), and the status word after the tables, after each decode and after a reset. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

#include "../golden/frame64.inc"

#define REG(a) (*(volatile uint32_t *)(a))
#define MDEC_DATA REG(0x1F801820u)
#define MDEC_CTRL REG(0x1F801824u)
#define DMA_MADR(c) REG(0x1F801080u + 16u * (c))
#define DMA_BCR(c) REG(0x1F801084u + 16u * (c))
#define DMA_CHCR(c) REG(0x1F801088u + 16u * (c))
#define DMA_DPCR REG(0x1F8010F0u)
#define DMA_BUSY 0x01000000u

static uint32_t s_first_bad = 0xFFFFFFFFu;

static void send(const uint32_t *w, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        MDEC_DATA = w[i];
}

/* Decodes the frame into out (words of output expected) and counts the words that differ. */
static uint32_t decode(uint32_t command, uint32_t *out, const uint32_t *want, uint32_t words) {
    MDEC_DATA = command | MDEC_FRAME_STREAM_WORDS;
    DMA_MADR(1) = (uint32_t)out;
    DMA_BCR(1) = (words / 32u) << 16 | 32u;
    DMA_CHCR(1) = 0x01000200u; /* to RAM, in blocks */
    DMA_MADR(0) = (uint32_t)mdec_frame_stream;
    DMA_BCR(0) = (MDEC_FRAME_STREAM_WORDS / 32u) << 16 | 32u;
    DMA_CHCR(0) = 0x01000201u; /* from RAM, in blocks */
    while ((DMA_CHCR(0) | DMA_CHCR(1)) & DMA_BUSY) {
    }
    uint32_t bad = 0;
    for (uint32_t i = 0; i < words; ++i)
        if (out[i] != want[i]) {
            if (s_first_bad == 0xFFFFFFFFu) s_first_bad = i;
            ++bad;
        }
    return bad;
}

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    block->magic = 0;
    block->count = 0;

    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* DMA requests on */
    DMA_DPCR |= 0x88u;       /* channels 0 and 1 on */
    MDEC_DATA = 0x40000001u;
    send(mdec_frame_quant, 32);
    MDEC_DATA = 0x60000000u;
    send(mdec_frame_scale, 32);
    const uint32_t status_tables = MDEC_CTRL;

    const uint32_t words24 = sizeof mdec_frame_rgb24 / 4, words15 = sizeof mdec_frame_rgb15 / 4;
    const uint32_t bad24 = decode(0x30000000u, (uint32_t *)0x80100000u, mdec_frame_rgb24, words24);
    const uint32_t status24 = MDEC_CTRL;
    const uint32_t bad15 = decode(0x3A000000u, (uint32_t *)0x80110000u, mdec_frame_rgb15, words15);
    const uint32_t status15 = MDEC_CTRL;
    MDEC_CTRL = 0x80000000u;
    const uint32_t status_reset = MDEC_CTRL;

    block->words[0] = bad24;
    block->words[1] = bad15;
    block->words[2] = s_first_bad;
    block->words[3] = status_tables;
    block->words[4] = status24;
    block->words[5] = status15;
    block->words[6] = status_reset;
    block->count = 7;
    block->magic = PSX_RESULTS_MAGIC;
    printf("mdec: %u and %u words differ\n", bad24, bad15);
    return bad24 != 0 || bad15 != 0;
}
