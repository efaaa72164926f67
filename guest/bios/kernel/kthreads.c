/* Threads: the thread control blocks of the table at [0x110] (size at [0x114]) and the process
 * control block at [0x108], whose word is the current thread's TCB. A handle is
 * 0xFF000000 | index. Switching goes through SYSCALL 3 with the new TCB in a1: the exception
 * saves the running thread into its TCB and returns into the new one. */
#include "kernel.h"

#define TH_HANDLE 0xFF000000u

int k_free_tcb_slot(void) {
    uint32_t n;
    struct tcb *t = kern_tcbs(&n);
    for (uint32_t i = 0; t && i < n; i++)
        if (t[i].status != TCB_USED) return (int)i;
    return -1;
}

/* The new thread starts at pc with sp = fp = sp_fp and gp; its other registers are what the
 * block held. */
uint32_t k_open_thread(uint32_t pc, uint32_t sp_fp, uint32_t gp) {
    uint32_t n;
    struct tcb *t = kern_tcbs(&n);
    int i = k_free_tcb_slot();
    if (i < 0) return 0xFFFFFFFFu;
    t[i].status = TCB_USED;
    t[i].mode = 0x1000u;
    t[i].epc = pc;
    t[i].r[29] = sp_fp;
    t[i].r[30] = sp_fp;
    t[i].r[28] = gp;
    return TH_HANDLE | (uint32_t)i;
}

int k_close_thread(uint32_t handle) {
    uint32_t n;
    struct tcb *t = kern_tcbs(&n);
    uint32_t i = handle & 0xFFFFu;
    if (t && i < n) t[i].status = TCB_FREE;
    return 1;
}

/* Returns 1 once this thread runs again. */
int k_change_thread(uint32_t handle) {
    uint32_t n;
    struct tcb *t = kern_tcbs(&n);
    uint32_t i = handle & 0xFFFFu;
    if (t == 0 || i >= n) return 0;
    k_syscall(3, (uint32_t)(uintptr_t)&t[i]);
    return 1;
}
