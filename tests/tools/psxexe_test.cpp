// psxexe: ELF images built in memory are turned into PS-X EXEs; the header fields and payload
// layout are checked byte by byte, the result must satisfy the console's EXE reader, and each kind
// of malformed input is refused with its own message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/exe.h"
#include "psxexe.h"

namespace psxexe = Velkaroth::psxexe;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] A minimal ELF32 writer
// ---------------------------------------------------------------------------------------------

struct Segment {
    uint32_t vaddr;
    std::vector<uint8_t> data; // file bytes
    // A true zero cannot be asked for when data holds bytes, since write_elf then writes
    // data.size(). A value above data.size() gives the segment a tail that occupies memory but has
    // no bytes in the file.
    uint32_t memsz;            // 0: same as data.size()
    uint32_t type = 1;         // PT_LOAD
};

// Covers [addr, addr + size). Each entry becomes a section header of its own and adds nothing to
// the segments, so a spec has to keep both descriptions in step itself.
struct Bss {
    uint32_t addr, size;
};

// What the writer emits: ELF header, program headers, segment data, then a section table of
// [null, one NOBITS section per bss entry, .symtab, .strtab] when there are sections or symbols.
struct ElfSpec {
    uint8_t elf_class = 1, data = 1; // ELFCLASS32, ELFDATA2LSB
    uint16_t type = 2, machine = 8;  // ET_EXEC, EM_MIPS
    uint32_t flags = 0x1001;         // MIPS I, noreorder
    // Equals the address the tests load their first segment at, so a spec that only sets segments
    // already has an entry point inside its image.
    uint32_t entry = 0x80010000;
    // The order here is both the program header order and the order of the data in the file;
    // nothing sorts by address.
    std::vector<Segment> segments;
    std::vector<Bss> bss;
    std::vector<std::pair<std::string, uint32_t>> symbols;
};

// Stores the low 16 bits, low byte first. Like put32 it overwrites in place and never grows the
// buffer, so the caller must have sized it to cover the field.
void put16(std::vector<uint8_t> &b, size_t off, uint32_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[off + i] = uint8_t(v >> (8 * i));
}
// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 shifted by
// 24 would run into the sign bit. The bytes 10 00 01 80 give 0x80010010.
uint32_t get32(const std::vector<uint8_t> &b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}

// Size of the ELF32 header. The program headers follow it directly at 32 bytes each, so the
// p_offset field of header 1 sits at 52 + 32 + 4 = 88.
constexpr size_t kPhoff = 52;

