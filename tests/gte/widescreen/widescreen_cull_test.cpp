// The culling hooks: every value and compare rewrite at margin 0 (the guest's own answer) and at
// the 16:9 margin of 53 pixels, the numbers worked out by hand; the site hooks with their
// registries; the aspect cone's hysteresis and queue reserve; the NCLIP branch; the recognisers.
#include <cstring>

#include "core/memory.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

class WidescreenCull : public Layer {
  protected:
    // Margin 53 comes from a real 16:9 squash configuration, so the hooks that scale by aspect see
    // it too; other values come from 4:3 in mode 0 plus an override.
    void margin(int m) {
        // An override outranks the configured margin, so one left by an earlier call must go
        // before wide(1) can yield 53.
        gpu_ws_set_margin_override(-1);
        if (m == 53) {
            wide(1);
        } else {
            gpu_ws_configure(4, 3, 0, 0, 0);
            gpu_ws_set_margin_override(m);
        }
        // A fatal assertion here returns from this helper only; the calling test carries on with
        // the wrong margin.
        ASSERT_EQ(psx_ws_x_margin(), m);
    }
};

// The hooks read the current margin when called, so one table of fixed arguments serves both
// passes. The inputs sit on either side of the widened bound: 320 + 53 = 373 lets 360 through and
// still stops 400, and a lower bound of -40 becomes -93, which rejects -60 as "below" but not
// -100.
TEST_F(WidescreenCull, CompareRewritesAtMargin0And53) {
    struct Case {
        const char *what;
        i64 at0, at53; // hand-computed results
        // The lambdas capture nothing, which is what lets them convert to plain function pointers;
        // arguments therefore have to be written out inside each one.
        i64 (*hook)();
    };
    // Unsigned range checks shift the value and widen the limit by two margins: -20 becomes 33 and
    // is compared with 426. The player bound also moves by two margins, 320 to 426. Depth bounds
    // grow by 4/3 and truncate towards zero (-301 gives -401), plane normals shrink by 3/4 (-1001
    // gives -751), and cull_scale multiplies by 213/160, so 100 gives 133, while the largest input
    // stays at 0x7FFFFFFF instead of overflowing.
    const Case cases[] = {
        {"slti(400, 320)", 0, 0, [] { return i64{psx_ws_cull_slti(400, 320)}; }},
        {"slti(360, 320)", 0, 1, [] { return i64{psx_ws_cull_slti(360, 320)}; }},
        {"slti_lower(-60, -40)", 1, 0, [] { return i64{psx_ws_cull_slti_lower(-60, 0xFFD8)}; }},
        {"slti_lower(-100, -40)", 1, 1, [] { return i64{psx_ws_cull_slti_lower(-100, 0xFFD8)}; }},
        {"sltiu(-20, 320)", 0, 1, [] { return i64{psx_ws_cull_sltiu(0xFFFFFFECu, 320)}; }},
        {"sltiu(0x10005, 320) keeps 32 bits at 0", 0, 1,
         [] { return i64{psx_ws_cull_sltiu(0x10005u, 320)}; }},
        {"sltiu(400, 320)", 0, 0, [] { return i64{psx_ws_cull_sltiu(400, 320)}; }},
        {"sltu_band(-212)", 0, 1, [] { return i64{psx_ws_cull_sltu_band(0xFF2Cu, 320)}; }},
        {"sltu_band(-213)", 0, 0, [] { return i64{psx_ws_cull_sltu_band(0xFF2Bu, 320)}; }},
        {"sltu_band(100)", 1, 1, [] { return i64{psx_ws_cull_sltu_band(100, 320)}; }},
        {"vxrange(-30, 320)", 0, 1, [] { return i64{psx_ws_cull_vxrange(0xFFE2u, 320)}; }},
        {"vxrange(370, 320)", 0, 1, [] { return i64{psx_ws_cull_vxrange(370, 320)}; }},
        {"bltz(-40)", 1, 0, [] { return i64{psx_ws_cull_bltz(-40)}; }},
        {"bltz(-60)", 1, 1, [] { return i64{psx_ws_cull_bltz(-60)}; }},
        {"bgez(-40)", 0, 1, [] { return i64{psx_ws_cull_bgez(-40)}; }},
        {"bgez(-54)", 0, 0, [] { return i64{psx_ws_cull_bgez(-54)}; }},
        {"bltz_hi(-40 << 16)", 1, 0, [] { return i64{psx_ws_cull_bltz_hi(-40 * 65536)}; }},
        {"bltz_hi(-54 << 16)", 1, 1, [] { return i64{psx_ws_cull_bltz_hi(-54 * 65536)}; }},
        {"lui_hi(0xFFC0)", 0xFFC00000ll, static_cast<u32>(-117 * 65536),
         [] { return i64{psx_ws_cull_lui_hi(0xFFC0)}; }},
        {"lui_hi(0x0140)", 0x01400000ll, (320 + 53) << 16, [] { return i64{psx_ws_cull_lui_hi(0x0140)}; }},
        {"lui_hi(0)", 0, 0, [] { return i64{psx_ws_cull_lui_hi(0)}; }},
        {"screen_x_bound(0)", 0, 0, [] { return i64{psx_ws_screen_x_bound(0)}; }},
        {"screen_x_bound(-64)", -64, -117, [] { return i64{psx_ws_screen_x_bound(-64)}; }},
        {"screen_x_bound(320)", 320, 373, [] { return i64{psx_ws_screen_x_bound(320)}; }},
        {"player_x_bound(320 << 16)", 320 << 16, 426 << 16,
         [] { return i64{psx_ws_player_x_bound(320 << 16)}; }},
        {"depth_bound(300)", 300, 400, [] { return i64{psx_ws_depth_bound(300)}; }},
        {"depth_bound(-301)", -301, -401, [] { return i64{psx_ws_depth_bound(-301)}; }},
        {"plane_nx(4096)", 4096, 3072, [] { return i64{psx_ws_plane_nx(4096)}; }},
        {"plane_nx(-1001)", -1001, -751, [] { return i64{psx_ws_plane_nx(-1001)}; }},
        {"xclip_bound(100)", 100, 0x7FFFFFFF, [] { return i64{psx_ws_xclip_bound(100)}; }},
        {"clip_edge_x(0)", 0, -53, [] { return i64{psx_ws_clip_edge_x(0, 320)}; }},
        {"clip_edge_x(320)", 320, 373, [] { return i64{psx_ws_clip_edge_x(320, 320)}; }},
        {"clip_edge_x(100)", 100, 100, [] { return i64{psx_ws_clip_edge_x(100, 320)}; }},
        {"sxy_and(bit 15, x = -30)", 0x8000, 0,
         [] { return i64{psx_ws_cull_sxy_and(0xFFFF8000u, 0x0000FFE2u)}; }},
        {"sxy_and(bit 15, x = -60)", 0x8000, 0x8000,
         [] { return i64{psx_ws_cull_sxy_and(0xFFFF8000u, 0x0000FFC4u)}; }},
        {"masked_reject(2, mask 1)", 1, 0, [] { return i64{psx_ws_masked_reject(2, 1)}; }},
        {"keep_result(1, 0)", 1, 0, [] { return i64{psx_ws_cull_keep_result(1, 0)}; }},
        {"cull_scale(100, 160)", 100, 133, [] { return i64{psx_ws_cull_scale(100, 160)}; }},
        {"cull_scale(max, 1)", 0x7FFFFFFF, 0x7FFFFFFF, [] { return i64{psx_ws_cull_scale(0x7FFFFFFF, 1)}; }},
    };
    // Margin 0 is the control pass: there a hook has to give the result of the plain instruction
    // or the unchanged bound.
    for (int m : {0, 53}) {
        margin(m);
        for (const Case &c : cases)
            EXPECT_EQ(c.hook(), m ? c.at53 : c.at0) << c.what << " at margin " << m;
    }
}

