// The upload tracking hooks: the renderer facade's notices of CPU uploads, drawn and filled
// rectangles and VRAM-to-VRAM copies, forwarded to both packs (the hash-named one first), the
// session's list of recent uploads of known textures, and the rebuild after a save-state load.
// No hook reports an error: whatever cannot be followed forgets all tracking.
#include <cstring>
#include <new>

#include "hd_session_state.h"

namespace hdtex {
namespace {

// Both limits bound what a restage has to read and hash again. The pixel limit equals 1024 × 512,
// the area copy_rect can address, so the kept rectangles together cover no more than one full
// VRAM, unless a single one is left.
constexpr size_t kRecentMax = 256;
constexpr u64 kRecentPixelsMax = 524288;

// The rectangle read out of VRAM row by row, wrapping columns at 1024 and lines at 512; false
// when the buffer cannot be had.
bool copy_rect(const u16 *vram, int x, int y, int w, int h, std::vector<u16> &out) {
    // resize throws when memory runs out. Turning that into false lets each caller choose:
    // track_upload resets tracking, restage stops.
    try {
        out.resize(size_t(w) * size_t(h));
    } catch (...) {
        return false;
    }
    for (int row = 0; row < h; ++row) {
        // The masks wrap each coordinate by itself: with y = 510 and h = 4, the lines read are
        // 510, 511, 0 and 1.
        const u16 *line = vram + size_t((y + row) & 511) * 1024;
        u16 *dst = out.data() + size_t(row) * size_t(w);
        for (int col = 0; col < w; ++col)
            dst[col] = line[(x + col) & 1023];
    }
    return true;
}

// Keeps the list free of duplicates and in order of first upload, oldest first. A repeated
// rectangle keeps its old place.
void remember_upload(Session &s, const std::array<u16, 4> &rect) {
    for (const auto &r : s.recent_uploads)
        if (r == rect) return;
    s.recent_uploads.push_back(rect);
    u64 pixels = 0;
    for (const auto &r : s.recent_uploads)
        pixels += u64(r[2]) * r[3];
    size_t drop = 0;
    // Drops from the oldest end until both limits hold, but never the newest entry. Two rectangles
    // of 1024 × 256 make exactly 524288 pixels and stay. Adding one of 64 × 64 gives 528384, so
    // the first goes and 266240 remain.
    while (s.recent_uploads.size() - drop > 1 &&
           (s.recent_uploads.size() - drop > kRecentMax || pixels > kRecentPixelsMax)) {
        pixels -= u64(s.recent_uploads[drop][2]) * s.recent_uploads[drop][3];
        ++drop;
    }
    s.recent_uploads.erase(s.recent_uploads.begin(), s.recent_uploads.begin() + long(drop));
}

void overwritten(int x, int y, int w, int h) {
    Session *s = s_state.session.get();
    if (w <= 0 || h <= 0 || !s) return;
    // A rectangle larger than VRAM cannot be expressed to the packs, so everything is forgotten
    // instead. Empty ones were already ignored above.
    if (w > 1024 || h > 512) {
        reset_tracking(*s);
        return;
    }
    const u16 mx = u16(x & 1023), my = u16(y & 511);
    hd_texture_pack_invalidate(s->hd_pack, mx, my, u16(w), u16(h));
    texupload_pack_invalidate(s->texupload_pack, mx, my, u16(w), u16(h));
}

} // namespace

// Drops the renderer's cache, the compositions and the tracking of both packs together, so none
// outlives the others. recent_uploads is deliberately left alone: restage calls this first and
// then walks that list.
void reset_tracking(Session &s) {
    renderer().clear_cache();
    s.cache.lru.clear();
    s.cache.compositions.clear();
    s.cache.bytes = 0;
    // With the flag down, a later end_copy does nothing for a copy begun before the reset.
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.hd_pack);
    texupload_pack_reset_tracking(s.texupload_pack);
}

} // namespace hdtex

using hdtex::s_state;

