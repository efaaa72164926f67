/* Code that changes at run time. A loop function is assembled word by word into a buffer above
 * the program's image and called there, then rewritten with new constants and called again; a
 * function of the program's own text is patched, called, put back and called again; a function
 * jumps through a table into a block it has just rewritten itself. The guest must run the
 * rewritten code (interpreted) and, once the text is back as built, its translated code again.
 * Natively the words are the sums the functions compute. */
#include <stdint.h>
#include "common/test.h"

#define ROUNDS 8u
#define PATCHED_CALLS 16u
#define RESTORED_CALLS 4000u
#define JUMP_PASSES 40u

/* sum(n) = n + (n - 1) + ... + 1, plus k; a backward branch, a delay slot, a load-free loop. */
static uint32_t loop_sum(uint32_t n, uint32_t k) {
    uint32_t s = 0;
    do s += n--; while ((int32_t)n > 0);
    return s + k;
}

#if defined(__mips__)
uint32_t patch_target(uint32_t x); /* common/patch.S */
uint32_t jump_patch(uint32_t n);
void psx_flush_cache(void);

/* Above the image: the BSS is not part of the executable's text. */
static uint32_t s_code[8] __attribute__((aligned(16)));

static void assemble_loop(uint32_t k) {
    s_code[0] = 0x00001021u;                  /* addu  v0, zero, zero */
    s_code[1] = 0x00441021u;                  /* loop: addu v0, v0, a0 */
    s_code[2] = 0x2484FFFFu;                  /* addiu a0, a0, -1 */
    s_code[3] = 0x1C80FFFDu;                  /* bgtz  a0, loop */
    s_code[4] = 0x00000000u;                  /* nop */
    s_code[5] = 0x03E00008u;                  /* jr    ra */
    s_code[6] = 0x24420000u | (k & 0xFFFFu);  /* addiu v0, v0, k (delay slot) */
    psx_flush_cache();
}

static uint32_t run_loop(uint32_t n, uint32_t k) {
    assemble_loop(k);
    uint32_t (*fn)(uint32_t) = (uint32_t (*)(uint32_t))(uintptr_t)s_code;
    return fn(n);
}

/* Rewrites the delay-slot addiu of patch_target to add k instead of 1. */
static void patch(uint32_t k) {
    volatile uint32_t *w = (volatile uint32_t *)(uintptr_t)patch_target;
    w[1] = 0x24820000u | (k & 0xFFFFu); /* addiu v0, a0, k */
    psx_flush_cache();
}
static uint32_t call_target(uint32_t x) { return patch_target(x); }
static uint32_t run_jump_patch(uint32_t n) { return jump_patch(n); }
#else
static uint32_t s_add = 1;
static uint32_t run_loop(uint32_t n, uint32_t k) { return loop_sum(n, k); }
static void patch(uint32_t k) { s_add = k; }
static uint32_t call_target(uint32_t x) { return x + s_add; }
/* common/patch.S's jump_patch: case zero adds 1 until case one has rewritten it to add 16. */
static uint32_t run_jump_patch(uint32_t n) {
    uint32_t sum = 0, add = 1;
    for (uint32_t i = 0; i < n; i++) {
        if (i & 1) {
            add = 16;
            sum += 100;
        } else {
            sum += add;
        }
    }
    return sum;
}
#endif

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    for (uint32_t r = 0; r < ROUNDS; r++)
        out[n++] = run_loop(10 + 7 * r, r * 100);
    out[n++] = loop_sum(100, 1) == run_loop(100, 1);

    uint32_t sum = 0;
    patch(5);
    for (uint32_t i = 0; i < PATCHED_CALLS; i++) sum = sum * 3 + call_target(i);
    out[n++] = sum;
    patch(1);
    sum = 0;
    for (uint32_t i = 0; i < RESTORED_CALLS; i++) sum = sum * 3 + call_target(i);
    out[n++] = sum;
    out[n++] = run_jump_patch(JUMP_PASSES);
    return n;
}
