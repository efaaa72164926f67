// The replacement-image decoder: the container by its first bytes, the header through stb_image
// (PNG, JPEG) or libwebp, the limits on size, sides, pixels and the caller's budget in 64-bit
// arithmetic, and the decode to RGBA8. stb_image runs under an allocation ceiling derived from
// the header, libwebp decodes into a buffer of ours.
#include <algorithm>
#include <cstring>
#include <new>

#include <webp/decode.h>

#include "texture_image.h"
#include "texture_stb.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A header read needs little: stb_image's JPEG state is the largest allocation it makes.
constexpr uint64_t kProbeCeiling = 1u << 20;
// What every decode may use beyond its shape's needs (tables, state, small images).
constexpr uint64_t kCeilingSlack = 1u << 20;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// stb_image's Huffman table reader trusts a table's sixteen code counts, and more than 256 codes
// in all write past its arrays. Reads the table segment whose length field is at p as stb_image
// does (zeros past the end); true when a table holds too many codes, else next is where it ends.
bool jpeg_table_overflows(const uint8_t *data, size_t size, size_t p, size_t &next) {
    const auto byte = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0; };
    int64_t left = int64_t(byte(p) << 8 | byte(p + 1)) - 2;
    p += 2;
    while (left > 0) {
        const uint32_t q = byte(p);
        if ((q >> 4) > 1 || (q & 15) > 3) break; // refused by stb_image itself
        uint32_t codes = 0;
        for (size_t i = 1; i <= 16; ++i)
            codes += byte(p + i);
        if (codes > 256) return true;
        p += 17 + codes;
        left -= 17 + int64_t(codes);
    }
    next = p;
    return false;
}

enum class JpegTables { sound, bad_in_header, bad_after_header };

// Finds a table stb_image would overflow on. The header, up to the frame marker, is walked as
// stb_image walks it; past the frame every table marker is checked wherever it lies, since where
// stb_image looks for the next marker after a scan depends on the scan's data.
JpegTables jpeg_tables(const uint8_t *data, size_t size) {
    size_t p = 2;
    while (p < size) {
        if (data[p] != 0xFF) {
            ++p; // stb_image looks for the next marker one byte at a time
            continue;
        }
        while (p < size && data[p] == 0xFF)
            ++p;
        if (p >= size) return JpegTables::sound;
        const uint8_t marker = data[p++];
        if (marker == 0xC4) {
            size_t next = p;
            if (jpeg_table_overflows(data, size, p, next)) return JpegTables::bad_in_header;
            p = next;
        } else if (marker >= 0xC0 && marker <= 0xC2) {
            break;
        } else {
            // Any other segment stb_image reads whole by its length, or refuses.
            if (p + 1 >= size) return JpegTables::sound;
            const size_t length = size_t(data[p]) << 8 | data[p + 1];
            if (length < 2) return JpegTables::sound;
            p += length;
        }
    }
    for (; p + 1 < size; ++p) {
        size_t next = 0;
        if (data[p] == 0xFF && data[p + 1] == 0xC4 && jpeg_table_overflows(data, size, p + 2, next))
            return JpegTables::bad_after_header;
    }
    return JpegTables::sound;
}

// stb_image copies an empty IDAT chunk that comes before any image data to a buffer it has not
// made yet (a null pointer). Where a PNG has such chunks, they are left out of a copy that stb_image
// reads instead; empty chunks carry nothing, so the image stays the same.
bool png_without_leading_empty_idat(const uint8_t *data, size_t size, std::vector<uint8_t> &copy) {
    std::vector<size_t> empty;
    for (uint64_t p = 8; p + 12 <= size;) {
        const uint32_t length = be32(data + p);
        const bool idat = std::memcmp(data + p + 4, "IDAT", 4) == 0;
        if (idat && length != 0) break;
        if (idat) empty.push_back(size_t(p));
        if (std::memcmp(data + p + 4, "IEND", 4) == 0) break;
        p += 12 + uint64_t(length);
    }
    if (empty.empty()) return false;
    copy.reserve(size - 12 * empty.size());
    size_t from = 0;
    for (const size_t at : empty) {
        copy.insert(copy.end(), data + from, data + at);
        from = at + 12;
    }
    copy.insert(copy.end(), data + from, data + size);
    return true;
}

// The shared check of both operations: kind and size, or the reason.
bool check(const uint8_t *data, size_t size, uint64_t budget, TextureImageProbe &probe, std::string &err) {
    probe = TextureImageProbe{};
    if (!data || size == 0) {
        err = "texture image is empty";
        return false;
    }
    if (size > kTextureImageMaxEncoded) {
        err = "texture image exceeds 64 MiB encoded limit";
        return false;
    }
    int w = 0, h = 0, kind = 0;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        kind = TEXTURE_IMAGE_PNG;
        if (!texture_stb::info(data, size, kProbeCeiling, w, h)) {
            err = "malformed PNG texture image header";
            return false;
        }
    } else if (size < 2) {
        err = "texture image must be PNG, JPEG, or WebP";
        return false;
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        kind = TEXTURE_IMAGE_JPEG;
        if (jpeg_tables(data, size) == JpegTables::bad_in_header ||
            !texture_stb::info(data, size, kProbeCeiling, w, h)) {
            err = "malformed JPEG texture image header";
            return false;
        }
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        kind = TEXTURE_IMAGE_WEBP;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
            err = "malformed WebP texture image header";
            return false;
        }
        if (features.has_animation) {
            err = "animated WebP texture images are unsupported";
            return false;
        }
        w = features.width;
        h = features.height;
    } else {
        err = "texture image must be PNG, JPEG, or WebP";
        return false;
    }
    if (w < 1 || h < 1 || uint32_t(w) > kTextureImageMaxSide || uint32_t(h) > kTextureImageMaxSide) {
        err = "texture image dimensions exceed 8192 pixels per side";
        return false;
    }
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (pixels > kTextureImageMaxPixels || budget < pixels * 4) {
        err = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
        return false;
    }
    probe = TextureImageProbe{w, h, kind};
    return true;
}

