// The perspective transformation's enhancement steps and their settings: which registers each one
// may change, the field-of-view scale, widescreen squash with far suppression, dome sites and dome
// expansion, the dome probe and depth statistics, the render pose and its projective paths, what
// reaches precise-geometry tracking, and the post-effects publication read from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "gte_known_answers.h"

namespace {

using gtetest::apply;
using gtetest::changed_mask;
using gtetest::context_with;
using gtetest::diff;

// Both words have sf (bit 19) set. RTPS_LM adds bit 10, lm, which clamps negative IR results to
// zero and which several enhancement paths treat differently.
constexpr u32 RTPS = 0x0180001, RTPS_LM = 0x0180401;

// The settings live outside CPUState, so a fresh context does not clear them. Resetting on both
// sides keeps a test independent of what ran before it and leaves nothing for the next one.
class GteProjection : public ::testing::Test {
  protected:
    void SetUp() override { gtetest::reset_gte_settings(); }
    void TearDown() override { gtetest::reset_gte_settings(); }
};

// Identity rotation, V0 = (vx, vy, vz), TRZ = trz, so that with sf set SZ3 = vz + trz.
CPUState scene(i16 vx, i16 vy, i16 vz, i32 trz, u16 h, i32 ofx = 160 << 16, i32 ofy = 120 << 16) {
    // Everything not set below stays zero, including TRX, TRY and the depth-cue terms. 0x1000 is
    // 1.0 in the matrix format, so view-space X and Y equal vx and vy.
    CPUState c{};
    c.gte_ctrl[0] = 0x1000;
    c.gte_ctrl[2] = 0x1000;
    c.gte_ctrl[4] = 0x1000;
    c.gte_ctrl[7] = static_cast<u32>(trz);
    c.gte_ctrl[24] = static_cast<u32>(ofx);
    c.gte_ctrl[25] = static_cast<u32>(ofy);
    c.gte_ctrl[26] = h;
    // The casts through u16 stop a negative vx from sign-extending over VY: (0x100, -0x80) packs
    // to 0xFF800100.
    c.gte_data[0] = static_cast<u16>(vx) | (static_cast<u32>(static_cast<u16>(vy)) << 16);
    c.gte_data[1] = static_cast<u32>(static_cast<i32>(vz));
    return c;
}

// Works on a copy, so the caller can run the same scene again under other settings.
CPUState run(CPUState c, u32 cmd = RTPS) {
    psx_hle_gte_execute(&c, cmd);
    return c;
}

// Word 14 is the newest screen position, with SX in the low half and SY in the high half, both
// signed.
i32 sx2(const CPUState &c) { return static_cast<i16>(c.gte_data[14]); }
i32 sy2(const CPUState &c) { return static_cast<i16>(c.gte_data[14] >> 16); }

bool is_projection_case(const GteKnownAnswer &k) { return (k.cmd & 0x3F) == 0x01 || (k.cmd & 0x3F) == 0x30; }

// Gives every setting used here a non-neutral value, so that a reset which forgets one has
// something to leave behind.
void everything_on() {
    gte_set_fov_scale(1000, 1250);
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_set_far_threshold(0x300);
    gte_ws_set_dome_expand(1, 16, 9);
    const u32 site = 0x1FFFFFF8;
    gte_ws_configure_dome_sites(&site, 1);
    gte_dome_probe(1, 1);
    RenderPose pose{};
    pose.enable = 176;
    pose.rotation[0] = 4000;
    pose.rotation[4] = 4096;
    pose.rotation[8] = 4096;
    pose.view[0] = 5;
    pose.projective_gate = 1;
    pose.projective_xscale = pose.projective_yscale = 0x10000;
    gte_render_pose_set(&pose);
    gte_postfx_projection_enable(1);
    gtespy::log().projective = 1;
}

TEST_F(GteProjection, NeutralAgainAfterEverySettingWasUsed) {
    everything_on();
    // The results are dropped. The runs are there to let statistics, probe slots and the
    // publication build up state that the reset must also clear.
    for (const GteKnownAnswer &k : kGteKnownAnswers)
        if (is_projection_case(k)) run(context_with(k.in), k.cmd);
    gtetest::reset_gte_settings();
    for (const GteKnownAnswer &k : kGteKnownAnswers) {
        if (!is_projection_case(k)) continue;
        CPUState want = context_with(k.in);
        apply(want, k.out);
        EXPECT_EQ(diff(run(context_with(k.in), k.cmd), want), "") << k.name;
    }
}

// ---- Which registers each enhancement may reach -------------------------------------------

constexpr u64 W(u32 i) { return u64{1} << i; }
// The three-entry screen FIFO and its SXYP mirror.
constexpr u64 kSxy = W(12) | W(13) | W(14) | W(15);
// Control registers follow the 32 data registers in this numbering, so FLAG, control 31, is word
// 32 + 31.
constexpr u64 kFlagWord = W(63);
// Re-posing view space alters MAC1-3 and IR1-3, hence also the depth FIFO, the screen words, MAC0
// and IR0. Words 28 and 29 belong here because they reflect IR1-3.
constexpr u64 kViewSpace = W(8) | W(9) | W(10) | W(11) | kSxy | W(16) | W(17) | W(18) | W(19) | W(24) |
                           W(25) | W(26) | W(27) | W(28) | W(29) | kFlagWord;

// One row of the reach test. The on function takes no context and must set up everything it needs,
// since the settings are reset before it runs.
struct Enhancement {
    const char *name;
    void (*on)();
    u64 words;     // GTE words it may change
    u32 flags;     // FLAG bits it may change
    bool keeps_sy; // only SX may change within the screen words
    bool changes;  // over the whole table, something must change
};

void pose_with(void (*fill)(RenderPose &)) {
    RenderPose p{};
    fill(p);
    gte_render_pose_set(&p);
}

// The masks follow from where a step acts. Scaling H changes the quotient, so it reaches the
// screen words and also the depth cue: MAC0, IR0 and their flags. The squash acts on X alone:
// 0x8001C000 is bit 31, the MAC0 overflow bits 16 and 15, and SX saturation (14), without SY
// saturation (13). The screen override also maps Y, so its mask adds bit 13.
const Enhancement kEnhancements[] = {
    {"field of view", [] { gte_set_fov_scale(1000, 1250); }, kSxy | W(8) | W(24) | kFlagWord,
     0x80000000u | (1u << 17) | 0x1E000u | (1u << 12), false, true},
    {"widescreen squash", [] { gte_set_display_aspect(16, 9); }, kSxy | kFlagWord, 0x8001C000u, true, true},
    {"squash with far suppression",
     [] {
         gte_set_display_aspect(16, 9);
         gte_ws_set_suppress(1);
         gte_ws_set_far_threshold(0x2000);
     },
     kSxy | kFlagWord, 0x8001C000u, true, true},
    {"dome expansion",
     [] {
         gte_ws_set_dome_expand(1, 16, 9);
         // Threshold 0 makes every depth count as far, so the expansion applies across the whole
         // table.
         gte_ws_set_far_threshold(0);
     },
     kSxy | kFlagWord, 0x8001C000u, true, true},
    {"view offset",
     [] {
         const i32 view[3] = {40, -25, 0x80};
         gte_render_view_set(view);
     },
     kViewSpace, 0xFFFFF000u, false, true},
    {"re-posed view",
     [] {
         pose_with([](RenderPose &p) {
             p.enable = 176;
             // With 4096 as 1.0, this is a turn of about 11 degrees around Y, which mixes X and Z
             // and so disturbs the depths too.
             p.rotation[0] = 4000;
             p.rotation[2] = 800;
             p.rotation[4] = 4096;
             p.rotation[6] = -800;
             p.rotation[8] = 4000;
             p.view[2] = 0x20;
         });
     },
     kViewSpace, 0xFFFFF000u, false, true},
    {"projective matrix and mapping",
     [] {
         // The spy has to report projective rendering for the exact path to be taken. The scales
         // below are 16.16: 0x12000 is 1.125 and 0x0F000 is 0.9375.
         gtespy::log().projective = 1;
         pose_with([](RenderPose &p) {
             p.projective_gate = 1;
             p.projective_matrix_enable = 1;
             p.projective_xscale = 0x12000;
             p.projective_yscale = 0x0F000;
             const double m[9] = {1.1, 0, 0, 0, 0.9, 0, 0.01, 0, 1.05};
             std::memcpy(p.matrix, m, sizeof m);
             p.translation[0] = 10;
             p.translation[2] = 20;
         });
     },
     kViewSpace, 0xFFFFF000u, false, true},
    {"pose screen override",
     [] {
         pose_with([](RenderPose &p) {
             // No rotation or matrix is enabled here, so view space stays as it was and just the
             // screen mapping may differ.
             p.projective_gate = 1;
             p.projective_xscale = 0x30000;
             p.projective_yscale = 0x20000;
             p.projective_divisor = 0x180;
             p.projective_xoffset = 0x8000;
         });
     },
     kSxy | kFlagWord, 0x8001E000u, false, true},
    {"observers only",
     [] {
         // Publication, probe, statistics and tracking watch the projection. Even a precise
         // position that differs wildly from the integer one must leave the registers alone, hence
         // the empty masks.
         gte_postfx_projection_enable(1);
         gte_dome_probe(1, 1);
         gte_ws_set_far_threshold(0);
         auto &log = gtespy::log();
         log.preserve = log.active = log.tracking = 1;
         log.precise_result = 2;
         log.precise_x = 0x123456;
     },
     0, 0, false, false},
};

TEST_F(GteProjection, EachEnhancementReachesOnlyItsRegisters) {
    for (const Enhancement &e : kEnhancements) {
        bool any_change = false;
        for (const GteKnownAnswer &k : kGteKnownAnswers) {
            if (!is_projection_case(k)) continue;
            // The neutral result has to be computed before e.on(), and again for each case,
            // because the settings are global and would otherwise affect both runs.
            gtetest::reset_gte_settings();
            const CPUState neutral = run(context_with(k.in), k.cmd);
            e.on();
            const CPUState enhanced = run(context_with(k.in), k.cmd);
            gtetest::reset_gte_settings();
            const u64 changed = changed_mask(neutral, enhanced);
            any_change = any_change || changed != 0;
            EXPECT_EQ(changed & ~e.words, 0u) << e.name << " on " << k.name << ":\n"
                                              << diff(enhanced, neutral);
            // The word mask admits FLAG as a whole; this narrows it to single bits.
            EXPECT_EQ((neutral.gte_ctrl[31] ^ enhanced.gte_ctrl[31]) & ~e.flags, 0u)
                << e.name << " on " << k.name;
            if (e.keeps_sy) {
                for (int i = 12; i <= 15; ++i)
                    EXPECT_EQ(neutral.gte_data[i] >> 16, enhanced.gte_data[i] >> 16)
                        << e.name << " on " << k.name;
            }
        }
        // Checked over the whole table, since one case may legitimately be unaffected. Without it,
        // a setting that never took effect would pass the checks above.
        EXPECT_EQ(any_change, e.changes) << e.name;
    }
}

// ---- Field of view ------------------------------------------------------------------------

TEST_F(GteProjection, FieldOfViewScalesH) {
    // 320 * 1000 / 1250 = 256. Half of H = 1 must still project as 1, twice 0x9000 is 0x12000 and
    // is held at 0xFFFF, and H = 0 stays 0. A zero or negative ratio counts as no scaling.
    const struct {
        int num, den;
        u16 h;
        u16 same_as_h; // the neutral projection this must equal
    } cases[] = {
        {1000, 1250, 320, 256}, {1, 2, 1, 1},         {2, 1, 0x9000, 0xFFFF}, {3, 2, 0x100, 0x180},
        {2, 3, 0, 0},           {0, 5, 0x123, 0x123}, {-1, -1, 0x123, 0x123},
    };
    for (const auto &tc : cases) {
        // SZ3 = 1 makes a lost H visible: q drops to 0 and SX to the screen centre.
        for (const CPUState &c : {scene(0x100, -0x80, 0, 0x300, tc.h), scene(0x40, 0x10, 0, 1, tc.h)}) {
            gtetest::reset_gte_settings();
            CPUState ref = c;
            ref.gte_ctrl[26] = tc.same_as_h;
            CPUState want = run(ref);
            // The scaling must not be written back, so the expected register holds the original H,
            // in sign-extended form: 0x9000 is expected as 0xFFFF9000.
            want.gte_ctrl[26] = static_cast<u32>(static_cast<i32>(static_cast<i16>(tc.h)));
            // Set after the reference run, which has to be neutral.
            gte_set_fov_scale(tc.num, tc.den);
            EXPECT_EQ(diff(run(c), want), "") << tc.num << "/" << tc.den << " H " << tc.h;
        }
    }
}

// ---- Widescreen ---------------------------------------------------------------------------

// IR1 = 28 and q = 0x10000 put the vertex 28 pixels right of OFX = 0.
CPUState twenty_eight_right() { return scene(28, 0, 0, 0x4000, 0x4000, 0, 0); }

// The squash is 4:3 divided by the display aspect: 3/4 for 16:9 gives 28 * 3/4 = 21, and 4/7 for
// 21:9 gives 16. 28 divides by both 4 and 7, so rounding plays no part. Zero or negative terms
// leave the picture unsquashed.
TEST_F(GteProjection, DisplayAspectSetsTheSquash) {
    const struct {
        int num, den;
        i32 sx;
    } cases[] = {{16, 9, 21}, {21, 9, 16}, {4, 3, 28}, {0, 9, 28}, {9, 0, 28}, {-16, 9, 28}};
    for (const auto &tc : cases) {
        gte_set_display_aspect(tc.num, tc.den);
        EXPECT_EQ(sx2(run(twenty_eight_right())), tc.sx) << tc.num << ":" << tc.den;
    }
}

TEST_F(GteProjection, SquashMovesTheOffsetNotTheScreenCentre) {
    gte_set_display_aspect(16, 9); // 3/4
    CPUState c = scene(4, 0, 0, 0x4000, 0x4000);
    EXPECT_EQ(sx2(run(c)), 163) << "4 pixels right of 160 become 3";
    EXPECT_EQ(sy2(run(c)), 120);
    // The aspect setting stays in place; the answer about native 4:3 is taken anew for each
    // projection.
    gtespy::log().native43 = 1;
    EXPECT_EQ(sx2(run(c)), 164) << "frames presented at native 4:3 are not squashed";
}

TEST_F(GteProjection, FarSuppressionKeepsDistantGeometryFullWidth) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_set_far_threshold(900);
    // Unsquashed, both vertices land about 437 pixels from the centre, and the squash would bring
    // them to about 328. Adjacent depths pin the threshold as inclusive: far means SZ3 >= 900.
    const CPUState near = run(scene(0x300, 0, 0, 899, 0x200, 0));
    const CPUState far = run(scene(0x300, 0, 0, 900, 0x200, 0));
    // The expected positions need neutral settings, so the enhanced results are taken first. This
    // also drops the widescreen settings, which are therefore made again below.
    gtetest::reset_gte_settings();
    EXPECT_NE(sx2(near), sx2(run(scene(0x300, 0, 0, 899, 0x200, 0)))) << "SZ3 899 is squashed";
    EXPECT_EQ(sx2(far), sx2(run(scene(0x300, 0, 0, 900, 0x200, 0)))) << "SZ3 900 is not";

    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    run(scene(0x300, 0, 0, 899, 0x200, 0));
    run(scene(0x300, 0, 0, 900, 0x200, 0));
    u32 min = 0;
    i32 max = 0, count = 0, far_count = 0;
    gte_ws_get_sz_stats(&min, &max, &count, &far_count);
    EXPECT_EQ(min, 899u);
    EXPECT_EQ(max, 900);
    // Just the two runs since the settings were restored may count; the four before them must
    // leave nothing behind.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(far_count, 1);
    gte_ws_get_sz_stats(&min, &max, &count, &far_count);
    EXPECT_EQ(min, 0u) << "statistics are reset by reading them";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(gte_ws_set_suppress(7), 1);
    EXPECT_EQ(gte_ws_get_far_threshold(), 900);
}

