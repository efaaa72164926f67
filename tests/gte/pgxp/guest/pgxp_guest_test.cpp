// The precise-geometry guest program end to end: booted on the built-in BIOS, it projects a
// textured quad in four poses and sends each packet to the GPU by DMA from guest RAM. With
// geometry correction on, every vertex reaches the software rasteriser at its tracked position,
// which must lie within a small fraction of a pixel of the position computed here in double
// precision from the same scene; the hi-res image at scale 2 follows them, while VRAM at 1x and
// every run with precise geometry off keep the console's integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "../../../../guest/include/psx/results.h"
#include "core/builtin_bios.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "cycles_internal.h"
#include "gpu.h"
#include "gte.h"
#include "guest_host.h"
#include "pgxp_guest.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

using guest_variant::Way;

struct GuestRun : guest_run::Run {
    explicit GuestRun(guest_run::Run base) : guest_run::Run(std::move(base)) {}
    std::vector<u16> vram, hires;
    std::vector<PGXPTriangleRecord> triangles;
};

CPUState g_ctx;

GuestRun run_once(bool precise) {
    pgxp_test_reset();
    gte_geometry_correction_test_reset();
    gpu_init();
    gr_set_scale(2);
    if (precise) {
        gte_geometry_correction_set(1);
        // A vertex up to a whole pixel right of or below its native pixel is still its own.
        pgxp_set_tolerance(1.0f);
    }
    GuestRun r(guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE));
    const u16 *vram = gpu_get_vram();
    r.vram.assign(vram, vram + 1024 * 512);
    int w = 0, h = 0;
    if (const u16 *hr = sw_hires_buffer(&w, &h)) r.hires.assign(hr, hr + static_cast<size_t>(w) * h);
    void *base = nullptr;
    u32 capacity = 0;
    const u64 n = pgxp_tri_ring(&base, &capacity);
    const auto *ring = static_cast<const PGXPTriangleRecord *>(base);
    r.triangles.assign(ring, ring + n);
    gte_geometry_correction_test_reset();
    pgxp_test_reset();
    gr_set_scale(1);
    return r;
}

// Where corner k of pose p really lies on screen, in pixels.
void reference(int p, int k, double *x, double *y) {
    const double c = pgxp_guest_cos[p] / 4096.0, s = pgxp_guest_sin[p] / 4096.0;
    const double vx = pgxp_guest_corner[k][0], vy = pgxp_guest_corner[k][1];
    const double X = pgxp_guest_trx[p] + c * vx, Y = pgxp_guest_try[p] + vy, Z = PGXP_GUEST_TRZ - s * vx;
    *x = PGXP_GUEST_OFX / 65536.0 + PGXP_GUEST_H * X / Z;
    *y = PGXP_GUEST_OFY / 65536.0 + PGXP_GUEST_H * Y / Z;
}

class PgxpGuest : public guest_variant::Fixture {};

TEST_P(PgxpGuest, VerticesFollowTheRealPositions) {
    const GuestRun off = run_once(false), on = run_once(true);
    ASSERT_EQ(on.exited, 1);
    EXPECT_EQ(on.exit_code, 0);
    ASSERT_EQ(on.words().size(), 4u * PGXP_GUEST_POSES);
    const std::vector<u32> words = on.words(); // every packet's vertex words
    EXPECT_EQ(words, off.words()) << "the guest sees the same screen words";
    EXPECT_TRUE(off.triangles.empty()) << "off: no precise triangle at all";

    // Each quad is drawn as two triangles, (0, 1, 2) and (2, 1, 3), every vertex found precisely.
    ASSERT_EQ(on.triangles.size(), 2u * PGXP_GUEST_POSES);
    double worst_precise = 0, worst_native = 0;
    for (size_t t = 0; t < on.triangles.size(); ++t) {
        const PGXPTriangleRecord &tri = on.triangles[t];
        const int pose = static_cast<int>(t / 2);
        const int corners[2][3] = {{0, 1, 2}, {2, 1, 3}};
        for (int j = 0; j < 3; ++j) {
            const int k = corners[t % 2][j];
            ASSERT_EQ(tri.verdict[j], 2) << "pose " << pose << " corner " << k;
            ASSERT_EQ(tri.raw_word[j], words[4 * pose + k]);
            double rx, ry;
            reference(pose, k, &rx, &ry);
            const double px = tri.precise_x[j] / 65536.0, py = tri.precise_y[j] / 65536.0;
            worst_precise = std::max({worst_precise, std::fabs(px - rx), std::fabs(py - ry)});
            worst_native =
                std::max({worst_native, std::fabs(tri.raw_x[j] - rx), std::fabs(tri.raw_y[j] - ry)});
        }
    }
    EXPECT_LT(worst_precise, 0.2) << "precise vertices are within a fifth of a pixel";
    EXPECT_GT(worst_native, 0.5) << "the integers alone are not";

    EXPECT_EQ(on.vram, off.vram) << "VRAM at 1x keeps the console's integers";
    ASSERT_FALSE(on.hires.empty());
    ASSERT_EQ(on.hires.size(), off.hires.size());
    size_t differing = 0;
    for (size_t i = 0; i < on.hires.size(); ++i)
        differing += on.hires[i] != off.hires[i];
    EXPECT_GT(differing, 100u) << "the hi-res edges moved to the precise positions";
}

TEST_P(PgxpGuest, OffRunsAgainTheSame) {
    const GuestRun a = run_once(false), b = run_once(false);
    ASSERT_EQ(a.exited, 1);
    EXPECT_EQ(a.vram, b.vram);
    EXPECT_EQ(a.hires, b.hires);
}

INSTANTIATE_TEST_SUITE_P(, PgxpGuest, ::testing::Values(Way::Generated, Way::Interpreted),
                         guest_variant::name);

} // namespace