// The ceiling of a PNG decode from its IHDR, which stb_image has already read once; a header it
// accepted always has one, and anything odd gets the most demanding shape.
uint64_t png_ceiling(const uint8_t *data, size_t size, uint32_t w, uint32_t h) {
    if (size >= 33 && std::memcmp(data + 12, "IHDR", 4) == 0)
        return texture_image_png_ceiling(be32(data + 16), be32(data + 20), data[24], data[25], data[28],
                                         size);
    return texture_image_png_ceiling(w, h, 16, 6, 1, size);
}

} // namespace

uint64_t texture_image_png_ceiling(uint32_t width, uint32_t height, uint32_t depth, uint32_t colour_type,
                                   uint32_t interlace, uint64_t encoded) {
    // Samples per pixel as stored; a palette image stores one index.
    uint64_t n = 4;
    switch (colour_type) {
    case 0:
        n = 1;
        break;
    case 2:
        n = 3;
        break;
    case 3:
        n = 1;
        break;
    case 4:
        n = 2;
        break;
    default:
        break;
    }
    const uint64_t d = depth == 0 || depth > 16 ? 16 : depth;
    const uint64_t s = d == 16 ? 2 : 1;
    const uint64_t w = width, h = height;
    const uint64_t px = w * h, rgba = px * 4;
    // The inflated rows with their filter bytes; stb_image sizes its buffer for a plain image and
    // doubles it when an interlaced one's seven passes need more.
    const uint64_t raw = h * ((w * n * d + 7) / 8 + 1);
    const uint64_t expanded = interlace ? 2 * raw : raw;
    const uint64_t out = px * (colour_type == 3 ? 1 : std::min<uint64_t>(n + 1, 4)) * s;
    // While inflating: the gathered IDAT data (grown by doubling) and the output. While
    // unfiltering: the output and the image (with the whole de-interlaced one beside a pass, and
    // the palette's expansion). While converting to 8-bit RGBA: both sides of each conversion.
    const uint64_t inflate = 2 * encoded + expanded;
    const uint64_t build = expanded + out * (interlace ? 2 : 1) + (colour_type == 3 ? rgba : 0);
    const uint64_t convert = s == 2 ? std::max(out + 2 * rgba, 3 * rgba) : out + rgba;
    return std::max({inflate, build, convert}) + kCeilingSlack;
}

bool texture_image_probe(const uint8_t *data, size_t size, uint64_t budget, TextureImageProbe &probe,
                         std::string &err) {
    err.clear();
    try {
        return check(data, size, budget, probe, err);
    } catch (...) {
        probe = TextureImageProbe{};
        err = "texture image allocation failed";
        return false;
    }
}

bool texture_image_decode(const uint8_t *data, size_t size, uint64_t budget, DecodedTextureImage &image,
                          std::string &err) {
    image.width = image.height = 0;
    std::vector<uint8_t>().swap(image.pixels);
    err.clear();
    try {
        TextureImageProbe probe{};
        if (!check(data, size, budget, probe, err)) return false;
        const uint32_t w = uint32_t(probe.width), h = uint32_t(probe.height);
        const size_t bytes = size_t(uint64_t(w) * h * 4);
        std::vector<uint8_t> pixels;
        if (probe.kind == TEXTURE_IMAGE_WEBP) {
            pixels.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, int(w * 4))) {
                err = "malformed WebP texture image payload";
                return false;
            }
        } else {
            // A JPEG holds its components, their coefficients (progressive) and the output at
            // once: at most four components of two bytes and one beside four output bytes.
            const uint64_t ceiling = probe.kind == TEXTURE_IMAGE_PNG ? png_ceiling(data, size, w, h)
                                                                     : 5 * uint64_t(bytes) + kCeilingSlack;
            std::vector<uint8_t> copy;
            if (probe.kind == TEXTURE_IMAGE_PNG && png_without_leading_empty_idat(data, size, copy)) {
                data = copy.data();
                size = copy.size();
            }
            int dw = 0, dh = 0;
            if ((probe.kind == TEXTURE_IMAGE_JPEG && jpeg_tables(data, size) != JpegTables::sound) ||
                !texture_stb::load_rgba(data, size, ceiling, dw, dh, pixels)) {
                err = "malformed PNG/JPEG texture image payload";
                return false;
            }
            if (uint32_t(dw) != w || uint32_t(dh) != h) {
                err = "texture dimensions changed during decode";
                return false;
            }
        }
        image.width = w;
        image.height = h;
        image.pixels = std::move(pixels);
        return true;
    } catch (...) {
        image.width = image.height = 0;
        std::vector<uint8_t>().swap(image.pixels);
        err = "texture image allocation failed";
        return false;
    }
}

TextureImageAllocStats texture_image_alloc_stats() { return texture_stb::last_stats(); }