// The expansion is the given aspect over 4:3: 28 * (16/9) / (4/3) = 37.3, shown as 37. The vertex
// lies at depth 0x4000, so threshold 0x4001 excludes it. Switched off, or with a zero term, the
// position stays at 28.
TEST_F(GteProjection, DomeExpansionWidensFarGeometry) {
    const struct {
        int on, a, b;
        i32 threshold;
        i32 sx;
    } cases[] = {
        {1, 16, 9, 0, 37}, {1, 4, 3, 0, 28}, {0, 16, 9, 0, 28}, {1, 16, 9, 0x4001, 28}, {1, 0, 9, 0, 28}};
    for (const auto &tc : cases) {
        gtetest::reset_gte_settings();
        gte_ws_set_dome_expand(tc.on, tc.a, tc.b);
        gte_ws_set_far_threshold(tc.threshold);
        EXPECT_EQ(sx2(run(twenty_eight_right())), tc.sx) << tc.on << " " << tc.a << "/" << tc.b;
    }
}

// Dome sites name the call instruction; the projection learns it from the return address.
TEST_F(GteProjection, DomeSitesMatchTheCallerOfTheProjection) {
    // A MIPS call returns past its delay slot, so a call at 0x12340 leaves 0x12348 in ra. The same
    // site must be found through any of the three address segments, whereas ra equal to the site
    // itself, or 16 bytes past it, is no match.
    const u32 site = 0x00012340;
    const struct {
        u32 ra;
        bool match;
    } cases[] = {
        {0x80012348, true}, {0xA0012348, true}, {0x00012348, true}, {0x80012350, false}, {0x80012340, false}};
    for (const auto &tc : cases) {
        gtetest::reset_gte_settings();
        gte_set_display_aspect(16, 9);
        gte_ws_configure_dome_sites(&site, 1);
        CPUState c = twenty_eight_right();
        c.gpr[31] = tc.ra;
        EXPECT_EQ(sx2(run(c)), tc.match ? 28 : 21) << std::hex << tc.ra;
        // A matching site is exempt from the squash and now gets the expansion instead. Once sites
        // are configured, depth alone no longer qualifies: the other callers stay at 21 although
        // threshold 0 makes them far.
        gte_ws_set_dome_expand(1, 16, 9);
        gte_ws_set_far_threshold(0);
        EXPECT_EQ(sx2(run(c)), tc.match ? 37 : 21) << std::hex << tc.ra << " with dome expansion";
    }

    gtetest::reset_gte_settings();
    u32 sites[40] = {};
    // Index 35 lies beyond the 32 kept entries, so the call is treated as ordinary geometry. Index
    // 31, used next, is the last one kept.
    sites[35] = site | 0x80000000u;
    gte_set_display_aspect(16, 9);
    gte_ws_configure_dome_sites(sites, 40);
    CPUState c = twenty_eight_right();
    c.gpr[31] = 0x80012348;
    EXPECT_EQ(sx2(run(c)), 21) << "only the first 32 sites are kept";
    sites[31] = site | 0x80000000u;
    gte_ws_configure_dome_sites(sites, 40);
    EXPECT_EQ(sx2(run(c)), 28) << "sites are kept as 29-bit addresses";
    // A negative count acts as an empty list, and the earlier site no longer matches.
    gte_ws_configure_dome_sites(sites, -3);
    EXPECT_EQ(sx2(run(c)), 21);
}

