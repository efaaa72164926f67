/* The kernel's assembly: the exception handler and its way back (ReturnFromException and the
 * exit through the hook structure), the three call dispatchers, setjmp and longjmp, the system
 * call stub, the event-handler call whose return address the host's event tier uses, the entry
 * into an executable, and the exception stack.
 *
 * The TCB offsets are those of struct tcb: r[i] at 8 + 4i, EPC at 0x88, HI 0x8C, LO 0x90,
 * SR 0x94, CAUSE 0x98. */
    .set noreorder
    .set noat
    .text

#define PCB_WORD 0x108
#define T_R(i) (8 + 4 * (i))
#define T_EPC 0x88
#define T_HI 0x8C
#define T_LO 0x90
#define T_SR 0x94
#define T_CAUSE 0x98

/* Entered from the vector with k0 = this address and the interrupted state in the registers:
 * saves everything into the current thread's TCB, takes the exception stack and goes to C. */
    .globl k_exception_entry
    .type k_exception_entry, @function
    .ent k_exception_entry
k_exception_entry:
    lw      $k0, PCB_WORD($zero)
    nop
    lw      $k0, 0($k0)
    nop
    sw      $1, T_R(1)($k0)
    sw      $2, T_R(2)($k0)
    sw      $3, T_R(3)($k0)
    sw      $4, T_R(4)($k0)
    sw      $5, T_R(5)($k0)
    sw      $6, T_R(6)($k0)
    sw      $7, T_R(7)($k0)
    sw      $8, T_R(8)($k0)
    sw      $9, T_R(9)($k0)
    sw      $10, T_R(10)($k0)
    sw      $11, T_R(11)($k0)
    sw      $12, T_R(12)($k0)
    sw      $13, T_R(13)($k0)
    sw      $14, T_R(14)($k0)
    sw      $15, T_R(15)($k0)
    sw      $16, T_R(16)($k0)
    sw      $17, T_R(17)($k0)
    sw      $18, T_R(18)($k0)
    sw      $19, T_R(19)($k0)
    sw      $20, T_R(20)($k0)
    sw      $21, T_R(21)($k0)
    sw      $22, T_R(22)($k0)
    sw      $23, T_R(23)($k0)
    sw      $24, T_R(24)($k0)
    sw      $25, T_R(25)($k0)
    sw      $27, T_R(27)($k0)
    sw      $28, T_R(28)($k0)
    sw      $29, T_R(29)($k0)
    sw      $30, T_R(30)($k0)
    sw      $31, T_R(31)($k0)
    mfhi    $1
    sw      $1, T_HI($k0)
    mflo    $1
    sw      $1, T_LO($k0)
    mfc0    $1, $14
    sw      $1, T_EPC($k0)
    mfc0    $1, $12
    sw      $1, T_SR($k0)
    mfc0    $1, $13
    sw      $1, T_CAUSE($k0)
    move    $a0, $k0
/* Written at boot with the exception stack's address (kern_init); the ROM holds zeros. The
 * bytes differ between ROM and RAM, so the host runs these two words interpreted. */
    .globl __bios_patch_start
__bios_patch_start:
    lui     $sp, 0
    addiu   $sp, $sp, 0
    .globl __bios_patch_end
__bios_patch_end:
    jal     k_exception
    addiu   $sp, $sp, -16
    .end k_exception_entry
    .size k_exception_entry, . - k_exception_entry

/* B(17h): back to the current thread as its TCB holds it; RFE in the jump's delay slot. */
    .globl k_return_from_exception
    .type k_return_from_exception, @function
    .ent k_return_from_exception
k_return_from_exception:
    lw      $k0, PCB_WORD($zero)
    nop
    lw      $k0, 0($k0)
    nop
    lw      $1, T_HI($k0)
    nop
    mthi    $1
    lw      $1, T_LO($k0)
    nop
    mtlo    $1
    lw      $1, T_SR($k0)
    nop
    mtc0    $1, $12
    lw      $1, T_R(1)($k0)
    lw      $2, T_R(2)($k0)
    lw      $3, T_R(3)($k0)
    lw      $4, T_R(4)($k0)
    lw      $5, T_R(5)($k0)
    lw      $6, T_R(6)($k0)
    lw      $7, T_R(7)($k0)
    lw      $8, T_R(8)($k0)
    lw      $9, T_R(9)($k0)
    lw      $10, T_R(10)($k0)
    lw      $11, T_R(11)($k0)
    lw      $12, T_R(12)($k0)
    lw      $13, T_R(13)($k0)
    lw      $14, T_R(14)($k0)
    lw      $15, T_R(15)($k0)
    lw      $16, T_R(16)($k0)
    lw      $17, T_R(17)($k0)
    lw      $18, T_R(18)($k0)
    lw      $19, T_R(19)($k0)
    lw      $20, T_R(20)($k0)
    lw      $21, T_R(21)($k0)
    lw      $22, T_R(22)($k0)
    lw      $23, T_R(23)($k0)
    lw      $24, T_R(24)($k0)
    lw      $25, T_R(25)($k0)
    lw      $27, T_R(27)($k0)
    lw      $28, T_R(28)($k0)
    lw      $29, T_R(29)($k0)
    lw      $30, T_R(30)($k0)
    lw      $31, T_R(31)($k0)
    lw      $k0, T_EPC($k0)
    nop
    jr      $k0
    rfe
    .end k_return_from_exception
    .size k_return_from_exception, . - k_return_from_exception

/* After the chains: continue at the exit structure as longjmp would, with v0 = 1. */
    .globl k_exception_exit
    .type k_exception_exit, @function
    .ent k_exception_exit
