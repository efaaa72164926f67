// The hash-named pack's upload tracking: each CPU upload hashed with CRC-32 and kept as the
// fragments of it still intact in VRAM, a 32 x 16 grid of 32 x 32-word cells to find the uploads
// under a rectangle, the draw match over them, the debug server's JSON view and the "HDT1" blob
// that save states carry. Tracking keeps at most 8,192 uploads and 262,144 fragments, the
// blob's own limits, forgetting the oldest upload first, so that a save always fits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hash.h"
#include "hd_texture_pack.h"

namespace hdpack {
namespace {

// put32 stores the low byte first, so the value lands in the blob as the bytes 48 44 54 31.
constexpr u32 kMagic = 0x31544448; // "HDT1"
// These sizes must follow the field lists in hd_texture_pack_tracking_state_save and parse_blob:
// the header is 4 + 4 + 8 + 4 + 4 bytes, an upload 8 + 4 + 2 + 2 + 4, a fragment six 16-bit
// values.
constexpr size_t kHeader = 24, kUploadRecord = 20, kFragmentRecord = 12;
// Full tracking still fits: 24 + 20 x 8,192 + 12 x 262,144 is 3,309,592 bytes, under these
// 8,388,608.
constexpr size_t kBlobMax = 0x800000;

bool empty(const Rect &r) { return r.w == 0 || r.h == 0; }

// The smallest rectangle holding both. An empty side is skipped, since its position would
// otherwise drag the result towards it. The union also takes in the gap between the two, so bounds
// built this way can rule an overlap out but not prove one.
Rect unite(const Rect &a, const Rect &b) {
    if (empty(a)) return b;
    if (empty(b)) return a;
    Rect r;
    r.x = std::min(a.x, b.x);
    r.y = std::min(a.y, b.y);
    r.w = std::max(a.x + a.w, b.x + b.w) - r.x;
    r.h = std::max(a.y + a.h, b.y + b.h) - r.y;
    return r;
}

// Edges are half open, so rectangles that merely touch do not overlap: 0 to 32 and 32 to 64 share
// no word.
bool overlaps(u32 ax, u32 ay, u32 aw, u32 ah, u32 bx, u32 by, u32 bw, u32 bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}
bool overlaps(const Rect &a, const Rect &b) { return overlaps(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h); }
bool overlaps(const Fragment &a, const Rect &b) { return overlaps(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h); }

Rect bounds_of(const std::vector<Fragment> &fragments) {
    Rect r;
    for (const Fragment &f : fragments)
        r = unite(r, Rect{f.x, f.y, f.w, f.h});
    return r;
}

// Calls f with the number of each grid cell the rectangle touches, column + 32 x row. The
// rectangle must not be empty: at x 0 and width 0 the unsigned subtraction below would wrap.
template <typename F> void for_cells(const Rect &b, F &&f) {
    // The last word is x + w - 1, not x + w: x 0 with w 32 stays in column 0, while x 30 with w 4
    // reaches word 33 and so takes columns 0 and 1.
    const u32 c0 = b.x / 32, c1 = std::min<u32>((b.x + b.w - 1) / 32, 31);
    const u32 r0 = b.y / 32, r1 = std::min<u32>((b.y + b.h - 1) / 32, 15);
    for (u32 r = r0; r <= r1; ++r)
        for (u32 c = c0; c <= c1; ++c)
            f(u16(c + 32 * r));
}

// Enters the upload in the serial index and in the cells under its bounds. Bounds may span holes
// where fragments were cut away, so a cell only names candidates and the callers of collect test
// the real fragments.
void register_upload(HdTexturePack &p, size_t index) {
    Upload &u = p.uploads[index];
    if (u.fragments.empty() || empty(u.bounds)) return;
    p.by_serial[u.serial] = index;
    for_cells(u.bounds, [&](u16 cell) {
        p.cells[cell].push_back(u.serial);
        // The upload remembers its cells because its bounds may have shrunk by the time it is
        // unregistered.
        u.cells.push_back(cell);
    });
}

// Undoes register_upload from the saved cell list, not from the present bounds. The upload itself
// stays in p.uploads and fragment_count is untouched; both are left to the caller.
void unregister_upload(HdTexturePack &p, Upload &u) {
    for (u16 cell : u.cells) {
        auto &v = p.cells[cell];
        v.erase(std::remove(v.begin(), v.end(), u.serial), v.end());
    }
    u.cells.clear();
    p.by_serial.erase(u.serial);
}

// Derives the indices, bounds and fragment count from p.uploads alone. Callers use it whenever
// that list was replaced or emptied as a whole, including after an exception that may have left
// the indices half updated.
void rebuild(HdTexturePack &p) {
    for (auto &c : p.cells)
        c.clear();
    p.by_serial.clear();
    p.tracked_bounds = Rect{};
    p.fragment_count = 0;
    for (size_t i = 0; i < p.uploads.size(); ++i) {
        // register_upload appends to this list, so old entries have to go first.
        p.uploads[i].cells.clear();
        register_upload(p, i);
        p.tracked_bounds = unite(p.tracked_bounds, p.uploads[i].bounds);
        p.fragment_count += p.uploads[i].fragments.size();
    }
}

std::vector<Rect> split_rects(u32 x, u32 y, u32 w, u32 h) {
    std::vector<Rect> out;
    for (const Fragment &f : wrap_split(x, y, w, h))
        out.push_back(Rect{f.x, f.y, f.w, f.h});
    return out;
}

// Gives the serials registered in the cells under the rectangles, lowest first and once each,
// though an upload can sit in several cells. The result is a copy, which lets invalidation change
// the cells while walking it.
std::vector<u64> collect(const HdTexturePack &p, const std::vector<Rect> &rects) {
    std::vector<u64> out;
    for (const Rect &r : rects)
        if (!empty(r))
            for_cells(r,
                      [&](u16 cell) { out.insert(out.end(), p.cells[cell].begin(), p.cells[cell].end()); });
    std::sort(out.begin(), out.end());
    // std::unique drops only neighbouring equals, so it depends on the sort above.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// After uploads from index first on moved: their indices again, and the bounds of what is left.
// The cells hold serials, so they stay as they are.
void reindex_from(HdTexturePack &p, size_t first) {
    for (size_t i = first; i < p.uploads.size(); ++i)
        p.by_serial[p.uploads[i].serial] = i;
    // A union cannot be shrunk by taking one member out of it, so it is computed anew.
    p.tracked_bounds = Rect{};
    for (const Upload &u : p.uploads)
        p.tracked_bounds = unite(p.tracked_bounds, u.bounds);
}

// Removes the uploads invalidation left without fragments (already unregistered).
void drop_emptied(HdTexturePack &p) {
    const auto emptied = [](const Upload &u) { return u.fragments.empty(); };
    // Uploads before the first emptied one keep their indices, so both the removal and the
    // reindexing start there.
    const size_t first =
        size_t(std::find_if(p.uploads.begin(), p.uploads.end(), emptied) - p.uploads.begin());
    p.uploads.erase(std::remove_if(p.uploads.begin() + long(first), p.uploads.end(), emptied),
                    p.uploads.end());
    reindex_from(p, first);
}

// Forgets the oldest uploads while the blob's limits are exceeded.
void enforce_limits(HdTexturePack &p) {
    size_t drop = 0;
    // Tracking appends at the back, so the front is the oldest. Drops are counted first and erased
    // in one go below; until then size() - drop stands for the size the list will have.
    while (drop < p.uploads.size() &&
           (p.uploads.size() - drop > kUploadsMax || p.fragment_count > kFragmentsMax)) {
        p.fragment_count -= p.uploads[drop].fragments.size();
        unregister_upload(p, p.uploads[drop++]);
    }
    if (!drop) return;
    p.uploads.erase(p.uploads.begin(), p.uploads.begin() + long(drop));
    reindex_from(p, 0);
}

// Writes the low byte first and moves the caller's pointer on. Bits above the sixteenth are lost,
// which is why the save checks its ranges before writing.
void put16(u8 *&o, u32 v) {
    o[0] = u8(v);
    o[1] = u8(v >> 8);
    o += 2;
}
void put32(u8 *&o, u32 v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
void put64(u8 *&o, u64 v) {
    put32(o, u32(v));
    put32(o, u32(v >> 32));
}
// The readers assemble values byte by byte, so neither the blob's alignment nor the host's byte
// order matters.
u32 get16(const u8 *b) { return u32(b[0]) | u32(b[1]) << 8; }
u32 get32(const u8 *b) { return get16(b) | get16(b + 2) << 16; }
u64 get64(const u8 *b) { return u64(get32(b)) | u64(get32(b + 4)) << 32; }

// A fragment must lie inside the 1024 x 512 words of VRAM and its source inside the uploaded
// image. At x 1000 a width of 24 passes and 25 fails: wrapped uploads are stored as separate
// fragments.
bool fragment_valid(const Fragment &f, u32 width, u32 height) {
    return f.w > 0 && f.h > 0 && f.x < 1024 && f.y < 512 && f.x + f.w <= 1024 && f.y + f.h <= 512 &&
           f.src_x < width && f.src_y < height && f.src_x + f.w <= width && f.src_y + f.h <= height;
}

// Reads a blob under every rule; false leaves out as it was.
bool parse_blob(const u8 *b, size_t size, u64 &next_serial, std::vector<Upload> &out) {
    // The size test comes first so that the header reads below stay inside the blob.
    if (!b || size < kHeader || size > kBlobMax) return false;
    if (get32(b) != kMagic || get32(b + 4) != 1 || get32(b + 20) != 0) return false;
    const u64 next = get64(b + 8);
    const u32 count = get32(b + 16);
    if (next == 0 || count > kUploadsMax) return false;
    std::vector<Upload> uploads;
    uploads.reserve(count);
    std::unordered_set<u64> serials;
    size_t at = kHeader, fragments = 0;
    for (u32 i = 0; i < count; ++i) {
        // at never passes size, so the subtraction cannot wrap.
        if (size - at < kUploadRecord) return false;
        Upload u;
        u.serial = get64(b + at);
        u.texture_hash = get32(b + at + 8);
        const u32 w = get16(b + at + 12), h = get16(b + at + 14), n = get32(b + at + 16);
        at += kUploadRecord;
        // Serials must be unique because by_serial holds one index for each, and below next so
        // that uploads tracked after a load do not repeat one.
        if (u.serial == 0 || u.serial >= next || !serials.insert(u.serial).second) return false;
        if (w < 1 || w > 1024 || h < 1 || h > 512 || n < 1) return false;
        // Comparing with what is left of the limit avoids a sum that a huge n could overflow.
        if (n > kFragmentsMax - fragments) return false;
        fragments += n;
        // Dividing instead of multiplying n keeps this free of overflow, and testing before the
        // reserve stops a short blob from asking for memory it has no records to fill.
        if ((size - at) / kFragmentRecord < n) return false;
        u.width = u16(w);
        u.height = u16(h);
        u.fragments.reserve(n);
        for (u32 k = 0; k < n; ++k, at += kFragmentRecord) {
            const u8 *f = b + at;
            const Fragment fr{get16(f),     get16(f + 2), get16(f + 4),
                              get16(f + 6), get16(f + 8), get16(f + 10)};
            if (!fragment_valid(fr, w, h)) return false;
            // Fragments of one upload must be disjoint, as wrap_split and cut leave them, so that
            // a VRAM word leads back to a single source position.
            for (const Fragment &e : u.fragments)
                if (overlaps(fr, Rect{e.x, e.y, e.w, e.h})) return false;
            u.fragments.push_back(fr);
        }
        u.bounds = bounds_of(u.fragments);
        uploads.push_back(std::move(u));
    }
    // Bytes left over after the last record also refuse the blob.
    if (at != size) return false;
    next_serial = next;
    out = std::move(uploads);
    return true;
}

} // namespace

// Splits a rectangle at the right and bottom edges of VRAM, where it continues from the opposite
// side. With x 1000 and w 100 the first piece is 24 words at x 1000 from source column 0, the
// second 76 words at x 0 from source column 24. Sizes outside the limits give no pieces, and the
// limits ensure at most one wrap in each direction.
std::vector<Fragment> wrap_split(u32 x, u32 y, u32 w, u32 h) {
    std::vector<Fragment> out;
    if (w < 1 || w > 1024 || h < 1 || h > 512) return out;
    const u32 x0 = x % 1024, y0 = y % 512;
    const u32 w1 = std::min(1024 - x0, w), h1 = std::min(512 - y0, h), w2 = w - w1, h2 = h - h1;
    out.push_back({x0, y0, w1, h1, 0, 0});
    if (w2) out.push_back({0, y0, w2, h1, w1, 0});
    if (h2) out.push_back({x0, 0, w1, h2, 0, h1});
    if (w2 && h2) out.push_back({0, 0, w2, h2, w1, h1});
    return out;
}

// Appends what is left of f outside r, without clearing out first: full-width strips above and
// below, then the left and right parts between them. Cutting 20 x 20 at (40, 40) from 100 x 100 at
// (0, 0) leaves 100 x 40 twice and 40 x 20 twice, 9,600 words. A fragment wholly covered leaves
// nothing.
void cut(const Fragment &f, const Rect &r, std::vector<Fragment> &out) {
    if (!overlaps(f, r)) {
        out.push_back(f);
        return;
    }
    const u32 iy0 = std::max(r.y, f.y), iy1 = std::min(r.y + r.h, f.y + f.h);
    const u32 ix0 = std::max(r.x, f.x), ix1 = std::min(r.x + r.w, f.x + f.w);
    if (f.y < r.y) out.push_back({f.x, f.y, f.w, iy0 - f.y, f.src_x, f.src_y});
    // A piece that starts lower or further right moves its source position by the same distance,
    // so it still names the words it came from.
    if (iy1 < f.y + f.h) out.push_back({f.x, iy1, f.w, f.y + f.h - iy1, f.src_x, f.src_y + (iy1 - f.y)});
    if (ix0 > f.x) out.push_back({f.x, iy0, ix0 - f.x, iy1 - iy0, f.src_x, f.src_y + (iy0 - f.y)});
    if (ix1 < f.x + f.w)
        out.push_back({ix1, iy0, f.x + f.w - ix1, iy1 - iy0, f.src_x + (ix1 - f.x), f.src_y + (iy0 - f.y)});
}

} // namespace hdpack

using hdpack::Fragment;
using hdpack::Rect;
using hdpack::Upload;

extern "C" {

// Feeds each word low byte first whatever the host's order. The buffer length is even, so a word
// never straddles two blocks and the full test is met exactly.
u32 hd_texture_crc32_words_le(const u16 *words, size_t count) {
    if (!words) return 0;
    u32 crc = 0xFFFFFFFFu;
    u8 buf[512];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        buf[n++] = u8(words[i]);
        buf[n++] = u8(words[i] >> 8);
        if (n == sizeof buf) {
            crc = crc32_update(crc, buf, n);
            n = 0;
        }
    }
    crc = crc32_update(crc, buf, n);
    return ~crc;
}

u32 hd_texture_hash_clut(const u16 *vram, u64 vram_words, u16 clut_x, u16 clut_y, u8 format) {
    // 0x80000 words are the full 1024 x 512 VRAM. Direct colour has no palette and gives 0, the
    // same value the match uses for it.
    if (format >= 2 || !vram || vram_words < 0x80000) return 0;
    const u32 n = format == 0 ? 16 : 256;
    u16 pal[256];
    const u16 *row = vram + size_t(clut_y % 512) * 1024;
    // A palette running past the right edge continues at the start of the same line: at clut_x
    // 1020, entries 0 to 3 come from columns 1020 to 1023 and entry 4 from column 0.
    for (u32 i = 0; i < n; ++i)
        pal[i] = row[(clut_x + i) % 1024];
    return hd_texture_crc32_words_le(pal, n);
}

int hd_texture_pack_track_upload(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *words,
                                 size_t word_count, u32 *hash_out) {
    if (hash_out) *hash_out = 0;
    if (!pack || !words || w < 1 || w > 1024 || h < 1 || h > 512 || word_count < size_t(w) * h) return 0;
    try {
        const u32 hash = hd_texture_crc32_words_le(words, size_t(w) * h);
        // What the upload overwrites is cut from older uploads before the new one is added; done
        // afterwards, the new upload would erase itself.
        hd_texture_pack_invalidate(pack, x, y, w, h);
        Upload u;
        u.serial = pack->next_serial++;
        u.texture_hash = hash;
        u.width = w;
        u.height = h;
        u.fragments = hdpack::wrap_split(x, y, w, h);
        u.bounds = hdpack::bounds_of(u.fragments);
        pack->uploads.push_back(std::move(u));
        // Appending keeps every earlier index valid: only the new upload is registered.
        pack->tracked_bounds = hdpack::unite(pack->tracked_bounds, pack->uploads.back().bounds);
        pack->fragment_count += pack->uploads.back().fragments.size();
        hdpack::register_upload(*pack, pack->uploads.size() - 1);
        hdpack::enforce_limits(*pack);
        if (hash_out) *hash_out = hash;
        return 1;
    } catch (...) {
        // An exception may leave the list and its indices out of step, so tracking starts again
        // from nothing. next_serial is not wound back, so no serial comes round again.
        pack->uploads.clear();
        hdpack::rebuild(*pack);
        return 0;
    }
}

void hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h) {
    if (!pack || w < 1 || w > 1024 || h < 1 || h > 512 || hdpack::empty(pack->tracked_bounds)) return;
    // The quick exit holds only for a rectangle that does not wrap; a wrapping one also touches
    // the opposite edge, which this test would miss.
    if (u32(x) + w <= 1024 && u32(y) + h <= 512 && !hdpack::overlaps(Rect{x, y, w, h}, pack->tracked_bounds))
        return;
    try {
        const std::vector<Rect> rects = hdpack::split_rects(x, y, w, h);
        bool erased = false;
        std::vector<Fragment> next;
        for (u64 serial : hdpack::collect(*pack, rects)) {
            const auto at = pack->by_serial.find(serial);
            if (at == pack->by_serial.end()) continue;
            Upload &u = pack->uploads[at->second];
            // Taken out now because unregister_upload erases the map entry that at points to.
            const size_t index = at->second;
            bool changed = false;
            for (const Rect &r : rects) {
                // The bounds are tested again for each rectangle, since the cut before may have
                // shrunk or emptied them.
                if (hdpack::empty(u.bounds) || !hdpack::overlaps(u.bounds, r)) continue;
                next.clear();
                for (const Fragment &f : u.fragments)
                    hdpack::cut(f, r, next);
                pack->fragment_count += next.size();
                pack->fragment_count -= u.fragments.size();
                u.fragments.swap(next);
                u.bounds = hdpack::bounds_of(u.fragments);
                changed = true;
            }
            if (!changed) continue;
            // The upload leaves its old cells and enters those of its new bounds; one without
            // fragments is not entered again.
            hdpack::unregister_upload(*pack, u);
            if (u.fragments.empty())
                erased = true;
            else
                hdpack::register_upload(*pack, index);
        }
        // Removal waits until the loop is done, because erasing earlier would shift the indices
        // by_serial still hands out. If nothing was emptied, tracked_bounds stays as large as
        // before, which only makes the quick exit rarer.
        if (erased) hdpack::drop_emptied(*pack);
        // An invalidation can add fragments too, as one cut may turn one into four.
        hdpack::enforce_limits(*pack);
    } catch (...) {
        pack->uploads.clear();
        hdpack::rebuild(*pack);
    }
}

// next_serial carries on, so uploads tracked later do not reuse a serial from before the reset.
void hd_texture_pack_reset_tracking(HdTexturePack *pack) {
    if (!pack) return;
    pack->uploads.clear();
    hdpack::rebuild(*pack);
}

u64 hd_texture_pack_tracking_upload_count(HdTexturePack *pack) { return pack ? pack->uploads.size() : 0; }

// Writes one JSON object for each upload holding the word at x, y, newest first, separated by
// commas but without enclosing brackets.
int hd_texture_pack_debug_uploads_at(HdTexturePack *pack, int x, int y, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!pack) return 0;
    int count = 0;
    size_t used = 0;
    for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
        for (const Fragment &f : it->fragments) {
            // Compared as signed 64-bit values, so a negative x or y matches nothing instead of
            // turning into a large unsigned one.
            if (!(i64(f.x) <= x && x < i64(f.x) + f.w && i64(f.y) <= y && y < i64(f.y) + f.h)) continue;
            const int n =
                std::snprintf(buf + used, size - used,
                              "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],"
                              "\"src\":[%u,%u],\"in_pack\":%d}",
                              count ? "," : "", (unsigned long long)it->serial, it->texture_hash,
                              unsigned(it->width), unsigned(it->height), f.x, f.y, f.w, f.h, f.src_x, f.src_y,
                              pack->textures.count(it->texture_hash) ? 1 : 0);
            if (n < 0 || size_t(n) >= size - used) return count;
            used += size_t(n);
            ++count;
            break;
        }
    }
    return count;
}