TEST_F(GteProjection, DomeProbeCountsFarProjectionsPerCallSite) {
    // The threshold is inclusive: depth 0x200 is recorded below and 0x1FF is not.
    gte_dome_probe(1, 0x200);
    auto project = [](u32 ra, i32 depth) {
        CPUState c = scene(0, 0, 0, depth, 0x100);
        c.gpr[31] = ra;
        run(c);
    };
    // Two hits from one caller share a slot, which keeps the larger depth, 0x300. The slot is
    // named by the call, ra - 8 without the segment bits: 0x80001008 becomes 0x1000.
    project(0x80001008, 0x300);
    project(0x80001008, 0x250);
    project(0x80002008, 0x200);
    project(0x80003008, 0x1FF); // below the threshold
    u32 sites[4], hits[4], max_sz[4];
    ASSERT_EQ(gte_dome_probe_dump(sites, hits, max_sz, 4), 2);
    EXPECT_EQ(sites[0], 0x1000u);
    EXPECT_EQ(hits[0], 2u);
    EXPECT_EQ(max_sz[0], 0x300u);
    EXPECT_EQ(sites[1], 0x2000u);
    EXPECT_EQ(hits[1], 1u);
    EXPECT_EQ(gte_dome_probe_dump(sites, hits, max_sz, 1), 1);

    // Two slots are already taken, so 46 of these 60 callers fit before the limit of 48.
    for (u32 k = 0; k < 60; ++k)
        project(0x80100008 + 16 * k, 0x400);
    // The dump accepts null for the columns the caller does not want.
    u32 all[64];
    EXPECT_EQ(gte_dome_probe_dump(all, nullptr, nullptr, 64), 48) << "sites beyond 48 are dropped";
    gte_dome_probe(1, 0);
    EXPECT_EQ(gte_dome_probe_dump(all, nullptr, nullptr, 64), 0) << "switching on clears the slots";
    gte_dome_probe(0, 0);
    project(0x80001008, 0x300);
    EXPECT_EQ(gte_dome_probe_dump(all, nullptr, nullptr, 64), 0);
}

