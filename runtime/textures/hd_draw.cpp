// Draw acquisition: a textured draw becomes a query over its sampled texel box (the texture
// window applied), the texupload pack dumps it, and the open pack's match becomes one image - a
// hash-named replacement, one texupload part, or a composite of several - lent until released.
// Nothing here waits for a decode: an image not decoded yet gives no replacement this draw.
#include <new>

#include "hd_session_state.h"

// Turns a draw's page, palette position, texel box and texture window into a query, and lends the
// image that the open pack has for it. acquire builds the query, dumps it if asked, then looks in
// the hash-named pack when one is open and otherwise in the texupload pack. The lease keeps alive
// whichever pixels the image points to, so the caller must hand the image to
// gpu_hd_textures_release_image once it is done with them. When acquire returns 0, nothing is held
// and the image is empty. Packs, dump settings and counters are shared through s_state and its
// session, and without a session no image is given.
struct GpuHdTextureLease {
    HdTexturePixels hd{};
    HdTexturePixels texupload{};
    texupload::CompositionRef composite;
};

namespace hdtex {
namespace {

// The least and greatest of (c & ~(mask * 8)) | ((offset & mask) * 8) over c in lo..hi.
void window_range(i32 lo, i32 hi, u32 mask, u32 offset, u8 &out_lo, u8 &out_hi) {
    // Mask 1 with offset 1 forces bit 3 on: 0..20 becomes 8..28. The result is a bounding range,
    // so it can include texels the draw never samples, here 16..23.
    if (mask == 0) {
        out_lo = u8(lo);
        out_hi = u8(hi);
        return;
    }
    const u32 clear = ~(mask * 8) & 0xFF, set = (offset & mask) * 8;
    u32 least = 255, greatest = 0;
    for (i32 c = lo; c <= hi; ++c) {
        const u32 w = (u32(c) & clear) | set;
        least = w < least ? w : least;
        greatest = w > greatest ? w : greatest;
        // No coordinate can give less than set alone or more than clear | set, so the loop may
        // stop once both have been met.
        if (least == (set & 0xFF) && greatest == (clear | set)) break; // nothing can widen it
    }
    out_lo = u8(least);
    out_hi = u8(greatest);
}

} // namespace

bool build_query(u16 tpage, u16 clut_x, u16 clut_y, const i32 *uv, u32 window, HdTextureDrawQuery &q) {
    if (!s_state.vram || !uv) return false;
    const u32 format = (tpage >> 7) & 3;
    // Format 3 must not get through: acquire_hash_named computes 4 >> format, which would be 0,
    // and divides by it.
    if (format == 3) return false;
    // uv holds least u, least v, greatest u, greatest v, ends included. The limit of 255 keeps the
    // later narrowing to u8 exact.
    if (uv[0] < 0 || uv[0] > uv[2] || uv[2] > 255 || uv[1] < 0 || uv[1] > uv[3] || uv[3] > 255) return false;
    // The window word packs four 5-bit fields from bit 0 up: u mask, v mask, u offset, v offset.
    window_range(uv[0], uv[2], window & 31, (window >> 10) & 31, q.u_min, q.u_max);
    window_range(uv[1], uv[3], (window >> 5) & 31, (window >> 15) & 31, q.v_min, q.v_max);
    // The low four bits of tpage choose the column and bit 4 the row: 0x1F gives page_x 960 and
    // page_y 256.
    q.page_x = u16((tpage & 15) * 64);
    q.page_y = u16(((tpage >> 4) & 1) * 256);
    q.format = u8(format);
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = s_state.vram;
    q.vram_words = kVramWords;
    return true;
}

namespace {

void dump_draw(Session &s, const HdTextureDrawQuery &q, int semi) {
    if (!s.dump || s.dump_failed || s_state.dumps_suppressed) return;
    char err[256] = {};
    if (texupload_pack_dump_draw(s.texupload_pack, &q, semi, err, sizeof err) < 0) report_dump_error(s, err);
}

void release_lease(GpuHdTextureLease *lease) {
    // Null is accepted, so an image that never got a lease can be released as well.
    if (!lease) return;
    hd_texture_pixels_release(&lease->hd);
    texupload_pixels_release(&lease->texupload);
    lease->composite.reset();
    delete lease;
}

// Gives back the decoded parts on every way out of the composite path, an exception from compose
// included.
struct DecodedGuard {
    texupload::DecodedParts parts;
    ~DecodedGuard() {
        for (HdTexturePixels &p : parts.parts)
            texupload_pixels_release(&p);
    }
};

bool acquire_hash_named(Session &s, const HdTextureDrawQuery &q, GpuHdTextureLease &lease,
                        GpuHdTextureImage &out) {
    HdTextureMatch m;
    if (hd_texture_pack_match(s.hd_pack, &q, &m) != 1) return false;
    // Counted before the decode is known to be ready, so matched draws can outnumber ready ones.
    ++s.stats.matched_draws;
    hd_texture_pack_request_decode(s.hd_pack, m.texture_hash, m.palette_hash);
    if (hd_texture_pack_acquire_decoded(s.hd_pack, m.texture_hash, m.palette_hash, &lease.hd) != 1)
        return false;
    // Texels per VRAM halfword: 4, 2 or 1 for formats 0, 1 and 2.
    const u32 per = 4u >> q.format;
    out.pixels = lease.hd.pixels;
    out.width = lease.hd.width;
    out.height = lease.hd.height;
    out.row_bytes = lease.hd.stride;
    out.native_w = per * m.upload_width;
    out.native_h = m.upload_height;
    // The match counts its origin in halfwords, so u_min is first rounded down to the start of its
    // halfword. In format 1 with u_min 37 and m.origin_x 3 this is 36 - 6 = 30.
    out.origin_x = i32(q.u_min / per * per) - i32(per * m.origin_x);
    out.origin_y = i32(q.v_min) - i32(m.origin_y);
    out.key = (u64(m.texture_hash) << 32) | m.palette_hash;
    out.kind = m.palette_hash == 0xFFFFFFFFu ? 5 : 1;
    return true;
}

bool acquire_texupload(Session &s, const HdTextureDrawQuery &q, int semi, bool gl, GpuHdTextureLease &lease,
                       GpuHdTextureImage &out) {
    TexuploadMatch parts[TEXUPLOAD_MATCH_PARTS_MAX];
    u32 count = 0;
    if (texupload_pack_match_parts(s.texupload_pack, &q, semi, parts, TEXUPLOAD_MATCH_PARTS_MAX, &count) !=
            1 ||
        count == 0)
        return false;
    ++s.stats.matched_draws;
    const TexuploadMatch &p = parts[0];
    // One part serves directly only if it covers the whole box. Its far edge is exclusive while
    // u_max is inclusive: a part at 0 of width 64 reaches u_max 63. A single part that falls short
    // goes on to the composite path.
    if (count == 1 && p.part_x <= q.u_min && p.part_y <= q.v_min && q.u_max < p.part_x + p.part_w &&
        q.v_max < p.part_y + p.part_h) {
        u32 w = 0, h = 0;
        // When the renderer already has this entry for the current generation, only the size is
        // filled in and out.pixels stays null; no decode is requested.
        if (gl && renderer().cached(p.entry_id, s_state.generation, &w, &h)) {
            out.width = w;
            out.height = h;
            out.row_bytes = w * 4;
        } else {
            texupload_pack_request_decode(s.texupload_pack, p.entry_id);
            if (texupload_pack_acquire_decoded(s.texupload_pack, p.entry_id, &lease.texupload) != 1)
                return false;
            out.pixels = lease.texupload.pixels;
            out.width = lease.texupload.width;
            out.height = lease.texupload.height;
            out.row_bytes = lease.texupload.stride;
        }
        out.native_w = p.native_w;
        out.native_h = p.native_h;
        out.origin_x = p.origin_x;
        out.origin_y = p.origin_y;
        out.key = p.entry_id;
        out.kind = p.key.semi_transparent ? 3 : 2;
        return true;
    }

    const bool linear = texupload_pack_linear_filter(s.texupload_pack) != 0;
    u16 palette[256] = {};
    std::vector<u64> signature = texupload::composition_signature(q, parts, count, linear, palette);
    texupload::CompositionRef c =
        texupload::find_composition(s.cache, signature, texupload::parts_mask(count));
    if (!c) {
        DecodedGuard decoded;
        bool any = false;
        for (u32 i = 0; i < count; ++i) {
            texupload_pack_request_decode(s.texupload_pack, parts[i].entry_id);
            // The call stands left of the || on purpose: the other way round, the first success
            // would short-circuit the acquire of each later part.
            any = texupload_pack_acquire_decoded(s.texupload_pack, parts[i].entry_id,
                                                 &decoded.parts.parts[i]) == 1 ||
                  any;
        }
        // One decoded part is enough to go on.
        if (!any) return false;
        // Composite keys never repeat, not even across sessions.
        if (s.cache.serial < s_state.composition_serial) s.cache.serial = s_state.composition_serial;
        c = texupload::compose(s.cache, q, parts, decoded.parts, count, std::move(signature), palette,
                               linear);
        // Stored before the null check, so that a serial taken by a compose that gave nothing is
        // not used again.
        s_state.composition_serial = s.cache.serial;
        if (!c) return false;
    }
    out.pixels = c->pixels.data();
    out.width = c->width;
    out.height = c->height;
    out.row_bytes = c->width * 4;
    out.key = c->key;
    out.origin_x = q.u_min;
    out.origin_y = q.v_min;
    // Both ends of the box are included, so 8..28 is 21 texels wide.
    out.native_w = u32(q.u_max - q.u_min) + 1;
    out.native_h = u32(q.v_max - q.v_min) + 1;
    out.kind = 4;
    // out.pixels points into the composition, so the lease has to hold the reference for as long
    // as the image is lent.
    lease.composite = std::move(c);
    return true;
}

int acquire(u16 tpage, u16 clut_x, u16 clut_y, const i32 *uv, u32 window, int semi, GpuHdTextureImage *out,
            bool gl) {
    if (!out) return 0;
    *out = GpuHdTextureImage{};
    Session *s = s_state.session.get();
    if (!s) return 0;
    ++s->stats.draw_queries;
    HdTextureDrawQuery q{};
    if (!build_query(tpage, clut_x, clut_y, uv, window, q)) return 0;
    // Dumping comes before the replacements test, so it also works with replacements turned off.
    dump_draw(*s, q, semi);
    if (!s->replacements) return 0;
    GpuHdTextureLease *lease = new (std::nothrow) GpuHdTextureLease;
    if (!lease) return 0;
    bool ok = false;
    try {
        // An open hash-named pack is the only one asked; a miss there does not fall through to the
        // texupload pack.
        ok = s->hd_pack ? acquire_hash_named(*s, q, *lease, *out)
                        : acquire_texupload(*s, q, semi, gl, *lease, *out);
    } catch (...) {
        // The callers use C linkage, so an exception, such as a failed allocation, ends here as a
        // draw without a replacement.
        ok = false;
    }
    if (!ok) {
        // A failed path may already have filled part of the lease or of out, so both are undone.
        release_lease(lease);
        *out = GpuHdTextureImage{};
        return 0;
    }
    out->generation = s_state.generation;
    out->lease = lease;
    ++s->stats.ready_draws;
    return 1;
}

} // namespace
} // namespace hdtex

