// Frame layers: while frame generation is on, the render thread keeps every drawing record it
// executes for the real frame being drawn, with each triangle's positions, content hash and
// camera source, and at the game's flip closes the layer into a primitive list relative to the
// display. Four layers cycle: the one being recorded, the last two closed, and while generated
// frames are shown the pair they come from.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fg_internal.h"
#include "gl_rth.h"

// Records arrive one at a time through fg_record, which appends them to the layer at s_fg_cur and
// turns each stored triangle into an entry of the shared raw list. When drawing moves to another
// display buffer, fg_rotate converts that raw list into display-relative primitives, shifts the
// newer and older indices and picks a free slot. The raw list belongs to the current layer alone,
// so it has to be converted before fg_layer_start empties it. An index of -1 means that no layer
// or buffer holds that role.
FgLayer s_fg_l[4];
int s_fg_cur, s_fg_newer = -1, s_fg_older = -1;
int s_fg_pa = -1, s_fg_pb = -1, s_fg_k;
int s_fg_cur_buf = -1;
// s_fg_partial spoils one layer only: the next fg_rotate marks the layer it closes invalid and
// clears the flag.
u8 s_fg_partial, s_fg_broken;
FgRect s_fg_buf[4];
int s_fg_nbuf;
FgRawPrim *s_fg_raw;
u32 s_fg_nraw, s_fg_raw_cap;
u8 s_fg_src_valid;
u8 s_fg_src[84];
// Counted here by what could not grow: 0 for a layer's stored ops, 1 for the raw triangle list, 2
// for the map or primitives built at closing.
u64 s_fg_grow_failed[5];

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

int s_grow_fail_nth;

// Pending per-triangle values from the records before a triangle.
u8 s_pc_pending, s_pz_pending;
// x and y per vertex in 16.16 fixed point, so 98304 reads back as 1.5 pixels.
i32 s_pc_fixed[6];
float s_pz_pending_z[3];

