// Replacement images kept as GL textures: a fixed table of entries found through an
// open-addressed hint table keyed by (key, revision), a least-recently-used list through the
// entries, and a byte budget. Nothing here allocates; a hit is one hash, a short probe and an
// O(1) move to the list's head.
#include <cstdlib>
#include <cstring>

#include "gl.h"
#include "gl_internal.h"
#include "postfx.h"
#include "textures.h"

namespace {
constexpr int kEntries = 16384;
// Must stay a power of two, since probes wrap with & (kSlots - 1), and must match the 15 bits
// hint_hash returns. At twice kEntries, live entries fill at most half the table.
constexpr int kSlots = 32768;
// Slot values: 0 empty, index + 1 for an entry, kDeleted once its entry went. With at most
// 16,384 entries no live slot can hold 0xFFFF.
constexpr u16 kDeleted = 0xFFFF;
static_assert(kEntries + 1 < kDeleted, "a live slot never reads as deleted");
// Inserting with at most 8192 deleted slots and 16384 live entries leaves no more than 24576 slots
// in use, so a probe still meets an empty slot to stop at.
constexpr int kRebuildAbove = 8192;
constexpr GLenum kMaxAnisotropy = 0x84FE; // GL_TEXTURE_MAX_ANISOTROPY
constexpr GLenum kMaxAnisotropyLimit = 0x84FF;

struct HdGlCacheEntry {
    u64 revision, key;
    u64 last_use;
    u32 texture; // 0: free
    // Charged against the budget as height times row_bytes, padding included; evict takes the same
    // figure off again.
    u64 bytes;
    u32 width, height;
    // Table indices of the neighbours in use order, -1 at either end; the highest index, 16383,
    // fits an i16.
    i16 newer, older;
};

HdGlCacheEntry s_hd_gl_cache[kEntries];
u16 s_hd_gl_hint[kSlots];
int s_hd_gl_deleted;
// Where find_free starts its next scan.
u32 s_hd_gl_next_free;
int s_hd_gl_head = -1, s_hd_gl_tail = -1;
u64 s_hd_gl_cache_bytes, s_hd_gl_cache_clock;
u64 s_hd_gl_budget;
bool s_hd_gl_budget_read;
int s_hd_gl_aniso_ok = -1; // texture anisotropy available on this context; -1 not asked yet

// The shift keeps the top 15 bits, 0 to 32767, so the result indexes the hint table without a
// mask.
u32 hint_hash(u64 key, u64 revision) { return (u32)(((revision * 0x9E3779B97F4A7C15ull) ^ key) * 0xD6E8FEB86659FD93ull >> 49); }

// Leaves the use order alone, so a caller that counts as a use must move the entry itself.
int lookup(u64 key, u64 revision) {
    u32 h = hint_hash(key, revision);
    for (int n = 0; n < kSlots; ++n, h = (h + 1) & (kSlots - 1)) {
        const u16 s = s_hd_gl_hint[h];
        if (s == 0) return -1;
        if (s == kDeleted) continue;
        const HdGlCacheEntry &e = s_hd_gl_cache[s - 1];
        // Different pairs can share a hash, so the full key and revision decide.
        if (e.texture && e.key == key && e.revision == revision) return s - 1;
    }
    return -1;
}

// The entry must be on the list: one with both links at -1 would be taken for the sole member, and
// head and tail would both be emptied.
void unlink(int i) {
    HdGlCacheEntry &e = s_hd_gl_cache[i];
    if (e.newer >= 0) s_hd_gl_cache[e.newer].older = e.older;
    else s_hd_gl_head = e.older;
    if (e.older >= 0) s_hd_gl_cache[e.older].newer = e.newer;
    else s_hd_gl_tail = e.newer;
    e.newer = e.older = -1;
}

// Expects an entry that is off the list; linking one twice would leave its old neighbours pointing
// at it.
void link_head(int i) {
    HdGlCacheEntry &e = s_hd_gl_cache[i];
    e.newer = -1;
    e.older = (i16)s_hd_gl_head;
    if (s_hd_gl_head >= 0) s_hd_gl_cache[s_hd_gl_head].newer = (i16)i;
    s_hd_gl_head = i;
    if (s_hd_gl_tail < 0) s_hd_gl_tail = i;
}

// Nothing pending may still draw with a texture about to go.
void flush_pending(int site) {
    if (gl_flat_batch_pending()) batch_site_note(1, site);
    if (gl_tex_batch_pending()) batch_site_note(0, site);
    flush_flat_batch_impl();
    flush_tex_batch_impl();
    hiw_flush_queue();
}

void evict(int i) {
    flush_pending(GL_SITE_HD_CACHE_EVICT);
    HdGlCacheEntry &e = s_hd_gl_cache[i];
    unlink(i);
    u32 h = hint_hash(e.key, e.revision);
    for (int n = 0; n < kSlots; ++n, h = (h + 1) & (kSlots - 1)) {
        const u16 s = s_hd_gl_hint[h];
        if (s == 0) break;
        if (s == i + 1) {
            // Zero here would cut the probe chain. If A and B both hash to 100, A sits in 100 and
            // B in 101; after A goes, a lookup of B must step over 100 rather than stop there.
            s_hd_gl_hint[h] = kDeleted;
            ++s_hd_gl_deleted;
            break;
        }
    }
    GLuint t = e.texture;
    glDeleteTextures(1, &t);
    gpu_hd_textures_note_gl_cache(1);
    s_hd_gl_cache_bytes -= e.bytes;
    e = HdGlCacheEntry{};
    // The reset zeroes the links, and 0 is a real entry index, so they go back to -1.
    e.newer = e.older = -1;
}

// Scans round from the last slot handed out: starting at 16383, the next tried is 0. The slot
// isn't reserved; it counts as free until its texture is set.
int find_free(void) {
    for (int n = 0; n < kEntries; ++n) {
        const u32 i = (s_hd_gl_next_free + (u32)n) % kEntries;
        if (!s_hd_gl_cache[i].texture) {
            s_hd_gl_next_free = (i + 1) % kEntries;
            return (int)i;
        }
    }
    return -1;
}

bool aniso_supported(void) {
    if (s_hd_gl_aniso_ok < 0) {
        // Older errors are cleared so that the glGetError below speaks only for this query. A
        // context without the extension rejects the enum and leaves most at 0.
        gl_drain_errors();
        GLfloat most = 0.0f;
        glGetFloatv(kMaxAnisotropyLimit, &most);
        s_hd_gl_aniso_ok = glGetError() == GL_NO_ERROR && most >= 1.0f ? 1 : 0;
    }
    return s_hd_gl_aniso_ok == 1;
}

GLuint upload(const GpuHdTextureImage &im) {
    gl_drain_errors();
    GLuint t = 0;
    p_glActiveTexture(GL_TEXTURE2);
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // A mipmap filter on a texture without its mip levels would make it incomplete, so plain
    // linear is used when none will be generated.
    const bool mip = s_tex_filter != 0 && p_glGenerateMipmap;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (s_tex_aniso > 1 && aniso_supported()) glTexParameterf(GL_TEXTURE_2D, kMaxAnisotropy, (GLfloat)s_tex_aniso);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // A 100-pixel row is tight at 400 bytes; with row_bytes at 416 the other branch steps over the
    // 16 spare bytes.
    if (im.row_bytes == im.width * 4) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)im.width, (GLsizei)im.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     im.pixels);
    } else {
        // Padded rows go one at a time.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)im.width, (GLsizei)im.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        for (u32 y = 0; y < im.height; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, (GLint)y, (GLsizei)im.width, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            im.pixels + (size_t)y * im.row_bytes);
    }
    if (mip) p_glGenerateMipmap(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    // The test flag fails one upload and is then cleared. Either kind of failure deletes the
    // texture, so the caller has nothing to release.
    if (glGetError() == GL_NO_ERROR && !hd_gl_cache_fail_next_upload_for_test) return t;
    hd_gl_cache_fail_next_upload_for_test = 0;
    glDeleteTextures(1, &t);
    return 0;
}
} // namespace

