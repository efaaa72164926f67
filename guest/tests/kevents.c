/* Kernel events through the B0h table: ready-mode events fed by root counter 2 and by vblank
 * (Open/Enable/Wait/Test/Close), call-mode events run by DeliverEvent and by the counter's
 * interrupt, disabled and closed events that no longer answer, UnDeliverEvent, and a full table.
 * Natively the words are what the kernel's rules give. */
#include <stdint.h>
#include "common/test.h"

#define WAITS 5u
#define FRAMES 3u
#define USER_CLASS 0xF3000001u
#define USER_SPEC 0x0010u
#define TABLE_SIZE 16u

#if defined(__mips__)
#include "psx/kernel.h"

static volatile uint32_t s_calls, s_rcnt_calls;

static void on_user(void) { s_calls++; }
static void on_rcnt(void) { s_rcnt_calls++; }

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    bios_enter_critical_section();
    /* Root counter 2: an interrupt every 0x2000 ticks, repeated. */
    const uint32_t ev = bios_open_event(BIOS_RCNT_CLASS(2), BIOS_RCNT_SPEC, BIOS_EV_MODE_READY, 0);
    const uint32_t call = bios_open_event(BIOS_RCNT_CLASS(2), BIOS_RCNT_SPEC, BIOS_EV_MODE_CALL, on_rcnt);
    out[n++] = ev;
    out[n++] = call;
    out[n++] = (uint32_t)bios_test_event(ev); /* disabled: 0 */
    out[n++] = (uint32_t)bios_wait_event(ev); /* disabled: 0 at once */
    bios_enable_event(ev);
    bios_enable_event(call);
    bios_init_timer(2, 0x2000, 0x1000);
    bios_enable_timer_irq(2);
    bios_exit_critical_section();
    uint32_t waited = 0;
    for (uint32_t i = 0; i < WAITS; i++) waited += (uint32_t)bios_wait_event(ev);
    out[n++] = waited;
    uint32_t polls = 0;
    while (!bios_test_event(ev)) polls++;
    out[n++] = polls > 0;
    out[n++] = (uint32_t)bios_test_event(ev); /* consumed: 0 */
    out[n++] = s_rcnt_calls >= WAITS;
    bios_disable_timer_irq(2);
    bios_disable_event(call);
    const uint32_t calls_then = s_rcnt_calls;
    out[n++] = (uint32_t)bios_close_event(ev);
    out[n++] = (uint32_t)bios_wait_event(ev); /* closed: 0 */

    /* Vblank (counter 3). */
    const uint32_t vb = bios_open_event(BIOS_RCNT_CLASS(3), BIOS_RCNT_SPEC, BIOS_EV_MODE_READY, 0);
    out[n++] = vb; /* the freed slot 0 again */
    bios_enable_event(vb);
    bios_enable_timer_irq(3);
    uint32_t frames = 0;
    for (uint32_t i = 0; i < FRAMES; i++) frames += (uint32_t)bios_wait_event(vb);
    out[n++] = frames;
    bios_disable_timer_irq(3);
    bios_close_event(vb);
    out[n++] = s_rcnt_calls == calls_then; /* the disabled call event stayed quiet */

    /* Delivered by the program itself. */
    const uint32_t user = bios_open_event(USER_CLASS, USER_SPEC, BIOS_EV_MODE_CALL, on_user);
    bios_deliver_event(USER_CLASS, USER_SPEC); /* not enabled yet */
    out[n++] = s_calls;
    bios_enable_event(user);
    bios_deliver_event(USER_CLASS, USER_SPEC);
    bios_deliver_event(USER_CLASS, USER_SPEC + 1); /* other spec */
    out[n++] = s_calls;
    const uint32_t mark = bios_open_event(USER_CLASS, USER_SPEC, BIOS_EV_MODE_READY, 0);
    bios_enable_event(mark);
    bios_deliver_event(USER_CLASS, USER_SPEC);
    out[n++] = s_calls;
    bios_undeliver_event(USER_CLASS, USER_SPEC);
    out[n++] = (uint32_t)bios_test_event(mark); /* undelivered: 0 */
    bios_deliver_event(USER_CLASS, USER_SPEC);
    out[n++] = (uint32_t)bios_test_event(mark);
    bios_close_event(user);
    bios_close_event(mark);
    bios_close_event(call);

    /* Filling the table: the last open fails. */
    uint32_t got = 0, last = 0;
    for (uint32_t i = 0; i <= TABLE_SIZE; i++) {
        last = bios_open_event(USER_CLASS, i, BIOS_EV_MODE_READY, 0);
        got += last != 0xFFFFFFFFu;
    }
    out[n++] = got;
    out[n++] = last;
    for (uint32_t i = 0; i < TABLE_SIZE; i++) bios_close_event(0xF1000000u | i);
    return n;
}

#else

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    out[n++] = 0xF1000000u;
    out[n++] = 0xF1000001u;
    out[n++] = 0;
    out[n++] = 0;
    out[n++] = WAITS;
    out[n++] = 1;
    out[n++] = 0;
    out[n++] = 1;
    out[n++] = 1;
    out[n++] = 0;
    out[n++] = 0xF1000000u;
    out[n++] = FRAMES;
    out[n++] = 1;
    out[n++] = 0; /* delivered while disabled */
    out[n++] = 1;
    out[n++] = 2;
    out[n++] = 0;
    out[n++] = 1;
    out[n++] = TABLE_SIZE;
    out[n++] = 0xFFFFFFFFu;
    return n;
}

#endif
