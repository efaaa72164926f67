// The placement of a fitted frame part of the way back towards the other frame: each vertex's
// screen offset from its view's camera or its object motion, clamped near the camera; key-less
// corners take their offset from the edges or primitives they sit on; shared vertices are welded
// so that they move together; and the margins each view leaves uncovered. Also the per-view
// transforms depth reprojection uses, and the sliding of key-less (HUD) primitives.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fg_internal.h"

namespace {

// For a point X of the to frame, the position at fraction s is m(X - t) + s t. At s = 1, m is the
// identity and X comes back; at s = 0 this is R^T(X - t), the point as the other frame's camera
// saw it.
struct ViewMotion {
    double m[9]; // R(s) R^T: a point of the to frame to the fraction s (after subtracting t)
    double rs[9];
    double t[3];
};

// Expects a unit quaternion with w first and writes the matrix row by row. For (0.707, 0, 0,
// 0.707), a quarter turn about z, the first row is 0, -1, 0 and the second 1, 0, 0.
void quat_matrix(const double q[4], double r[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
}

// The view's rotation R and the rotation by the fraction s of its angle about the same axis.
ViewMotion view_motion(const FgCamView &v, double s) {
    ViewMotion vm;
    double r[9];
    quat_matrix(v.q, r);
    const double w = v.q[0];
    // Rounding can push |w| slightly above 1, where acos would give NaN, hence the cap. Since q
    // and -q are the same rotation, the absolute value together with the sign below picks the
    // shorter way round.
    const double theta = 2 * std::acos(std::min(std::fabs(w), 1.0));
    const double half = std::sin(theta / 2);
    if (half > 1e-9) {
        const double sign = w < 0 ? -1.0 : 1.0;
        // The vector part has length sin(theta / 2), so dividing by it and multiplying by sin(a)
        // keeps the axis and changes only the angle. A 90 degree turn at s = 0.5 gives a = 22.5
        // degrees, a 45 degree turn.
        const double a = s * theta / 2, k = sign * std::sin(a) / half;
        const double qs[4] = {std::cos(a), v.q[1] * k, v.q[2] * k, v.q[3] * k};
        quat_matrix(qs, vm.rs);
    } else {
        // Almost no rotation means no usable axis to divide by, so the identity stands in.
        for (int i = 0; i < 9; ++i)
            vm.rs[i] = i % 4 == 0;
    }
    // R^T needs no matrix of its own: the inner index runs along row j of r, which is column j of
    // the transpose.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            vm.m[3 * i + j] =
                vm.rs[3 * i] * r[3 * j] + vm.rs[3 * i + 1] * r[3 * j + 1] + vm.rs[3 * i + 2] * r[3 * j + 2];
    std::memcpy(vm.t, v.t, sizeof vm.t);
    return vm;
}

// floor(v) held within lo..hi (both whole numbers); NaN gives lo, so that it converts to int.
double floor_in(double v, double lo, double hi) {
    // The negated comparison is what catches NaN; written as v <= lo, it would let NaN through to
    // the integer conversion.
    if (!(v > lo)) return lo;
    if (!(v < hi)) return hi;
    return std::floor(v);
}

// Positions quantised to 1/16 pixel, rounded; NaN to 0.
i32 q16(double x) {
    if (std::isnan(x)) return 0;
    // For example 10.04 gives 160.64 + 0.5, floored to 161. The limits keep the conversion to i32
    // defined for huge values.
    return i32(floor_in(x * 16 + 0.5, -2147483648.0, 2147483647.0));
}

// x = 100 lies in cell 6. Everything left of -1024 shares cell -64 and everything from 2048 on
// shares cell 128, so the grid has at most 193 cells each way.
int cell_of(double v) { return int(floor_in(v / 16, -64, 128)); } // 16-pixel cells, -64..128

u32 hash_key(u32 kx, u32 ky) { return (kx * 73856093u) ^ (ky * 19349663u); }

// A power of two, so that a mask can replace the modulo, and at least twice n: 100 keys give 256
// slots. Doubling in 64 bits keeps 2n from wrapping.
u32 table_size(u32 n) {
    u32 size = 64;
    while (size < 2 * u64(n))
        size *= 2;
    return size;
}

// An open-addressing table of offset sums keyed by a quantised position.
struct OffsetTable {
    struct Entry {
        u32 kx, ky;
        double dx, dy;
        u32 count;
        u8 used, guessed;
    };
    Entry *e = nullptr;
    u32 mask = 0;

    // n must be an upper bound on the different keys, because the table never grows. If memory
    // runs out e stays null, and callers have to test it before calling at.
    explicit OffsetTable(u32 n) {
        const u32 size = table_size(n);
        e = static_cast<Entry *>(fg_alloc(size_t(size) * sizeof(Entry)));
        if (!e) return;
        std::memset(e, 0, size_t(size) * sizeof(Entry));
        mask = size - 1;
    }
    ~OffsetTable() { std::free(e); }
    OffsetTable(const OffsetTable &) = delete;
    OffsetTable &operator=(const OffsetTable &) = delete;

    // The entry of this key, made when absent (the table holds at most half its size).
    Entry *at(u32 kx, u32 ky, bool make) {
        // Linear probing ends at the key or at an unused slot, and one exists since the table is
        // at most half full. Entries never move, so their pointers and indices stay valid as long
        // as the table does.
        for (u32 i = hash_key(kx, ky) & mask;; i = (i + 1) & mask) {
            Entry &x = e[i];
            if (!x.used) {
                if (!make) return nullptr;
                x.used = 1;
                x.kx = kx;
                x.ky = ky;
                return &x;
            }
            if (x.kx == kx && x.ky == ky) return &x;
        }
    }
};

// These two kinds get an offset from their own 3D position; FG_KIND_NEIGHBOUR vertices borrow
// theirs from them.
bool placed(u8 kind) { return kind == FG_KIND_CAMERA || kind == FG_KIND_OBJECT; }

// Edge pass: a neighbour lying on an edge between two placed vertices (within 0.75 pixels, its
// foot strictly inside) takes the offset interpolated along that edge.
void neighbours_on_edges(const FgPrims *prims, const FgVertexSource *verts, const u32 *nb, u32 nnb,
                         double *dx, double *dy, u8 *resolved) {
    int cx0 = 128, cy0 = 128, cx1 = -64, cy1 = -64;
    const auto px = [&](u32 i) { return prims->items[i / 3].x[i % 3]; };
    const auto py = [&](u32 i) { return prims->items[i / 3].y[i % 3]; };
    for (u32 j = 0; j < nnb; ++j) {
        cx0 = std::min(cx0, cell_of(px(nb[j]))), cx1 = std::max(cx1, cell_of(px(nb[j])));
        cy0 = std::min(cy0, cell_of(py(nb[j]))), cy1 = std::max(cy1, cell_of(py(nb[j])));
    }
    const int gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1;
    const size_t cells = size_t(gw) * size_t(gh);
    // The neighbours sorted by cell, each cell's run contiguous: position, vertex and best
    // distance so far side by side for the edges' scans.
    struct Near {
        float x, y;
        u32 v;
        float spare;
        double best;
    };
    u32 *start = static_cast<u32 *>(fg_alloc((cells + 1) * sizeof(u32)));
    u32 *slot_of = static_cast<u32 *>(fg_alloc(size_t(nnb) * sizeof(u32)));
    Near *near = static_cast<Near *>(fg_alloc(size_t(nnb) * sizeof(Near)));
    if (start && slot_of && near) {
        std::memset(start, 0, (cells + 1) * sizeof(u32));
        for (u32 j = 0; j < nnb; ++j) {
            slot_of[j] = u32(size_t(cell_of(py(nb[j])) - cy0) * gw + size_t(cell_of(px(nb[j])) - cx0));
            ++start[slot_of[j] + 1];
        }
        // A counting sort. With counts 2, 0, 1 the sums become 0, 2, 2, 3; filling backwards
        // leaves 0, 0, 2, 2; the shift and the final entry give 0, 2, 2, 3, so run c is start[c]
        // up to start[c + 1].
        for (size_t c = 0; c < cells; ++c)
            start[c + 1] += start[c];
        // Each run filled from its end, so that start[c + 1] ends at run c's first entry.
        for (u32 j = nnb; j-- > 0;)
            near[--start[slot_of[j] + 1]] = Near{px(nb[j]), py(nb[j]), nb[j], 0, 0.75};
        std::memmove(start, start + 1, cells * sizeof(u32));
        start[cells] = nnb;
        // Each neighbour of cell c near enough to the edge, with its foot inside, takes the edge's
        // offset there when nearer than any edge before.
        const auto scan = [&](size_t c, double ax, double ay, double ex, double ey, double len2, double len,
                              u32 a, u32 b) {
            for (u32 k = start[c]; k < start[c + 1]; ++k) {
                Near &n = near[k];
                const double wx = double(n.x) - ax, wy = double(n.y) - ay;
                const double along = wx * ex + wy * ey; // u = along / len2
                // The foot must lie strictly between the ends, so a vertex sitting exactly on an
                // end gets nothing here and is left to the position pass. The negated form also
                // rejects NaN.
                if (!(along > 0 && along < len2)) continue;
                const double cross = std::fabs(wx * ey - wy * ex); // distance x len
                if (!(cross < n.best * len)) continue;
                const double u = along / len2;
                n.best = cross / len;
                // For an edge from (0,0) to (10,0) and a vertex at (4,0.5), along is 40 of 100, so
                // u = 0.4, and the distance is 5 / 10 = 0.5. End offsets of 2 and 6 give 3.6.
                dx[n.v] = dx[a] + u * (dx[b] - dx[a]);
                dy[n.v] = dy[a] + u * (dy[b] - dy[a]);
                resolved[n.v] = 1;
            }
        };
        constexpr double kFar = 1e9; // beyond: far too many cells anyway
        for (u32 p = 0; p < prims->count; ++p) {
            const FgPrim &pr = prims->items[p];
            const bool on[3] = {placed(verts[3 * p].kind), placed(verts[3 * p + 1].kind),
                                placed(verts[3 * p + 2].kind)};
            // An edge needs both of its ends placed, so a primitive with fewer than two placed
            // corners has none to offer.
            if (int(on[0]) + int(on[1]) + int(on[2]) < 2) continue;
            double fcx[3], fcy[3];
            for (int k = 0; k < 3; ++k) {
                // Not limited to the grid yet, so the size test below sees the edge's real extent
                // rather than one already cut to -64..128.
                fcx[k] = floor_in(double(pr.x[k]) / 16, -kFar, kFar);
                fcy[k] = floor_in(double(pr.y[k]) / 16, -kFar, kFar);
            }
            for (int e = 0; e < 3; ++e) {
                const int e1 = (e + 1) % 3;
                if (!on[e] || !on[e1]) continue;
                const u32 a = 3 * p + e, b = 3 * p + e1;
                const double ax = pr.x[e], ay = pr.y[e], bx = pr.x[e1], by = pr.y[e1];
                const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
                // Edges shorter than a pixel are skipped, which also keeps the division by len2
                // away from zero; NaN positions fail the test too.
                if (!(len2 >= 1)) continue;
                const double fx0 = std::min(fcx[e], fcx[e1]), fx1 = std::max(fcx[e], fcx[e1]);
                const double fy0 = std::min(fcy[e], fcy[e1]), fy1 = std::max(fcy[e], fcy[e1]);
                // From (0,0) to (1000,600) an edge spans 63 x 38 = 2394 cells and is scanned. One
                // to (2000,600) spans 126 x 38 = 4788 and is skipped, its neighbours falling to
                // other edges or the position pass.
                if ((fx1 - fx0 + 1) * (fy1 - fy0 + 1) > 4096) continue;
                const int gx0 = std::max(int(std::clamp(fx0, -64.0, 128.0)), cx0);
                const int gx1 = std::min(int(std::clamp(fx1, -64.0, 128.0)), cx1);
                const int gy0 = std::max(int(std::clamp(fy0, -64.0, 128.0)), cy0);
                const int gy1 = std::min(int(std::clamp(fy1, -64.0, 128.0)), cy1);
                if (gx1 < gx0 || gy1 < gy0) continue;
                const double len = std::sqrt(len2);
                if ((gx1 - gx0 + 1) * (gy1 - gy0 + 1) <= 4) {
                    // A short edge: its few cells whole (the band would not narrow them much).
                    for (int gy = gy0; gy <= gy1; ++gy)
                        for (int gx = gx0; gx <= gx1; ++gx)
                            scan(size_t(gy - cy0) * gw + size_t(gx - cx0), ax, ay, ex, ey, len2, len, a, b);
                    continue;
                }
                for (int gy = gy0; gy <= gy1; ++gy) {
                    // Only the cells this row shares with the edge's 0.75-pixel band can hold a
                    // vertex near enough; the outermost rows and columns hold everything beyond
                    // them.
                    const double ylo = gy == -64 ? -INFINITY : gy * 16.0 - 0.75;
                    const double yhi = gy == 128 ? INFINITY : (gy + 1) * 16.0 + 0.75;
                    double t0 = 0, t1 = 1;
                    if (ey != 0) {
                        // Finds which stretch of the edge lies in this row. For (0,0) to (160,160)
                        // and row 5, y from 79.25 to 96.75 gives x over the same range, and with
                        // the 0.75 margin cells 4 to 6 out of 11. The swap serves edges that run
                        // upwards.
                        t0 = (ylo - ay) / ey, t1 = (yhi - ay) / ey;
                        if (t0 > t1) std::swap(t0, t1);
                        t0 = std::max(t0, 0.0), t1 = std::min(t1, 1.0);
                        if (!(t0 <= t1)) continue;
                    } else if (ay < ylo || ay > yhi) {
                        continue;
                    }
                    const double xa = ax + t0 * ex, xb = ax + t1 * ex;
                    const int rx0 = std::max(gx0, cell_of(std::min(xa, xb) - 0.75));
                    const int rx1 = std::min(gx1, cell_of(std::max(xa, xb) + 0.75));
                    for (int gx = rx0; gx <= rx1; ++gx)
                        scan(size_t(gy - cy0) * gw + size_t(gx - cx0), ax, ay, ex, ey, len2, len, a, b);
                }
            }
        }
    }
    std::free(start);
    std::free(slot_of);
    std::free(near);
}

// Shared-position pass: an unresolved neighbour takes the mean offset of the placed corners of
// the primitives it belongs to, averaged over every primitive at its position.
u32 neighbours_by_position(const FgPrims *prims, const FgVertexSource *verts, u32 nnb, double *dx, double *dy,
                           const u8 *resolved) {
    // Only unresolved neighbours make entries, so nnb bounds the number of keys.
    OffsetTable table(nnb);
    if (!table.e) return 0;
    u32 guessed = 0;
    for (u32 p = 0; p < prims->count; ++p) {
        const FgPrim &pr = prims->items[p];
        double mx = 0, my = 0;
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            const u32 i = 3 * p + k;
            if (placed(verts[i].kind) && !std::isnan(dx[i])) mx += dx[i], my += dy[i], ++n;
        }
        if (!n) continue;
        mx /= n, my /= n;
        // The largest squared distance of a placed corner from the mean, so a value above 1 means
        // more than a pixel apart. Offsets (0,0) and (4,0) have mean (2,0) and spread 4, which
        // counts as a guess, once per position.
        double spread = 0;
        for (int k = 0; k < 3; ++k) {
            const u32 i = 3 * p + k;
            if (placed(verts[i].kind) && !std::isnan(dx[i]))
                spread = std::max(spread, (dx[i] - mx) * (dx[i] - mx) + (dy[i] - my) * (dy[i] - my));
        }
        for (int k = 0; k < 3; ++k) {
            const u32 i = 3 * p + k;
            if (verts[i].kind != FG_KIND_NEIGHBOUR || resolved[i]) continue;
            OffsetTable::Entry *e = table.at(u32(q16(pr.x[k])), u32(q16(pr.y[k])), true);
            e->dx += mx, e->dy += my, ++e->count;
            if (spread > 1 && !e->guessed) e->guessed = 1, ++guessed;
        }
    }
    // A second pass, because a position's mean is complete only after every primitive has added to
    // it. The lookup makes no entry, so a neighbour whose primitives have no placed corner keeps
    // its zero offset.
    for (u32 p = 0; p < prims->count; ++p)
        for (int k = 0; k < 3; ++k) {
            const u32 i = 3 * p + k;
            if (verts[i].kind != FG_KIND_NEIGHBOUR || resolved[i]) continue;
            const OffsetTable::Entry *e =
                table.at(u32(q16(prims->items[p].x[k])), u32(q16(prims->items[p].y[k])), false);
            if (e && e->count) dx[i] = e->dx / e->count, dy[i] = e->dy / e->count;
        }
    return guessed;
}

// Welding: vertices of one view at the same position take their average offset.
void weld(const FgPrims *prims, const FgVertexSource *verts, u32 kinded, double *dx, double *dy) {
    const u32 n3 = 3 * prims->count;
    OffsetTable table(kinded);
    u32 *entry = static_cast<u32 *>(fg_alloc(size_t(n3) * sizeof(u32) + 1)); // each vertex's sum
    if (table.e && entry) {
        for (u32 i = 0; i < n3; ++i) {
            if (!verts[i].kind) continue;
            const FgPrim &p = prims->items[i / 3];
            // The view number goes into the top byte of the x key, so vertices of different views
            // at the same position normally stay apart. The cast makes view -1 a plain 255.
            const u32 kx = u32(q16(p.x[i % 3])) ^ (u32(u8(verts[i].view)) << 24), ky = u32(q16(p.y[i % 3]));
            OffsetTable::Entry *e = table.at(kx, ky, true);
            e->dx += dx[i], e->dy += dy[i], ++e->count;
            // Remembering the slot saves a second search, which works because the table never
            // moves its entries.
            entry[i] = u32(e - table.e);
        }
        for (u32 i = 0; i < n3; ++i) {
            if (!verts[i].kind) continue;
            const OffsetTable::Entry &e = table.e[entry[i]];
            dx[i] = e.dx / e.count, dy[i] = e.dy / e.count;
        }
    }
    std::free(entry);
}

} // namespace

