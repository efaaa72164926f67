/* The A0h, B0h and C0h function tables. As on the console they live in RAM, where programs patch
 * entries: the A0h table at 0x200, filled at boot from k_a0_defaults (no function tells its
 * address, so programs rely on that one), the B0h and C0h tables among the kernel's variables,
 * found through GetB0Table and GetC0Table. The dispatchers of kernel.S index them with the
 * function number in t1 (numbers past a table's end answer 0). Services not built answer -1
 * (k_unavailable); numbers the console leaves unused answer 0 (k_none). */
#include "kernel.h"

/* The cast lets functions with different parameters and results share one array. The compiler
   therefore checks neither side: a wrong function on a number builds without a warning, and the
   caller's arguments reach it as they are. */
#define F(f) ((kfn)(f))
#define U F(k_unavailable)
#define N F(k_none)

/* Declared here because the tables below take the addresses of these three. */
void kern_install_exception_vector(void);
void kern_install_vectors(void);
uint32_t kern_exception_handler(void);

/* Hands out the address of the live array, not a copy, so a program that writes through it changes
   what later calls of that number run. Reached as B(57h); its neighbour for the C0h table is
   B(56h). */
static uint32_t get_b0_table(void) { return (uint32_t)(uintptr_t)k_b0_table; }
static uint32_t get_c0_table(void) { return (uint32_t)(uintptr_t)k_c0_table; }

#pragma GCC diagnostic ignored "-Woverride-init"

/* The range on the first line fills every slot, and the later entries override it, since the last
   initializer for an index wins. The fill must stay first: moved to the end, it would turn the
   whole table into k_none. So 4Fh, which no entry names, answers 0, while 05h, set to U, answers
   -1. Where two numbers share a function, as 06h and 3Ah share k_exit, each has its own slot, and
   patching one leaves the other alone. */
const kfn k_a0_defaults[0xC0] = {
    [0x00 ... 0xBF] = N,
    [0x00] = F(k_open), [0x01] = F(k_lseek), [0x02] = F(k_read), [0x03] = F(k_write), [0x04] = F(k_close),
    [0x05] = U, [0x06] = F(k_exit), [0x07] = U, [0x08] = F(k_getc), [0x09] = F(k_putc),
    [0x0A] = F(k_todigit), [0x0B] = U, [0x0C] = F(k_strtoul), [0x0D] = F(k_strtol), [0x0E] = F(k_abs),
    [0x0F] = F(k_abs), [0x10] = F(k_atoi), [0x11] = F(k_atoi), [0x12] = F(k_atob), [0x13] = F(k_setjmp),
    [0x14] = F(k_longjmp), [0x15] = F(k_strcat), [0x16] = F(k_strncat), [0x17] = F(k_strcmp),
    [0x18] = F(k_strncmp), [0x19] = F(k_strcpy), [0x1A] = F(k_strncpy), [0x1B] = F(k_strlen),
    [0x1C] = F(k_strchr), [0x1D] = F(k_strrchr), [0x1E] = F(k_strchr), [0x1F] = F(k_strrchr),
    [0x20] = F(k_strpbrk), [0x21] = F(k_strspn), [0x22] = F(k_strcspn), [0x23] = F(k_strtok),
    [0x24] = F(k_strstr), [0x25] = F(k_toupper), [0x26] = F(k_tolower), [0x27] = F(k_bcopy),
    [0x28] = F(k_bzero), [0x29] = F(k_bcmp), [0x2A] = F(k_memcpy), [0x2B] = F(k_memset),
    [0x2C] = F(k_memmove), [0x2D] = F(k_memcmp), [0x2E] = F(k_memchr), [0x2F] = F(k_rand),
    [0x30] = F(k_srand), [0x31] = F(k_qsort), [0x32] = U, [0x33] = F(k_malloc), [0x34] = F(k_free),
    [0x35] = F(k_lsearch), [0x36] = F(k_bsearch), [0x37] = F(k_calloc), [0x38] = F(k_realloc),
    [0x39] = F(k_init_heap), [0x3A] = F(k_exit), [0x3B] = F(k_getchar), [0x3C] = F(k_putchar),
    [0x3D] = F(k_gets), [0x3E] = F(k_puts), [0x3F] = F(k_printf), [0x40] = F(k_unresolved_exception),
    [0x41] = F(k_load_test), [0x42] = F(k_load), [0x43] = F(k_exec), [0x44] = F(k_flush_cache),
    [0x45] = F(kern_install_vectors),
    [0x46] = F(k_gpu_dw), [0x47] = F(k_gpu_send_dma), [0x48] = F(k_gpu_send_gp1), [0x49] = F(k_gpu_cw),
    [0x4A] = F(k_gpu_cwp), [0x4B] = F(k_gpu_send_linked_list), [0x4C] = F(k_gpu_abort_dma),
    [0x4D] = F(k_gpu_status), [0x4E] = F(k_gpu_sync), [0x51] = F(k_load_exec), [0x54] = F(k_cd_init_all),
    [0x55] = F(k_bu_init), [0x56] = U,
    [0x70] = F(k_bu_init), [0x71] = F(k_cd_init_all), [0x72] = U, [0x78] = F(k_cd_async_seek),
    [0x7C] = F(k_cd_async_get_status), [0x7E] = F(k_cd_async_read_sector), [0x81] = F(k_cd_async_set_mode),
    [0x90 ... 0x93] = U, [0x94] = F(k_cd_int5_code), [0x95] = F(k_cd_init_all), [0x96 ... 0x9B] = U,
    [0x9C] = F(k_set_conf), [0x9D] = F(k_get_conf), [0x9E] = U, [0x9F] = F(k_set_mem), [0xA0] = U,
    [0xA1] = F(k_system_error), [0xA2 ... 0xA3] = U, [0xA4] = F(k_cd_get_lbn),
    [0xA5] = F(k_cd_read_sector), [0xA6] = F(k_cd_get_status), [0xA7 ... 0xAA] = U,
    [0xAB] = F(k_card_info), [0xAC] = F(k_card_load),
    [0xAD] = F(k_card_auto), [0xAE] = U, [0xAF] = F(k_card_write_test), [0xB2] = U,
    [0xB4] = F(k_get_system_info),
};