// ---- Render pose --------------------------------------------------------------------------

TEST_F(GteProjection, RenderPoseReposesViewSpace) {
    const CPUState c = scene(200, 0, 0, 0x400, 0x200);
    RenderPose pose{};
    pose.enable = 176;
    // Rotation entries use 4096 as 1.0, so X = 200 becomes 100 in MAC1.
    pose.rotation[0] = 2048; // X halved
    pose.rotation[4] = 4096;
    pose.rotation[8] = 4096;
    gte_render_pose_set(&pose);
    EXPECT_EQ(static_cast<i32>(run(c).gte_data[25]), 100);
    const i32 view[3] = {10, 0, 0};
    // Replaces the view part of the current pose and keeps its rotation, as the read-back below
    // confirms.
    gte_render_view_set(view);
    EXPECT_EQ(static_cast<i32>(run(c).gte_data[25]), 110) << "the view is added after the rotation";

    RenderPose back{};
    gte_render_pose_get(&back);
    EXPECT_EQ(back.view[0], 10);
    EXPECT_EQ(std::memcmp(back.rotation, pose.rotation, sizeof pose.rotation), 0);
    i32 v[3] = {};
    gte_render_view_get(v);
    EXPECT_EQ(v[0], 10);

    // 200 + 7 = 207.
    pose.rotation[0] = 4096; // identity: no re-posing, the view joins the translation
    pose.view[0] = 7;
    gte_render_pose_set(&pose);
    EXPECT_EQ(static_cast<i32>(run(c).gte_data[25]), 207);
    // The view still applies with enable cleared, but the halving must not: 107 here would mean
    // that the rotation was used.
    pose.enable = 0;
    pose.rotation[0] = 2048;
    gte_render_pose_set(&pose);
    EXPECT_EQ(static_cast<i32>(run(c).gte_data[25]), 207) << "no pose without the enable word";
}

