/* Interrupt plumbing for the corpus: the BIOS C0h-table calls that queue and dequeue an interrupt
 * handler element, and reads and writes of the status register (SR). */
    .set noreorder
    .text

    .globl psx_sys_enq_int_rp
    .ent psx_sys_enq_int_rp
psx_sys_enq_int_rp:
    li      $t2, 0xC0
    jr      $t2
    li      $t1, 0x02
    .end psx_sys_enq_int_rp

    .globl psx_sys_deq_int_rp
    .ent psx_sys_deq_int_rp
psx_sys_deq_int_rp:
    li      $t2, 0xC0
    jr      $t2
    li      $t1, 0x03
    .end psx_sys_deq_int_rp

    .globl psx_sr_read
    .ent psx_sr_read
psx_sr_read:
    mfc0    $v0, $12
    jr      $ra
    nop
    .end psx_sr_read

    .globl psx_sr_write
    .ent psx_sr_write
psx_sr_write:
    mtc0    $a0, $12
    jr      $ra
    nop
    .end psx_sr_write
