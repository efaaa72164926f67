// The guest-site registries: alias folding, the cap and its warning, duplicate removal, paired
// sites that stop firing when the code changes, the mod lists that are refused whole, and the
// switch that tells the interpreter to ask at all.
#include <string>
#include <vector>

#include "ws_test_support.h"

namespace {

using namespace wstest;

// Hands lists of guest addresses to the registry setters, then asks the matching queries about
// single addresses, so most of what was stored is seen through its effect. Plain lists match on
// the address alone, while paired lists also need the instruction word found there. The registries
// are global state: a second call to a setter replaces or empties what the first one left, and
// several tests fill a list first just to show that. Some decisions also depend on the widescreen
// mode, which is why those tests call wide or gpu_ws_configure before they query.
class WidescreenSites : public Layer {};

// Encodings used below.
constexpr u32 bltz(u32 rs) { return (1u << 26) | (rs << 21) | 3u; }
// BLTZ and BGEZ share primary opcode 1 and are told apart by the rt field, here bit 16: bltz(2) is
// 0x04400003 and bgez(2) is 0x04410003. The low 3 is the branch offset, counted in instructions.
constexpr u32 bgez(u32 rs) { return (1u << 26) | (rs << 21) | (1u << 16) | 3u; }
constexpr u32 blez(u32 rs) { return (6u << 26) | (rs << 21) | 3u; }
// The rt field stays 0, so the branch compares rs with $zero.
constexpr u32 bne_zero(u32 rs) { return (5u << 26) | (rs << 21) | 3u; }
// Primary opcode 0 with function 0x2A in the low bits; slt(2, 4, 5) gives 0x0085102A.
constexpr u32 slt(u32 rd, u32 rs, u32 rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x2Au; }
// The mask keeps a wide immediate out of the register fields. The CPU sign-extends those 16 bits,
// so 0xFFC0 stands for -64.
constexpr u32 addiu(u32 rt, u32 rs, u32 imm) {
    return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

TEST_F(WidescreenSites, AliasesOfOneInstructionAreOneSite) {
    // The first three are the KSEG0, KSEG1 and KUSEG views of physical 0x00012340. With 0x80012344
    // that leaves two distinct addresses, hence the expected count of 2.
    const u32 sites[] = {0x80012340u, 0xA0012340u, 0x00012340u, 0x80012344u};
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(sites, 4), 2) << "duplicates removed after folding";
    for (u32 pc : {0x80012340u, 0xA0012340u, 0x00012340u, 0x80012344u})
        EXPECT_EQ(psx_ws_is_cull_screen_x_site(pc), 1) << std::hex << pc;
    // One instruction after and one before the stored pair: a match must be exact, not merely
    // inside the covered range.
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80012348u), 0);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x8001233Cu), 0);
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x80012340u), 0) << "kinds are separate";
}

TEST_F(WidescreenSites, OverTheCapWarnsOnceAndKeepsTheFirst256) {
    std::vector<u32> sites;
    // Descending input separates cutting from sorting. If the list were sorted before the cut, the
    // lowest 256 addresses would survive and sites[0], the highest, would be lost. The queries
    // below expect sites[0] to sites[255] to be kept and sites[256], which is 0x8002FC00, to be
    // gone.
    for (u32 i = 0; i < 300; ++i)
        sites.push_back(0x80030000u - 4 * i); // descending: the stored list is sorted
    ::testing::internal::CaptureStderr();
    const int stored = gpu_ws_set_cull_screen_x_sites(sites.data(), 300);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored, 256);
    EXPECT_EQ(err,
              "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap "
              "stay vanilla in interpreted code\n");
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[0]), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[255]), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[256]), 0) << "sites past the cap stay vanilla";

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_depth_cull_sites(sites.data(), 256), 256);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "256 fit";
}

