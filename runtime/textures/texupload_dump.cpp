// Texupload dump authoring: which snapshot texels and palettes textured draws used (upload
// mode, or whole captured pages), merged into usage records; their images and names built when
// a source is finalized (thresholds, palette range reduction, alpha), queued to the worker under
// its back-pressure, remembered in the dump history; checkpoints, the flush, and the reset after
// a failed dump.
#include <algorithm>
#include <new>

#include "texupload_pack.h"

namespace {

using Source = TexuploadPack::Source;
using Observation = TexuploadPack::Observation;
using texupload::VramRect;

// Limit on usage records held across the pack's sources; record_usage finalizes sources to get
// back under it.
constexpr u64 kUsageRecordsMax = 8192;
constexpr u32 kCheckpointEvery = 256;

// Clips a to the second rectangle, with right and bottom edges exclusive, so rectangles that only
// touch do not overlap. For x 60 with width 10 against x 64 with width 16 the result is x 64,
// width 6. On false, out is left as it was.
bool overlap(const VramRect &a, u32 x, u32 y, u32 w, u32 h, VramRect &out) {
    const u32 x0 = std::max(a.x, x), x1 = std::min(a.x + a.w, x + w);
    const u32 y0 = std::max(a.y, y), y1 = std::min(a.y + a.h, y + h);
    if (x0 >= x1 || y0 >= y1) return false;
    out = VramRect{x0, y0, x1 - x0, y1 - y0};
    return true;
}

// Scales 0..31 to 0..255 with rounding, in 19-bit fixed point: 31 gives 255 and 16 gives 132 (16 *
// 255 / 31 is about 131.6). The largest product stays well inside 32 bits.
u8 expand5(u32 c5) { return u8((c5 * 4312815u + 253695u) >> 19); }

// Stops dumping after its first failure; the text is kept once.
void dump_failed(TexuploadPack &pack, const std::string &text) {
    pack.dump_failed = true;
    if (pack.dump_error.empty()) pack.dump_error = text.empty() ? "texture dump failed" : text;
}

// The subtraction is capped at the counter's value, so the unsigned count cannot wrap below zero.
void drop_records(TexuploadPack &pack, Source &s) {
    pack.usage_records -= std::min<u64>(pack.usage_records, s.records.size());
    s.records.clear();
}

// Queues one record's dump; false when the worker holds an error.
bool dump_record(TexuploadPack &pack, const Source &s, const Observation &o) {
    const TexuploadPackConfig &cfg = pack.settings;
    VramRect region{o.x, o.y, o.w, o.h};
    if (s.kind == TEXUPLOAD_KIND_PAGE && cfg.dump_full_texture_pages) region = VramRect{0, 0, s.w, s.h};
    // Regions are stored in halfwords across, while thresholds, names and images count texels: a
    // P4 region 16 halfwords wide is 64 texels wide.
    const u32 t = texupload::texels_per_halfword(o.format);
    // A record the settings leave out counts as done, because false would make finalize_source
    // stop and keep the source's records.
    if (o.format == TEXUPLOAD_C16 && !cfg.dump_c16_textures) return true;
    const u32 width = region.w * t, height = region.h;
    if (width < cfg.dump_texture_width_threshold || height < cfg.dump_texture_height_threshold) return true;

    TexuploadKey key{};
    key.kind = s.kind;
    key.format = o.format;
    // With alpha forced, each pixel is written opaque, so the name drops the semi-transparent mark
    // and both kinds of draw share one image.
    key.semi_transparent = cfg.dump_texture_force_alpha_channel ? 0 : o.semi_transparent;
    key.source_width = u16(s.w);
    key.source_height = u16(s.h);
    key.offset_x = u16(region.x * t);
    key.width = u16(width);
    key.offset_y = u16(region.y);
    key.height = u16(height);
    const auto texel_index = [&](u32 tx, u32 ty) {
        // Texels are packed from the low bits up: in P4 the word 0x4321 holds 1, 2, 3, 4 from left
        // to right, and texel 5 is the second nibble of the second word.
        const u16 word = s.pixels[size_t(region.y + ty) * s.w + region.x + tx / t];
        return o.format == TEXUPLOAD_P4   ? u32(word >> ((tx & 3) * 4)) & 15
               : o.format == TEXUPLOAD_P8 ? u32(word >> ((tx & 1) * 8)) & 255
                                          : u32(word);
    };
    // An upload is named by the hash of its whole source, whatever part was drawn, and the offset
    // and size fields tell the parts apart. A page is named by the hash of the dumped region
    // alone, with its rows packed end to end.
    if (s.kind == TEXUPLOAD_KIND_UPLOAD) {
        key.hash = s.hash;
    } else {
        std::vector<u16> rows(size_t(region.w) * region.h);
        for (u32 r = 0; r < region.h; ++r)
            std::copy_n(&s.pixels[size_t(region.y + r) * s.w + region.x], region.w,
                        &rows[size_t(r) * region.w]);
        key.hash = texupload_hash_words_le(rows.data(), rows.size());
    }
    if (o.format != TEXUPLOAD_C16) {
        const u32 whole = o.format == TEXUPLOAD_P4 ? 16 : 256;
        if (cfg.reduce_palette_range) {
            // The bounds start crossed, so the first texel sets both. A P4 region using indices 3
            // to 9 is named P3-9.
            u32 lo = whole - 1, hi = 0;
            for (u32 ty = 0; ty < height; ++ty)
                for (u32 tx = 0; tx < width; ++tx) {
                    const u32 i = texel_index(tx, ty);
                    lo = std::min(lo, i);
                    hi = std::max(hi, i);
                }
            // A palette cut short by the right edge of VRAM has fewer colours than the format can
            // index, so both bounds are held to the last colour captured. With 16 colours, a P8
            // index of 200 counts as 15.
            const u32 cap = o.palette_count ? o.palette_count - 1u : 0u;
            key.palette_min = u8(std::min(lo, cap));
            key.palette_max = u8(std::min(hi, cap));
            // The hash covers as many colours as the range spans, counted from the palette's start
            // and not from palette_min: for 3 to 9 it is the first 7. texupload_palette_hash
            // counts the same way, and the two must agree for names to match.
            key.palette_hash =
                texupload_hash_words_le(o.palette.data(), key.palette_max - key.palette_min + 1u);
        } else {
            key.palette_min = 0;
            key.palette_max = u8(whole - 1);
            key.palette_hash = o.palette_hash;
        }
    }
    const std::string stem = texupload::stem(key);
    // An empty stem means the key broke a rule in texupload_key_valid; such a record is skipped
    // without an error, as is one whose name is still in the history.
    if (stem.empty() || pack.dump_history->stems.count(stem)) return true;

    auto image = std::make_shared<TexuploadImage>();
    image->width = width;
    image->height = height;
    image->pixels.resize(size_t(width) * height * 4);
    u8 *out = image->pixels.data();
    for (u32 ty = 0; ty < height; ++ty)
        for (u32 tx = 0; tx < width; ++tx, out += 4) {
            const u32 i = texel_index(tx, ty);
            const u16 c = o.format == TEXUPLOAD_C16 ? u16(i) : o.palette[i];
            out[0] = expand5(c & 31);
            out[1] = expand5((c >> 5) & 31);
            out[2] = expand5((c >> 10) & 31);
            // Colour 0 is fully transparent. Bit 15 lowers the alpha to 143 only when the name is
            // marked semi-transparent, so the image and its name stay in step.
            out[3] = cfg.dump_texture_force_alpha_channel   ? 255
                     : c == 0                               ? 0
                     : (c & 0x8000) && key.semi_transparent ? 143
                                                            : 255;
        }
    std::string err;
    // The history is updated only after queueing succeeds, so a name the queue refused is not
    // taken for a dumped one.
    if (!texupload::queue_dump(pack, pack.dumps_dir / (stem + ".png"), std::move(image), err)) {
        dump_failed(pack, err);
        return false;
    }
    TexuploadPack::DumpHistory &history = *pack.dump_history;
    // The set answers lookups and the queue gives the age; both must lose the same oldest name. A
    // forgotten name can be dumped again.
    if (history.order.size() >= texupload::kDumpHistoryMax) {
        history.stems.erase(history.order.front());
        history.order.pop_front();
    }
    history.stems.insert(stem);
    history.order.push_back(stem);
    return true;
}

// Queues what has changed since the last checkpoint but keeps the records, so later draws go on
// merging into them.
int checkpoint(TexuploadPack &pack, char *err, size_t err_size) {
    bool all = true;
    // finalize_source stands before "&& all" so that it runs for each pending source even after
    // one has failed.
    for (const TexuploadPack::SourceRef &s : pack.sources)
        if (s->pending) all = texupload::finalize_source(pack, *s, true) && all;
    if (all) return 1;
    texupload::error_text(err, err_size, pack.dump_error);
    return -1;
}

// Returns 1 when the draw added or changed a usage record, 0 when there was nothing new to record,
// and -1 once dumping has failed.
int dump_draw(TexuploadPack &pack, const HdTextureDrawQuery &q, bool semi, char *err, size_t err_size) {
    VramRect rect;
    if (!texupload::query_rect(q, rect)) return 0;
    if (pack.dump_failed) {
        texupload::error_text(err, err_size, pack.dump_error);
        return -1;
    }
    {
        std::string worker_error;
        {
            // The worker's error is copied under its lock and handled after the lock is released.
            // It is then latched in the pack, so later draws stop at the check above.
            std::lock_guard<std::mutex> lock(pack.worker.mutex);
            worker_error = pack.worker.error;
        }
        if (!worker_error.empty()) {
            dump_failed(pack, worker_error);
            texupload::error_text(err, err_size, worker_error);
            return -1;
        }
    }
    VramRect part;
    // Uploads under the draw are marked as sampled before the C16 test, so a direct-colour draw
    // counts as use even when C16 is not dumped.
    for (const TexuploadPack::Upload &u : pack.uploads)
        if (overlap(rect, u.x, u.y, u.w, u.h, part)) u.source->sampled = 1;
    if (q.format == TEXUPLOAD_C16 && !pack.settings.dump_c16_textures) return 0;

    int result = 0;
    if (pack.settings.dump_texture_pages) {
        const bool palettised = q.format != TEXUPLOAD_C16;
        TexuploadPack::SourceRef page;
        // One captured page serves draws with the same page position and format, and for
        // palettised formats the same palette position. C16 has no palette, so its palette
        // position is ignored here and stored as 0.
        for (const TexuploadPack::PageSource &ps : pack.page_sources)
            if (ps.source->x == q.page_x && ps.source->y == q.page_y && ps.format == q.format &&
                (!palettised || (ps.clut_x == q.clut_x && ps.clut_y == q.clut_y))) {
                page = ps.source;
                break;
            }
        if (!page) {
            // The page is 64, 128 or 256 halfwords wide for P4, P8 and C16, which is 256 texels in
            // each case and the width texupload_key_valid demands.
            page = texupload::capture_source(pack, q.page_x, q.page_y, 64u << q.format, 256, q.vram,
                                             TEXUPLOAD_KIND_PAGE);
            if (page)
                pack.page_sources.push_back(TexuploadPack::PageSource{
                    page, q.format, palettised ? q.clut_x : u16(0), palettised ? q.clut_y : u16(0)});
        }
        if (page && texupload::record_usage(pack, *page, rect, q, semi)) result = 1;
    } else {
        for (size_t i = 0; i < pack.uploads.size(); ++i) {
            const TexuploadPack::Upload &u = pack.uploads[i];
            // Only the part of the draw inside this upload is recorded, so a draw across two
            // uploads leaves a record in each.
            if (!overlap(rect, u.x, u.y, u.w, u.h, part)) continue;
            const TexuploadPack::SourceRef s = u.source;
            if (texupload::record_usage(pack, *s, part, q, semi)) result = 1;
        }
    }
    // record_usage answers false both for "nothing new" and for failure, so the error text is what
    // tells them apart.
    if (!pack.dump_error.empty()) {
        pack.dump_failed = true;
        texupload::error_text(err, err_size, pack.dump_error);
        return -1;
    }
    pack.dump_draws = i32(u32(pack.dump_draws) + 1); // wraps instead of overflowing
    // The clock is read only on each 256th draw, and a checkpoint runs at most once a second; if
    // the second is not yet up at draw 256, the next chance is draw 512.
    if (u32(pack.dump_draws) % kCheckpointEvery == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= pack.next_checkpoint) {
            pack.next_checkpoint = now + std::chrono::seconds(1);
            if (texupload_pack_checkpoint_dumps(&pack, err, err_size) != 1) return -1;
        }
    }
    return result;
}

} // namespace

