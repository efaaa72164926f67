/* A mixed CPU-bound load: bit loops (population counts, bit reversal, a bitwise hash), small
 * integer matrix products, pointer chasing through a shuffled linked list and a switch-driven
 * state machine scanning generated text. Each part is in a function of its own so that none is
 * folded into another; all arithmetic is unsigned so that C agrees with the machine's wrapping. */
#include <stdint.h>
#include "common/test.h"

static uint32_t s_seed;

static uint32_t next_rand(void) {
    s_seed = s_seed * 1103515245u + 12345u;
    return s_seed >> 8;
}

/* Bit loops: one bit at a time, as a shift-and-test loop. Each round leaves its count in memory,
 * so that no stretch runs a quarter of a million instructions on registers alone (the lockstep
 * verifier's replay gives up on such a stretch). */
static volatile uint32_t s_bit_rounds;

__attribute__((noinline)) static uint32_t bit_loops(uint32_t rounds) {
    uint32_t ones = 0, rev_sum = 0, h = 0x811C9DC5u;
    for (uint32_t r = 0; r < rounds; r++) {
        s_bit_rounds = r;
        uint32_t x = next_rand() ^ (r << 16);
        for (uint32_t v = x; v; v >>= 1) ones += v & 1;
        uint32_t rev = 0;
        for (int b = 0; b < 32; b++) rev = (rev << 1) | ((x >> b) & 1);
        rev_sum += rev;
        for (int b = 0; b < 8; b++, x >>= 1) h = (h >> 1) ^ (0x82F63B78u & (0u - ((h ^ x) & 1)));
    }
    return ones ^ rev_sum ^ h;
}

/* Small integer matrix products: a 4x4 and a 6x6 matrix, each squared repeatedly and folded back
 * into a small range so that the values keep changing. */
enum { N4 = 4, N6 = 6 };

__attribute__((noinline)) static void mat_mul(const int32_t *a, const int32_t *b, int32_t *c, int n) {
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            uint32_t s = 0;
            for (int k = 0; k < n; k++) s += (uint32_t)a[i * n + k] * (uint32_t)b[k * n + j];
            c[i * n + j] = (int32_t)s;
        }
}

__attribute__((noinline)) static uint32_t matrices(uint32_t rounds) {
    static int32_t a[N6 * N6], b[N6 * N6], c[N6 * N6];
    uint32_t sum = 0;
    for (int n = N4; n <= N6; n += N6 - N4) {
        for (int i = 0; i < n * n; i++) a[i] = (int32_t)(next_rand() & 15) - 8, b[i] = (int32_t)(next_rand() & 7) - 3;
        for (uint32_t r = 0; r < rounds; r++) {
            mat_mul(a, b, c, n);
            for (int i = 0; i < n * n; i++) {
                sum = sum * 31u + (uint32_t)c[i];
                a[i] = (c[i] & 31) - 16;
            }
        }
    }
    return sum;
}

/* Pointer chasing: nodes linked in a shuffled order, walked end to end many times. */
struct node {
    struct node *next;
    uint32_t value;
    uint16_t tag;
    uint16_t pad;
};

enum { NODES = 512 };
static struct node s_nodes[NODES];
static uint16_t s_order[NODES];

__attribute__((noinline)) static uint32_t walk(const struct node *p) {
    uint32_t sum = 0, tags = 0;
    for (; p; p = p->next) {
        sum += p->value;
        tags ^= (uint32_t)p->tag << (p->value & 15);
    }
    return sum ^ tags;
}

__attribute__((noinline)) static uint32_t chase(uint32_t walks) {
    for (uint32_t i = 0; i < NODES; i++) s_order[i] = (uint16_t)i;
    for (uint32_t i = NODES - 1; i > 0; i--) {
        uint32_t j = next_rand() % (i + 1);
        uint16_t t = s_order[i];
        s_order[i] = s_order[j];
        s_order[j] = t;
    }
    for (uint32_t i = 0; i < NODES; i++) {
        struct node *n = &s_nodes[s_order[i]];
        n->next = i + 1 < NODES ? &s_nodes[s_order[i + 1]] : 0;
        n->value = next_rand() & 0xFFFF;
        n->tag = (uint16_t)(i * 7);
    }
    uint32_t h = 0;
    for (uint32_t w = 0; w < walks; w++) {
        h = h * 33u + walk(&s_nodes[s_order[0]]);
        s_nodes[s_order[w % NODES]].value += w; /* the next walk sees other values */
    }
    return h;
}

/* A state machine over generated text: words, numbers, comments and strings, counted and hashed. */
enum { ST_SPACE, ST_WORD, ST_NUMBER, ST_HEX, ST_COMMENT, ST_STRING, ST_ESCAPE };

static uint8_t s_text[2048];

static void make_text(void) {
    static const char k_pieces[][8] = {"abc ", "0x1F ", "42 ", "# c\n", "\"q\\\"\" ", "z9 ", "\t", "0 "};
    uint32_t n = 0;
    while (n < sizeof s_text - 8) {
        const char *p = k_pieces[next_rand() & 7];
        while (*p) s_text[n++] = (uint8_t)*p++;
    }
    while (n < sizeof s_text) s_text[n++] = ' ';
}

__attribute__((noinline)) static uint32_t scan(const uint8_t *t, uint32_t n, uint32_t *counts) {
    uint32_t state = ST_SPACE, value = 0, h = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t c = t[i];
        switch (state) {
        case ST_SPACE:
            if (c == '#') state = ST_COMMENT;
            else if (c == '"') state = ST_STRING;
            else if (c == '0' && i + 1 < n && t[i + 1] == 'x') state = ST_HEX, value = 0, i++;
            else if (c >= '0' && c <= '9') state = ST_NUMBER, value = c - '0';
            else if ((c | 32) >= 'a' && (c | 32) <= 'z') state = ST_WORD, value = c;
            break;
        case ST_WORD:
            if ((c | 32) >= 'a' && (c | 32) <= 'z') value = value * 31u + c;
            else if (c >= '0' && c <= '9') value = value * 37u + c;
            else counts[0]++, h ^= value, state = ST_SPACE;
            break;
        case ST_NUMBER:
            if (c >= '0' && c <= '9') value = value * 10u + (c - '0');
            else counts[1]++, h += value, state = ST_SPACE;
            break;
        case ST_HEX:
            if (c >= '0' && c <= '9') value = value * 16u + (c - '0');
            else if ((c | 32) >= 'a' && (c | 32) <= 'f') value = value * 16u + ((c | 32) - 'a' + 10);
            else counts[2]++, h = h * 3u + value, state = ST_SPACE;
            break;
        case ST_COMMENT:
            if (c == '\n') counts[3]++, state = ST_SPACE;
            break;
        case ST_STRING:
            if (c == '\\') state = ST_ESCAPE;
            else if (c == '"') counts[4]++, state = ST_SPACE;
            else h = h * 5u + c;
            break;
        case ST_ESCAPE:
            h ^= c << 8;
            state = ST_STRING;
            break;
        }
    }
    return h;
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    s_seed = 0x12345678u;
    out[n++] = bit_loops(2000);
    out[n++] = matrices(400);
    out[n++] = chase(60);
    make_text();
    uint32_t counts[5] = {0, 0, 0, 0, 0}, h = 0;
    for (uint32_t r = 0; r < 12; r++) {
        s_text[r * 97] = (uint8_t)('a' + r); /* each pass scans slightly other text */
        h = h * 7u + scan(s_text, sizeof s_text, counts);
    }
    out[n++] = h;
    for (uint32_t i = 0; i < 5; i++) out[n++] = counts[i];
    out[n++] = s_seed;
    return n;
}
