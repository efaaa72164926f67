// Texupload draw matching against the Python reference: packs whose names the reference spells
// from a VRAM image, tracked uploads, and tables of queries (each refusal, the semi-transparency
// preference, the order rule, a palette range and a palette mismatch, ambiguity, 65 parts and
// 257 candidates); then the caches: a repeated query is a hit, writes make it miss again, and
// no sequence of writes makes a cached answer differ from one computed afresh.
#include "textures_test_support.h"

namespace {

using namespace textest;

struct MatchPack {
    testsupport::TempDir tmp;
    std::vector<u16> vram = vram_image(11);
    PackPtr pack;
    std::string script; // the reference's matching script

    // Entries from case lines, each in a folder of its own so that entry ids follow the order.
    void build(const std::vector<std::string> &cases, const std::vector<std::array<u16, 4>> &uploads) {
        write_vram(tmp.path() / "vram.bin", vram);
        std::string text;
        for (const std::string &c : cases)
            text += c + "\n";
        spit(tmp.path() / "cases.txt", text);
        const auto names = lines(
            reference({"names", (tmp.path() / "vram.bin").string(), (tmp.path() / "cases.txt").string()}));
        ASSERT_EQ(names.size(), cases.size());
        for (size_t i = 0; i < names.size(); ++i) {
            char dir[32];
            std::snprintf(dir, sizeof dir, "e%04zu", i);
            spit(tmp.path() / "replacements" / dir / (names[i] + ".png"), plain_png(1, 1));
            script += "entry " + cases[i] + "\n";
        }
        pack = open_pack(tmp.path());
        for (const auto &u : uploads) {
            ASSERT_EQ(
                texupload_pack_track_upload(pack.get(), u[0], u[1], u[2], u[3], vram.data(), vram.size()), 1);
            script += "upload " + std::to_string(u[0]) + " " + std::to_string(u[1]) + " " +
                      std::to_string(u[2]) + " " + std::to_string(u[3]) + "\n";
        }
    }

    // The answers to the queries, in the reference's format.
    std::string ask(const std::vector<std::array<int, 10>> &queries) {
        std::string out;
        for (const auto &q : queries) {
            HdTextureDrawQuery d{u16(q[0]), u16(q[1]), u8(q[2]),  u8(q[3]),    u8(q[4]),   u8(q[5]),
                                 u8(q[6]),  u16(q[7]), u16(q[8]), vram.data(), vram.size()};
            TexuploadMatch parts[64];
            u32 n = 99;
            const int r = texupload_pack_match_parts(pack.get(), &d, q[9], parts, 64, &n);
            out += "result " + std::to_string(r) + "\n";
            EXPECT_EQ(n, r == 1 ? n : 0u);
            for (u32 i = 0; i < n; ++i) {
                const TexuploadMatch &m = parts[i];
                char line[128];
                std::snprintf(line, sizeof line, "%llu %d %d %u %u %d %d %u %u\n",
                              static_cast<unsigned long long>(m.entry_id), m.origin_x, m.origin_y, m.native_w,
                              m.native_h, m.part_x, m.part_y, m.part_w, m.part_h);
                out += line;
                EXPECT_STREQ(m.name, pack->entries[m.entry_id - 1].path.c_str());
            }
        }
        return out;
    }

