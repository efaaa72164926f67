// The camera fit and placement against scenes made here with a known motion: view-space vertices
// projected with H = 256, moved by a rotation and translation the test chooses, and the screen
// positions the moved camera must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fg_internal.h"

namespace {

constexpr double kH = 256;
constexpr float kArea[4] = {0, 0, 320, 240};

struct Vtx {
    u32 key;
    double x, y, z; // view space
};

struct Motion {
    double q[4]; // w, x, y, z, unit
    double t[3];
};

void rotate(const double q[4], const double p[3], double out[3]) {
    // p' = q p q*, written out.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double cx = y * p[2] - z * p[1] + w * p[0], cy = z * p[0] - x * p[2] + w * p[1],
                 cz = x * p[1] - y * p[0] + w * p[2];
    out[0] = p[0] + 2 * (y * cz - z * cy);
    out[1] = p[1] + 2 * (z * cx - x * cz);
    out[2] = p[2] + 2 * (x * cy - y * cx);
}

Vtx moved(const Motion &m, const Vtx &v) {
    const double p[3] = {v.x, v.y, v.z};
    double r[3];
    rotate(m.q, p, r);
    return Vtx{v.key, r[0] + m.t[0], r[1] + m.t[1], r[2] + m.t[2]};
}

u32 view_key(const float area[4]) {
    const i32 words[4] = {i32(area[0]), i32(area[1]), i32(area[2]), i32(area[3])};
    u32 w[4];
    std::memcpy(w, words, sizeof w);
    return fg_hash(0x811c9dc5u, w, 4);
}

FgPrim prim(const Vtx &a, const Vtx &b, const Vtx &c, const float area[4] = kArea) {
    FgPrim p{};
    std::memcpy(p.area, area, sizeof p.area);
    p.view = view_key(area);
    p.key = fg_hash(0x1234u, &p.view, 1);
    const Vtx *v[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        p.src[k] = v[k]->key;
        p.v[3 * k] = float(v[k]->x), p.v[3 * k + 1] = float(v[k]->y), p.v[3 * k + 2] = float(v[k]->z);
        p.h[k] = float(kH);
        p.x[k] = float(v[k]->x * kH / v[k]->z);
        p.y[k] = float(v[k]->y * kH / v[k]->z);
    }
    return p;
}

// A layer of consecutive triples.
struct Layer {
    FgPrims l{};
    Layer() = default;
    Layer(const Layer &) = delete;
    ~Layer() { fg_prims_free(&l); }
    void add(const FgPrim &p) { ASSERT_TRUE(fg_prims_add(&l, &p)); }
    void triangles(const std::vector<Vtx> &v, const float area[4] = kArea) {
        for (size_t i = 0; i + 2 < v.size(); i += 3)
            add(prim(v[i], v[i + 1], v[i + 2], area));
    }
};

std::vector<Vtx> grid(int n, u32 first_key, double z0, double z1, std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Vtx> v;
    for (int i = 0; i < n; ++i) {
        const double z = z0 + (z1 - z0) * u(rng);
        v.push_back(Vtx{first_key + u32(i), (u(rng) - 0.5) * z, (u(rng) - 0.5) * z * 0.75, z});
    }
    return v;
}

std::vector<Vtx> moved_all(const Motion &m, const std::vector<Vtx> &v) {
    std::vector<Vtx> out;
    for (const Vtx &x : v)
        out.push_back(moved(m, x));
    return out;
}

struct Fit {
    FgCamFit fit{};
    std::vector<FgVertexSource> verts;
    int run(const Layer &from, const Layer &to, const FgCamParams *params = nullptr) {
        FgCamParams p;
        fg_cam_defaults(&p);
        verts.assign(size_t(to.l.count) * 3 + 1, FgVertexSource{});
        return fg_cam_fit(&from.l, &to.l, params ? params : &p, &fit, verts.data());
    }
};

Motion turn(double angle, const double axis[3], const double t[3]) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double s = std::sin(angle / 2) / n;
    return Motion{{std::cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s}, {t[0], t[1], t[2]}};
}

