/* Events: the event control blocks of the table at [0x120] (size at [0x124]), opened, enabled,
 * tested, waited for and closed by the program, and delivered by the kernel's interrupt handlers
 * (and by anyone who calls DeliverEvent). A descriptor is 0xF1000000 | index; the functions that
 * take one look at its low 16 bits. Portable: builds natively for the host tests. */
#include "kernel.h"

#define EV_DESC 0xF1000000u

static struct evcb *entry_of(uint32_t ev) {
    uint32_t n;
    struct evcb *t = kern_evcbs(&n);
    uint32_t i = ev & 0xFFFFu;
    return t && i < n ? &t[i] : 0;
}

int k_free_evcb_slot(void) {
    uint32_t n;
    struct evcb *t = kern_evcbs(&n);
    for (uint32_t i = 0; t && i < n; i++)
        if (t[i].status == EV_FREE) return (int)i;
    return -1;
}

uint32_t k_open_event(uint32_t class_, uint32_t spec, uint32_t mode, uint32_t handler) {
    uint32_t n;
    struct evcb *t = kern_evcbs(&n);
    int i = k_free_evcb_slot();
    if (i < 0) return 0xFFFFFFFFu;
    t[i].class_ = class_;
    t[i].spec = spec;
    t[i].mode = mode;
    t[i].handler = handler;
    t[i].status = EV_DISABLED;
    return EV_DESC | (uint32_t)i;
}

int k_close_event(uint32_t ev) {
    struct evcb *e = entry_of(ev);
    if (e) e->status = EV_FREE;
    return 1;
}

int k_enable_event(uint32_t ev) {
    struct evcb *e = entry_of(ev);
    if (e && e->status != EV_FREE) e->status = EV_ENABLED;
    return 1;
}

int k_disable_event(uint32_t ev) {
    struct evcb *e = entry_of(ev);
    if (e && e->status != EV_FREE) e->status = EV_DISABLED;
    return 1;
}

/* Ready: back to enabled, 1. Anything else: 0. */
int k_test_event(uint32_t ev) {
    struct evcb *e = entry_of(ev);
    if (e == 0 || e->status != EV_READY) return 0;
    e->status = EV_ENABLED;
    return 1;
}

/* A disabled or free event answers 0 at once; otherwise the program waits here until an
 * interrupt handler marks the event ready. */
int k_wait_event(uint32_t ev) {
    volatile struct evcb *e = entry_of(ev);
    uint32_t status;
    if (e == 0) return 0;
    /* one read per turn: an interrupt may make the event ready between two reads */
    while ((status = e->status) != EV_READY) {
        if (status != EV_ENABLED) return 0;
    }
    e->status = EV_ENABLED;
    return 1;
}

/* Every enabled event of this class and spec, in table order: a call event runs its handler, a
 * ready event becomes ready. */
void k_deliver_event(uint32_t class_, uint32_t spec) {
    uint32_t n;
    struct evcb *t = kern_evcbs(&n);
    for (uint32_t i = 0; t && i < n; i++) {
        struct evcb *e = &t[i];
        if (e->status != EV_ENABLED || e->class_ != class_ || e->spec != spec) continue;
        if (e->mode == EV_MODE_READY) e->status = EV_READY;
        else if (e->mode == EV_MODE_CALL && e->handler != 0) k_call_event_handler(e->handler);
    }
}

/* Ready events of this class and spec that mark themselves ready go back to waiting. */
void k_undeliver_event(uint32_t class_, uint32_t spec) {
    uint32_t n;
    struct evcb *t = kern_evcbs(&n);
    for (uint32_t i = 0; t && i < n; i++) {
        struct evcb *e = &t[i];
        if (e->status == EV_READY && e->mode == EV_MODE_READY && e->class_ == class_ && e->spec == spec)
            e->status = EV_ENABLED;
    }
}
