/* The accesses of the misaligned-access program, each at a local label the host test finds in the
 * ELF (<routine>_at). The single ones make one access at a0 (the stores store a1); the loops make
 * a1 passes from a0 with the address moving by 2 (words) or 1 (halfwords) a pass, so that the
 * first pass is aligned and the second is not; the _slot ones make theirs in a delay slot. The
 * program also runs copies of the routines between mis_code_start and mis_code_end from RAM,
 * so they hold only position-independent code. */
    .set noreorder
    .text

    .globl mis_code_start
mis_code_start:

    .globl mis_lw
    .ent mis_lw
mis_lw:
    move    $t0, $a0
mis_lw_at:
    lw      $v0, 0($t0)
    jr      $ra
    nop
    .end mis_lw

    .globl mis_lh
    .ent mis_lh
mis_lh:
    move    $t0, $a0
mis_lh_at:
    lh      $v0, 0($t0)
    jr      $ra
    nop
    .end mis_lh

    .globl mis_sw
    .ent mis_sw
mis_sw:
    move    $t0, $a0
mis_sw_at:
    sw      $a1, 0($t0)
    jr      $ra
    nop
    .end mis_sw

    .globl mis_sh
    .ent mis_sh
mis_sh:
    move    $t0, $a0
mis_sh_at:
    sh      $a1, 0($t0)
    jr      $ra
    nop
    .end mis_sh

    .globl mis_lw_loop
    .ent mis_lw_loop
mis_lw_loop:
    move    $v0, $zero
1:
mis_lw_loop_at:
    lw      $t1, 0($a0)
    addiu   $a1, $a1, -1
    addu    $v0, $v0, $t1
    bne     $a1, $zero, 1b
    addiu   $a0, $a0, 2
    jr      $ra
    nop
    .end mis_lw_loop

    .globl mis_lh_loop
    .ent mis_lh_loop
mis_lh_loop:
    move    $v0, $zero
1:
mis_lh_loop_at:
    lh      $t1, 0($a0)
    addiu   $a1, $a1, -1
    addu    $v0, $v0, $t1
    bne     $a1, $zero, 1b
    addiu   $a0, $a0, 1
    jr      $ra
    nop
    .end mis_lh_loop

    .globl mis_sw_loop
    .ent mis_sw_loop
mis_sw_loop:
1:
mis_sw_loop_at:
    sw      $a1, 0($a0)
    addiu   $a1, $a1, -1
    bne     $a1, $zero, 1b
    addiu   $a0, $a0, 2
    jr      $ra
    nop
    .end mis_sw_loop

    .globl mis_sh_loop
    .ent mis_sh_loop
mis_sh_loop:
1:
mis_sh_loop_at:
    sh      $a1, 0($a0)
    addiu   $a1, $a1, -1
    bne     $a1, $zero, 1b
    addiu   $a0, $a0, 1
    jr      $ra
    nop
    .end mis_sh_loop

    /* in the delay slot of a taken branch */
    .globl mis_lw_slot
    .ent mis_lw_slot
mis_lw_slot:
    bne     $a0, $zero, 1f
mis_lw_slot_at:
    lw      $v0, 0($a0)
    nop
1:
    jr      $ra
    nop
    .end mis_lw_slot

    /* in the delay slot of the return */
    .globl mis_lhu_slot
    .ent mis_lhu_slot
mis_lhu_slot:
    jr      $ra
mis_lhu_slot_at:
    lhu     $v0, 0($a0)
    .end mis_lhu_slot

    /* in the delay slot of a branch not taken */
    .globl mis_sw_slot
    .ent mis_sw_slot
mis_sw_slot:
    beq     $a0, $zero, 1f
mis_sw_slot_at:
    sw      $a1, 0($a0)
1:
    jr      $ra
    nop
    .end mis_sw_slot

    /* in the delay slot of a call (which the copy in RAM makes to this routine's original) */
    .globl mis_sh_slot
    .ent mis_sh_slot
mis_sh_slot:
    move    $t1, $ra
    jal     mis_leaf
mis_sh_slot_at:
    sh      $a1, 0($a0)
    jr      $t1
    nop
mis_leaf:
    jr      $ra
    nop
    .end mis_sh_slot

    .globl mis_code_end
mis_code_end:
