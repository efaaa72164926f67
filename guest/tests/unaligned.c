/* Word fields of a packed struct at every byte offset of a buffer, which gcc reads and writes with
 * LWL/LWR and SWL/SWR. Results are assembled from bytes, so they do not depend on how the
 * accesses are done. */
#include <stdint.h>
#include "common/test.h"

struct __attribute__((packed)) record {
    uint8_t tag;
    uint32_t value; /* at offset 1: never word-aligned when the record is */
    uint16_t half;
    uint32_t tail;
};

static uint8_t s_buf[32];

__attribute__((noinline)) static uint32_t load_value(const struct record *r) { return r->value; }
__attribute__((noinline)) static uint32_t load_tail(const struct record *r) { return r->tail; }
__attribute__((noinline)) static void store(struct record *r, uint32_t value, uint16_t half, uint32_t tail) {
    r->value = value;
    r->half = half;
    r->tail = tail;
}

static uint32_t bytes_le(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    for (uint32_t off = 0; off < 8; off++) {
        for (uint32_t i = 0; i < sizeof s_buf; i++)
            s_buf[i] = (uint8_t)(i * 37 + off);
        struct record *r = (struct record *)(s_buf + off);
        out[n++] = load_value(r); /* the pattern as the load sees it */
        out[n++] = load_tail(r);
        store(r, 0x11223344u + off, (uint16_t)(0xA5C3 + off), 0xCAFEF00Du ^ off);
        /* The stores must touch exactly their own bytes: check the whole buffer. */
        for (uint32_t i = 0; i < sizeof s_buf; i += 4)
            out[n++] = bytes_le(s_buf + i);
        out[n++] = load_value(r);
    }
    return n;
}
