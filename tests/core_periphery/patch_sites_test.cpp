// Instruction patch sites through the real interpreter: a program of look-alike instructions where
// only the listed ones (at their address, with their expected word) are clamped or get a selected
// immediate, through every segment alias; the install limits and the session rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/patch_sites.h"
#include "periphery_support.h"

namespace {

using namespace periphery;

// The sites, the clamp switch and the selections are global to the core rather than part of ctx,
// so they are cleared on both sides of each test.
class PatchSites : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_core(&ctx);
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
        psx_mod_immediate_set_sites(nullptr, 0);
        psx_mod_immediate_reset();
    }
    void TearDown() override { SetUp(); }
    // A selection is accepted only between begin and end of an activation. Opening a second
    // activation keeps what the first stored: the case "both" selects group 3 and then group 4 and
    // needs the two together.
    void select(u32 group, u32 k) {
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(group, k);
        psx_mod_immediate_end_activation();
    }
    CPUState ctx{};
};

// Eight instructions: four look-alike pairs, the first of each listed, the second not.
const std::vector<u32> k_program = {
    ADDIU(A0, A0, 16), ADDIU(A0, A0, 16), // +0 clamp site (a0), +4 same word unlisted
    ORI(V0, 0, 1),     ORI(V0, 0, 1),     // +8 immediate site group 3, +12 unlisted
    ADDU(T0, T1, 0),   ADDU(T0, T1, 0),   // +16 clamp site on t1 with a wrong expected word
    ORI(V1, 0, 5),     ORI(V1, 0, 5),     // +24 two immediate sites of one address (group 4 / other word)
};

TEST_F(PatchSites, OnlyTheListedInstructionsChangeThroughEveryAlias) {
    // Each record holds the address, the expected word, the register and its maximum. The register
    // is clamped before the instruction runs: 500 becomes 100, and the add then gives 116.
    const PSXDrawDistanceClampSite clamps[] = {
        {kText + 0, ADDIU(A0, A0, 16), A0, 100},
        {kText + 16, ADDU(T0, T1, 1), T1, 3}, // the word found differs: no effect
    };
    // Each record holds the address, the expected word, the group, the number of values and the
    // values. Selection k takes the k-th value and 0 keeps the word's own immediate, so selection
    // 2 in group 3 gives 8.
    ZIDUraImmediateSite imms[] = {
        {kText + 8, ORI(V0, 0, 1), 3, 3, {7, 8, 9}},
        {kText + 24, ORI(V1, 0, 6), 4, 1, {40}}, // same address, another word: not this one
        {kText + 24, ORI(V1, 0, 5), 4, 2, {50, 51}},
    };
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(clamps, 2), 2);
    ASSERT_EQ(psx_mod_immediate_set_sites(imms, 3), 3);
    put_words(kText, k_program);
    // v0_after and v1_after are the results of the listed instruction run alone; a0_after is taken
    // after both adds. Selection 4 of three values, or 3 of two, falls back to the immediates 1
    // and 5.
    struct Case {
        const char *what;
        int clamp_on;
        u32 group3, group4;
        u32 a0_after, v0_after, v1_after;
    } cases[] = {
        {"nothing on", 0, 0, 0, 500 + 32, 1, 5},
        {"clamp on", 1, 0, 0, 100 + 16 + 16, 1, 5},
        {"selections", 0, 2, 2, 500 + 32, 8, 51},
        {"selection beyond the site's values", 0, 4, 3, 500 + 32, 1, 5},
        {"both", 1, 1, 1, 132, 7, 50},
    };
    // The three segments reach the same RAM, while the sites were installed with 0x8003xxxx
    // addresses, so a match must not depend on the segment bits.
    for (u32 seg : {0x80000000u, 0x00000000u, 0xA0000000u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at segment 0x" << std::hex << seg);
            // All three settings are written in each round, zeros included, because they would
            // otherwise carry over from the case before.
            psx_mod_set_draw_distance_clamp(c.clamp_on);
            select(3, c.group3);
            select(4, c.group4);
            ctx.gpr[A0] = 500;
            // 77 is above the maximum of 3 in the +16 record, so a clamp applied despite the
            // differing word would show in both t0 and t1.
            ctx.gpr[T1] = 77;
            const u32 base = seg | (kText & 0x1FFFFFFFu);
            EXPECT_EQ(interpret(&ctx, base, base, base + 32), base + 32);
            EXPECT_EQ(ctx.gpr[A0], c.a0_after);
            EXPECT_EQ(ctx.gpr[V0], 1u) << "the unlisted twin at +12 ran last and is never patched";
            EXPECT_EQ(ctx.gpr[V1], 5u);
            EXPECT_EQ(ctx.gpr[T0], 77u);
            EXPECT_EQ(ctx.gpr[T1], 77u) << "a site whose word differs clamps nothing";
            // The patched results, seen one instruction at a time.
            ctx.gpr[A0] = 500;
            // a0 is back at 500 and the range holds one instruction, so the unlisted twin cannot
            // add its 16: 116 with the clamp, 516 without.
            interpret(&ctx, base, base, base + 4);
            EXPECT_EQ(ctx.gpr[A0], c.clamp_on ? 116u : 516u);
            // Stopping at +12 matters, since the twin there would overwrite v0 with 1.
            interpret(&ctx, base + 8, base + 8, base + 12);
            EXPECT_EQ(ctx.gpr[V0], c.v0_after);
            interpret(&ctx, base + 24, base + 24, base + 28);
            EXPECT_EQ(ctx.gpr[V1], c.v1_after);
            EXPECT_EQ(ram_word(kText + 8), ORI(V0, 0, 1)) << "guest memory is never touched";
        }
    }
    // The other site of +24 serves its own word.
    put_words(kText + 24, {ORI(V1, 0, 6)});
    // Both records of this address belong to group 4, and the word now in RAM picks between them:
    // selection 1 gives 40, not 50.
    select(4, 1);
    interpret(&ctx, kText + 24, kText + 24, kText + 28);
    EXPECT_EQ(ctx.gpr[V1], 40u);
}

