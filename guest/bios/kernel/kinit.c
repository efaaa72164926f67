/* Kernel set-up, run once by the reset path after it has copied the kernel into RAM: the fixed
 * words of low RAM, the A0h table, the exception vector and the three call stubs, the control
 * blocks in kernel memory with the table of tables that names them, the run-time patch of the
 * exception handler, and the default interrupt handlers. Also the control-block accessors the
 * other units use. */
#include "kernel.h"

#define RAM32(a) (*(volatile uint32_t *)KSEG0(a))

extern char k_exception_entry[], k_a0_dispatch[], k_b0_dispatch[], k_c0_dispatch[];
extern uint32_t __bios_patch_start[];

/* lui r, hi; addiu r, r, lo: the pair that loads a 32-bit address into register r. */
static void write_pair(volatile uint32_t *at, uint32_t reg, uint32_t value) {
    const uint32_t lo = value & 0xFFFFu;
    const uint32_t hi = ((value >> 16) + (lo >= 0x8000u)) & 0xFFFFu;
    at[0] = 0x3C000000u | (reg << 16) | hi;
    at[1] = 0x24000000u | (reg << 21) | (reg << 16) | lo;
}

static void write_jump_stub(uint32_t at, uint32_t reg, uint32_t target) {
    volatile uint32_t *w = (volatile uint32_t *)KSEG0(at);
    write_pair(w, reg, target);
    w[2] = (reg << 21) | 8u; /* jr reg */
    w[3] = 0;                /* nop */
}

struct evcb *kern_evcbs(uint32_t *count) {
    *count = RAM32(K_EVCB_TABLE + 4) / sizeof(struct evcb);
    return (struct evcb *)(uintptr_t)RAM32(K_EVCB_TABLE);
}

struct tcb *kern_tcbs(uint32_t *count) {
    *count = RAM32(K_TCB_TABLE + 4) / sizeof(struct tcb);
    return (struct tcb *)(uintptr_t)RAM32(K_TCB_TABLE);
}

struct tcb *kern_current_tcb(void) {
    const uint32_t pcb = RAM32(K_PCB_TABLE);
    return pcb ? (struct tcb *)(uintptr_t)*(volatile uint32_t *)(uintptr_t)pcb : 0;
}

void kern_set_current_tcb(struct tcb *t) {
    const uint32_t pcb = RAM32(K_PCB_TABLE);
    if (pcb) *(volatile uint32_t *)(uintptr_t)pcb = (uint32_t)(uintptr_t)t;
}

static void *zalloc(uint32_t size) {
    void *p = k_alloc_kernel_memory(size);
    if (p == 0) kern_system_error('K', size);
    k_memset(p, 0, size);
    return p;
}

/* Fresh control blocks: the boot thread in TCB 0 (current), the rest free, every event free. */
void kern_setup_tables(uint32_t evcbs, uint32_t tcbs) {
    struct tcb *t;
    uint32_t *pcb;
    if (evcbs == 0 || evcbs > 64) evcbs = K_DEFAULT_EVCBS;
    if (tcbs == 0 || tcbs > 32) tcbs = K_DEFAULT_TCBS;
    k_kernel_memory_reset();
    RAM32(K_EXCB_TABLE) = (uint32_t)(uintptr_t)zalloc(4 * 8);
    RAM32(K_EXCB_TABLE + 4) = 4 * 8;
    pcb = zalloc(4);
    RAM32(K_PCB_TABLE) = (uint32_t)(uintptr_t)pcb;
    RAM32(K_PCB_TABLE + 4) = 4;
    t = zalloc(tcbs * sizeof(struct tcb));
    RAM32(K_TCB_TABLE) = (uint32_t)(uintptr_t)t;
    RAM32(K_TCB_TABLE + 4) = tcbs * sizeof(struct tcb);
    RAM32(K_EVCB_TABLE) = (uint32_t)(uintptr_t)zalloc(evcbs * sizeof(struct evcb));
    RAM32(K_EVCB_TABLE + 4) = evcbs * sizeof(struct evcb);
    for (uint32_t i = 1; i < tcbs; i++) t[i].status = TCB_FREE;
    t[0].status = TCB_USED;
    *pcb = (uint32_t)(uintptr_t)t;
    k_install_default_handlers();
    k_pad_reset();
}

/* The exception vector (and its copy in the garbage area at 0, which some programs read). */
void kern_install_exception_vector(void) {
    write_jump_stub(0x80, 26, (uint32_t)(uintptr_t)k_exception_entry);
    for (uint32_t i = 0; i < 16; i += 4) RAM32(i) = RAM32(0x80 + i);
}

void kern_install_vectors(void) {
    write_jump_stub(0xA0, 8, (uint32_t)(uintptr_t)k_a0_dispatch);
    write_jump_stub(0xB0, 8, (uint32_t)(uintptr_t)k_b0_dispatch);
    write_jump_stub(0xC0, 8, (uint32_t)(uintptr_t)k_c0_dispatch);
}

uint32_t kern_exception_handler(void) { return (uint32_t)(uintptr_t)k_exception_entry; }

void kern_init(void) {
    RAM32(0x60) = 2;
    RAM32(0x64) = 0;
    RAM32(0x68) = 0xFF;
    for (uint32_t i = 0; i < 0xC0; i++) K_A0_ENTRY(i) = (uint32_t)(uintptr_t)k_a0_defaults[i];
    kern_install_exception_vector();
    kern_install_vectors();
    /* The exception handler's stack is chosen here, not when the ROM was built. */
    write_pair(__bios_patch_start, 29, (uint32_t)(uintptr_t)k_exception_stack_top);
    kern_setup_tables(K_DEFAULT_EVCBS, K_DEFAULT_TCBS);
    k_file_init();
}