extern "C" {

// Beside the notices: the renderer facade asks these before each one.
int gpu_hd_textures_dump_enabled(void) { return s_state.session && s_state.session->dump; }
// Dumping alone also counts as active, because dumps depend on the same upload notices.
int gpu_hd_textures_active(void) {
    return s_state.session && (s_state.session->replacements || s_state.session->dump);
}

// Tracking describes the contents of the former buffer, so it is reset with the change. bind_vram
// below swaps the pointer and keeps tracking.
void gpu_hd_textures_set_vram(u16 *vram) {
    s_state.vram = vram;
    gpu_hd_textures_reset_tracking();
}

void gpu_hd_textures_bind_vram(u16 *vram) { s_state.vram = vram; }

void gpu_hd_textures_reset_tracking(void) {
    if (s_state.session) hdtex::reset_tracking(*s_state.session);
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { hdtex::overwritten(x, y, w, h); }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) { hdtex::overwritten(x, y, w, h); }

// Must run once the new pixels are in VRAM, since both packs take the words from there and not
// from the caller.
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    hdtex::Session *s = s_state.session.get();
    if (h < 1 || h > 512 || w < 1 || w > 1024 || !s || !s_state.vram) return;
    // An upload of the whole VRAM is not tracked as a texture; it only clears what was known.
    if (w == 1024 && h == 512) {
        hdtex::reset_tracking(*s);
        return;
    }
    const u16 mx = u16(x & 1023), my = u16(y & 511);
    u32 hash = 0;
    // Only the hash-named pack hashes a copy; the texupload pack reads VRAM itself.
    if (s->hd_pack) {
        std::vector<u16> words;
        if (!hdtex::copy_rect(s_state.vram, mx, my, w, h, words)) {
            hdtex::reset_tracking(*s);
            return;
        }
        hd_texture_pack_track_upload(s->hd_pack, mx, my, u16(w), u16(h), words.data(), words.size(), &hash);
    }
    texupload_pack_track_upload(s->texupload_pack, mx, my, u16(w), u16(h), s_state.vram, hdtex::kVramWords);
    // hash is set only through the hash-named pack, so the pack is tested again before it is used.
    // Only uploads the pack has a texture for are worth remembering.
    if (s->hd_pack && hd_texture_pack_has_texture(s->hd_pack, hash)) {
        // Running out of memory here costs only the list entry. The tracking done above stays
        // valid.
        try {
            hdtex::remember_upload(*s, {mx, my, u16(w), u16(h)});
        } catch (...) {
        }
    }
}

// Called before the pixels move. The destination is invalidated in the hash-named pack, which does
// not follow copies, while the texupload pack is offered the source and destination. Only a
// positive answer leaves a copy pending for end_copy; otherwise its destination is invalidated
// too.
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    hdtex::Session *s = s_state.session.get();
    if (!s || !s_state.vram) return;
    s->copy_pending = false;
    if (w <= 0 || h <= 0 || w > 1024 || h > 512) {
        hdtex::reset_tracking(*s);
        return;
    }
    const u16 mdx = u16(dx & 1023), mdy = u16(dy & 511);
    hd_texture_pack_invalidate(s->hd_pack, mdx, mdy, u16(w), u16(h));
    if (texupload_pack_begin_copy(s->texupload_pack, u16(sx & 1023), u16(sy & 511), mdx, mdy, u16(w), u16(h),
                                  s_state.vram, hdtex::kVramWords) > 0)
        s->copy_pending = true;
    else
        texupload_pack_invalidate(s->texupload_pack, mdx, mdy, u16(w), u16(h));
}

void gpu_hd_textures_end_copy(void) {
    hdtex::Session *s = s_state.session.get();
    if (!s || !s->copy_pending) return;
    s->copy_pending = false;
    if (!s_state.vram || texupload_pack_end_copy(s->texupload_pack, s_state.vram, hdtex::kVramWords) < 0)
        hdtex::reset_tracking(*s);
}

// Rebuilds the hash-named pack's tracking from what VRAM holds now. A remembered rectangle counts
// only if its present words still hash to a known texture. Going oldest first replays overlapping
// uploads in list order.
void gpu_hd_textures_restage(void) {
    hdtex::Session *s = s_state.session.get();
    if (!s) return;
    hdtex::reset_tracking(*s);
    if (!s->hd_pack || !s_state.vram) return;
    std::vector<u16> words;
    for (const auto &r : s->recent_uploads) {
        if (!hdtex::copy_rect(s_state.vram, r[0], r[1], r[2], r[3], words)) return;
        const u32 hash = hd_texture_crc32_words_le(words.data(), words.size());
        if (hd_texture_pack_has_texture(s->hd_pack, hash))
            hd_texture_pack_track_upload(s->hd_pack, r[0], r[1], r[2], r[3], words.data(), words.size(),
                                         nullptr);
    }
}

} // extern "C"
