// The system's one PNG encoder: 8-bit RGB or RGBA, no compression. The zlib stream is built in one
// buffer in a single pass (filter bytes, stored-block headers and the Adler-32 together), so the
// whole image is copied once and checksummed twice (Adler-32 over the filtered bytes, the chunk's
// CRC-32 through the core's CRC) before anything reaches the stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/hash.h"
#include "present.h"

namespace {

constexpr u64 kStoredBlockMax = 65535; // a stored deflate block holds at most this much
constexpr u64 kChunkMax = 0x7FFFFFFFu; // a chunk's length field is at most 2^31 - 1
constexpr u32 kAdlerMod = 65521;
constexpr size_t kAdlerRun = 5552; // longest run whose sums cannot overflow 32 bits
const u8 kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool s_fail_next_alloc = false;

void put_be32(u8 *p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

// Adler-32 state carried across the pieces of the filtered image as they are copied. Within a run
// short enough for 32-bit sums, 16 bytes at a time: a byte at position i of a group feeds `b` once
// for each of the 16 - i updates left in the group, and the group's sum feeds it 16 times per later
// group.
struct Adler {
    u32 a = 1, b = 0;
    void update(const u8 *p, size_t n) {
        while (n > 0) {
            size_t run = n < kAdlerRun ? n : kAdlerRun;
            n -= run;
#if defined(__SSE2__)
            const size_t groups = run / 16;
            if (groups > 0) {
                const __m128i zero = _mm_setzero_si128();
                const __m128i w_hi = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
                const __m128i w_lo = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
                __m128i sum = zero, prefix = zero, weighted = zero;
                for (size_t g = 0; g < groups; ++g, p += 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                    prefix = _mm_add_epi64(prefix, sum);
                    sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
                    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_hi));
                    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_lo));
                }
                alignas(16) u64 s2[2], p2[2];
                alignas(16) u32 w4[4];
                _mm_store_si128(reinterpret_cast<__m128i *>(s2), sum);
                _mm_store_si128(reinterpret_cast<__m128i *>(p2), prefix);
                _mm_store_si128(reinterpret_cast<__m128i *>(w4), weighted);
                const u64 bytes = groups * 16;
                const u64 nb = u64(b) + bytes * a + 16 * (p2[0] + p2[1]) + w4[0] + w4[1] + w4[2] + w4[3];
                a = static_cast<u32>((a + s2[0] + s2[1]) % kAdlerMod);
                b = static_cast<u32>(nb % kAdlerMod);
                run -= bytes;
            }
#endif
            while (run--) {
                a += *p++;
                b += a;
            }
            a %= kAdlerMod;
            b %= kAdlerMod;
        }
    }
    u32 value() const { return (b << 16) | a; }
};

// Copies filtered bytes into the stream, opening a stored block every 65,535 bytes.
struct StoredWriter {
    u8 *out;
    u64 left; // filtered bytes still to come
    u64 room; // bytes left in the open block
    Adler adler;

    void open_block() {
        const u64 len = left < kStoredBlockMax ? left : kStoredBlockMax;
        *out++ = left == len ? 1 : 0; // BFINAL on the last, type 00 stored
        out[0] = static_cast<u8>(len);
        out[1] = static_cast<u8>(len >> 8);
        out[2] = static_cast<u8>(~len);
        out[3] = static_cast<u8>(~len >> 8);
        out += 4;
        room = len;
    }
    void put(const u8 *p, u64 n) {
        adler.update(p, n);
        while (n > 0) {
            if (room == 0) open_block();
            const u64 take = n < room ? n : room;
            memcpy(out, p, take);
            out += take;
            p += take;
            n -= take;
            room -= take;
            left -= take;
        }
    }
};

} // namespace

extern "C" {

void png_fail_next_alloc_for_test(int fail) { s_fail_next_alloc = fail != 0; }

int png_chunk(FILE *file, const char type[4], const u8 *data, u32 length) {
    u8 head[8];
    put_be32(head, length);
    memcpy(head + 4, type, 4);
    u32 crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
    if (length) crc = crc32_update(crc, data, length);
    u8 tail[4];
    put_be32(tail, ~crc);
    fwrite(head, 1, sizeof head, file);
    if (length) fwrite(data, 1, length, file);
    return static_cast<int>(fwrite(tail, sizeof tail, 1, file));
}

int png_write_channels(FILE *file, const u8 *pixels, u32 width, u32 height, u32 channels) {
    if (!file || !pixels || width == 0 || height == 0 || (channels != 3 && channels != 4)) return 0;
    const u64 row = static_cast<u64>(width) * channels;
    const u64 filtered = static_cast<u64>(height) * (row + 1);
    const u64 blocks = (filtered + kStoredBlockMax - 1) / kStoredBlockMax;
    const u64 stream = 2 + filtered + 5 * blocks + 4;
    if (stream > kChunkMax) return 0;

    u8 *z = nullptr;
    if (!s_fail_next_alloc) z = static_cast<u8 *>(malloc(stream));
    s_fail_next_alloc = false;
    if (!z) return 0;

    z[0] = 0x78; // deflate, 32 KiB window, fastest level; 0x7801 is a multiple of 31
    z[1] = 0x01;
    StoredWriter w{z + 2, filtered, 0, {}};
    static const u8 kFilterNone = 0;
    for (u32 y = 0; y < height; ++y) {
        w.put(&kFilterNone, 1);
        w.put(pixels + y * row, row);
    }
    put_be32(w.out, w.adler.value());

    u8 ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;
    ihdr[9] = channels == 4 ? 6 : 2;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;

    fwrite(kSignature, 1, sizeof kSignature, file);
    png_chunk(file, "IHDR", ihdr, sizeof ihdr);
    png_chunk(file, "IDAT", z, static_cast<u32>(stream));
    png_chunk(file, "IEND", nullptr, 0);
    free(z);
    return ferror(file) ? 0 : 1;
}

int png_write_rgb(FILE *file, const u8 *pixels, u32 width, u32 height) {
    return png_write_channels(file, pixels, width, height, 3);
}

int png_encode_rgb(const u8 *pixels, u32 width, u32 height, u8 **out, size_t *size) {
    return png_encode_channels(pixels, width, height, 3, out, size);
}

int png_encode_channels(const u8 *pixels, u32 width, u32 height, u32 channels, u8 **out, size_t *size) {
    char *mem = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&mem, &len);
    if (!f) return 0;
    const int encoded = png_write_channels(f, pixels, width, height, channels);
    if (std::fclose(f) != 0 || !encoded) {
        std::free(mem);
        return 0;
    }
    *out = reinterpret_cast<u8 *>(mem);
    *size = len;
    return 1;
}

} // extern "C"
