/* The kernel's CD-ROM driver, on the drive's four registers: commands with their first (and for
 * Init and Pause their second) response, and 2048-byte data sectors by DMA channel 3. Responses
 * are polled, never taken as interrupts. Every wait is bounded: a drive that never answers (no
 * disc, no drive) fails the call instead of hanging the kernel.
 *
 * CdInit (A(54h), A(71h), A(95h)) resets the drive, double speed with 2048-byte sectors;
 * CdReadSector (A(A5h)) reads whole sectors; CdGetStatus (A(A6h)) answers the status byte.
 * The file functions start the drive on their first use of "cdrom:". */
#include "kernel.h"

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define CD_INDEX REG8(0xBF801800u)
#define CD_REG1 REG8(0xBF801801u)
#define CD_REG2 REG8(0xBF801802u)
#define CD_REG3 REG8(0xBF801803u)
#define D3_MADR REG32(0xBF8010B0u)
#define D3_BCR REG32(0xBF8010B4u)
#define D3_CHCR REG32(0xBF8010B8u)
#define DPCR REG32(0xBF8010F0u)

#define HSTS_RESULT_READY 0x20u
#define HSTS_BUSY 0x80u
#define INT_DATA 1
#define INT_COMPLETE 2
#define INT_ACK 3
#define INT_ERROR 5
#define WAIT_LIMIT 0x400000u

static uint8_t s_resp[16];
static uint8_t s_int5[2];
static uint8_t s_bounce[2048];
static int s_ready;

static int irq_type(void) {
    CD_INDEX = 1;
    return CD_REG3 & 7;
}

/* The next response's type, or 0 when none came in time. */
static int wait_response(void) {
    int t = 0, n = 0;
    for (uint32_t i = 0; (t = irq_type()) == 0; i++)
        if (i > WAIT_LIMIT) return 0;
    while ((CD_INDEX & HSTS_RESULT_READY) && n < 16) s_resp[n++] = CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* acknowledge */
    if (t == INT_ERROR) {
        s_int5[0] = s_resp[0];
        s_int5[1] = s_resp[1];
    }
    return t;
}

/* The command's first response: INT3, INT5, or 0 when the drive did not answer. Reports of an
 * earlier read that arrive first are skipped. */
static int command(uint8_t cmd, const uint8_t *params, int n) {
    for (uint32_t i = 0; CD_INDEX & HSTS_BUSY; i++)
        if (i > WAIT_LIMIT) return 0;
    CD_INDEX = 0;
    for (int i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    for (;;) {
        const int t = wait_response();
        if (t == 0 || t == INT_ACK || t == INT_ERROR) return t;
    }
}

/* Init and Pause: the acknowledgement and then the completion. */
static int command2(uint8_t cmd) {
    if (command(cmd, 0, 0) != INT_ACK) return 0;
    for (;;) {
        const int t = wait_response();
        if (t == 0 || t == INT_ERROR) return 0;
        if (t == INT_COMPLETE) return 1;
    }
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

/* 1 when the drive answered its reset. */
int k_cd_init(void) {
    const uint8_t mode = 0x80; /* double speed, 2048-byte sectors */
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
    CD_REG3 = 0;
    DPCR |= 0x8000u; /* channel 3 on */
    s_ready = command(0x01, 0, 0) != 0 && command2(0x0A) && command(0x0C, 0, 0) == INT_ACK &&
              command(0x0E, &mode, 1) == INT_ACK;
    return s_ready;
}

int k_cd_ready(void) { return s_ready || k_cd_init(); }

static void dma_sector(void *dst) {
    D3_MADR = (uint32_t)(uintptr_t)dst;
    D3_BCR = 512;
    D3_CHCR = 0x11000000u; /* to RAM, started at once */
    while (D3_CHCR & 0x01000000u) {
    }
}

/* bytes from sector lba on into dst (any alignment); 0, or -1 when the drive failed. */
int k_cd_read(uint32_t lba, uint32_t bytes, void *dst) {
    uint8_t *out = (uint8_t *)dst;
    const uint32_t a = lba + 150;
    const uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    int status = 0;
    if (!k_cd_ready()) return -1;
    if (command(0x02, loc, 3) != INT_ACK || command(0x06, 0, 0) != INT_ACK) return -1;
    while (bytes > 0) {
        const int t = wait_response();
        uint32_t n;
        if (t == 0 || t == INT_ERROR) {
            status = -1;
            break;
        }
        if (t != INT_DATA) continue;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* the sector into the data FIFO */
        n = bytes < 2048 ? bytes : 2048;
        if (n == 2048 && ((uintptr_t)out & 3u) == 0) {
            dma_sector(out);
        } else {
            dma_sector(s_bounce);
            k_memcpy(out, s_bounce, n);
        }
        CD_INDEX = 0;
        CD_REG3 = 0;
        out += n;
        bytes -= n;
    }
    command2(0x09); /* Pause */
    return status;
}

/* A(A5h): count sectors from sector into dst; count, or -1. */
int k_cd_read_sector(uint32_t count, uint32_t sector, void *dst) {
    return k_cd_read(sector, count * 2048u, dst) == 0 ? (int)count : -1;
}

/* A(A6h): the drive's status byte, or -1. */
int k_cd_get_status(void) {
    if (!k_cd_ready() || command(0x01, 0, 0) != INT_ACK) return -1;
    return s_resp[0];
}

/* A(94h): status and error code of the last INT5. */
void k_cd_int5_code(uint8_t *status, uint8_t *code) {
    if (status) *status = s_int5[0];
    if (code) *code = s_int5[1];
}
