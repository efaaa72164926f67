// The guest programs as built: each PS-X EXE is accepted by the console's EXE reader and carries
// exactly its ELF's loadable image; each corpus program still contains the instructions it exists
// to exercise; and the corpus compiled natively gives the known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/exe.h"
#include "guest_programs.h"
#include "native_corpus.h"
#include "psx/results.h"
#include "psxexe.h"

namespace psxexe = Velkaroth::psxexe;
using Velkaroth::PS1ExeParser;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up only
// in what the caller does with the bytes.
std::vector<uint8_t> read_file(const char *path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Compares names by content and returns a pointer into kGuestPrograms, or null for an unknown
// name, so callers assert on it before use.
const GuestProgram *find_program(std::string_view name) {
    for (const GuestProgram &p : kGuestPrograms) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

// The EXE and its ELF are read by two separate parsers, and the header fields and bytes of one are
// then held against the other.
TEST(GuestCorpus, EveryExeParsesAndCarriesItsElfImage) {
    for (const GuestProgram &p : kGuestPrograms) {
        SCOPED_TRACE(p.name);
        std::string err;
        const auto exe = PS1ExeParser::parse_file(p.exe, err);
        ASSERT_TRUE(exe) << err;
        EXPECT_EQ(err, ""); // not even the entry-point warning

        const std::vector<uint8_t> elf = read_file(p.elf);
        psxexe::Image image;
        ASSERT_TRUE(psxexe::read_elf_image(elf, image, err)) << err;
        const auto &h = exe->header;
        EXPECT_EQ(h.load_address(), p.link_address);
        EXPECT_EQ(image.load_address, p.link_address);
        EXPECT_EQ(h.entry_pc(), image.entry);
        EXPECT_EQ(h.stack_base(), PSX_STACK_TOP);
        // The payload is a whole number of 2048-byte blocks, so it may be longer than the ELF
        // image; the checks below allow for that tail.
        EXPECT_EQ(h.payload_size() % 2048, 0u);
        EXPECT_EQ(h.bss_start(), image.bss_start);
        EXPECT_EQ(h.bss_size(), image.bss_size);
        // This must stop the test on failure: both comparisons below step image.bytes.size() bytes
        // into the payload and would run past its end if it were shorter.
        ASSERT_GE(exe->payload.size(), image.bytes.size());
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), exe->payload.begin()));
        // What follows the image may only be zero padding.
        EXPECT_TRUE(std::all_of(exe->payload.begin() + std::ptrdiff_t(image.bytes.size()), exe->payload.end(),
                                [](uint8_t b) { return b == 0; }));
        // The BSS must end at or before the results block, or clearing it could reach the results.
        // The sum is taken in 64 bits so that it cannot wrap and pass by accident.
        EXPECT_LE(uint64_t(h.bss_start()) + h.bss_size(), PSX_RESULTS_ADDRESS);
    }
}

// Instruction shapes, as predicates on one word.
bool is_op(uint32_t w, uint32_t op) { return w >> 26 == op; }
// Opcode 0 is shared by many register instructions, and the low six bits tell them apart.
bool is_special(uint32_t w, uint32_t funct) { return w >> 26 == 0 && (w & 0x3F) == funct; }
bool is_lwl(uint32_t w) { return is_op(w, 0x22); }
bool is_lwr(uint32_t w) { return is_op(w, 0x26); }
bool is_swl(uint32_t w) { return is_op(w, 0x2A); }
bool is_swr(uint32_t w) { return is_op(w, 0x2E); }
// Register 31 is excluded because jr through it is an ordinary function return. Bits 6 to 20 must
// be clear, as they are unused in jr. So 0x00400008 (register 2) matches and 0x03E00008 (register
// 31) does not.
bool is_jr_table(uint32_t w) { return is_special(w, 0x08) && ((w >> 21) & 31) != 31 && (w & 0x1FFFC0) == 0; }
// Bits 6 to 15 hold no operand in the multiply and divide forms, so they must be zero; 0x00850018
// matches as mult of registers 4 and 5.
bool is_mult(uint32_t w) { return is_special(w, 0x18) && (w & 0xFFC0) == 0; }
bool is_multu(uint32_t w) { return is_special(w, 0x19) && (w & 0xFFC0) == 0; }
bool is_div(uint32_t w) { return is_special(w, 0x1A) && (w & 0xFFC0) == 0; }
bool is_divu(uint32_t w) { return is_special(w, 0x1B) && (w & 0xFFC0) == 0; }

