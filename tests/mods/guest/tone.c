/* The tone guest: two voices playing square waves of different pitch, the first mostly on the
 * left and the second mostly on the right, for about 30 vblanks, then key-off and exit 0. */
#include <stdint.h>

#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define I_STAT REG32(0x1F801070u)
#define DPCR REG32(0x1F8010F0u)
#define D4_MADR REG32(0x1F8010C0u)
#define D4_BCR REG32(0x1F8010C4u)
#define D4_CHCR REG32(0x1F8010C8u)
#define SPU_VOICE(v, r) REG16(0x1F801C00u + (v)*16u + (r))
#define SPU_MAIN_L REG16(0x1F801D80u)
#define SPU_MAIN_R REG16(0x1F801D82u)
#define SPU_KON REG16(0x1F801D88u)
#define SPU_KOFF REG16(0x1F801D8Cu)
#define SPU_XFER_ADDR REG16(0x1F801DA6u)
#define SPU_CTRL REG16(0x1F801DAAu)
#define SPU_XFER_CTRL REG16(0x1F801DACu)
#define SPU_STAT REG16(0x1F801DAEu)

#define CTRL_ON 0xC000u
#define SAMPLE_AT 0x1000u

/* Two 16-byte blocks at shift 0, filter 0: 28 samples of nibble 4 (loop start), then 28 of nibble
 * 0xC (loop end and repeat): one period of a square wave. */
static uint32_t s_sample[16];

static void spu_wait_mode(uint16_t ctrl) {
    SPU_CTRL = ctrl;
    while ((SPU_STAT & 0x3Fu) != (ctrl & 0x3Fu)) {
    }
}

static void voice(uint32_t v, uint16_t left, uint16_t right, uint16_t pitch) {
    SPU_VOICE(v, 0x0) = left;
    SPU_VOICE(v, 0x2) = right;
    SPU_VOICE(v, 0x4) = pitch;
    SPU_VOICE(v, 0x6) = (uint16_t)(SAMPLE_AT >> 3);
    SPU_VOICE(v, 0x8) = 0x00FFu; /* linear attack at rate 0; sustain level 15 */
    SPU_VOICE(v, 0xA) = 0x1FC0u; /* sustain held */
}

int main(void) {
    for (uint32_t b = 0; b < 2; b++) {
        const uint32_t nibbles = b == 0 ? 0x44444444u : 0xCCCCCCCCu;
        s_sample[4 * b] = (nibbles & 0xFFFF0000u) | ((b == 0 ? 0x04u : 0x03u) << 8);
        s_sample[4 * b + 1] = s_sample[4 * b + 2] = s_sample[4 * b + 3] = nibbles;
    }
    for (uint32_t i = 8; i < 16; i++)
        s_sample[i] = 0;

    SPU_CTRL = 0;
    SPU_XFER_CTRL = 0x0004u;
    SPU_MAIN_L = 0x3FFFu;
    SPU_MAIN_R = 0x3FFFu;
    DPCR |= 0x00080000u;
    spu_wait_mode(CTRL_ON);
    SPU_XFER_ADDR = (uint16_t)(SAMPLE_AT >> 3);
    spu_wait_mode(CTRL_ON | 0x0020u);
    D4_MADR = (uint32_t)(uintptr_t)s_sample;
    D4_BCR = (1u << 16) | 16u;
    D4_CHCR = 0x01000201u;
    while (D4_CHCR & 0x01000000u) {
    }
    spu_wait_mode(CTRL_ON);

    voice(0, 0x3FFFu, 0x0800u, 0x1000u);
    voice(1, 0x0400u, 0x3000u, 0x0C00u);
    SPU_KON = 0x0003u;
    for (uint32_t frames = 0; frames < 30;) {
        if (I_STAT & 1u) {
            I_STAT = ~1u;
            ++frames;
        }
    }
    SPU_KOFF = 0x0003u;
    return 0;
}
