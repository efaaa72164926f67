/* The demo's ISO 9660 reader: the primary volume descriptor gives the root directory, whose
 * records name the files (compared without case and without the ";1" version). Only the root
 * directory is searched; the demo keeps every file there. */
#include "demo.h"

#define ROOT_MAX_SECTORS 4

static uint8_t s_root[ROOT_MAX_SECTORS * 2048];
static uint32_t s_root_bytes;

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

static int load_root(void) {
    static uint8_t pvd[2048];
    if (cd_read(16, 2048, pvd) != 0) return -1;
    if (pvd[0] != 1 || pvd[1] != 'C' || pvd[2] != 'D' || pvd[3] != '0' || pvd[4] != '0' || pvd[5] != '1')
        return -1;
    uint32_t size = le32(pvd + 156 + 10);
    if (size > sizeof s_root) size = sizeof s_root;
    if (cd_read(le32(pvd + 156 + 2), size, s_root) != 0) return -1;
    s_root_bytes = size;
    return 0;
}

int iso_find(const char *name, uint32_t *lba, uint32_t *size) {
    if (!s_root_bytes && load_root() != 0) return -1;
    for (uint32_t off = 0; off < s_root_bytes;) {
        const uint8_t *r = s_root + off;
        if (r[0] == 0) { /* the rest of this sector is padding */
            off = (off / 2048 + 1) * 2048;
            continue;
        }
        const uint32_t len = r[32];
        uint32_t k = 0;
        while (k < len && name[k] && r[33 + k] != ';' && upper(r[33 + k]) == upper(name[k]))
            ++k;
        if (!name[k] && (k == len || r[33 + k] == ';')) {
            *lba = le32(r + 2);
            *size = le32(r + 10);
            return 0;
        }
        off += r[0];
    }
    return -1;
}
