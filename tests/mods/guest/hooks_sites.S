/* The hooks guest's instructions that plugins name by address: an addition an instruction hook
 * bumps, two loads a memory-address hook moves, a call a mod rewrites, and two functions with one
 * body that overrides replace with different cycle credits. */
    .set noreorder
    .text

    .globl insn_probe
    .globl insn_site
insn_probe:                 /* 6, unless v0 is bumped before insn_site */
    li      $v0, 5
insn_site:
    addiu   $v0, $v0, 1
    jr      $ra
    nop

    .globl load_probe
    .globl load_site
load_probe:                 /* the word at a0 */
load_site:
    lw      $v0, 0($a0)
    jr      $ra
    nop

    .globl misaligned_probe
    .globl misaligned_site
misaligned_probe:           /* the word at a0 */
misaligned_site:
    lw      $v0, 0($a0)
    jr      $ra
    nop

    .globl function_probe
    .globl call_site
function_probe:             /* stock_function(a0), or whatever the call at call_site now reaches */
    addiu   $sp, $sp, -24
    sw      $ra, 16($sp)
call_site:
    jal     stock_function
    nop
    lw      $ra, 16($sp)
    addiu   $sp, $sp, 24
    jr      $ra
    nop

    .globl stock_function
stock_function:             /* a0 + 1, counted in g_stock_ran */
    lui     $t0, %hi(g_stock_ran)
    lw      $t1, %lo(g_stock_ran)($t0)
    nop
    addiu   $t1, $t1, 1
    sw      $t1, %lo(g_stock_ran)($t0)
    jr      $ra
    addiu   $v0, $a0, 1

    .globl credit_a
credit_a:
    jr      $ra
    li      $v0, 1

    .globl credit_b
credit_b:
    jr      $ra
    li      $v0, 1

    .data
    .globl g_stock_ran
    .align 2
g_stock_ran:
    .word   0
