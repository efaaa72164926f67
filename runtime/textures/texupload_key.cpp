// Texupload keys: the validity rules, the two canonical spellings of a name, the parser of file
// names and alias keys, and the XXH3-64 hashes of VRAM words, rectangles and palettes that the
// names carry.
#include <bit>
#include <cstdio>
#include <cstring>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__)
// The library's dispatching entry points use the widest vector unit the processor has (AVX2
// where the baseline is SSE2): rectangles are hashed on every tracked upload.
#include <xxh_x86dispatch.h>
#endif

#include "texupload_pack.h"

namespace {

// XXH3 is fed at most this many halfwords at a time; the result does not depend on it.
constexpr size_t kHashPiece = 1024;

// Both tables are indexed by the key's kind and format numbers when a name is written, so their
// order must follow those constants.
const char *const kKindWords[2] = {"texupload", "texpage"};
const char *const kFormatWords[3] = {"P4", "P8", "C16"};

// Feeds halfwords to the state as little-endian bytes, in pieces; a little-endian host's own
// halfwords are those bytes already.
void feed(XXH3_state_t &state, const u16 *words, size_t count) {
    while (count > 0) {
        const size_t n = count < kHashPiece ? count : kHashPiece;
        if constexpr (std::endian::native == std::endian::little) {
            XXH3_64bits_update(&state, words, n * 2);
        } else {
            u8 bytes[kHashPiece * 2];
            for (size_t i = 0; i < n; ++i) {
                bytes[2 * i] = u8(words[i]);
                bytes[2 * i + 1] = u8(words[i] >> 8);
            }
            XXH3_64bits_update(&state, bytes, n * 2);
        }
        words += n;
        count -= n;
    }
}

// A decimal field of at most max, or false.
bool decimal(std::string_view field, u64 max, u64 &out) { return texupload::number(field, 10, max, out); }

// Exactly 16 digits are required, as names are written with leading zeros. Either letter case is
// read, though names are written in upper case.
bool hex16(std::string_view field, u64 &out) {
    return field.size() == 16 && texupload::number(field, 16, UINT64_MAX, out);
}

// Empty parts are kept, so a doubled separator shifts no field: "a--b" gives three parts with an
// empty one in the middle. The result has at least one part, and the parts point into text, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Reads a bare name or a file name into key, which is written only when everything has passed. C16
// names have 7 fields; P4 and P8 names have 10, the extra three being the palette hash and the two
// ends of the palette range.
bool parse(std::string_view name, TexuploadKey &key) {
    if (name.size() > TEXUPLOAD_NAME_MAX || name.find_first_of("/\\") != std::string_view::npos) return false;
    if (name.find('.') != std::string_view::npos) {
        if (!texupload::image_extension(name)) return false;
        // The name ends at its first dot although the extension is judged from the last one, so
        // "name.extra.png" reads as "name".
        name = name.substr(0, name.find('.'));
    }
    const std::vector<std::string_view> f = split(name, '-');
    if (f.size() != 7 && f.size() != 10) return false;
    TexuploadKey k{};
    if (f[0] == kKindWords[0]) {
        k.kind = TEXUPLOAD_KIND_UPLOAD;
    } else if (f[0] == kKindWords[1]) {
        k.kind = TEXUPLOAD_KIND_PAGE;
    } else {
        return false;
    }
    std::string_view format = f[1];
    // The length test lets "STP4" through as semi-transparent P4, while a bare "ST" keeps its text
    // and is refused as an unknown format.
    if (format.size() > 2 && format.substr(0, 2) == "ST") {
        k.semi_transparent = 1;
        format.remove_prefix(2);
    }
    if (format == "P4") {
        k.format = TEXUPLOAD_P4;
    } else if (format == "P8") {
        k.format = TEXUPLOAD_P8;
    } else if (format == "C16") {
        k.format = TEXUPLOAD_C16;
    } else {
        return false;
    }
    if (!hex16(f[2], k.hash)) return false;
    const bool c16 = k.format == TEXUPLOAD_C16;
    // The field count is tied to the format here, which keeps the f[i++] reads below in bounds:
    // C16 reads up to index 6, the others up to index 9.
    if (f.size() != (c16 ? 7u : 10u)) return false;
    size_t i = 3;
    if (!c16 && !hex16(f[i++], k.palette_hash)) return false;
    u64 ox = 0, oy = 0;
    if (!texupload::dimensions(f[i++], k.source_width, k.source_height)) return false;
    if (!decimal(f[i++], UINT16_MAX, ox) || !decimal(f[i++], UINT16_MAX, oy)) return false;
    k.offset_x = u16(ox);
    k.offset_y = u16(oy);
    if (!texupload::dimensions(f[i++], k.width, k.height)) return false;
    if (!c16) {
        // Only the first bound carries the letter P, as in "P3-9". Both must be below 256 to fit
        // the key's bytes.
        const std::string_view pmin = f[i++], pmax = f[i++];
        u64 lo = 0, hi = 0;
        if (pmin.empty() || pmin[0] != 'P' || !decimal(pmin.substr(1), UINT32_MAX, lo) || lo >= 256)
            return false;
        if (!decimal(pmax, UINT32_MAX, hi) || hi >= 256) return false;
        k.palette_min = u8(lo);
        k.palette_max = u8(hi);
    }
    // Fields that parse one by one may still contradict each other, such as a rectangle outside
    // its source, so the whole key is checked before it is handed out.
    if (!texupload_key_valid(&k)) return false;
    key = k;
    return true;
}

} // namespace