namespace texupload {

// Merges one draw into the source's records and returns whether anything new was learnt. The
// region is in VRAM coordinates and must not start left of or above the source, since the offsets
// are unsigned differences.
bool record_usage(TexuploadPack &pack, Source &source, const VramRect &region, const HdTextureDrawQuery &q,
                  bool semi) {
    source.sampled = 1;
    Observation o;
    o.x = region.x - source.x;
    o.y = region.y - source.y;
    o.w = region.w;
    o.h = region.h;
    o.format = q.format;
    o.semi_transparent = semi ? 1 : 0;
    if (q.format != TEXUPLOAD_C16) {
        // A palette must start on a multiple of 16 inside VRAM; otherwise the draw is not
        // recorded, though the source stays marked as sampled.
        if (q.clut_x % 16 || q.clut_x >= 1024 || q.clut_y > 511) return false;
        // The palette stops at the right edge of VRAM: a P8 palette at clut_x 896 has 128 colours,
        // not 256.
        o.palette_count = u16(std::min<u32>(q.format == TEXUPLOAD_P4 ? 16 : 256, 1024u - q.clut_x));
        std::copy_n(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, o.palette_count, o.palette.begin());
        o.palette_hash = texupload_hash_words_le(o.palette.data(), o.palette_count);
        o.clut_x = q.clut_x;
        o.clut_y = q.clut_y;
    }
    for (Observation &r : source.records) {
        // The hash rules out most differing palettes cheaply, and the colours themselves then
        // settle it, so a hash collision cannot merge two palettes.
        if (r.format != o.format || r.palette_hash != o.palette_hash || r.palette != o.palette) continue;
        if (o.format != TEXUPLOAD_C16 && (r.clut_x != o.clut_x || r.clut_y != o.clut_y)) continue;
        // The record grows to the box around both areas, gaps included: x 0 to 16 joined with 32
        // to 48 becomes 0 to 48.
        const u32 x0 = std::min(r.x, o.x), y0 = std::min(r.y, o.y);
        const u32 x1 = std::max(r.x + r.w, o.x + o.w), y1 = std::max(r.y + r.h, o.y + o.h);
        const bool grew = x0 != r.x || y0 != r.y || x1 - x0 != r.w || y1 - y0 != r.h;
        // Gaining the semi-transparent mark counts as a change even without growth, as it can
        // alter both the name and the alpha. The mark is not taken back by later opaque draws.
        const bool flagged = o.semi_transparent && !r.semi_transparent;
        r.x = x0, r.y = y0, r.w = x1 - x0, r.h = y1 - y0;
        r.semi_transparent |= o.semi_transparent;
        if (!grew && !flagged) return false;
        source.pending = 1;
        return true;
    }
    // Room is made by dumping and dropping the records of sources in turn until the count is under
    // the limit. The given source may be among them, so the new record is added only afterwards.
    if (pack.usage_records >= kUsageRecordsMax) {
        for (const TexuploadPack::SourceRef &s : pack.sources) {
            if (pack.usage_records < kUsageRecordsMax) break;
            if (s->owner != &pack || s->records.empty()) continue;
            if (!finalize_source(pack, *s, false)) return false;
        }
        if (pack.usage_records >= kUsageRecordsMax) {
            dump_failed(pack, "palette record budget exhausted");
            return false;
        }
    }
    source.records.push_back(o);
    ++pack.usage_records;
    source.pending = 1;
    return true;
}

// Dumps the source's records; keep leaves them in place for further merging, otherwise they are
// dropped. A source owned by another pack is left alone and reported as done. On failure the
// records stay.
bool finalize_source(TexuploadPack &pack, Source &source, bool keep) {
    if (source.owner != &pack) return true;
    if (source.records.empty() || pack.dump_failed) {
        // Once dumping has failed, usage is no longer dumped but still let go.
        source.pending = 0;
        if (!keep) drop_records(pack, source);
        return true;
    }
    bool all = true;
    // Stops at the first failure. Records queued before it are in the history, so going over them
    // again does not queue them twice.
    for (const Observation &o : source.records)
        if (!dump_record(pack, source, o)) {
            all = false;
            break;
        }
    if (!all) return false;
    source.pending = 0;
    if (!keep) drop_records(pack, source);
    return true;
}

} // namespace texupload

