/* The serial-port guest program: a driver of its own, on the port's registers alone. It polls the
 * controller, reads card frame 0x40, writes frame 0x41, reads it back and identifies the card,
 * waiting for each answer on the receive bit and for each acknowledge on interrupt 7 in I_STAT
 * (masked, so it is polled, never taken). What it saw goes to the results block. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define JOY_DATA REG8(0x1F801040u)
#define JOY_STAT REG16(0x1F801044u)
#define JOY_MODE REG16(0x1F801048u)
#define JOY_CTRL REG16(0x1F80104Au)
#define JOY_BAUD REG16(0x1F80104Eu)
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)

#define STAT_RX 0x0002u
#define IRQ_SIO 0x0080u
#define CTRL_SELECT 0x1003u /* TXEN, select, acknowledge interrupt; slot 1 */
#define CTRL_ACK 0x0010u
#define ACK_WAIT 2000       /* polls of I_STAT before a byte counts as unacknowledged */

#define READ_FRAME 0x40u
#define WRITE_FRAME 0x41u

static uint32_t s_acks; /* one bit per byte of the current exchange, first byte in bit 0 */
static uint32_t s_index;

static void begin(void) {
    JOY_CTRL = CTRL_SELECT;
    s_acks = 0;
    s_index = 0;
}

static void end(void) { JOY_CTRL = 0; }

static uint8_t xfer(uint8_t out) {
    I_STAT = ~IRQ_SIO;
    JOY_DATA = out;
    while (!(JOY_STAT & STAT_RX)) {
    }
    const uint8_t in = JOY_DATA;
    for (int i = 0; i < ACK_WAIT; ++i) {
        if (I_STAT & IRQ_SIO) {
            I_STAT = ~IRQ_SIO;
            JOY_CTRL = CTRL_SELECT | CTRL_ACK;
            if (s_index < 32) s_acks |= 1u << s_index;
            break;
        }
    }
    ++s_index;
    return in;
}

/* The ten answers before the data of a read, packed, and the data itself. */
static uint32_t card_read(uint8_t frame, uint8_t data[128], uint8_t *checksum, uint8_t *end_code) {
    uint32_t header_sum = 0;
    begin();
    const uint8_t head[10] = {0x81, 'R', 0, 0, 0, frame, 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i)
        header_sum = header_sum * 31u + xfer(head[i]);
    for (int i = 0; i < 128; ++i)
        data[i] = xfer(0);
    *checksum = xfer(0);
    *end_code = xfer(0);
    end();
    return header_sum;
}

static uint8_t card_write(uint8_t frame, const uint8_t data[128], uint32_t *answers_sum) {
    uint8_t sum = frame; /* MSB 0 ^ LSB ^ data */
    uint32_t h = 0;
    begin();
    const uint8_t head[6] = {0x81, 'W', 0, 0, 0, frame};
    for (int i = 0; i < 6; ++i)
        h = h * 31u + xfer(head[i]);
    for (int i = 0; i < 128; ++i) {
        h = h * 31u + xfer(data[i]);
        sum ^= data[i];
    }
    h = h * 31u + xfer(sum);
    h = h * 31u + xfer(0);
    h = h * 31u + xfer(0);
    const uint8_t end_code = xfer(0);
    end();
    *answers_sum = h;
    return end_code;
}

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    uint32_t *w = (uint32_t *)(PSX_RESULTS_ADDRESS + PSX_RESULTS_OFF_WORDS);
    uint32_t n = 0;
    block->magic = 0;
    block->count = 0;
    I_MASK = I_MASK & ~IRQ_SIO;
    JOY_MODE = 0x000Du;
    JOY_BAUD = 0x0088u;

    /* The controller: 01 42 00 00 00. */
    begin();
    uint32_t pad = 0;
    const uint8_t poll[5] = {0x01, 0x42, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const uint8_t a = xfer(poll[i]);
        if (i < 4) pad |= (uint32_t)a << (8 * i);
        else w[n + 1] = a;
    }
    end();
    w[n] = pad;
    w[n + 2] = s_acks;
    n += 3;

    /* A frame the host put on the card. */
    uint8_t data[128], checksum = 0, end_code = 0;
    w[n++] = card_read(READ_FRAME, data, &checksum, &end_code);
    uint32_t data_sum = 0;
    for (int i = 0; i < 128; ++i)
        data_sum = data_sum * 31u + data[i];
    w[n++] = data_sum;
    w[n++] = checksum;
    w[n++] = end_code;
    w[n++] = s_acks; /* acknowledges of the first 32 bytes */

    /* A frame of our own, then read back. */
    uint8_t mine[128];
    for (int i = 0; i < 128; ++i)
        mine[i] = (uint8_t)(i * 3 + 1);
    uint32_t write_answers = 0;
    w[n++] = card_write(WRITE_FRAME, mine, &write_answers);
    w[n++] = write_answers;
    card_read(WRITE_FRAME, data, &checksum, &end_code);
    uint32_t same = 1;
    for (int i = 0; i < 128; ++i)
        same &= data[i] == mine[i];
    w[n++] = same;
    w[n++] = end_code;

    /* The FLAG byte after a completed write. */
    begin();
    uint32_t ident = 0;
    const uint8_t s[8] = {0x81, 'S', 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        ident = ident * 31u + xfer(s[i]);
    end();
    w[n++] = ident;

    block->count = n;
    block->magic = PSX_RESULTS_MAGIC;
    printf("sio: %u words\n", n);
    return 0;
}
