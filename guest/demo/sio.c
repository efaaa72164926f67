/* Pads and memory cards on serial port 0, slot 1: one byte at a time, each answer taken from the
 * receive FIFO and each acknowledge seen as interrupt 7 in I_STAT (masked, so polled). */
#include "demo.h"
#include "hw.h"

#define STAT_RX 0x0002u
#define CTRL_SELECT 0x1003u /* transmit on, slot selected, acknowledge interrupt on */
#define CTRL_ACK 0x0010u
#define ACK_WAIT 2000 /* polls of I_STAT before a byte counts as unacknowledged */

static int s_acked; /* the last byte was acknowledged */

void sio_setup(void) {
    I_MASK = I_MASK & ~IRQ_SIO;
    JOY_MODE = 0x000Du; /* 8 bits, baud factor 1 */
    JOY_BAUD = 0x0088u;
    JOY_CTRL = 0;
}

static void begin(void) { JOY_CTRL = CTRL_SELECT; }

static void end(void) { JOY_CTRL = 0; }

static uint8_t xfer(uint8_t out) {
    I_STAT = ~IRQ_SIO;
    JOY_DATA = out;
    while (!(JOY_STAT & STAT_RX)) {
    }
    const uint8_t in = JOY_DATA;
    s_acked = 0;
    for (int i = 0; i < ACK_WAIT; ++i) {
        if (I_STAT & IRQ_SIO) {
            I_STAT = ~IRQ_SIO;
            JOY_CTRL = CTRL_SELECT | CTRL_ACK;
            s_acked = 1;
            break;
        }
    }
    return in;
}

uint16_t pad_read(void) {
    begin();
    xfer(0x01);
    const int present = s_acked;
    const uint8_t id = xfer(0x42);
    xfer(0x00);
    const uint8_t lo = xfer(0x00);
    const uint8_t hi = xfer(0x00);
    end();
    if (!present || (id & 0xF0) != 0x40) return 0;
    return (uint16_t) ~(lo | hi << 8);
}

/* Opens a card exchange: the card's address, the command, the card's two id bytes and the frame
 * number. 0, or -1 when no card acknowledges or the ids are wrong (the exchange is then closed). */
static int card_begin(uint8_t command, uint32_t frame) {
    begin();
    xfer(0x81);
    if (!s_acked) {
        end();
        return -1;
    }
    xfer(command);
    const uint8_t id1 = xfer(0), id2 = xfer(0);
    xfer((uint8_t)(frame >> 8));
    xfer((uint8_t)frame);
    if (id1 != 0x5A || id2 != 0x5D) {
        end();
        return -1;
    }
    return 0;
}

int card_read_frame(uint32_t frame, uint8_t *dst) {
    if (card_begin('R', frame) != 0) return -1;
    xfer(0);
    xfer(0);
    const uint8_t msb = xfer(0), lsb = xfer(0);
    uint8_t sum = msb ^ lsb;
    for (int i = 0; i < 128; ++i) {
        dst[i] = xfer(0);
        sum ^= dst[i];
    }
    const uint8_t check = xfer(0), code = xfer(0);
    end();
    return check == sum && code == 'G' && (msb << 8 | lsb) == (int)frame ? 0 : -1;
}

int card_write_frame(uint32_t frame, const uint8_t *src) {
    if (card_begin('W', frame) != 0) return -1;
    uint8_t sum = (uint8_t)(frame >> 8) ^ (uint8_t)frame;
    for (int i = 0; i < 128; ++i) {
        xfer(src[i]);
        sum ^= src[i];
    }
    xfer(sum);
    xfer(0);
    xfer(0);
    const uint8_t code = xfer(0);
    end();
    return code == 'G' ? 0 : -1;
}
