// Patch files applied to a ROM in memory: IPS and its 32-bit-offset form, and BPS with its three
// CRC-32 checks. Patches come from anywhere, so every length, offset and count is checked before
// it is used, the output is bounded before anything is allocated, and a refusal leaves nothing
// allocated and the outputs untouched.
#include <cstdlib>
#include <cstring>

#include "launcher_services.h"

namespace {

// The largest image the launcher accepts; a patch asking for more is a hostile or broken file.
constexpr size_t kMaxOutput = size_t{1} << 30;
constexpr size_t kIpsFirstCapacity = 4096;

void *(*s_realloc_hook)(void *, size_t) = nullptr;

void *grow(void *p, size_t n) { return s_realloc_hook ? s_realloc_hook(p, n) : std::realloc(p, n); }

u32 be16(const u8 *p) { return u32{p[0]} << 8 | p[1]; }
u32 be24(const u8 *p) { return u32{p[0]} << 16 | u32{p[1]} << 8 | p[2]; }
u32 be32(const u8 *p) { return u32{p[0]} << 24 | be24(p + 1); }
u32 le32(const u8 *p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }

// Capacity covering end: doubled from cap (or the first capacity), never past the output bound.
size_t ips_capacity(size_t cap, size_t end) {
    size_t c = cap ? cap : kIpsFirstCapacity;
    while (c < end) {
        if (c > kMaxOutput / 2) return end;
        c *= 2;
    }
    return c;
}

// Adds a BPS relative offset (lowest bit the sign) to rel; false when the sum leaves i64.
bool add_relative(i64 &rel, u64 coded) {
    const i64 magnitude = static_cast<i64>(coded >> 1);
    return !__builtin_add_overflow(rel, (coded & 1) ? -magnitude : magnitude, &rel);
}

// Repeats out[from, at) into out[at, at + n), as a byte-by-byte copy would when the ranges overlap:
// the copied stretch is periodic, so it doubles from the bytes already written.
void target_copy(u8 *out, size_t from, size_t at, size_t n) {
    while (n) {
        const size_t chunk = at - from < n ? at - from : n;
        std::memcpy(out + at, out + from, chunk);
        at += chunk;
        n -= chunk;
    }
}

} // namespace

extern "C" {

void rom_patch_set_realloc_for_test(void *(*hook)(void *, size_t)) { s_realloc_hook = hook; }

int ips_detect_format(const uint8_t *patch, size_t size) {
    if (!patch || size < 4) return 0;
    if (size >= 5 && std::memcmp(patch, "PATCH", 5) == 0) return ROM_PATCH_IPS;
    if (size >= 5 && std::memcmp(patch, "IPS32", 5) == 0) return ROM_PATCH_IPS32;
    if (std::memcmp(patch, "BPS1", 4) == 0) return ROM_PATCH_BPS;
    return 0;
}

bool ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
               uint8_t **out, size_t *out_size) {
    if (!out || !out_size || (!source && source_size) || !patch || patch_size < 5) return false;
    const int format = ips_detect_format(patch, patch_size);
    if (format != ROM_PATCH_IPS && format != ROM_PATCH_IPS32) return false;
    const bool wide = format == ROM_PATCH_IPS32;
    const char *marker = wide ? "EEOF" : "EOF";
    const size_t marker_len = wide ? 4 : 3, offset_len = wide ? 4 : 3;
    if (patch_size < 5 + marker_len || source_size > kMaxOutput) return false;

    size_t cap = source_size ? source_size : kIpsFirstCapacity;
    u8 *buf = static_cast<u8 *>(grow(nullptr, cap));
    if (!buf) return false;
    if (source_size) std::memcpy(buf, source, source_size);
    size_t len = source_size, pos = 5;
    for (;;) {
        const size_t left = patch_size - pos;
        if (left >= marker_len && std::memcmp(patch + pos, marker, marker_len) == 0) break;
        if (left < offset_len + 2) goto refuse;
        const size_t offset = wide ? be32(patch + pos) : be24(patch + pos);
        const size_t size = be16(patch + pos + offset_len);
        pos += offset_len + 2;
        const u8 *data = nullptr;
        size_t count = size;
        int fill = 0;
        if (size) {
            if (patch_size - pos < size) goto refuse;
            data = patch + pos;
            pos += size;
        } else {
            if (patch_size - pos < 3) goto refuse;
            count = be16(patch + pos);
            fill = patch[pos + 2];
            pos += 3;
        }
        const size_t end = offset + count;
        if (end > kMaxOutput) goto refuse;
        if (end > cap) {
            const size_t want = ips_capacity(cap, end);
            u8 *bigger = static_cast<u8 *>(grow(buf, want));
            if (!bigger) goto refuse;
            buf = bigger;
            cap = want;
        }
        if (end > len) {
            std::memset(buf + len, 0, end - len);
            len = end;
        }
        if (data)
            std::memcpy(buf + offset, data, count);
        else
            std::memset(buf + offset, fill, count);
        // A patch cut right after a whole record, before its end marker, still applies.
        if (patch_size - pos < marker_len) break;
    }
    *out = buf;
    *out_size = len;
    return true;
refuse:
    std::free(buf);
    return false;
}

