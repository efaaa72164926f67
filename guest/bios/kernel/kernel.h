/* Our BIOS kernel: the fixed low-RAM layout every program may rely on, the control blocks, and the
 * functions of the kernel's units. The kernel runs from RAM (copied there from ROM at reset); its
 * portable units (klibc.c, kheap.c, kevents.c) also build natively for the host tests, where the
 * control-block tables live in host memory.
 *
 * Low RAM, as the reset path leaves it:
 *   0x00000060  RAM size in MiB (2), then 0 and 0xFF
 *   0x00000080  exception vector: lui k0 / addiu k0 with the handler, jr k0, nop
 *   0x000000A0  A0h, B0h and C0h call stubs (lui t0 / addiu t0 / jr t0 / nop)
 *   0x00000100  table of tables: {address, size in bytes} of ExCB, PCB, TCB and EvCB
 *   0x00000180  the boot file's argument from SYSTEM.CNF
 *   0x00000200  the A0h function table (0xC0 entries), which programs patch
 *   0x00000500  the kernel's code and data, then its zeroed variables
 *   0x0000E000  kernel memory (B(00h)): ExCBs, PCB, TCBs, EvCBs
 *   0x0000F800  the host's EXE handover area (see bios_boot)
 */
#ifndef PSX_BIOS_KERNEL_H
#define PSX_BIOS_KERNEL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KSEG0(a) (0x80000000u | (uint32_t)(a))
#define KSEG1(a) (0xA0000000u | (uint32_t)(a))

/* Table of tables. */
#define K_EXCB_TABLE 0x100u
#define K_PCB_TABLE 0x108u
#define K_TCB_TABLE 0x110u
#define K_EVCB_TABLE 0x120u
#define K_A0_TABLE 0x200u

#define K_KERNEL_MEMORY 0xE000u
#define K_KERNEL_MEMORY_END 0xF800u
#define K_HANDOVER 0xF800u

#define K_DEFAULT_EVCBS 16u
#define K_DEFAULT_TCBS 4u
#define K_DEFAULT_STACK 0x801FFF00u

/* Status words of the control blocks. */
#define EV_FREE 0x0000u
#define EV_DISABLED 0x1000u
#define EV_ENABLED 0x2000u
#define EV_READY 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_READY 0x2000u
#define TCB_FREE 0x1000u
#define TCB_USED 0x4000u

/* Event classes and specs the kernel delivers itself. */
#define EV_CLASS_EXCEPTION 0xF0000010u
#define EV_CLASS_RCNT(t) (0xF2000000u + (t))
#define EV_SPEC_INTERRUPTED 0x0002u
#define EV_SPEC_GENERAL 0x1000u
#define EV_SPEC_SYSCALL 0x4000u

/* Event control block, 28 bytes. */
struct evcb {
    uint32_t class_;
    uint32_t status;
    uint32_t spec;
    uint32_t mode;
    uint32_t handler;
    uint32_t unused[2];
};

/* Thread control block, 192 bytes: the layout the host's thread switch also reads and writes. */
struct tcb {
    uint32_t status;
    uint32_t mode;    /* 0x1000 once opened */
    uint32_t r[32];   /* r0 and r26 unused */
    uint32_t epc;     /* resume PC */
    uint32_t hi, lo;
    uint32_t sr;      /* with the mode stack pushed */
    uint32_t cause;
    uint32_t unused[9];
};

/* One element of an interrupt priority chain, linked by the kernel. */
struct int_element {
    uint32_t next;
    uint32_t second; /* run when first returns non-zero */
    uint32_t first;
    uint32_t unused;
};

/* setjmp buffer (also the exception exit structure of HookEntryInt). */
struct jmp_state {
    uint32_t ra, sp, fp, s[8], gp;
};

/* The 0x3C bytes of a PS-X EXE header from offset 0x10: what Exec takes. */
struct exec_header {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ra, s0; /* saved by Exec */
};

/* ---- control-block access (the native build points these at host memory) ---------------- */
struct evcb *kern_evcbs(uint32_t *count);
struct tcb *kern_tcbs(uint32_t *count);
struct tcb *kern_current_tcb(void);
void kern_set_current_tcb(struct tcb *t);