// Works in a fixed order: offsets of placed vertices, then neighbours, which read those, then
// welding, which needs both, and finally positions and margins. s = 1 is the frame of prims itself
// and s = 0 the other frame. px and py need three entries per primitive; margins, when given,
// needs 16 floats, four for each of up to four views.
void fg_cam_place(const FgPrims *prims, FgCamFit *fit, const FgVertexSource *verts, double s, float *px,
                  float *py, float *margins) {
    if (margins) std::memset(margins, 0, 16 * sizeof(float));
    fit->clamped = fit->guessed = 0;
    const u32 n3 = 3 * prims->count;
    // Filled first, so every early return below leaves the primitives at their own positions.
    for (u32 i = 0; i < n3; ++i) {
        px[i] = prims->items[i / 3].x[i % 3];
        py[i] = prims->items[i / 3].y[i % 3];
    }
    // The negated tests also handle NaN, which leaves here with the vertices unmoved. A negative s
    // is treated as 0.
    if (!(s < 1) || !fit->accepted) return;
    if (!(s > 0)) s = 0;
    const u32 nv = std::min(fit->views, 4u);
    ViewMotion motion[4];
    for (u32 v = 0; v < nv; ++v)
        motion[v] = view_motion(fit->view[v], s);

    // The extra byte keeps the request from being zero when there are no primitives, since a null
    // result would be taken for a failure.
    double *dx = static_cast<double *>(fg_alloc(size_t(n3) * sizeof(double) + 1));
    double *dy = static_cast<double *>(fg_alloc(size_t(n3) * sizeof(double) + 1));
    u8 *resolved = static_cast<u8 *>(fg_alloc(size_t(n3) + 1));
    u32 *nb = static_cast<u32 *>(fg_alloc(size_t(n3) * sizeof(u32) + 1));
    if (!dx || !dy || !resolved || !nb) {
        for (void *p : {(void *)dx, (void *)dy, (void *)resolved, (void *)nb})
            std::free(p);
        return; // the vertices keep their own positions
    }
    u32 clamped = 0, nnb = 0, kinded = 0;
    for (u32 i = 0; i < n3; ++i) {
        dx[i] = dy[i] = 0;
        resolved[i] = 0;
        const FgVertexSource &vs = verts[i];
        kinded += vs.kind != 0;
        if (vs.kind == FG_KIND_NEIGHBOUR) nb[nnb++] = i;
        if (!placed(vs.kind)) continue;
        const FgPrim &pr = prims->items[i / 3];
        const int k = i % 3;
        const double X = pr.v[3 * k], Y = pr.v[3 * k + 1], Z = pr.v[3 * k + 2], H = pr.h[k];
        if (!(Z >= 1)) continue; // behind or at the eye: no offset
        double P[3];
        if (vs.kind == FG_KIND_OBJECT) {
            // Object motion is a straight line between the partner position at s = 0 and this
            // vertex at s = 1.
            for (int c = 0; c < 3; ++c)
                P[c] = vs.partner[c] + s * (pr.v[3 * k + c] - vs.partner[c]);
        } else {
            // A camera vertex without a usable view keeps a zero offset rather than reading past
            // the motions built above.
            if (vs.view < 0 || u32(vs.view) >= nv) continue;
            const ViewMotion &m = motion[vs.view];
            const double d[3] = {X - m.t[0], Y - m.t[1], Z - m.t[2]};
            for (int c = 0; c < 3; ++c)
                P[c] = m.m[3 * c] * d[0] + m.m[3 * c + 1] * d[1] + m.m[3 * c + 2] * d[2] + s * m.t[c];
        }
        // Limits how far a vertex may come towards the eye, and with it the magnification: at Z =
        // 400 the depth stops at 100, four times as large. At Z = 40 the floor of 16 takes over.
        const double near = std::max(0.25 * Z, 16.0);
        if (P[2] < near) {
            P[2] = near;
            ++clamped;
        }
        // Only the difference of two projections is kept, so a fixed screen centre cancels out and
        // the result can be added to the recorded position. With X = 100, Z = 400, H = 200 and the
        // point moving to depth 200, dx = 100 - 50 = 50.
        dx[i] = P[0] * H / P[2] - X * H / Z;
        dy[i] = P[1] * H / P[2] - Y * H / Z;
    }
    u32 guessed = 0;
    if (nnb) {
        neighbours_on_edges(prims, verts, nb, nnb, dx, dy, resolved);
        guessed = neighbours_by_position(prims, verts, nnb, dx, dy, resolved);
    }
    weld(prims, verts, kinded, dx, dy);
    if (fit->method == 1) {
        // Reprojection covers small views from the real picture.
        double largest = 0, area[4] = {};
        for (u32 v = 0; v < nv; ++v) {
            const float *r = fit->view[v].rect;
            area[v] = double(r[2] - r[0]) * double(r[3] - r[1]);
            largest = std::max(largest, area[v]);
        }
        for (u32 i = 0; i < n3; ++i) {
            const int v = verts[i].view;
            // Views below 15 percent of the largest stay where they are: beside a 320 x 240 view
            // the limit is 11520 square pixels, so a 100 x 100 view does not move. This comes
            // after welding so that no average can bring an offset back.
            if (verts[i].kind && v >= 0 && u32(v) < nv && area[v] < 0.15 * largest) dx[i] = dy[i] = 0;
        }
    }
    for (u32 i = 0; i < n3; ++i) {
        if (!verts[i].kind) continue;
        px[i] = float(px[i] + dx[i]);
        py[i] = float(py[i] + dy[i]);
    }
    if (margins) {
        for (u32 i = 0; i < n3; ++i) {
            const int v = verts[i].view;
            // Margins are reported per view, so a vertex without a valid view cannot contribute.
            if (!verts[i].kind || v < 0 || u32(v) >= nv || std::isnan(dx[i])) continue;
            const float *r = fit->view[v].rect;
            const double x = prims->items[i / 3].x[i % 3], y = prims->items[i / 3].y[i % 3];
            float *m = margins + 4 * v;
            // Looks only at vertices that lie on or beyond a border, within one pixel, and keeps
            // the largest inward shift. With the left border at 0, a vertex at 0 moved by 3 leaves
            // 3 pixels uncovered. Outward shifts never count, since the margins start at 0. The
            // order is left, top, right, bottom.
            if (x <= r[0] + 1) m[0] = float(std::max(double(m[0]), x + dx[i] - r[0]));
            if (y <= r[1] + 1) m[1] = float(std::max(double(m[1]), y + dy[i] - r[1]));
            if (x >= r[2] - 1) m[2] = float(std::max(double(m[2]), r[2] - (x + dx[i])));
            if (y >= r[3] - 1) m[3] = float(std::max(double(m[3]), r[3] - (y + dy[i])));
        }
    }
    fit->clamped = clamped;
    fit->guessed = guessed;
    for (void *p : {(void *)dx, (void *)dy, (void *)resolved, (void *)nb})
        std::free(p);
}