TEST_F(WidescreenCull, AngleWidening) {
    // Angles count 4096 to a full turn. The expected values scale the tangent, not the angle: 512
    // is 45 degrees, and atan(213 / 160) is 53.1 degrees, or 604. Wide inputs such as 2000 stop at
    // 1023, one below a quarter turn, where the tangent would run away.
    const struct {
        u32 angle;
        int margin;
        u32 want;
    } cases[] = {{512, 53, 604}, {256, 53, 329}, {0, 53, 0}, {2000, 53, 1023}, {1, 53, 1}, {512, 0, 512}};
    for (const auto &c : cases)
        EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.want) << c.angle << " at " << c.margin;

    // The word encodes ADDIU a0, zero, 512; the immediate is the angle that gets widened. The site
    // is matched by address and instruction word together.
    const u32 site = 0x80010000u, word = (9u << 26) | (4u << 16) | 512u;
    gpu_ws_set_angle_sites(&site, &word, 1);
    u32 r = 0;
    EXPECT_EQ(psx_ws_angle_site(site, word, &r), 1);
    EXPECT_EQ(r, 512u) << "margin 0: the immediate";
    wide(1);
    EXPECT_EQ(psx_ws_angle_site(site, word, &r), 1);
    EXPECT_EQ(r, 604u);
    EXPECT_EQ(psx_ws_angle_site(site, word, nullptr), 1) << "without a slot nothing is widened or counted";
    // Two calls are counted, since the one with a null slot adds nothing. The first ran at margin
    // 0 and returned its input, which makes it the single identity call.
    WsCullStats st{};
    gpu_ws_get_cull_stats(&st);
    EXPECT_EQ(st.angle_calls, 2u);
    EXPECT_EQ(st.angle_identity_43, 1u);
    EXPECT_EQ(st.angle_max_vanilla, 512u);
    EXPECT_EQ(st.angle_max_widened, 604u);
    gpu_ws_set_angle_sites(&site, &word, 1);
    gpu_ws_get_cull_stats(&st);
    EXPECT_EQ(st.angle_calls, 0u) << "the setter clears the statistics";
}