/* ---- klibc.c: memory, strings, characters, numbers, sorting, random ---------------------- */
void *k_memcpy(void *dst, const void *src, size_t n);
void *k_memset(void *dst, int c, size_t n);
void *k_memmove(void *dst, const void *src, size_t n);
int k_memcmp(const void *a, const void *b, size_t n);
void *k_memchr(const void *s, int c, size_t n);
void *k_bcopy(const void *src, void *dst, size_t n);
void *k_bzero(void *dst, size_t n);
int k_bcmp(const void *a, const void *b, size_t n);
char *k_strcat(char *d, const char *s);
char *k_strncat(char *d, const char *s, size_t n);
int k_strcmp(const char *a, const char *b);
int k_strncmp(const char *a, const char *b, size_t n);
char *k_strcpy(char *d, const char *s);
char *k_strncpy(char *d, const char *s, size_t n);
size_t k_strlen(const char *s);
char *k_strchr(const char *s, int c);
char *k_strrchr(const char *s, int c);
char *k_strpbrk(const char *s, const char *set);
size_t k_strspn(const char *s, const char *set);
size_t k_strcspn(const char *s, const char *set);
char *k_strtok(char *s, const char *set);
char *k_strstr(const char *s, const char *sub);
int k_toupper(int c);
int k_tolower(int c);
int k_todigit(int c);
long k_strtol(const char *s, char **end, int base);
unsigned long k_strtoul(const char *s, char **end, int base);
int k_atoi(const char *s);
int k_atob(const char *s, int *out);
int k_abs(int v);
int k_rand(void);
void k_srand(uint32_t seed);
void k_qsort(void *base, size_t n, size_t width, int (*cmp)(const void *, const void *));
void *k_lsearch(const void *key, const void *base, size_t n, size_t width, int (*cmp)(const void *, const void *));
void *k_bsearch(const void *key, const void *base, size_t n, size_t width, int (*cmp)(const void *, const void *));

/* ---- kheap.c: the user heap of InitHeap/malloc/free ------------------------------------- */
void k_init_heap(void *addr, size_t size);
void *k_malloc(size_t size);
void k_free(void *p);
void *k_calloc(size_t n, size_t size);
void *k_realloc(void *p, size_t size);
void *k_alloc_kernel_memory(size_t size);
void k_free_kernel_memory(void *p);
void k_kernel_memory_reset(void);

/* ---- kevents.c ------------------------------------------------------------------------ */
uint32_t k_open_event(uint32_t class_, uint32_t spec, uint32_t mode, uint32_t handler);
int k_close_event(uint32_t ev);
int k_wait_event(uint32_t ev);
int k_test_event(uint32_t ev);
int k_enable_event(uint32_t ev);
int k_disable_event(uint32_t ev);
void k_deliver_event(uint32_t class_, uint32_t spec);
void k_undeliver_event(uint32_t class_, uint32_t spec);
int k_free_evcb_slot(void);
/* Calls an event handler; provided by the kernel's assembly (the host's event tier returns from
 * handlers to the address after its call) or by the native test. */
void k_call_event_handler(uint32_t handler);

/* ---- kthreads.c ----------------------------------------------------------------------- */
uint32_t k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
int k_close_thread(uint32_t handle);
int k_change_thread(uint32_t handle);
int k_free_tcb_slot(void);

/* ---- kirq.c: exceptions, priority chains, root counters --------------------------------- */
void k_exception(struct tcb *t);
int k_enq_int_rp(uint32_t prio, struct int_element *e);
int k_deq_int_rp(uint32_t prio, struct int_element *e);
void k_install_default_handlers(void);
int k_init_timer(uint32_t t, uint32_t reload, uint32_t flags);
uint32_t k_get_timer(uint32_t t);
int k_enable_timer_irq(uint32_t t);
int k_disable_timer_irq(uint32_t t);
int k_restart_timer(uint32_t t);
int k_change_clear_rcnt(uint32_t t, uint32_t flag);
struct jmp_state *k_reset_entry_int(void);
void k_hook_entry_int(struct jmp_state *s);
int k_set_irq_auto_ack(uint32_t irq, uint32_t flag);

/* ---- kformat.c: printf's formatting, each character handed to a sink ------------------------ */
typedef void (*k_format_sink)(char c, void *ctx);
int k_vformat(k_format_sink sink, void *ctx, const char *fmt, va_list ap);

/* ---- ktty.c --------------------------------------------------------------------------- */
int k_putchar(int c);
int k_puts(const char *s);
int k_printf(const char *fmt, ...);
int k_getchar(void);
char *k_gets(char *dst);

/* ---- kmisc.c -------------------------------------------------------------------------- */
void k_exit(int code) __attribute__((noreturn));
void k_system_error(uint32_t type, uint32_t code) __attribute__((noreturn)); /* A(A1h) */
void k_unresolved_exception(void) __attribute__((noreturn));                 /* A(40h) */
/* SystemError as the kernel's own stops call it, through the A0h table; should a program's
 * hook return, the kernel's own stop follows. */
void kern_system_error(uint32_t type, uint32_t code) __attribute__((noreturn));
uint32_t k_get_system_info(uint32_t index);
void k_set_conf(uint32_t evcbs, uint32_t tcbs, uint32_t stacktop);
void k_get_conf(uint32_t *evcbs, uint32_t *tcbs, uint32_t *stacktop);
uint32_t k_set_mem(uint32_t megabytes);
int k_exec(struct exec_header *h, uint32_t argc, uint32_t argv);
void k_gpu_send_gp1(uint32_t cmd);
int k_gpu_cw(uint32_t cmd);
int k_gpu_cwp(const uint32_t *src, uint32_t n);
void k_gpu_send_linked_list(uint32_t src);
uint32_t k_gpu_abort_dma(void);
uint32_t k_gpu_status(void);
uint32_t k_gpu_dw(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t *src);
uint32_t k_gpu_send_dma(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t src);
int k_gpu_sync(void);
int k_unavailable(void);  /* a service that needs the disc, pad or card drivers: -1 */
int k_none(void);         /* not a function: 0 */
void kern_init(void);     /* called by the reset path once the kernel is in RAM */

