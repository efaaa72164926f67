/* The mod hooks guest: a program that is not the one the runtime was translated from, whose
 * functions, instructions and loads the test plugins of psx-runtime-plugin-test hook. Each probe
 * prints one "hooks:" line with what it saw; the exit code has a bit for each probe function whose
 * own body ran (31 when nothing was hooked away). At the end it prints "hooks: done" and waits
 * until the test writes a byte to g_release, so that the debug server can be asked first. */
#include <stdint.h>
#include <stdio.h>

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define I_MASK REG32(0x1F801074u)
#define T2_COUNT REG32(0x1F801120u)
#define T2_MODE REG32(0x1F801124u)
#define CD_STATUS REG8(0x1F801800u)
#define CD_R1 REG8(0x1F801801u)
#define CD_R2 REG8(0x1F801802u)
#define CD_R3 REG8(0x1F801803u)
#define DMA3_MADR REG32(0x1F8010B0u)
#define DMA3_BCR REG32(0x1F8010B4u)
#define DMA3_CHCR REG32(0x1F8010B8u)
#define DMA_DPCR REG32(0x1F8010F0u)

/* In hooks_sites.S: functions whose instructions the plugins know by their labels. */
int insn_probe(void);
uint32_t load_probe(const uint32_t *words);
uint32_t misaligned_probe(const uint32_t *words);
int function_probe(int x);
int credit_a(void);
int credit_b(void);
extern int g_stock_ran;

volatile uint32_t g_entry_seen; /* the entry hook writes here */
volatile uint32_t g_release;    /* the test writes here once it has asked what it wanted */
uint32_t g_words[2] = {0x11111111u, 0x22222222u};
static volatile int s_ran[4];
static uint8_t s_sector[2048];

__attribute__((noipa)) int entry_target(int x) {
    ++s_ran[0];
    return x + 1;
}
__attribute__((noipa)) int filter_target(int x) {
    ++s_ran[1];
    return x + 2;
}
__attribute__((noipa)) int original_target(int x) {
    ++s_ran[2];
    return x + 10;
}
__attribute__((noipa)) int guarded_target(int x) {
    ++s_ran[3];
    return x + 20;
}

/* Never called: the address at which a plugin's override cannot be armed. */
__attribute__((noipa)) int clash_target(int x) { return x; }

/* The fewest root-counter-2 ticks (the system clock) one call of fn took in eight tries. */
static uint32_t ticks(int (*fn)(void)) {
    uint32_t best = 0xFFFFFFFFu;
    for (int i = 0; i < 8; ++i) {
        T2_MODE = 0;
        const uint32_t t0 = T2_COUNT;
        fn();
        const uint32_t d = (T2_COUNT - t0) & 0xFFFFu;
        if (d < best) best = d;
    }
    return best;
}

/* The drive by its registers, each wait bounded so that a sector past the disc's end cannot hang. */
static uint8_t s_resp[16];

static uint32_t wait_irq(void) {
    for (uint32_t n = 0; n < 4000000u; ++n) {
        CD_STATUS = 1;
        const uint32_t t = CD_R3 & 7u;
        if (!t) continue;
        for (uint32_t i = 0; i < 16 && (CD_STATUS & 0x20u); ++i)
            s_resp[i] = CD_R1;
        CD_STATUS = 1;
        CD_R3 = 0x1F;
        return t;
    }
    return 0;
}

static uint32_t command(uint8_t cmd, const uint8_t *params, uint32_t n) {
    CD_STATUS = 0;
    for (uint32_t i = 0; i < n; ++i)
        CD_R2 = params[i];
    CD_R1 = cmd;
    return wait_irq();
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

/* One sector by ReadN and DMA channel 3; 1 when it came. */
static int read_sector(uint32_t lba) {
    const uint32_t a = lba + 150;
    const uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    command(0x02, loc, 3);
    if (command(0x06, 0, 0) != 3) return 0;
    const uint32_t t = wait_irq();
    if (t == 1) {
        CD_STATUS = 0;
        CD_R3 = 0x80;
        DMA3_MADR = (uint32_t)s_sector;
        DMA3_BCR = 512;
        DMA3_CHCR = 0x11000000u;
        while (DMA3_CHCR & 0x01000000u) {
        }
        CD_STATUS = 0;
        CD_R3 = 0x00;
    }
    command(0x09, 0, 0);
    wait_irq();
    return t == 1;
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* The first sector behind the image (the volume's size names where the image ends). */
static void extent_probe(void) {
    I_MASK &= ~4u; /* the drive is polled here, not served by the kernel */
    DMA_DPCR |= 0x8000u;
    command(0x01, 0, 0);
    const uint8_t mode = 0x80;
    command(0x0E, &mode, 1);
    if (!read_sector(16)) {
        printf("hooks: extent no volume\n");
        return;
    }
    const uint32_t lba = le32(s_sector + 80);
    if (!read_sector(lba)) {
        printf("hooks: extent lba=%u none\n", lba);
        return;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 2048; i += 4)
        sum += le32(s_sector + i);
    printf("hooks: extent lba=%u word=%08X sum=%08X\n", lba, le32(s_sector), sum);
}

int main(void) {
    const int e = entry_target(1);
    printf("hooks: entry seen=%08X ran=%d ret=%d\n", g_entry_seen, s_ran[0], e);
    const int f = filter_target(1);
    printf("hooks: filter ran=%d ret=%d\n", s_ran[1], f);
    printf("hooks: function ret=%d\n", function_probe(7));
    printf("hooks: insn ret=%d\n", insn_probe());
    printf("hooks: redirect ret=%08X\n", load_probe(g_words));
    printf("hooks: misaligned ret=%08X\n", misaligned_probe(g_words));
    const int o1 = original_target(1), o2 = original_target(2);
    printf("hooks: original ran=%d ret=%d,%d\n", s_ran[2], o1, o2);
    const int g1 = guarded_target(1), g2 = guarded_target(2), g3 = guarded_target(3);
    printf("hooks: guards ran=%d ret=%d,%d,%d\n", s_ran[3], g1, g2, g3);
    const uint32_t a = ticks(credit_a), b = ticks(credit_b);
    printf("hooks: credit a=%u b=%u ret=%d,%d\n", a, b, credit_a(), credit_b());
    extent_probe();
    printf("hooks: done\n");
    while (!g_release) {
    }
    return (s_ran[0] > 0) | (s_ran[1] > 0) << 1 | (s_ran[2] > 0) << 2 | (s_ran[3] > 0) << 3 |
           (g_stock_ran > 0) << 4;
}
