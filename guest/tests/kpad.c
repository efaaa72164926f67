/* The BIOS's pads: InitPad clears both buffers, StartPad has them filled at each vertical blank
 * (port 1 holds a digital pad, port 2 nothing), StopPad stops the filling. Each step leaves the
 * buffers' first bytes; the host test holds the buttons. A device program: no native twin. */
#include "psx/kernel.h"
#include "common/test.h"

static uint8_t s_pad1[0x22], s_pad2[0x22];

static uint32_t word(const uint8_t *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

static void vblank(uint32_t ev) { bios_wait_event(ev); }

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    for (unsigned i = 0; i < sizeof s_pad1; ++i) s_pad1[i] = s_pad2[i] = 0xEE;
    bios_enter_critical_section();
    const uint32_t ev = bios_open_event(BIOS_RCNT_CLASS(3), BIOS_RCNT_SPEC, BIOS_EV_MODE_READY, 0);
    bios_enable_event(ev);
    out[n++] = (uint32_t)bios_init_pad(s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2);
    out[n++] = word(s_pad1); /* cleared */
    out[n++] = s_pad1[sizeof s_pad1 - 1] | s_pad2[0] << 8;
    out[n++] = (uint32_t)bios_start_pad();
    *(volatile uint32_t *)0x1F801070u = ~1u; /* a blank that came before: not this test's */
    bios_exit_critical_section();
    out[n++] = word(s_pad1); /* nothing read before the first blank */
    for (int f = 0; f < 2; ++f) {
        vblank(ev);
        out[n++] = word(s_pad1);
        out[n++] = s_pad2[0];
    }
    out[n++] = (uint32_t)bios_stop_pad();
    s_pad1[0] = s_pad1[1] = s_pad1[2] = s_pad1[3] = 0x11;
    vblank(ev);
    vblank(ev);
    out[n++] = word(s_pad1); /* no longer filled */
    bios_close_event(ev);
    return n;
}
