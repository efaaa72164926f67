/* Deep and branching recursion: naive Fibonacci, Ackermann and Towers of Hanoi, each counting its
 * calls and its deepest nesting, so that a wrong stack or return address shows as a wrong count. */
#include <stdint.h>
#include "common/test.h"

static uint32_t s_calls, s_depth, s_max_depth;

static void enter(void) {
    s_calls++;
    if (++s_depth > s_max_depth) s_max_depth = s_depth;
}

static void reset(void) { s_calls = s_depth = s_max_depth = 0; }

static uint32_t fib(uint32_t n) {
    enter();
    const uint32_t r = n < 2 ? n : fib(n - 1) + fib(n - 2);
    s_depth--;
    return r;
}

static uint32_t ackermann(uint32_t m, uint32_t n) {
    enter();
    uint32_t r;
    if (m == 0)
        r = n + 1;
    else if (n == 0)
        r = ackermann(m - 1, 1);
    else
        r = ackermann(m - 1, ackermann(m, n - 1));
    s_depth--;
    return r;
}

/* Folds each move into a running hash, so the order of moves counts, not just their number. */
static uint32_t hanoi(uint32_t n, uint32_t from, uint32_t to, uint32_t via, uint32_t hash) {
    enter();
    if (n) {
        hash = hanoi(n - 1, from, via, to, hash);
        hash = (hash ^ (from << 4 | to)) * 16777619u;
        hash = hanoi(n - 1, via, to, from, hash);
    }
    s_depth--;
    return hash;
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    reset();
    out[n++] = fib(20); /* 6765 */
    out[n++] = s_calls;
    out[n++] = s_max_depth;
    reset();
    out[n++] = ackermann(2, 3); /* 9 */
    out[n++] = s_calls;
    out[n++] = s_max_depth;
    reset();
    out[n++] = ackermann(3, 3); /* 61 */
    out[n++] = s_calls;
    out[n++] = s_max_depth;
    reset();
    out[n++] = hanoi(10, 1, 3, 2, 2166136261u);
    out[n++] = s_calls;
    out[n++] = s_max_depth;
    return n;
}
