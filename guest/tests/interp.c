/* A small bytecode interpreter: a stack machine with a dense opcode switch, locals, conditional
 * jumps and calls with their own frames, running three programs (sums, Fibonacci by calls, a
 * sieve over a memory array). CPU-bound; the benchmark runs it. */
#include <stdint.h>
#include "common/test.h"

/* Opcodes and operands share one stream of int32_t words: PUSH, LOAD, STORE, JMP and JZ are
   followed by one operand, CALL by two (target, then argument count), the others by none. Targets
   are absolute indices into the code array. */
enum {
    OP_HALT, OP_PUSH, OP_POP, OP_DUP, OP_ADD, OP_SUB, OP_MUL, OP_LT, OP_EQ, OP_NOT,
    OP_JMP, OP_JZ, OP_LOAD, OP_STORE, OP_CALL, OP_RET, OP_MLOAD, OP_MSTORE, OP_SWAP, OP_OVER
};

/* sp counts the values on the stack, so the top is stack[sp - 1] and 0 means empty. Frames
   separate only locals and return addresses; the operand stack is shared, which is how results get
   back to a caller. */
struct vm {
    int32_t stack[256];
    int32_t locals[64][8];
    uint32_t ret[64];
    int32_t mem[512];
    uint32_t sp, fp, steps;
};

static struct vm g_vm;

/* Returns the top of the stack at HALT, 0 if the stack is empty, or -1 on an unknown opcode. Each
   run resets sp and fp but keeps locals, mem and steps. Nothing checks bounds here, so the
   bytecode itself must stay within 256 stack values, frames 0 to 63 and eight locals. */
__attribute__((noinline)) static int32_t run(struct vm *m, const int32_t *code, uint32_t pc) {
    m->sp = 0;
    m->fp = 0;
    for (;;) {
        m->steps++;
        int32_t op = code[pc++], a, b;
        switch (op) {
        case OP_HALT: return m->sp ? m->stack[m->sp - 1] : 0;
        case OP_PUSH: m->stack[m->sp++] = code[pc++]; break;
        case OP_POP: m->sp--; break;
        case OP_DUP: m->stack[m->sp] = m->stack[m->sp - 1]; m->sp++; break;
        /* Arithmetic wraps, as the machine's does; in unsigned so that C agrees. */
        case OP_ADD: b = m->stack[--m->sp]; m->stack[m->sp - 1] = (int32_t)((uint32_t)m->stack[m->sp - 1] + (uint32_t)b); break;
        case OP_SUB: b = m->stack[--m->sp]; m->stack[m->sp - 1] = (int32_t)((uint32_t)m->stack[m->sp - 1] - (uint32_t)b); break;
        case OP_MUL: b = m->stack[--m->sp]; m->stack[m->sp - 1] = (int32_t)((uint32_t)m->stack[m->sp - 1] * (uint32_t)b); break;
        case OP_LT: b = m->stack[--m->sp]; a = m->stack[m->sp - 1]; m->stack[m->sp - 1] = a < b; break;
        case OP_EQ: b = m->stack[--m->sp]; a = m->stack[m->sp - 1]; m->stack[m->sp - 1] = a == b; break;
        case OP_NOT: m->stack[m->sp - 1] = !m->stack[m->sp - 1]; break;
        case OP_JMP: pc = (uint32_t)code[pc]; break;
        /* The condition is popped on both paths; when it is non-zero, pc + 1 steps over the target
           word. */
        case OP_JZ: a = m->stack[--m->sp]; pc = a ? pc + 1 : (uint32_t)code[pc]; break;
        case OP_LOAD: m->stack[m->sp++] = m->locals[m->fp][code[pc++]]; break;
        case OP_STORE: m->locals[m->fp][code[pc++]] = m->stack[--m->sp]; break;
        case OP_CALL: /* argument count in the next word; arguments become locals 0.. */
            a = code[pc + 1];
            /* The return address lies past both operands. Since fp is raised first, ret[0] is
               never written. */
            m->ret[++m->fp] = pc + 2;
            /* Arguments are popped last to first, so the first one pushed becomes local 0. Other
               locals of the frame keep whatever an earlier call left. */
            for (int32_t i = a - 1; i >= 0; i--) m->locals[m->fp][i] = m->stack[--m->sp];
            pc = (uint32_t)code[pc];
            break;
        case OP_RET: pc = m->ret[m->fp--]; break;
        case OP_MLOAD: m->stack[m->sp - 1] = m->mem[m->stack[m->sp - 1] & 511]; break;
        /* The value is on top and the address beneath it; the mask keeps the index within 0 to
           511. */
        case OP_MSTORE: b = m->stack[--m->sp]; a = m->stack[--m->sp]; m->mem[a & 511] = b; break;
        case OP_SWAP: a = m->stack[m->sp - 1]; m->stack[m->sp - 1] = m->stack[m->sp - 2]; m->stack[m->sp - 2] = a; break;
        case OP_OVER: m->stack[m->sp] = m->stack[m->sp - 2]; m->sp++; break;
        default: return -1;
        }
    }
}

/* sum = 0; for (i = 0; i < n; i++) sum += i * i; */
static const int32_t k_sum[] = {
    OP_PUSH, 0, OP_STORE, 0, OP_PUSH, 0, OP_STORE, 1,
    /* 8 */ OP_LOAD, 1, OP_PUSH, 2000, OP_LT, OP_JZ, 32,
    OP_LOAD, 0, OP_LOAD, 1, OP_DUP, OP_MUL, OP_ADD, OP_STORE, 0,
    OP_LOAD, 1, OP_PUSH, 1, OP_ADD, OP_STORE, 1, OP_JMP, 8,
};