// Appends each part at the current end of the buffer and records that position in the headers.
// Nothing is validated, so a contradictory spec still comes out as bytes for the converter to
// judge. For typical() the segment data starts at 116 and 884, the symbols at 916, the strings at
// 964 and the section table at 980, 1140 bytes in all.
std::vector<uint8_t> write_elf(const ElfSpec &s) {
    std::vector<uint8_t> b(kPhoff + 32 * s.segments.size(), 0);
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E of ELF would become part of the escape.
    std::memcpy(b.data(),
                "\x7F"
                "ELF",
                4);
    b[4] = s.elf_class;
    b[5] = s.data;
    b[6] = 1;
    put16(b, 16, s.type);
    put16(b, 18, s.machine);
    put32(b, 20, 1);
    put32(b, 24, s.entry);
    put32(b, 28, kPhoff);
    put32(b, 36, s.flags);
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, uint32_t(s.segments.size()));
    for (size_t i = 0; i < s.segments.size(); i++) {
        const Segment &g = s.segments[i];
        // An offset rather than a pointer, because the insert at the end of each pass may
        // reallocate the buffer.
        const size_t p = kPhoff + 32 * i;
        put32(b, p, g.type);
        // The data offset is the buffer size before this segment's bytes are appended, so this has
        // to run ahead of the insert.
        put32(b, p + 4, uint32_t(b.size()));
        put32(b, p + 8, g.vaddr);
        put32(b, p + 12, g.vaddr);
        put32(b, p + 16, uint32_t(g.data.size()));
        put32(b, p + 20, g.memsz ? g.memsz : uint32_t(g.data.size()));
        put32(b, p + 24, 7);
        b.insert(b.end(), g.data.begin(), g.data.end());
    }
    // The section table offset and count in the ELF header stay zero here, which marks the file as
    // having no sections.
    if (s.bss.empty() && s.symbols.empty()) return b;

    // Both tables open with the reserved null entry: one zero byte, so that name offset 0 is the
    // empty string, and one 16-byte symbol of zeros.
    std::vector<uint8_t> strtab(1, 0), symtab(16, 0);
    for (const auto &[name, value] : s.symbols) {
        symtab.resize(symtab.size() + 16, 0);
        // The name offset is the string table's size before the name is added. With typical(),
        // "_gp" gets 1 and "__text_end" gets 5.
        put32(symtab, symtab.size() - 16, uint32_t(strtab.size()));
        put32(symtab, symtab.size() - 12, value);
        put16(symtab, symtab.size() - 2, 1); // defined in section 1
        strtab.insert(strtab.end(), name.begin(), name.end());
        strtab.push_back(0);
    }
    const size_t symtab_off = b.size();
    b.insert(b.end(), symtab.begin(), symtab.end());
    const size_t strtab_off = b.size();
    b.insert(b.end(), strtab.begin(), strtab.end());

    const uint32_t nsec = uint32_t(1 + s.bss.size() + 2);
    const size_t shoff = b.size();
    // The zero fill supplies section 0, the null section. Section names stay zero too, so type,
    // flags and links are all that tell the sections apart.
    b.resize(shoff + 40 * nsec, 0);
    put32(b, 32, uint32_t(shoff));
    put16(b, 46, 40);
    put16(b, 48, nsec);
    for (size_t i = 0; i < s.bss.size(); i++) {
        const size_t h = shoff + 40 * (1 + i);
        put32(b, h + 4, 8); // SHT_NOBITS
        put32(b, h + 8, 3); // SHF_WRITE | SHF_ALLOC
        put32(b, h + 12, s.bss[i].addr);
        put32(b, h + 20, s.bss[i].size);
    }
    const size_t sym = shoff + 40 * (nsec - 2), str = shoff + 40 * (nsec - 1);
    put32(b, sym + 4, 2); // SHT_SYMTAB
    put32(b, sym + 16, uint32_t(symtab_off));
    put32(b, sym + 20, uint32_t(symtab.size()));
    // Links the symbol table to its string table, the last section; without it the name offsets
    // could not be resolved.
    put32(b, sym + 24, nsec - 1);
    put32(b, str + 4, 3); // SHT_STRTAB
    put32(b, str + 16, uint32_t(strtab_off));
    put32(b, str + 20, uint32_t(strtab.size()));
    return b;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(seed + i * 7 + 1); // never a zero run, so misplaced bytes show
    return v;
}

// A program shaped like our linked guest programs: text+rodata, a gap, data followed by BSS.
ElfSpec typical() {
    ElfSpec s;
    s.entry = 0x80010010;
    // The first segment ends at 0x80010300, leaving a 0x40-byte gap. The second has file bytes up
    // to 0x80010360 and memory up to 0x800103C0, exactly where the BSS entry below starts and
    // ends.
    s.segments = {{0x80010000, pattern(0x300, 1), 0}, {0x80010340, pattern(0x20, 9), 0x80}};
    s.bss = {{0x80010360, 0x60}};
    s.symbols = {{"_gp", 0x80018000}, {"__text_end", 0x80010200}};
    return s;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Tests
// ---------------------------------------------------------------------------------------------

TEST(Psxexe, HeaderAndPayloadLayout) {
    std::vector<uint8_t> exe;
    std::string err;
    ASSERT_TRUE(psxexe::elf_to_exe(write_elf(typical()), exe, err)) << err;

    // The 0x360 bytes from load address to last file byte round up to one 2048-byte sector, behind
    // a 2048-byte header. A fatal check, because the lines below index into the buffer.
    ASSERT_EQ(exe.size(), 2048u + 2048u);
    EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    for (size_t off = 0x08; off < 0x10; off++)
        EXPECT_EQ(exe[off], 0) << off;
    EXPECT_EQ(get32(exe, 0x10), 0x80010010u); // pc
    EXPECT_EQ(get32(exe, 0x14), 0x80018000u); // gp
    EXPECT_EQ(get32(exe, 0x18), 0x80010000u); // load address
    EXPECT_EQ(get32(exe, 0x1C), 2048u);       // payload, whole sectors
    EXPECT_EQ(get32(exe, 0x20), 0u);
    EXPECT_EQ(get32(exe, 0x24), 0u);
    EXPECT_EQ(get32(exe, 0x28), 0x80010360u); // BSS
    EXPECT_EQ(get32(exe, 0x2C), 0x60u);
    EXPECT_EQ(get32(exe, 0x30), 0x801FFF00u); // stack
    EXPECT_EQ(get32(exe, 0x34), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&exe[0x4C])), "velkaroth test program");

    // Payload: segment bytes at their offsets from the load address, zeros in the gap and after.
    std::vector<uint8_t> want(2048, 0);
    const auto text = pattern(0x300, 1), data = pattern(0x20, 9);
    std::copy(text.begin(), text.end(), want.begin());
    std::copy(data.begin(), data.end(), want.begin() + 0x340);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), exe.begin() + 2048));

    // The console's reader accepts it without even a warning.
    auto parsed = Velkaroth::PS1ExeParser::parse_buffer(exe, err);
    ASSERT_TRUE(parsed) << err;
    EXPECT_EQ(err, "");
}

