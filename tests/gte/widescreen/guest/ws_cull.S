# The culls of a 4:3 game, as its compiler would have left them: four tests of one object whose
# screen x is in a0 (its y in a1, always on screen). Returns in v0 a bit per test the object
# survives (ws_guest.h). The host generates the widescreen site list of this file from the
# program's disassembly.
        .set noreorder
        .set noat
        .text
        .globl ws_cull
        .type ws_cull, @function
ws_cull:
        move    $t9, $ra
        move    $v0, $zero
        # Right edge: kept while x < 320.
        slti    $t0, $a0, 320
        beq     $t0, $zero, 1f
        nop
        ori     $v0, $v0, 1
1:
        # Left edge: culled when x < 0.
        bltz    $a0, 2f
        nop
        ori     $v0, $v0, 2
2:
        # Range: the unsigned test 0 <= x + 0 < 320 over the biased x.
        addiu   $t1, $a0, 0
        sltiu   $t2, $t1, 320
        beq     $t2, $zero, 3f
        nop
        ori     $v0, $v0, 4
3:
        # Outcodes of a small triangle around (x, y): bit 0 left of 0, bit 1 right of 319,
        # bit 2 above 0, bit 3 below 239. Culled when all three share a bit.
        li      $t6, 0xF
        move    $t3, $a0
        jal     ws_outcode
        move    $t4, $a1
        and     $t6, $t6, $t5
        addiu   $t3, $a0, 2
        jal     ws_outcode
        move    $t4, $a1
        and     $t6, $t6, $t5
        addiu   $t3, $a0, 1
        jal     ws_outcode
        addiu   $t4, $a1, 2
        and     $t6, $t6, $t5
        bne     $t6, $zero, 4f
        nop
        ori     $v0, $v0, 8
4:
        jr      $t9
        nop
        .size ws_cull, . - ws_cull

# t5 = outcode of (t3, t4); keeps every other register but t7 and t8. Returns to the caller's ra,
# so ws_cull keeps its own return address in t9 around the calls.
        .type ws_outcode, @function
ws_outcode:
        move    $t5, $zero
        slt     $t7, $t3, $zero
        or      $t5, $t5, $t7
        slti    $t7, $t3, 320
        xori    $t7, $t7, 1
        sll     $t7, $t7, 1
        or      $t5, $t5, $t7
        slt     $t7, $t4, $zero
        sll     $t7, $t7, 2
        or      $t5, $t5, $t7
        slti    $t7, $t4, 240
        xori    $t7, $t7, 1
        sll     $t7, $t7, 3
        jr      $ra
        or      $t5, $t5, $t7
        .size ws_outcode, . - ws_outcode
