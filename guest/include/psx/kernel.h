/* Calls into the BIOS kernel through its A0h, B0h and C0h tables and its system calls, for guest
 * programs that exercise the kernel (guest/lib/kernel.S holds the stubs). Each is an ordinary C
 * call: the stub jumps to the table's vector with the function number in t1. */
#ifndef PSX_GUEST_KERNEL_H
#define PSX_GUEST_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The setjmp buffer of the kernel (also HookEntryInt's exit structure): ra, sp, fp, s0-s7, gp. */
struct bios_jmp_buf {
    uint32_t ra, sp, fp, s[8], gp;
};

/* The interrupt chain element the kernel links: first runs; second only when first returns
 * non-zero. */
struct bios_int_element {
    uint32_t next, second, first, unused;
};

/* A(nn) */
void *bios_memcpy(void *dst, const void *src, size_t n);
void *bios_memset(void *dst, int c, size_t n);
int bios_memcmp(const void *a, const void *b, size_t n);
void *bios_memmove(void *dst, const void *src, size_t n);
void *bios_memchr(const void *s, int c, size_t n);
void *bios_bcopy(const void *src, void *dst, size_t n); /* answers src */
void *bios_bzero(void *dst, size_t n);                  /* answers as memset */
int bios_bcmp(const void *a, const void *b, size_t n);
size_t bios_strlen(const char *s);
int bios_strcmp(const char *a, const char *b);
char *bios_strcpy(char *d, const char *s);
char *bios_strcat(char *d, const char *s);
char *bios_strncat(char *d, const char *s, size_t n);
int bios_strncmp(const char *a, const char *b, size_t n);
char *bios_strncpy(char *d, const char *s, size_t n);
char *bios_strchr(const char *s, int c);
char *bios_strrchr(const char *s, int c);
char *bios_strstr(const char *s, const char *sub);
char *bios_strtok(char *s, const char *set);
long bios_strtol(const char *s, char **end, int base);
int bios_atoi(const char *s);
int bios_toupper(int c);
int bios_todigit(int c);
int bios_abs(int v);
int bios_rand(void);
void bios_srand(uint32_t seed);
void bios_qsort(void *base, size_t n, size_t width, int (*cmp)(const void *, const void *));
void *bios_bsearch(const void *key, const void *base, size_t n, size_t width, int (*cmp)(const void *, const void *));
void bios_init_heap(void *addr, size_t size);
void *bios_malloc(size_t size);
void bios_free(void *p);
void *bios_calloc(size_t n, size_t size);
void *bios_realloc(void *p, size_t size);
int bios_setjmp(struct bios_jmp_buf *b);
void bios_longjmp(struct bios_jmp_buf *b, int v) __attribute__((noreturn));
int bios_printf(const char *fmt, ...);
int bios_puts(const char *s);
void bios_flush_cache(void);
/* B(nn) */
int bios_init_timer(uint32_t t, uint32_t reload, uint32_t flags);
uint32_t bios_get_timer(uint32_t t);
int bios_enable_timer_irq(uint32_t t);
int bios_disable_timer_irq(uint32_t t);
int bios_restart_timer(uint32_t t);
void bios_deliver_event(uint32_t class_, uint32_t spec);
uint32_t bios_open_event(uint32_t class_, uint32_t spec, uint32_t mode, void (*handler)(void));
int bios_close_event(uint32_t ev);
int bios_wait_event(uint32_t ev);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
int bios_disable_event(uint32_t ev);
void bios_undeliver_event(uint32_t class_, uint32_t spec);
uint32_t bios_open_thread(void (*pc)(void), uint32_t sp, uint32_t gp);
int bios_close_thread(uint32_t handle);
int bios_change_thread(uint32_t handle);
void bios_return_from_exception(void) __attribute__((noreturn));
struct bios_jmp_buf *bios_reset_entry_int(void);
void bios_hook_entry_int(struct bios_jmp_buf *b);
uint32_t *bios_get_b0_table(void);
uint32_t *bios_get_c0_table(void);
/* C(nn) */
int bios_sys_enq_int_rp(int prio, struct bios_int_element *e);
int bios_sys_deq_int_rp(int prio, struct bios_int_element *e);
int bios_change_clear_rcnt(uint32_t t, uint32_t flag);
/* The file functions and the CD-ROM (A(nn) and B(nn)) */
struct bios_direntry {
    char name[20];
    uint32_t attr, size, next, lba, reserved;
};
int bios_open(const char *name, uint32_t mode);
int bios_lseek(int fd, int32_t offset, uint32_t whence);
int bios_read(int fd, void *dst, int32_t length);
int bios_write(int fd, const void *src, int32_t length);
int bios_close(int fd);
uint32_t bios_get_errno(void);
uint32_t bios_get_error(int fd);
struct bios_direntry *bios_firstfile(const char *name, struct bios_direntry *d);
struct bios_direntry *bios_nextfile(struct bios_direntry *d);
int bios_getc(int fd);         /* one byte through read, sign-extended; -1 failed */
int bios_putc(int c, int fd);  /* one byte through write */
int bios_cd(const char *path); /* "cdrom:\\FOLDER": names without a leading '\\' start there */
int bios_testdevice(const char *device);
int bios_cd_init(void);
int bios_cd_get_lbn(const char *name);
int bios_cd_read_sector(uint32_t count, uint32_t sector, void *dst);
int bios_cd_get_status(void);
/* The asynchronous CD-ROM calls: 1 when the drive took the command, 0 when not; the end comes as
 * an event of class BIOS_EV_CDROM (spec 20h done, 80h the disc ended, 8000h an error). */