TEST(Psxexe, ImageIgnoresHeaderOrderAndNonLoadSegments) {
    ElfSpec s = typical();
    // Puts the higher address first, so the load address must come from the lowest loaded segment
    // and not from the first header.
    std::swap(s.segments[0], s.segments[1]);
    // This address would be refused as outside main RAM if the segment were loadable.
    s.segments.push_back({0x90000000, pattern(4, 3), 0, 4}); // PT_NOTE: not loaded, not checked
    psxexe::Image image;
    std::string err;
    ASSERT_TRUE(psxexe::read_elf_image(write_elf(s), image, err)) << err;
    EXPECT_EQ(image.load_address, 0x80010000u);
    ASSERT_EQ(image.bytes.size(), 0x360u); // ends at the last file byte, not at the BSS end
    EXPECT_EQ(image.bytes[0x300], 0);
    EXPECT_EQ(image.bytes[0x340], pattern(1, 9)[0]);

    uint32_t value = 0;
    EXPECT_TRUE(psxexe::find_elf_symbol(write_elf(s), "__text_end", value));
    EXPECT_EQ(value, 0x80010200u);
    // "__text" is a prefix of a symbol that exists, so a lookup that compared only the leading
    // characters would fail here.
    EXPECT_FALSE(psxexe::find_elf_symbol(write_elf(s), "__text", value));
}

TEST(Psxexe, PayloadRoundsUpToWholeSectors) {
    const struct { size_t bytes, payload; } cases[] = {{4, 2048}, {2048, 2048}, {2049, 4096}};
    for (const auto &c : cases) {
        ElfSpec s;
        s.segments = {{0x80010000, pattern(c.bytes, 0), 0}};
        std::vector<uint8_t> exe;
        std::string err;
        ASSERT_TRUE(psxexe::elf_to_exe(write_elf(s), exe, err)) << err;
        EXPECT_EQ(get32(exe, 0x1C), c.payload) << c.bytes;
        EXPECT_EQ(exe.size(), 2048 + c.payload) << c.bytes;
        EXPECT_EQ(get32(exe, 0x28), 0u); // no BSS sections: no BSS
    }
}

