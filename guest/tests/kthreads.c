/* Two threads switched by ChangeTh: the boot thread opens a second one, and the two hand control
 * back and forth, each appending to a shared log; the second then returns from its entry
 * function, which hands control back to the thread that switched to it last, and the boot thread
 * closes it. Natively the log is the order the switches give. */
#include <stdint.h>
#include "common/test.h"

#define ROUNDS 4u
#define MAIN_THREAD 0xFF000000u

#if defined(__mips__)
#include "psx/kernel.h"

static uint32_t s_log[64];
static volatile uint32_t s_len;
static uint32_t s_worker;
static uint32_t s_stack[512];

static void note(uint32_t v) { s_log[s_len++] = v; }

static void worker(void) {
    for (uint32_t i = 0; i < ROUNDS; i++) {
        note(0x200 + i);
        note((uint32_t)bios_change_thread(MAIN_THREAD));
    }
    note(0x2FF);
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    bios_enter_critical_section();
    s_worker = bios_open_thread(worker, (uint32_t)(uintptr_t)&s_stack[508], 0);
    out[n++] = s_worker;
    for (uint32_t i = 0; i < ROUNDS; i++) {
        note(0x100 + i);
        note((uint32_t)bios_change_thread(s_worker));
    }
    note(0x1EE);
    note((uint32_t)bios_change_thread(s_worker)); /* the worker finishes */
    note(0x1FF);
    out[n++] = (uint32_t)bios_close_thread(s_worker);
    out[n++] = bios_open_thread(worker, (uint32_t)(uintptr_t)&s_stack[508], 0); /* its block again */
    bios_close_thread(0xFF000001u);
    for (uint32_t i = 0; i < s_len; i++) out[n++] = s_log[i];
    return n;
}

#else

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    out[n++] = 0xFF000001u;
    out[n++] = 1;
    out[n++] = 0xFF000001u;
    /* Each ChangeTh returns 1 in the thread that called it once that thread runs again. */
    out[n++] = 0x100;
    for (uint32_t i = 0; i < ROUNDS; i++) {
        out[n++] = 0x200 + i;
        out[n++] = 1;
        out[n++] = i + 1 < ROUNDS ? 0x101 + i : 0x1EE;
        out[n++] = 1;
    }
    out[n++] = 0x2FF;
    out[n++] = 1;
    out[n++] = 0x1FF;
    return n;
}

#endif