// [SECTION] View transforms ------------------------------------------------------------------

int fg_view_affine(const FgCamFit *fit, int view, double s, float m[9], float t[3]) {
    if (view < 0 || u32(view) >= fit->views || view >= 4) return 0;
    const ViewMotion vm = view_motion(fit->view[view], s);
    for (int i = 0; i < 9; ++i)
        m[i] = float(vm.m[i]);
    for (int c = 0; c < 3; ++c)
        t[c] = float(s * vm.t[c] -
                     (vm.m[3 * c] * vm.t[0] + vm.m[3 * c + 1] * vm.t[1] + vm.m[3 * c + 2] * vm.t[2]));
    return 1;
}

// The counterpart for points of the older frame, which need no undoing of the full rotation: at s
// = 0 they stay in place and at s = 1 they arrive at R x + t in the to frame. For one static point
// both functions give the same position.
int fg_view_affine_older(const FgCamFit *fit, int view, double s, float m[9], float t[3]) {
    if (view < 0 || u32(view) >= fit->views || view >= 4) return 0;
    const ViewMotion vm = view_motion(fit->view[view], s);
    for (int i = 0; i < 9; ++i)
        m[i] = float(vm.rs[i]);
    for (int c = 0; c < 3; ++c)
        t[c] = float(s * vm.t[c]);
    return 1;
}

