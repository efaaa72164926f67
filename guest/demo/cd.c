/* The demo's CD-ROM driver, on the drive's four registers: commands with their responses, data
 * sectors by DMA channel 3, CD-DA play with auto-pause, XA-ADPCM streaming through the drive's
 * filter, and the drive-side audio volume. Responses are polled, never taken as interrupts. */
#include <string.h>

#include "demo.h"
#include "hw.h"

#define HSTS_RESULT_READY 0x20u
#define HSTS_BUSY 0x80u

uint8_t g_cd_resp[16];
static int s_unsolicited; /* a response that came while a command waited for its own */
static uint8_t s_bounce[2048];

static int irq_type(void) {
    CD_INDEX = 1;
    return CD_REG3 & 7;
}

static int take_response(void) {
    const int t = irq_type();
    int n = 0;
    while ((CD_INDEX & HSTS_RESULT_READY) && n < 16)
        g_cd_resp[n++] = CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* acknowledge */
    return t;
}

int cd_wait(void) {
    while (irq_type() == 0) {
    }
    return take_response();
}

/* The first response of a command: INT3, or INT5 for an error. An INT1 report or INT4 end that
 * arrives first is kept for cd_poll. */
int cd_command(uint8_t cmd, const uint8_t *params, int n) {
    while (CD_INDEX & HSTS_BUSY) {
    }
    CD_INDEX = 0;
    for (int i = 0; i < n; ++i)
        CD_REG2 = params[i];
    CD_REG1 = cmd;
    for (;;) {
        const int t = cd_wait();
        if (t == CD_INT_ACK || t == CD_INT_ERROR || t == CD_INT_COMPLETE) return t;
        s_unsolicited = t;
    }
}

/* Commands with a second response (Init, Pause): waits for it too. */
static int cd_command2(uint8_t cmd) {
    if (cd_command(cmd, 0, 0) != CD_INT_ACK) return CD_INT_ERROR;
    for (;;) {
        const int t = cd_wait();
        if (t == CD_INT_COMPLETE || t == CD_INT_ERROR) return t;
    }
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

static int setloc(uint32_t lba) {
    const uint32_t a = lba + 150;
    const uint8_t p[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    return cd_command(0x02, p, 3);
}

void cd_setmode(uint8_t mode) { cd_command(0x0E, &mode, 1); }

void cd_volume(uint8_t level) {
    CD_INDEX = 2;
    CD_REG2 = level; /* left to left */
    CD_REG3 = 0;     /* left to right */
    CD_INDEX = 3;
    CD_REG1 = level; /* right to right */
    CD_REG2 = 0;     /* right to left */
    CD_REG3 = 0x20;  /* apply */
}

void cd_init(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* nothing pending */
    CD_INDEX = 0;
    CD_REG3 = 0;            /* no data request */
    cd_command(0x01, 0, 0); /* Nop */
    cd_command2(0x0A);      /* Init */
    cd_command(0x0C, 0, 0); /* Demute */
    cd_volume(0x80);
    cd_setmode(0x80); /* double speed, 2048-byte sectors */
}

static void dma_sector(void *dst) {
    DMA_MADR(3) = (uint32_t)dst;
    DMA_BCR(3) = 512;
    DMA_CHCR(3) = 0x11000000u; /* to RAM, started at once */
    while (DMA_CHCR(3) & DMA_BUSY) {
    }
}

int cd_read(uint32_t lba, uint32_t bytes, void *dst) {
    uint8_t *out = (uint8_t *)dst;
    if (setloc(lba) != CD_INT_ACK || cd_command(0x06, 0, 0) != CD_INT_ACK) return -1;
    int status = 0;
    while (bytes > 0) {
        const int t = cd_wait();
        if (t == CD_INT_ERROR) {
            status = -1;
            break;
        }
        if (t != CD_INT_DATA) continue;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* the sector into the data FIFO */
        const uint32_t n = bytes < 2048 ? bytes : 2048;
        if (n == 2048 && ((uint32_t)out & 3u) == 0) {
            dma_sector(out);
        } else {
            dma_sector(s_bounce);
            memcpy(out, s_bounce, n);
        }
        CD_INDEX = 0;
        CD_REG3 = 0x00;
        out += n;
        bytes -= n;
    }
    cd_pause();
    return status;
}

void cd_pause(void) { cd_command2(0x09); }

void cd_play_track(int track) {
    cd_setmode(0x02); /* normal speed, auto-pause */
    const uint8_t t = bcd((uint32_t)track);
    cd_command(0x03, &t, 1);
}

void cd_xa_start(uint32_t lba, uint8_t file, uint8_t channel) {
    cd_setmode(0xC8); /* double speed, XA-ADPCM on, only the chosen file and channel */
    const uint8_t f[2] = {file, channel};
    cd_command(0x0D, f, 2);
    setloc(lba);
    cd_command(0x1B, 0, 0); /* ReadS */
}

int cd_poll(void) {
    if (s_unsolicited) {
        const int t = s_unsolicited;
        s_unsolicited = 0;
        return t;
    }
    return irq_type() ? take_response() : 0;
}