int hd_gl_cache_fail_next_upload_for_test;

// Missing text, no number or trailing characters give 2048, so "512M" does too; numbers are
// clamped, "10" to 64 and "99999" to 16384.
u64 hd_gl_parse_budget_mib(const char *text) {
    if (!text) return 2048;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != 0) return 2048;
    if (v < 65) return 64;
    if (v > 16384) return 16384;
    return (u64)v;
}

u64 hd_gl_cache_budget(void) {
    if (!s_hd_gl_budget_read) {
        s_hd_gl_budget = hd_gl_parse_budget_mib(std::getenv("PSX_HD_GL_CACHE_MIB")) * 1048576ull;
        s_hd_gl_budget_read = true;
    }
    return s_hd_gl_budget;
}

// Zero drops the override, and the next budget query reads the environment again.
void hd_gl_cache_set_budget_for_test(u64 bytes) {
    s_hd_gl_budget = bytes;
    s_hd_gl_budget_read = bytes != 0;
}

// Doesn't look for an existing slot with the same pair, so the caller must have missed in lookup
// first.
void hd_gl_hint_insert(u64 key, u64 revision, int index) {
    if (s_hd_gl_deleted > kRebuildAbove) {
        std::memset(s_hd_gl_hint, 0, sizeof s_hd_gl_hint);
        s_hd_gl_deleted = 0;
        for (int i = 0; i < kEntries; ++i) {
            const HdGlCacheEntry &e = s_hd_gl_cache[i];
            // The new entry already has its texture set by now; it is skipped here because the
            // code below inserts it, and it would otherwise hold two slots.
            if (!e.texture || i == index) continue;
            u32 h = hint_hash(e.key, e.revision);
            for (int n = 0; n < kSlots && s_hd_gl_hint[h]; ++n)
                h = (h + 1) & (kSlots - 1);
            s_hd_gl_hint[h] = (u16)(i + 1);
        }
    }
    u32 h = hint_hash(key, revision);
    for (int n = 0; n < kSlots; ++n, h = (h + 1) & (kSlots - 1)) {
        const u16 s = s_hd_gl_hint[h];
        // Reusing a deleted slot keeps probe chains whole, as lookups pass through it either way.
        if (s == 0 || s == kDeleted) {
            if (s == kDeleted) --s_hd_gl_deleted;
            s_hd_gl_hint[h] = (u16)(index + 1);
            return;
        }
    }
}