static int32_t fib_code[64];
static int32_t sum_code[64];

static void build(void) {
    /* sum: the table, then "load sum; halt" as the loop's exit (patched into the JZ at 14). */
    uint32_t n = sizeof k_sum / sizeof k_sum[0];
    for (uint32_t i = 0; i < n; i++) sum_code[i] = k_sum[i];
    sum_code[n] = OP_LOAD;
    sum_code[n + 1] = 0;
    sum_code[n + 2] = OP_HALT;
    /* n is 33, so the exit lands on the appended LOAD instead of on the JMP's operand at 32. */
    sum_code[14] = (int32_t)n;

    /* fib(n) = n < 2 ? n : fib(n-1) + fib(n-2): main at 0, the function at 6. */
    uint32_t p = 0;
    int32_t *c = fib_code;
    c[p++] = OP_PUSH; c[p++] = 18; c[p++] = OP_CALL; c[p++] = 6; c[p++] = 1; c[p++] = OP_HALT;
    /* 6: */ c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_PUSH; c[p++] = 2; c[p++] = OP_LT;
    c[p++] = OP_JZ; c[p++] = 16; c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_RET;
    /* 16: */ c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_PUSH; c[p++] = 1; c[p++] = OP_SUB;
    c[p++] = OP_CALL; c[p++] = 6; c[p++] = 1;
    c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_PUSH; c[p++] = 2; c[p++] = OP_SUB;
    c[p++] = OP_CALL; c[p++] = 6; c[p++] = 1;
    /* The first call's result has waited on the shared stack during the second. For n = 18 the
       deepest call, fib(1), uses frame 18. */
    c[p++] = OP_ADD; c[p++] = OP_RET;
}

/* Sieve of Eratosthenes over mem[2..500): count the primes. */
static int32_t sieve_code[96];
/* Local 0 is i, local 1 is j and local 2 the count; a non-zero mem cell marks a composite. Forward
   jumps reserve their operand with p++ and are patched once the target index is known. */
static void build_sieve(void) {
    int32_t *c = sieve_code;
    uint32_t p = 0;
    /* i = 2 */
    c[p++] = OP_PUSH; c[p++] = 2; c[p++] = OP_STORE; c[p++] = 0;
    c[p++] = OP_PUSH; c[p++] = 0; c[p++] = OP_STORE; c[p++] = 2; /* count = 0 */
    uint32_t outer = p;
    c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_PUSH; c[p++] = 500; c[p++] = OP_LT;
    c[p++] = OP_JZ; uint32_t exit_fix = p++;
    c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_MLOAD; c[p++] = OP_NOT;
    c[p++] = OP_JZ; uint32_t skip_fix = p++;
    /* prime: count++, j = i + i; mark multiples */
    c[p++] = OP_LOAD; c[p++] = 2; c[p++] = OP_PUSH; c[p++] = 1; c[p++] = OP_ADD; c[p++] = OP_STORE; c[p++] = 2;
    c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_DUP; c[p++] = OP_ADD; c[p++] = OP_STORE; c[p++] = 1;
    uint32_t inner = p;
    c[p++] = OP_LOAD; c[p++] = 1; c[p++] = OP_PUSH; c[p++] = 500; c[p++] = OP_LT;
    c[p++] = OP_JZ; uint32_t inner_fix = p++;
    c[p++] = OP_LOAD; c[p++] = 1; c[p++] = OP_PUSH; c[p++] = 1; c[p++] = OP_MSTORE;
    c[p++] = OP_LOAD; c[p++] = 1; c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_ADD; c[p++] = OP_STORE; c[p++] = 1;
    c[p++] = OP_JMP; c[p++] = (int32_t)inner;
    c[inner_fix] = (int32_t)p;
    /* A composite i joins here too, skipping both the count and the marking. */
    c[skip_fix] = (int32_t)p;
    c[p++] = OP_LOAD; c[p++] = 0; c[p++] = OP_PUSH; c[p++] = 1; c[p++] = OP_ADD; c[p++] = OP_STORE; c[p++] = 0;
    c[p++] = OP_JMP; c[p++] = (int32_t)outer;
    c[exit_fix] = (int32_t)p;
    c[p++] = OP_LOAD; c[p++] = 2; c[p++] = OP_HALT;
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    build();
    build_sieve();
    /* The sieve takes zero as "not yet marked", so marks left by a previous test_run would lower
       its count. */
    for (uint32_t i = 0; i < 512; i++) g_vm.mem[i] = 0;
    g_vm.steps = 0;
    /* The sum of squares, 2,664,667,000, exceeds INT32_MAX and is negative inside the machine; the
       cast gives the unsigned value back. */
    out[n++] = (uint32_t)run(&g_vm, sum_code, 0);
    out[n++] = g_vm.steps;
    out[n++] = (uint32_t)run(&g_vm, fib_code, 0);
    /* steps is cumulative: this word includes the sum program's 30,010 steps, and the next one
       covers all three programs. */
    out[n++] = g_vm.steps;
    out[n++] = (uint32_t)run(&g_vm, sieve_code, 0);
    out[n++] = g_vm.steps;
    uint32_t h = 0;
    /* Multiplying by 3 before each addition makes the hash depend on where the marks are, not just
       on how many there are. */
    for (uint32_t i = 0; i < 512; i++) h = h * 3 + (uint32_t)g_vm.mem[i];
    out[n++] = h;
    return n;
}
