/* A program that catches an unresolved exception as console programs do: it puts its own handler
 * into the A0h table at 0x200 in place of A(40h), SystemErrorUnresolvedException, and then jumps
 * to a misaligned address from a routine it wrote into RAM (run by the interpreter, where the
 * jump takes the CPU's address-error exception). The kernel's exception handler, finding neither
 * an interrupt nor a system call, delivers the unknown-exception event and calls A(40h) through
 * the table: the handler reads the exception from the current thread's TCB, sets the routine's
 * answer and moves EPC to its return address, and returns from the exception, so the routine
 * seems to return. Then the program puts the table entry back. Natively the words are what those
 * rules give. */
#include <stdint.h>
#include "common/test.h"

#define ANSWER 0x5AFEu

#if defined(__mips__)
#include "psx/kernel.h"

#define A0_TABLE ((volatile uint32_t *)0x80000200u)
#define PCB_WORD (*(volatile uint32_t *)0x80000108u)
#define TCB_R(i) (2 + (i)) /* word indexes of the TCB */
#define TCB_EPC (0x88 / 4)
#define TCB_CAUSE (0x98 / 4)

static volatile uint32_t s_calls, s_code_of, s_epc, s_badvaddr;
static uint32_t s_code[4] __attribute__((aligned(16)));

static void on_unresolved(void) {
    volatile uint32_t *t = (volatile uint32_t *)(uintptr_t)*(volatile uint32_t *)(uintptr_t)PCB_WORD;
    uint32_t bad;
    __asm__ volatile("mfc0 %0, $8" : "=r"(bad));
    s_calls++;
    s_code_of = (t[TCB_CAUSE] >> 2) & 31u;
    s_epc = t[TCB_EPC];
    s_badvaddr = bad;
    t[TCB_R(2)] = ANSWER;
    t[TCB_EPC] = t[TCB_R(31)];
    bios_return_from_exception();
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    const uint32_t original = A0_TABLE[0x40];
    out[n++] = original - 0x80000500u < 0xD000u; /* the kernel's own, in its RAM */
    const uint32_t ev = bios_open_event(0xF0000010u, 0x1000u, BIOS_EV_MODE_READY, 0);
    bios_enable_event(ev);

    s_code[0] = 0x00800008u; /* jr a0 */
    s_code[1] = 0x00000000u; /* nop */
    bios_flush_cache();
    A0_TABLE[0x40] = (uint32_t)(uintptr_t)on_unresolved;
    uint32_t (*wild)(uint32_t) = (uint32_t (*)(uint32_t))(uintptr_t)s_code;
    const uint32_t target = (uint32_t)(uintptr_t)s_code + 2u;
    const uint32_t got = wild(target);
    A0_TABLE[0x40] = original;

    out[n++] = got;
    out[n++] = s_calls;
    out[n++] = s_code_of;                               /* 4: address error on a load or jump */
    out[n++] = s_epc == (uint32_t)(uintptr_t)s_code;   /* the jump's own address */
    out[n++] = s_badvaddr == target;
    out[n++] = (uint32_t)bios_test_event(ev);           /* the unknown-exception event came */
    out[n++] = A0_TABLE[0x40] == original;
    bios_close_event(ev);
    return n;
}

#else

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    out[n++] = 1;
    out[n++] = ANSWER;
    out[n++] = 1;
    out[n++] = 4;
    for (int i = 0; i < 4; i++) out[n++] = 1;
    return n;
}

#endif
