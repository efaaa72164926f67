// CRC-32 (reflected polynomial 0xEDB88320, slicing by 8) and SHA-256, the program's own, with a
// file hasher that streams 1 MiB chunks. The CRC tables are built by the compiler, so there is no
// first-use initialisation for two threads to race on.
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/hash.h"
#include "platform.h"

// [SECTION] CRC-32 ------------------------------------------------------------------------------

namespace {

// tables[0] is the byte table of the reflected polynomial; tables[k] advances a byte that sits k
// positions further from the end of an 8-byte group, so eight lookups consume the group at once.
struct Crc32Tables {
    u32 t[8][256];
};

constexpr Crc32Tables make_crc32_tables() {
    Crc32Tables tab{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tab.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (u32 i = 0; i < 256; ++i) {
            const u32 prev = tab.t[k - 1][i];
            tab.t[k][i] = (prev >> 8) ^ tab.t[0][prev & 0xFF];
        }
    return tab;
}

} // namespace

static constexpr Crc32Tables s_table8 = make_crc32_tables();
static constexpr const u32 (&s_table)[256] = s_table8.t[0];

static_assert(s_table[1] == 0x77073096u && s_table[255] == 0x2D02EF8Du, "IEEE 802.3 byte table");

static u32 crc32_table_update(u32 crc, const u8 *data, size_t len) {
    const auto &T = s_table8.t;
    while (len >= 8) {
        crc = T[7][(crc ^ data[0]) & 0xFF] ^ T[6][((crc >> 8) ^ data[1]) & 0xFF] ^
              T[5][((crc >> 16) ^ data[2]) & 0xFF] ^ T[4][(crc >> 24) ^ data[3]] ^ T[3][data[4]] ^
              T[2][data[5]] ^ T[1][data[6]] ^ T[0][data[7]];
        data += 8;
        len -= 8;
    }
    while (len--)
        crc = (crc >> 8) ^ s_table[(crc ^ *data++) & 0xFF];
    return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PSX_CRC32_CLMUL 1
#include <immintrin.h>

// Carry-less multiply folding: four 16-byte lanes are folded 64 bytes forward per step with
// x^(4*128+32) and x^(4*128-32) mod P, merged into one lane, and that lane is folded 16 bytes at a
// time. The folded 16 bytes are congruent to everything they stand for, so the table finishes
// them and the tail exactly, with no Barrett step to get wrong.
#define PSX_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

PSX_CLMUL_TARGET static inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

PSX_CLMUL_TARGET static inline __m128i load(const u8 *q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

PSX_CLMUL_TARGET static u32 crc32_clmul_update(u32 crc, const u8 *p, size_t len) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);

    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        x0 = fold(x0, k1k2, load(p));
        x1 = fold(x1, k1k2, load(p + 16));
        x2 = fold(x2, k1k2, load(p + 32));
        x3 = fold(x3, k1k2, load(p + 48));
        p += 64;
        len -= 64;
    }
    __m128i x = fold(fold(fold(x0, k3k4, x1), k3k4, x2), k3k4, x3);
    while (len >= 16) {
        x = fold(x, k3k4, load(p));
        p += 16;
        len -= 16;
    }
    alignas(16) u8 rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), x);
    return crc32_table_update(crc32_table_update(0, rest, 16), p, len);
}

static bool crc32_has_clmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

extern "C" u32 crc32_update(u32 crc, const u8 *data, size_t len) {
#ifdef PSX_CRC32_CLMUL
    if (len >= 128 && crc32_has_clmul()) return crc32_clmul_update(crc, data, len);
#endif
    return crc32_table_update(crc, data, len);
}

extern "C" u32 crc32_compute(const u8 *data, size_t len) { return ~crc32_update(0xFFFFFFFFu, data, len); }

// [SECTION] SHA-256 -----------------------------------------------------------------------------

