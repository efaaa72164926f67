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
