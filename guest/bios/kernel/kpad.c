/* The pads: InitPad (B(12h)) names two buffers, StartPad (B(13h)) queues the kernel's pad element
 * on interrupt chain 1 and turns the vertical-blank interrupt on, StopPad (B(14h)) takes it out.
 * At each vertical blank the element reads both pads on serial port 0 into their buffers:
 * status (0 read, 0xFF no answer or not a pad), the pad's id, then its data halfwords as the pad
 * sends them (buttons active low), at most 0x22 bytes whatever the buffer size was. The element
 * runs before the kernel's root-counter element, which acknowledges the blank. */
#include "kernel.h"

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define JOY_DATA REG8(0xBF801040u)
#define JOY_STAT REG16(0xBF801044u)
#define JOY_MODE REG16(0xBF801048u)
#define JOY_CTRL REG16(0xBF80104Au)
#define JOY_BAUD REG16(0xBF80104Eu)

#define IRQ_VBLANK 0x001u
#define IRQ_SIO 0x080u
#define STAT_RX 0x0002u
#define CTRL_SELECT 0x1003u /* transmit on, slot selected, acknowledge interrupt on */
#define CTRL_PORT2 0x2000u
#define CTRL_ACK 0x0010u
#define ACK_WAIT 2000u
#define RX_WAIT 20000u
#define PAD_BYTES 0x22u

static uint8_t *s_buf[2];
static int s_started;
static struct int_element s_pad_element;

/* One byte each way on serial port 0; *acked when the device acknowledged it. */
uint8_t k_sio_xfer(uint16_t ctrl, uint8_t out, int *acked) {
    uint8_t in;
    uint32_t i;
    I_STAT = ~IRQ_SIO;
    JOY_DATA = out;
    for (i = 0; !(JOY_STAT & STAT_RX); i++)
        if (i > RX_WAIT) {
            *acked = 0;
            return 0xFF;
        }
    in = JOY_DATA;
    *acked = 0;
    for (i = 0; i < ACK_WAIT; ++i)
        if (I_STAT & IRQ_SIO) {
            I_STAT = ~IRQ_SIO;
            JOY_CTRL = ctrl | CTRL_ACK;
            *acked = 1;
            break;
        }
    return in;
}

static void read_pad(uint32_t port, uint8_t *buf) {
    const uint16_t ctrl = CTRL_SELECT | (port ? CTRL_PORT2 : 0);
    int acked;
    uint8_t id;
    uint32_t n, i;
    JOY_CTRL = ctrl;
    k_sio_xfer(ctrl, 0x01, &acked);
    if (!acked) goto absent;
    id = k_sio_xfer(ctrl, 0x42, &acked);
    if (!acked || k_sio_xfer(ctrl, 0x00, &acked) != 0x5A || !acked) goto absent;
    n = (id & 0x0Fu) ? 2u * (id & 0x0Fu) : 32u;
    if (n > PAD_BYTES - 2) n = PAD_BYTES - 2;
    for (i = 0; i < n; i++) {
        buf[2 + i] = k_sio_xfer(ctrl, 0x00, &acked);
        if (!acked && i + 1 < n) break;
    }
    JOY_CTRL = 0;
    buf[0] = 0;
    buf[1] = id;
    return;
absent:
    JOY_CTRL = 0;
    buf[0] = 0xFF;
}

static int pad_irq(void) {
    if (!(I_STAT & I_MASK & IRQ_VBLANK)) return 0;
    for (uint32_t p = 0; p < 2; p++)
        if (s_buf[p]) read_pad(p, s_buf[p]);
    return 0;
}

void k_sio_setup(void) {
    JOY_MODE = 0x000Du; /* 8 bits, baud factor 1 */
    JOY_BAUD = 0x0088u;
    JOY_CTRL = 0;
}

int k_init_pad(uint8_t *buf1, uint32_t size1, uint8_t *buf2, uint32_t size2) {
    s_buf[0] = buf1;
    s_buf[1] = buf2;
    if (buf1) k_memset(buf1, 0, size1);
    if (buf2) k_memset(buf2, 0, size2);
    k_sio_setup();
    return 1;
}

int k_start_pad(void) {
    if (!s_started) {
        s_pad_element.first = (uint32_t)(uintptr_t)pad_irq;
        s_pad_element.second = 0;
        k_enq_int_rp(1, &s_pad_element); /* at the head: before the root counters' element */
        s_started = 1;
    }
    I_MASK &= ~IRQ_SIO;
    I_MASK |= IRQ_VBLANK;
    return 1;
}

int k_stop_pad(void) {
    if (s_started) k_deq_int_rp(1, &s_pad_element);
    s_started = 0;
    return 1;
}

/* The kernel's tables were made anew (SetConf at boot): the element is no longer queued. */
void k_pad_reset(void) { s_started = 0; }