TEST(FgCamFit, HashListsAndDefaults) {
    // Published FNV-1a vectors; a zero byte multiplies by the prime, so padding to whole words
    // multiplies the published value by the prime once per pad byte.
    const u32 p = 16777619u;
    EXPECT_EQ(fg_hash(0x811c9dc5u, nullptr, 0), 0x811c9dc5u); // ""
    const u32 a = 0x61;                                       // "a" and three zero bytes
    EXPECT_EQ(fg_hash(0x811c9dc5u, &a, 1), 0xe40c292cu * p * p * p);
    const u32 foobar[2] = {0x626f6f66, 0x00007261}; // "foob", "ar" and two zero bytes
    EXPECT_EQ(fg_hash(0x811c9dc5u, foobar, 1), 0x3f5076efu);
    EXPECT_EQ(fg_hash(0x811c9dc5u, foobar, 2), 0xbf9cf968u * p * p);
    // Chained: the key hash seeds with a content hash.
    EXPECT_EQ(fg_hash(fg_hash(0x811c9dc5u, foobar, 1), foobar + 1, 1), fg_hash(0x811c9dc5u, foobar, 2));

    FgPrims l{};
    const FgPrim one{};
    ASSERT_EQ(fg_prims_add(&l, &one), 1);
    EXPECT_EQ(l.cap, 1024u);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(fg_prims_add(&l, &one), 1);
    EXPECT_EQ(l.count, 1025u);
    EXPECT_EQ(l.cap, 2048u);
    fg_prims_reset(&l);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.cap, 2048u);
    fg_prims_free(&l);
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(l.cap, 0u);

    FgCamParams d;
    fg_cam_defaults(&d);
    EXPECT_EQ(d.iterations, 64);
    EXPECT_EQ(d.tol, 1.0f);
    EXPECT_EQ(d.share, 0.5f);
    EXPECT_EQ(d.min_count, 24u);
    EXPECT_EQ(d.max_turn, 0.35f);
    EXPECT_EQ(d.max_move, 0.5f);
    EXPECT_EQ(d.obj_tol, 0.25f);
    EXPECT_EQ(d.allow_partial, 0);
    EXPECT_EQ(d.method, 0);

    // The sampling generator for 100 pairs, worked by hand: the state starts at 100 ^ 0x9E3779B9
    // = 0x9E3779DD; i0 and i1 come from two generators on it, i2 from the advanced state.
    u32 state = 100u ^ 0x9E3779B9u, tri[3];
    const u32 want[3][3] = {{13, 92, 10}, {60, 94, 85}, {33, 61, 24}};
    for (const auto &w : want) {
        fg_sample_triple(&state, 100, tri);
        EXPECT_EQ(std::vector<u32>(tri, tri + 3), std::vector<u32>(w, w + 3));
    }
}