TEST_F(PatchSites, AClampOutsideTheGameTextOrOfASecondSiteAtOneAddressHasNoEffect) {
    // kData is in another page than the one psx_game_address_in_text accepts.
    const u32 outside = kData;
    const PSXDrawDistanceClampSite clamps[] = {
        {outside, ADDIU(A0, A0, 0), A0, 1},
        {kText, ADDIU(A0, A0, 0), A0, 10}, // first of its address after sorting: the one consulted
        {kText, ADDIU(A0, A0, 0), A0, 2},
    };
    psx_draw_distance_set_clamp_sites(clamps, 3);
    psx_mod_set_draw_distance_clamp(1);
    // Adding 0 leaves the clamped value itself in a0, so the result names the record that was
    // used.
    put_words(outside, {ADDIU(A0, A0, 0)});
    put_words(kText, {ADDIU(A0, A0, 0)});
    // 50 is above all three maxima. Left at 50 outside the text, it becomes 10 at kText; the
    // second record there would have made it 2.
    ctx.gpr[A0] = 50;
    interpret(&ctx, outside, outside, outside + 4);
    EXPECT_EQ(ctx.gpr[A0], 50u);
    interpret(&ctx, kText, kText, kText + 4);
    EXPECT_EQ(ctx.gpr[A0], 10u);
    // Taken as unsigned, -7 is 0xFFFFFFF9 and would be cut to 10.
    ctx.gpr[A0] = static_cast<u32>(-7); // signed comparison: below the maximum stays
    interpret(&ctx, kText, kText, kText + 4);
    EXPECT_EQ(ctx.gpr[A0], static_cast<u32>(-7));
}

TEST_F(PatchSites, InstallKeepsTheFirstSitesAndSkipsMalformedRecords) {
    // The addresses fall as the index rises: entry 0 is at +4 * 299, entry 255 at +4 * 44 and
    // entry 256 at +4 * 43. Keeping the first 256 therefore goes by list order, not by address.
    std::vector<PSXDrawDistanceClampSite> many(300);
    for (u32 i = 0; i < 300; ++i)
        many[i] = {0x80010000u + 4 * (299 - i), 0, 1, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(many.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    EXPECT_NE(psx_draw_distance_clamp_find(0xA0010000u + 4 * 299, 0), nullptr) << "the first listed is kept";
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u + 4 * 43, 0), nullptr) << "the 257th is dropped";
    // The site is stored under its physical address, which is why the lookup through 0xA0010000
    // above finds it as well.
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u + 4 * 299, 0)->address, 0x00010000u + 4 * 299);

    // All records share one address and word, and they still count singly. The three malformed
    // ones lie within the first 4096, and the count of 4093 shows that the limit is applied before
    // they are skipped.
    std::vector<ZIDUraImmediateSite> imms(4100, ZIDUraImmediateSite{0x80010000u, 1, 0, 1, {9}});
    imms[1].group = 64;
    imms[2].value_count = 0;
    imms[3].value_count = 16;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_immediate_set_sites(imms.data(), 4100), 4096 - 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: [[mod_immediate.sites]] lists 4100 sites; keeping the first 4096\n");
    // A negative count or a null list installs nothing.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(many.data(), -1), 0);
    EXPECT_EQ(psx_mod_immediate_set_sites(nullptr, 5), 0);
}

TEST_F(PatchSites, SelectionsFollowTheSessionRules) {
    const ZIDUraImmediateSite site = {kText, ORI(V0, 0, 1), 5, 2, {3, 4}};
    // stored is the setter's answer, valid_after tells whether the session still counts as valid,
    // and live_after whether a selection is in force. Merely refused selections leave the session
    // valid; a non-zero one while online ends that.
    struct Case {
        const char *what;
        int online, in_window;
        u32 group, selection;
        int stored, valid_after, live_after;
    } cases[] = {
        {"offline in the window", 0, 1, 5, 1, 1, 1, 1},
        {"outside the window", 0, 0, 5, 1, 0, 1, 0},
        {"group 64", 0, 1, 64, 1, 0, 1, 0},
        {"selection 16", 0, 1, 5, 16, 0, 1, 0},
        {"non-zero while online", 1, 1, 5, 1, 0, 0, 0},
        {"zero while online", 1, 1, 5, 0, 1, 1, 0},
    };
    psx_mod_immediate_set_sites(&site, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each round, because an invalid session or a stored selection would reach the
        // next case.
        psx_mod_immediate_reset();
        EXPECT_EQ(psx_mod_immediate_begin_session(c.online), c.online);
        if (c.in_window) psx_mod_immediate_begin_activation();
        EXPECT_EQ(psx_mod_set_immediate_selector(c.group, c.selection), c.stored);
        psx_mod_immediate_end_activation();
        EXPECT_EQ(psx_mod_immediate_session_valid(), c.valid_after);
        EXPECT_EQ(g_psx_mod_immediate_live, c.live_after);
        EXPECT_EQ(psx_mod_immediate_select(5), c.live_after ? 1 : 0);
    }
    // A group beyond the range reads as 0, like one with nothing selected.
    EXPECT_EQ(psx_mod_immediate_selector(64), 0);
    // Without sites a selection is stored but reported as having nothing to patch.
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    // The answer 0 here does not mean refused: the next line reads the selection back as 1.
    EXPECT_EQ(psx_mod_set_immediate_selector(5, 1), 0);
    EXPECT_EQ(psx_mod_immediate_select(5), 1);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
}

} // namespace
