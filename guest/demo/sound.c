/* The demo's music on the SPU: three ADPCM instruments uploaded by DMA channel 4, a noise voice
 * for the hi-hat, the "room" reverb on the melody and the bass, and a step sequencer run once a
 * frame. Also the CD audio input (CD-DA and XA) into the mix. */
#include "demo.h"
#include "hw.h"

#define CTRL_ON 0xC000u /* enabled, unmuted */
#define CTRL_REVERB 0x0080u
#define CTRL_CD 0x0001u
#define CTRL_DMA_WRITE 0x0020u
#define SAMPLE_BASE 0x1000u
#define REVERB_BYTES 0x2800u /* the room needs 26C0h; whole 2 KiB uploads clear it */
#define FRAMES_PER_STEP 8
#define STEPS 32
#define REST -99

enum { V_MELODY, V_BASS, V_KICK, V_HAT };

/* The "room" reverb: work area size above, then the 32 registers from 1F801DC0h. */
static const uint16_t k_room[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
    0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000,
};

/* Semitone ratios, 16.16. */
static const uint32_t k_semitone[12] = {65536, 69433, 73562,  77936,  82570,  87480,
                                        92682, 98193, 104032, 110218, 116772, 123715};

/* Semitones from A4. */
static const int8_t k_melody[STEPS] = {0,    REST, 3,    REST, 7, 5,    3,    REST, 0,    REST, -2,
                                       REST, -5,   REST, -2,   0, 3,    REST, 7,    REST, 10,   7,
                                       5,    3,    5,    REST, 3, REST, 0,    REST, REST, REST};
static const int8_t k_bass[4] = {-24, -28, -21, -26};

static uint32_t s_addr[3];  /* SPU address of each instrument, in 8-byte units */
static uint32_t s_pitch[3]; /* pitch of A4 (or the sample's own, for the drum) */
static uint16_t s_ctrl;
static int s_playing;
static uint32_t s_tick;
static uint32_t s_zero[512];

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static void set_ctrl(uint16_t ctrl) {
    SPU_CTRL = ctrl;
    while ((SPU_STAT & 0x3Fu) != (ctrl & 0x3Fu)) {
    }
}

static void upload(uint32_t spu_addr, const void *src, uint32_t bytes) {
    const uint32_t words = (bytes + 63) / 64 * 16;
    set_ctrl(s_ctrl);
    SPU_XFER_ADDR = (uint16_t)(spu_addr >> 3);
    set_ctrl(s_ctrl | CTRL_DMA_WRITE);
    DMA_MADR(4) = (uint32_t)src;
    DMA_BCR(4) = (words / 16) << 16 | 16u;
    DMA_CHCR(4) = DMA_FROM_RAM_BLOCKS;
    while (DMA_CHCR(4) & DMA_BUSY) {
    }
    set_ctrl(s_ctrl);
}

static uint32_t pitch(uint32_t a4, int semitones) {
    int oct = 0;
    while (semitones < 0) {
        semitones += 12;
        --oct;
    }
    oct += semitones / 12;
    uint32_t p = (a4 * k_semitone[semitones % 12]) >> 16;
    p = oct >= 0 ? p << oct : p >> -oct;
    return p > 0x3FFF ? 0x3FFF : p;
}

static void voice(int v, uint32_t addr, uint16_t vol_l, uint16_t vol_r, uint16_t adsr_lo, uint16_t adsr_hi) {
    SPU_VOICE(v, SPU_VOL_L) = vol_l;
    SPU_VOICE(v, SPU_VOL_R) = vol_r;
    SPU_VOICE(v, SPU_START) = (uint16_t)addr;
    SPU_VOICE(v, SPU_ADSR_LO) = adsr_lo;
    SPU_VOICE(v, SPU_ADSR_HI) = adsr_hi;
}