TEST(FgCamFit, GatherSortsAndDropsRepeatedVertices) {
    Layer l;
    const Vtx a{7, 1, 2, 100}, b{3, 5, 5, 100}, c{7, 0, 2, 100}, none{0, 9, 9, 100};
    l.add(prim(a, b, c));
    l.add(prim(b, a, none)); // the same two vertices again, and one without a key
    const float other[4] = {0, 0, 100, 100};
    l.add(prim(Vtx{9, 1, 1, 1}, Vtx{9, 1, 1, 1}, Vtx{9, 1, 1, 1}, other));
    std::vector<FgSourceRecord> out(9), tmp(9);
    ASSERT_EQ(gather(&l.l, view_key(kArea), out.data(), tmp.data()), 3u);
    EXPECT_EQ(out[0].key, 3u);
    EXPECT_EQ(out[1].key, 7u);
    EXPECT_EQ(out[1].x, 0.f); // X breaks the tie
    EXPECT_EQ(out[2].x, 1.f);
    EXPECT_EQ(src_cmp(&out[1], &out[2]), -1);
    EXPECT_EQ(src_cmp(&out[2], &out[2]), 0);

    // Many records with few keys and repeated positions: in key, then X, Y, Z order, each distinct
    // vertex once, and of repeats the first (its H).
    Layer big;
    std::mt19937 rng(5);
    std::vector<std::array<double, 5>> want; // key, x, y, z, h of the first of each
    for (int i = 0; i < 700; ++i) {
        Vtx v[3];
        for (Vtx &w : v)
            w = Vtx{1 + u32(rng() % 9), double(rng() % 4), double(rng() % 3), 100.0 + double(rng() % 2)};
        FgPrim p = prim(v[0], v[1], v[2]);
        for (int k = 0; k < 3; ++k) {
            p.h[k] = float(i * 3 + k);
            const std::array<double, 5> r{double(v[k].key), v[k].x, v[k].y, v[k].z, double(p.h[k])};
            if (std::none_of(want.begin(), want.end(), [&](const auto &o) {
                    return o[0] == r[0] && o[1] == r[1] && o[2] == r[2] && o[3] == r[3];
                }))
                want.push_back(r);
        }
        big.add(p);
    }
    std::sort(want.begin(), want.end());
    std::vector<FgSourceRecord> many(2100), scratch(2100);
    ASSERT_EQ(gather(&big.l, view_key(kArea), many.data(), scratch.data()), u32(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        const FgSourceRecord &r = many[i];
        EXPECT_EQ((std::array<double, 5>{double(r.key), r.x, r.y, r.z, double(r.h)}), want[i]) << i;
    }
}

TEST(FgCamFit, RandomRigidMotionsAreFoundAgain) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(0, 1);
    double worst_q = 0, worst_t = 0;
    for (int round = 0; round < 40; ++round) {
        const int n = 24 + 3 * int(u(rng) * (3000 - 24) / 3);
        // The to frame is drawn first, so that its depths are the chosen 20..2000.
        const std::vector<Vtx> to_v = grid(n, 1, 20, 2000, rng);
        std::vector<double> zs;
        for (const Vtx &v : to_v)
            zs.push_back(v.z);
        std::nth_element(zs.begin(), zs.begin() + zs.size() / 2, zs.end());
        const double median = zs[zs.size() / 2];
        const double axis[3] = {u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5};
        const double dir[3] = {u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5};
        const double len =
            0.4 * median * u(rng) / std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        const double t[3] = {dir[0] * len, dir[1] * len, dir[2] * len};
        const Motion m = turn(0.3 * u(rng), axis, t);
        // from = R^T (to - t)
        const Motion back{{m.q[0], -m.q[1], -m.q[2], -m.q[3]}, {0, 0, 0}};
        std::vector<Vtx> from_v;
        for (const Vtx &v : to_v)
            from_v.push_back(moved(back, Vtx{v.key, v.x - t[0], v.y - t[1], v.z - t[2]}));
        Layer from, to;
        from.triangles(from_v);
        to.triangles(to_v);
        Fit f;
        ASSERT_EQ(f.run(from, to), 1) << "round " << round << ": " << (f.fit.reason ? f.fit.reason : "")
                                      << " / " << (f.fit.view[0].reason ? f.fit.view[0].reason : "");
        const FgCamView &v = f.fit.view[0];
        EXPECT_EQ(v.pairs, u32(n));
        EXPECT_EQ(v.inliers, u32(n));
        EXPECT_EQ(f.fit.placed[0], u32(n)); // every vertex moves with the camera
        for (int c = 0; c < 4; ++c)
            worst_q = std::max(worst_q, std::fabs(v.q[c] - m.q[c]));
        for (int c = 0; c < 3; ++c)
            worst_t = std::max(worst_t, std::fabs(v.t[c] - t[c]) / median);
    }
    // The layers keep view-space positions as floats (24-bit mantissas, depths up to 2000), so
    // the motion comes back to what that rounding leaves of it.
    EXPECT_LT(worst_q, 1e-8);
    EXPECT_LT(worst_t, 1e-8);
}

