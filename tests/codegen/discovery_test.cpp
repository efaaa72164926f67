// Function and block discovery: symbols, call targets, jump tables found through relocations,
// return addresses, inner entries, state-restoring routines, the dispatch records derived from
// them, and the refusal of code that does not decode.
#include "fixture.h"

#include "discover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace codegen;

namespace {

class FlowFixture : public ::testing::Test {
protected:
    void SetUp() override { load_codegen_fixture("flow", m_img, m_prog); }
    const Record *record(uint32_t pc) const
    {
        for (const Record &r : m_prog.records)
            if (r.pc == pc)
                return &r;
        return nullptr;
    }
    Image m_img;
    Program m_prog;
};

TEST_F(FlowFixture, FunctionsAndInnerEntries)
{
    struct Expect {
        uint32_t entry, end;
        std::vector<uint32_t> inner;
        bool restores;
    } const expect[] = {
        {0x80010000, 0x8001001C, {}, false},           // start
        {0x8001001C, 0x80010050, {}, false},           // caller
        {0x80010050, 0x80010058, {}, false},           // leaf
        {0x80010058, 0x8001009C, {}, false},           // switcher
        {0x8001009C, 0x800100B4, {}, false},           // countdown
        {0x800100B4, 0x800100D0, {0x800100B8}, false}, // multi, called at .Linner
        {0x800100D0, 0x800100D8, {}, false},           // fallthru
        {0x800100D8, 0x800100E0, {}, false},           // next_fn
        {0x800100E0, 0x800100F4, {}, true},            // restore
        {0x800100F4, 0x80010104, {}, false},           // dsjump
    };
    ASSERT_EQ(m_prog.funcs.size(), std::size(expect));
    for (size_t i = 0; i < std::size(expect); ++i) {
        const Function &f = m_prog.funcs[i];
        EXPECT_EQ(f.entry, expect[i].entry) << i;
        EXPECT_EQ(f.end, expect[i].end) << std::hex << f.entry;
        EXPECT_EQ(f.inner, expect[i].inner) << std::hex << f.entry;
        EXPECT_EQ(f.restores_state, expect[i].restores) << std::hex << f.entry;
    }
    EXPECT_EQ(m_prog.funcs[1].symbol, "caller");
}

// Each dispatchable address, what answers it and why it is a block start.
TEST_F(FlowFixture, RecordsForLabels)
{
    struct Expect {
        uint32_t pc, resume, body;
    } const expect[] = {
        {0x8001000C, 0x8001000C, 0x80010000}, // after jal caller
        {0x8001002C, 0x8001002C, 0x8001001C}, // after jal leaf
        {0x8001003C, 0x8001003C, 0x8001001C}, // after jalr ra, t9
        {0x80010044, 0x80010044, 0x8001001C}, // after jalr t9, t9
        {0x80010064, 0x80010064, 0x80010058}, // not-taken edge of the range check
        {0x8001007C, 0x8001007C, 0x80010058}, // jump table, through R_MIPS_32 only
        {0x80010084, 0x80010084, 0x80010058},
        {0x8001008C, 0x8001008C, 0x80010058},
        {0x800100A0, 0x800100A0, 0x8001009C}, // loop head
        {0x800100B8, 0, 0x800100B8},          // inner entry: its own stub
        {0x800100C4, 0x800100C4, 0x800100B8}, // labels in the alias region name the first stub
        {0x800100C8, 0x800100C8, 0x800100B8},
        {0x800100D8, 0, 0x800100D8},
        {0x800100F8, 0x800100F8, 0x800100F4}, // a branch target that is its own delay slot
        {0x800100FC, 0x800100FC, 0x800100F4},
    };
    for (const Expect &e : expect) {
        const Record *r = record(e.pc);
        ASSERT_NE(r, nullptr) << std::hex << e.pc;
        EXPECT_EQ(r->resume_pc, e.resume) << std::hex << e.pc;
        EXPECT_EQ(r->body, e.body) << std::hex << e.pc;
    }
    for (uint32_t a : {0x8001007Cu, 0x80010084u, 0x8001008Cu})
        EXPECT_TRUE(m_img.taken.count(a)) << std::hex << a;
    EXPECT_TRUE(m_img.taken.count(0x80010050)) << "la of leaf through HI16/LO16";
    // The delay slot of a jump is no block start, nor is the padding after the last return.
    EXPECT_EQ(record(0x80010028), nullptr);
    EXPECT_EQ(record(0x80010104), nullptr);
}

TEST_F(FlowFixture, RecordsAreSortedUniqueAndInsideTheirRange)
{
    for (size_t i = 0; i < m_prog.records.size(); ++i) {
        const Record &r = m_prog.records[i];
        if (i) {
            EXPECT_LT(m_prog.records[i - 1].pc, r.pc);
        }
        EXPECT_TRUE(r.resume_pc == 0 || r.resume_pc == r.pc);
        const Function &f = m_prog.funcs.at(r.range);
        EXPECT_GE(r.pc, f.entry);
        EXPECT_LT(r.pc, f.end);
    }
}

// Images built in code: words at 0x80010000 with one function symbol.
Image words_image(std::initializer_list<uint32_t> words)
{
    Image img;
    Segment s;
    s.addr = 0x80010000;
    s.code = true;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k)
            s.bytes.push_back((uint8_t)(w >> (8 * k)));
    img.segments.push_back(s);
    img.functions.push_back({0x80010000, 0, "f"});
    img.entry = 0x80010000;
    return img;
}