TEST_F(GteProjection, PoseMapsTheScreenPositionItself) {
    // RT11 = 0.5 makes X = 1.5 * 4096 while IR1 keeps only 1: the integer and the exact forms differ.
    CPUState c = scene(3, 0, 0, 0x400, 0x100);
    c.gte_ctrl[0] = 0x800;
    RenderPose pose{};
    pose.projective_gate = 1;
    // The scales and offsets are 16.16. 0x40000000 is 16384, which over SZ3 = 0x400 gives 16
    // pixels per unit of X, and the offset adds one pixel. The integer form therefore yields 1 *
    // 16 and the exact one 1.5 * 16 = 24.
    pose.projective_xscale = 0x40000000;
    pose.projective_yscale = 0x10000;
    pose.projective_xoffset = 0x10000;
    gte_render_pose_set(&pose);
    EXPECT_EQ(sx2(run(c)), 160 + 1 + 16) << "integer form: IR1 * scale / SZ3";
    gtespy::log().projective = 1;
    EXPECT_EQ(sx2(run(c)), 160 + 1 + 24) << "exact form once the GPU renders projectively";
    EXPECT_EQ(sx2(run(c, RTPS_LM)), 160 + 1 + 16) << "lm keeps the integer form";
    // H is 0x100, so 16 pixels shrink to 8, while the one-pixel offset is not scaled.
    pose.projective_divisor = 0x200; // results scaled by H / divisor = 1/2
    gte_render_pose_set(&pose);
    gtespy::log().projective = 0;
    EXPECT_EQ(sx2(run(c)), 160 + 1 + 8);
}