TEST(FgCamFit, ExactMotionsComeBackWithin1e9) {
    // A rotation with rational entries (quaternion (20, 1, 2, 1) / sqrt(406), 0.244 rad) carries
    // multiples of 406 to integers, so both layers hold the motion exactly.
    const double n = std::sqrt(406.0);
    const Motion m{{20 / n, 1 / n, 2 / n, 1 / n}, {30, -20, 50}};
    std::vector<Vtx> from_v;
    u32 key = 1;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            for (int k = 1; k <= 4; ++k)
                from_v.push_back(Vtx{key++, 406.0 * i, 406.0 * j, 406.0 * k});
    from_v.pop_back(); // 99: whole triangles
    std::vector<Vtx> to_v = moved_all(m, from_v);
    for (Vtx &v : to_v)
        v.x = std::round(v.x), v.y = std::round(v.y), v.z = std::round(v.z);
    Layer from, to;
    from.triangles(from_v);
    to.triangles(to_v);
    Fit f;
    ASSERT_EQ(f.run(from, to), 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(f.fit.view[0].q[c], m.q[c], 1e-9);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(f.fit.view[0].t[c], m.t[c], 1e-9);

    // The translation case: w = 1, t = (10, 0, 0); halfway, a camera vertex at depth Z moves by
    // -5 H / Z pixels, halfway back towards the from frame.
    std::mt19937 rng(5);
    std::vector<Vtx> base = grid(30, 1, 100, 1000, rng);
    for (Vtx &v : base)
        v.x = std::round(v.x), v.y = std::round(v.y), v.z = std::round(v.z);
    const Motion shift{{1, 0, 0, 0}, {10, 0, 0}};
    Layer a, b;
    a.triangles(base);
    b.triangles(moved_all(shift, base));
    Fit g;
    ASSERT_EQ(g.run(a, b), 1);
    EXPECT_NEAR(g.fit.view[0].q[0], 1.0, 1e-9);
    EXPECT_NEAR(g.fit.view[0].t[0], 10.0, 1e-9);
    EXPECT_NEAR(g.fit.view[0].t[1], 0.0, 1e-9);
    EXPECT_NEAR(g.fit.view[0].t[2], 0.0, 1e-9);
    std::vector<float> px(30), py(30);
    fg_cam_place(&b.l, &g.fit, g.verts.data(), 0.5, px.data(), py.data(), nullptr);
    for (u32 i = 0; i < 30; ++i) {
        const FgPrim &p = b.l.items[i / 3];
        const double z = p.v[3 * (i % 3) + 2];
        EXPECT_NEAR(px[i] - p.x[i % 3], -5 * kH / z, 1e-3) << i;
        EXPECT_NEAR(py[i], p.y[i % 3], 1e-3) << i;
    }
    EXPECT_EQ(g.fit.clamped, 0u);
    // The transforms reprojection uses agree: m P + t' for P in the to frame, and the older
    // form for the matching point of the from frame.
    float mm[9], tt[3], mo[9], to_[3];
    ASSERT_EQ(fg_view_affine(&f.fit, 0, 0.3, mm, tt), 1);
    ASSERT_EQ(fg_view_affine_older(&f.fit, 0, 0.3, mo, to_), 1);
    for (size_t i = 0; i < to_v.size(); i += 17) {
        const double P[3] = {to_v[i].x, to_v[i].y, to_v[i].z}, Q[3] = {from_v[i].x, from_v[i].y, from_v[i].z};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mm[3 * c] * P[0] + mm[3 * c + 1] * P[1] + mm[3 * c + 2] * P[2] + tt[c],
                        mo[3 * c] * Q[0] + mo[3 * c + 1] * Q[1] + mo[3 * c + 2] * Q[2] + to_[c], 0.05);
    }
    EXPECT_EQ(fg_view_affine(&f.fit, 1, 0.3, mm, tt), 0);
    EXPECT_EQ(fg_view_affine_older(&f.fit, -1, 0.3, mm, tt), 0);
}