/* ---- kcd.c: the CD-ROM drive ---------------------------------------------------------- */
int k_cd_init(void);
int k_cd_ready(void);
int k_cd_read(uint32_t lba, uint32_t bytes, void *dst);
int k_cd_read_sector(uint32_t count, uint32_t sector, void *dst);
int k_cd_get_status(void);
void k_cd_int5_code(uint8_t *status, uint8_t *code);
int k_cd_async_seek(const uint8_t *src);
int k_cd_async_get_status(uint8_t *dst);
int k_cd_async_set_mode(uint32_t mode);
int k_cd_async_read_sector(uint32_t count, void *dst, uint32_t mode);

/* ---- kfile.c: file handles, "cdrom:", loading executables ------------------------------- */
struct direntry;
void k_file_init(void);
void k_file_forget_disc(void);
int k_open(const char *name, uint32_t mode);
int k_lseek(int fd, int32_t offset, uint32_t whence);
int k_read(int fd, void *dst, int32_t length);
int k_write(int fd, const void *src, int32_t length);
int k_close(int fd);
uint32_t k_get_errno(void);
uint32_t k_get_error(int fd);
struct direntry *k_firstfile(const char *name, struct direntry *d);
struct direntry *k_nextfile(struct direntry *d);
int k_cd_get_lbn(const char *name);
int k_load_test(const char *name, struct exec_header *h);
int k_load(const char *name, struct exec_header *h);
void k_load_exec(const char *name, uint32_t stackbase, uint32_t stackoffset);
int k_cd_init_all(void);

/* ---- kpad.c: the pads, read at each vertical blank ---------------------------------- */
int k_init_pad(uint8_t *buf1, uint32_t size1, uint8_t *buf2, uint32_t size2);
int k_start_pad(void);
int k_stop_pad(void);
void k_pad_reset(void);

uint8_t k_sio_xfer(uint16_t ctrl, uint8_t out, int *acked);
void k_sio_setup(void);

/* ---- kcard.c: memory-card frames and the card's files; 0 or an error number ------------ */
uint32_t k_card_open(uint32_t port, const char *name, uint32_t mode, uint32_t *first, uint32_t *size);
uint32_t k_card_transfer(uint32_t port, uint32_t first, uint32_t pos, uint8_t *buf, uint32_t n, int write);
uint32_t k_card_next(uint32_t port, const char *pat, uint32_t *block, char *name, uint32_t *size);
uint32_t k_card_erase(uint32_t port, const char *name);
uint32_t k_card_rename(uint32_t port, const char *from, const char *to);
uint32_t k_card_format(uint32_t port);
uint32_t k_card_undelete(uint32_t port, const char *name);
int k_erase(const char *name);
int k_undelete(const char *name);
int k_cd(const char *name);
int k_testdevice(const char *name);
int k_getc(int fd);
int k_putc(int c, int fd);
int k_card_auto(uint32_t flag);
int k_card_write_test(uint32_t port);
int k_bu_init(void);
int k_rename(const char *from, const char *to);
int k_format(const char *name);
int k_init_card(uint32_t pad_enable);
int k_card_read(uint32_t port, uint32_t frame, uint8_t *dst);
int k_card_write(uint32_t port, uint32_t frame, uint8_t *src);
int k_card_info(uint32_t port);
int k_card_load(uint32_t port);
uint32_t k_card_status(uint32_t slot);

/* ---- kboot.c -------------------------------------------------------------------------- */
void k_boot_disc(void); /* returns only when the boot file does */

/* ---- kernel.S ------------------------------------------------------------------------- */
int k_setjmp(struct jmp_state *s);
void k_longjmp(struct jmp_state *s, int v) __attribute__((noreturn));
uint32_t k_syscall(uint32_t code, uint32_t arg);
void k_return_from_exception(void) __attribute__((noreturn));
void k_exception_exit(struct jmp_state *s) __attribute__((noreturn));
void k_enter_exec(struct exec_header *h, uint32_t argc, uint32_t argv);
void k_flush_cache(void);
typedef void (*kfn)(void);
extern const kfn k_a0_defaults[0xC0];
extern kfn k_b0_table[0x60], k_c0_table[0x20];
/* Entry n of the A0h table in RAM, as a program may have patched it: the kernel's own calls of
 * the functions programs hook go through it. */
#define K_A0_ENTRY(n) (*(volatile uint32_t *)KSEG0(K_A0_TABLE + 4u * (n)))
extern uint32_t k_exception_stack_top[];

#ifdef __cplusplus
}
#endif

#endif