TEST(Psxexe, RefusesMalformedInput) {
    using Edit = std::function<void(ElfSpec &)>;
    using Patch = std::function<void(std::vector<uint8_t> &)>;
    // Every row starts from typical(). An edit changes the spec before it is written; a patch
    // damages the finished bytes, for faults write_elf cannot produce, such as offsets it computes
    // itself. A null function skips that stage.
    const struct {
        const char *name;
        Edit edit;
        Patch patch;
        const char *message; // expected part of the message
    } cases[] = {
        {"empty file", nullptr, [](auto &b) { b.clear(); }, "not an ELF file"},
        {"bad magic", nullptr, [](auto &b) { b[1] = 'X'; }, "not an ELF file"},
        {"truncated header", nullptr, [](auto &b) { b.resize(40); }, "truncated ELF header"},
        {"64-bit", [](ElfSpec &s) { s.elf_class = 2; }, nullptr, "not a 32-bit ELF"},
        {"big-endian", [](ElfSpec &s) { s.data = 2; }, nullptr, "not a little-endian ELF"},
        {"x86", [](ElfSpec &s) { s.machine = 3; }, nullptr, "not a MIPS ELF file (machine 3)"},
        {"object file", [](ElfSpec &s) { s.type = 1; }, nullptr, "not an executable ELF file (type 1)"},
        {"mips32r2 code", [](ElfSpec &s) { s.flags = 0x70001001; }, nullptr, "above MIPS I"},
        {"no PT_LOAD",
         [](ElfSpec &s) {
             s.segments[0].type = 4;
             s.segments[1].type = 4;
         },
         nullptr, "no loadable segment"},
        {"only BSS",
         [](ElfSpec &s) {
             s.segments = {{0x80010000, {}, 0x100}};
             s.bss.clear();
         },
         nullptr, "hold no file bytes"},
        {"outside RAM", [](ElfSpec &s) { s.segments[1].vaddr = 0x1F000000; }, nullptr,
         "segment 1 [0x1F000000, 0x1F000080) lies outside main RAM"},
        {"past the RAM window", [](ElfSpec &s) { s.segments[1].vaddr = 0x807FFFC0; }, nullptr,
         "lies outside main RAM"},
        {"mixed segments",
         [](ElfSpec &s) {
             // The uncached view of main RAM, while segment 0 uses the cached one. The physical
             // ranges do not overlap, which leaves the differing views as the fault.
             s.segments[1].vaddr = 0xA0010400;
             s.bss.clear();
         },
         nullptr, "different address segments"},
        {"overlap",
         [](ElfSpec &s) {
             // Starts 0x10 bytes before the first segment ends at 0x80010300.
             s.segments[1].vaddr = 0x800102F0;
             s.bss.clear();
         },
         nullptr, "overlap at 0x800102F0"},
        {"filesz above memsz", [](ElfSpec &s) { s.segments[1].memsz = 0x10; }, nullptr,
         "more file bytes than memory bytes"},
        {"entry outside", [](ElfSpec &s) { s.entry = 0x80010360; }, nullptr,
         "entry point 0x80010360 is outside the loaded image"},
        {"BSS below image",
         [](ElfSpec &s) {
             // Ends at 0x8000FF10, below the load address 0x80010000.
             s.bss = {{0x8000FF00, 0x10}};
         },
         nullptr, "BSS"},
        {"data outside file", nullptr, [](auto &b) { put32(b, kPhoff + 32 + 4, 0x10000000); },
         "its data lies outside the file"},
        {"phdrs outside file", nullptr, [](auto &b) { put32(b, 28, 0xFFFFFFF0); }, "program header table"},
        {"shdrs outside file", nullptr, [](auto &b) { put32(b, 32, uint32_t(b.size()) - 8); },
         "section header table"},
        {"padding past RAM",
         [](ElfSpec &s) {
             // The 0x100 bytes themselves fit, ending at 0x807FFD00. Rounded up to a 2048-byte
             // sector the payload would reach 0x80800400, beyond the 8 MB window that ends at
             // 0x80800000.
             s.segments = {{0x807FFC00, pattern(0x100, 0), 0}};
             s.entry = 0x807FFC00;
             s.bss.clear();
         },
         nullptr, "past the end of main RAM"},
    };
    for (const auto &c : cases) {
        // A fresh spec for each case, so one row's edit cannot leak into the next.
        ElfSpec s = typical();
        if (c.edit) c.edit(s);
        std::vector<uint8_t> elf = write_elf(s);
        if (c.patch) c.patch(elf);
        std::vector<uint8_t> exe;
        std::string err;
        EXPECT_FALSE(psxexe::elf_to_exe(elf, exe, err)) << c.name;
        // Matching the expected text ties each refusal to its own cause; the return value alone
        // would also pass if another check had fired first.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
}

} // namespace