TEST_F(WidescreenCull, PackedScaleAndKeepSites) {
    // This is SLTU v0, a0, a1 on values that carry x in their upper halves.
    const u32 packed = 0x80010100u, packed_word = (4u << 21) | (5u << 16) | (2u << 11) | 0x2Bu;
    gpu_ws_set_packed_x_sites(&packed, &packed_word, 1);
    // This is SLT v0, a0, a1. The flag of 1 picks the rt operand for scaling, and 160 is the half
    // width the scale is based on.
    const u32 scale_site = 0x80010104u, scale_word = (4u << 21) | (5u << 16) | (2u << 11) | 0x2Au,
              rt_flag = 1;
    const i32 half = 160;
    gpu_ws_set_cull_scale_sites(&scale_site, &scale_word, &rt_flag, &half, 1);
    u32 r = 9;
    // An address that is not registered answers 0, which tells the caller that the hook has not
    // handled the instruction. A registered site answers 1 and puts the compare result in r.
    EXPECT_EQ(psx_ws_cull_packed_x_site(packed + 4, packed_word, 0, 0, &r), 0);
    // Both operands are packed, so the margin has to be added to the upper half as a signed x, and
    // the limit of 320 grows by 2 * 53 to 426.
    const struct {
        int m;
        u32 rs, rt, want;
    } packed_cases[] = {
        {0, 0xFFE20000u, 320u << 16, 0},  // native: -30 as unsigned is not below 320 << 16
        {53, 0xFFE20000u, 320u << 16, 1}, // -30 + 53 >= 0 and < 320 + 106
        {53, 0xFFC40000u, 320u << 16, 0}, // -60 + 53 < 0
        {53, 360u << 16, 320u << 16, 1},  // 413 < 426
        {53, 380u << 16, 320u << 16, 0},  // 433
        {53, 0xFFE20001u, 320u << 16, 0}, // a low half set: native
    };
    // The sites were registered once above; changing the margin does not drop them.
    for (const auto &c : packed_cases) {
        margin(c.m);
        ASSERT_EQ(psx_ws_cull_packed_x_site(packed, packed_word, c.rs, c.rt, &r), 1);
        EXPECT_EQ(r, c.want) << std::hex << c.rs << " at " << std::dec << c.m;
    }
    margin(53);
    ASSERT_EQ(psx_ws_cull_scale_site(scale_site, scale_word, 200, 170, &r), 1);
    EXPECT_EQ(r, 1u) << "rt scaled: 170 * 213 / 160 = 226; 200 < 226";
    // With no margin the operand stays at 170, and 200 < 170 is false.
    margin(0);
    ASSERT_EQ(psx_ws_cull_scale_site(scale_site, scale_word, 200, 170, &r), 1);
    EXPECT_EQ(r, 0u);
}