// A compiler or flag change could quietly compile these away and leave the program testing nothing.
TEST(GuestCorpus, ProgramsContainTheInstructionsTheyExercise) {
    using Shape = bool (*)(uint32_t);
    const struct {
        const char *program;
        std::vector<std::pair<const char *, Shape>> shapes;
    } cases[] = {
        {"guest_unaligned", {{"lwl", is_lwl}, {"lwr", is_lwr}, {"swl", is_swl}, {"swr", is_swr}}},
        {"guest_jumptable", {{"jr through a table register", is_jr_table}}},
        {"guest_muldiv", {{"mult", is_mult}, {"multu", is_multu}, {"div", is_div}, {"divu", is_divu}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const GuestProgram *p = find_program(c.program);
        ASSERT_NE(p, nullptr);
        const std::vector<uint8_t> elf = read_file(p->elf);
        psxexe::Image image;
        std::string err;
        ASSERT_TRUE(psxexe::read_elf_image(elf, image, err)) << err;
        uint32_t text_end = 0;
        ASSERT_TRUE(psxexe::find_elf_symbol(elf, "__text_end", text_end));
        // Keeps the word loop below inside the image. A __text_end below the load address would
        // wrap to a huge unsigned value and fail here too.
        ASSERT_LE(text_end - image.load_address, image.bytes.size());
        std::vector<uint32_t> text((text_end - image.load_address) / 4);
        for (size_t i = 0; i < text.size(); i++) {
            // Words are assembled byte by byte as little-endian, whatever the host's byte order:
            // 08 00 40 00 becomes 0x00400008.
            const uint8_t *b = &image.bytes[4 * i];
            text[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        // One matching word anywhere in the text is enough for each shape.
        for (const auto &[name, shape] : c.shapes)
            EXPECT_TRUE(std::any_of(text.begin(), text.end(), shape)) << "no " << name;
    }
}

TEST(GuestCorpus, NativeBuildGivesKnownAnswers) {
    // Every corpus program has its native twin, and the twin stays inside the results block.
    std::vector<std::vector<uint32_t>> results;
    for (const char *name : kGuestCorpus) {
        const psx_native_program *native = nullptr;
        for (unsigned i = 0; i < psx_native_corpus_count; i++) {
            if (std::string_view(psx_native_corpus[i].name) == name) native = &psx_native_corpus[i];
        }
        ASSERT_NE(native, nullptr) << name;
        ASSERT_NE(find_program(name), nullptr) << name;
        // The fill pattern marks untouched words, and the 16 spare ones keep out[n] in bounds even
        // when n equals PSX_RESULTS_MAX_WORDS.
        std::vector<uint32_t> out(PSX_RESULTS_MAX_WORDS + 16, 0xA5A5A5A5u);
        const uint32_t n = native->run(out.data());
        ASSERT_LE(n, PSX_RESULTS_MAX_WORDS) << name;
        EXPECT_EQ(out[n], 0xA5A5A5A5u) << name << " writes past the words it reports";
        out.resize(n);
        results.push_back(out);
    }
    // Results were pushed in kGuestCorpus order, so one index serves both. An unknown name gives
    // an empty vector, which the size assertions below reject before anything is indexed.
    auto words = [&](std::string_view name) {
        for (size_t i = 0; i < std::size(kGuestCorpus); i++) {
            if (name == kGuestCorpus[i]) return results[i];
        }
        return std::vector<uint32_t>{};
    };

    const auto checksum = words("guest_checksum");
    ASSERT_GE(checksum.size(), 4u);
    EXPECT_EQ(checksum[0], 0xCBF43926u); // CRC-32 of "123456789"
    EXPECT_EQ(checksum[1], 0x11E60398u); // Adler-32 of "Wikipedia"
    EXPECT_EQ(checksum[2], checksum[3]); // table and bitwise CRC agree

    const auto recursion = words("guest_recursion");
    const std::vector<uint32_t> want_recursion_head = {6765, 21891, 20, 9};
    ASSERT_GE(recursion.size(), 12u);
    EXPECT_TRUE(std::equal(want_recursion_head.begin(), want_recursion_head.end(), recursion.begin()));
    EXPECT_EQ(recursion[6], 61u);    // ackermann(3, 3)
    EXPECT_EQ(recursion[10], 2047u); // calls of hanoi(10)
    EXPECT_EQ(recursion[11], 11u);

    // The documented-results table agrees with the model of the same rules.
    const auto muldiv = words("guest_muldiv");
    // Guards the size() - 2 index. The second-to-last word must be zero; the last is only printed,
    // to help with a failure.
    ASSERT_GE(muldiv.size(), 2u);
    EXPECT_EQ(muldiv[muldiv.size() - 2], 0u) << "mismatch mask " << std::hex << muldiv.back();

    // Each offset's block ends with the value read back after the store.
    const auto unaligned = words("guest_unaligned");
    // Eight offsets of eleven words each make 88; for offset 3 the value read back is word 43 and
    // must be 0x11223347.
    ASSERT_EQ(unaligned.size(), 8u * 11u);
    for (uint32_t off = 0; off < 8; off++)
        EXPECT_EQ(unaligned[off * 11 + 10], 0x11223344u + off) << off;
}

} // namespace
