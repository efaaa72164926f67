// Texupload upload tracking: snapshots of CPU uploads with their hashes, the sources they share
// with the page records of dumping, coalescing of adjacent uploads, invalidation of what a VRAM
// write destroys (splitting or dropping uploads, bumping the match caches' versions), the
// retirement and eviction of snapshots, and the hand-over of tracking to a reloaded pack.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "texupload_pack.h"

namespace {

using Source = TexuploadPack::Source;
using SourceRef = TexuploadPack::SourceRef;
using Upload = TexuploadPack::Upload;

constexpr size_t kUploadsMax = 8192;
constexpr size_t kSourcesMax = 8192;
constexpr size_t kSplitRoom = 8189; // a split adds at most four pieces, so 8,192 still holds

// Coordinates are VRAM halfwords. The right and bottom edges are exclusive, so a rectangle of zero
// width or height covers nothing.
struct Rect {
    u32 x = 0, y = 0, w = 0, h = 0;
};

// Rectangles that merely share an edge do not overlap: one at x 0 with width 64 and one starting
// at x 64 are apart. This is why a write right next to an upload leaves that upload whole.
bool overlaps(const Rect &a, u32 x, u32 y, u32 w, u32 h) {
    return a.w && a.h && w && h && a.x < x + w && x < a.x + a.w && a.y < y + h && y < a.y + a.h;
}
bool overlaps(const Rect &a, const Upload &u) { return overlaps(a, u.x, u.y, u.w, u.h); }
bool overlaps(const Rect &a, const Source &s) { return overlaps(a, s.x, s.y, s.w, s.h); }

// The up to four rectangles inside VRAM that a write of (x, y, w, h) stands for; w at most 1024
// and h at most 512.
int wrap(u32 x, u32 y, u32 w, u32 h, Rect out[4]) {
    // Example: a write of 64 x 32 at (1000, 500) has w0 = 24 and h0 = 12, which gives 24 x 12 at
    // (1000, 500), 40 x 12 at (0, 500), 24 x 20 at (1000, 0) and 40 x 20 at (0, 0). A write that
    // does not wrap leaves only the first, because the others have a zero side.
    const u32 x0 = x % 1024, y0 = y % 512;
    const u32 w0 = std::min(w, 1024 - x0), h0 = std::min(h, 512 - y0);
    const Rect all[4] = {{x0, y0, w0, h0}, {0, y0, w - w0, h0}, {x0, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    int n = 0;
    for (const Rect &r : all)
        if (r.w && r.h) out[n++] = r;
    return n;
}

// Bits of the 64 x 256 pages a rectangle touches (x / 64, plus 16 for the lower half).
u32 page_bits(const Rect &r) {
    // Needs a non-empty rectangle that lies inside VRAM, as wrap() returns them: a zero size would
    // underflow the "- 1", and a column past 15 would spill into the bits of the lower half.
    u32 bits = 0;
    for (u32 row = r.y / 256; row <= (r.y + r.h - 1) / 256; ++row)
        for (u32 col = r.x / 64; col <= (r.x + r.w - 1) / 64; ++col)
            bits |= 1u << (row * 16 + col);
    return bits;
}

// Sets the bits first to last, both included: 2 and 4 give 31 & ~3 = 28. A last bit of 31 is
// handled apart, since 2u << 31 would lose its only bit.
u32 span_bits(u32 first, u32 last) {
    const u32 high = last >= 31 ? ~0u : (2u << last) - 1;
    return high & ~((1u << first) - 1);
}

// Whether a page record reads the rectangle: its snapshot, or one of its palette rows.
bool page_record_hit(const TexuploadPack::PageSource &ps, const Rect &r) {
    // The palette rows count because a paletted page looks different once its colours change, even
    // if its own texels were not touched. Each row is palette_count halfwords wide and one line
    // high; C16 records have no palette to check.
    if (overlaps(r, *ps.source)) return true;
    for (const TexuploadPack::Observation &o : ps.source->records)
        if (o.format != TEXUPLOAD_C16 && overlaps(r, o.clut_x, o.clut_y, o.palette_count, 1)) return true;
    return false;
}

u64 source_bytes(const Source &s) { return u64(s.w) * s.h * 2; }

// Dumps a source that is about to go; when that fails, the usage is dropped all the same, so
// that tracking goes on, and the pack notes it.
void finalize_or_drop(TexuploadPack &pack, Source &s) {
    if (texupload::finalize_source(pack, s, false)) return;
    texupload::note(pack, "texture dump could not be finalized");
    // The records go without having been written, so they leave the pack's total here; the minimum
    // keeps the unsigned counter from wrapping below zero.
    pack.usage_records -= std::min<u64>(pack.usage_records, s.records.size());
    s.records.clear();
    s.pending = 0;
}

// Drops every upload and page record of the source, keeping the others in order.
void forget_source(TexuploadPack &pack, const Source *s) {
    // Removing uploads shifts the list and leaves the cell counts too high, so the index is
    // rebuilt from what remains. The entry in pack.sources and its bytes are left to the caller.
    std::erase_if(pack.uploads, [&](const Upload &u) { return u.source.get() == s; });
    std::erase_if(pack.page_sources, [&](const TexuploadPack::PageSource &p) { return p.source.get() == s; });
    texupload::index_uploads(pack);
}

// Rebuilds uploads after a write of r hit some of them.
void split_uploads(TexuploadPack &pack, const Rect &r) {
    const u32 max_splits = pack.settings.max_vram_write_splits;
    std::vector<Upload> next;
    next.reserve(std::min(pack.uploads.size() + 4, kUploadsMax));
    for (const Upload &u : pack.uploads) {
        if (!overlaps(r, u)) {
            if (next.size() < kUploadsMax) next.push_back(u);
            continue;
        }
        // The part of the upload that the write destroys. Example: a 64 x 64 upload at (0, 0) hit
        // by 16 x 16 at (16, 16) gives x 16 to 32 and y 16 to 32. What survives is 64 x 16 above,
        // 64 x 32 below, 16 x 16 on the left and 32 x 16 on the right.
        const u32 x0 = std::max(u.x, r.x), x1 = std::min(u.x + u.w, r.x + r.w);
        const u32 y0 = std::max(u.y, r.y), y1 = std::min(u.y + u.h, r.y + r.h);
        const bool covered = x0 == u.x && x1 == u.x + u.w && y0 == u.y && y1 == u.y + u.h;
        // At the split limit the whole upload goes, including the parts the write did not reach. A
        // limit of 0 therefore means that any hit drops the upload.
        if (u.splits >= max_splits || covered || next.size() >= kSplitRoom) continue;
        const Rect pieces[4] = {{u.x, u.y, u.w, y0 - u.y},
                                {u.x, y1, u.w, u.y + u.h - y1},
                                {u.x, y0, x0 - u.x, y1 - y0},
                                {x1, y0, u.x + u.w - x1, y1 - y0}};
        // The pieces share the source of the upload, whose snapshot and hash still describe the
        // full original rectangle; only the area that remains valid in VRAM shrinks. Pieces with a
        // zero side are left out.
        for (const Rect &p : pieces)
            if (p.w && p.h) next.push_back(Upload{u.source, p.x, p.y, p.w, p.h, u.splits + 1});
    }
    pack.uploads.swap(next);
    texupload::index_uploads(pack);
}

// Returns 1 when the write touched something that is tracked or cached, 0 when nothing had to
// change. The first half only looks, so that the many writes that hit nothing leave the revision
// and the caches alone.
int invalidate(TexuploadPack &pack, u32 x, u32 y, u32 w, u32 h) {
    if (w == 0 || h == 0) return 0;
    // Larger than VRAM, so wrap() cannot take it, and everything tracked is given up instead.
    if (w > 1024 || h > 512) {
        texupload_pack_reset_tracking(&pack);
        return 1;
    }
    Rect rects[4];
    const int n = wrap(x, y, w, h, rects);

    bool upload_hit = false;
    u32 pages = 0, bands = 0;
    for (int i = 0; i < n; ++i) {
        const Rect &r = rects[i];
        upload_hit = upload_hit || texupload::uploads_intersect(pack, r.x, r.y, r.w, r.h);
        pages |= page_bits(r);
        // The palette caches are kept by bands of 16 lines, with one mask bit for every 32
        // halfwords across. A palette write at (320, 300) that is 16 wide falls in band 18 and
        // column bit 10.
        const u32 columns = span_bits(r.x / 32, (r.x + r.w - 1) / 32);
        for (u32 band = r.y / 16; band <= (r.y + r.h - 1) / 16; ++band)
            if (pack.fast_match_clut_masks[band] & columns) bands |= 1u << band;
    }
    bool affected = upload_hit || (pages & pack.fast_match_page_mask) || bands;
    // The slowest test comes last and runs only when the cheaper masks found nothing.
    for (int i = 0; !affected && i < n; ++i)
        for (const TexuploadPack::PageSource &ps : pack.page_sources)
            if (page_record_hit(ps, rects[i])) {
                affected = true;
                break;
            }
    if (!affected) return 0;

    ++pack.revision;
    // A hit upload can matter to any cached match, so all caches go. Otherwise bumping the
    // versions of the touched pages and bands is enough, and results for the rest of VRAM stay
    // usable.
    if (upload_hit) {
        pack.clear_caches();
    } else {
        for (u32 i = 0; i < 32; ++i) {
            if (pages >> i & 1) ++pack.page_versions[i];
            if (bands >> i & 1) ++pack.clut_versions[i];
        }
    }
    const size_t page_records = pack.page_sources.size();
    try {
        for (int i = 0; i < n; ++i) {
            const Rect &r = rects[i];
            // Asked again for each rectangle, because splitting for an earlier one has already
            // changed the list.
            if (texupload::uploads_intersect(pack, r.x, r.y, r.w, r.h)) split_uploads(pack, r);
            std::erase_if(pack.page_sources,
                          [&](const TexuploadPack::PageSource &ps) { return page_record_hit(ps, r); });
        }
    } catch (...) {
        // Nothing stale may survive a rebuild that ran out of memory.
        pack.uploads.clear();
        pack.page_sources.clear();
        texupload::index_uploads(pack);
        pack.clear_caches();
        // Forces the retirement below, since the sources have just lost all their users.
        upload_hit = true;
    }
    if (upload_hit || pack.page_sources.size() != page_records) texupload::retire_unused(pack);
    return 1;
}

} // namespace

namespace texupload {

bool tracks_uploads(const TexuploadPack &pack) {
    return pack.dumping || !pack.upload_index[0].empty() || !pack.upload_index[1].empty() ||
           !pack.upload_index[2].empty();
}

// Adds one upload to the grid of 64 x 64 cells, 16 across and 8 down. It can only add, so whoever
// removes or shrinks an upload must call index_uploads() instead.
void index_upload(TexuploadPack &pack, const Upload &u) {
    if (!u.w || !u.h) return;
    for (u32 row = u.y / 64; row <= (u.y + u.h - 1) / 64 && row < 8; ++row)
        for (u32 col = u.x / 64; col <= (u.x + u.w - 1) / 64 && col < 16; ++col) {
            ++pack.upload_cells[row * 16 + col];
            pack.upload_cell_rows[row] |= u16(1u << col);
        }
}

void index_uploads(TexuploadPack &pack) {
    pack.upload_cells.fill(0);
    pack.upload_cell_rows.fill(0);
    for (const Upload &u : pack.uploads)
        index_upload(pack, u);
}

bool uploads_intersect(const TexuploadPack &pack, u32 x, u32 y, u32 w, u32 h) {
    if (!w || !h) return false;
    // One 16-bit mask per row of cells rejects most distant rectangles without walking the
    // uploads. A set bit only says that an upload shares the cell, so the exact test below still
    // decides.
    const u16 columns = u16(span_bits(x / 64, std::min<u32>((x + w - 1) / 64, 15)));
    bool near = false;
    for (u32 row = y / 64; row <= (y + h - 1) / 64 && row < 8 && !near; ++row)
        near = (pack.upload_cell_rows[row] & columns) != 0;
    if (!near) return false;
    const Rect r{x, y, w, h};
    for (const Upload &u : pack.uploads)
        if (overlaps(r, u)) return true;
    return false;
}

SourceRef capture_source(TexuploadPack &pack, u32 x, u32 y, u32 w, u32 h, const u16 *vram, u8 kind) {
    const u64 bytes = u64(w) * h * 2;
    // A snapshot larger than the whole budget could never fit, so it is refused before anything is
    // evicted for it.
    if (bytes > pack.snapshot_budget) {
        note(pack, "upload snapshot exceeds bounded authoring budget");
        return nullptr;
    }
    // Makes room by evicting from the front, the oldest source first. Each eviction finalizes the
    // usage records before the uploads and page records that refer to the source are dropped. The
    // local reference keeps the source alive until its bytes have been subtracted.
    while (pack.snapshot_bytes + bytes > pack.snapshot_budget || pack.uploads.size() >= kUploadsMax ||
           pack.sources.size() >= kSourcesMax) {
        if (pack.sources.empty()) return nullptr;
        const SourceRef oldest = pack.sources.front();
        finalize_or_drop(pack, *oldest);
        forget_source(pack, oldest.get());
        pack.snapshot_bytes -= std::min(pack.snapshot_bytes, source_bytes(*oldest));
        pack.sources.pop_front();
    }
    auto s = std::make_shared<Source>();
    s->x = x;
    s->y = y;
    s->w = w;
    s->h = h;
    s->kind = kind;
    s->owner = &pack;
    s->pixels.resize(size_t(w) * h);
    // Copied row by row out of the 1024 wide VRAM, so the rectangle must not cross its right or
    // bottom edge. The pixels end up without gaps, which makes the hash depend on the content and
    // not on the position.
    for (u32 r = 0; r < h; ++r)
        std::copy_n(vram + size_t(y + r) * 1024 + x, w, s->pixels.data() + size_t(r) * w);
    s->hash = texupload_hash_words_le(s->pixels.data(), s->pixels.size());
    pack.sources.push_back(s);
    pack.snapshot_bytes += bytes;
    return s;
}

// Call this after uploads or page records were removed. A source that neither list refers to any
// more is finalized, gives its bytes back to the budget and leaves the list.
void retire_unused(TexuploadPack &pack) {
    std::unordered_set<const Source *> live;
    live.reserve(pack.uploads.size() + pack.page_sources.size());
    for (const Upload &u : pack.uploads)
        live.insert(u.source.get());
    for (const TexuploadPack::PageSource &ps : pack.page_sources)
        live.insert(ps.source.get());
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        if (live.count(it->get())) {
            ++it;
            continue;
        }
        const SourceRef s = *it;
        finalize_or_drop(pack, *s);
        pack.snapshot_bytes -= std::min(pack.snapshot_bytes, source_bytes(*s));
        it = pack.sources.erase(it);
    }
}

} // namespace texupload

extern "C" {

int texupload_pack_invalidate(TexuploadPack *pack, u16 x, u16 y, u16 w, u16 h) {
    return pack ? invalidate(*pack, x, y, w, h) : 0;
}

int texupload_pack_track_upload(TexuploadPack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *vram,
                                u64 vram_halfwords) {
    if (!pack) return 0;
    // Comes before every check, because VRAM has changed even when the upload itself is not going
    // to be tracked.
    invalidate(*pack, x, y, w, h);
    if (!vram || vram_halfwords < TEXUPLOAD_VRAM_HALFWORDS || w == 0 || h == 0 || u32(x) + w > 1024 ||
        u32(y) + h > 512)
        return 0;
    // With dumping off and all three upload indexes empty, nobody would use the snapshot.
    if (!texupload::tracks_uploads(*pack)) return 1;
    try {
        Rect rect{x, y, w, h};
        if (!pack->uploads.empty()) {
            const Upload &last = pack->uploads.back();
            const Source &s = *last.source;
            const bool below =
                x == s.x && w == s.w && s.y + s.h == y && h <= pack->settings.max_vram_write_coalesce_height;
            const bool right =
                y == s.y && h == s.h && s.x + s.w == x && w <= pack->settings.max_vram_write_coalesce_width;
            // Only the latest upload can grow, and only while it is unsplit and unsampled, so that
            // its area is still the full rectangle of its source. Example: 64 x 16 at (320, 0)
            // followed by 64 x 16 at (320, 16) becomes one 64 x 32 upload at (320, 0), captured
            // afresh from VRAM.
            if (last.splits == 0 && !s.sampled && (below || right)) {
                rect = Rect{s.x, s.y, below ? s.w : s.w + w, below ? s.h + h : s.h};
                pack->uploads.pop_back();
                texupload::index_uploads(*pack);
                texupload::retire_unused(*pack);
            }
        }
        SourceRef s =
            texupload::capture_source(*pack, rect.x, rect.y, rect.w, rect.h, vram, TEXUPLOAD_KIND_UPLOAD);
        if (!s) return 0;
        pack->uploads.push_back(Upload{std::move(s), rect.x, rect.y, rect.w, rect.h, 0});
        texupload::index_upload(*pack, pack->uploads.back());
        ++pack->fast_match_generation;
        ++pack->revision;
        return 1;
    } catch (...) {
        return 0;
    }
}

void texupload_pack_reset_tracking(TexuploadPack *pack) {
    if (!pack) return;
    const bool flushed = texupload_pack_flush_dumps(pack, nullptr, 0) == 1;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->copy_updates.clear();
    pack->copy_pending = false;
    texupload::index_uploads(*pack);
    // When the flush failed the sources stay, with their byte and record counts, although no
    // upload refers to them now. The next retire_unused() or eviction tries to finalize them
    // again.
    if (flushed) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->usage_records = 0;
    }
    pack->clear_caches();
    ++pack->revision;
}

int texupload_pack_copy_tracking(TexuploadPack *next, TexuploadPack *old) {
    if (!next || !old) return 0;
    if (next == old) return 1;
    try {
        const bool same_root = next->root == old->root;
        std::unordered_map<const Source *, SourceRef> copies;
        std::deque<SourceRef> order;
        u64 bytes = 0, records = 0;
        // Copies a source once and hands the same copy to every upload and page record that shared
        // the original. New sources are listed in the order they are first met; those that nobody
        // refers to are left behind.
        const auto copy = [&](const SourceRef &from) {
            SourceRef &to = copies[from.get()];
            if (to) return to;
            to = std::make_shared<Source>(*from);
            to->owner = next;
            // Another root has not received these dumps yet, so sources with records are marked
            // pending again.
            if (!same_root && !to->records.empty()) to->pending = 1;
            order.push_back(to);
            bytes += source_bytes(*to);
            records += to->records.size();
            return to;
        };
        std::vector<Upload> uploads = old->uploads;
        for (Upload &u : uploads)
            u.source = copy(u.source);
        std::vector<TexuploadPack::PageSource> pages = old->page_sources;
        for (TexuploadPack::PageSource &p : pages)
            p.source = copy(p.source);
        // Up to here only local copies were built, so a refusal leaves the tracking of the next
        // pack as it was.
        if (bytes > next->snapshot_budget) return 0;
        if (texupload_pack_flush_dumps(next, nullptr, 0) != 1) return 0;
        next->uploads = std::move(uploads);
        next->page_sources = std::move(pages);
        next->sources = std::move(order);
        next->snapshot_bytes = bytes;
        next->usage_records = records;
        if (same_root) next->dump_history = old->dump_history;
        next->copy_updates.clear();
        next->copy_pending = false;
        texupload::index_uploads(*next);
        next->clear_caches();
        ++next->revision;
        return 1;
    } catch (...) {
        return 0;
    }
}

void texupload_pack_set_dumping(TexuploadPack *pack, int on) {
    if (!pack) return;
    // Turning dumping on after a failure starts from a reset dump state; turning it off leaves the
    // error in place.
    if (on && (pack->dump_failed || !pack->dump_error.empty())) texupload_pack_reset_dump(pack);
    pack->dumping = on != 0;
}

} // extern "C"