    std::string expected(const std::vector<std::array<int, 10>> &queries) {
        std::string s = script;
        for (const auto &q : queries) {
            s += "query";
            for (int v : q)
                s += " " + std::to_string(v);
            s += "\n";
        }
        spit(tmp.path() / "match.txt", s);
        std::string out =
            reference(PSX_TEXTURES_TEXUPLOAD_REFERENCE,
                      {"match", (tmp.path() / "vram.bin").string(), (tmp.path() / "match.txt").string()});
        return out.empty() || out.back() == '\n' ? out : out + "\n";
    }
};

// page_x page_y format u_min u_max v_min v_max clut_x clut_y semi
using Q = std::array<int, 10>;

TEST(TexuploadMatch, QueriesAgreeWithReference) {
    MatchPack p;
    p.build(
        {
            "texupload P4 0 0 0 16 64 0 0 64 64 0 480 0 15",    // 1: the whole upload
            "texupload P4 1 0 0 16 64 0 0 64 64 0 480 0 15",    // 2: its semi-transparent twin
            "texupload P4 0 0 0 16 64 16 16 16 16 0 480 4 7",   // 3: a palette range
            "texpage P4 0 0 0 0 0 0 0 32 32 0 480 0 15",        // 4: a smaller texpage part
            "texupload P4 0 0 0 16 64 32 0 32 32 0 481 0 15",   // 5: another palette row
            "texupload C16 0 512 0 32 32 0 0 32 32 0 0 0 0",    // 6
            "texupload P8 0 128 0 32 32 0 0 64 32 0 482 0 255", // 7: made ambiguous by 8
            "texupload P8 0 128 0 32 32 0 0 64 32 0 482 0 255", // 8
            "texpage C16 0 768 256 0 0 16 16 32 32 0 0 0 0",    // 9: a texpage part at page 768, 256
        },
        {{0, 0, 16, 64}, {512, 0, 32, 32}, {128, 0, 32, 32}});
    const std::vector<Q> queries = {
        {0, 0, 0, 0, 63, 0, 63, 0, 480, 0},     // texpage first, then 1 (not 2), 3; not 5
        {0, 0, 0, 0, 63, 0, 63, 0, 480, 1},     // the semi-transparent twin instead
        {0, 0, 0, 40, 50, 40, 50, 0, 480, 0},   // only the whole upload reaches there
        {0, 0, 0, 0, 63, 0, 63, 0, 481, 0},     // only 5's palette agrees
        {0, 0, 0, 0, 63, 0, 63, 8, 480, 0},     // palette x not a multiple of 16
        {0, 0, 0, 0, 63, 0, 63, 0, 512, 0},     // palette below VRAM
        {0, 0, 0, 20, 60, 70, 80, 0, 480, 0},   // below the upload
        {512, 0, 2, 5, 40, 3, 30, 0, 0, 0},     // 15-bit
        {128, 0, 1, 0, 63, 0, 31, 0, 482, 0},   // ambiguous
        {768, 256, 2, 0, 255, 0, 255, 0, 0, 0}, // 15-bit page reaching column 1023
        {768, 256, 2, 20, 20, 20, 20, 0, 0, 1},
        {0, 128, 0, 0, 63, 0, 63, 0, 480, 0},     // refusals: page y 128
        {1000, 0, 0, 0, 63, 0, 63, 0, 480, 0},    // page x 1000
        {832, 0, 2, 0, 10, 0, 10, 0, 0, 0},       // a 15-bit page at 832 leaves VRAM
        {0, 0, 3, 0, 63, 0, 63, 0, 480, 0},       // format 3
        {0, 0, 0, 9, 8, 0, 63, 0, 480, 0},        // u_max below u_min
        {0, 0, 0, 0, 63, 9, 8, 0, 480, 0},        // v_max below v_min
        {960, 256, 0, 0, 255, 0, 255, 0, 480, 0}, // a 4-bit page at 960 covers 960..1023: valid
        {1024, 0, 0, 0, 3, 0, 3, 0, 480, 0},
    };
    EXPECT_EQ(p.ask(queries), p.expected(queries));
    // The refusals never cache anything, the rest do.
    EXPECT_EQ(p.pack->fast_match_misses, 12u);

    // match_draw: one part over the whole box, several, none.
    HdTextureDrawQuery d{0, 0, 0, 40, 50, 40, 50, 0, 480, p.vram.data(), p.vram.size()};
    TexuploadMatch m{};
    EXPECT_EQ(texupload_pack_match_draw(p.pack.get(), &d, 0, &m), 1);
    EXPECT_EQ(m.entry_id, 1u);
    d.u_min = 0, d.u_max = 20, d.v_min = 0, d.v_max = 20;
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &d, &m), 2)
        << "the texpage part and the whole upload";
    d.u_min = 0, d.u_max = 40;
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &d, &m), 1) << "only the whole upload spans 0..40";
    d.clut_y = 481, d.u_min = 0, d.u_max = 63, d.v_min = 0, d.v_max = 63;
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &d, &m), 0) << "5 covers a part of the box only";
    EXPECT_EQ(m.entry_id, 0u);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), nullptr, &m), -1);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &d, nullptr), -1);
    u32 n = 0;
    EXPECT_EQ(texupload_pack_match_parts(p.pack.get(), &d, 0, nullptr, 1, &n), -1);
    EXPECT_EQ(texupload_pack_match_parts(p.pack.get(), &d, 0, nullptr, 0, nullptr), -1);
    d.clut_y = 480;
    EXPECT_EQ(texupload_pack_match_parts(p.pack.get(), &d, 0, &m, 1, &n), -1) << "three parts, room for one";
    EXPECT_EQ(n, 0u);
}