TEST_F(WidescreenSites, EverySortedKindIsFoundByItsOwnQuery) {
    // Deliberately out of order, so a lookup that relies on sorted data works only if the setter
    // sorts its copy.
    const u32 s[] = {0x80040010u, 0x80040000u, 0x80040020u};
    using Query = int (*)(u32);
    // Lambdas without captures convert to plain function pointers, which gives setters of
    // different shapes one signature. Where a setter takes several lists, the others are passed as
    // nullptr with 0, so a hit has to come from the list under test.
    const struct {
        const char *name;
        void (*set)(const u32 *, int);
        Query query;
    } kinds[] = {
        {"bias", [](const u32 *v, int n) { gpu_ws_set_explicit_cull_sites(v, n, nullptr, 0, nullptr, 0); },
         psx_ws_is_cull_bias_site},
        {"slti", [](const u32 *v, int n) { gpu_ws_set_explicit_cull_sites(nullptr, 0, v, n, nullptr, 0); },
         psx_ws_is_cull_slti_site},
        {"range", [](const u32 *v, int n) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, v, n); },
         psx_ws_is_cull_range_site},
        {"bias_lower", [](const u32 *v, int n) { gpu_ws_set_bias_lower_cull_sites(v, n); },
         psx_ws_is_cull_bias_lower_site},
        {"slti_lower", [](const u32 *v, int n) { gpu_ws_set_slti_lower_cull_sites(v, n); },
         psx_ws_is_cull_slti_lower_site},
        {"negsub", [](const u32 *v, int n) { gpu_ws_set_negsub_cull_sites(v, n); },
         psx_ws_is_cull_negsub_site},
        {"vxrange", [](const u32 *v, int n) { gpu_ws_set_vxrange_cull_sites(v, n); },
         psx_ws_is_cull_vxrange_site},
        {"depth", [](const u32 *v, int n) { gpu_ws_set_depth_cull_sites(v, n); }, psx_ws_is_cull_depth_site},
        {"plane_nx", [](const u32 *v, int n) { gpu_ws_set_plane_nx_sites(v, n); },
         psx_ws_is_cull_plane_nx_site},
        {"xclip", [](const u32 *v, int n) { gpu_ws_set_xclip_load_sites(v, n); },
         psx_ws_is_cull_xclip_load_site},
        {"bltz", [](const u32 *v, int n) { gpu_ws_set_branch_cull_sites(v, n, nullptr, 0, nullptr, 0); },
         psx_ws_is_cull_bltz_site},
        {"bgez", [](const u32 *v, int n) { gpu_ws_set_branch_cull_sites(nullptr, 0, v, n, nullptr, 0); },
         psx_ws_is_cull_bgez_site},
        {"keep", [](const u32 *v, int n) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, v, n); },
         psx_ws_is_cull_branch_keep_site},
        {"clip_edge", [](const u32 *v, int n) { gpu_ws_set_clip_edge_x_load_sites(v, n, 0); },
         psx_ws_is_cull_clip_edge_x_load_site},
        {"viewport_width", [](const u32 *v, int n) { gpu_ws_set_local_viewport_width_sites(v, n); },
         psx_ws_is_local_viewport_width_site},
        {"backdrop", [](const u32 *v, int n) { psx_ws_set_backdrop_sites(v, n); }, psx_ws_is_backdrop_site},
    };
    for (const auto &k : kinds) {
        k.set(s, 3);
        // Setting bit 29 turns 0x80040010 into its alias 0xA0040010, so the query has to fold
        // addresses just as the setter does.
        for (u32 pc : s)
            EXPECT_EQ(k.query(pc | 0x20000000u), 1) << k.name << " " << std::hex << pc;
        // Lies between the stored 0x80040000 and 0x80040010, so a search that settles for the
        // nearest entry would fail here.
        EXPECT_EQ(k.query(0x80040004u), 0) << k.name;
        // Emptying the list also keeps this kind from answering for the next one in the table.
        k.set(nullptr, 0);
        EXPECT_EQ(k.query(s[0]), 0) << k.name << " emptied";
    }
    // Unlike the cull setters above that return a stored count, this one returns the width in
    // effect; one site is passed and 320 comes back.
    EXPECT_EQ(gpu_ws_set_clip_edge_x_load_sites(s, 1, 0), 320) << "width 0 means 320";
    EXPECT_EQ(gpu_ws_set_clip_edge_x_load_sites(s, 1, 256), 256);
    EXPECT_EQ(psx_ws_clip_edge_width(), 256);
}