TEST(CodegenDiscovery, RefusesCodeThatDoesNotDecode)
{
    struct Case {
        Image img;
        const char *message;
    } const cases[] = {
        {words_image({0x24020001, 0x44000000, 0x03E00008, 0}), "cannot decode instruction 0x44000000 at 0x80010004"},
        {words_image({0x03E00008, 0x10000002, 0}), "transfer in the delay slot at 0x80010004"},
        {words_image({0x03E00008}), "code at 0x80010004 lies outside the image"},
    };
    for (const Case &c : cases) {
        Program prog;
        std::string err;
        EXPECT_FALSE(analyse(c.img, AnalysisOptions{}, prog, err));
        EXPECT_EQ(err, c.message);
    }
}

// A PS-X EXE of the given text, loaded and run from 0x80010000.
std::vector<uint8_t> psx_exe(const std::vector<uint8_t> &text)
{
    uint8_t head[0x800] = {};
    memcpy(head, "PS-X EXE", 8);
    auto put = [&](size_t at, uint32_t v) { memcpy(head + at, &v, 4); };
    put(0x10, 0x80010000);
    put(0x18, 0x80010000);
    put(0x1C, (uint32_t)text.size());
    std::vector<uint8_t> exe(head, head + sizeof head);
    exe.resize(sizeof head + text.size());
    std::copy(text.begin(), text.end(), exe.begin() + sizeof head);
    return exe;
}

TEST(CodegenDiscovery, PsxExeWithFunctionList)
{
    // jal 0x80010010; nop; jr ra; nop | 0x80010010: jr ra; addiu v0, zero, 1
    const uint32_t code[] = {0x0C004004, 0, 0x03E00008, 0, 0x03E00008, 0x24020001};
    const std::vector<uint8_t> exe = psx_exe(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(code), reinterpret_cast<const uint8_t *>(code) + sizeof code));

    Image img;
    std::string err;
    ASSERT_TRUE(load_psx_exe(exe, img, err)) << err;
    ASSERT_TRUE(load_function_list("# entry point\n80010000 10 main\nlabel 80010008\n", img, err)) << err;
    Program prog;
    ASSERT_TRUE(analyse(img, AnalysisOptions{}, prog, err)) << err;
    ASSERT_EQ(prog.funcs.size(), 2u); // main from the list, the callee from the JAL
    EXPECT_EQ(prog.funcs[0].end, 0x80010010u);
    EXPECT_EQ(prog.funcs[1].entry, 0x80010010u);
    EXPECT_TRUE(prog.block_starts.count(0x80010008));

    struct Bad {
        const char *list;
        const char *message;
    } const bad[] = {
        {"8001000G\n", "function list line 1: bad address '8001000G'"},
        {"\n80010002 main\n", "function list line 2: bad address '80010002'"},
    };
    for (const Bad &b : bad) {
        Image other;
        EXPECT_FALSE(load_function_list(b.list, other, err));
        EXPECT_EQ(err, b.message);
    }
    std::vector<uint8_t> short_exe(exe.begin(), exe.end() - 4);
    EXPECT_FALSE(load_psx_exe(short_exe, img, err));
}