// 65 parts are too many to paint; 257 candidates exceed the candidate budget, noted once.
TEST(TexuploadMatch, PartAndCandidateBudgets) {
    struct Case {
        int entries;
        int result;
        u64 notes;
    } cases[] = {{64, 1, 0}, {65, -1, 0}, {257, -1, 1}};
    for (const Case &c : cases) {
        MatchPack p;
        std::vector<std::string> entries;
        for (int i = 0; i < c.entries; ++i)
            entries.push_back("texupload C16 0 256 0 32 32 " + std::to_string(i % 32) + " " +
                              std::to_string(i / 32) + " 1 1 0 0 0 0");
        p.build(entries, {{256, 0, 32, 32}});
        const std::vector<Q> queries = {{256, 0, 2, 0, 31, 0, 31, 0, 0, 0},
                                        {256, 0, 2, 0, 30, 0, 31, 0, 0, 0}};
        const std::string got = p.ask(queries);
        EXPECT_EQ(got, p.expected(queries)) << c.entries;
        EXPECT_EQ(lines(got)[0], "result " + std::to_string(c.result));
        TexuploadPackInfo info{};
        texupload_pack_get_info(p.pack.get(), &info);
        EXPECT_EQ(info.note_count, c.notes) << "the budget is noted once per pack";
        EXPECT_EQ(info_text(p.pack.get()).find("page candidate geometry/hash budget exceeded") !=
                      std::string::npos,
                  c.notes == 1);
    }
}

// A repeated query is answered from the cache; a fill over the texture, or a write into a page
// a texpage part was read from, makes it miss and answer anew.
TEST(TexuploadMatch, CacheHitsAndInvalidation) {
    MatchPack p;
    p.build({"texupload P4 0 0 0 16 64 0 0 64 64 0 480 0 15", "texpage C16 0 64 0 0 0 16 16 32 32 0 0 0 0"},
            {{0, 0, 16, 64}});
    HdTextureDrawQuery q{0, 0, 0, 0, 63, 0, 63, 0, 480, p.vram.data(), p.vram.size()};
    HdTextureDrawQuery page{64, 0, 2, 16, 47, 16, 47, 0, 0, p.vram.data(), p.vram.size()};
    TexuploadMatch m{};
    ASSERT_EQ(texupload_pack_match_for_test(p.pack.get(), &q, &m), 1);
    ASSERT_EQ(texupload_pack_match_for_test(p.pack.get(), &page, &m), 1);
    EXPECT_EQ(p.pack->fast_match_misses, 2u);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &q, &m), 1);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &page, &m), 1);
    EXPECT_EQ(p.pack->fast_match_hits, 2u);
    EXPECT_EQ(m.entry_id, 2u);

    // A palette write into the cached palette's band: the 4-bit query misses and answers anew.
    p.vram[480 * 1024 + 5] ^= 1;
    texupload_pack_invalidate(p.pack.get(), 5, 480, 1, 1);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &q, &m), 0);
    p.vram[480 * 1024 + 5] ^= 1;
    texupload_pack_invalidate(p.pack.get(), 5, 480, 1, 1);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &q, &m), 1);
    EXPECT_EQ(p.pack->fast_match_misses, 4u);
    // A write into the texpage part's texels (no upload there) bumps the page: no match now.
    p.vram[20 * 1024 + 64 + 20] ^= 1;
    texupload_pack_invalidate(p.pack.get(), 84, 20, 1, 1);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &page, &m), 0);
    p.vram[20 * 1024 + 64 + 20] ^= 1;
    texupload_pack_invalidate(p.pack.get(), 84, 20, 1, 1);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &page, &m), 1);
    // A palette write elsewhere changes nothing cached.
    const u64 misses = p.pack->fast_match_misses;
    EXPECT_EQ(texupload_pack_invalidate(p.pack.get(), 600, 490, 4, 4), 0);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &q, &m), 1);
    EXPECT_EQ(p.pack->fast_match_misses, misses);
    // A fill over the texture drops its upload: the texture no longer matches.
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 16; ++x)
            p.vram[y * 1024 + x] = 0;
    texupload_pack_invalidate(p.pack.get(), 0, 0, 16, 64);
    EXPECT_EQ(texupload_pack_match_for_test(p.pack.get(), &q, &m), 0);
    EXPECT_TRUE(p.pack->uploads.empty());
}

