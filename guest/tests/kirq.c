/* The interrupt chains and critical sections: two elements queued on chain 0 run newest first for
 * every vblank, the second function of an element only when its first answers non-zero; a
 * critical section holds interrupts off and answers whether they were on; a dequeued element
 * runs no more; and a hooked exit structure takes over after the chains, once, before the
 * program puts the default exit back. Natively the words are what those rules give. */
#include <stdint.h>
#include "common/test.h"

#define FRAMES 4u

#if defined(__mips__)
#include "common/irq.h"
#include "psx/kernel.h"

#define I_STAT (*(volatile uint32_t *)0x1F801070u)
#define I_MASK (*(volatile uint32_t *)0x1F801074u)

static volatile uint32_t s_order[16], s_len, s_a, s_b, s_second, s_frames, s_hooked;
static struct bios_int_element s_ea, s_eb;
static struct bios_jmp_buf s_hook;

static int first_a(void) {
    s_a++;
    if (s_len < 16) s_order[s_len++] = 0xA;
    return 1; /* run second_a too */
}
static int second_a(void) {
    s_second++;
    return 0;
}
static int first_b(void) {
    s_b++;
    if (s_len < 16) s_order[s_len++] = 0xB;
    return 0;
}

/* Counts frames through the vblank event the kernel's own handler delivers. */
static void wait_frames(uint32_t ev, uint32_t frames) {
    for (uint32_t i = 0; i < frames; i++) s_frames += (uint32_t)bios_wait_event(ev);
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    out[n++] = (uint32_t)bios_enter_critical_section(); /* interrupts were off: 0 */
    s_ea.first = (uint32_t)(uintptr_t)first_a;
    s_ea.second = (uint32_t)(uintptr_t)second_a;
    s_eb.first = (uint32_t)(uintptr_t)first_b;
    out[n++] = (uint32_t)bios_sys_enq_int_rp(0, &s_ea);
    out[n++] = (uint32_t)bios_sys_enq_int_rp(0, &s_eb);
    out[n++] = (uint32_t)bios_sys_enq_int_rp(4, &s_eb); /* no such chain */
    const uint32_t vb = bios_open_event(BIOS_RCNT_CLASS(3), BIOS_RCNT_SPEC, BIOS_EV_MODE_READY, 0);
    bios_enable_event(vb);
    bios_enable_timer_irq(3);
    bios_exit_critical_section();
    out[n++] = (psx_sr_read() & 0x401u) == 0x401u;
    wait_frames(vb, FRAMES);
    out[n++] = (uint32_t)bios_enter_critical_section(); /* they were on: 1 */
    out[n++] = (uint32_t)bios_enter_critical_section(); /* and now off: 0 */
    /* A frame passes with interrupts held off: the handlers see nothing of it yet. */
    const uint32_t held = s_a;
    for (volatile uint32_t i = 0; i < 200000u; i++) {
    }
    out[n++] = s_a == held;
    bios_exit_critical_section();
    wait_frames(vb, 1);
    out[n++] = s_a > held;
    out[n++] = s_order[0];
    out[n++] = s_order[1];
    out[n++] = s_a == s_b && s_a == s_second;
    out[n++] = (uint32_t)bios_sys_deq_int_rp(0, &s_ea); /* not the newest: still found */
    out[n++] = (uint32_t)bios_sys_deq_int_rp(0, &s_ea); /* gone */
    const uint32_t a_then = s_a;
    wait_frames(vb, 2);
    out[n++] = s_a == a_then && s_b > a_then;
    out[n++] = (uint32_t)bios_sys_deq_int_rp(0, &s_eb);

    /* A hooked exit: with the kernel's vblank handler told not to acknowledge (and so not to return
     * early), the kernel continues here after the chains with v0 = 1, on this function's stack;
     * everything here is a leaf call that touches no stack. It acknowledges, puts the defaults
     * back and returns from the exception. */
    out[n++] = (uint32_t)bios_change_clear_rcnt(3, 0);
    if (bios_setjmp(&s_hook) != 0) {
        s_hooked++;
        I_STAT = ~1u;
        bios_change_clear_rcnt(3, 1);
        bios_reset_entry_int();
        bios_return_from_exception();
    }
    bios_hook_entry_int(&s_hook);
    wait_frames(vb, 2);
    out[n++] = s_hooked;
    out[n++] = s_frames;
    bios_enter_critical_section();
    bios_disable_timer_irq(3);
    bios_close_event(vb);
    I_MASK = 0;
    return n;
}

#else

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    out[n++] = 0;
    out[n++] = 1;
    out[n++] = 1;
    out[n++] = 0;
    out[n++] = 1;
    out[n++] = 1;
    out[n++] = 0;
    out[n++] = 1;
    out[n++] = 1;
    out[n++] = 0xB; /* the element queued last runs first */
    out[n++] = 0xA;
    out[n++] = 1;
    out[n++] = 1;
    out[n++] = 0;
    out[n++] = 1;
    out[n++] = 1;
    out[n++] = 1; /* the old ChangeClearRCnt flag */
    out[n++] = 1; /* the hooked exit ran once, then the default one again */
    out[n++] = FRAMES + 1 + 2 + 2;
    return n;
}

#endif