// nosym.S read from its bytes alone: discovery finds every function from the entry point (a
// call, a call through a register, a kept pointer, a jump table's targets), leaves the data in the
// text alone, and counts the one word on a path that is no instruction; the analysis then takes
// the image, with the words that are not code as stops for the interpreter.
TEST(CodegenDiscovery, AnImageWithoutSymbols)
{
    std::vector<uint8_t> bin;
    std::string err;
    ASSERT_TRUE(read_file(std::string(CODEGEN_FIXTURE_DIR) + "/nosym.bin", bin, err)) << err;
    Image img;
    ASSERT_TRUE(load_psx_exe(psx_exe(bin), img, err)) << err;
    ASSERT_TRUE(img.functions.empty());

    std::set<uint32_t> code;
    DiscoveryReport rep;
    discover(img, {img.entry}, code, rep);
    // start, leaf, via_pointer (called through t0), switch, its three cases, later (a pointer
    // below the known code that flows cleanly); junk (a pointer into data) is refused.
    struct Want {
        uint32_t addr, size;
    } const want[] = {
        {0x80010000, 0x38}, {0x80010040, 8}, {0x80010048, 8}, {0x80010050, 0x5C},
        {0x80010078, 8},    {0x80010080, 8}, {0x80010088, 8},    {0x80010090, 0x14},
    };
    ASSERT_EQ(img.functions.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(img.functions[i].addr, want[i].addr) << i;
        EXPECT_EQ(img.functions[i].size, want[i].size) << i;
    }
    EXPECT_FALSE(code.count(0x80010038)) << "data between functions";
    EXPECT_FALSE(code.count(0x80010098)) << "data after an unconditional branch";
    EXPECT_TRUE(code.count(0x800100A0)) << "reached, though no instruction";
    EXPECT_FALSE(code.count(0x800100B0)) << "the jump table";
    EXPECT_EQ(rep.functions, 8u);
    EXPECT_EQ(rep.jump_tables, 1u);
    EXPECT_EQ(rep.table_targets, 3u);
    EXPECT_EQ(rep.pointers, 1u);
    EXPECT_EQ(rep.pointers_refused, 2u) << "junk, and the table's base";
    EXPECT_EQ(rep.undecodable, 1u);
    EXPECT_EQ(rep.words_left, 1u) << "0x80010098, inside two functions' ranges, counts once";
    EXPECT_EQ(rep.text(), "discovery: 8 functions; 1 jump tables with 3 targets; 1 code pointers kept, 2 refused; "
                          "1 undecodable words reached; 1 words in function ranges left to the interpreter\n");

    AnalysisOptions ao;
    ao.code = &code;
    Program prog;
    ASSERT_TRUE(analyse(img, ao, prog, err)) << err;
    EXPECT_EQ(prog.code.at(0x80010098).op, Op::INVALID);
    EXPECT_EQ(prog.code.at(0x800100A0).op, Op::INVALID);
    EXPECT_EQ(prog.code.at(0x8001009C).op, Op::ADDIU);
}