TEST_F(WidescreenCull, SxyFoldNeedsTheWholeChainIntact) {
    // and t0,a0,t1 / and t0,a1,t0 / and t0,t0,a2 / beq t0,zero
    const u32 folds[4] = {0x80020000u, 0x80020004u, 0x80020008u, 0};
    // Each AND folds one more vertex into t0. The matching entry in regs is the register holding
    // that vertex (a0, a1, a2 are 4, 5, 6), not the running result. The arrays have room for four
    // folds, and count marks three as used.
    const u32 words[4] = {0x00894024u, 0x00A84024u, 0x01064024u, 0};
    const u32 regs[4] = {4, 5, 6, 0};
    const u32 count = 3, consumer = 0x8002000Cu, consumer_word = 0x11000005u;
    gpu_ws_set_sxy_cull_sites(&count, folds, words, regs, &consumer, &consumer_word, 1);
    // The instructions must be present in guest RAM as well as in the registry, because the lookup
    // reads them back through the reader. The mask turns a KSEG0 address into an offset in the 2
    // MB of RAM.
    for (int i = 0; i < 3; ++i)
        std::memcpy(g_psx_ram + (folds[i] & 0x1FFFFFu), &words[i], 4);
    std::memcpy(g_psx_ram + (consumer & 0x1FFFFFu), &consumer_word, 4);
    auto reader = [](u32 a) {
        u32 v;
        std::memcpy(&v, g_psx_ram + (a & 0x1FFFFFu), 4);
        return v;
    };
    // The middle fold answers 5, the number of a1. An answer of 0 means that no vertex register
    // applies.
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(folds[1], words[1], reader), 5);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(folds[1], words[0], reader), 0) << "another word at the site";
    // The fold itself still matches its registered word, so only the check of the branch that
    // consumes t0 can refuse here.
    const u32 other = 0;
    std::memcpy(g_psx_ram + (consumer & 0x1FFFFFu), &other, 4);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(folds[1], words[1], reader), 0) << "the consumer was overwritten";
}

// A camera looking down +Z; objects at depth 1000 and x across the view.
class AspectCone : public WidescreenCull {
  protected:
    // The site is the registry key; the other three are guest addresses that the cone test reads
    // its data from, all kept apart so that writes don't overlap.
    static constexpr u32 kSite = 0x80030000u, kForward = 0x80100000u, kObject = 0x80100100u,
                         kQueue = 0x80100200u;
    void SetUp() override {
        WidescreenCull::SetUp();
        const i16 fwd[3] = {0, 4096, 0}; // X, Z, Y
        std::memcpy(g_psx_ram + (kForward & 0x1FFFFFu), fwd, 6);
        // The type byte lies at offset 0x10 of the object, the same offset that is passed to the
        // setup call. Type 3 matches bit 3 of the first mask and so ties the object to the first
        // queue.
        const u8 type = 3;
        std::memcpy(g_psx_ram + ((kObject + 0x10) & 0x1FFFFFu), &type, 1);
        set_queue(0);
        const i32 cosine = 870; // about 31.8 degrees half-angle
        // Three queues can be described; only the first has a capacity, a count address and a type
        // mask. The queue data must be in place before the verdicts are asked for, since they
        // depend on the count.
        const u32 caps[3] = {10, 0, 0}, masks[3] = {1u << 3, 0, 0}, counts[3] = {kQueue, 0, 0};
        // The trailing numbers are the type offset 0x10, a hysteresis of 20 pixels and a queue
        // reserve of 2 entries.
        gpu_ws_set_aspect_cone(&kSite, nullptr, &cosine, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                               kForward, nullptr, 0x10, 20, 2, counts, caps, masks);
        wide(1);
        // The guard lifts the outer margin to 63 while the inner cone stays at 53. The band
        // between them is where the queue reserve matters.
        gpu_ws_set_cull_guard_pixels(10);
    }
    // The count is a 16-bit guest value, so exactly two bytes are written.
    void set_queue(u16 n) { std::memcpy(g_psx_ram + (kQueue & 0x1FFFFFu), &n, 2); }
    // Native verdict 1 (the game culls it) for an object at x, depth 1000.
    int ask(i32 x) { return psx_ws_aspect_cone_result(kSite, 1, kObject, x, 1000, 0); }
};