// Page groups spanning one to four page columns of 15-bit and 8-bit pages that share columns;
// writes that break and restore their texels, or land beside them. After every write each
// query answers as a second pack over the same folder does with every cache dropped first.
TEST(TexuploadMatch, CachedAnswersEqualFreshOnes) {
    MatchPack p;
    p.build(
        {
            "texpage C16 0 0 0 0 0 10 10 20 20 0 0 0 0",      // page column 0
            "texpage C16 0 0 0 0 0 60 5 10 10 0 0 0 0",       // columns 0 and 1
            "texpage C16 0 0 0 0 0 120 40 100 30 0 0 0 0",    // 1 to 3
            "texpage C16 0 0 0 0 0 0 100 256 8 0 0 0 0",      // all four
            "texpage C16 0 0 0 0 0 200 200 50 50 0 0 0 0",    // 3
            "texpage P8 0 128 0 0 0 100 0 60 20 0 480 0 255", // halfwords 178..207: columns 2 and 3
            "texpage P8 0 128 0 0 0 0 60 256 4 0 480 3 9",    // halfwords 128..255
        },
        {});
    PackPtr fresh = open_pack(p.tmp.path());
    const std::vector<Q> queries = {
        {0, 0, 2, 0, 255, 0, 255, 0, 0, 0},     {0, 0, 2, 50, 140, 0, 60, 0, 0, 0},
        {0, 0, 2, 190, 255, 180, 255, 0, 0, 0}, {128, 0, 1, 0, 255, 0, 255, 0, 480, 0},
        {128, 0, 1, 90, 170, 0, 30, 0, 480, 0},
    };
    const auto answers = [&](TexuploadPack *pack, bool drop) {
        std::string out;
        for (const Q &q : queries) {
            if (drop) {
                pack->clear_caches();
                ++pack->fast_match_generation;
            }
            HdTextureDrawQuery d{u16(q[0]), u16(q[1]), u8(q[2]),  u8(q[3]),      u8(q[4]),     u8(q[5]),
                                 u8(q[6]),  u16(q[7]), u16(q[8]), p.vram.data(), p.vram.size()};
            TexuploadMatch parts[64];
            u32 n = 0;
            out += std::to_string(texupload_pack_match_parts(pack, &d, 0, parts, 64, &n)) + ":";
            for (u32 i = 0; i < n; ++i)
                out += " " + std::to_string(parts[i].entry_id) + "@" + std::to_string(parts[i].part_x) + "," +
                       std::to_string(parts[i].part_y) + "+" + std::to_string(parts[i].part_w) + "x" +
                       std::to_string(parts[i].part_h);
            out += "\n";
        }
        return out;
    };
    const std::string first = answers(p.pack.get(), false);
    ASSERT_EQ(first, answers(fresh.get(), true));
    EXPECT_NE(first.find(" 7@"), std::string::npos) << "every entry matches before the writes:\n" << first;

    // Each write flips a texel's bit and half the time puts it back at once; positions come from
    // a fixed generator, inside the groups, beside them and in the palette row.
    std::vector<std::array<u32, 2>> flipped;
    u32 seed = 12345, misses = 0;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int step = 0; step < 300; ++step) {
        u32 x = next() % 272, y = next() % 272;
        if (step % 17 == 0) x = next() % 16, y = 480;
        if (!flipped.empty() && next() % 2) {
            x = flipped.back()[0], y = flipped.back()[1];
            flipped.pop_back();
        } else {
            flipped.push_back({x, y});
        }
        p.vram[y * 1024 + x] ^= 0x0401;
        texupload_pack_invalidate(p.pack.get(), u16(x), u16(y), 1, 1);
        texupload_pack_invalidate(fresh.get(), u16(x), u16(y), 1, 1);
        const u64 before = p.pack->fast_match_misses;
        ASSERT_EQ(answers(p.pack.get(), false), answers(fresh.get(), true)) << "step " << step;
        misses += u32(p.pack->fast_match_misses - before);
    }
    EXPECT_GT(p.pack->fast_match_hits, 0u) << "some queries stayed cached";
    EXPECT_GT(misses, 0u);
    while (!flipped.empty()) {
        const auto [x, y] = flipped.back();
        flipped.pop_back();
        p.vram[y * 1024 + x] ^= 0x0401;
        texupload_pack_invalidate(p.pack.get(), u16(x), u16(y), 1, 1);
    }
    EXPECT_EQ(answers(p.pack.get(), false), first) << "every texel restored: the first answers again";
}

} // namespace