static constexpr u32 s_sha256_k[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

static constexpr u32 s_sha256_init[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

static inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

static inline u32 load_be32(const u8 *p) {
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3];
}

static inline void store_be32(u8 *p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

// One compression of a 64-byte block into the state.
static void block(u32 state[8], const u8 *p) {
    u32 w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const u32 t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + s_sha256_k[i] + w[i];
        const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

extern "C" void psx_sha256_init(PsxSha256Ctx *ctx) {
    std::memcpy(ctx->state, s_sha256_init, sizeof ctx->state);
    ctx->total = 0;
    ctx->buffered = 0;
}

// The 64-byte block buffering and the padding both SHA digests share: Ctx has state, total,
// buffer and buffered; Block compresses one block into the state.
template <typename Ctx, typename Block> void md_update(Ctx *ctx, const u8 *data, u64 len, Block block) {
    if (len == 0) return; // data may be null then
    ctx->total += len;
    if (ctx->buffered) {
        const u64 take = len < 64 - ctx->buffered ? len : 64 - ctx->buffered;
        std::memcpy(ctx->buffer + ctx->buffered, data, (size_t)take);
        ctx->buffered += take;
        data += take;
        len -= take;
        if (ctx->buffered < 64) return;
        block(ctx->state, ctx->buffer);
        ctx->buffered = 0;
    }
    for (; len >= 64; data += 64, len -= 64)
        block(ctx->state, data);
    if (len) std::memcpy(ctx->buffer, data, (size_t)len);
    ctx->buffered = len;
}

template <size_t Words, typename Ctx, typename Block> void md_final(Ctx *ctx, u8 *out, Block block) {
    // The 0x80 marker and the 8-byte length must fit after the buffered bytes: 56 or more
    // buffered bytes push the length into a second block.
    u8 tail[128] = {};
    const size_t n = (size_t)ctx->buffered;
    std::memcpy(tail, ctx->buffer, n);
    tail[n] = 0x80;
    const size_t len = n < 56 ? 64 : 128;
    const u64 bits = ctx->total * 8;
    for (int i = 0; i < 8; ++i)
        tail[len - 1 - i] = (u8)(bits >> (8 * i));
    block(ctx->state, tail);
    if (len == 128) block(ctx->state, tail + 64);
    for (size_t i = 0; i < Words; ++i)
        store_be32(out + 4 * i, ctx->state[i]);
}

extern "C" void psx_sha256_update(PsxSha256Ctx *ctx, const u8 *data, u64 len) { md_update(ctx, data, len, block); }

extern "C" void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]) { md_final<8>(ctx, out, block); }

extern "C" void psx_sha256_compute(const u8 *data, u64 len, u8 out[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, len);
    psx_sha256_final(&ctx, out);
}

// [SECTION] SHA-1 -------------------------------------------------------------------------------

static void sha1_block(u32 state[5], const u8 *p) {
    u32 w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    for (int i = 16; i < 80; ++i) {
        const u32 x = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
        w[i] = (x << 1) | (x >> 31);
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        u32 f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const u32 t = ((a << 5) | (a >> 27)) + f + e + k + w[i];
        e = d;
        d = c;
        c = (b << 30) | (b >> 2);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

extern "C" void psx_sha1_init(PsxSha1Ctx *ctx) {
    static constexpr u32 kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::memcpy(ctx->state, kInit, sizeof ctx->state);
    ctx->total = 0;
    ctx->buffered = 0;
}

extern "C" void psx_sha1_update(PsxSha1Ctx *ctx, const u8 *data, u64 len) { md_update(ctx, data, len, sha1_block); }

extern "C" void psx_sha1_final(PsxSha1Ctx *ctx, u8 out[20]) { md_final<5>(ctx, out, sha1_block); }

extern "C" void psx_sha1_compute(const u8 *data, u64 len, u8 out[20]) {
    PsxSha1Ctx ctx;
    psx_sha1_init(&ctx);
    psx_sha1_update(&ctx, data, len);
    psx_sha1_final(&ctx, out);
}

// [SECTION] File hashing ------------------------------------------------------------------------

static constexpr size_t kFileChunk = 0x100000;

// path is UTF-8, as every path on this platform. A file that exists but cannot be read to its end
// (a folder, a FIFO, an I/O error) is 2, never a digest of what happened to be read.
extern "C" int psx_sha256_file(const char *path, u8 out[32]) {
    if (!path) return 1;
    std::string why;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    const int fd = Velkaroth::platform::open_regular_file(path, why, &status);
    if (fd < 0) return status == Velkaroth::platform::ReadStatus::not_found ? 1 : 2;
    std::unique_ptr<u8[]> chunk(new (std::nothrow) u8[kFileChunk]());
    if (!chunk) {
        ::close(fd);
        return 2;
    }
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), kFileChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return 2;
        }
        if (got == 0) break;
        psx_sha256_update(&ctx, chunk.get(), (u64)got);
    }
    ::close(fd);
    psx_sha256_final(&ctx, out);
    return 0;
}
