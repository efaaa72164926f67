// The camera fit between two recorded real frames: per view (draw area), vertices with the same
// source key are paired across the frames, a rigid motion is found by random sampling and
// least-squares refinement (Horn's quaternion method), and every vertex of the fitted-to frame is
// classified as moved by the camera, moved as an object, following its neighbours, or unchanged.
// All arithmetic is in doubles, so a given input always gives the same result; the working
// arrays live for one call.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fg_internal.h"

namespace {

int s_fail_nth;    // test seam: the nth allocation from now is refused
u64 s_alloc_bytes; // handed out since the last reset
u64 s_alloc_calls;

} // namespace

void *fg_alloc(size_t bytes) {
    if (s_fail_nth > 0 && --s_fail_nth == 0) return nullptr;
    s_alloc_bytes += bytes;
    ++s_alloc_calls;
    return std::malloc(bytes ? bytes : 1);
}

void fg_alloc_fail_for_test(int nth) { s_fail_nth = nth > 0 ? nth : 0; }

u64 fg_alloc_bytes_for_test(int reset) {
    const u64 b = s_alloc_bytes;
    if (reset) s_alloc_bytes = 0;
    return b;
}

u64 fg_alloc_calls_for_test(void) { return s_alloc_calls; }

// [SECTION] Primitive lists and hashing ------------------------------------------------------

void fg_prims_reset(FgPrims *l) { l->count = 0; }

void fg_prims_free(FgPrims *l) {
    std::free(l->items);
    *l = FgPrims{};
}

int fg_prims_add(FgPrims *l, const FgPrim *p) {
    if (l->count == l->cap) {
        if (l->cap >= 0x80000000u) return 0;
        const u32 cap = l->cap ? l->cap * 2 : 1024;
        void *grown = std::realloc(l->items, size_t(cap) * sizeof(FgPrim));
        if (!grown) return 0;
        l->items = static_cast<FgPrim *>(grown);
        l->cap = cap;
    }
    l->items[l->count++] = *p;
    return 1;
}

u32 fg_hash(u32 h, const u32 *words, int n) {
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 32; b += 8)
            h = (h ^ ((words[i] >> b) & 0xFFu)) * 16777619u;
    return h;
}

void fg_cam_defaults(FgCamParams *p) { *p = FgCamParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0}; }

// [SECTION] Gathering and the rigid fit ------------------------------------------------------

int src_cmp(const FgSourceRecord *a, const FgSourceRecord *b) {
    if (a->key != b->key) return a->key < b->key ? -1 : 1;
    // Equal or unordered (NaN) values fall through to the next field.
    for (const float FgSourceRecord::*f : {&FgSourceRecord::x, &FgSourceRecord::y, &FgSourceRecord::z}) {
        if (a->*f < b->*f) return -1;
        if (a->*f > b->*f) return 1;
    }
    return 0;
}

namespace {

// Stable by src_cmp: runs of eight by insertion, then merged bottom-up through tmp. Indices
// alone bound every access, whatever NaN does to the order.
void sort_records(FgSourceRecord *a, FgSourceRecord *tmp, u64 n) {
    const auto before = [](const FgSourceRecord &x, const FgSourceRecord &y) { return src_cmp(&x, &y) < 0; };
    for (u64 lo = 0; lo < n; lo += 8)
        for (u64 i = lo + 1; i < std::min(lo + 8, n); ++i) {
            const FgSourceRecord r = a[i];
            u64 j = i;
            for (; j > lo && before(r, a[j - 1]); --j)
                a[j] = a[j - 1];
            a[j] = r;
        }
    FgSourceRecord *src = a, *dst = tmp;
    for (u64 w = 8; w < n; w *= 2) {
        for (u64 lo = 0; lo < n; lo += 2 * w) {
            const u64 mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
            u64 i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                dst[k++] = before(src[j], src[i]) ? src[j++] : src[i++];
            while (i < mid)
                dst[k++] = src[i++];
            while (j < hi)
                dst[k++] = src[j++];
        }
        std::swap(src, dst);
    }
    if (src != a) std::memcpy(a, src, size_t(n) * sizeof *a);
}

} // namespace

