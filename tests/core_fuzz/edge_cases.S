# Hand-written functions where generated code and the interpreter are meant to differ, or where
# only one of them could trap: misaligned word and halfword accesses (which stop both, each in its
# own way), a full write of CAUSE, a SYSCALL with a code, and signed adds and subtracts that
# overflow. gp points at the data window.
    .set noreorder
    .set noat
    .set nomacro
    .text

    .globl edge_lw
    .type edge_lw, @function
edge_lw:
    lw    $t0, 2($gp)
    jr    $ra
    nop
    .size edge_lw, .-edge_lw

    .globl edge_lh
    .type edge_lh, @function
edge_lh:
    lh    $t0, 1($gp)
    jr    $ra
    nop
    .size edge_lh, .-edge_lh

    .globl edge_sw
    .type edge_sw, @function
edge_sw:
    sw    $t1, 1($gp)
    jr    $ra
    nop
    .size edge_sw, .-edge_sw

    .globl edge_sh
    .type edge_sh, @function
edge_sh:
    sh    $t1, 3($gp)
    jr    $ra
    nop
    .size edge_sh, .-edge_sh

    .globl edge_mtc0_cause
    .type edge_mtc0_cause, @function
edge_mtc0_cause:
    mtc0  $t0, $13
    jr    $ra
    nop
    .size edge_mtc0_cause, .-edge_mtc0_cause

    .globl edge_syscall
    .type edge_syscall, @function
edge_syscall:
    addiu $a0, $zero, 1          # enter critical section
    syscall 0x1234
    jr    $ra
    nop
    .size edge_syscall, .-edge_syscall

    .globl edge_overflow
    .type edge_overflow, @function
edge_overflow:
    add   $t2, $t0, $t1
    addi  $t3, $t0, 1
    sub   $t4, $t5, $t1
    jr    $ra
    nop
    .size edge_overflow, .-edge_overflow
