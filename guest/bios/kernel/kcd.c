/* The kernel's CD-ROM driver, on the drive's four registers: commands with their first (and for
 * Init and Pause their second) response, and 2048-byte data sectors by DMA channel 3. Responses
 * are polled, never taken as interrupts. Every wait is bounded: a drive that never answers (no
 * disc, no drive) fails the call instead of hanging the kernel.
 *
 * CdInit (A(54h), A(71h), A(95h)) resets the drive, double speed with 2048-byte sectors;
 * CdReadSector (A(A5h)) reads whole sectors in that mode; CdGetStatus (A(A6h)) answers the status
 * byte. The file functions start the drive on their first use of "cdrom:".
 *
 * The asynchronous calls (CdAsyncSeekL, CdAsyncGetStatus, CdAsyncReadSector, CdAsyncSetMode)
 * answer 1 when the drive took the command, 0 when it did not. They run to the end before they
 * return and then deliver their completion event of class F0000003h, so a program that waits for
 * the event finds it ready: spec 20h done, 80h the disc ended before the last sector, 8000h the
 * drive reported an error. */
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
#define INT_END 4
#define INT_ERROR 5
#define WAIT_LIMIT 0x400000u

static uint8_t s_resp[16];
static uint8_t s_int5[2];
#define EV_CLASS_CDROM 0xF0000003u
#define EV_CD_DONE 0x0020u
#define EV_CD_DATA_END 0x0080u
#define EV_CD_ERROR 0x8000u
#define MODE_BASIC 0x80u  /* double speed, 2048-byte sectors */
#define SECTOR_MAX 0x924u /* the whole sector after its sync bytes */

static uint8_t s_bounce[SECTOR_MAX];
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

/* The second response of a command the drive took: 1 its completion, 0 an error or none. */
static int completion(void) {
    for (;;) {
        const int t = wait_response();
        if (t == 0 || t == INT_ERROR) return 0;
        if (t == INT_COMPLETE) return 1;
    }
}

/* Init, Pause and SeekL: the acknowledgement and then the completion. */
static int command2(uint8_t cmd) { return command(cmd, 0, 0) == INT_ACK && completion(); }

static int set_mode(uint8_t mode) { return command(0x0E, &mode, 1) == INT_ACK; }

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

/* 1 when the drive answered its reset. */
int k_cd_init(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
    CD_REG3 = 0;
    DPCR |= 0x8000u; /* channel 3 on */
    s_ready = command(0x01, 0, 0) != 0 && command2(0x0A) && command(0x0C, 0, 0) == INT_ACK && set_mode(MODE_BASIC);
    return s_ready;
}

int k_cd_ready(void) { return s_ready || k_cd_init(); }

static void dma_sector(void *dst, uint32_t words) {
    D3_MADR = (uint32_t)(uintptr_t)dst;
    D3_BCR = words;
    D3_CHCR = 0x11000000u; /* to RAM, started at once */
    while (D3_CHCR & 0x01000000u) {
    }
}

/* bytes of the sectors the running read delivers, sector bytes each, into out (any alignment):
 * 0, 1 when the disc ended first (INT4), or -1 when the drive failed. */
static int take_sectors(uint8_t *out, uint32_t bytes, uint32_t sector) {
    while (bytes > 0) {
        const int t = wait_response();
        uint32_t n;
        if (t == 0 || t == INT_ERROR) return -1;
        if (t == INT_END) return 1;
        if (t != INT_DATA) continue;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* the sector into the data FIFO */
        n = bytes < sector ? bytes : sector;
        if (n == sector && ((uintptr_t)out & 3u) == 0) {
            dma_sector(out, sector / 4);
        } else {
            dma_sector(s_bounce, sector / 4);
            k_memcpy(out, s_bounce, n);
        }
        CD_INDEX = 0;
        CD_REG3 = 0;
        out += n;
        bytes -= n;
    }
    return 0;
}

/* bytes from sector lba on into dst (any alignment), always in the basic mode whatever a program
 * set; 0, or -1 when the drive failed. */
int k_cd_read(uint32_t lba, uint32_t bytes, void *dst) {
    const uint32_t a = lba + 150;
    const uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    int status;
    if (!k_cd_ready()) return -1;
    if (!set_mode(MODE_BASIC) || command(0x02, loc, 3) != INT_ACK || command(0x06, 0, 0) != INT_ACK) return -1;
    status = take_sectors((uint8_t *)dst, bytes, 2048u) == 0 ? 0 : -1;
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

/* The end of an asynchronous call the drive took: its event, and 1. */
static int async_done(uint32_t spec) {
    k_deliver_event(EV_CLASS_CDROM, spec);
    return 1;
}

/* A(78h): Setloc to the three BCD bytes at src (minute, second, sector), then SeekL. */
int k_cd_async_seek(const uint8_t *src) {
    if (!k_cd_ready() || command(0x02, src, 3) != INT_ACK || command(0x15, 0, 0) != INT_ACK) return 0;
    return async_done(completion() ? EV_CD_DONE : EV_CD_ERROR);
}

/* A(7Ch): the status byte to *dst. */
int k_cd_async_get_status(uint8_t *dst) {
    if (!k_cd_ready() || command(0x01, 0, 0) != INT_ACK) return 0;
    *dst = s_resp[0];
    return async_done(EV_CD_DONE);
}

/* A(81h): SetMode with mode's low byte. */
int k_cd_async_set_mode(uint32_t mode) {
    if (!k_cd_ready() || !set_mode((uint8_t)mode)) return 0;
    return async_done(EV_CD_DONE);
}

/* A(7Eh): SetMode with mode's low byte, then ReadN (ReadS with mode bit 8) of count sectors
 * from where the last seek went, into dst: 918h bytes a sector with mode bit 4, 924h with bit 5,
 * else 800h. */
int k_cd_async_read_sector(uint32_t count, void *dst, uint32_t mode) {
    const uint32_t sector = (mode & 0x10u) ? 0x918u : (mode & 0x20u) ? 0x924u : 0x800u;
    int r;
    if (!k_cd_ready() || !set_mode((uint8_t)mode) || command((mode & 0x100u) ? 0x1B : 0x06, 0, 0) != INT_ACK)
        return 0;
    r = take_sectors((uint8_t *)dst, count * sector, sector);
    command2(0x09); /* Pause */
    return async_done(r == 0 ? EV_CD_DONE : r > 0 ? EV_CD_DATA_END : EV_CD_ERROR);
}
