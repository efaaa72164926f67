/* The SPU guest program: drives the sound processor through its registers and DMA channel 4, as
 * a game would. It uploads a looping sample by DMA and reads it back, keys voice 1 on, waits for
 * the address-match interrupt of the voice's first block fetch, then for four interrupts from
 * the voice-1 capture buffer, reads the capture buffers back by DMA and reports what it found in
 * the results block. The capture interrupts alternate between the ends of the two halves of the
 * buffer: a unit spans four frames of capture writes, so an interrupt re-armed at once on the
 * same unit would fire again on the next frame. The sample decodes to a constant 0x4000, so once the envelope has settled
 * every voice-1 capture entry is 0x4000 x 0x7F80 >> 15 x 0x7FF7 >> 15 = 0x3FBB. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)
#define DPCR REG32(0x1F8010F0u)
#define D4_MADR REG32(0x1F8010C0u)
#define D4_BCR REG32(0x1F8010C4u)
#define D4_CHCR REG32(0x1F8010C8u)

#define SPU_VOICE(v, r) REG16(0x1F801C00u + (v) * 16u + (r))
#define SPU_MAIN_L REG16(0x1F801D80u)
#define SPU_MAIN_R REG16(0x1F801D82u)
#define SPU_KON REG16(0x1F801D88u)
#define SPU_KOFF REG16(0x1F801D8Cu)
#define SPU_ENDX REG16(0x1F801D9Cu)
#define SPU_IRQ_ADDR REG16(0x1F801DA4u)
#define SPU_XFER_ADDR REG16(0x1F801DA6u)
#define SPU_CTRL REG16(0x1F801DAAu)
#define SPU_XFER_CTRL REG16(0x1F801DACu)
#define SPU_STAT REG16(0x1F801DAEu)

#define CTRL_ON 0xC000u /* enabled, unmuted */
#define CTRL_IRQ 0x0040u
#define CTRL_DMA_WRITE 0x0020u
#define CTRL_DMA_READ 0x0030u
#define IRQ_SPU 0x200u

#define SAMPLE_AT 0x1000u
#define CAPTURE_VOICE1 0x800u
#define CAPTURE_VOICE3 0xC00u

static uint32_t s_sample[16];   /* four 16-byte blocks */
static uint32_t s_readback[16];
static uint32_t s_capture[256]; /* one 1 KiB capture buffer */

static void spu_wait_mode(uint16_t ctrl) {
    SPU_CTRL = ctrl;
    while ((SPU_STAT & 0x3Fu) != (ctrl & 0x3Fu)) {
    }
}

/* Channel 4 in blocks of 16 words; to_spu selects the direction. */
static void dma4(uint32_t spu_addr, void *ram, uint32_t words, int to_spu) {
    spu_wait_mode(CTRL_ON);
    SPU_XFER_ADDR = (uint16_t)(spu_addr >> 3);
    spu_wait_mode(CTRL_ON | (to_spu ? CTRL_DMA_WRITE : CTRL_DMA_READ));
    D4_MADR = (uint32_t)(uintptr_t)ram;
    D4_BCR = ((words / 16u) << 16) | 16u;
    D4_CHCR = to_spu ? 0x01000201u : 0x01000200u;
    while (D4_CHCR & 0x01000000u) {
    }
    spu_wait_mode(CTRL_ON);
}

static void wait_irq(void) {
    while (!(I_STAT & IRQ_SPU)) {
    }
}

static void acknowledge_and_arm(uint16_t unit) {
    SPU_CTRL = CTRL_ON; /* bit 6 clear: the flag drops */
    I_STAT = ~IRQ_SPU;
    SPU_IRQ_ADDR = unit;
    SPU_CTRL = CTRL_ON | CTRL_IRQ;
}

static uint32_t count_halves(const uint32_t *words, uint32_t n, uint16_t value, int equal) {
    uint32_t c = 0;
    for (uint32_t i = 0; i < n; i++) {
        c += ((uint16_t)words[i] == value) == equal;
        c += ((uint16_t)(words[i] >> 16) == value) == equal;
    }
    return c;
}

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    uint32_t *out = (uint32_t *)(PSX_RESULTS_ADDRESS + PSX_RESULTS_OFF_WORDS);
    uint32_t n = 0;
    block->magic = 0;
    block->count = 0;

    /* Four blocks of nibble 4 at shift 0, filter 0: loop start on the first, end and repeat on the last. */
    for (uint32_t b = 0; b < 4; b++) {
        const uint32_t flags = b == 0 ? 0x04u : (b == 3 ? 0x03u : 0x00u);
        s_sample[4 * b + 1] = s_sample[4 * b + 2] = s_sample[4 * b + 3] = 0x44444444u;
        s_sample[4 * b] = (0x44u << 24) | (0x44u << 16) | (flags << 8) | 0x00u;
    }

    SPU_CTRL = 0;
    SPU_XFER_CTRL = 0x0004u;
    SPU_MAIN_L = 0x3FFFu;
    SPU_MAIN_R = 0x3FFFu;
    DPCR |= 0x00080000u; /* channel 4 on */
    I_MASK = IRQ_SPU;
    I_STAT = 0;

    dma4(SAMPLE_AT, s_sample, 16, 1);
    dma4(SAMPLE_AT, s_readback, 16, 0);
    uint32_t same = 0;
    for (uint32_t i = 0; i < 16; i++) same += s_readback[i] == s_sample[i];
    out[n++] = same; /* 16 */

    SPU_VOICE(1, 0x0) = 0x3FFFu;
    SPU_VOICE(1, 0x2) = 0x3FFFu;
    SPU_VOICE(1, 0x4) = 0x1000u;
    SPU_VOICE(1, 0x6) = (uint16_t)(SAMPLE_AT >> 3);
    SPU_VOICE(1, 0x8) = 0x00FFu; /* linear attack at rate 0; decay shift 15; sustain level 15 */
    SPU_VOICE(1, 0xA) = 0x1FC0u; /* sustain frozen at rate 127 */

    acknowledge_and_arm((uint16_t)(SAMPLE_AT >> 3));
    SPU_KON = 0x0002u;
    wait_irq();
    out[n++] = SPU_STAT & 0x40u; /* the flag shows */

    uint32_t captures = 0;
    for (uint32_t k = 0; k < 4; k++) {
        acknowledge_and_arm((uint16_t)((CAPTURE_VOICE1 + (k & 1 ? 0x1F8u : 0x3F8u)) >> 3));
        wait_irq();
        captures++;
    }
    out[n++] = captures;
    SPU_CTRL = CTRL_ON;
    I_STAT = ~IRQ_SPU;

    out[n++] = SPU_VOICE(1, 0xC); /* current envelope: 0x7FF7 */
    out[n++] = SPU_ENDX;          /* voice 1 has passed its end block */
    dma4(CAPTURE_VOICE1, s_capture, 256, 0);
    out[n++] = count_halves(s_capture, 256, 0x3FBBu, 1); /* 512 */
    out[n++] = s_capture[0] & 0xFFFFu;
    dma4(CAPTURE_VOICE3, s_capture, 256, 0);
    out[n++] = count_halves(s_capture, 256, 0, 0); /* voice 3 is silent: 0 */
    dma4(0, s_capture, 256, 0);
    out[n++] = count_halves(s_capture, 256, 0, 0); /* no CD audio: 0 */

    SPU_KOFF = 0x0002u;
    SPU_CTRL = 0;
    I_MASK = 0;
    block->count = n;
    block->magic = PSX_RESULTS_MAGIC;
    printf("spu: %u words\n", n);
    return 0;
}
