/* A function in the program's own text whose instruction words the selfmod program rewrites and
 * puts back: patch_target(x) returns x + 1 as built. */
    .set noreorder
    .text

    .globl patch_target
    .ent patch_target
patch_target:
    jr      $ra
    addiu   $v0, $a0, 1
    .end patch_target

/* A(44h) FlushCache: after writing code, no instruction-cache line may be stale. */
    .globl psx_flush_cache
    .ent psx_flush_cache
psx_flush_cache:
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x44
    .end psx_flush_cache

/* jump_patch(n): n passes of a loop that jumps through a table to one of two case blocks by the
 * pass's low bit. Case zero adds 1 to the sum; case one adds 100 and rewrites case zero's add to
 * add 16, with a store into this function's own text and no call between, so that the later
 * passes into case zero jump to the rewritten word. Answers the sum. */
    .globl jump_patch
    .ent jump_patch
jump_patch:
    move    $v0, $zero
    move    $t0, $zero
jp_head:
    andi    $t1, $t0, 1
    sll     $t1, $t1, 2
    lui     $t2, %hi(jp_table)
    addu    $t2, $t2, $t1
    lw      $t2, %lo(jp_table)($t2)
    nop
    jr      $t2
    nop
jp_case0:
    addiu   $v0, $v0, 1
    beq     $zero, $zero, jp_next
    nop
jp_case1:
    lui     $t3, %hi(jp_case0)
    lui     $t4, 0x2442 /* addiu v0, v0, 16 */
    ori     $t4, $t4, 0x0010
    sw      $t4, %lo(jp_case0)($t3)
    addiu   $v0, $v0, 100
jp_next:
    addiu   $t0, $t0, 1
    bne     $t0, $a0, jp_head
    nop
    jr      $ra
    nop
    .end jump_patch

    .section .rodata
    .align 2
jp_table:
    .word jp_case0, jp_case1
    .text