TEST_F(AspectCone, ConeTestWidensOnlyHorizontally) {
    // tan(acos(870/1024)) * 1000 = 620.6 at 4:3; widened by 53: 826.2.
    EXPECT_TRUE(psx_ws_aspect_cone_contains(620, 1000, 0, 0, 4096, 0, 870, 0));
    // The horizontal reach grows by 213/160, from about 620 to 826 at this depth. The pairs
    // 620/622 and 826/828 bracket those edges closely enough to catch a wrong scale.
    EXPECT_FALSE(psx_ws_aspect_cone_contains(622, 1000, 0, 0, 4096, 0, 870, 0));
    EXPECT_TRUE(psx_ws_aspect_cone_contains(826, 1000, 0, 0, 4096, 0, 870, 53));
    EXPECT_FALSE(psx_ws_aspect_cone_contains(828, 1000, 0, 0, 4096, 0, 870, 53));
    // A height of 700 is beyond the 620 of the plain cone but would fit the widened one, so it
    // shows that the vertical reach stays put.
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 700, 0, 4096, 0, 870, 53)) << "not vertically";
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, -1000, 0, 0, 4096, 0, 870, 53)) << "behind";
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 0, 53)) << "no threshold";
}

TEST_F(AspectCone, VisibleObjectsKeepTheirPlaceUntilTheHysteresisEnds) {
    // Margin 53 + guard 10 = 63; inner margin 53: edge 826; widened by 63: 865.3; with the
    // hysteresis of 20 as well: 942.9.
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 0, kObject, 0, 1000, 0), 0) << "the game keeps it";
    // The order of these calls matters, because each verdict is remembered for the object. This
    // one lies past the 4:3 edge but inside 826, and marks the object visible.
    EXPECT_EQ(ask(700), 0) << "inside the inner widened cone";
    EXPECT_EQ(ask(900), 0) << "was visible: kept by hysteresis";
    // Leaving the hysteresis range clears the remembered visibility, which is why the same x of
    // 900 gives the opposite answer on the next call.
    EXPECT_EQ(ask(950), 1) << "beyond the hysteresis too";
    EXPECT_EQ(ask(900), 1) << "not visible last time: outside the cone is rejected";
    EXPECT_EQ(ask(850), 0) << "guard band, queue has room";
    // The outcomes account for all six calls: one kept by the game, one visible, one by
    // hysteresis, two outside and one in the guard band.
    WsCullStats st{};
    gpu_ws_get_cull_stats(&st);
    EXPECT_EQ(st.cone[WS_CONE_CALLS], 6u);
    EXPECT_EQ(st.cone[WS_CONE_VANILLA], 1u);
    EXPECT_EQ(st.cone[WS_CONE_VISIBLE], 1u);
    EXPECT_EQ(st.cone[WS_CONE_HYSTERESIS], 1u);
    EXPECT_EQ(st.cone[WS_CONE_OUTSIDE], 2u);
    EXPECT_EQ(st.cone[WS_CONE_GUARD], 1u);
}

TEST_F(AspectCone, QueueReserveRejectsInTheGuardBandOnly) {
    // A capacity of 10 less a reserve of 2 leaves 8 usable entries. A count of 8 has reached that
    // limit; 7 has not.
    set_queue(8); // capacity 10, reserve 2
    EXPECT_EQ(ask(850), 1) << "guard band with the queue at its reserve";
    EXPECT_EQ(ask(700), 0) << "inside the inner cone whatever the queue holds";
    set_queue(7);
    EXPECT_EQ(ask(850), 0);
    // The high-water mark keeps the largest count seen, so it stays at 8 after the queue has
    // dropped to 7.
    WsCullStats st{};
    gpu_ws_get_cull_stats(&st);
    EXPECT_EQ(st.cone[WS_CONE_QUEUE], 1u);
    EXPECT_EQ(st.cone_queue_highwater[0], 8u);
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, 0, 850, 1000, 0), 1) << "no object: rejected";
    // Without a margin there is nothing to rescue, so the native verdict of 1 passes straight
    // through.
    margin(0);
    EXPECT_EQ(ask(700), 1) << "no margin: the game's verdict";
}