// ---- Precise-geometry reports -------------------------------------------------------------

TEST_F(GteProjection, PrecisionTrackingGetsTheUnroundedPosition) {
    // The reference is kept across gtespy::reset(), which clears the log in place.
    auto &log = gtespy::log();
    // The offset of 32767 pixels plus about 33 from the vertex comes to roughly 0x80205534, beyond
    // a signed 32-bit value. The sum therefore has to be clamped before it is narrowed, or X would
    // turn negative.
    const CPUState c = scene(100, -50, 0x200, 0x400, 0x200, 0x7FFF0000, -0x10000);
    const CPUState done = run(c);
    ASSERT_EQ(log.pushes.size(), 1u);
    EXPECT_EQ(log.pushes[0].x, 0x0FFFFFFF) << "clamped to the precise range";
    EXPECT_EQ(log.pushes[0].word, done.gte_data[14]);
    EXPECT_EQ(log.pushes[0].z, 0x600);
    EXPECT_TRUE(log.projections.empty());

    // Result 2 pushes the precise position without asking for acceptance and reports the depth,
    // 0x600, as unclamped. Result 1 depends on accept, and result 0 falls back to the ordinary
    // position even when accept is set.
    const struct {
        int result, accept;
        bool precise_pushed, unclamped;
    } cases[] = {{2, 0, true, true}, {1, 1, true, false}, {1, 0, false, false}, {0, 1, false, false}};
    for (const auto &tc : cases) {
        gtespy::reset();
        log.preserve = log.active = 1;
        log.precise_result = tc.result;
        log.accept = tc.accept;
        log.precise_x = 0x123456;
        log.precise_y = -0x654321;
        run(c);
        ASSERT_EQ(log.pushes.size(), 1u);
        EXPECT_EQ(log.pushes[0].x == 0x123456, tc.precise_pushed) << tc.result << "/" << tc.accept;
        EXPECT_EQ(log.unclamped, tc.unclamped ? std::vector<u32>{0x600} : std::vector<u32>{});
    }

    gtespy::reset();
    log.tracking = 1;
    const CPUState p = run(scene(100, -50, 0x200, 0x400, 0x200));
    ASSERT_EQ(log.projections.size(), 1u);
    // The record is homogeneous: X and Y are still multiplied by w, which is SZ3. Dividing gives
    // 160 + 100 * 0x200 / 0x600, about 193.3 pixels.
    const double w = 0x600, hs = 0x200;
    EXPECT_FLOAT_EQ(log.projections[0][0], static_cast<float>(100 * hs + 160 * w));
    EXPECT_FLOAT_EQ(log.projections[0][1], static_cast<float>(-50 * hs + 120 * w));
    EXPECT_FLOAT_EQ(log.projections[0][2], static_cast<float>(w));
    EXPECT_FLOAT_EQ(log.projections[0][3], static_cast<float>(hs / 2));
    EXPECT_EQ(static_cast<i32>(p.gte_data[25]), 100);
    run(scene(100, -50, 0x200, 0x400, 0x200), RTPS_LM);
    EXPECT_EQ(log.projections.size(), 1u) << "no projection record with lm set";
}