TEST_F(WidescreenSites, ShortListsHoldSixteen) {
    std::vector<u32> sites;
    // Twenty sites are offered in ascending order. The sixteenth, 0x8005003C, must be found and
    // the seventeenth, 0x80050040, must not.
    for (u32 i = 0; i < 20; ++i)
        sites.push_back(0x80050000u + 4 * i);
    psx_ws_set_backdrop_sites(sites.data(), 20);
    EXPECT_EQ(psx_ws_is_backdrop_site(sites[15]), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(sites[16]), 0);
}

TEST_F(WidescreenSites, PairedSitesStopFiringWhenTheCodeChanges) {
    // A paired record is an address plus the word expected there. Adding 1 to this word turns SLT
    // (function 0x2A) into SLTU (0x2B), a valid instruction that must still miss.
    const u32 site = 0x80060000u, word = slt(2, 4, 5);
    const i32 result = 5;
    gpu_ws_set_cull_keep_sites(&site, &word, &result, 1);
    wide(1);
    // Starts at a value that is neither 0 nor 1, so reading 1 afterwards proves that the call
    // wrote it.
    u32 r = 7;
    EXPECT_EQ(psx_ws_cull_keep_site(site, word, 0, &r), 1);
    EXPECT_EQ(r, 1u) << "a forced result of 5 is stored as 1";
    EXPECT_EQ(psx_ws_cull_keep_site(site, word + 1, 0, &r), 0) << "another instruction there is not the site";
    EXPECT_EQ(psx_ws_cull_keep_site(site + 4, word, 0, &r), 0);

    // The immediate is part of the match: at the same address a bound of -64 is the site, while
    // 0xFFC1, which is -63, is not.
    const u32 bound_word = addiu(3, 0, 0xFFC0);
    gpu_ws_set_signed_x_bound_sites(&site, &bound_word, 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0xA0060000u, bound_word), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(site, addiu(3, 0, 0xFFC1)), 0);
}

TEST_F(WidescreenSites, PairedListsAnswerWithTheFirstMatchInTheGivenOrder) {
    // Records 0 and 3 agree in address and word but force 1 and 0, so the order given decides.
    // Record 2 shares their address with another word, and would be lost if duplicates were
    // removed by address alone.
    const u32 sites[] = {0x80060010u, 0x80060000u, 0x80060010u, 0x80060010u};
    const u32 words[] = {slt(2, 4, 5), slt(2, 4, 5), slt(3, 4, 5), slt(2, 4, 5)};
    const i32 results[] = {1, 0, 0, 0};
    gpu_ws_set_cull_keep_sites(sites, words, results, 4);
    wide(1);
    u32 r = 9;
    // In these three calls the third argument is the opposite of the forced result, so merely
    // passing it through would fail.
    ASSERT_EQ(psx_ws_cull_keep_site(sites[0], words[0], 0, &r), 1);
    EXPECT_EQ(r, 1u) << "the first of two records for one site and word";
    ASSERT_EQ(psx_ws_cull_keep_site(sites[2], words[2], 1, &r), 1);
    EXPECT_EQ(r, 0u);
    ASSERT_EQ(psx_ws_cull_keep_site(sites[1], words[1], 1, &r), 1);
    EXPECT_EQ(r, 0u);
}

