// VRAM glyph patches through the real GPU model's CPU-to-VRAM uploads, and the report of every
// sub-command, each text parsed by Python's json module: member order, escaping, the cut rules
// with small buffers, and the lists of captured texts.
#include "xlate_test_support.h"

#include "gpu.h"

namespace {

using namespace xlt;

// A GP0 CPU-to-VRAM upload of w x h pixels at (x, y).
void upload(int x, int y, int w, int h, const std::vector<u16> &px) {
    // Opens the transfer with the command word, the corner and the size, y and h in the high
    // halves. The words that follow are taken as pixels, so px has to hold w times h of them.
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(u32(y) << 16 | u32(x));
    gpu_write_gp0(u32(h) << 16 | u32(w));
    // Each word carries two pixels, the earlier one in its low half. An odd count, such as the 15
    // pixels of the first test, leaves a zero in the last high half.
    for (size_t i = 0; i < px.size(); i += 2)
        gpu_write_gp0(px[i] | u32(i + 1 < px.size() ? px[i + 1] : 0) << 16);
}

std::vector<u16> vram(int x, int y, int n) {
    std::vector<u16> out;
    for (int i = 0; i < n; ++i)
        out.push_back(gpu_vram_peek(x + i, y));
    return out;
}

// Both patches lie on row 16, at columns 16-17 and 30-31, so one upload can hold the first whole
// and split the second. Each pixel has two equal bytes, so the expected values do not depend on
// the byte order of the hex.
const char *const kPatches = R"(
[[vram_patch]]
x = 16
y = 16
w = 2
h = 1
src_hex = "11112222"
en_hex = "33334444"
[[vram_patch]]
x = 30
y = 16
w = 2
h = 1
src_hex = "55556666"
en_hex = "77778888"
)";

class Vram : public Fixture {
  protected:
    Game g;
    void SetUp() override {
        Fixture::SetUp();
        gpu_init();
        // The table has to be in the folder before init loads it.
        g.table("a.toml", kPatches);
        g.init();
    }
};

TEST_F(Vram, AnUploadPatchesWhatLiesWhollyInsideIt) {
    // Puts the second patch's last source pixel at column 31 ahead of time, so its whole source
    // ends up in VRAM without any one upload having held it.
    upload(31, 16, 1, 1, {0x6666});
    std::vector<u16> row(15, 0);
    row[0] = 0x1111, row[1] = 0x2222, row[14] = 0x5555; // the second patch's first column only
    upload(16, 16, 15, 1, row);
    EXPECT_EQ(vram(16, 16, 2), (std::vector<u16>{0x3333, 0x4444}));
    // The upload covered columns 16 to 30. Column 31 lay outside it, so the second patch stays off
    // although both of its pixels now match.
    EXPECT_EQ(vram(30, 16, 2), (std::vector<u16>{0x5555, 0x6666}));
    // Asking for this report also runs a pass over VRAM. Only the second patch still finds its
    // source, hence applied_now 1; the first patch's count comes from the upload.
    EXPECT_EQ(report("vpatch"),
              "{\"applied_now\":1,\"patches\":[{\"x\":16,\"y\":16,\"w\":2,\"h\":1,\"applied\":1},"
              "{\"x\":30,\"y\":16,\"w\":2,\"h\":1,\"applied\":1}]}");
    EXPECT_EQ(vram(30, 16, 2), (std::vector<u16>{0x7777, 0x8888})) << "forced: regardless of rectangles";
    EXPECT_EQ(report("vpatch").rfind("{\"applied_now\":0,", 0), 0u) << "the pixels no longer match";
    upload(16, 16, 2, 1, {0x1111, 0x2222}); // the source comes back with the next upload
    EXPECT_EQ(vram(16, 16, 2), (std::vector<u16>{0x3333, 0x4444}));
    // Counts the two uploads that brought the source; the forced passes in between found this
    // patch already replaced and added nothing.
    EXPECT_EQ(d::g_vram_patches[0].applied, 2u);
}

TEST_F(Vram, LanguageOffAppliesNothing) {
    // SetUp loaded the tables with "en", so this switches translation off after a normal load.
    text_xlate_set_language("off");
    upload(16, 16, 2, 1, {0x1111, 0x2222});
    EXPECT_EQ(vram(16, 16, 2), (std::vector<u16>{0x1111, 0x2222}));
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
    EXPECT_EQ(vram(16, 16, 2), (std::vector<u16>{0x1111, 0x2222}));
}

