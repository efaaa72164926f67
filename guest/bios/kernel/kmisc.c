/* The rest of the kernel's services: ending the program, the system error stop, system
 * information and configuration, executing a loaded PS-X EXE, the GPU helpers, and the two
 * answers of services that are not there.
 *
 * exit(code) hands the code to the host on the debug serial port's channel B (the transmit
 * holding register at 0x1F80202B): the four bytes of the code, low byte first. The host's serial
 * stand-in ends the run when the fourth byte arrives. Should the run still go on (a host that
 * does not listen), the kernel leaves no continuation: it jumps to address 0 with ra = 0. */
#include "kernel.h"

#define REG32(a) (*(volatile uint32_t *)(a))
#define DUART_TX_B (*(volatile uint8_t *)0xBF80202Bu)
#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define GPUSTAT REG32(0xBF801814u)
#define D2_MADR REG32(0xBF8010A0u)
#define D2_BCR REG32(0xBF8010A4u)
#define D2_CHCR REG32(0xBF8010A8u)
#define DPCR REG32(0xBF8010F0u)
#define DICR REG32(0xBF8010F4u)

static const char k_version[] = "velkaroth BIOS kernel 1";

static uint32_t s_stacktop = K_DEFAULT_STACK;

void k_exit(int code) {
    const uint32_t v = (uint32_t)code;
    for (int i = 0; i < 4; i++) DUART_TX_B = (uint8_t)(v >> (8 * i));
    __asm__ volatile(".set push\n.set noreorder\nmove $31, $0\njr $0\nnop\n.set pop");
    for (;;) {
    }
}

/* Prints what stopped the machine and ends the run with exit code -1. */
void k_system_error(uint32_t type, uint32_t code) {
    k_printf("SystemError %c %x\n", (int)(type & 0xFF), code);
    k_exit(-1);
}

void kern_system_error(uint32_t type, uint32_t code) {
    ((void (*)(uint32_t, uint32_t))(uintptr_t)K_A0_ENTRY(0xA1))(type, code);
    k_system_error(type, code);
}

/* What the exception handler calls (through the A0h table) for an exception that is neither an
 * interrupt nor a system call: the thread's TCB holds it. */
void k_unresolved_exception(void) {
    struct tcb *t = kern_current_tcb();
    k_printf("unresolved exception: cause %x at %x\n", t ? t->cause : 0, t ? t->epc : 0);
    kern_system_error('E', t ? (t->cause >> 2) & 31u : 0);
}

uint32_t k_get_system_info(uint32_t index) {
    switch (index) {
    case 0: return 0x20240101u;
    case 1: return 3;
    case 2: return (uint32_t)(uintptr_t)k_version;
    case 5: return *(volatile uint32_t *)KSEG0(0x60) << 10;
    default: return 0;
    }
}

void kern_setup_tables(uint32_t evcbs, uint32_t tcbs);

void k_set_conf(uint32_t evcbs, uint32_t tcbs, uint32_t stacktop) {
    kern_setup_tables(evcbs, tcbs);
    s_stacktop = stacktop;
}

void k_get_conf(uint32_t *evcbs, uint32_t *tcbs, uint32_t *stacktop) {
    uint32_t ne, nt;
    kern_evcbs(&ne);
    kern_tcbs(&nt);
    if (evcbs) *evcbs = ne;
    if (tcbs) *tcbs = nt;
    if (stacktop) *stacktop = s_stacktop;
}

uint32_t k_set_mem(uint32_t megabytes) {
    volatile uint32_t *size = (volatile uint32_t *)KSEG0(0x60);
    const uint32_t old = *size;
    if (megabytes == 2 || megabytes == 8) *size = megabytes;
    return old;
}

/* Clears the EXE's BSS, gives it its stack (the header's, else the configured one) and runs it;
 * 1 when it returns. */
int k_exec(struct exec_header *h, uint32_t argc, uint32_t argv) {
    if (h->b_size) k_memset((void *)(uintptr_t)h->b_addr, 0, h->b_size);
    if (h->s_addr == 0) {
        h->s_addr = s_stacktop;
        h->s_size = 0;
    }
    k_enter_exec(h, argc, argv);
    return 1;
}

int k_gpu_sync(void) {
    if ((GPUSTAT & 0x60000000u) == 0) {
        for (uint32_t n = 0; !(GPUSTAT & 0x10000000u); n++)
            if (n > 0x100000u) return -1;
        return 0;
    }
    for (uint32_t n = 0; D2_CHCR & 0x01000000u; n++)
        if (n > 0x100000u) return -1;
    while (!(GPUSTAT & 0x10000000u)) {
    }
    GP1 = 0x04000000u;
    return 0;
}

void k_gpu_send_gp1(uint32_t cmd) { GP1 = cmd; }

int k_gpu_cw(uint32_t cmd) {
    const int r = k_gpu_sync();
    GP0 = cmd;
    return r;
}

int k_gpu_cwp(const uint32_t *src, uint32_t n) {
    k_gpu_sync();
    while (n--) GP0 = *src++;
    return 0;
}

void k_gpu_send_linked_list(uint32_t src) {
    k_gpu_sync();
    GP1 = 0x04000002u;
    DICR = 0;
    DPCR |= 0x800u;
    D2_MADR = src;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
}

uint32_t k_gpu_abort_dma(void) {
    D2_CHCR = 0x401u;
    GP1 = 0x04000000u;
    GP1 = 0x02000000u;
    GP1 = 0x01000000u;
    return 0x1F801814u;
}

uint32_t k_gpu_status(void) { return GPUSTAT; }

/* A rectangle to VRAM by the CPU; an odd last halfword is not sent, as on the console. */
uint32_t k_gpu_dw(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src) {
    uint32_t n = (w * h) / 2;
    while (!(GPUSTAT & 0x04000000u)) {
    }
    GP0 = 0xA0000000u;
    GP0 = (y << 16) | (x & 0xFFFFu);
    GP0 = (h << 16) | (w & 0xFFFFu);
    while (n--) GP0 = *src++;
    return (uint32_t)(uintptr_t)src;
}

uint32_t k_gpu_send_dma(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t src) {
    k_gpu_sync();
    GP0 = 0xA0000000u;
    GP0 = (y << 16) | (x & 0xFFFFu);
    GP0 = (h << 16) | (w & 0xFFFFu);
    GP1 = 0x04000002u;
    DPCR |= 0x800u;
    D2_MADR = src;
    D2_BCR = (((w * h) / 32u) << 16) | 0x10u;
    D2_CHCR = 0x01000201u;
    return 0x1F801810u;
}

int k_unavailable(void) { return -1; }
int k_none(void) { return 0; }
