/* Checksums over a buffer: table-driven and bitwise CRC-32 (reflected, polynomial 0xEDB88320) and
 * Adler-32, on the standard check strings and on 4 KiB of generated data. Exercises byte loads,
 * shifts, table indexing, a table built in BSS and unsigned remainder. */
#include <stdint.h>
#include "common/test.h"

static uint32_t s_crc_table[256];
static uint8_t s_data[4096];

static void crc32_init(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_crc_table[i] = c;
    }
}

static uint32_t crc32_table(const uint8_t *p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--)
        c = s_crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static uint32_t crc32_bitwise(const uint8_t *p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

static uint32_t adler32(const uint8_t *p, uint32_t n) {
    uint32_t a = 1, b = 0;
    while (n--) {
        a = (a + *p++) % 65521u;
        b = (b + a) % 65521u;
    }
    return b << 16 | a;
}

uint32_t test_run(uint32_t *out) {
    static const uint8_t check[] = "123456789";
    static const uint8_t wiki[] = "Wikipedia";
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < sizeof s_data; i++) {
        seed = seed * 1103515245u + 12345u;
        s_data[i] = (uint8_t)(seed >> 16);
    }
    crc32_init();
    out[0] = crc32_table(check, 9); /* 0xCBF43926 */
    out[1] = adler32(wiki, 9);      /* 0x11E60398 */
    out[2] = crc32_table(s_data, sizeof s_data);
    out[3] = crc32_bitwise(s_data, sizeof s_data);
    out[4] = adler32(s_data, sizeof s_data);
    out[5] = crc32_table(s_data + 1, sizeof s_data - 3); /* odd start and length */
    return 6;
}