u32 gather(const FgPrims *l, u32 view_key, FgSourceRecord *out, FgSourceRecord *tmp) {
    u32 n = 0;
    for (u32 i = 0; i < l->count; ++i) {
        const FgPrim &p = l->items[i];
        if (p.view != view_key) continue;
        for (int k = 0; k < 3; ++k)
            if (p.src[k])
                out[n++] = FgSourceRecord{p.src[k], p.v[3 * k], p.v[3 * k + 1], p.v[3 * k + 2], p.h[k]};
    }
    sort_records(out, tmp, n);
    u32 kept = 0;
    for (u32 i = 0; i < n; ++i) {
        const FgSourceRecord &r = out[i];
        if (kept) {
            const FgSourceRecord &k = out[kept - 1];
            if (r.key == k.key && r.x == k.x && r.y == k.y && r.z == k.z) continue;
        }
        out[kept++] = r;
    }
    return kept;
}

namespace {

void quat_matrix(const double q[4], double r[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
}

// Eigen-decomposition of the symmetric 4 x 4 matrix a by cyclic Jacobi rotations; v receives the
// eigenvectors as columns.
void jacobi4(double a[4][4], double v[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            v[i][j] = i == j;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (i != j) off += a[i][j] * a[i][j];
        if (off < 1e-30) return;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) {
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta < 0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 4; ++k) {
                    const double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq;
                    a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk;
                    a[q][k] = s * pk + c * qk;
                }
                for (int k = 0; k < 4; ++k) {
                    const double kp = v[k][p], kq = v[k][q];
                    v[k][p] = c * kp - s * kq;
                    v[k][q] = s * kp + c * kq;
                }
            }
    }
}

} // namespace