namespace texupload {

u32 texels_per_halfword(u8 format) { return format == TEXUPLOAD_P4 ? 4 : format == TEXUPLOAD_P8 ? 2 : 1; }

// An empty string is the answer for a key that is not valid or does not fit the buffer, so callers
// must test for it before building a path.
std::string stem(const TexuploadKey &key) {
    char buf[TEXUPLOAD_NAME_MAX];
    return texupload_format_name(&key, buf, sizeof buf) ? std::string(buf) : std::string();
}

bool image_extension(std::string_view path) {
    // The extension as std::filesystem sees it: from the last '.' of the last component, unless
    // that component is "." or ".." or begins with its only '.'.
    const size_t slash = path.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || file == "..") return false;
    std::string ext(file.substr(dot));
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Reads digits only: a sign, a space or a prefix such as "0x" makes it fail, as does an empty
// field. On failure out is left unchanged.
bool number(std::string_view field, int base, u64 max, u64 &out) {
    if (field.empty()) return false;
    u64 v = 0;
    for (const char c : field) {
        u64 d = 0;
        if (c >= '0' && c <= '9') {
            d = u64(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = u64(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = u64(c - 'A' + 10);
        } else {
            return false;
        }
        // The limit is tested before multiplying, so v cannot overflow even when max is
        // UINT64_MAX. With max 65535 and v 6553, digit 5 passes (65530 / 10 is 6553) and digit 6
        // fails (65529 / 10 is 6552).
        if (d > max || v > (max - d) / u64(base)) return false;
        v = v * u64(base) + d;
    }
    out = v;
    return true;
}

// Reads "64x256" as width and height. Zero on either side is refused, and a second "x" fails as a
// non-digit in the height. Both outputs are set only on success.
bool dimensions(std::string_view field, u16 &width, u16 &height) {
    const size_t x = field.find('x');
    if (x == std::string_view::npos) return false;
    u64 w = 0, h = 0;
    if (!number(field.substr(0, x), 10, UINT16_MAX, w) || !number(field.substr(x + 1), 10, UINT16_MAX, h))
        return false;
    if (w == 0 || h == 0) return false;
    width = u16(w);
    height = u16(h);
    return true;
}

} // namespace texupload

extern "C" {

// The rules shared by parsing and formatting, so a name that cannot be read back is not written
// either.
int texupload_key_valid(const TexuploadKey *key) {
    if (!key) return 0;
    const TexuploadKey &k = *key;
    if (k.kind > 1 || k.format > 2 || k.semi_transparent > 1) return 0;
    // The source is measured in VRAM halfwords, up to the full 1024x512, whereas the offset and
    // width below are in texels.
    if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return 0;
    if (k.width == 0 || k.height == 0) return 0;
    const u32 tph = texupload::texels_per_halfword(k.format);
    // The rectangle must start and end on whole halfwords: multiples of 4 texels for P4 and of 2
    // for P8.
    if (tph > 1 && (k.offset_x % tph != 0 || k.width % tph != 0)) return 0;
    // The source width is converted to texels first: 16 halfwords of P4 hold 64 texels, so offset
    // 32 with width 32 just fits.
    if (u32(k.offset_x) + k.width > u32(k.source_width) * tph) return 0;
    if (u32(k.offset_y) + k.height > k.source_height) return 0;
    if (k.kind == TEXUPLOAD_KIND_PAGE) {
        static const u16 kPageWidth[3] = {64, 128, 256};
        if (k.source_height != 256 || k.source_width != kPageWidth[k.format]) return 0;
        if (u32(k.offset_x) + k.width > 256) return 0;
    }
    // Without a palette its three fields must be zero, because a C16 name has no place for them
    // and they would be lost in writing.
    if (k.format == TEXUPLOAD_C16) {
        if (k.palette_hash != 0 || k.palette_min != 0 || k.palette_max != 0) return 0;
    } else {
        if (k.palette_max < k.palette_min) return 0;
        if (k.format == TEXUPLOAD_P4 && k.palette_max >= 16) return 0;
    }
    return 1;
}

// Splitting the name allocates memory, so an exception is caught here and reported as 0. The key
// is left as it was on failure.
int texupload_parse_name(const char *name, TexuploadKey *key) {
    if (!name || !key) return 0;
    try {
        return parse(std::string_view(name), *key) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int texupload_format_name(const TexuploadKey *key, char *buf, size_t size) {
    // The validity check also protects the word tables, which are indexed by kind and format
    // below.
    if (!key || !buf || size == 0 || !texupload_key_valid(key)) return 0;
    const TexuploadKey &k = *key;
    const char *st = k.semi_transparent ? "ST" : "";
    int n = 0;
    if (k.format == TEXUPLOAD_C16) {
        n = std::snprintf(buf, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kKindWords[k.kind], st,
                          kFormatWords[k.format], static_cast<unsigned long long>(k.hash),
                          unsigned(k.source_width), unsigned(k.source_height), unsigned(k.offset_x),
                          unsigned(k.offset_y), unsigned(k.width), unsigned(k.height));
    } else {
        n = std::snprintf(buf, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kKindWords[k.kind],
                          st, kFormatWords[k.format], static_cast<unsigned long long>(k.hash),
                          static_cast<unsigned long long>(k.palette_hash), unsigned(k.source_width),
                          unsigned(k.source_height), unsigned(k.offset_x), unsigned(k.offset_y),
                          unsigned(k.width), unsigned(k.height), unsigned(k.palette_min),
                          unsigned(k.palette_max));
    }
    // snprintf returns the length it wanted, without the terminator. A value equal to size
    // therefore means the text was cut, and it counts as failure even though buf holds part of it.
    return n >= 0 && size_t(n) < size ? 1 : 0;
}

// Refused input gives 0, but a count of zero is accepted, even with a null pointer, and gives the
// XXH3 hash of empty input.
u64 texupload_hash_words_le(const u16 *words, size_t count) {
    if (count > TEXUPLOAD_VRAM_HALFWORDS || (!words && count != 0)) return 0;
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    if (count) feed(state, words, count);
    return XXH3_64bits_digest(&state);
}

// The hash is that of the rectangle's rows packed end to end, so it equals texupload_hash_words_le
// over the same texels copied out without gaps. Input outside VRAM or without area gives 0.
u64 texupload_hash_rect(const u16 *vram, size_t vram_halfwords, u16 x, u16 y, u16 w, u16 h) {
    if (!vram || vram_halfwords < TEXUPLOAD_VRAM_HALFWORDS || w == 0 || h == 0) return 0;
    if (u32(x) + w > 1024 || u32(y) + h > 512) return 0;
    // Rows laid end to end in memory, or a small rectangle gathered on the stack, hash in one
    // call: the same value as the streaming state gives, without its setup.
    if constexpr (std::endian::native == std::endian::little) {
        const u16 *first = vram + size_t(y) * 1024 + x;
        // Width 1024 implies x is 0 after the check above, so the rows follow each other in memory
        // with no gap; a single row has none to begin with.
        if (h == 1 || w == 1024) return XXH3_64bits(first, size_t(w) * h * 2);
        // A 32x32 rectangle just fits the stack buffer, while 64x32 goes through the streaming
        // state below.
        if (size_t(w) * h <= kHashPiece) {
            u16 words[kHashPiece];
            for (u32 row = 0; row < h; ++row)
                std::memcpy(words + size_t(row) * w, first + size_t(row) * 1024, size_t(w) * 2);
            return XXH3_64bits(words, size_t(w) * h * 2);
        }
    }
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    for (u32 row = y; row < u32(y) + h; ++row)
        feed(state, vram + size_t(row) * 1024 + x, w);
    return XXH3_64bits_digest(&state);
}

// Hashes a palette straight from VRAM, with the count rules the dump uses, so the result can be
// compared with a name's palette hash. C16, a reversed range or a start outside VRAM gives 0.
u64 texupload_palette_hash(const u16 *vram, size_t vram_halfwords, u16 clut_x, u16 clut_y, u8 format,
                           u8 palette_min, u8 palette_max) {
    if (format > TEXUPLOAD_P8 || palette_max < palette_min || clut_x >= 1024) return 0;
    const u32 whole = format == TEXUPLOAD_P4 ? 16 : 256;
    const bool full = palette_min == 0 && palette_max == whole - 1;
    // The range sets only the number of colours, and reading starts at clut_x: 3 to 9 hashes the
    // first 7 colours.
    u32 count = full ? whole : u32(palette_max) - palette_min + 1;
    // A palette running off the right edge is cut there, as record_usage does: 256 colours from
    // clut_x 1008 become 16. Without this, texupload_hash_rect would refuse the row and return 0.
    if (count > 1024u - clut_x) count = 1024u - clut_x;
    return texupload_hash_rect(vram, vram_halfwords, clut_x, clut_y, u16(count), 1);
}

} // extern "C"