extern "C" {

// Exceptions are turned into -1 and a text here, so none crosses the C interface.
int texupload_pack_dump_draw(TexuploadPack *pack, const HdTextureDrawQuery *query, int semi_transparent,
                             char *err, size_t err_size) {
    if (!pack || !query) return -1;
    try {
        return dump_draw(*pack, *query, semi_transparent != 0, err, err_size);
    } catch (const std::exception &e) {
        texupload::error_text(err, err_size, e.what());
    } catch (...) {
        texupload::error_text(err, err_size, "texture dump allocation failed");
    }
    return -1;
}

int texupload_pack_checkpoint_dumps(TexuploadPack *pack, char *err, size_t err_size) {
    if (!pack) return -1;
    try {
        return checkpoint(*pack, err, err_size);
    } catch (const std::exception &e) {
        texupload::error_text(err, err_size, e.what());
    } catch (...) {
        texupload::error_text(err, err_size, "texture dump checkpoint allocation failed");
    }
    return -1;
}

// Finalizes each source first and waits for the worker second, so the wait also covers the dumps
// queued here. Returns 1 only if both steps succeed and no earlier failure is latched.
int texupload_pack_flush_dumps(TexuploadPack *pack, char *err, size_t err_size) {
    if (!pack) return -1;
    bool finalized = true;
    try {
        for (const TexuploadPack::SourceRef &s : pack->sources)
            finalized = texupload::finalize_source(*pack, *s, false) && finalized;
    } catch (const std::exception &e) {
        texupload::error_text(err, err_size, e.what());
        return -1;
    } catch (...) {
        texupload::error_text(err, err_size, "texture dump finalization allocation failed");
        return -1;
    }
    std::string worker_error;
    if (!texupload::wait_dumps(*pack, worker_error)) {
        texupload::error_text(err, err_size, worker_error);
        return -1;
    }
    // The flag is tested as well, because finalize_source reports success once dumping has failed
    // and merely lets the records go.
    if (!finalized || pack->dump_failed) {
        texupload::error_text(err, err_size, pack->dump_error);
        return -1;
    }
    return 1;
}

void texupload_pack_reset_dump(TexuploadPack *pack) {
    if (!pack) return;
    // The flush comes before the flags are cleared: while dump_failed is set it discards leftover
    // records instead of trying to dump them again. Its result does not matter here.
    texupload_pack_flush_dumps(pack, nullptr, 0);
    pack->dump_error.clear();
    pack->dump_failed = false;
    texupload::clear_worker_error(*pack);
}

} // extern "C"
