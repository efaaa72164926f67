/* Program start-up for guest programs, entered at _start (the EXE's entry point):
 *  1. sp = 0x801FFF00, the top of the stack the EXE header also names, less the 16-byte argument
 *     home area the o32 ABI lets main spill a0-a3 into;
 *  2. zero the BSS words from __bss_start to __bss_end (both word-aligned by the linker script),
 *     since a loader only copies the payload and need not clear the rest of RAM;
 *  3. call main();
 *  4. store main's return value in the results block's exit-code word, then PSX_RESULTS_DONE in
 *     its done word, so that a host test can tell a finished run from a hung one;
 *  5. end through the BIOS exit (A0h:06h) with the return value; should that ever return, spin
 *     at __psx_halt for good. */
#include "psx/results.h"

    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .globl __psx_halt
    .ent _start
_start:
    li      $sp, PSX_STACK_TOP - 16
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    li      $t0, PSX_RESULTS_ADDRESS
    sw      $v0, PSX_RESULTS_OFF_EXIT_CODE($t0)
    li      $t1, PSX_RESULTS_DONE
    sw      $t1, PSX_RESULTS_OFF_DONE($t0)
    jal     psx_bios_exit
    move    $a0, $v0
__psx_halt:
    b       __psx_halt
    nop
    .end _start
