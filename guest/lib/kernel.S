/* The stubs behind psx/kernel.h: each jumps to the A0h, B0h or C0h vector with the function
 * number in t1, a tail call, so the kernel returns straight to the caller. */
    .set noreorder
    .text

.macro STUB name, vector, number
    .globl \name
    .ent \name
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .end \name
.endm

    STUB bios_memcpy, 0xA0, 0x2A
    STUB bios_memset, 0xA0, 0x2B
    STUB bios_memcmp, 0xA0, 0x2D
    STUB bios_memmove, 0xA0, 0x2C
    STUB bios_memchr, 0xA0, 0x2E
    STUB bios_bcopy, 0xA0, 0x27
    STUB bios_bzero, 0xA0, 0x28
    STUB bios_bcmp, 0xA0, 0x29
    STUB bios_strlen, 0xA0, 0x1B
    STUB bios_strcmp, 0xA0, 0x17
    STUB bios_strcpy, 0xA0, 0x19
    STUB bios_strcat, 0xA0, 0x15
    STUB bios_strncat, 0xA0, 0x16
    STUB bios_strncmp, 0xA0, 0x18
    STUB bios_strncpy, 0xA0, 0x1A
    STUB bios_strchr, 0xA0, 0x1E
    STUB bios_strrchr, 0xA0, 0x1F
    STUB bios_strstr, 0xA0, 0x24
    STUB bios_strtok, 0xA0, 0x23
    STUB bios_strtol, 0xA0, 0x0D
    STUB bios_atoi, 0xA0, 0x10
    STUB bios_toupper, 0xA0, 0x25
    STUB bios_todigit, 0xA0, 0x0A
    STUB bios_abs, 0xA0, 0x0E
    STUB bios_rand, 0xA0, 0x2F
    STUB bios_srand, 0xA0, 0x30
    STUB bios_qsort, 0xA0, 0x31
    STUB bios_bsearch, 0xA0, 0x36
    STUB bios_init_heap, 0xA0, 0x39
    STUB bios_malloc, 0xA0, 0x33
    STUB bios_free, 0xA0, 0x34
    STUB bios_calloc, 0xA0, 0x37
    STUB bios_realloc, 0xA0, 0x38
    STUB bios_setjmp, 0xA0, 0x13
    STUB bios_longjmp, 0xA0, 0x14
    STUB bios_printf, 0xA0, 0x3F
    STUB bios_puts, 0xA0, 0x3E
    STUB bios_flush_cache, 0xA0, 0x44
    STUB bios_init_timer, 0xB0, 0x02
    STUB bios_get_timer, 0xB0, 0x03
    STUB bios_enable_timer_irq, 0xB0, 0x04
    STUB bios_disable_timer_irq, 0xB0, 0x05
    STUB bios_restart_timer, 0xB0, 0x06
    STUB bios_deliver_event, 0xB0, 0x07
    STUB bios_open_event, 0xB0, 0x08
    STUB bios_close_event, 0xB0, 0x09
    STUB bios_wait_event, 0xB0, 0x0A
    STUB bios_test_event, 0xB0, 0x0B
    STUB bios_enable_event, 0xB0, 0x0C
    STUB bios_disable_event, 0xB0, 0x0D
    STUB bios_open_thread, 0xB0, 0x0E
    STUB bios_close_thread, 0xB0, 0x0F
    STUB bios_change_thread, 0xB0, 0x10
    STUB bios_return_from_exception, 0xB0, 0x17
    STUB bios_reset_entry_int, 0xB0, 0x18
    STUB bios_hook_entry_int, 0xB0, 0x19
    STUB bios_undeliver_event, 0xB0, 0x20
    STUB bios_get_b0_table, 0xB0, 0x57
    STUB bios_get_c0_table, 0xB0, 0x56
    STUB bios_open, 0xA0, 0x00
    STUB bios_lseek, 0xA0, 0x01
    STUB bios_read, 0xA0, 0x02
    STUB bios_write, 0xA0, 0x03
    STUB bios_close, 0xA0, 0x04
    STUB bios_cd_init, 0xA0, 0x54
    STUB bios_cd_get_lbn, 0xA0, 0xA4
    STUB bios_cd_read_sector, 0xA0, 0xA5
    STUB bios_cd_get_status, 0xA0, 0xA6
    STUB bios_getc, 0xA0, 0x08
    STUB bios_putc, 0xA0, 0x09
    STUB bios_bu_init, 0xA0, 0x55
    STUB bios_card_auto, 0xA0, 0xAD
    STUB bios_card_write_test, 0xA0, 0xAF
    STUB bios_cd, 0xB0, 0x40
    STUB bios_undelete, 0xB0, 0x46
    STUB bios_testdevice, 0xB0, 0x59
    STUB bios_cd_async_seek_l, 0xA0, 0x78
    STUB bios_cd_async_get_status, 0xA0, 0x7C
    STUB bios_cd_async_read_sector, 0xA0, 0x7E
    STUB bios_cd_async_set_mode, 0xA0, 0x81
    STUB bios_get_conf, 0xA0, 0x9D
    STUB bios_init_pad, 0xB0, 0x12
    STUB bios_start_pad, 0xB0, 0x13
    STUB bios_stop_pad, 0xB0, 0x14
    STUB bios_firstfile, 0xB0, 0x42
    STUB bios_format, 0xB0, 0x41
    STUB bios_rename, 0xB0, 0x44
    STUB bios_erase, 0xB0, 0x45
    STUB bios_init_card, 0xB0, 0x4A
    STUB bios_start_card, 0xB0, 0x4B
    STUB bios_stop_card, 0xB0, 0x4C
    STUB bios_card_write, 0xB0, 0x4E
    STUB bios_card_read, 0xB0, 0x4F
    STUB bios_card_status, 0xB0, 0x5C
    STUB bios_card_info, 0xA0, 0xAB
    STUB bios_card_load, 0xA0, 0xAC
    STUB bios_nextfile, 0xB0, 0x43
    STUB bios_get_errno, 0xB0, 0x54
    STUB bios_get_error, 0xB0, 0x55
    STUB bios_sys_enq_int_rp, 0xC0, 0x02
    STUB bios_sys_deq_int_rp, 0xC0, 0x03
    STUB bios_change_clear_rcnt, 0xC0, 0x0A

/* SYSCALL 1 and 2. */
    .globl bios_enter_critical_section
    .ent bios_enter_critical_section
bios_enter_critical_section:
    li      $a0, 1
    syscall
    jr      $ra
    nop
    .end bios_enter_critical_section

    .globl bios_exit_critical_section
    .ent bios_exit_critical_section
bios_exit_critical_section:
    li      $a0, 2
    syscall
    jr      $ra
    nop
    .end bios_exit_critical_section
