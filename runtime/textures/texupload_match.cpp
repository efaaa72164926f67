// Texupload draw matching: the VRAM rectangle a draw samples, the texupload entries found
// through the tracked uploads' hashes and the texpage entries through the page grids (with a
// table per page of what each group's content matched, in front of a cache of page-rectangle
// hashes), the palette check, the budgets, duplicates and the painting order, and the
// set-associative cache of results kept valid by the page and palette versions.
#include <algorithm>

#include "texupload_pack.h"

namespace {

using Match = TexuploadMatch;

// A set is picked by masking a hash with kFastSets - 1, so this number must stay a power of two.
// The same holds for kPageHashRecords.
constexpr size_t kFastSets = 16384;
constexpr size_t kPageHashRecords = 65536;
constexpr size_t kCandidatesMax = 256;
// Shared by both phases of one search: the 4096th visit still passes, the 4097th sets overflow and
// the match answers -1.
constexpr u32 kEntryVisitsMax = 4096;
constexpr u32 kPageGroupsMax = 4096;
// Counts bytes of VRAM really hashed, so rectangles answered from a cache cost nothing. A
// rectangle of 64 by 256 halfwords costs 32768: 128 of them fit and one more overflows.
constexpr u64 kHashedBytesMax = 4194304;

using Rect = texupload::VramRect;

// Evaluated whole, without branches: the loops over uploads and groups branch once per item.
[[gnu::always_inline]] inline bool overlaps(const Rect &a, const Rect &b) {
    return (a.w != 0) & (a.h != 0) & (b.w != 0) & (b.h != 0) & (a.x < b.x + b.w) & (b.x < a.x + a.w) &
           (a.y < b.y + b.h) & (b.y < a.y + a.h);
}

// The steps are invertible, so distinct keys stay distinct until the callers mask the result. The
// mixing matters because the mask keeps low bits alone, while the keys differ in high bits too.
u64 fmix64(u64 k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

// The right shift from texels to halfwords: 2 for format 0, 1 for format 1, 0 for format 2. A
// larger format would wrap around, so query_rect refuses it first.
u32 shift_of(u8 format) { return 2u - format; }

// Folds the versions of the 64 by 256 halfword pages that a rectangle touches into one number,
// stored beside results to tell when they are outdated. With x 700, w 10, y 0 and h 16 it folds
// page_versions[10], then page_versions[11]. An empty rectangle, or one starting outside VRAM,
// gives 1.
[[gnu::always_inline]] inline u32 page_version_hash(const TexuploadPack &pack, u32 x, u32 y, u32 w, u32 h) {
    if (!w || !h || x >= 1024 || y >= 512) return 1;
    u32 hash = 1;
    // The last row and column are clamped, so a rectangle that runs past the edge folds the pages
    // up to the edge and does not wrap.
    const u32 last_row = std::min(y + h - 1, 511u) >> 8, last_col = std::min(x + w - 1, 1023u) >> 6;
    for (u32 row = y >> 8; row <= last_row; ++row)
        for (u32 col = x >> 6; col <= last_col; ++col)
            hash = (hash * 16777619u) ^ pack.page_versions[row * 16 + col];
    return hash;
}

constexpr u32 kPageHashTableGroupsMax = 8192; // beyond, a format's groups use page_hash_cache alone

// What one uncached match collects.
struct Search {
    const TexuploadPack &pack;
    const HdTextureDrawQuery &q;
    Rect rect;
    // Texels per halfword of the draw's format. Rectangles are in halfwords across while keys and
    // UVs are in texels, so horizontal values are multiplied or divided by this; vertical ones
    // need no change.
    u32 t = 1;
    std::vector<Match> candidates;
    // Once set it stays set: both phases stop, and match_parts drops the candidates gathered so
    // far, since a partial list could look like a full answer.
    bool overflow = false;
    u32 visits = 0, groups = 0;
    u64 hashed = 0;

    // A visit of one entry; false once the budget is spent.
    bool visit() {
        if (++visits > kEntryVisitsMax) overflow = true;
        return !overflow;
    }

    // Accepts an entry when the colours palette_min to palette_max of the draw's palette hash to
    // the key's value. C16 has no palette, so there the key must carry a hash of 0.
    bool palette_ok(const TexuploadKey &key) const {
        if (q.format == TEXUPLOAD_C16) return key.palette_hash == 0;
        const u32 whole = q.format == TEXUPLOAD_P4 ? 16 : 256;
        // Refuses ranges that are reversed or exceed the format's palette, and palettes that start
        // off a multiple of 16 or outside VRAM, before VRAM is read.
        if (key.palette_max < key.palette_min || key.palette_max >= whole || q.clut_x > 1023 ||
            q.clut_x % 16 || q.clut_y > 511)
            return false;
        const bool full = key.palette_min == 0 && key.palette_max == whole - 1;
        // A partial range must end inside the row: with clut_x 1008 and palette_max 20 the last
        // colour would be at 1028, so the entry is refused. A full range goes on to the hash
        // function without this test.
        if (!full && u32(q.clut_x) + key.palette_max > 1023) return false;
        return texupload_palette_hash(q.vram, q.vram_words, q.clut_x, q.clut_y, q.format, key.palette_min,
                                      key.palette_max) == key.palette_hash;
    }

    // Turns an entry into a candidate. ox and oy place the image's corner in texels from the
    // page's corner and can be negative; clip is the VRAM rectangle, in halfwords, whose content
    // was identified. The part kept is where the image, the clip and the UV box meet.
    void add(u64 index, i64 ox, i64 oy, const Rect &clip) {
        if (candidates.size() >= kCandidatesMax) {
            overflow = true;
            return;
        }
        const TexuploadPack::Entry &e = pack.entries[index];
        const TexuploadKey &key = e.key;
        if (!palette_ok(key)) return;
        const i64 px = q.page_x, py = q.page_y;
        // Bounds are half-open, hence the + 1 on the inclusive u_max. With t 4, page_x 640, a clip
        // at x 648 of width 16, ox 32, width 64 and u from 40 to 80, left is 40 and right is
        // min(96, 96, 81) = 81, a part 41 texels wide.
        const i64 left = std::max({(i64(clip.x) - px) * t, ox, i64(q.u_min)});
        const i64 right = std::min({(i64(clip.x) + clip.w - px) * t, ox + key.width, i64(q.u_max) + 1});
        const i64 top = std::max({i64(clip.y) - py, oy, i64(q.v_min)});
        const i64 bottom = std::min({i64(clip.y) + clip.h - py, oy + key.height, i64(q.v_max) + 1});
        if (right <= left || bottom <= top) return;
        Match m{};
        m.key = key;
        // One-based: match_parts subtracts 1 again to reach the entry.
        m.entry_id = index + 1;
        // The pointer is borrowed from the entry, which therefore has to outlive the match,
        // including copies kept in the result cache.
        m.name = e.path.c_str();
        m.origin_x = i32(ox);
        m.origin_y = i32(oy);
        m.native_w = key.width;
        m.native_h = key.height;
        m.part_x = i32(left);
        m.part_y = i32(top);
        m.part_w = u16(right - left);
        m.part_h = u16(bottom - top);
        candidates.push_back(m);
    }

    // Finds entries by the hash of a whole uploaded source, not of what VRAM holds under the draw.
    // An entry can yield several candidates when several uploads share its source, each clipped to
    // its own upload.
    void uploads_phase() {
        const TexuploadPack::UploadLookup &index = pack.upload_lookup[q.format];
        // With no slots this wraps to the largest value; the empty check below skips the item
        // before the mask is used.
        const size_t mask = index.slots.size() - 1;
        for (const TexuploadPack::Upload &u : pack.uploads) {
            if (!overlaps(rect, Rect{u.x, u.y, u.w, u.h})) continue;
            TexuploadPack::Source &s = *u.source;
            // Marked before the lookup, so a source that no entry replaces is marked as well.
            s.sampled = 1;
            if (index.slots.empty()) continue;
            const TexuploadPack::HashRun *run = nullptr;
            // Linear probing ends at a slot whose count is 0. index_entries keeps the table at
            // most half full, so there is such a slot and the loop ends.
            for (size_t at = texupload::upload_lookup_slot(s.hash, index.slots.size()); index.slots[at].count;
                 at = (at + 1) & mask)
                if (index.slots[at].hash == s.hash) {
                    run = &index.slots[at];
                    break;
                }
            if (!run) continue;
            for (u32 n = 0; n < run->count; ++n) {
                const u64 i = index.entries[run->first + n];
                if (!visit()) return;
                const TexuploadKey &key = pack.entries[i].key;
                // Equal hashes are not enough: the source must also have the size the key was
                // named with, or its offsets would point elsewhere.
                if (key.source_width != s.w || key.source_height != s.h) continue;
                // The key's offset and width are texels. At 4 texels per halfword, a source at x
                // 640 with offset_x 32 and width 64 covers halfwords 648 to 663.
                const Rect region{s.x + key.offset_x / t, s.y + key.offset_y, key.width / t, key.height};
                if (!overlaps(region, rect)) continue;
                // Signed arithmetic, because a source may start left of the page: s.x 624 with
                // page_x 640, t 4 and offset_x 0 gives an origin of -64.
                add(i, key.offset_x + i64(t) * (i64(s.x) - q.page_x), i64(s.y) + key.offset_y - q.page_y,
                    Rect{u.x, u.y, u.w, u.h});
                if (overflow) return;
            }
        }
    }

    // The slot of a VRAM rectangle in the page-hash cache.
    size_t hash_slot(const Rect &r) const {
        // The packed fields can overlap and two rectangles can share a slot. That costs a
        // recomputation, not a wrong hash, because page_hash compares the full rectangle.
        const u64 slot_key = (u64(r.x) | u64(r.h) << 26 | u64(r.y) << 10 | u64(r.w) << 20) ^
                             (reinterpret_cast<uintptr_t>(q.vram) >> 4);
        return fmix64(slot_key) & (kPageHashRecords - 1);
    }

    // The content hash of a page rectangle read under the page versions, from page_hash_cache or
    // computed (and stored there).
    u64 page_hash(TexuploadPack &mpack, const Rect &r, u32 versions, bool &computed) {
        // There is one record per slot, so a newer rectangle displaces the older. The reference
        // stays valid while the record is rewritten below.
        TexuploadPack::PageHashRecord &rec = mpack.page_hash_cache[hash_slot(r)];
        computed = false;
        if (rec.vram == q.vram && rec.x == i32(r.x) && rec.y == i32(r.y) && rec.w == i32(r.w) &&
            rec.h == i32(r.h) && rec.generation == mpack.page_hash_generation && rec.page_hash == versions)
            return rec.hash;
        // Tells pages_phase to charge the rectangle's bytes to the hashing budget.
        computed = true;
        rec = TexuploadPack::PageHashRecord{
            q.vram,
            i32(r.x),
            i32(r.y),
            i32(r.w),
            i32(r.h),
            texupload_hash_rect(q.vram, q.vram_words, u16(r.x), u16(r.y), u16(r.w), u16(r.h)),
            mpack.page_hash_generation,
            versions};
        return rec.hash;
    }

    // The table of what the groups matched on the draw's page, made or renewed (every slot
    // stale) for this VRAM and cache generation; null when the format has too many groups.
    TexuploadPack::PageHashTable *page_table(TexuploadPack &mpack, u32 groups) const {
        if (groups == 0 || groups > kPageHashTableGroupsMax) return nullptr;
        // Pages are numbered 0 to 31, sixteen in a row. Format 1 with page_x 640 and page_y 256
        // gives page 26 and table 1 * 32 + 26 = 58.
        const u32 page = (q.page_y >= 256 ? 16u : 0u) + q.page_x / 64u;
        TexuploadPack::PageHashTable &table = mpack.page_hash_tables[q.format * 32u + page];
        if (table.slots.size() != groups) {
            table.slots.assign(groups, TexuploadPack::PageHashSlot{});
            // query_rect has refused a null VRAM, so null never equals q.vram and the resized
            // table is renewed below.
            table.vram = nullptr;
        }
        // Raising the epoch makes the slots stale at once without writing to them, since a slot
        // counts only when its epoch equals the table's.
        if (table.vram != q.vram || table.generation != mpack.page_hash_generation || table.epoch == 0) {
            table.vram = q.vram;
            table.generation = mpack.page_hash_generation;
            // When the counter wraps, old slots could match a reused epoch, so they are reset to
            // 0, a value the live epoch never has.
            if (++table.epoch == 0) {
                for (TexuploadPack::PageHashSlot &slot : table.slots)
                    slot.epoch = 0;
                table.epoch = 1;
            }
        }
        return &table;
    }

    // Finds page entries by content: for the groups under the UV box it hashes the group's
    // rectangle in VRAM and takes the members with that hash. The order of work is cheapest first,
    // geometry, then the page's table, then page_hash, which reads VRAM if its record is outdated.
    void pages_phase(TexuploadPack &mpack) {
        if (++mpack.visit_stamp == 0) mpack.visit_stamp = 1;
        if (overflow) return;
        const TexuploadPack::PageSpatialGrid &grid = mpack.page_grids[q.format];
        TexuploadPack::PageHashTable *table = page_table(mpack, grid.groups);
        // A group lies in the page's cell row and spans page columns column..last of at most four
        // (last 255 when not): the page-version hash of each such span, as page_version_hash
        // gives it.
        const u32 base = (q.page_y >> 8) * 16 + q.page_x / 64u;
        // Near the right edge fewer columns exist: at page_x 960 it is 1. Reading page_versions
        // beyond it would pick up the next row's pages.
        const u32 columns = std::min<u32>(4, 16 - q.page_x / 64u);
        u32 spans[4][4] = {};
        for (u32 first = 0; first < columns; ++first) {
            u32 hash = 1;
            // Each step extends the previous fold by one column. For page_x 640 in the upper row,
            // spans[0][1] folds page_versions[10], then page_versions[11].
            for (u32 last = first; last < columns; ++last)
                spans[first][last] = hash = (hash * 16777619u) ^ mpack.page_versions[base + last];
        }
        // The query's columns from the page's first; its lines are the UV box's rows. Kept in
        // locals: the stores below could alias the query's fields.
        const u32 u_min = q.u_min, u_max = q.u_max, v_min = q.v_min, v_max = q.v_max;
        const u32 page_x = q.page_x, page_y = q.page_y;
        const u32 row0 = v_min >> 4, col0 = u_min >> 4, row1 = v_max >> 4, col1 = u_max >> 4;
        const u32 left = rect.x - page_x, right = left + rect.w;
        TexuploadPack::PageHashSlot *const slots = table ? table->slots.data() : nullptr;
        const u32 epoch = table ? table->epoch : 0;
        const TexuploadPack::PageMember *const members = grid.members.data();
        for (u32 row = row0; row <= row1; ++row)
            for (u32 col = col0; col <= col1; ++col)
                for (const TexuploadPack::CellGroup &g : grid.compact[row * 16 + col]) {
                    // A group spanning several cells is examined once, in the first of them that
                    // the walk reaches.
                    const bool first =
                        (row == std::max<u32>(row0, g.cell_row)) & (col == std::max<u32>(col0, g.cell_col));
                    // Its page rectangle overlaps the UV box, and its VRAM rectangle the query's.
                    const bool hit = (g.x <= u_max) & (u_min < u32(g.x) + g.w) & (g.y <= v_max) &
                                     (v_min < u32(g.y) + g.h) & (g.vram_w != 0) & (g.vram_x < right) &
                                     (left < u32(g.vram_x) + g.vram_w);
                    // A group in cell columns 2 to 5 under a box that starts in column 4 passes at
                    // column 4 alone, so it is neither missed nor examined twice.
                    if (!(first & hit)) continue;
                    const Rect vr{g.vram_x + page_x, g.y + page_y, g.vram_w, g.h};
                    const u32 versions = g.last < columns ? spans[g.column][g.last]
                                                          : page_version_hash(mpack, vr.x, vr.y, vr.w, vr.h);
                    TexuploadPack::PageHashSlot *slot = slots ? slots + g.index : nullptr;
                    bool computed = false;
                    u32 at = 0, count = 0;
                    // A current slot spares both the hash and the search. Its position points into
                    // grid.members, which is why index_entries discards these tables when it
                    // rebuilds the members.
                    if (slot && slot->epoch == epoch && slot->page_hash == versions) {
                        at = slot->first;
                        count = slot->count;
                    } else {
                        const u64 hash = page_hash(mpack, vr, versions, computed);
                        // The group's members with the hash: a run inside the group's run.
                        const TexuploadPack::PageMember *m = members + g.first, *end = m + g.count;
                        // Both ways stop at the first member whose hash is not below the wanted
                        // one. They rely on index_entries having sorted the group's run by hash,
                        // which also puts equal hashes side by side.
                        if (g.count > 8)
                            m = std::lower_bound(m, end, hash, [](const TexuploadPack::PageMember &a, u64 h) {
                                return a.hash < h;
                            });
                        else
                            while (m != end && m->hash < hash)
                                ++m;
                        at = u32(m - members);
                        while (m != end && m->hash == hash)
                            ++m, ++count;
                        // Stored even when count is 0, so content that matches nothing is not
                        // hashed again until a page version changes.
                        if (slot) *slot = TexuploadPack::PageHashSlot{versions, epoch, at, count};
                    }
                    // Groups answered from the table count as well, so this bounds the length of
                    // the walk, not just the hashing.
                    if (++groups > kPageGroupsMax) {
                        overflow = true;
                        return;
                    }
                    if (computed) {
                        hashed += u64(vr.w) * vr.h * 2;
                        if (hashed > kHashedBytesMax) {
                            overflow = true;
                            return;
                        }
                    }
                    for (u32 k = 0; k < count; ++k) {
                        if (!visit()) return;
                        add(members[at + k].entry, g.x, g.y, vr);
                        if (overflow) return;
                    }
                }
    }
};

// Semi-transparency, the entry and its name are left out on purpose of the comparison: two
// variants of one image compare equal here, and match_parts then picks between them.
bool same_part(const Match &a, const Match &b) {
    return a.key.kind == b.key.kind && a.key.format == b.key.format && a.key.hash == b.key.hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
           a.native_w == b.native_w && a.native_h == b.native_h && a.part_x == b.part_x &&
           a.part_y == b.part_y && a.part_w == b.part_w && a.part_h == b.part_h;
}

// Copies the whole list or nothing. When capacity is too small, out and *count stay as they were.
// The result is already cached by then, so a second call with more room can succeed cheaply.
int copy_out(const std::vector<Match> &list, int result, Match *out, u32 capacity, u32 *count) {
    if (list.size() > capacity) return -1;
    std::copy(list.begin(), list.end(), out);
    *count = u32(list.size());
    return result;
}

// Answers 1 with the parts in order, 0 when nothing matches, 2 when a matching name belongs to
// several files, and -1 when a budget, the part limit or the capacity is exceeded. A cached result
// is used if its page and palette versions still hold; otherwise both phases run and the outcome
// is stored.
int match_parts(TexuploadPack &pack, const HdTextureDrawQuery &q, int semi, Match *out, u32 capacity,
                u32 *count) {
    Rect rect;
    if (!texupload::query_rect(q, rect)) return 0;
    // Entries may have been added since the last indexing. This must come before the search, which
    // reads the grids and lookup tables.
    if (pack.indexed_entries != pack.entries.size()) texupload::index_entries(pack);
    if (!pack.fast_match_sets) pack.fast_match_sets.reset(new TexuploadPack::FastMatchSet[kFastSets]);
    if (!pack.page_hash_cache)
        pack.page_hash_cache.reset(new TexuploadPack::PageHashRecord[kPageHashRecords]);
    const u8 flag = semi ? 1 : 0;
    // Fields are folded over each other, for instance clut_x from bit 24 runs into u_min at bit
    // 32, so different queries may share a key. The comparison of the ways therefore checks the
    // fields one by one.
    const u64 key =
        ((u64(flag) << 21) | q.page_x | (u64(q.page_y) << 10) | (u64(q.format) << 19)) ^
        ((u64(q.clut_y) << 34) | (u64(q.clut_x) << 24)) ^
        ((u64(q.v_min) << 40) | (u64(q.u_min) << 32) | (u64(q.u_max) << 48) | (u64(q.v_max) << 56)) ^
        (reinterpret_cast<uintptr_t>(q.vram) >> 4);
    TexuploadPack::FastMatchSet &set = pack.fast_match_sets[fmix64(key) & (kFastSets - 1)];
    const u32 versions = page_version_hash(pack, rect.x, rect.y, rect.w, rect.h);
    // A palette version covers 16 rows: clut_y 480 reads clut_versions[30]. Format 2 uses 0, so
    // palette writes do not make its results stale.
    const u32 clut_version = q.format < 2 && q.clut_y <= 511 ? pack.clut_versions[q.clut_y / 16] : 0;
    for (const TexuploadPack::FastMatchWay &w : set.ways) {
        if (w.generation == pack.fast_match_generation && w.page_hash == versions &&
            w.clut_version == clut_version && w.key == key && w.page_x == q.page_x && w.page_y == q.page_y &&
            w.format == q.format && w.clut_x == q.clut_x && w.clut_y == q.clut_y && w.u_min == q.u_min &&
            w.u_max == q.u_max && w.v_min == q.v_min && w.v_max == q.v_max && w.semi_transparent == flag &&
            w.vram == q.vram) {
            ++pack.fast_match_hits;
            return copy_out(w.list, w.result, out, capacity, count);
        }
    }
    ++pack.fast_match_misses;

    // The values are given by position and must follow the order of Search's members.
    Search search{pack, q, rect, texupload::texels_per_halfword(q.format), {}, false, 0, 0, 0};
    search.candidates.reserve(16);
    search.uploads_phase();
    search.pages_phase(pack);
    if (search.overflow && !pack.budget_noted) {
        pack.budget_noted = true;
        texupload::note(pack, "page candidate geometry/hash budget exceeded");
    }

    std::vector<Match> kept;
    if (!search.overflow) {
        // The first of several equal parts is kept, unless a later one has the draw's own
        // semi-transparency and the kept one does not; then it takes over the same place. If none
        // has it, the first stays as a fallback.
        for (const Match &c : search.candidates) {
            const auto same =
                std::find_if(kept.begin(), kept.end(), [&](const Match &k) { return same_part(k, c); });
            if (same == kept.end())
                kept.push_back(c);
            else if (c.key.semi_transparent == flag && same->key.semi_transparent != flag)
                *same = c;
        }
    }
    int result = 1;
    // Lists are cleared for every result but 1, so callers never get parts along with a failure or
    // an ambiguous answer.
    if (search.overflow || kept.size() > TEXUPLOAD_MATCH_PARTS_MAX) {
        result = -1;
        kept.clear();
    } else if (kept.empty()) {
        result = 0;
    } else if (std::any_of(kept.begin(), kept.end(),
                           [&](const Match &m) { return pack.entries[m.entry_id - 1].ambiguous; })) {
        result = 2;
        kept.clear();
    }
    // Higher kinds come first, then larger images: 64 by 64 (4096) precedes 32 by 64 (2048). Entry
    // and part position settle ties, so the order is repeatable.
    std::stable_sort(kept.begin(), kept.end(), [](const Match &a, const Match &b) {
        if (a.key.kind != b.key.kind) return a.key.kind > b.key.kind;
        const u32 aa = u32(a.native_w) * a.native_h, ba = u32(b.native_w) * b.native_h;
        if (aa != ba) return aa > ba;
        if (a.entry_id != b.entry_id) return a.entry_id < b.entry_id;
        if (a.part_y != b.part_y) return a.part_y < b.part_y;
        return a.part_x < b.part_x;
    });

    // The low two bits of the counter walk the four ways in turn, replacing the oldest. Results 0,
    // 2 and -1 are stored too, so a draw that failed or matched nothing does not repeat the
    // search.
    TexuploadPack::FastMatchWay &way = set.ways[set.counter & 3];
    ++set.counter;
    way.key = key;
    way.page_x = q.page_x;
    way.page_y = q.page_y;
    way.clut_x = q.clut_x;
    way.clut_y = q.clut_y;
    way.format = q.format;
    way.u_min = q.u_min;
    way.u_max = q.u_max;
    way.v_min = q.v_min;
    way.v_max = q.v_max;
    way.semi_transparent = flag;
    way.result = i8(result);
    way.generation = pack.fast_match_generation;
    way.page_hash = versions;
    way.clut_version = clut_version;
    way.vram = q.vram;
    way.list = kept;

    // Where the cached result reads VRAM, for invalidation to find. Every page counts, the
    // display area's too: a draw or fill there must not leave a stale match behind.
    const u32 page_bits = std::min<u32>(64u << q.format, 1024u - q.page_x) / 64;
    const u32 first = (q.page_y >= 256 ? 16 : 0) + q.page_x / 64;
    pack.fast_match_page_mask |= ((1u << page_bits) - 1) << first;
    if (q.format < 2 && q.clut_y <= 511 && q.clut_x <= 1023) {
        // Palette columns are marked in blocks of 32. A 256-colour palette at clut_x 16 ends at
        // 271, which sets bits 0 to 8.
        const u32 last = std::min<u32>(q.clut_x + (q.format == 0 ? 15 : 255), 1023) / 32;
        for (u32 b = q.clut_x / 32; b <= last; ++b)
            pack.fast_match_clut_masks[q.clut_y / 16] |= 1u << b;
    }
    return copy_out(kept, result, out, capacity, count);
}

} // namespace

namespace texupload {

// Checks a query and gives the VRAM rectangle it samples, in halfwords. r may be written before
// the final check, so use it only when the answer is true.
bool query_rect(const HdTextureDrawQuery &q, VramRect &r) {
    if (!q.vram || q.vram_words < TEXUPLOAD_VRAM_HALFWORDS || q.format > 2 || q.u_max < q.u_min ||
        q.v_max < q.v_min || q.page_x % 64 || q.page_x >= 1024 || (q.page_y != 0 && q.page_y != 256) ||
        u32(q.page_x) + (64u << q.format) > 1024)
        return false;
    const u32 s = shift_of(q.format);
    // Both ends are shifted before subtracting, so partly used halfwords count whole. Format 0 at
    // page_x 640 with u from 10 to 21 gives x 642 and width 5 - 2 + 1 = 4.
    r = VramRect{q.page_x + (u32(q.u_min) >> s), u32(q.page_y) + q.v_min,
                 (u32(q.u_max) >> s) - (u32(q.u_min) >> s) + 1, u32(q.v_max) - q.v_min + 1};
    return q.page_x + (u32(q.u_max) >> s) < 1024 && r.y + r.h <= 512;
}

} // namespace texupload

extern "C" {

int texupload_pack_match_parts(TexuploadPack *pack, const HdTextureDrawQuery *query, int semi_transparent,
                               TexuploadMatch *out, u32 capacity, u32 *count) {
    if (!count) return -1;
    *count = 0;
    // A null out is accepted with capacity 0; a draw that has parts then answers -1, as with any
    // array that is too small.
    if (!pack || !query || (!out && capacity)) return -1;
    // The search allocates, and an exception must not cross the C interface.
    try {
        return match_parts(*pack, *query, semi_transparent, out, capacity, count);
    } catch (...) {
        *count = 0;
        return -1;
    }
}

// Reduces the parts to one image for callers that can use just one: it must cover the UV box
// completely. Parts that cover it only in pieces answer 0.
int texupload_pack_match_draw(TexuploadPack *pack, const HdTextureDrawQuery *query, int semi_transparent,
                              TexuploadMatch *out) {
    if (out) *out = TexuploadMatch{};
    if (!out || !pack || !query) return -1;
    // As large as the longest list match_parts returns, so the capacity check in copy_out cannot
    // fail here.
    TexuploadMatch parts[TEXUPLOAD_MATCH_PARTS_MAX];
    u32 n = 0;
    const int r =
        texupload_pack_match_parts(pack, query, semi_transparent, parts, TEXUPLOAD_MATCH_PARTS_MAX, &n);
    if (r != 1) return r;
    const TexuploadMatch *whole = nullptr;
    u32 covering = 0;
    for (u32 i = 0; i < n; ++i) {
        const TexuploadMatch &m = parts[i];
        // The UV maxima are inclusive, hence the strict comparison: u from 0 to 63 is covered by
        // part_x 0 with part_w 64.
        if (m.part_x <= query->u_min && m.part_y <= query->v_min && query->u_max < m.part_x + m.part_w &&
            query->v_max < m.part_y + m.part_h) {
            ++covering;
            whole = &m;
        }
    }
    if (covering == 0) return 0;
    // The painting order is not used to choose: two covering images count as ambiguous.
    if (covering > 1) return 2;
    *out = *whole;
    return 1;
}

int texupload_pack_match_for_test(TexuploadPack *pack, const HdTextureDrawQuery *query, TexuploadMatch *out) {
    return texupload_pack_match_draw(pack, query, 0, out);
}

} // extern "C"
