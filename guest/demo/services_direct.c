/* The system services of services.h on the demo's own drivers: disc files through the ISO 9660
 * reader and the CD-ROM driver, card files through the card's directory (block 0, frames 1..15)
 * and its frames, as the card format lays them out. */
#include <string.h>

#include "demo.h"
#include "services.h"

#define DIR_IN_USE_FIRST 0x51u
#define DIR_FREE 0xA0u
#define FRAMES_PER_BLOCK 64u
#define DATA_FRAME 2u /* after the title and the one icon frame */

int svc_file_load(const char *name, void *dst, uint32_t max) {
    uint32_t lba, size;
    if (iso_find(name, &lba, &size) != 0 || size > max) return -1;
    return cd_read(lba, size, dst) == 0 ? (int)size : -1;
}

/* The card's file name field: at most 20 characters, zero-terminated or full. */
static int name_is(const uint8_t *field, const char *name) {
    for (int i = 0; i < 20; ++i) {
        if (field[i] != (uint8_t)name[i]) return 0;
        if (!name[i]) return 1;
    }
    return !name[20];
}

static uint8_t checksum(const uint8_t *frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i)
        x ^= frame[i];
    return x;
}

/* The directory frame of the file name (1..15), or with want_free the first unused one; 0 for
 * none, -1 when the card does not answer. */
static int find_entry(const char *name, int want_free) {
    uint8_t f[128];
    int free_entry = 0;
    for (int i = 1; i <= 15; ++i) {
        if (card_read_frame((uint32_t)i, f) != 0) return -1;
        if (f[0] == DIR_IN_USE_FIRST && name_is(f + 10, name)) return i;
        if (!free_entry && (f[0] & 0xF0u) == DIR_FREE) free_entry = i;
    }
    return want_free ? free_entry : 0;
}

int svc_card_read(const char *name, void *dst, uint32_t size) {
    const int e = find_entry(name, 0);
    if (e <= 0 || size > (FRAMES_PER_BLOCK - DATA_FRAME) * 128u) return -1;
    uint8_t f[128];
    uint8_t *out = (uint8_t *)dst;
    for (uint32_t k = 0; k * 128 < size; ++k) {
        if (card_read_frame((uint32_t)e * FRAMES_PER_BLOCK + DATA_FRAME + k, f) != 0) return -1;
        const uint32_t n = size - k * 128 < 128 ? size - k * 128 : 128;
        memcpy(out + k * 128, f, n);
    }
    return 0;
}

/* A 16x16 icon: a ring in colour 1 on colour 0. */
static void icon(uint8_t *f) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 2) {
            uint8_t b = 0;
            for (int h = 0; h < 2; ++h) {
                const int dx = 2 * (x + h) - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
                if (d > 100 && d < 200) b |= (uint8_t)(1u << (4 * h));
            }
            f[y * 8 + x / 2] = b;
        }
}

int svc_card_write(const char *name, const char *title, const void *src, uint32_t size) {
    if (size > (FRAMES_PER_BLOCK - DATA_FRAME) * 128u) return -1;
    const int e = find_entry(name, 1);
    if (e <= 0) return -1;
    const uint32_t base = (uint32_t)e * FRAMES_PER_BLOCK;
    uint8_t f[128];

    memset(f, 0, sizeof f);
    f[0] = 'S';
    f[1] = 'C';
    f[2] = 0x11; /* one icon frame */
    f[3] = 1;    /* one block */
    for (int i = 0; title[i] && i < 64; ++i)
        f[4 + i] = (uint8_t)title[i];
    f[0x60] = 0x00;
    f[0x61] = 0x80; /* colour 0: black */
    f[0x62] = 0xFF;
    f[0x63] = 0x7F; /* colour 1: white */
    if (card_write_frame(base, f) != 0) return -1;
    icon(f);
    if (card_write_frame(base + 1, f) != 0) return -1;
    const uint8_t *in = (const uint8_t *)src;
    for (uint32_t k = 0; k * 128 < size; ++k) {
        memset(f, 0, sizeof f);
        const uint32_t n = size - k * 128 < 128 ? size - k * 128 : 128;
        memcpy(f, in + k * 128, n);
        if (card_write_frame(base + DATA_FRAME + k, f) != 0) return -1;
    }

    /* The directory entry last: until it is written the card holds the old file or none. */
    memset(f, 0, sizeof f);
    f[0] = DIR_IN_USE_FIRST;
    f[5] = 0x20; /* 2000h bytes */
    f[8] = 0xFF;
    f[9] = 0xFF; /* the last block of the file */
    for (int i = 0; i < 20 && name[i]; ++i)
        f[10 + i] = (uint8_t)name[i];
    f[127] = checksum(f);
    return card_write_frame((uint32_t)e, f);
}