TEST(FgCamFit, RejectionsByReason) {
    std::mt19937 rng(9);
    const std::vector<Vtx> base = grid(90, 1, 200, 1000, rng); // 30 primitives: a failure counts
    const double axis[3] = {0, 1, 0}, none[3] = {0, 0, 0};
    Layer a;
    a.triangles(base);
    std::vector<double> zs;
    for (const Vtx &v : base)
        zs.push_back(v.z);
    std::sort(zs.begin(), zs.end());
    struct Case {
        Motion m;
        const char *why;
    } cases[] = {{turn(0.4, axis, none), "camera turned too far"},
                 {Motion{{1, 0, 0, 0}, {0.6 * zs[45], 0, 0}}, "camera moved too far"},
                 {turn(0.3, axis, none), nullptr}};
    for (const Case &c : cases) {
        Layer b;
        b.triangles(moved_all(c.m, base));
        Fit f;
        EXPECT_EQ(f.run(a, b), c.why ? 0 : 1);
        EXPECT_STREQ(f.fit.reason, c.why);
        EXPECT_STREQ(f.fit.view[0].reason, c.why);
        if (c.why) {
            for (const FgVertexSource &v : f.verts)
                EXPECT_EQ(v.kind, FG_KIND_UNCHANGED);
        }
    }

    // 23 pairs: a view of 24 or more primitives fails the fit; a smaller one leaves it to the
    // other views.
    const float left[4] = {0, 0, 160, 240};
    const Vtx blank{0, 1, 1, 100};
    Layer big_a, big_b, small_a, small_b;
    for (Layer *l : {&big_a, &big_b, &small_a, &small_b})
        l->triangles(base);
    for (int i = 0; i < 24; ++i) {
        const Vtx v{1000u + u32(i % 23), 10.0 + i % 23, 5, 300};
        big_a.add(prim(v, blank, blank, left));
        big_b.add(prim(v, blank, blank, left));
    }
    for (int i = 0; i < 23; i += 3) {
        std::vector<Vtx> v;
        for (int k = 0; k < 3; ++k) // 23 keyed corners, the last one without a key
            v.push_back(Vtx{i + k < 23 ? 2000u + u32(i + k) : 0u, 10.0 + i + k, 5, 300});
        small_a.add(prim(v[0], v[1], v[2], left));
        small_b.add(prim(v[0], v[1], v[2], left));
    }
    Fit big, small;
    EXPECT_EQ(big.run(big_a, big_b), 0);
    EXPECT_STREQ(big.fit.reason, "few pairs");
    EXPECT_EQ(big.fit.view[1].pairs, 23u);
    EXPECT_EQ(small.run(small_a, small_b), 1);
    EXPECT_EQ(small.fit.reason, nullptr);
    EXPECT_STREQ(small.fit.view[1].reason, "few pairs");
    EXPECT_EQ(small.fit.view[1].pairs, 23u);
    EXPECT_EQ(small.fit.views, 2u);
    // Allowed partial: the failing big view's vertices stay put, the other view is accepted.
    FgCamParams partial;
    fg_cam_defaults(&partial);
    partial.allow_partial = 1;
    Fit part;
    EXPECT_EQ(part.run(big_a, big_b, &partial), 1);
    EXPECT_STREQ(part.fit.reason, "few pairs");
    for (u32 i = 3 * 30; i < part.verts.size() - 1; ++i)
        EXPECT_EQ(part.verts[i].view, -1) << i;

    // Five view keys; and nothing keyed at all.
    Layer five;
    five.triangles(base);
    for (int v = 0; v < 4; ++v) {
        const float area[4] = {0, 0, 10.f + v, 10};
        five.add(prim(base[0], base[1], base[2], area));
    }
    Fit f5;
    EXPECT_EQ(f5.run(a, five), 0);
    EXPECT_STREQ(f5.fit.reason, "too many views");
    Layer keyless;
    keyless.add(prim(blank, blank, blank));
    Fit fk;
    EXPECT_EQ(fk.run(a, keyless), 0);
    EXPECT_STREQ(fk.fit.reason, "no projections");
    Layer empty;
    EXPECT_EQ(fk.run(a, empty), 0);
    EXPECT_STREQ(fk.fit.reason, "no projections");
}

