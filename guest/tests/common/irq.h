/* Guest interrupt plumbing (common/irq.S): queue a handler element on one of the BIOS's four
 * priority chains, and read or write SR. Guest only. */
#ifndef PSX_GUEST_IRQ_H
#define PSX_GUEST_IRQ_H

#include <stdint.h>

/* The BIOS chain element: the BIOS links next; first runs, second only when first returns non-zero. */
struct psx_int_element {
    uint32_t next;
    uint32_t second;
    uint32_t first;
    uint32_t unused;
};

int psx_sys_enq_int_rp(int priority, struct psx_int_element *element);
int psx_sys_deq_int_rp(int priority, struct psx_int_element *element);
uint32_t psx_sr_read(void);
void psx_sr_write(uint32_t sr);

#endif