using hdtex::s_state;

extern "C" {

// Passing true allows an image without pixels when the renderer has the texture cached, so the
// caller must be ready for a null pixels pointer.
int gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const i32 uv[4], u32 texture_window,
                                    int semi_transparent, GpuHdTextureImage *out) {
    return hdtex::acquire(tpage, clut_x, clut_y, uv, texture_window, semi_transparent, out, true);
}

// Passing false skips the renderer's cache, so a successful single part comes with its decoded
// pixels.
int gpu_hd_textures_acquire_draw_for_test(u16 tpage, u16 clut_x, u16 clut_y, const i32 uv[4],
                                          u32 texture_window, int semi_transparent, GpuHdTextureImage *out) {
    return hdtex::acquire(tpage, clut_x, clut_y, uv, texture_window, semi_transparent, out, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage *image) {
    if (!image) return;
    // Clearing the image afterwards also drops its lease pointer, so releasing the same image
    // twice does nothing the second time.
    hdtex::release_lease(image->lease);
    *image = GpuHdTextureImage{};
}

void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const i32 rect[4], u32 texture_window,
                                  int semi) {
    hdtex::Session *s = s_state.session.get();
    // Unlike acquire, this returns before counting the query when there is nothing to dump.
    if (!s || !s->dump || s->dump_failed) return;
    ++s->stats.draw_queries;
    HdTextureDrawQuery q{};
    if (!hdtex::build_query(u16(texpage), u16(clut_x), u16(clut_y), rect, texture_window, q)) return;
    hdtex::dump_draw(*s, q, semi);
}

void gpu_hd_textures_note_applied(void) {
    if (s_state.session) ++s_state.session->stats.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (!s_state.session) return;
    if (evicted)
        ++s_state.session->stats.gl_evictions;
    else
        ++s_state.session->stats.gl_uploads;
}

// Kept in s_state and not in the session, so it can be set while no session is open.
void gpu_hd_textures_suppress_dumps(int on) { s_state.dumps_suppressed = on != 0; }

} // extern "C"