TEST_F(WidescreenCull, NclipBranchNeedsPreciseBackFaceTests) {
    const u32 zero_site = 0x80040000u, zero_word = (6u << 26) | (2u << 21) | 5u; // blez v0
    // Registering the site is not enough: each call below lacks one further condition and must
    // return the native branch decision given as the last argument.
    psx_mod_set_native_wide_nclip_zero_sites(&zero_site, &zero_word, 1);
    margin(53);
    EXPECT_EQ(psx_ws_nclip_branch(zero_site, zero_word, 0, 1), 1) << "precise NCLIP not configured";
    gpu_ws_set_precise_nclip(1);
    // The native decisions differ between these calls, 0 here and 1 in the next, so a hook that
    // returned a constant would fail.
    EXPECT_EQ(psx_ws_nclip_branch(zero_site, zero_word, 5, 0), 0) << "a non-zero value: the native decision";
    EXPECT_EQ(psx_ws_nclip_branch(zero_site, zero_word, 0, 1), 1) << "no precise verdict remembered";
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    // The switch is global and is put back for the tests that follow.
    gpu_ws_set_precise_nclip(0);
}

TEST_F(WidescreenCull, ScreenCullRecognisers) {
    // The words are SLTI v1, v0, 320 and SLTIU v1, v0, 241. Both a width and a height compare are
    // needed before a function counts as a screen cull.
    const u32 slti_w = (0x0Au << 26) | (2u << 21) | (3u << 16) | 320u;
    const u32 sltiu_h = (0x0Bu << 26) | (2u << 21) | (3u << 16) | 241u;
    const u32 nop = 0;
    const u32 f1[] = {nop, slti_w, nop, sltiu_h};
    EXPECT_EQ(psx_ws_func_has_screen_cull(f1, 4), 1);
    // Cutting the length to 3 hides the height compare, which also shows that the scan respects
    // the count it is given.
    EXPECT_EQ(psx_ws_func_has_screen_cull(f1, 3), 0) << "a width compare alone";

    // Opcode 1 with a zero rt field is BLTZ, here on a0. The last argument of the recogniser is
    // the index of the word to judge, and the count bounds the search after it.
    const u32 bltz_a0 = (1u << 26) | (4u << 21) | 8u;
    const u32 w1[] = {nop, bltz_a0, slti_w};
    EXPECT_EQ(psx_ws_cull_bltz_at(w1, 3, 1), 1) << "followed by a width compare";
    // addu a0,a1,a2 / bltz a0 / nop / subu t0,a1,a2 / slti v1,t0,320
    const u32 addu = (5u << 21) | (6u << 16) | (4u << 11) | 0x21u,
              subu = (5u << 21) | (6u << 16) | (8u << 11) | 0x23u;
    const u32 w2[] = {addu, bltz_a0, nop, subu, slti_w};
    EXPECT_EQ(psx_ws_cull_bltz_at(w2, 5, 1), 1) << "the bounding pattern";
    // The SUBU is at index 3 and the compare at index 6, three words on; in w2 the compare follows
    // directly.
    const u32 w3[] = {addu, bltz_a0, nop, subu, nop, nop, slti_w};
    EXPECT_EQ(psx_ws_cull_bltz_at(w3, 7, 1), 0) << "the compare more than two words after the SUBU";
    const u32 w4[] = {nop, bltz_a0, nop};
    EXPECT_EQ(psx_ws_cull_bltz_at(w4, 3, 1), 0);
    // Index 2 of w1 holds the SLTI, so a nearby BLTZ doesn't help.
    EXPECT_EQ(psx_ws_cull_bltz_at(w1, 3, 2), 0) << "not a BLTZ";
}

} // namespace