// [SECTION] Key-less primitives --------------------------------------------------------------

namespace {

// Zero keys are what recording leaves when no camera source matched the triangle; a single
// non-zero key is enough to exclude it.
bool keyless(const FgPrim &p) { return !p.src[0] && !p.src[1] && !p.src[2]; }

} // namespace

// Writes only the primitives that moved, so px and py must already hold the positions of a.
// Returns 0 for an s outside 0..1 or a missing list, otherwise the count of a, whether or not
// anything moved.
int fg_hud_lerp(const FgPrims *a, const FgPrims *b, double s, float *px, float *py, float tol) {
    if (!(s > 0 && s < 1) || !a || !b) return 0;
    u32 cursor = 0;
    for (u32 i = 0; i < a->count; ++i) {
        const FgPrim &pa = a->items[i];
        if (!keyless(pa)) continue;
        const FgPrim *match = nullptr;
        int looked = 0;
        // Matching follows drawing order: the search starts after the last match and tries at most
        // eight key-less primitives, so none of b is used twice. When nothing matches, the cursor
        // stays, and one vanished element does not cost the following ones their match.
        for (u32 j = cursor; j < b->count && looked < 8; ++j) {
            const FgPrim &pb = b->items[j];
            if (!keyless(pb)) continue;
            ++looked;
            if (pb.key == pa.key && pb.view == pa.view) {
                match = &pb;
                cursor = j + 1;
                break;
            }
        }
        if (!match) continue;
        bool near = true, moved = false;
        for (int k = 0; k < 3; ++k) {
            const double ddx = double(match->x[k]) - pa.x[k], ddy = double(match->y[k]) - pa.y[k];
            // Every corner must stay within tol on both axes; one that jumped farther is not slid.
            // NaN fails the test as well.
            near = near && std::fabs(ddx) <= tol && std::fabs(ddy) <= tol;
            moved = moved || ddx != 0 || ddy != 0;
        }
        if (!near || !moved) continue;
        for (int k = 0; k < 3; ++k) {
            // From a at s = 0 towards b at s = 1: x = 10 and x = 14 with s = 0.25 give 11.
            px[3 * i + k] = float(pa.x[k] + (double(match->x[k]) - pa.x[k]) * s);
            py[3 * i + k] = float(pa.y[k] + (double(match->y[k]) - pa.y[k]) * s);
        }
    }
    return int(a->count);
}

