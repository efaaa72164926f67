/* The first words of the ROM: the reset vector, the header with the kernel's date and name, the
 * boot-time exception vector (while SR.BEV is set) and FlushCache, which must run uncached and
 * so lives here in the ROM rather than in the kernel's RAM copy. */
    .set noreorder
    .set noat

    .section .rom.reset, "ax", @progbits
    .globl bios_reset
    .type bios_reset, @function
    .ent bios_reset
bios_reset:
    lui     $sp, %hi(__boot_stack_top)
    addiu   $sp, $sp, %lo(__boot_stack_top)
    j       bios_boot
    nop
    .end bios_reset
    .size bios_reset, . - bios_reset

    .section .rom.header, "a", @progbits
    .word   0x20240101              /* kernel date (BCD) */
    .word   0x00000003              /* console type */
    .asciz  "velkaroth BIOS"

/* An exception while the boot vector is in use: report it and stop. */
    .section .rom.bev, "ax", @progbits
    .globl bios_bev_exception
    .type bios_bev_exception, @function
    .ent bios_bev_exception
bios_bev_exception:
    lui     $sp, %hi(__boot_stack_top)
    addiu   $sp, $sp, %lo(__boot_stack_top)
    mfc0    $a0, $13
    mfc0    $a1, $14
    j       bios_boot_exception
    nop
    .end bios_bev_exception
    .size bios_bev_exception, . - bios_bev_exception

/* A(44h) FlushCache: with the cache isolated, one store per 16-byte line of the 4 KiB
 * instruction cache invalidates it; the cache control register and SR come back as they were. */
    .section .rom.text, "ax", @progbits
    .globl k_flush_cache
    .type k_flush_cache, @function
    .ent k_flush_cache
k_flush_cache:
    mfc0    $t3, $12
    lui     $t0, 0xFFFE
    lw      $t4, 0x130($t0)
    mtc0    $zero, $12
    li      $t1, 0x801
    sw      $t1, 0x130($t0)
    lui     $t1, 0x0001
    mtc0    $t1, $12                /* isolate the cache */
    nop
    move    $t1, $zero
    li      $t2, 0x1000
1:  sw      $zero, 0($t1)
    addiu   $t1, $t1, 16
    bne     $t1, $t2, 1b
    nop
    mtc0    $zero, $12
    nop
    sw      $t4, 0x130($t0)
    mtc0    $t3, $12
    jr      $ra
    nop
    .end k_flush_cache
    .size k_flush_cache, . - k_flush_cache