// Returns 0 when the image can't be held. The cache keeps ownership of the texture, and a later
// miss may evict it.
GLuint hd_gl_cache_find_or_upload(const GpuHdTextureImage &im) {
    const int hit = lookup(im.key, im.generation);
    if (hit >= 0) {
        HdGlCacheEntry &e = s_hd_gl_cache[hit];
        e.last_use = ++s_hd_gl_cache_clock;
        if (s_hd_gl_head != hit) {
            unlink(hit);
            link_head(hit);
        }
        return e.texture;
    }
    int slot = find_free();
    // Rows may be padded past the width, never shorter.
    const u64 bytes = (u64)im.height * im.row_bytes;
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    // Checked before any eviction, so an unusable image, or one larger than the whole budget,
    // doesn't cost the cache its contents.
    if (!im.pixels || im.width == 0 || im.height == 0 || im.native_w == 0 || im.native_h == 0 ||
        (u64)im.row_bytes < (u64)im.width * 4 || most <= 0 || im.width > (u32)most || im.height > (u32)most ||
        bytes > hd_gl_cache_budget())
        return 0;
    // With a 64 MiB budget, 56 MiB held in 8 MiB textures and a 16 MiB image, one eviction leaves
    // 48 and the loop ends at exactly 64. If the table was full, the first victim's slot is
    // reused.
    while (slot < 0 || s_hd_gl_cache_bytes + bytes > hd_gl_cache_budget()) {
        if (s_hd_gl_tail < 0) return 0;
        const int victim = s_hd_gl_tail;
        evict(victim);
        if (slot < 0) slot = victim;
    }
    const GLuint t = upload(im);
    // The slot is still free and the hints and byte count are untouched, though anything evicted
    // above stays gone.
    if (!t) return 0;
    HdGlCacheEntry &e = s_hd_gl_cache[slot];
    e.revision = im.generation;
    e.key = im.key;
    e.last_use = ++s_hd_gl_cache_clock;
    e.texture = t;
    hd_gl_hint_insert(im.key, im.generation, slot);
    link_head(slot);
    s_hd_gl_cache_bytes += bytes;
    e.bytes = bytes;
    e.width = im.width;
    e.height = im.height;
    gpu_hd_textures_note_gl_cache(0);
    return t;
}

// The textures went with their context: only the table is forgotten.
void hd_gl_cache_forget(void) {
    for (HdGlCacheEntry &e : s_hd_gl_cache) {
        e = HdGlCacheEntry{};
        e.newer = e.older = -1;
    }
    std::memset(s_hd_gl_hint, 0, sizeof s_hd_gl_hint);
    s_hd_gl_deleted = 0;
    s_hd_gl_next_free = 0;
    s_hd_gl_head = s_hd_gl_tail = -1;
    s_hd_gl_cache_bytes = 0;
    // The next context may differ, so anisotropy is asked about again.
    s_hd_gl_aniso_ok = -1;
    gl_tex_batch_forget_hd_texture();
}

int hd_gl_cache_holds_data(void) { return s_hd_gl_head >= 0; }

HdGlCacheStats hd_gl_cache_stats_for_test(void) {
    HdGlCacheStats s{};
    s.bytes = s_hd_gl_cache_bytes;
    s.deleted_slots = s_hd_gl_deleted;
    for (int i = s_hd_gl_head; i >= 0; i = s_hd_gl_cache[i].older)
        ++s.live;
    return s;
}

// Writes keys from most to least recently used, at most max of them, and returns how many.
int hd_gl_cache_lru_keys_for_test(u64 *keys, int max) {
    int n = 0;
    for (int i = s_hd_gl_head; i >= 0 && n < max; i = s_hd_gl_cache[i].older)
        keys[n++] = s_hd_gl_cache[i].key;
    return n;
}

extern "C" {
// A query only: recency is unchanged, either output may be null, and a miss leaves both unwritten.
int gl_renderer_hd_texture_cached(u64 key, u64 revision, u32 *width, u32 *height) {
    const int i = lookup(key, revision);
    if (i < 0) return 0;
    if (width) *width = s_hd_gl_cache[i].width;
    if (height) *height = s_hd_gl_cache[i].height;
    return 1;
}

void gl_renderer_clear_hd_texture_cache(void) {
    gl_renderer_render_thread_sync("clear_hd_texture_cache");
    // Without a context there is nothing to delete from, and only the table is reset.
    if (s_ctx) {
        flush_pending(GL_SITE_HD_CACHE_CLEAR);
        // Entries needn't be unlinked one by one, because the forget below resets the list, hints
        // and byte count together.
        for (HdGlCacheEntry &e : s_hd_gl_cache)
            if (e.texture) {
                GLuint t = e.texture;
                glDeleteTextures(1, &t);
            }
    }
    hd_gl_cache_forget();
}
}
