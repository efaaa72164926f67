// The cache's text rules as tables: manifest validity, shard names, the folder segment and the
// delay-slot test.
#include "loader_fixture.h"
#include "overlay_internal.h"

namespace ovltest {
namespace {

// Runs the cache's parsers over tables of good and bad input, each row paired with the result it
// must get. Manifest rows are written to a file in the fixture's temporary directory and parsed
// from there, and delay-slot rows are put into guest RAM, so both use the Loader fixture; the
// shard-name and folder rows are plain strings and need none. One loop serves a whole table, so a
// failure prints the row's label or input. The expectations are non-fatal, which lets the rows
// after a bad one still run.
class manifest : public Loader {
  protected:
    // The verdict is whether the parser returned a record array. The array is freed here, so a
    // caller sees only the verdict, the count and the provenance, and the last two are written for
    // a rejected file as well.
    bool valid(const std::string &text, int *count = nullptr, int *provenance = nullptr) {
        const fs::path p = tmp.path() / "m.ranges";
        shards::spit(p, text);
        int n = 0, prov = 0;
        u32 seg = 0;
        ovl::ManRecord *r = ovl::parse_manifest(p.c_str(), &n, nullptr, nullptr, &prov, &seg);
        std::free(r);
        if (count) *count = n;
        if (provenance) *provenance = prov;
        return r != nullptr;
    }
};

TEST_F(manifest, ValidityTable) {
    const std::string f = "F 80010000 1234\nR 80010000 40\n";
    // A row that adds text to f starts from a manifest that passes, so its verdict rests on the
    // addition. The NUL row states its length, 4, because a string built from the bare literal
    // would end at the NUL.
    const struct {
        const char *what;
        std::string text;
        bool ok;
    } cases[] = {
        {"one function", f, true},
        {"S then F", "S 00000000\nF 00010000 1\nR 80010000 40\n", true},
        {"S after F", f + "S 00000000\n", false},
        {"F outside the S segment", "S 00000000\n" + f, false},
        {"a 129-byte comment", std::string(129, '#') + "\n" + f, false},
        {"128 bytes before the CR", std::string(128, '#') + "\r\n" + f, true},
        {"R before any F is ignored", "R 80020000 4\n" + f, true},
        {"a 17th range",
         [] {
             std::string t = "F 80010000 1\n";
             // The sum is decimal but its digits are read as hex: i = 1 gives 80010010, sixteen
             // bytes further on, and i = 16 gives 80010160. Ranges of 8 bytes therefore never
             // overlap, which leaves their number as the reason for the refusal.
             for (int i = 0; i < 17; ++i)
                 t += "R " + std::to_string(80010000 + i * 10) + " 8\n";
             return t;
         }(),
         false},
        {"zero length", "F 80010000 1\nR 80010000 0\n", false},
        {"entry outside its ranges", "F 80010000 1\nR 80020000 40\n", false},
        {"duplicate entry", f + "F 80010000 2\nR 80010000 40\n", false},
        {"a byte 0x80", "# \x80\n" + f, false},
        {"a NUL", std::string("#\0x\n", 4) + f, false},
        {"no range", "F 80010000 1\n", false},
        {"a second P", "P 1\nP 2\n" + f, false},
        {"junk after a number", "F 80010000 1x\nR 80010000 40\n", false},
        {"nine-digit entry", "F 080010000 1\nR 80010000 40\n", false},
        {"lower-case letter is not a record", "f 1 2\n" + f, true},
        {"no F", "# nothing\n", false},
        {"last line without LF", "F 80010000 1\nR 80010000 40", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid(c.text), c.ok) << c.what;
}

TEST_F(manifest, ProvenanceHeaders) {
    const std::string f = "F 80010000 1\nR 80010000 40\n";
    const std::string head = "# velkaroth overlay provenance ";
    const struct {
        std::string text;
        // 0 without a header, 1 for hosted, 2 for orphan, -1 for an unknown or repeated one; the
        // manifest stays valid in each case. The unknown word has nine characters like the known
        // ones, so its length does not give it away.
        int provenance;
    } cases[] = {
        {f, 0},
        {head + "hosted-v1\n" + f, 1},
        {head + "orphan-v1\r\n" + f, 2},
        {head + "other-v1!\n" + f, -1},
        {head + "hosted-v1\n" + head + "hosted-v1\n" + f, -1},
    };
    for (const auto &c : cases) {
        int prov = 9;
        EXPECT_TRUE(valid(c.text, nullptr, &prov)) << c.text;
        EXPECT_EQ(prov, c.provenance) << c.text;
    }
}

TEST_F(manifest, MoreFunctionsThanTheCandidateTableHoldsIsInvalid) {
    std::string text;
    text.reserve(32769u * 40);
    for (u32 i = 0; i < 32769; ++i) {
        char line[64];
        // Each function owns the four bytes after the previous one's, so no entry repeats and only
        // the number of functions can be refused.
        std::snprintf(line, sizeof line, "F %08X 1\nR %08X 4\n", 0x80010000u + 4 * i, 0x80010000u + 4 * i);
        text += line;
    }
    EXPECT_FALSE(valid(text));
    // An F line and an R line take 13 characters each with their LF, hence 26; a change to the
    // format above must change this figure too.
    text.resize(text.size() - 26); // drop the last F and its R: exactly the capacity
    int n = 0;
    EXPECT_TRUE(valid(text, &n));
    EXPECT_EQ(n, 32768);
}

TEST(names, ShardNameTable) {
    // The row with seven digits and then nine is as long as a good name, so it is caught only when
    // each group is measured.
    const struct {
        const char *name;
        int ok;
        u32 first, second;
    } cases[] = {
        {"00010000_0000abcd.so", 1, 0x10000, 0xABCD},
        {"000A0000_DEADBEEF_00000001.so", 1, 0xA0000, 0xDEADBEEF},
        {"000A0000_DEADBEEF_0000000g.so", 0, 0, 0},
        {"00010000_0000abcd.SO", 0, 0, 0},
        {"00010000-0000abcd.so", 0, 0, 0},
        {"0001000_00000abcd.so", 0, 0, 0},
        {"00010000_0000abcd.dll", 0, 0, 0},
        {"00010000_0000abcd_.so", 0, 0, 0},
    };
    for (const auto &c : cases) {
        u32 a = 0, b = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &a, &b), c.ok) << c.name;
        // A refused name promises nothing about the two outputs, so they are compared for accepted
        // names only.
        if (c.ok) {
            EXPECT_EQ(a, c.first) << c.name;
            EXPECT_EQ(b, c.second) << c.name;
        }
    }
}

TEST(folder_segment, FolderNameTable) {
    // A folder that names no known segment falls back to 0x80000000. The seg-kuseg2 row shows that
    // the whole name must match, since a prefix test would give 0.
    const struct {
        const char *folder;
        u32 segment;
    } cases[] = {
        {"/c/cg18_1bf58ed4_gc00000000_f0", 0x80000000u},
        {"/c/tag/seg-kuseg", 0},
        {"/c/tag/SEG-KUSEG", 0},
        {"/c/tag/seg-kseg1", 0xA0000000u},
        {"/c/tag/seg-kseg0", 0x80000000u},
        {"/c/tag/seg-ksegX", 0x80000000u},
        {"/c/tag/seg-kuseg2", 0x80000000u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ovl::folder_segment(c.folder), c.segment) << c.folder;
}

TEST_F(manifest, DelaySlotTable) {
    constexpr u32 at = 0x40000;
    const struct {
        const char *what;
        std::vector<u32> code;
        u32 len; // bytes hashed from at
        int ok;
    } cases[] = {
        {"ordinary words", {ADDU(2, 3, 4), NOP}, 8, 1},
        {"jr with its slot", {JR(31), NOP}, 8, 1},
        {"jalr with its slot", {R(0x09, 25, 0, 31), NOP}, 8, 1},
        {"a slot one word past the ranges", {ADDU(2, 2, 2), JR(31), NOP}, 8, 0},
        {"regimm bltz", {I(1, 4, 0, 2), NOP}, 8, 1},
        {"regimm bgezal", {I(1, 4, 17, 2), NOP}, 8, 1},
        {"regimm other rt", {I(1, 4, 2, 2), NOP}, 8, 0},
        {"j, jal, beq, bne, blez, bgtz",
         {J(0), NOP, JAL(0), NOP, BEQ(1, 2, 0), NOP, BNE(1, 2, 0), NOP, I(6, 1, 0, 0), NOP, I(7, 1, 0, 0),
          NOP},
         48,
         1},
        {"opcode 20 fails", {I(20, 1, 2, 0), NOP}, 8, 0},
        {"opcode 23 fails", {I(23, 1, 2, 0), NOP}, 8, 0},
        {"a coprocessor branch fails", {I(0x12, 8, 0, 0), NOP}, 8, 0},
        {"a branch in a slot", {JR(31), BEQ(1, 2, 0), NOP}, 12, 0},
        {"cop0 move is ordinary", {I(0x10, 4, 12, 0x6000), NOP}, 8, 1},
    };
    for (const auto &c : cases) {
        // Clears the previous row's words; the longest row fills 48 of these 0x100 bytes.
        std::memset(ram + at, 0, 0x100);
        for (size_t i = 0; i < c.code.size(); ++i)
            put(0x80000000u | (at + 4 * static_cast<u32>(i)), c.code[i]);
        const u32 start = at, len = c.len;
        EXPECT_EQ(ovl::ranges_delay_slots_hashed(&start, &len, 1), c.ok) << c.what;
    }
    // The same three words as the failing row above, but a second range now covers the word at +8.
    // The slot of the jr at +4 is then hashed, though it lies in another range.
    const u32 starts[2] = {at, at + 8}, lens[2] = {8, 4};
    put(0x80000000u | at, ADDU(2, 2, 2));
    put(0x80000000u | (at + 4), JR(31));
    put(0x80000000u | (at + 8), NOP);
    EXPECT_EQ(ovl::ranges_delay_slots_hashed(starts, lens, 2), 1) << "a slot in the next range";
}

} // namespace
} // namespace ovltest
