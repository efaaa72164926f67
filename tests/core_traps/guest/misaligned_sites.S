/* The accesses of the misaligned-access program, each at a local label the host test finds in the
 * ELF (<routine>_at). The single ones make one access at a0 (the stores store a1); the loops make
 * a1 passes from a0 with the address moving by 2 (words) or 1 (halfwords) a pass, so that the
 * first pass is aligned and the second is not. */
    .set noreorder
    .text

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
