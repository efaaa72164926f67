/* How the device programs leave their words: one after another from where test_run set s_out,
 * a failing file call as its answer and the error number, a name as its first four bytes. */
#ifndef PSX_GUEST_WORDS_H
#define PSX_GUEST_WORDS_H

#include <stdint.h>
#include "psx/kernel.h"

static uint32_t *s_out;

static inline void put(uint32_t w) { *s_out++ = w; }

static inline void put_fail(int r) {
    put((uint32_t)r);
    put(bios_get_errno());
}

static inline uint32_t first4(const char *s) {
    return (uint8_t)s[0] | (uint8_t)s[1] << 8 | (uint8_t)s[2] << 16 | (uint32_t)(uint8_t)s[3] << 24;
}

#endif