void snd_init(const uint8_t *file, uint32_t size) {
    s_ctrl = CTRL_ON;
    set_ctrl(0);
    SPU_MAIN_VOL_L = 0;
    SPU_MAIN_VOL_R = 0;
    SPU_REVERB_VOL_L = 0;
    SPU_REVERB_VOL_R = 0;
    SPU_KOFF_LO = 0xFFFF;
    SPU_KOFF_HI = 0x00FF;
    SPU_PMON_LO = 0;
    SPU_NON_LO = 0;
    SPU_EON_LO = 0;
    SPU_EON_HI = 0;
    SPU_XFER_CTRL = 0x0004;
    set_ctrl(s_ctrl);

    /* the reverb work area cleared before the reverb may write into it */
    for (uint32_t at = 0x80000u - REVERB_BYTES; at < 0x80000u; at += sizeof s_zero)
        upload(at, s_zero, sizeof s_zero);
    SPU_REVERB_BASE = (uint16_t)((0x80000u - REVERB_BYTES) / 8);
    for (int i = 0; i < 32; ++i)
        SPU_REVERB_REG(i) = k_room[i];

    if (size >= 8 && file[0] == 'V' && file[1] == 'S' && file[2] == 'M' && file[3] == 'P') {
        const uint32_t n = le32(file + 4);
        const uint32_t data = 8 + 12 * n;
        for (uint32_t i = 0; i < n && i < 3; ++i) {
            s_addr[i] = (SAMPLE_BASE + le32(file + 8 + 12 * i)) / 8;
            s_pitch[i] = le32(file + 16 + 12 * i);
        }
        if (data <= size) upload(SAMPLE_BASE, file + data, size - data);
    }

    voice(V_MELODY, s_addr[0], 0x2400, 0x2C00, 0x008A, 0xCD0C);
    voice(V_BASS, s_addr[1], 0x1C00, 0x1C00, 0x284F, 0x1F0E);
    voice(V_KICK, s_addr[2], 0x3000, 0x3000, 0x000F, 0x1F05);
    voice(V_HAT, s_addr[2], 0x0A00, 0x1000, 0x0030, 0xD005);
    SPU_VOICE(V_KICK, SPU_PITCH) = (uint16_t)s_pitch[2];
    SPU_VOICE(V_HAT, SPU_PITCH) = 0x2000;
    SPU_NON_LO = 1u << V_HAT;
    SPU_EON_LO = 1u << V_MELODY | 1u << V_BASS;

    s_ctrl = CTRL_ON | CTRL_REVERB | 0x3C00u; /* the noise clock near its top */
    set_ctrl(s_ctrl);
    SPU_REVERB_VOL_L = 0x2400;
    SPU_REVERB_VOL_R = 0x2400;
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
}

void snd_cd_input(int on) {
    SPU_CD_VOL_L = on ? 0x6000 : 0;
    SPU_CD_VOL_R = on ? 0x6000 : 0;
    s_ctrl = (uint16_t)(on ? s_ctrl | CTRL_CD : s_ctrl & ~CTRL_CD);
    set_ctrl(s_ctrl);
}

void snd_music_start(void) {
    s_playing = 1;
    s_tick = 0;
}

void snd_tick(void) {
    if (!s_playing) return;
    const uint32_t t = s_tick++;
    if (t % FRAMES_PER_STEP) return;
    const uint32_t step = (t / FRAMES_PER_STEP) % STEPS;
    uint16_t on = 0;
    if (k_melody[step] != REST) {
        SPU_VOICE(V_MELODY, SPU_PITCH) = (uint16_t)pitch(s_pitch[0], k_melody[step]);
        on |= 1u << V_MELODY;
    }
    if (step % 8 == 0) {
        SPU_VOICE(V_BASS, SPU_PITCH) = (uint16_t)pitch(s_pitch[1], k_bass[step / 8]);
        on |= 1u << V_BASS;
    }
    if (step % 4 == 0) on |= 1u << V_KICK;
    if (step % 4 == 2) on |= 1u << V_HAT;
    SPU_KON_LO = on;
}
