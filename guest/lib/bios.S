/* BIOS A0h-table calls: jump to 0xA0 with the function number in t1. Each stub is a tail call,
 * so the BIOS function returns straight to our caller with the caller's arguments intact. */
    .set noreorder
    .text

    .globl psx_bios_putchar
    .ent psx_bios_putchar
psx_bios_putchar:
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x3C
    .end psx_bios_putchar

    .globl psx_bios_exit
    .ent psx_bios_exit
psx_bios_exit:
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x06
    .end psx_bios_exit