// SetUp leaves g.init() to the tests, because each one first sets its switches and writes its
// tables.
class Report : public Fixture {
  protected:
    CPUState ctx{};
    Game g;
    void SetUp() override {
        Fixture::SetUp();
        gpu_init(); // the forced VRAM pass reads VRAM
    }
    // The text at addr passed as a0 with capture on.
    void see(u32 addr, const std::vector<u8> &text) {
        poke(addr, text);
        // In the MIPS convention registers 29, 31 and 4 are sp, ra and a0. The values of ra and of
        // the dispatched address come back in the reports as "ra" and "pc".
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0x80011110u;
        ctx.gpr[4] = addr;
        text_xlate_on_dispatch(&ctx, 0x80012340u);
    }
};

const std::vector<u8> kAiu{0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
// Six text bytes, then a terminator that is reported apart as "term". That is why len is 6 and the
// hashes below take only 6 bytes.
const std::vector<u8> kKaki{0x82, 0xA9, 0x82, 0xAB, 0x82, 0xAD, 0xFF, 0xFF};

TEST_F(Report, EverySubCommandIsJsonWithItsMembersInOrder) {
    ::setenv("PSX_LANG", "q\"b\\s\x01", 1); // a language code of any text is escaped where reported
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    g.table("a.toml", std::string(kPatches) + R"(
[[entry]]
src_hex = "82a082a282a4"
en = "Ok"
[[glyph_label]]
addr = 0x80060000
src_hex = "8341"
en = "say \"hi\" \\ \u0007"
width = 4
)");
    // init passes "en", yet the stats below show the text of PSX_LANG: the environment wins over
    // the argument.
    g.init();
    see(0x80100001u, kAiu);
    see(0x80100101u, kKaki);
    // The checks below go by position in this list. stats runs before the vpatch pass, and reload
    // comes last so that the other texts describe the first load.
    const std::vector<const char *> subs{"stats", nullptr, "glyph",   "vpatch",
                                         "todo",  "",      "unknown", "reload"};
    std::vector<std::string> texts;
    for (const char *s : subs)
        texts.push_back(report(s));
    // Two calls give one hit, since only the first text has an entry. The label is pending because
    // guest RAM at its address holds zeros, not 8341.
    const std::string stats =
        "{\"lang\":\"q\\\"b\\\\s\\u0001\",\"apply\":true,\"capture\":true,\"table_entries\":1,\"distinct_"
        "captured\":2,"
        "\"calls\":2,\"hits\":1,\"glyph_labels\":1,\"glyph_patched\":0,\"glyph_pending\":1,\"vram_patches\":"
        "2,"
        "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}";
    EXPECT_EQ(texts[0], stats);
    EXPECT_EQ(texts[1], stats) << "no sub-command is stats";
    EXPECT_EQ(
        texts[2],
        "[{\"addr\":\"80060000\",\"width\":4,\"patched\":false,\"en\":\"say \\\"hi\\\" \\\\ \\u0007\"}]");
    const u64 aiu = d::fnv1a(kAiu.data(), kAiu.size()), kaki = d::fnv1a(kKaki.data(), 6);
    char want_kaki[256];
    std::snprintf(
        want_kaki, sizeof want_kaki,
        "{\"hash\":\"%016llx\",\"addr\":\"80100101\",\"pc\":\"80012340\",\"ra\":\"80011110\",\"len\":6,"
        "\"count\":1,\"term\":\"ffff\",\"xl\":false,\"hex\":\"82a982ab82ad\"}",
        static_cast<unsigned long long>(kaki));
    EXPECT_EQ(texts[4], std::string("[") + want_kaki + "]") << "todo: only what the table lacks";
    // The full list is searched, not compared whole, so the order of its two texts is left open.
    EXPECT_NE(texts[5].find(want_kaki), std::string::npos);
    char aiu_hash[20];
    std::snprintf(aiu_hash, sizeof aiu_hash, "%016llx", static_cast<unsigned long long>(aiu));
    EXPECT_NE(texts[5].find(std::string("{\"hash\":\"") + aiu_hash + "\""), std::string::npos);
    EXPECT_EQ(texts[6], texts[5]) << "any other sub-command lists every captured text";
    EXPECT_EQ(texts[7], "{\"reloaded\":true,\"entries\":1}");

    // Python sorts the members, so "apply" leads here where "lang" led in the report. One invalid
    // text empties the whole result, hence the ASSERT before any indexing.
    const std::vector<std::string> parsed = json_round_trip(texts);
    ASSERT_EQ(parsed.size(), texts.size());
    EXPECT_EQ(parsed[0].rfind("{\"apply\":true,\"calls\":2,\"capture\":true,", 0), 0u) << parsed[0];
    EXPECT_NE(parsed[0].find("\"lang\":\"q\\\"b\\\\s\\u0001\""), std::string::npos) << parsed[0];
    EXPECT_NE(parsed[2].find("\"en\":\"say \\\"hi\\\" \\\\ \\u0007\""), std::string::npos) << parsed[2];
}

TEST_F(Report, TodoShrinksWhenAReloadAddsEntries) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    g.table("a.toml", "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Ok\"\n");
    g.init();
    see(0x80100001u, kAiu);
    see(0x80100101u, kKaki);
    // The same text again raises its count to 2 and adds no item.
    see(0x80100101u, kKaki);
    const std::string todo = report("todo");
    // Equal first and last positions mean at most one "hash"; the next check rules out none.
    EXPECT_EQ(todo.find("\"hash\""), todo.rfind("\"hash\"")) << "one text lacks a translation: " << todo;
    EXPECT_NE(todo.find("\"len\":6,\"count\":2,\"term\":\"ffff\""), std::string::npos) << todo;
    EXPECT_EQ(json_round_trip({todo}).size(), 1u);
    g.table("b.toml", "[[entry]]\nsrc_hex = \"82a982ab82ad\"\nen = \"Ka\"\nterm = \"ffff\"\n");
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":2}");
    EXPECT_EQ(report("todo"), "[]");
    EXPECT_EQ(d::g_inv.size(), 2u) << "captures outlive reloads";
    EXPECT_EQ(d::g_inv.at(d::fnv1a(kKaki.data(), 6)).count, 2u);
}