bool bps_read_number(const uint8_t *patch, size_t body_end, BpsState *state, uint64_t *value) {
    if (!patch || !state || !value) return false;
    u64 v = 0, shift = 1;
    size_t pos = state->pos;
    for (int i = 0; i < 10; ++i) {
        if (pos >= body_end) return false;
        const u8 b = patch[pos++];
        u64 part;
        if (__builtin_mul_overflow(u64{b & 0x7Fu}, shift, &part) || __builtin_add_overflow(v, part, &v))
            return false;
        if (b & 0x80) {
            state->pos = pos;
            *value = v;
            return true;
        }
        if (i == 9 || __builtin_mul_overflow(shift, u64{128}, &shift) || __builtin_add_overflow(v, shift, &v))
            return false;
    }
    return false;
}

bool bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
               uint8_t **out, size_t *out_size) {
    if (!out || !out_size || !patch || patch_size <= 18 || (!source && source_size) ||
        std::memcmp(patch, "BPS1", 4) != 0)
        return false;
    const u8 *footer = patch + patch_size - 12;
    if (morvekui_crc32_compute(patch, patch_size - 4) != le32(footer + 8) ||
        morvekui_crc32_compute(source, source_size) != le32(footer))
        return false;

    BpsState st{};
    st.pos = 4;
    st.body_end = patch_size - 12;
    u64 declared_source = 0, metadata = 0;
    if (!bps_read_number(patch, st.body_end, &st, &declared_source) ||
        !bps_read_number(patch, st.body_end, &st, &st.target_size) ||
        !bps_read_number(patch, st.body_end, &st, &metadata))
        return false;
    if (declared_source != source_size || metadata > st.body_end - st.pos || st.target_size > kMaxOutput)
        return false;
    st.pos += metadata;

    const size_t target_size = st.target_size;
    u8 *buf = static_cast<u8 *>(grow(nullptr, target_size ? target_size : 1));
    if (!buf) return false;
    while (st.out_pos < target_size) {
        u64 action = 0;
        if (!bps_read_number(patch, st.body_end, &st, &action)) goto refuse;
        const u64 length = (action >> 2) + 1;
        const size_t at = st.out_pos;
        if (length > target_size - at) goto refuse;
        const size_t n = length;
        switch (action & 3) {
        case 0: // source read: the source's bytes at the same position
            if (at + n > source_size) goto refuse;
            std::memcpy(buf + at, source + at, n);
            break;
        case 1: // target read: bytes from the patch
            if (n > st.body_end - st.pos) goto refuse;
            std::memcpy(buf + at, patch + st.pos, n);
            st.pos += n;
            break;
        case 2: { // source copy from anywhere in the source
            u64 coded = 0;
            if (!bps_read_number(patch, st.body_end, &st, &coded) || !add_relative(st.source_rel, coded) ||
                st.source_rel < 0 || static_cast<u64>(st.source_rel) > source_size ||
                n > source_size - static_cast<u64>(st.source_rel))
                goto refuse;
            std::memcpy(buf + at, source + st.source_rel, n);
            st.source_rel += static_cast<i64>(n);
            break;
        }
        default: { // target copy from output already written; overlapping copies repeat it
            u64 coded = 0;
            if (!bps_read_number(patch, st.body_end, &st, &coded) || !add_relative(st.target_rel, coded) ||
                st.target_rel < 0 || static_cast<u64>(st.target_rel) >= at)
                goto refuse;
            target_copy(buf, static_cast<size_t>(st.target_rel), at, n);
            st.target_rel += static_cast<i64>(n);
            break;
        }
        }
        st.out_pos = at + n;
    }
    if (st.pos != st.body_end || morvekui_crc32_compute(buf, target_size) != le32(footer + 4)) goto refuse;
    *out = buf;
    *out_size = target_size;
    return true;
refuse:
    std::free(buf);
    return false;
}

bool rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                     uint8_t **out, size_t *out_size) {
    switch (ips_detect_format(patch, patch_size)) {
    case ROM_PATCH_IPS:
    case ROM_PATCH_IPS32:
        return ips_apply(source, source_size, patch, patch_size, out, out_size);
    case ROM_PATCH_BPS:
        return bps_apply(source, source_size, patch, patch_size, out, out_size);
    default:
        return false;
    }
}

} // extern "C"
