/* setjmp and longjmp: a jump out of nested calls several frames deep, a jump with value 0 (which
 * arrives as 1), callee-saved values that survive the jump, and a loop that re-arms the buffer
 * every round, as an error-recovery loop does. */
#include <stdint.h>
#include "common/jmp.h"
#include "common/test.h"

static jmp_buf g_env;
static volatile uint32_t g_trace;

__attribute__((noinline)) static uint32_t dive(uint32_t depth, uint32_t fail_at) {
    g_trace = g_trace * 3 + depth;
    if (depth == fail_at)
        longjmp(g_env, (int)(depth == 7 ? 0 : depth * 10));
    if (depth == 0)
        return 1;
    return dive(depth - 1, fail_at) + depth;
}

__attribute__((noinline)) static uint32_t attempt(uint32_t depth, uint32_t fail_at, uint32_t *jumped) {
    volatile uint32_t kept = depth * 1000 + fail_at;
    int r = setjmp(g_env);
    if (r != 0) {
        *jumped = (uint32_t)r;
        return kept;
    }
    *jumped = 0;
    return dive(depth, fail_at);
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0, jumped = 0;
    g_trace = 0;
    out[n++] = attempt(5, 99, &jumped); /* no jump */
    out[n++] = jumped;
    out[n++] = attempt(9, 3, &jumped);  /* out of six frames */
    out[n++] = jumped;
    out[n++] = attempt(9, 7, &jumped);  /* value 0 arrives as 1 */
    out[n++] = jumped;

    uint32_t sum = 0;
    for (uint32_t round = 0; round < 20; round++) {
        uint32_t r = attempt(round % 9, round % 4 == 0 ? 99 : round % 6, &jumped);
        sum = sum * 17 + r + jumped;
    }
    out[n++] = sum;
    out[n++] = g_trace;
    return n;
}