k_exception_exit:
    j       k_longjmp
    li      $a1, 1
    .end k_exception_exit
    .size k_exception_exit, . - k_exception_exit

/* The call vectors: t1 is the function number, every argument register is the caller's. The
 * tables are read at each call, so an entry a program patched takes effect at once. */
#define DISPATCH(name, table, count)         \
    .globl name;                             \
    .type name, @function;                   \
    .ent name;                               \
name:                                        \
    sltiu   $t2, $t1, count;                 \
    beq     $t2, $zero, 1f;                  \
    sll     $t2, $t1, 2;                     \
    lui     $t0, %hi(table);                 \
    addu    $t0, $t0, $t2;                   \
    lw      $t0, %lo(table)($t0);            \
    nop;                                     \
    jr      $t0;                             \
    nop;                                     \
1:  jr      $ra;                             \
    move    $v0, $zero;                      \
    .end name;                               \
    .size name, . - name

/* A0h: the table at 0x200 (K_A0_TABLE). An entry that still holds its default is jumped to
 * through k_a0_defaults, the same address: the default table's jump is what lets the ROM be
 * translated from its bytes alone with every A0h function found. */
    .globl k_a0_dispatch
    .type k_a0_dispatch, @function
    .ent k_a0_dispatch
k_a0_dispatch:
    sltiu   $t2, $t1, 0xC0
    beq     $t2, $zero, 1f
    sll     $t2, $t1, 2
    lui     $t3, %hi(k_a0_defaults)
    lw      $t0, 0x200($t2)
    addu    $t3, $t3, $t2
    lw      $t3, %lo(k_a0_defaults)($t3)
    nop
    bne     $t0, $t3, 2f
    nop
    jr      $t3
    nop
2:  jr      $t0
    nop
1:  jr      $ra
    move    $v0, $zero
    .end k_a0_dispatch
    .size k_a0_dispatch, . - k_a0_dispatch

DISPATCH(k_b0_dispatch, k_b0_table, 0x60)
DISPATCH(k_c0_dispatch, k_c0_table, 0x20)

/* A(13h) setjmp(buf): ra, sp, fp, s0-s7, gp; returns 0. */
    .globl k_setjmp
    .type k_setjmp, @function
    .ent k_setjmp
k_setjmp:
    sw      $ra, 0($a0)
    sw      $sp, 4($a0)
    sw      $fp, 8($a0)
    sw      $s0, 12($a0)
    sw      $s1, 16($a0)
    sw      $s2, 20($a0)
    sw      $s3, 24($a0)
    sw      $s4, 28($a0)
    sw      $s5, 32($a0)
    sw      $s6, 36($a0)
    sw      $s7, 40($a0)
    sw      $gp, 44($a0)
    jr      $ra
    move    $v0, $zero
    .end k_setjmp
    .size k_setjmp, . - k_setjmp

/* A(14h) longjmp(buf, value): back to the saved ra with v0 = value (0 stays 0). */
    .globl k_longjmp
    .type k_longjmp, @function
    .ent k_longjmp
k_longjmp:
    lw      $ra, 0($a0)
    lw      $sp, 4($a0)
    lw      $fp, 8($a0)
    lw      $s0, 12($a0)
    lw      $s1, 16($a0)
    lw      $s2, 20($a0)
    lw      $s3, 24($a0)
    lw      $s4, 28($a0)
    lw      $s5, 32($a0)
    lw      $s6, 36($a0)
    lw      $s7, 40($a0)
    lw      $gp, 44($a0)
    jr      $ra
    move    $v0, $a1
    .end k_longjmp
    .size k_longjmp, . - k_longjmp

/* SYSCALL with a0 = code, a1 = argument. */
    .globl k_syscall
    .type k_syscall, @function
    .ent k_syscall
k_syscall:
    syscall
    jr      $ra
    nop
    .end k_syscall
    .size k_syscall, . - k_syscall

/* Runs an event handler. __bios_deliver_event_ret is where the handler returns to, the anchor the
 * host's event tier hands to handlers it calls itself. */
    .globl k_call_event_handler
    .type k_call_event_handler, @function
    .ent k_call_event_handler
k_call_event_handler:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    jalr    $a0
    nop
    .globl __bios_deliver_event_ret
__bios_deliver_event_ret:
    lw      $ra, 20($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 24
    .end k_call_event_handler
    .size k_call_event_handler, . - k_call_event_handler

/* Runs the EXE of header h (struct exec_header) with a0 = argc, a1 = argv; returns when it
 * does, with the caller's ra, sp, fp, gp and s0 back from the header's save words. */
    .globl k_enter_exec
    .type k_enter_exec, @function
    .ent k_enter_exec
k_enter_exec:
    sw      $sp, 0x28($a0)
    sw      $fp, 0x2C($a0)
    sw      $gp, 0x30($a0)
    sw      $ra, 0x34($a0)
    sw      $s0, 0x38($a0)
    move    $s0, $a0
    lw      $t0, 0x20($a0)
    lw      $t1, 0x24($a0)
    nop
    addu    $sp, $t0, $t1
    move    $fp, $sp
    lw      $gp, 0x04($a0)
    lw      $t2, 0x00($a0)
    move    $a0, $a1
    move    $a1, $a2
    jalr    $t2
    nop
    lw      $sp, 0x28($s0)
    lw      $fp, 0x2C($s0)
    lw      $gp, 0x30($s0)
    lw      $ra, 0x34($s0)
    lw      $s0, 0x38($s0)
    jr      $ra
    li      $v0, 1
    .end k_enter_exec
    .size k_enter_exec, . - k_enter_exec

    .bss
    .align 3
    .space 0x1000
    .globl k_exception_stack_top
k_exception_stack_top:
