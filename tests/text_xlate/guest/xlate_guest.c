/* The translation guest program: passes two Shift-JIS strings of its own to a routine in a0 and
 * a1, which copies what they point at into result bytes; puts a fixed label and a message where
 * the test's tables expect them, then makes enough calls for the patch passes to run, and copies
 * both back. Result words: the two copied texts (16 words each), the label (2 words) and the
 * message (4 words), and a checksum of the calls that kept the dispatcher busy. */
#include <stdint.h>
#include <stdio.h>
#include "psx/results.h"

#define LABEL ((volatile uint8_t *)0x80180000u)   /* 8 bytes */
#define MESSAGE ((volatile uint8_t *)0x80180100u) /* 10 bytes and a zero */

static const char greeting[] = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd"; /* konnichiwa */
static const char farewell[] = "\x82\xb3\x82\xe6\x82\xa4\x82\xc8\x82\xe7"; /* sayounara */
static const uint8_t label_src[8] = {0x83, 0x5e, 0x83, 0x43, 0x83, 0x67, 0x83, 0x8b};
static const uint8_t message_src[11] = {0x82, 0xa0, 0x82, 0xa2, 0x82, 0xa4, 0x82, 0xa6, 0x82, 0xa8, 0};

static uint8_t shown[2][64];

static void copy_text(uint8_t *dst, const char *src) {
    uint32_t i = 0;
    while (i < 63 && src[i] != 0) {
        dst[i] = (uint8_t)src[i];
        i++;
    }
    dst[i] = 0;
}

/* What the game's text routine would get: two strings, copied as they arrive. */
__attribute__((noipa)) void show(const char *a, const char *b) {
    copy_text(shown[0], a);
    copy_text(shown[1], b);
}

__attribute__((noipa)) uint32_t step(uint32_t x) { return x * 33u + 7u; }

static void words_of(volatile uint32_t *out, const volatile uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 4)
        out[i / 4] = (uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 | (uint32_t)bytes[i + 2] << 16 |
                     (uint32_t)bytes[i + 3] << 24;
}

int main(void) {
    volatile struct psx_results *block = (volatile struct psx_results *)PSX_RESULTS_ADDRESS;
    block->magic = 0;
    block->count = 0;
    for (uint32_t i = 0; i < 8; i++)
        LABEL[i] = label_src[i];
    for (uint32_t i = 0; i < 16; i++)
        MESSAGE[i] = i < 11 ? message_src[i] : 0xEE;

    show(greeting, farewell);
    uint32_t acc = 1;
    for (uint32_t i = 0; i < 3000; i++)
        acc = step(acc);

    words_of(block->words, shown[0], 64);
    words_of(block->words + 16, shown[1], 64);
    words_of(block->words + 32, LABEL, 8);
    words_of(block->words + 34, MESSAGE, 16);
    block->words[38] = acc;
    block->count = 39;
    block->magic = PSX_RESULTS_MAGIC;
    printf("xlate: %02x%02x %02x%02x\n", shown[0][0], shown[0][1], shown[1][0], shown[1][1]); /* ASCII only */
    return 0;
}