TEST_F(WidescreenSites, MaskedRejectCountOverTheCapIsRefused) {
    std::vector<u32> a(257, 0x80070000u), e(257, bne_zero(2)), m(257, 1u);
    for (u32 i = 0; i < 257; ++i)
        a[i] += 4 * i;
    // Stores a valid record for a[0] first, so that the refused call below has something to clear.
    ASSERT_EQ(gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), 1), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), 257), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "velkaroth: invalid masked reject site count 257\n");
    wide(1);
    // Had the earlier record survived, 2 & 1 would be 0 and the answer 0. Getting back the 1
    // passed as the last argument shows that a refusal empties the list.
    EXPECT_EQ(psx_ws_masked_reject_site(a[0], e[0], 2, 1), 1) << "nothing stored: the native decision";
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), 256), 1);
    EXPECT_EQ(psx_ws_masked_reject_site(a[255], e[255], 2, 1), 0) << "2 & mask 1 is 0: kept";
}

TEST_F(WidescreenSites, SxyEntriesOfAnotherKindUseNoSlot) {
    // The per-fold arrays hold four places for each entry whatever its count says. The second
    // entry therefore begins at index 4, which is fold address 0x80080010.
    const u32 counts[] = {5, 3};
    u32 folds[8], expect[8], regs[8];
    for (u32 i = 0; i < 8; ++i) {
        folds[i] = 0x80080000u + 4 * i;
        expect[i] = 0x01004024u + i;
        regs[i] = 2 + i;
    }
    const u32 consumer[] = {0x80080100u, 0x80080200u}, consumer_word[] = {0x11000003u, 0x11000004u};
    gpu_ws_set_sxy_cull_sites(counts, folds, expect, regs, consumer, consumer_word, 2);
    EXPECT_EQ(g_psx_ws_sxy_cull_n, 1) << "kind 5 is skipped";
    EXPECT_EQ(ws_sxy[0].consumer_site, 0x00080200u);
    // The accepted entry moves down to slot 0 but must still take its folds from its own block,
    // not from that of the skipped entry.
    EXPECT_EQ(ws_sxy[0].fold_site[0], 0x00080010u);
}

TEST_F(WidescreenSites, AspectConeDefaultsAndClamps) {
    const u32 site = 0x80090000u;
    // Null arrays select the defaults checked below. The numbers 70000, 300 and -4 lie outside
    // their ranges and must come out as 0xFFFF, 256 and 0.
    gpu_ws_set_aspect_cone(&site, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                           0x800A0000u, nullptr, 70000, 300, -4, nullptr, nullptr, nullptr);
    ASSERT_EQ(ws_cone.n, 1);
    EXPECT_EQ(ws_cone.rec[0].queue_guard, 1) << "an absent queue guard means guarded";
    EXPECT_EQ(ws_cone.rec[0].cosine, 0);
    EXPECT_EQ(ws_cone.forward_offset[0], 0u);
    EXPECT_EQ(ws_cone.forward_offset[1], 2u);
    EXPECT_EQ(ws_cone.forward_offset[2], 4u);
    EXPECT_EQ(ws_cone.object_type_offset, 0xFFFFu);
    EXPECT_EQ(ws_cone.hysteresis_pixels, 256);
    EXPECT_EQ(ws_cone.queue_reserve, 0);
}