int bios_cd_async_seek_l(const uint8_t *msf_bcd);
int bios_cd_async_get_status(uint8_t *dst);
int bios_cd_async_read_sector(uint32_t count, void *dst, uint32_t mode); /* mode bit 8: ReadS */
int bios_cd_async_set_mode(uint32_t mode);
#define BIOS_EV_CDROM 0xF0000003u
void bios_get_conf(uint32_t *evcbs, uint32_t *tcbs, uint32_t *stacktop);
/* The memory cards (B(nn)); the file functions above work on "bu00:" and "bu10:" too */
int bios_init_card(uint32_t pad_enable);
int bios_start_card(void);
int bios_stop_card(void);
int bios_format(const char *device);
int bios_rename(const char *from, const char *to);
int bios_erase(const char *name);
int bios_undelete(const char *name);
int bios_bu_init(void);
int bios_card_auto(uint32_t on); /* format a card without its header when it is next read */
int bios_card_write_test(uint32_t port); /* clears a new card's flag (_card_info: 2000h) */
int bios_card_read(uint32_t port, uint32_t frame, void *dst);
int bios_card_write(uint32_t port, uint32_t frame, const void *src);
int bios_card_info(uint32_t port);
int bios_card_load(uint32_t port);
uint32_t bios_card_status(uint32_t slot);
#define BIOS_EV_CARD_HW 0xF0000011u
#define BIOS_EV_CARD_SW 0xF4000001u
#define BIOS_O_CREATE(blocks) (0x200u | (uint32_t)(blocks) << 16)
#define BIOS_O_ASYNC 0x8000u /* card files: read and write end with an event of class fd */
/* The pads (B(nn)) */
int bios_init_pad(uint8_t *buf1, uint32_t size1, uint8_t *buf2, uint32_t size2);
int bios_start_pad(void);
int bios_stop_pad(void);
/* SYSCALL */
int bios_enter_critical_section(void);
void bios_exit_critical_section(void);

#define BIOS_EV_MODE_CALL 0x1000u
#define BIOS_EV_MODE_READY 0x2000u
#define BIOS_RCNT_CLASS(t) (0xF2000000u + (t))
#define BIOS_RCNT_SPEC 0x0002u

#ifdef __cplusplus
}
#endif

#endif