// Copied with memcpy because a payload carries no alignment promise. The index counts 4-byte words
// here and in rdu and rdf, while rdd takes a byte offset.
i32 rdi(const u8 *p, int i) {
    i32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
u32 rdu(const u8 *p, int i) { return (u32)rdi(p, i); }
float rdf(const u8 *p, int i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
}
double rdd(const u8 *p, int byte) {
    double d;
    std::memcpy(&d, p + byte, 8);
    return d;
}

bool kept_op(int op) {
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39 || op == 41;
}
bool triangle_op(int op) { return (op >= 9 && op <= 12) || op == 28; }

// The first rectangle holding the point wins; right and bottom borders are outside. A result of -1
// means the point lies in no display buffer, and callers then leave the current layer alone.
int buffer_of(i32 x, i32 y) {
    for (int i = 0; i < s_fg_nbuf; ++i) {
        const FgRect &b = s_fg_buf[i];
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return i;
    }
    return -1;
}

// Appends one stored op; 0 when the store could not grow (the record is not kept).
int store(FgLayer &l, int op, int arg, const u8 *p, u32 bytes) {
    // Each op is an 8-byte head (op, arg, byte count) and a payload padded to 4 bytes. A 5-byte
    // payload therefore takes 8 + 8 = 16 bytes, while the head still says 5.
    const u64 padded = ((u64)bytes + 3) & ~3ull;
    const u64 need = l.used + 8 + padded;
    // Offsets are kept as u32, so a layer may not pass 4 GiB. The used size and op count change
    // only after both arrays have grown, which means a failure leaves no half-written op behind.
    if (need > 0xFFFFFFFFull || !fg_grow((void **)&l.ops, &l.cap, need, 1u << 20, 1)) {
        ++s_fg_grow_failed[0];
        return 0;
    }
    u64 cap = l.offs_cap;
    if (!fg_grow((void **)&l.offs, &cap, (u64)l.nops + 1, 8192, sizeof(u32))) {
        ++s_fg_grow_failed[0];
        return 0;
    }
    l.offs_cap = (u32)(cap > 0xFFFFFFFFull ? 0xFFFFFFFFull : cap);
    u8 *at = l.ops + l.used;
    const u16 head[2] = {(u16)op, (u16)arg};
    std::memcpy(at, head, 4);
    std::memcpy(at + 4, &bytes, 4);
    if (bytes) std::memcpy(at + 8, p, bytes);
    if (padded > bytes) std::memset(at + 8 + bytes, 0, (size_t)(padded - bytes));
    l.offs[l.nops++] = (u32)l.used;
    l.used = need;
    return 1;
}

u32 packed_uv(const u8 *p, int wu, int wv) { return (rdu(p, wu) & 0xFFFF) | (rdu(p, wv) << 16); }

// Builds the raw entry for stored op number index. The hash covers the op, its texture coordinates
// and its other content words but no positions, so a triangle that merely moved keeps its hash. Op
// 10 contributes nothing except its number, so its triangles all hash alike.
void raw_triangle(u32 index, int op, const u8 *p) {
    FgRawPrim r{};
    r.op = index;
    // Ops 12 and 28 fill all eight words: three packed coordinates, the op and four payload words.
    // Hashing a further word needs a larger array.
    u32 words[8];
    int n = 0;
    switch (op) {
    case 9:
        words[n++] = 9, words[n++] = rdu(p, 6);
        for (int k = 0; k < 3; ++k)
            r.x[k] = (float)rdi(p, 2 * k), r.y[k] = (float)rdi(p, 2 * k + 1);
        break;
    case 10:
        words[n++] = 10;
        for (int k = 0; k < 3; ++k)
            r.x[k] = (float)rdi(p, 3 * k), r.y[k] = (float)rdi(p, 3 * k + 1);
        break;
    case 11:
        words[n++] = packed_uv(p, 2, 3), words[n++] = packed_uv(p, 6, 7), words[n++] = packed_uv(p, 10, 11);
        words[n++] = 11, words[n++] = rdu(p, 12), words[n++] = rdu(p, 13), words[n++] = rdu(p, 14);
        for (int k = 0; k < 3; ++k)
            r.x[k] = (float)rdi(p, 4 * k), r.y[k] = (float)rdi(p, 4 * k + 1);
        break;
    case 12:
        words[n++] = packed_uv(p, 2, 3), words[n++] = packed_uv(p, 7, 8), words[n++] = packed_uv(p, 12, 13);
        words[n++] = 12;
        for (int w = 15; w <= 18; ++w)
            words[n++] = rdu(p, w);
        for (int k = 0; k < 3; ++k)
            r.x[k] = (float)rdi(p, 5 * k), r.y[k] = (float)rdi(p, 5 * k + 1);
        break;
    default: // 28: three vertices of eight doubles, then the six words
        for (int k = 0; k < 3; ++k) {
            // Brings the coordinates to whole sixteenths before hashing: 2.5 becomes 40, and
            // differences finer than 1/16 do not change the hash.
            const double u = std::floor(rdd(p, 64 * k + 24) * 16), v = std::floor(rdd(p, 64 * k + 32) * 16);
            words[n++] = ((u32)(i32)u & 0xFFFF) | ((u32)(i32)v << 16);
            r.x[k] = (float)rdd(p, 64 * k), r.y[k] = (float)rdd(p, 64 * k + 8);
        }
        words[n++] = 28;
        for (int w = 48; w <= 51; ++w)
            words[n++] = rdu(p, w);
        break;
    }
    r.hash = fg_hash(0x811c9dc5u, words, n);
    // The finer positions replace the whole-pixel ones before the source comparison below, so that
    // comparison sees the final values. Op 28 already carries doubles and keeps them.
    if (op != 28 && s_pc_pending)
        for (int k = 0; k < 3; ++k)
            r.x[k] = (float)s_pc_fixed[2 * k] / 65536.0f, r.y[k] = (float)s_pc_fixed[2 * k + 1] / 65536.0f;
    if (s_fg_src_valid) {
        // Screen positions of the source, interleaved per vertex after the three keys.
        bool near = true;
        // The source counts only if all three vertices agree within 1.5 pixels on both axes.
        // Otherwise the keys stay zero and the triangle is treated as key-less, rather than taking
        // another triangle's camera data.
        for (int k = 0; k < 3 && near; ++k)
            near = std::fabs(r.x[k] - (float)rdi(s_fg_src, 3 + 2 * k)) <= 1.5f &&
                   std::fabs(r.y[k] - (float)rdi(s_fg_src, 4 + 2 * k)) <= 1.5f;
        if (near) {
            for (int k = 0; k < 3; ++k) {
                r.key[k] = rdu(s_fg_src, k);
                r.h[k] = (float)rdi(s_fg_src, 18 + k);
            }
            for (int k = 0; k < 9; ++k)
                r.v[k] = (float)rdi(s_fg_src, 9 + k);
        }
    }
    // A depth below 1, or NaN, is stored as 0.
    if (s_pz_pending)
        for (int k = 0; k < 3; ++k)
            r.z[k] = s_pz_pending_z[k] >= 1.0f ? s_pz_pending_z[k] : 0.0f;
    r.area[0] = s_area_x1, r.area[1] = s_area_y1, r.area[2] = s_area_x2, r.area[3] = s_area_y2;
    u64 cap = s_fg_raw_cap;
    if (!fg_grow((void **)&s_fg_raw, &cap, (u64)s_fg_nraw + 1, 4096, sizeof(FgRawPrim))) {
        ++s_fg_grow_failed[1];
        return;
    }
    s_fg_raw_cap = (u32)cap;
    s_fg_raw[s_fg_nraw++] = r;
}

// Pending values apply to one triangle only. They are dropped after it even when its record could
// not be stored, or they would attach to the next triangle.
void clear_pending(void) {
    s_pc_pending = s_pz_pending = 0;
    s_fg_src_valid = 0;
}

int lowest_free(int a, int b, int c, int d) {
    for (int i = 0; i < 4; ++i)
        if (i != a && i != b && i != c && i != d) return i;
    return -1;
}

} // namespace