TEST(FgCamFit, PairingObjectsAndCleanUp) {
    std::mt19937 rng(11);
    const std::vector<Vtx> base = grid(48, 1, 150, 250, rng);
    const Motion shift{{1, 0, 0, 0}, {10, 0, 0}};
    // A key with two candidates in the from frame at 1.0 and 1.5 (or 2.0) from its to vertex
    // pairs only when the nearer is at most half as far.
    for (double second : {1.5, 2.0}) {
        Layer a, b;
        a.triangles(base);
        b.triangles(moved_all(shift, base));
        const Vtx to_v{500, 0, 0, 200}, near_v{500, -1, 0, 200}, far_v{500, second, 0, 200};
        a.add(prim(near_v, Vtx{501, 20, 0, 200}, Vtx{502, 0, 20, 200}));
        a.add(prim(far_v, Vtx{0, 0, 0, 1}, Vtx{0, 0, 0, 1}));
        // The object moves by 1 unit while the camera moves by 10: it is no inlier, and near its
        // partner; its triangle's other two corners move with it.
        b.add(prim(to_v, Vtx{501, 21, 0, 200}, Vtx{502, 1, 20, 200}));
        // Two keyed corners and one without a key: that one follows them as a neighbour.
        const Vtx k1{600, 30, 30, 180}, k2{601, 40, 30, 180}, loose{0, 35, 40, 180};
        a.add(prim(k1, k2, loose));
        b.add(prim(moved(shift, k1), moved(shift, k2), loose));
        Fit f;
        ASSERT_EQ(f.run(a, b), 1);
        const u32 first = 3 * 16; // the object's triangle
        EXPECT_EQ(f.fit.view[0].pairs, second == 1.5 ? 52u : 53u);
        EXPECT_EQ(f.verts[3 * 17].kind, FG_KIND_CAMERA);
        EXPECT_EQ(f.verts[3 * 17 + 2].kind, FG_KIND_NEIGHBOUR);
        EXPECT_EQ(f.verts[3 * 17 + 2].view, 0);
        EXPECT_EQ(f.verts[first].paired, second == 1.5 ? 0 : 1);
        if (second == 1.5) { // unpaired, it follows the objects beside it
            EXPECT_EQ(f.verts[first].kind, FG_KIND_NEIGHBOUR);
            EXPECT_EQ(f.fit.placed[2], 2u);
            continue;
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(f.verts[first + k].kind, FG_KIND_OBJECT) << k;
        EXPECT_EQ(f.verts[first].partner[0], -1.f);
        EXPECT_EQ(f.fit.placed[1], 3u);
        // Objects interpolate linearly in view space: at s the partner plus s of the way.
        std::vector<float> px(b.l.count * 3), py(b.l.count * 3);
        fg_cam_place(&b.l, &f.fit, f.verts.data(), 0.3, px.data(), py.data(), nullptr);
        const double want_x = (-1 + 0.3 * (0 - -1)) * kH / 200;
        EXPECT_NEAR(px[first], want_x, 1e-4);
        const double want_x1 = (20 + 0.3 * 1) * kH / 200;
        EXPECT_NEAR(px[first + 1], want_x1, 1e-4);
    }
}

// Placement on records made by hand: one view, the identity rotation unless given.
struct Placed {
    FgCamFit fit{};
    std::vector<FgVertexSource> verts;
    std::vector<float> px, py;
    float margins[16];
    Placed() {
        fit.accepted = 1;
        fit.views = 1;
        fit.view[0].q[0] = 1;
        std::memcpy(fit.view[0].rect, kArea, sizeof kArea);
    }
    void run(const Layer &l, double s) {
        px.assign(l.l.count * 3, -1);
        py.assign(l.l.count * 3, -1);
        fg_cam_place(&l.l, &fit, verts.data(), s, px.data(), py.data(), margins);
    }
    void kinds(std::initializer_list<int> k) {
        verts.clear();
        for (int x : k)
            verts.push_back(FgVertexSource{u8(x), i8(x ? 0 : -1), 1, 0, {0, 0, 0}});
    }
};

TEST(FgCamPlace, NearClampWeldingNeighboursAndMargins) {
    // Own depth 100, halfway its depth would be 10: clamped to max(25, 16) = 25.
    Layer l;
    l.add(prim(Vtx{1, 40, 20, 100}, Vtx{2, 0, 0, 1000}, Vtx{3, 100, 0, 1000}));
    Placed p;
    p.kinds({1, 1, 1});
    p.fit.view[0].t[2] = 180; // P(0.5) = P - 90 along z
    p.run(l, 0.5);
    EXPECT_EQ(p.fit.clamped, 1u);
    EXPECT_NEAR(p.px[0], 40 * kH / 25, 1e-3);
    EXPECT_NEAR(p.py[0], 20 * kH / 25, 1e-3);
    EXPECT_NEAR(p.px[2], 100 * kH / 910, 1e-3);
    // At s = 1 and with a refused fit nothing moves.
    p.run(l, 1.0);
    EXPECT_EQ(p.px[0], l.l.items[0].x[0]);
    EXPECT_EQ(p.fit.clamped, 0u);

    // Two camera vertices at one screen position (different depths, so different offsets) move
    // together; the key-less corner on the edge between two placed vertices takes the offset
    // interpolated along it, and the one off every edge the mean of its primitive's.
    Layer w;
    const Vtx a{1, 0, 0, 100}, b{2, 0, 0, 200}, c{3, 50, 0, 100}, d{4, 50, 50, 100};
    w.add(prim(a, c, d));
    w.add(prim(b, Vtx{5, 50, 20, 100}, Vtx{6, 30, 70, 100}));
    // On the edge from a to e, a quarter of the way: e is twice as deep, so it moves half as far.
    w.add(prim(a, Vtx{7, 50, -50, 200}, Vtx{0, 6.25, -6.25, 100}));
    FgPrim r = prim(a, d, Vtx{0, 200, -100, 100}); // far from every edge
    w.add(r);
    Placed pw;
    pw.kinds({1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 3});
    pw.fit.view[0].t[0] = -20; // halfway: P + 10 along x
    pw.run(w, 0.5);
    // Four vertices at (0, 0): three at depth 100, one at 200.
    const double welded = (3 * 10 * kH / 100 + 10 * kH / 200) / 4;
    for (int i : {3, 6, 9})
        EXPECT_EQ(pw.px[0], pw.px[size_t(i)]) << i;
    EXPECT_NEAR(pw.px[0] - w.l.items[0].x[0], welded, 1e-3);
    EXPECT_NEAR(pw.px[8] - w.l.items[2].x[2], 0.75 * 10 * kH / 100 + 0.25 * 10 * kH / 200, 1e-3);
    EXPECT_NEAR(pw.px[11] - w.l.items[3].x[2], 10 * kH / 100, 1e-3);
    EXPECT_EQ(pw.fit.guessed, 0u);
    // The view's left edge moved right: that strip is uncovered.
    EXPECT_NEAR(pw.margins[0], welded, 1e-3);

    // A neighbour of a primitive whose placed corners disagree by more than a pixel is a guess.
    Layer g;
    g.add(prim(Vtx{1, -30, 0, 100}, Vtx{2, -30, 0, 400}, Vtx{0, 200, -100, 100}));
    Placed pg;
    pg.kinds({1, 1, 3});
    pg.fit.view[0].t[0] = -20;
    pg.run(g, 0.5);
    EXPECT_EQ(pg.fit.guessed, 1u);
    EXPECT_NEAR(pg.px[2] - g.l.items[0].x[2], (10 * kH / 100 + 10 * kH / 400) / 2, 1e-3);

    // Under reprojection a view of less than 0.15 of the largest keeps its vertices.
    Layer rp;
    const float tiny[4] = {0, 0, 20, 20};
    rp.add(prim(a, c, d));
    rp.add(prim(a, c, d, tiny));
    Placed pr;
    pr.kinds({1, 1, 1, 1, 1, 1});
    for (int k = 3; k < 6; ++k)
        pr.verts[size_t(k)].view = 1;
    pr.fit.method = 1;
    pr.fit.views = 2;
    pr.fit.view[1] = pr.fit.view[0];
    std::memcpy(pr.fit.view[1].rect, tiny, sizeof tiny);
    pr.fit.view[0].t[0] = pr.fit.view[1].t[0] = -20;
    pr.run(rp, 0.5);
    EXPECT_NE(pr.px[1], rp.l.items[0].x[1]);
    EXPECT_EQ(pr.px[4], rp.l.items[1].x[1]);
}

TEST(FgCamFit, BadInputAndMemory) {
    std::mt19937 rng(3);
    const std::vector<Vtx> base = grid(90, 1, 200, 1000, rng); // 30 primitives: a failure counts
    const Motion shift{{1, 0, 0, 0}, {10, 0, 0}};
    Layer a, b;
    a.triangles(base);
    std::vector<Vtx> moved_v = moved_all(shift, base);
    for (int i = 0; i < 6; ++i) // a few vertices with values no camera has
        moved_v[size_t(i * 7)].z = i & 1 ? NAN : INFINITY;
    b.triangles(moved_v);
    Fit f;
    EXPECT_EQ(f.run(a, b), 1);
    EXPECT_EQ(f.fit.view[0].inliers, 84u);
    std::vector<float> px(b.l.count * 3), py(b.l.count * 3);
    fg_cam_place(&b.l, &f.fit, f.verts.data(), 0.5, px.data(), py.data(), nullptr);

    Layer nan_layer;
    std::vector<Vtx> all_nan = base;
    for (Vtx &v : all_nan)
        v.x = NAN;
    nan_layer.triangles(all_nan);
    Fit g;
    EXPECT_EQ(g.run(a, nan_layer), 0);
    EXPECT_STREQ(g.fit.reason, "no consistent camera");

    // The fit's working memory refused: the view fails; the placement's: nothing moves.
    fg_alloc_fail_for_test(1);
    Fit h;
    EXPECT_EQ(h.run(a, b), 0);
    EXPECT_STREQ(h.fit.reason, "out of memory");
    fg_alloc_fail_for_test(1);
    fg_cam_place(&b.l, &f.fit, f.verts.data(), 0.5, px.data(), py.data(), nullptr);
    for (u32 i = 0; i < b.l.count * 3; ++i) {
        const float own = b.l.items[i / 3].x[i % 3];
        ASSERT_TRUE(px[i] == own || (std::isnan(px[i]) && std::isnan(own))) << i;
    }
    fg_alloc_fail_for_test(0);
}

TEST(FgHud, KeylessPrimitivesSlideWithinTheTolerance) {
    const Vtx z{0, 0, 0, 1};
    auto hud = [&](float dx, float size) {
        FgPrim p = prim(z, z, z);
        const float xs[3] = {10, 10 + size, 10}, ys[3] = {10, 10, 10 + size};
        for (int k = 0; k < 3; ++k)
            p.x[k] = xs[k] + dx, p.y[k] = ys[k];
        return p;
    };
    for (float jump : {10.f, 30.f}) {
        Layer a, b;
        a.add(hud(0, 20));
        a.add(prim(Vtx{1, 1, 1, 100}, Vtx{2, 2, 1, 100}, Vtx{3, 1, 2, 100})); // keyed: not a HUD
        b.add(prim(Vtx{1, 1, 1, 100}, Vtx{2, 2, 1, 100}, Vtx{3, 1, 2, 100}));
        b.add(hud(jump, 20));
        std::vector<float> px(6, -1), py(6, -1);
        for (double s : {0.0, 1.0}) {
            EXPECT_EQ(fg_hud_lerp(&a.l, &b.l, s, px.data(), py.data(), 24), 0);
            EXPECT_EQ(px[0], -1.f);
        }
        EXPECT_EQ(fg_hud_lerp(&a.l, &b.l, 0.25, px.data(), py.data(), 24), 2);
        EXPECT_EQ(px[0], jump == 10 ? 10 + 2.5f : -1.f);
        EXPECT_EQ(py[0], jump == 10 ? 10.f : -1.f);
        EXPECT_EQ(px[3], -1.f); // keyed primitives are left alone

        u8 flags[2] = {9, 9};
        fg_hud_match(&a.l, &b.l, 24, flags);
        EXPECT_EQ(flags[0], jump == 10 ? 1 : 0);
        EXPECT_EQ(flags[1], 0);
    }
    Layer big_a, big_b;
    big_a.add(hud(0, 60));
    big_b.add(hud(10, 60));
    u8 flag = 9;
    fg_hud_match(&big_a.l, &big_b.l, 24, &flag);
    EXPECT_EQ(flag, 0); // wider than 48 pixels
    fg_hud_match(&big_a.l, nullptr, 24, &flag);
    EXPECT_EQ(flag, 0);
}

} // namespace
