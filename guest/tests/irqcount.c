/* Interrupt handlers queued through the BIOS count vblank and root-counter 2 interrupts on both
 * video standards: the root-counter interrupts over ten frames, and the frames over 200 root-counter
 * periods. Both windows start at a vblank, which restarts the counter, so the count does not depend
 * on where the frame was when the program got there. Natively the words are the counts the frame
 * and counter periods give. */
#include <stdint.h>
#include "common/test.h"

#define FRAMES 10u
#define PERIODS 200u
#define T2_TARGET 9999u /* sysclock/8 ticks, one period = 10,000 ticks = 80,000 cycles */

#if defined(__mips__)
#include "common/irq.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define T2_COUNT REG(0x1F801120u)
#define T2_MODE REG(0x1F801124u)
#define T2_TGT REG(0x1F801128u)
#define GP1 REG(0x1F801814u)

#define IRQ_VBLANK 0x01u
#define IRQ_T2 0x40u
/* sysclock/8, repeated pulse interrupt at the target, counter reset at the target */
#define T2_MODE_RUN 0x258u

enum { WINDOW_FRAMES = 0, WINDOW_PERIODS = 1 };

static volatile uint32_t s_window, s_started, s_done, s_frames, s_periods;

/* One handler for both sources: it acknowledges what it saw and counts while its window is open. */
static int on_interrupt(void) {
    const uint32_t pending = I_STAT & I_MASK;
    if (pending & IRQ_T2) {
        I_STAT = ~IRQ_T2;
        if (s_started && !s_done && ++s_periods == PERIODS && s_window == WINDOW_PERIODS) s_done = 1;
    }
    if (pending & IRQ_VBLANK) {
        I_STAT = ~IRQ_VBLANK;
        if (!s_started) {
            T2_MODE = T2_MODE_RUN; /* writing the mode restarts the counter at 0 */
            s_started = 1;
        } else if (!s_done && ++s_frames == FRAMES && s_window == WINDOW_FRAMES) {
            s_done = 1;
        }
    }
    return 0;
}

static struct psx_int_element s_element;

static void measure(int pal, uint32_t window, uint32_t *frames, uint32_t *periods) {
    psx_sr_write(0);
    GP1 = 0x08000000u | (pal ? 0x08u : 0u); /* display mode: the video standard */
    s_window = window;
    s_started = s_done = s_frames = s_periods = 0;
    T2_TGT = T2_TARGET;
    T2_MODE = T2_MODE_RUN;
    I_STAT = 0;
    I_MASK = IRQ_VBLANK | IRQ_T2;
    psx_sr_write(0x401u); /* IEc and the hardware interrupt line */
    while (!s_done) {
    }
    psx_sr_write(0);
    I_MASK = 0;
    I_STAT = 0;
    *frames = s_frames;
    *periods = s_periods;
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    s_element.first = (uint32_t)(uintptr_t)on_interrupt;
    out[n++] = (uint32_t)psx_sys_enq_int_rp(1, &s_element);
    for (int pal = 0; pal < 2; pal++) {
        measure(pal, WINDOW_FRAMES, &out[n], &out[n + 1]);
        n += 2;
        measure(pal, WINDOW_PERIODS, &out[n], &out[n + 1]);
        n += 2;
    }
    out[n++] = (uint32_t)psx_sys_deq_int_rp(1, &s_element);
    GP1 = 0x08000000u;
    return n;
}

#else

/* Whole periods in the window: cycles per frame over cycles per counter period, rounded down. */
uint32_t test_run(uint32_t *out) {
    static const uint32_t frame_cycles[2] = {564480u, 677376u}; /* NTSC, PAL */
    const uint32_t period_cycles = (T2_TARGET + 1u) * 8u;
    uint32_t n = 0;
    out[n++] = 1;
    for (int pal = 0; pal < 2; pal++) {
        out[n++] = FRAMES;
        out[n++] = (uint32_t)((uint64_t)FRAMES * frame_cycles[pal] / period_cycles);
        out[n++] = (uint32_t)((uint64_t)PERIODS * period_cycles / frame_cycles[pal]);
        out[n++] = PERIODS;
    }
    out[n++] = 1;
    return n;
}

#endif