// [SECTION] Growth ---------------------------------------------------------------------------

int fg_grow(void **p, u64 *cap, u64 need, u64 first, size_t elem) {
    if (!cap) return 1;
    if (need <= *cap && *p) return 1;
    // Reached only by calls that really need to grow, so a test value of 2 lets the first growth
    // pass and fails the second, after which the countdown is off.
    if (s_grow_fail_nth > 0 && --s_grow_fail_nth == 0) return 0;
    // Capacity doubles until it fits: with 8192 held and 8193 needed it becomes 16384. Pointer and
    // capacity are written only on success, so after a failure the old block is still valid and
    // still owned by the caller.
    u64 n = *cap ? *cap : first;
    while (n < need) {
        if (n > (1ull << 40)) return 0;
        n *= 2;
    }
    const u64 bytes = n * (u64)elem;
    if (elem && bytes / elem != n) return 0;
    void *grown = std::realloc(*p, (size_t)bytes);
    if (!grown) return 0;
    *p = grown;
    *cap = n;
    return 1;
}

void fg_grow_fail_for_test(int nth) { s_grow_fail_nth = nth > 0 ? nth : 0; }

int fg_rect_overlap(const i32 a[4], const FgRect &r) {
    return a[2] >= r.x && a[0] < r.x + r.w && a[3] >= r.y && a[1] < r.y + r.h;
}