// Flags the small key-less primitives that fg_hud_lerp would slide, by running it halfway and
// looking for changed positions. flags needs one byte per primitive of a; all stay 0 when b is
// missing or memory runs out.
void fg_hud_match(const FgPrims *a, const FgPrims *b, float tol, u8 *flags) {
    if (!a) return;
    std::memset(flags, 0, a->count);
    if (!b || !a->count) return;
    const size_t n3 = size_t(a->count) * 3;
    float *px = static_cast<float *>(fg_alloc(n3 * sizeof(float)));
    float *py = static_cast<float *>(fg_alloc(n3 * sizeof(float)));
    if (px && py) {
        // Exact copies, so that any difference after the call can only come from the sliding and
        // the plain comparison below is enough.
        for (size_t i = 0; i < n3; ++i) {
            px[i] = a->items[i / 3].x[i % 3];
            py[i] = a->items[i / 3].y[i % 3];
        }
        fg_hud_lerp(a, b, 0.5, px, py, tol);
        for (u32 i = 0; i < a->count; ++i) {
            const FgPrim &p = a->items[i];
            const float w = std::max({p.x[0], p.x[1], p.x[2]}) - std::min({p.x[0], p.x[1], p.x[2]});
            const float h = std::max({p.y[0], p.y[1], p.y[2]}) - std::min({p.y[0], p.y[1], p.y[2]});
            // Primitives wider or taller than 48 pixels are never flagged, even when they moved.
            if (!(w <= 48 && h <= 48)) continue;
            for (int k = 0; k < 3; ++k)
                if (px[3 * i + k] != p.x[k] || py[3 * i + k] != p.y[k]) flags[i] = 1;
        }
    }
    std::free(px);
    std::free(py);
}