int hd_texture_pack_tracking_state_save(HdTexturePack *pack, u8 **out, size_t *out_size) {
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    static const std::vector<Upload> kNone;
    // Without a pack the save still succeeds, with a 24-byte blob of no uploads and next serial 1.
    const std::vector<Upload> &uploads = pack ? pack->uploads : kNone;
    const u64 next = pack ? pack->next_serial : 1;
    if (next == 0 || uploads.size() > hdpack::kUploadsMax) return 0;
    size_t fragments = 0;
    for (const Upload &u : uploads) {
        // Refuses here what parse_blob would refuse on loading; the ranges also ensure that put16
        // loses no bits.
        if (u.serial == 0 || u.serial >= next || u.width < 1 || u.width > 1024 || u.height < 1 ||
            u.height > 512 || u.fragments.empty())
            return 0;
        for (const Fragment &f : u.fragments)
            if (!hdpack::fragment_valid(f, u.width, u.height)) return 0;
        fragments += u.fragments.size();
    }
    if (fragments > hdpack::kFragmentsMax) return 0;
    const size_t size =
        hdpack::kHeader + hdpack::kUploadRecord * uploads.size() + hdpack::kFragmentRecord * fragments;
    if (size > hdpack::kBlobMax) return 0;
    u8 *blob = static_cast<u8 *>(std::malloc(size));
    if (!blob) return 0;
    u8 *o = blob;
    hdpack::put32(o, hdpack::kMagic);
    hdpack::put32(o, 1);
    hdpack::put64(o, next);
    hdpack::put32(o, u32(uploads.size()));
    hdpack::put32(o, 0);
    for (const Upload &u : uploads) {
        hdpack::put64(o, u.serial);
        hdpack::put32(o, u.texture_hash);
        hdpack::put16(o, u.width);
        hdpack::put16(o, u.height);
        hdpack::put32(o, u32(u.fragments.size()));
        // The six values go out in the order in which parse_blob fills a Fragment.
        for (const Fragment &f : u.fragments)
            for (u32 v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y})
                hdpack::put16(o, v);
    }
    *out = blob;
    *out_size = size;
    return 1;
}

