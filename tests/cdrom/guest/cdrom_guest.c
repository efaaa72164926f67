/* The drive guest program: drives the CD-ROM controller through its four registers alone (no BIOS
 * call) on the drive test disc. It reads the primary volume descriptor by register reads, the root
 * directory by DMA channel 3, finds FILE.BIN there and reads its sectors with ReadN by DMA,
 * checking every word against the LBA-named fill; then it plays CD-DA track 2 with reports and
 * auto-pause and counts the INT1 reports and the INT4 at the track's end.
 *
 * Result words: volume descriptor found, FILE.BIN's LBA, its size, words that differ, reports,
 * INT4s, the track count from GetTN, track 2's start from GetTD (minute << 8 | second), the BCD
 * track and index of the first report, and the status byte of the INT4. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define CD_STATUS REG8(0x1F801800u)
#define CD_R1 REG8(0x1F801801u)
#define CD_R2 REG8(0x1F801802u)
#define CD_R3 REG8(0x1F801803u)
#define DMA3_MADR REG32(0x1F8010B0u)
#define DMA3_BCR REG32(0x1F8010B4u)
#define DMA3_CHCR REG32(0x1F8010B8u)
#define DMA_DPCR REG32(0x1F8010F0u)

static uint8_t s_resp[16];
static uint32_t s_resp_n;
static uint8_t s_sector[2048];
static uint32_t s_file[16 * 512];

static uint32_t irq_type(void) {
    CD_STATUS = 1;
    return CD_R3 & 7u;
}

static void ack(void) {
    CD_STATUS = 1;
    CD_R3 = 0x1F;
}

/* Waits for the next interrupt, takes its response and acknowledges it; returns its type. */
static uint32_t wait_irq(void) {
    uint32_t t;
    while ((t = irq_type()) == 0) {
    }
    s_resp_n = 0;
    while ((CD_STATUS & 0x20u) && s_resp_n < 16)
        s_resp[s_resp_n++] = CD_R1;
    ack();
    return t;
}

static uint32_t command(uint8_t cmd, const uint8_t *params, uint32_t n) {
    CD_STATUS = 0;
    for (uint32_t i = 0; i < n; ++i)
        CD_R2 = params[i];
    CD_R1 = cmd;
    return wait_irq();
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

static void setloc(uint32_t lba) {
    const uint32_t a = lba + 150;
    const uint8_t p[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    command(0x02, p, 3);
}

static void pause(void) {
    command(0x09, 0, 0);
    wait_irq(); /* its second response */
}

static void request(uint8_t v) {
    CD_STATUS = 0;
    CD_R3 = v;
}

static void dma_sector(void *dst) {
    DMA3_MADR = (uint32_t)dst;
    DMA3_BCR = 512;
    DMA3_CHCR = 0x11000000u;
    while (DMA3_CHCR & 0x01000000u) {
    }
}

/* Starts a ReadN at lba and returns once its first sector is offered. */
static void read_start(uint32_t lba) {
    setloc(lba);
    command(0x06, 0, 0);
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    block->magic = 0;
    block->count = 0;
    DMA_DPCR |= 0x8000u;

    command(0x01, 0, 0);
    const uint8_t mode = 0x80;
    command(0x0E, &mode, 1);

    /* the volume descriptor, byte by byte */
    read_start(16);
    while (wait_irq() != 1) {
    }
    request(0x80);
    for (uint32_t i = 0; i < 2048; ++i)
        s_sector[i] = CD_R2;
    request(0x00);
    pause();
    const uint32_t pvd_ok = s_sector[0] == 1 && s_sector[1] == 'C' && s_sector[2] == 'D' &&
                            s_sector[3] == '0' && s_sector[4] == '0' && s_sector[5] == '1';
    const uint32_t root = le32(s_sector + 158);

    /* the root directory by DMA, and FILE.BIN in it */
    read_start(root);
    while (wait_irq() != 1) {
    }
    request(0x80);
    dma_sector(s_sector);
    request(0x00);
    pause();
    uint32_t file_lba = 0, file_size = 0;
    for (uint32_t off = 0; off < 2048 && s_sector[off];) {
        const uint8_t *r = s_sector + off;
        static const char name[] = "FILE.BIN;1";
        uint32_t k = 0;
        while (k < 10 && r[33 + k] == (uint8_t)name[k])
            ++k;
        if (r[32] == 10 && k == 10) {
            file_lba = le32(r + 2);
            file_size = le32(r + 10);
        }
        off += r[0];
    }

    /* the file, sector by sector by DMA */
    const uint32_t sectors = (file_size + 2047) / 2048;
    uint32_t bad = 0;
    read_start(file_lba);
    for (uint32_t s = 0; s < sectors && s < 16; ++s) {
        while (wait_irq() != 1) {
        }
        request(0x80);
        dma_sector(s_file + 512 * s);
        request(0x00);
    }
    pause();
    for (uint32_t s = 0; s < sectors && s < 16; ++s)
        for (uint32_t w = 0; w < 512; ++w)
            bad += s_file[512 * s + w] != ((file_lba + s) << 10 | w);

    /* CD-DA: the table of contents, then track 2 with reports until auto-pause ends it */
    command(0x13, 0, 0);
    const uint32_t tracks = s_resp[2];
    const uint8_t two = 0x02;
    command(0x14, &two, 1);
    const uint32_t td = (uint32_t)s_resp[1] << 8 | s_resp[2];
    const uint8_t play_mode = 0x06;
    command(0x0E, &play_mode, 1);
    command(0x03, &two, 1);
    uint32_t reports = 0, ends = 0, first_report = 0, end_stat = 0;
    while (!ends) {
        const uint32_t t = wait_irq();
        if (t == 1) {
            if (!reports) first_report = (uint32_t)s_resp[1] << 8 | s_resp[2];
            ++reports;
        } else if (t == 4) {
            ++ends;
            end_stat = s_resp[0];
        }
    }

    block->words[0] = pvd_ok;
    block->words[1] = file_lba;
    block->words[2] = file_size;
    block->words[3] = bad;
    block->words[4] = reports;
    block->words[5] = ends;
    block->words[6] = tracks;
    block->words[7] = td;
    block->words[8] = first_report;
    block->words[9] = end_stat;
    block->count = 10;
    block->magic = PSX_RESULTS_MAGIC;
    printf("cdrom: FILE.BIN at %u, %u words differ, %u reports\n", file_lba, bad, reports);
    return bad != 0 || !pvd_ok;
}