TEST_F(WidescreenSites, ModNclipListsAreRefusedWhole) {
    const u32 zero_site = 0x800B0000u, zero_word = blez(2);
    const u32 sign_sites[] = {0x800B0010u, 0x800B0020u}, sign_words[] = {bltz(2), bgez(3)};
    ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(&zero_site, &zero_word, 1), 1);
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(sign_sites, sign_words, 2), 1);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(sign_sites[1], sign_words[1]), 1);
    EXPECT_EQ(ws_nclip_sign.rec[1].value, 1);

    // Each row breaks one rule. BLEZ of $zero is always taken, so it tests no computed value;
    // 0x10400003 is BEQ $2, $zero; and zero_site + 2 is not a multiple of 4.
    const struct {
        const char *what;
        u32 site, word;
        bool zero_list;
    } bad[] = {
        {"BLEZ of $zero", zero_site, blez(0), true},
        {"BGTZ in the zero list", zero_site, (7u << 26) | (2u << 21), true},
        {"misaligned", zero_site + 2, zero_word, true},
        {"BEQ in the sign list", sign_sites[0], 0x10400003u, false},
        {"BLEZ with rt set", sign_sites[0], blez(2) | (1u << 16), false},
    };
    for (const auto &b : bad) {
        // Both lists are refilled for each case because a refusal empties both. Without this, the
        // checks for n == 0 would pass from the second case on whatever the setter did.
        ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(&zero_site, &zero_word, 1), 1);
        ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(sign_sites, sign_words, 2), 1);
        ::testing::internal::CaptureStderr();
        const int stored = b.zero_list ? psx_mod_set_native_wide_nclip_zero_sites(&b.site, &b.word, 1)
                                       : psx_mod_set_native_wide_nclip_sites(&b.site, &b.word, 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(stored, 0) << b.what;
        EXPECT_NE(err.find("mod NCLIP sites refused"), std::string::npos) << b.what << ": " << err;
        // One setter was called, yet both lists must be empty: the zero and sign sites stand or
        // fall together.
        EXPECT_EQ(ws_nclip_zero.n, 0) << b.what << ": that mod's rescues are off";
        EXPECT_EQ(ws_nclip_sign.n, 0) << b.what;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(sign_sites, nullptr, 2), 0) << "missing instruction list";
    // The arrays hold two entries, so a count of 257 has to be refused before the entries are
    // read.
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(sign_sites, sign_words, 257), 0) << "over the cap";
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(sign_sites[0], sign_words[0]), 0)
        << "no sign sites";
    ::testing::internal::GetCapturedStderr();
}

TEST_F(WidescreenSites, ImmediateListsReplaceOnlyWhenGiven) {
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
    // Ten values for eight places: 256 and 1 to 7 are kept, 8 and 9 are dropped.
    const u32 w[] = {256, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    gpu_ws_set_cull_imms(w, 10, nullptr, 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(256), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(7), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(8), 0) << "eight kept";
    EXPECT_EQ(ws_is_cull_h_imm(224), 1) << "an absent list keeps the old one";
    // A list that is given but has a negative count still replaces the old one, with no entries:
    // 256 comes first in w and is not found.
    gpu_ws_set_cull_imms(nullptr, 0, w, -1);
    EXPECT_EQ(ws_is_cull_h_imm(256), 0);
}

TEST_F(WidescreenSites, TheInterpreterAsksOnlyWhileSitesAndAMarginCanExist) {
    EXPECT_EQ(g_psx_ws_sites_live, 0);
    const u32 site = 0x800C0000u;
    gpu_ws_set_cull_screen_x_sites(&site, 1);
    EXPECT_EQ(g_psx_ws_sites_live, 0) << "mode 0: no margin, no hooks";
    // The address lookup does not depend on the live flag; it already answers while the flag is 0.
    EXPECT_EQ(psx_ws_site_maybe(site), 1);
    EXPECT_EQ(psx_ws_site_maybe(site + 4), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(g_psx_ws_sites_live, 1);
    // Back to mode 0 first, so that the margin behind the next check can come from the override
    // alone.
    gpu_ws_configure(16, 9, 0, 0, 0);
    gpu_ws_set_margin_override(20);
    EXPECT_EQ(g_psx_ws_sites_live, 1) << "an override makes a margin in mode 0";
    // The override is still set here, so a margin without sites is not enough to keep the flag up.
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    EXPECT_EQ(g_psx_ws_sites_live, 0);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(g_psx_ws_sites_live, 1) << "automatic recognition needs no site";
}

} // namespace
