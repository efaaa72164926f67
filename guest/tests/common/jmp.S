/* setjmp saves the callee-saved registers, sp and the return address in the buffer at a0 and
 * returns 0; longjmp reloads them from a0 and returns a1 (1 when a1 is 0) from that setjmp. */
    .set noreorder
    .text

    .globl setjmp
    .ent setjmp
setjmp:
    sw      $ra, 0($a0)
    sw      $sp, 4($a0)
    sw      $fp, 8($a0)
    sw      $gp, 12($a0)
    sw      $s0, 16($a0)
    sw      $s1, 20($a0)
    sw      $s2, 24($a0)
    sw      $s3, 28($a0)
    sw      $s4, 32($a0)
    sw      $s5, 36($a0)
    sw      $s6, 40($a0)
    sw      $s7, 44($a0)
    jr      $ra
    move    $v0, $zero
    .end setjmp

    .globl longjmp
    .ent longjmp
longjmp:
    lw      $ra, 0($a0)
    lw      $sp, 4($a0)
    lw      $fp, 8($a0)
    lw      $gp, 12($a0)
    lw      $s0, 16($a0)
    lw      $s1, 20($a0)
    lw      $s2, 24($a0)
    lw      $s3, 28($a0)
    lw      $s4, 32($a0)
    lw      $s5, 36($a0)
    lw      $s6, 40($a0)
    lw      $s7, 44($a0)
    bne     $a1, $zero, 1f
    move    $v0, $a1
    li      $v0, 1
1:  jr      $ra
    nop
    .end longjmp