int fit_rigid(const float *from, const float *to, const u32 *idx, u32 n, double *out) {
    if (n == 0) return 0;
    double mf[3] = {}, mt[3] = {};
    for (u32 i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            mf[c] += from[3 * idx[i] + c];
            mt[c] += to[3 * idx[i] + c];
        }
    for (int c = 0; c < 3; ++c) {
        mf[c] /= n;
        mt[c] /= n;
    }
    double s[3][3] = {}; // s[a][b]: sum of (from_a - mean) (to_b - mean)
    for (u32 i = 0; i < n; ++i) {
        const float *f = from + 3 * idx[i], *t = to + 3 * idx[i];
        const double a[3] = {f[0] - mf[0], f[1] - mf[1], f[2] - mf[2]};
        const double b[3] = {t[0] - mt[0], t[1] - mt[1], t[2] - mt[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                s[r][c] += a[r] * b[c];
    }
    const double xx = s[0][0], xy = s[0][1], xz = s[0][2], yx = s[1][0], yy = s[1][1], yz = s[1][2],
                 zx = s[2][0], zy = s[2][1], zz = s[2][2];
    double m[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                      {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                      {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                      {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
    double v[4][4];
    jacobi4(m, v);
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (m[i][i] > m[best][best]) best = i; // the earlier index on a tie
    double q[4] = {v[0][best], v[1][best], v[2][best], v[3][best]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 0) || !std::isfinite(len)) return 0;
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    for (double &c : q)
        c *= sign / len;
    double r[9];
    quat_matrix(q, r);
    for (int c = 0; c < 4; ++c)
        out[c] = q[c];
    for (int c = 0; c < 3; ++c)
        out[4 + c] = mt[c] - (r[3 * c] * mf[0] + r[3 * c + 1] * mf[1] + r[3 * c + 2] * mf[2]);
    return 1;
}

void fg_sample_triple(u32 *state, u32 pairs, u32 out[3]) {
    const u32 s = *state;
    out[0] = ((s * 1664525u + 1013904223u) >> 8) % pairs;
    out[1] = ((s * 389569705u + 1196435762u) >> 8) % pairs;
    *state = s * 0xAF490A95u - 775096599u;
    out[2] = (*state >> 8) % pairs;
}

// [SECTION] The fit --------------------------------------------------------------------------

namespace {

// One view's working arrays, sized for the larger layer and reused view after view.
struct Work {
    FgSourceRecord *a, *b, *sort; // sort: room to merge the larger gathering
    float *pf, *pt;               // pair positions in the from and to frames
    double *bound;                // squared inlier residual of each pair
    u32 *pb;                      // the B record of each pair
    int *pair_of_b;               // the pair of each B record, -1 none
    u8 *in;                       // inlier marks of the model being looked at
    u32 *idx;                     // refit indices
    bool ok;

    Work(u32 nfrom, u32 nto) {
        const size_t na = size_t(nfrom) * 3 + 1, nb = size_t(nto) * 3 + 1;
        a = static_cast<FgSourceRecord *>(fg_alloc(na * sizeof *a));
        b = static_cast<FgSourceRecord *>(fg_alloc(nb * sizeof *b));
        sort = static_cast<FgSourceRecord *>(fg_alloc(std::max(na, nb) * sizeof *sort));
        pf = static_cast<float *>(fg_alloc(nb * 3 * sizeof *pf));
        pt = static_cast<float *>(fg_alloc(nb * 3 * sizeof *pt));
        bound = static_cast<double *>(fg_alloc(nb * sizeof *bound));
        pb = static_cast<u32 *>(fg_alloc(nb * sizeof *pb));
        pair_of_b = static_cast<int *>(fg_alloc(nb * sizeof *pair_of_b));
        in = static_cast<u8 *>(fg_alloc(nb));
        idx = static_cast<u32 *>(fg_alloc(nb * sizeof *idx));
        ok = a && b && sort && pf && pt && bound && pb && pair_of_b && in && idx;
    }
    ~Work() {
        for (void *p : {(void *)a, (void *)b, (void *)sort, (void *)pf, (void *)pt, (void *)bound, (void *)pb,
                        (void *)pair_of_b, (void *)in, (void *)idx})
            std::free(p);
    }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
};

// Marks the pairs the model carries within their bound; returns how many. With stop_below, gives
// up (returning 0) once even all the rest could not beat it.
u32 mark_inliers(const double model[7], const Work &w, u32 n, u8 *mark, u32 stop_below = 0) {
    double r[9];
    quat_matrix(model, r);
    const double *t = model + 4;
    u32 count = 0;
    for (u32 i = 0; i < n; ++i) {
        const float *a = w.pf + 3 * i, *b = w.pt + 3 * i;
        const double dx = r[0] * a[0] + r[1] * a[1] + r[2] * a[2] + t[0] - b[0];
        const double dy = r[3] * a[0] + r[4] * a[1] + r[5] * a[2] + t[1] - b[1];
        const double dz = r[6] * a[0] + r[7] * a[1] + r[8] * a[2] + t[2] - b[2];
        const bool inside = dx * dx + dy * dy + dz * dz < w.bound[i]; // NaN is never inside
        count += inside;
        if (mark)
            mark[i] = inside;
        else if (count + (n - 1 - i) < stop_below)
            return 0;
    }
    return count;
}

double median_depth(const FgSourceRecord *b, u32 n) {
    double lo = 0, hi = 0;
    u32 finite = 0;
    for (u32 i = 0; i < n; ++i) {
        const double z = b[i].z;
        if (!std::isfinite(z)) continue;
        lo = finite ? std::min(lo, z) : z;
        hi = finite ? std::max(hi, z) : z;
        ++finite;
    }
    if (!finite) return 0;
    if (lo == hi) return lo;
    u32 bins[64] = {};
    for (u32 i = 0; i < n; ++i) {
        const double z = b[i].z;
        if (std::isfinite(z)) ++bins[std::clamp(int((z - lo) / (hi - lo) * 63.999), 0, 63)];
    }
    u32 cum = 0;
    int bin = 63;
    for (int i = 0; i < 64; ++i) {
        cum += bins[i];
        if (2.0 * cum >= finite) {
            bin = i;
            break;
        }
    }
    return lo + (hi - lo) * (bin + 0.5) / 64;
}

// The B record holding this key and position, or -1.
long find_record(const FgSourceRecord *b, u32 n, u32 key, const float *xyz) {
    const FgSourceRecord *lo =
        std::lower_bound(b, b + n, key, [](const FgSourceRecord &r, u32 k) { return r.key < k; });
    for (const FgSourceRecord *r = lo; r < b + n && r->key == key; ++r)
        if (r->x == xyz[0] && r->y == xyz[1] && r->z == xyz[2]) return r - b;
    return -1;
}

// Fits one view; on success stores the model, on failure the reason. The work arrays then hold
// its pairs and the final model's inlier marks.
void fit_view(const FgPrims *from, const FgPrims *to, const FgCamParams *p, FgCamView &view, Work &w,
              u32 &nb) {
    const u32 na = from ? gather(from, view.key, w.a, w.sort) : 0;
    nb = gather(to, view.key, w.b, w.sort);
    view.sources = nb;
    // Pairing: the nearest same-key record of the other frame, when clearly nearer than the next.
    u32 np = 0;
    for (u32 i = 0; i < nb; ++i) {
        w.pair_of_b[i] = -1;
        const FgSourceRecord &rb = w.b[i];
        const FgSourceRecord *lo =
            std::lower_bound(w.a, w.a + na, rb.key, [](const FgSourceRecord &r, u32 k) { return r.key < k; });
        const FgSourceRecord *hi = lo;
        double best = INFINITY, second = INFINITY;
        const FgSourceRecord *pick = nullptr;
        for (; hi < w.a + na && hi->key == rb.key; ++hi) {
            const double dx = double(hi->x) - rb.x, dy = double(hi->y) - rb.y, dz = double(hi->z) - rb.z;
            const double d = dx * dx + dy * dy + dz * dz;
            if (d < best) {
                second = best;
                best = d;
                pick = hi;
            } else if (d < second) {
                second = d;
            }
        }
        if (hi - lo == 1)
            pick = lo;
        else if (!pick || !(best <= 0.25 * second))
            continue; // squared: nearest at most half the second
        if (!pick) continue;
        std::memcpy(w.pf + 3 * np, &pick->x, 3 * sizeof(float));
        std::memcpy(w.pt + 3 * np, &rb.x, 3 * sizeof(float));
        const double bound = p->tol * std::max(std::fabs(double(rb.z)), 1.0) / std::max(double(rb.h), 1.0);
        w.bound[np] = bound * bound; // NaN (never inside) when the depth or distance is
        w.pb[np] = i;
        w.pair_of_b[i] = int(np);
        ++np;
    }
    view.pairs = np;
    if (np < p->min_count || np == 0) {
        view.reason = "few pairs";
        return;
    }
    if (p->iterations < 1) {
        view.reason = "no consistent camera";
        return;
    }
    // Random sampling: three pairs at a time, the model carrying the most pairs wins (the first
    // on ties).
    double best[7] = {1, 0, 0, 0, 0, 0, 0};
    u32 best_count = 0, state = np ^ 0x9E3779B9u, tri[3];
    for (int it = 0; it < p->iterations; ++it) {
        fg_sample_triple(&state, np, tri);
        if (tri[0] == tri[1] || tri[0] == tri[2] || tri[1] == tri[2]) continue;
        double model[7];
        if (!fit_rigid(w.pf, w.pt, tri, 3, model)) continue;
        const u32 c = mark_inliers(model, w, np, nullptr, best_count + 1);
        if (c > best_count) {
            best_count = c;
            std::memcpy(best, model, sizeof best);
        }
    }
    if (best_count < 3) {
        view.reason = "no consistent camera";
        return;
    }
    // Two refinements on every inlier; a degenerate refit keeps the model before it.
    u32 count = mark_inliers(best, w, np, w.in);
    for (int round = 0; round < 2 && count >= 3; ++round) {
        u32 k = 0;
        for (u32 i = 0; i < np; ++i)
            if (w.in[i]) w.idx[k++] = i;
        double model[7];
        if (fit_rigid(w.pf, w.pt, w.idx, k, model)) std::memcpy(best, model, sizeof best);
        count = mark_inliers(best, w, np, w.in);
    }
    const double median = median_depth(w.b, nb);
    const double shift = std::sqrt(best[4] * best[4] + best[5] * best[5] + best[6] * best[6]);
    if (count < np * double(p->share) || count < p->min_count)
        view.reason = "few inliers";
    else if (2 * std::acos(std::min(std::fabs(best[0]), 1.0)) > p->max_turn)
        view.reason = "camera turned too far";
    else if (median > 0 && shift > median * p->max_move)
        view.reason = "camera moved too far";
    else {
        view.accepted = 1;
        view.inliers = count;
        std::memcpy(view.q, best, 4 * sizeof(double));
        std::memcpy(view.t, best + 4, 3 * sizeof(double));
    }
}

// Every keyed vertex of the accepted view moves with the camera, unless it is paired outside the
// camera's inliers and stayed near its partner: then it moves as an object.
void classify_view(const FgPrims *to, const FgCamParams *p, const FgCamView &view, int vi, const Work &w,
                   u32 nb, FgVertexSource *verts) {
    for (u32 i = 0; i < to->count; ++i) {
        const FgPrim &pr = to->items[i];
        if (pr.view != view.key) continue;
        for (int k = 0; k < 3; ++k) {
            if (!pr.src[k]) continue;
            FgVertexSource &vs = verts[3 * i + k];
            vs.kind = FG_KIND_CAMERA;
            vs.view = i8(vi);
            const float *xyz = pr.v + 3 * k;
            const long r = find_record(w.b, nb, pr.src[k], xyz);
            const int pair = r >= 0 ? w.pair_of_b[r] : -1;
            if (pair < 0) continue;
            vs.paired = 1;
            if (w.in[pair]) continue;
            const float *partner = w.pf + 3 * pair;
            const double dx = double(xyz[0]) - partner[0], dy = double(xyz[1]) - partner[1],
                         dz = double(xyz[2]) - partner[2];
            const double reach = std::fabs(double(xyz[2])) * p->obj_tol + 1;
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (d2 <= reach * reach && std::isfinite(d2)) {
                vs.kind = FG_KIND_OBJECT;
                std::memcpy(vs.partner, partner, sizeof vs.partner);
            }
        }
    }
}

bool any_key(const FgPrim &p) { return p.src[0] || p.src[1] || p.src[2]; }

} // namespace

int fg_cam_fit(const FgPrims *from, const FgPrims *to, const FgCamParams *p, FgCamFit *out,
               FgVertexSource *verts) {
    *out = FgCamFit{};
    for (FgCamView &v : out->view)
        v.q[0] = 1;
    out->method = p->method;
    out->prims = to ? to->count : 0;
    if (!to || !to->count) {
        out->reason = "no projections";
        return 0;
    }
    for (u32 i = 0; i < 3 * to->count; ++i)
        verts[i] = FgVertexSource{FG_KIND_UNCHANGED, -1, 0, 0, {0, 0, 0}};
    // Views in order of first appearance among the keyed primitives.
    u32 prims_in[4] = {};
    u32 nv = 0;
    for (u32 i = 0; i < to->count; ++i) {
        const FgPrim &pr = to->items[i];
        if (!any_key(pr)) continue;
        u32 v = 0;
        while (v < nv && out->view[v].key != pr.view)
            ++v;
        if (v == nv) {
            if (nv == 4) {
                out->reason = "too many views";
                return 0;
            }
            FgCamView &view = out->view[nv++];
            view.key = pr.view;
            std::memcpy(view.rect, pr.area, sizeof view.rect);
        }
        ++prims_in[v];
    }
    out->views = nv;
    if (!nv) {
        out->reason = "no projections";
        return 0;
    }
    Work w(from ? from->count : 0, to->count);
    bool failed = false, any_accepted = false;
    for (u32 v = 0; v < nv; ++v) {
        FgCamView &view = out->view[v];
        u32 nb = 0;
        if (w.ok)
            fit_view(from, to, p, view, w, nb);
        else
            view.reason = "out of memory";
        if (view.accepted) {
            any_accepted = true;
            classify_view(to, p, view, int(v), w, nb, verts);
        } else if (prims_in[v] >= p->min_count && !failed) {
            failed = true;
            out->reason = view.reason;
        }
    }
    const u32 n3 = 3 * to->count;
    if (failed) {
        if (!p->allow_partial || !any_accepted) {
            for (u32 i = 0; i < n3; ++i)
                verts[i].kind = FG_KIND_UNCHANGED;
            return 0;
        }
        for (u32 i = 0; i < n3; ++i)
            if (verts[i].view >= 0 && !out->view[verts[i].view].accepted)
                verts[i] = FgVertexSource{FG_KIND_UNCHANGED, -1, 0, 0, {0, 0, 0}};
    }
    // Clean-up: a primitive that moves partly takes its key-less corners along.
    for (u32 i = 0; i < to->count; ++i) {
        FgVertexSource *vs = verts + 3 * i;
        if (vs[0].kind == FG_KIND_OBJECT || vs[1].kind == FG_KIND_OBJECT || vs[2].kind == FG_KIND_OBJECT)
            for (int k = 0; k < 3; ++k)
                if (vs[k].kind == FG_KIND_CAMERA && !vs[k].paired) vs[k].kind = FG_KIND_NEIGHBOUR;
        const int kinded = (vs[0].kind != 0) + (vs[1].kind != 0) + (vs[2].kind != 0);
        if (kinded == 0 || kinded == 3) continue;
        const i8 view = vs[2].view >= 0 ? vs[2].view : vs[1].view >= 0 ? vs[1].view : vs[0].view;
        for (int k = 0; k < 3; ++k)
            if (vs[k].kind == FG_KIND_UNCHANGED && !to->items[i].src[k]) {
                vs[k].kind = FG_KIND_NEIGHBOUR;
                vs[k].view = view;
            }
    }
    static constexpr int kSlot[4] = {3, 0, 1, 2}; // kind -> camera, object, neighbour, unchanged
    for (u32 i = 0; i < n3; ++i)
        ++out->placed[kSlot[verts[i].kind & 3]];
    out->accepted = 1;
    return 1;
}