/* Not const, because programs patch it in place. A patch catches only calls made through the
   table: k_puts and k_printf call k_putchar directly, so a new entry at 3Dh does not see their
   output, nor does it change A(3Ch), which has its own slot. Some numbers build on others: 0Eh
   only fills a thread's block, and the thread first runs when 10h switches to it; 12h stores the
   pad buffers that the element queued by 13h fills. */
kfn k_b0_table[0x60] = {
    [0x00 ... 0x5F] = N,
    [0x00] = F(k_alloc_kernel_memory), [0x01] = F(k_free_kernel_memory), [0x02] = F(k_init_timer),
    [0x03] = F(k_get_timer), [0x04] = F(k_enable_timer_irq), [0x05] = F(k_disable_timer_irq),
    [0x06] = F(k_restart_timer), [0x07] = F(k_deliver_event), [0x08] = F(k_open_event),
    [0x09] = F(k_close_event), [0x0A] = F(k_wait_event), [0x0B] = F(k_test_event),
    [0x0C] = F(k_enable_event), [0x0D] = F(k_disable_event), [0x0E] = F(k_open_thread),
    [0x0F] = F(k_close_thread), [0x10] = F(k_change_thread), [0x12] = F(k_init_pad), [0x13] = F(k_start_pad),
    [0x14] = F(k_stop_pad), [0x15 ... 0x16] = U,
    [0x17] = F(k_return_from_exception), [0x18] = F(k_reset_entry_int), [0x19] = F(k_hook_entry_int),
    [0x20] = F(k_undeliver_event), [0x32] = F(k_open), [0x33] = F(k_lseek), [0x34] = F(k_read), [0x35] = F(k_write),
    [0x36] = F(k_close), [0x37] = U, [0x38] = F(k_exit), [0x39] = U, [0x3A] = F(k_getc), [0x3B] = F(k_putc),
    [0x3C] = F(k_getchar), [0x3D] = F(k_putchar), [0x3E] = F(k_gets), [0x3F] = F(k_puts),
    [0x40] = F(k_cd), [0x41] = F(k_format), [0x42] = F(k_firstfile), [0x43] = F(k_nextfile),
    [0x44] = F(k_rename), [0x45] = F(k_erase), [0x46] = F(k_undelete), [0x4A ... 0x4C] = F(k_init_card),
    [0x4D] = U, [0x4E] = F(k_card_write), [0x4F] = F(k_card_read), [0x50 ... 0x53] = U,
    [0x54] = F(k_get_errno), [0x55] = F(k_get_error), [0x56] = F(get_c0_table),
    [0x57] = F(get_b0_table), [0x58] = U, [0x59] = F(k_testdevice), [0x5C ... 0x5D] = F(k_card_status),
};

/* The kernel's own code goes past these slots too: StartPad calls k_enq_int_rp and k_open_thread
   calls k_free_tcb_slot by name, so replacing 02h or 05h affects just the callers that use the
   table. Slot 06h also lets a program read the exception handler's address. Numbers without an
   entry, such as 08h, keep k_none from the fill, which must come first here as well. */
kfn k_c0_table[0x20] = {
    [0x00 ... 0x1F] = N,
    [0x02] = F(k_enq_int_rp), [0x03] = F(k_deq_int_rp), [0x04] = F(k_free_evcb_slot),
    [0x05] = F(k_free_tcb_slot), [0x06] = F(kern_exception_handler), [0x07] = F(kern_install_exception_vector),
    [0x0A] = F(k_change_clear_rcnt), [0x0D] = F(k_set_irq_auto_ack),
};
