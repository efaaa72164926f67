// The frame-generation vertex source map: for every vertex RTPS and RTPT project, a source record
// (view-space position, guest call site, effective H) in a ring, indexed by the integer screen
// position it landed on, so that frames synthesised between guest frames can re-project it. A cell
// answers for at most two different sources per frame, and only for 4 frames.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "debug.h"
#include "gte_internal.h"

namespace Velkaroth::GTE {

/* first and second: sequence numbers of source records (0 none); tag: (frame + 1) << 1, bit 0
 * set once a third different source reached the cell in that frame. */
struct FgSourceCell {
    u32 first, second, tag;
};
static_assert(sizeof(FgSourceCell) == 12);

struct FgSourceRecord {
    u32 sequence; /* valid while equal to the number that filled the slot */
    u32 hash, site;
    i32 view[3];
    i32 hs;
};
static_assert(sizeof(FgSourceRecord) == 28);

constexpr u32 kSide = 2048;
constexpr size_t kCells = size_t{kSide} * kSide;
constexpr u32 kRing = 0x20000;

FgSourceCell *s_fgsrc;
static FgSourceRecord *s_fgsrc_ring;
static u32 s_fgsrc_seq;

static inline FgSourceCell *cell_of(i32 x, i32 y) {
    return &s_fgsrc[static_cast<size_t>(y + 1024) * kSide + static_cast<size_t>(x + 1024)];
}

static inline u32 frame_tag() { return (s_frame_count + 1) & 0x7FFFFFFFu; }

static const FgSourceRecord *valid_record(u32 seq) {
    if (seq == 0) return nullptr;
    const FgSourceRecord &r = s_fgsrc_ring[seq & (kRing - 1)];
    return r.sequence == seq ? &r : nullptr;
}

static bool near(const FgSourceRecord *r, const i32 v[3]) {
    for (int k = 0; k < 3; ++k) {
        const i64 d = i64{r->view[k]} - v[k];
        if (d < -2 || d > 2) return false;
    }
    return true;
}

static u32 fnv1a(const u32 words[4]) {
    u32 h = 0x811C9DC5u;
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[w] >> (8 * b)) & 0xFFu;
            h *= 0x01000193u;
        }
    return h ? h : 1u;
}

void fgsrc_note(const GTEState *s, u32 sxy, u32 site, const i16 v[3]) {
    const i32 sx = static_cast<i16>(sxy), sy = static_cast<i16>(sxy >> 16);
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return;
    const u32 words[4] = {site, static_cast<u16>(v[0]), static_cast<u16>(v[1]), static_cast<u16>(v[2])};
    const u32 hash = fnv1a(words);
    if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
    const u32 seq = s_fgsrc_seq;
    FgSourceRecord &r = s_fgsrc_ring[seq & (kRing - 1)];
    r.sequence = seq;
    r.hash = hash;
    r.site = site;
    for (int i = 0; i < 3; ++i) {
        const i16 *row = &s->RT[3 * i];
        const i64 sum = i64{s->TR[i]} * 4096 + i64{row[0]} * v[0] + i64{row[1]} * v[1] + i64{row[2]} * v[2];
        r.view[i] = static_cast<i32>(sum >> 12);
    }
    r.hs = static_cast<i32>(gte_h_scaled(s->H));

    FgSourceCell &c = *cell_of(sx, sy);
    const u32 f = frame_tag();
    if ((c.tag >> 1) != f) {
        c = FgSourceCell{seq, 0, f << 1};
        return;
    }
    if (const FgSourceRecord *a = valid_record(c.first); a && near(a, r.view)) {
        if (hash < a->hash) c.first = seq;
    } else if (c.second == 0) {
        c.second = seq;
    } else if (const FgSourceRecord *b = valid_record(c.second); b && near(b, r.view)) {
        if (hash < b->hash) c.second = seq;
    } else {
        c.tag |= 1u;
    }
}

} // namespace Velkaroth::GTE

using namespace Velkaroth::GTE;

extern "C" {

void gte_fg_source_set(int on) {
    if (!on) {
        std::free(s_fgsrc);
        std::free(s_fgsrc_ring);
        s_fgsrc = nullptr;
        s_fgsrc_ring = nullptr;
        return;
    }
    if (s_fgsrc) return;
    s_fgsrc = static_cast<FgSourceCell *>(gte_precision_alloc_zeroed(sizeof(FgSourceCell) * kCells));
    s_fgsrc_ring = static_cast<FgSourceRecord *>(gte_precision_alloc_zeroed(sizeof(FgSourceRecord) * kRing));
    if (!s_fgsrc || !s_fgsrc_ring) {
        std::free(s_fgsrc);
        std::free(s_fgsrc_ring);
        s_fgsrc = nullptr;
        s_fgsrc_ring = nullptr;
    }
}

int gte_fg_source_enabled(void) { return s_fgsrc != nullptr; }

int gte_fg_source_lookup(u32 packed_xy, GTEFgSource out[2]) {
    const i32 x = static_cast<i16>(packed_xy), y = static_cast<i16>(packed_xy >> 16);
    if (!s_fgsrc || x < -1024 || x > 1023 || y < -1024 || y > 1023) return 0;
    const FgSourceCell &c = *cell_of(x, y);
    if (c.first == 0 || (c.tag & 1u) || ((s_frame_count - (c.tag >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
    int n = 0;
    for (u32 seq : {c.first, c.second}) {
        const FgSourceRecord *r = valid_record(seq);
        if (!r) continue;
        if (out) out[n] = GTEFgSource{r->hash, r->site, r->view[0], r->view[1], r->view[2], r->hs};
        ++n;
    }
    return n;
}

} // extern "C"
