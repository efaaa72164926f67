/* Exceptions and interrupts. The handler (kernel.S) saves the interrupted thread into its TCB and
 * calls k_exception on the exception stack. A system call is served and returned from at once.
 * An interrupt runs every element of the four priority chains (0 first; within a chain the element
 * queued last first); when the chains are done the handler leaves through the exit structure,
 * ReturnFromException unless the program hooked another (HookEntryInt). Any other exception
 * delivers the unknown-exception event and calls A(40h) through the A0h table, where programs
 * hook it: the kernel's own function stops the machine; should a program's handler return, the
 * thread resumes as its TCB then holds.
 *
 * The kernel's own element on chain 1 serves the root counters and vblank: for each of them that
 * is pending and enabled it acknowledges (unless ChangeClearRCnt said not to) and delivers its
 * event (class 0xF2000000 + counter, spec 2; vblank is counter 3). */
#include "kernel.h"

#define REG32(a) (*(volatile uint32_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define T_COUNT(t) REG16(0xBF801100u + 16u * (t))
#define T_MODE(t) REG16(0xBF801104u + 16u * (t))
#define T_TARGET(t) REG16(0xBF801108u + 16u * (t))

static const uint32_t k_rcnt_irq_bit[4] = {0x10u, 0x20u, 0x40u, 0x01u};

static struct jmp_state s_default_exit;
static struct jmp_state *s_exit;
static uint32_t s_rcnt_clear[4];
static uint32_t s_auto_ack;
static struct int_element s_rcnt_element;

typedef int (*chain_fn)(void);

static uint32_t *excb(uint32_t prio) {
    uint32_t base = *(volatile uint32_t *)KSEG0(K_EXCB_TABLE);
    return (uint32_t *)(uintptr_t)(base + 8u * prio);
}

static void run_chains(void) {
    for (uint32_t prio = 0; prio < 4; prio++) {
        struct int_element *e = (struct int_element *)(uintptr_t)*excb(prio);
        while (e != 0) {
            struct int_element *next = (struct int_element *)(uintptr_t)e->next;
            if (e->first != 0 && ((chain_fn)(uintptr_t)e->first)() != 0 && e->second != 0)
                ((chain_fn)(uintptr_t)e->second)();
            e = next;
        }
    }
}

void k_exception(struct tcb *t) {
    const uint32_t code = (t->cause >> 2) & 31u;
    if (code == 8) {
        switch (t->r[4]) {
        case 0: break;
        case 1: /* bits 2 and 10 become IEc and the interrupt line again at RFE */
            t->r[2] = (t->sr & 0x404u) == 0x404u;
            t->sr &= ~0x404u;
            break;
        case 2: t->sr |= 0x404u; break;
        case 3:
            t->epc += 4;
            kern_set_current_tcb((struct tcb *)(uintptr_t)t->r[5]);
            k_return_from_exception();
        default: k_deliver_event(EV_CLASS_EXCEPTION, EV_SPEC_SYSCALL); break;
        }
        t->epc += 4;
        k_return_from_exception();
    }
    if (code != 0) {
        k_deliver_event(EV_CLASS_EXCEPTION, EV_SPEC_GENERAL);
        ((void (*)(void))(uintptr_t)K_A0_ENTRY(0x40))();
        k_return_from_exception();
    }
    run_chains();
    k_exception_exit(s_exit);
}

/* Queues e at the head of chain prio; 1 when queued. */
int k_enq_int_rp(uint32_t prio, struct int_element *e) {
    uint32_t *head;
    if (prio > 3 || e == 0 || ((uintptr_t)e & 3u)) return 0;
    head = excb(prio);
    e->next = *head;
    *head = (uint32_t)(uintptr_t)e;
    return 1;
}

/* Takes e out of chain prio wherever it is; 1 when it was there. The walk is bounded, so that a
 * chain the program linked into a loop cannot hang the kernel. */
int k_deq_int_rp(uint32_t prio, struct int_element *e) {
    uint32_t *link;
    if (prio > 3 || e == 0) return 0;
    link = excb(prio);
    for (uint32_t n = 0; *link != 0 && n < 256; n++) {
        struct int_element *cur = (struct int_element *)(uintptr_t)*link;
        if (cur == e) {
            *link = cur->next;
            return 1;
        }
        link = &cur->next;
    }
    return 0;
}

static int rcnt_irq(void) {
    const uint32_t pending = I_STAT & I_MASK;
    int cleared = 0;
    for (uint32_t t = 0; t < 4; t++) {
        const uint32_t bit = k_rcnt_irq_bit[t];
        if (!(pending & bit)) continue;
        if (s_rcnt_clear[t]) {
            I_STAT = ~bit;
            cleared = 1;
        }
        k_deliver_event(EV_CLASS_RCNT(t), EV_SPEC_INTERRUPTED);
    }
    if (cleared) k_return_from_exception();
    return 0;
}

void k_install_default_handlers(void) {
    k_memset(&s_default_exit, 0, sizeof s_default_exit);
    s_default_exit.ra = (uint32_t)(uintptr_t)k_return_from_exception;
    s_default_exit.sp = (uint32_t)(uintptr_t)k_exception_stack_top - 4u;
    s_exit = &s_default_exit;
    for (uint32_t t = 0; t < 4; t++) s_rcnt_clear[t] = 1;
    s_auto_ack = 0;
    s_rcnt_element.first = (uint32_t)(uintptr_t)rcnt_irq;
    k_enq_int_rp(1, &s_rcnt_element);
}

struct jmp_state *k_reset_entry_int(void) {
    s_exit = &s_default_exit;
    return s_exit;
}

void k_hook_entry_int(struct jmp_state *s) { s_exit = s ? s : &s_default_exit; }

int k_set_irq_auto_ack(uint32_t irq, uint32_t flag) {
    const uint32_t old = (s_auto_ack >> irq) & 1u;
    if (irq < 11) s_auto_ack = (s_auto_ack & ~(1u << irq)) | ((flag != 0) << irq);
    return (int)old;
}

int k_change_clear_rcnt(uint32_t t, uint32_t flag) {
    uint32_t old;
    if (t > 3) return 0;
    old = s_rcnt_clear[t];
    s_rcnt_clear[t] = flag;
    return (int)old;
}

/* The counter's mode as the console's init_timer computes it from flags: 0x48, or 0x49 with
 * flags bit 4; 0x100 more when bit 0 is clear, 0x10 more when bit 12 is set. */
int k_init_timer(uint32_t t, uint32_t reload, uint32_t flags) {
    uint32_t mode;
    if (t > 2) return 0;
    T_MODE(t) = 0;
    T_TARGET(t) = (uint16_t)reload;
    mode = (flags & 0x10u) ? 0x49u : 0x48u;
    if (!(flags & 0x1u)) mode |= 0x100u;
    if (flags & 0x1000u) mode |= 0x10u;
    T_MODE(t) = (uint16_t)mode;
    return 1;
}

uint32_t k_get_timer(uint32_t t) { return t > 2 ? 0 : T_COUNT(t); }

int k_enable_timer_irq(uint32_t t) {
    if (t > 3) return 0;
    I_MASK |= k_rcnt_irq_bit[t];
    return t < 3;
}

int k_disable_timer_irq(uint32_t t) {
    if (t <= 3) I_MASK &= ~k_rcnt_irq_bit[t];
    return 1;
}

int k_restart_timer(uint32_t t) {
    if (t > 2) return 0;
    T_COUNT(t) = 0;
    return 1;
}
