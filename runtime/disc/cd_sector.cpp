// Sync and parity of raw CD-ROM sectors. The parity is a Reed-Solomon product code over GF(2^8)
// with the polynomial x^8 + x^4 + x^3 + x^2 + 1: P codewords of 26 bytes run down the columns of
// the 43-column byte matrix that starts at the header, Q codewords of 45 bytes run along its
// diagonals (over P as well); each pair of bytes of a column or diagonal is coded separately for
// the even and the odd half of the 16-bit words.
#include "cd_sector.h"

#include <array>
#include <cstring>

namespace cd_sector {

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct Gf {
    uint8_t log[256];
    uint8_t exp[256];
};

constexpr Gf make_gf() {
    Gf g{};
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
        g.log[x] = uint8_t(i);
        g.exp[i] = uint8_t(x);
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    g.exp[255] = g.exp[0];
    return g;
}

constexpr Gf kGf = make_gf();

// a / alpha^b for a != 0.
constexpr uint8_t div_pow(uint8_t a, unsigned b) {
    if (a == 0) return 0;
    int l = int(kGf.log[a]) - int(b);
    if (l < 0) l += 255;
    return kGf.exp[l];
}

// For each of the 43 positions j of a codeword, the products that give the two parity bytes:
// product[j][v] packs the first parity byte's share in the high byte and the second's in the low.
struct Products {
    uint16_t p[43][256];
};

constexpr Products make_products() {
    Products t{};
    for (unsigned j = 0; j < 43; ++j) {
        uint8_t xx = kGf.exp[44 - j];
        const uint8_t yy0 = div_pow(uint8_t(xx ^ 1), 0x19);
        xx = div_pow(xx, 0x01);
        xx = div_pow(uint8_t(xx ^ 1), 0x18);
        const unsigned lx = kGf.log[xx], ly = kGf.log[yy0];
        for (unsigned v = 1; v < 256; ++v) {
            unsigned a = lx + kGf.log[v], b = ly + kGf.log[v];
            if (a >= 255) a -= 255;
            if (b >= 255) b -= 255;
            t.p[j][v] = uint16_t(kGf.exp[a] | (unsigned(kGf.exp[b]) << 8));
        }
    }
    return t;
}

constexpr Products kProducts = make_products();

// One parity kind: count codewords of the word matrix from the header, first term j0, stepping
// step1 bytes down a codeword (wrapping over the 1118 words for Q) and step2 to the next one.
void parity(uint8_t *s, uint32_t offs, uint32_t count, uint32_t j0, uint32_t step1, uint32_t step2) {
    uint32_t src = 0x0C, dst = kEccOffset + offs;
    const uint32_t srcmax = dst;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t base = src;
        uint16_t x = 0, y = 0;
        for (uint32_t j = j0; j <= 42; ++j) {
            x ^= kProducts.p[j][s[src + 0]];
            y ^= kProducts.p[j][s[src + 1]];
            src += step1;
            if (step1 == 2 * 44 && src >= srcmax) src -= 2 * 1118;
        }
        s[dst + 2 * count + 0] = uint8_t(x & 0xFF);
        s[dst + 0] = uint8_t(x >> 8);
        s[dst + 2 * count + 1] = uint8_t(y & 0xFF);
        s[dst + 1] = uint8_t(y >> 8);
        dst += 2;
        src = base + step2;
    }
}

void compute_parity(uint8_t *s) {
    parity(s, 0, 43, 19, 2 * 43, 2);
    parity(s, 43 * 4, 26, 0, 2 * 44, 2 * 43);
}

} // namespace

void regenerate(uint8_t sector[kRawBytes]) {
    std::memcpy(sector, kSync, sizeof kSync);
    const uint8_t mode = sector[15];
    if (mode == 1) {
        compute_parity(sector);
    } else if (mode == 2) {
        uint8_t header[4];
        std::memcpy(header, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
        compute_parity(sector);
        std::memcpy(sector + 12, header, 4);
    }
}

bool regenerable(const uint8_t sector[kRawBytes]) {
    if (sector[15] != 1 && sector[15] != 2) return false;
    uint8_t copy[kRawBytes];
    std::memcpy(copy, sector, kRawBytes);
    regenerate(copy);
    return std::memcmp(copy, sector, kRawBytes) == 0;
}

} // namespace cd_sector