// The values carry no labels, so a setting is known only by its position; inserting one in the
// middle shifts everything after it.
void fg_snapshot(i32 s[27]) {
    const i32 v[27] = {s_semi_en,      s_semi_mode,   s_mask_set,      s_mask_check,     s_tw_mask_x,
                       s_tw_mask_y,    s_tw_off_x,    s_tw_off_y,      s_mod_r,          s_mod_g,
                       s_mod_b,        s_mod_raw,     s_area_x1,       s_area_y1,        s_area_x2,
                       s_area_y2,      s_off_x,       s_off_y,         s_wide_cur != 0,  s_wide_cur_base,
                       s_view_enabled, s_view_shift,  s_view_pad_left, s_view_pad_right, s_rths_flat_bd,
                       s_rths_vp_w,    s_rths_bg_full};
    std::memcpy(s, v, sizeof v);
}

// [SECTION] Recording ------------------------------------------------------------------------

void fg_layer_start(FgLayer *l) {
    // The slot number comes from pointer subtraction, so l must point into s_fg_l. Buffers and
    // their capacities are kept for reuse; only the fill counts go back to zero.
    rp_snapshot_forget(int(l - s_fg_l));
    l->used = 0;
    l->nops = 0;
    l->valid = 0;
    fg_prims_reset(&l->prims);
    fg_snapshot(l->state);
    s_fg_nraw = 0;
    s_pc_pending = 0;
    s_pz_pending = 0;
    s_fg_src_valid = 0;
}

void fg_record(int op, int arg, const u8 *p, u32 bytes) {
    if (op == 38) {
        // Copies 84 bytes whatever the bytes argument says: 21 words holding three keys, six
        // screen coordinates, nine view coordinates and three h values. It waits for the next
        // triangle and is not stored as an op.
        std::memcpy(s_fg_src, p, 84);
        s_fg_src_valid = 1;
        s_fg_diag.src_seen.fetch_add(1, kRelaxed);
        return;
    }
    if (!kept_op(op)) return;
    if (op == 7 || (op >= 9 && op <= 17) || op == 28) {
        // A draw into another display buffer than the layer's begins that buffer's frame.
        const int b = op == 7 ? buffer_of(rdi(p, 0), rdi(p, 1)) : buffer_of(s_area_x1, s_area_y1);
        if (b >= 0 && b != s_fg_cur_buf) {
            // With no buffer known yet there is no finished frame to close, so the layer simply
            // restarts and drops what came before. fg_rotate still reads the old s_fg_cur_buf,
            // which is why the new one is assigned afterwards.
            if (s_fg_cur_buf >= 0)
                fg_rotate();
            else
                fg_layer_start(&s_fg_l[s_fg_cur]);
            s_fg_cur_buf = b;
        }
    }
    // Taken only now, since the rotation above may have moved s_fg_cur to another slot.
    FgLayer &l = s_fg_l[s_fg_cur];
    const int kept = store(l, op, arg, p, bytes);
    if (op == 5 && rdi(p, 0) != 0) {
        s_pc_pending = 1;
        for (int k = 0; k < 6; ++k)
            s_pc_fixed[k] = rdi(p, 1 + k);
    } else if (op == 39 && rdi(p, 0) != 0) {
        s_pz_pending = 1;
        for (int k = 0; k < 3; ++k)
            s_pz_pending_z[k] = rdf(p, 1 + k);
    } else if (triangle_op(op)) {
        if (kept) raw_triangle(l.nops - 1, op, p);
        clear_pending();
    }
}

// [SECTION] Closing a layer ------------------------------------------------------------------