// Small buffers: lists end early and stay closed; a text that does not fit is cut and counted whole.
TEST_F(Report, CutRulesKeepEveryListValid) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    std::string tables;
    for (int i = 0; i < 40; ++i) {
        char row[256];
        std::snprintf(row, sizeof row,
                      "[[glyph_label]]\naddr = %u\nsrc_hex = \"41\"\nen = \"label %d\"\n"
                      "[[vram_patch]]\nx = %d\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"1111\"\n",
                      0x80060000u + u32(i) * 16, i, i);
        tables += row;
    }
    tables +=
        "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"41\"\nen = \"" + std::string(3000, 'x') + "\"\n";
    g.table("a.toml", tables);
    g.init();
    // Only the second byte varies, from A0 to BD, which makes 30 distinct texts.
    for (u32 i = 0; i < 30; ++i)
        see(0x80100001u + i * 0x20, {0x82, static_cast<u8>(0xA0 + i), 0x82, 0xA2, 0x82, 0xA4});
    ASSERT_EQ(d::g_inv.size(), 30u);
    std::vector<std::string> texts; // every list that fitted, parsed at once
    for (const int size : {1, 2, 100, 300, 700, 1000, 1600, 2600, 4000, 9000}) {
        SCOPED_TRACE(size);
        for (const char *sub : {"glyph", "vpatch", "all"}) {
            std::vector<char> buf(static_cast<size_t>(size));
            const int n = text_xlate_debug_json(sub, buf.data(), size);
            const std::string text = buf.data();
            // As with snprintf, n is the uncut length without the final zero, so n equal to size
            // already means a cut.
            if (static_cast<size_t>(n) >= static_cast<size_t>(size)) {
                // too small for even an empty list's frame: cut, and the whole length told
                EXPECT_LT(size, 100) << sub;
                EXPECT_EQ(text.size(), static_cast<size_t>(size - 1)) << sub;
                continue;
            }
            EXPECT_EQ(static_cast<size_t>(n), text.size()) << sub;
            EXPECT_EQ(text.back(), *sub == 'v' ? '}' : ']') << sub;
            texts.push_back(text);
        }
    }
    // Ten sizes times three lists make 30; sizes 1 and 2 are cut for all three, which leaves 24.
    EXPECT_EQ(texts.size(), 24u);
    EXPECT_EQ(json_round_trip(texts).size(), texts.size());
    // the long label never fits a small buffer: the list ends before it
    EXPECT_EQ(report("glyph", 4000).find("xxx"), std::string::npos);
    // The 40 short labels take about 60 characters each, some 2,400 together, and the long one
    // over 3,000: too much for 4,000 but within 8,000.
    EXPECT_NE(report("glyph", 8000).find(std::string(3000, 'x')), std::string::npos);
    char tiny[16];
    const int whole = text_xlate_debug_json("stats", tiny, sizeof tiny);
    EXPECT_EQ(static_cast<size_t>(whole), report("stats").size());
    EXPECT_EQ(std::string(tiny), report("stats").substr(0, 15));
    // Without a buffer or any room the result is 0, not the length that would be needed.
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", tiny, 0), 0);
}

} // namespace