// Runs the full parse and throws the result away, so a blob can be judged without touching a pack.
int hd_texture_pack_tracking_state_check(const u8 *blob, size_t size) {
    try {
        u64 next = 0;
        std::vector<Upload> uploads;
        return hdpack::parse_blob(blob, size, next, uploads) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *blob, size_t size) {
    try {
        u64 next = 0;
        std::vector<Upload> uploads;
        if (!hdpack::parse_blob(blob, size, next, uploads)) return 0;
        // A valid blob counts as loaded even when there is no pack to receive it.
        if (!pack) return 1;
        std::vector<Upload> old;
        old.swap(pack->uploads);
        pack->uploads = std::move(uploads);
        try {
            hdpack::rebuild(*pack);
        } catch (...) {
            // The old uploads come back and are indexed again, as the failed rebuild had already
            // cleared the indices.
            pack->uploads.swap(old);
            hdpack::rebuild(*pack);
            return 0;
        }
        pack->next_serial = next;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Returns 1 for a single match, 0 for none, 2 when the choice is ambiguous and -1 for an unusable
// query or an exception. The strings in out point into the pack's entry and last no longer than it
// does.
int hd_texture_pack_match(HdTexturePack *pack, const HdTextureDrawQuery *q, HdTextureMatch *out) {
    if (out) *out = HdTextureMatch{};
    if (!pack || !q || q->format > 2 || !q->vram || q->vram_words < 0x80000) return -1;
    try {
        // A halfword holds four 4-bit texels, two 8-bit ones or one direct colour, so shifting u
        // by 2, 1 or 0 turns texels into halfwords.
        const u32 shift = q->format == 0 ? 2 : q->format == 1 ? 1 : 0;
        std::pair<u32, u32> us[2], vs[2];
        int nu = 0, nv = 0;
        // A maximum below the minimum means the range runs past 255 and starts again at 0: 240 to
        // 15 becomes 240 to 255 and 0 to 15.
        if (q->u_max < q->u_min) {
            us[nu++] = {q->u_min, 255};
            us[nu++] = {0, q->u_max};
        } else {
            us[nu++] = {q->u_min, q->u_max};
        }
        if (q->v_max < q->v_min) {
            vs[nv++] = {q->v_min, 255};
            vs[nv++] = {0, q->v_max};
        } else {
            vs[nv++] = {q->v_min, q->v_max};
        }
        std::vector<Rect> rects;
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const u32 x = q->page_x + (us[i].first >> shift), y = q->page_y + vs[j].first;
                // Both ends are shifted before subtracting, so partly used halfwords count: 4-bit
                // texels 5 to 10 lie in halfwords 1 and 2, width 2, though they number only six.
                const u32 w = (us[i].second >> shift) - (us[i].first >> shift) + 1,
                          h = vs[j].second - vs[j].first + 1;
                for (const Rect &r : hdpack::split_rects(x, y, w, h))
                    rects.push_back(r);
            }
        const u32 palette =
            q->format == 2 ? 0
                           : hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->format);
        const HdTexturePack::EntryRecord *found = nullptr;
        const Upload *found_upload = nullptr;
        std::vector<Fragment> pieces, next;
        for (u64 serial : hdpack::collect(*pack, rects)) {
            const auto at = pack->by_serial.find(serial);
            if (at == pack->by_serial.end()) continue;
            const Upload &u = pack->uploads[at->second];
            auto e = pack->entries.find(u64(u.texture_hash) << 32 | palette);
            // A palette draw without an entry for its exact palette hash falls back to one stored
            // with 0xFFFFFFFF in the palette half of the key.
            if (e == pack->entries.end() && q->format < 2)
                e = pack->entries.find(u64(u.texture_hash) << 32 | 0xFFFFFFFFu);
            if (e == pack->entries.end()) continue;
            bool covered = true;
            for (const Rect &r : rects) {
                // Coverage is proved by subtraction: start with the whole sampled rectangle and
                // cut away each fragment of the upload. Anything left is VRAM this upload no
                // longer holds, and the upload is passed over.
                pieces.assign(1, Fragment{r.x, r.y, r.w, r.h, 0, 0});
                for (const Fragment &f : u.fragments) {
                    next.clear();
                    for (const Fragment &p : pieces)
                        hdpack::cut(p, Rect{f.x, f.y, f.w, f.h}, next);
                    pieces.swap(next);
                    if (pieces.empty()) break;
                }
                if (!pieces.empty()) {
                    covered = false;
                    break;
                }
            }
            if (!covered) continue;
            // A second covering upload with an entry is ambiguous even if it names the same
            // texture. out is still cleared at this point.
            if (e->second.ambiguous || found) return 2;
            found = &e->second;
            found_upload = &u;
        }
        if (!found) return 0;
        if (out) {
            out->texture_hash = found->texture_hash;
            out->palette_hash = found->palette_hash;
            out->path = found->path.c_str();
            out->alias = found->alias.c_str();
            out->upload_serial = found_upload->serial;
            out->upload_width = found_upload->width;
            out->upload_height = found_upload->height;
            // The origin belongs to u_min and v_min, also when the range wraps, and counts in
            // halfwords across. With px 110 in a fragment at x 100 whose source starts at column
            // 24, origin_x is 34.
            const u32 px = (q->page_x + (q->u_min >> shift)) % 1024, py = (q->page_y + q->v_min) % 512;
            for (const Fragment &f : found_upload->fragments)
                if (f.x <= px && px < f.x + f.w && f.y <= py && py < f.y + f.h) {
                    out->origin_x = u16(px - f.x + f.src_x);
                    out->origin_y = u16(py - f.y + f.src_y);
                    break;
                }
        }
        return 1;
    } catch (...) {
        if (out) *out = HdTextureMatch{};
        return -1;
    }
}

// Unpacks the texture page word and runs the ordinary match. For tpage 0x95 the low four bits give
// page_x 320, bit 4 gives page_y 256, and bits 7 and 8 give format 1.
int hd_texture_pack_match_draw_for_test(HdTexturePack *pack, u16 tpage, u16 clut_x, u16 clut_y, u8 u_min,
                                        u8 u_max, u8 v_min, u8 v_max, const u16 *vram, u64 vram_words,
                                        HdTextureMatch *out) {
    if (out) *out = HdTextureMatch{};
    const u32 format = (tpage >> 7) & 3;
    if (format == 3) return -1;
    HdTextureDrawQuery q{};
    q.page_x = u16((tpage & 15) * 64);
    q.page_y = u16(((tpage >> 4) & 1) * 256);
    q.format = u8(format);
    q.u_min = u_min;
    q.u_max = u_max;
    q.v_min = v_min;
    q.v_max = v_max;
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram;
    q.vram_words = vram_words;
    return hd_texture_pack_match(pack, &q, out);
}

} // extern "C"