// ---- Post-effects publication -------------------------------------------------------------

TEST_F(GteProjection, PublicationFollowsTheSwitch) {
    GTEPostfxProjection p{};
    EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "off";
    // The call returns the state from before it, with bit 0 telling whether publication was on.
    // That is why a second call is needed to read the value for the enabled state.
    EXPECT_EQ(gte_postfx_projection_enable(1) & 1u, 0u);
    const u32 on = gte_postfx_projection_enable(1);
    EXPECT_EQ(on & 1u, 1u);
    EXPECT_EQ(gte_postfx_projection_enable(1), on) << "a second enable changes nothing";
    EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "nothing projected since the switch";
    EXPECT_EQ(gte_postfx_projection_read(nullptr), 0);

    // Halving the view scale separates the two candidates: the register holds 0x140, the scaled H
    // would be 0xA0.
    gte_set_fov_scale(1, 2);
    run(scene(0, 0, 0, 0x400, 0x140, 0x00A00000, 0x00780000));
    ASSERT_EQ(gte_postfx_projection_read(&p), 1);
    EXPECT_EQ(p.h, 0x140) << "the register, not the scaled H";
    EXPECT_EQ(p.ofx, 0x00A00000);
    EXPECT_EQ(p.ofy, 0x00780000);

    // A projection between begin and end still computes its result, but its H of 0x200 must not
    // replace the published 0x140.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    run(scene(0, 0, 0, 0x400, 0x200));
    gte_replay_side_effects_end();
    ASSERT_EQ(gte_postfx_projection_read(&p), 1);
    EXPECT_EQ(p.h, 0x140) << "replay publishes nothing";

    const u32 before_off = gte_postfx_projection_enable(0);
    EXPECT_EQ(before_off, on);
    EXPECT_EQ(gte_postfx_projection_read(&p), 0);
    gte_postfx_projection_enable(1);
    EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "a new switch needs a new publication";
    // These are the same values as in the first publication. A publisher that skips unchanged
    // values must still notice that the switch has changed.
    run(scene(0, 0, 0, 0x400, 0x140, 0x00A00000, 0x00780000));
    EXPECT_EQ(gte_postfx_projection_read(&p), 1) << "republished after the switch although unchanged";
}

// The writer keeps OFX = 2H and OFY = -3H, so the reader can recognise a mixture of two
// publications from the values alone, without knowing which one it caught.
TEST_F(GteProjection, ReaderOnAnotherThreadSeesOnlyWholePublications) {
    gte_postfx_projection_enable(1);
    std::atomic<bool> done{false};
    std::atomic<int> whole{0}, torn{0};
    std::thread reader([&] {
        GTEPostfxProjection p{};
        while (!done.load()) {
            if (gte_postfx_projection_read(&p)) {
                if (p.ofx == 2 * p.h && p.ofy == -3 * p.h)
                    ++whole;
                else
                    ++torn;
            }
        }
    });
    for (u16 h = 1; h <= 20000; ++h)
        run(scene(0, 0, 0, 0x400, h, 2 * h, -3 * h));
    // The reader loops until this is set, so it has to come before the join.
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    GTEPostfxProjection last{};
    // With the writer finished, the last publication must still be readable and complete: 20000,
    // 40000 and -60000.
    ASSERT_EQ(gte_postfx_projection_read(&last), 1);
    EXPECT_EQ(last.h, 20000);
    EXPECT_EQ(last.ofx, 40000);
    EXPECT_EQ(last.ofy, -60000);
}

} // namespace