// The same image as a shard reads it: the cases between the switch's entry and the next entry
// stay its code, labels its register jump comes back to; the case after the next entry (later,
// a kept pointer found after the switch was first walked) is a function of its own.
TEST(CodegenDiscovery, AShardKeepsASwitchsCasesInsideItsFunction)
{
    std::vector<uint8_t> bin;
    std::string err;
    ASSERT_TRUE(read_file(std::string(CODEGEN_FIXTURE_DIR) + "/nosym.bin", bin, err)) << err;
    Image img;
    ASSERT_TRUE(load_psx_exe(psx_exe(bin), img, err)) << err;
    std::set<uint32_t> code;
    DiscoveryReport rep;
    discover(img, {img.entry}, code, rep, true);
    std::vector<uint32_t> entries;
    for (const FuncSymbol &f : img.functions)
        entries.push_back(f.addr);
    EXPECT_EQ(entries, (std::vector<uint32_t>{0x80010000, 0x80010040, 0x80010048, 0x80010050, 0x80010088,
                                              0x80010090}));
    EXPECT_EQ(img.functions[3].size, 0x5Cu) << "to its bound check's exit, as before";
    EXPECT_EQ(img.taken, (std::set<uint32_t>{0x80010078, 0x80010080}));
    EXPECT_TRUE(code.count(0x80010078) && code.count(0x80010084));
    EXPECT_EQ(rep.jump_tables, 1u);
    EXPECT_EQ(rep.table_targets, 3u);

    AnalysisOptions ao;
    ao.code = &code;
    Program prog;
    ASSERT_TRUE(analyse(img, ao, prog, err)) << err;
    EXPECT_TRUE(prog.block_starts.count(0x80010078) && prog.block_starts.count(0x80010080));
    EXPECT_EQ(prog.find(0x80010078), nullptr);
}

// The profile a ROM without symbols is translated with: what profile_text writes reads back the
// same, patch ranges come out sorted, and a line it cannot read is named.
TEST(CodegenProfile, ReadsWhatItWritesAndNamesBadLines)
{
    BiosProfile p;
    std::string err;
    ASSERT_TRUE(parse_profile("# ours\nimage_id OURS\ncopy BFC004B0 80000500 3820\n\npatch 80000700 80000708\n"
                              "patch 800005B4 800005BC  # the second\nshell BFC00440\ndeliver_event_ret 80000798\n"
                              "size 80000\ncrc32 0000ABCD\n",
                              p, err))
        << err;
    EXPECT_EQ(p.size, 0x80000u);
    EXPECT_EQ(p.crc32, 0xABCDu);
    ASSERT_EQ(p.copies.size(), 1u);
    EXPECT_EQ(p.copies[0].rom, 0xBFC004B0u);
    EXPECT_EQ(p.copies[0].size, 0x3820u);
    ASSERT_EQ(p.patches.size(), 2u);
    EXPECT_EQ(p.patches[0].first, 0x800005B4u);
    EXPECT_EQ(p.shell_entry, 0xBFC00440u);
    EXPECT_EQ(p.image_id, "OURS");
    BiosProfile again;
    ASSERT_TRUE(parse_profile(profile_text(p), again, err)) << err;
    EXPECT_EQ(profile_text(again), profile_text(p));
    EXPECT_NE(profile_text(p).find("\nsize 80000\ncrc32 0000ABCD\n"), std::string::npos);

    // The image it states must be the one translated.
    Image img;
    EXPECT_FALSE(load_rom(std::vector<uint8_t>(0x80000, 0), p, img, err));
    EXPECT_EQ(err, "the profile was written for another image (size/CRC)");

    struct Bad {
        const char *text, *message;
    } const bad[] = {
        {"copy BFC004B0 80000500\n", "profile line 1: cannot read 'copy BFC004B0 80000500'"},
        {"\npatch 80000708 80000700\n", "profile line 2: cannot read 'patch 80000708 80000700'"},
        {"shell 8000G000\n", "profile line 1: cannot read 'shell 8000G000'"},
        {"image_id\n", "profile line 1: cannot read 'image_id'"},
        {"kernel 80000500\n", "profile line 1: cannot read 'kernel 80000500'"},
        {"size 0\n", "profile line 1: cannot read 'size 0'"},
    };
    for (const Bad &b : bad) {
        EXPECT_FALSE(parse_profile(b.text, p, err)) << b.text;
        EXPECT_EQ(err, b.message);
    }
}

} // namespace