void fg_rotate(void) {
    FgLayer &l = s_fg_l[s_fg_cur];
    l.valid = 1;
    const FgRect r =
        s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf ? s_fg_buf[s_fg_cur_buf] : FgRect{0, 0, 0, 0};
    l.dx = r.x, l.dy = r.y, l.dw = r.w, l.dh = r.h;
    l.wide_w = s_wide_w, l.wide_off = s_wide_off, l.scale = s_out_scale;
    u64 cap = l.map_cap;
    if (!fg_grow((void **)&l.map, &cap, l.nops ? l.nops : 1, l.nops ? l.nops : 1, sizeof(i32))) {
        ++s_fg_grow_failed[2];
        l.valid = 0;
    } else {
        l.map_cap = (u32)cap;
        // The map leads from a stored op to its primitive; -1 stays for ops that are not triangles
        // and for triangles drawn outside this display buffer.
        for (u32 i = 0; i < l.nops; ++i)
            l.map[i] = -1;
        fg_prims_reset(&l.prims);
        for (u32 i = 0; i < s_fg_nraw; ++i) {
            const FgRawPrim &w = s_fg_raw[i];
            if (!fg_rect_overlap(w.area, r)) continue;
            FgPrim q{};
            q.op = w.op;
            // Relative corners make the same drawing comparable between buffers: with the buffer
            // at y = 240, an area of 240..479 becomes 0..239. The key mixes content and area, the
            // view hash the area alone.
            const u32 rel[4] = {(u32)(w.area[0] - r.x), (u32)(w.area[1] - r.y), (u32)(w.area[2] - r.x),
                                (u32)(w.area[3] - r.y)};
            q.key = fg_hash(w.hash, rel, 4);
            q.view = fg_hash(0x811c9dc5u, rel, 4);
            for (int k = 0; k < 4; ++k)
                q.area[k] = (float)(i32)rel[k];
            for (int k = 0; k < 3; ++k) {
                q.src[k] = w.key[k];
                q.x[k] = w.x[k] - (float)r.x;
                q.y[k] = w.y[k] - (float)r.y;
                q.h[k] = w.h[k];
                q.z[k] = w.z[k];
            }
            std::memcpy(q.v, w.v, sizeof q.v);
            if (!fg_prims_add(&l.prims, &q)) {
                ++s_fg_grow_failed[2];
                l.valid = 0;
                break;
            }
            if (w.op < l.nops) l.map[w.op] = (i32)(l.prims.count - 1);
        }
    }
    if (s_fg_partial) {
        // An invalid layer still takes its turn in the rotation, so recording goes on and only its
        // contents are disregarded.
        l.valid = 0;
        s_fg_partial = 0;
    }
    s_fg_older = s_fg_newer;
    s_fg_newer = s_fg_cur;
    int next;
    if (s_fg_pending) {
        // Two closed layers and a shown pair can occupy all four slots, for instance 0 and 1
        // beside 2 and 3. Once the pair no longer counts, at most two slots are taken and one is
        // always free.
        next = lowest_free(s_fg_older, s_fg_newer, s_fg_pa, s_fg_pb);
        if (next < 0) {
            // No slot while a pair is shown: the held frame goes now.
            if (s_fg_k <= s_fg_n) s_fg_diag.flushed.fetch_add(1, kRelaxed);
            fg_present_real();
            next = lowest_free(s_fg_older, s_fg_newer, -1, -1);
        }
    } else {
        next = lowest_free(s_fg_older, s_fg_newer, -1, -1);
    }
    s_fg_cur = next;
    fg_layer_start(&s_fg_l[s_fg_cur]);
}

// The setters' reset: nothing recorded counts any more; the next flip starts afresh. Switched
// off, the layers give their memory back.
void fg_layers_reset(void) {
    for (FgLayer &l : s_fg_l) {
        l.valid = 0;
        // While generation stays on, the buffers survive for the next recording; only the contents
        // are invalidated.
        if (s_fg_on.load(kRelaxed)) continue;
        std::free(l.ops);
        std::free(l.offs);
        std::free(l.map);
        fg_prims_free(&l.prims);
        l = FgLayer{};
    }
    if (!s_fg_on.load(kRelaxed)) {
        std::free(s_fg_raw);
        s_fg_raw = nullptr;
        s_fg_raw_cap = 0;
    }
    s_fg_newer = s_fg_older = -1;
    s_fg_cur = 0;
    s_fg_cur_buf = -1;
    s_fg_partial = 0;
    s_fg_broken = 0;
    s_fg_have_last = 0;
    fg_layer_start(&s_fg_l[0]);
}
