// Loaders for the generator's inputs. The ELF reader keeps what code discovery needs: the
// allocated sections' bytes, function symbols, and the code addresses that R_MIPS_32 words and
// HI16/LO16 pairs take, read back from the linked words (the link is final, so the words hold
// the resolved values). Every offset and size from the file is bounds-checked.
#include "image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "core/hash.h"
#include "platform.h"

namespace codegen {

// Reads the generator's inputs into an Image: a linked MIPS ELF, a PS-X EXE, or a raw BIOS ROM
// with a text profile, plus an optional function list. The loaders append segments, functions and
// taken addresses and do not clear the image, so a binary should be loaded into a fresh one. The
// lookups search those segments, and the ELF loader depends on them itself when it resolves
// relocations. rom_bytes goes the other way and rebuilds the ROM from the segments' load
// addresses. A loader that returns false may leave the image partly filled.
bool Image::word_at(uint32_t addr, uint32_t &out) const
{
    for (const Segment &s : segments) {
        // All four bytes must lie in one segment: with 0x10 bytes at 0x1000, a read at 0x100C
        // succeeds and one at 0x100D fails. Alignment is left to the caller.
        if (addr >= s.addr && (size_t)(addr - s.addr) + 4 <= s.bytes.size()) {
            const uint8_t *p = s.bytes.data() + (addr - s.addr);
            out = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
            return true;
        }
    }
    return false;
}

const Segment *Image::code_segment(uint32_t addr) const
{
    // The subtraction form avoids computing the segment's end, which could wrap for a segment at
    // the top of the address space.
    for (const Segment &s : segments)
        if (s.code && addr >= s.addr && addr - s.addr < s.bytes.size())
            return &s;
    return nullptr;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &err)
{
    // No program this tool translates comes near this size.
    constexpr uint64_t kInputMax = uint64_t(256) << 20;
    return Velkaroth::platform::read_whole_file(path, kInputMax, out, err);
}

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on
// alignment. There is no range check here; callers first establish that the bytes exist, mostly
// through in_file.
static uint32_t rd32(const std::vector<uint8_t> &b, size_t o)
{
    return (uint32_t)b[o] | ((uint32_t)b[o + 1] << 8) | ((uint32_t)b[o + 2] << 16) | ((uint32_t)b[o + 3] << 24);
}
static uint16_t rd16(const std::vector<uint8_t> &b, size_t o) { return (uint16_t)(b[o] | (b[o + 1] << 8)); }

// The 64-bit parameters matter: offset 0xFFFFFFF0 with length 0x20 adds up to 0x100000010 and is
// refused, where a 32-bit sum would wrap to 0x10 and pass.
static bool in_file(const std::vector<uint8_t> &b, uint64_t off, uint64_t len) { return off + len <= b.size(); }

namespace {
// A section header in file order, without the alignment word at offset 32.
struct Section {
    uint32_t name, type, flags, addr, offset, size, link, info, entsize;
};
enum : uint32_t {
    SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9,
    SHF_ALLOC = 2, SHF_EXECINSTR = 4,
    R_MIPS_32 = 2, R_MIPS_HI16 = 5, R_MIPS_LO16 = 6,
};
} // namespace

static void sort_segments(Image &img)
{
    std::sort(img.segments.begin(), img.segments.end(),
              [](const Segment &a, const Segment &b) { return a.addr < b.addr; });
}

// Records a patch symbol as half a pair, with 0 in the place of the missing side, because starts
// and ends may turn up in any order. pair_patches must run before the ranges are used.
static void note_bios_symbol(Image &img, const std::string &name, uint32_t value)
{
    if (name == "__bios_shell_entry")
        img.bios.shell_entry = value;
    else if (name == "__bios_deliver_event_ret")
        img.bios.deliver_event_ret = value;
    else if (name == "__bios_patch_start")
        img.bios.patches.emplace_back(value, 0);
    else if (name == "__bios_patch_end")
        img.bios.patches.emplace_back(0, value);
}

// Pairs each patch start with the first end after it; false when they do not pair up.
static bool pair_patches(Image &img)
{
    std::vector<uint32_t> starts, ends;
    // A zero second value marks a start; any other half came from an end symbol.
    for (const auto &p : img.bios.patches)
        (p.second == 0 ? starts : ends).push_back(p.second == 0 ? p.first : p.second);
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    img.bios.patches.clear();
    if (starts.size() != ends.size())
        return false;
    for (size_t i = 0; i < starts.size(); ++i) {
        // Each end must lie above its own start and not beyond the next one. Starts 0x100 and
        // 0x300 with ends 0x200 and 0x400 pair up; ends 0x350 and 0x400 fail, since 0x350 passes
        // 0x300. Ranges may touch, but a repeated start is refused.
        if (ends[i] <= starts[i] || (i + 1 < starts.size() && ends[i] > starts[i + 1]))
            return false;
        img.bios.patches.emplace_back(starts[i], ends[i]);
    }
    return true;
}

// The order of the stages matters: section headers are checked before their contents are read,
// program headers give the load addresses for the segments, and the relocation pass needs finished
// segments to read linked words from.
bool load_elf(const std::vector<uint8_t> &f, Image &img, std::string &err)
{
    // 52 bytes is the size of a 32-bit ELF header, so the fixed offsets read from it below are in
    // range once this test passes.
    if (f.size() < 52 || memcmp(f.data(), "\x7F" "ELF", 4) != 0) {
        err = "not an ELF file";
        return false;
    }
    if (f[4] != 1 || f[5] != 1) {
        err = "not a 32-bit little-endian ELF";
        return false;
    }
    if (rd16(f, 18) != 8) {
        err = "ELF machine is not MIPS";
        return false;
    }
    // Type 2 is a linked executable. In a relocatable object the words that the relocation pass
    // reads would not yet hold final addresses.
    if (rd16(f, 16) != 2) {
        err = "ELF is not an executable (link it, keeping relocations with -q)";
        return false;
    }
    img.entry = rd32(f, 24);
    const uint32_t shoff = rd32(f, 32);
    const uint32_t shentsize = rd16(f, 46), shnum = rd16(f, 48);
    // Entries may be longer than the 40 bytes used, which is why the loop steps by the file's own
    // entry size.
    if (shentsize < 40 || !in_file(f, shoff, (uint64_t)shentsize * shnum)) {
        err = "ELF section table out of the file";
        return false;
    }
    std::vector<Section> sec(shnum);
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t o = shoff + (size_t)i * shentsize;
        sec[i] = {rd32(f, o), rd32(f, o + 4), rd32(f, o + 8), rd32(f, o + 12), rd32(f, o + 16),
                  rd32(f, o + 20), rd32(f, o + 24), rd32(f, o + 28), rd32(f, o + 36)};
        // A NOBITS section takes no room in the file, so its size says nothing about file bytes.
        // For the others this one check covers the later reads of section data, symbols and
        // relocations.
        if (sec[i].type != SHT_NOBITS && !in_file(f, sec[i].offset, sec[i].size)) {
            err = "ELF section " + std::to_string(i) + " out of the file";
            return false;
        }
    }
    // Program headers: where each loaded range is stored, and the ranges copied at run time.
    struct Phdr {
        uint32_t vaddr, paddr, filesz, memsz;
    };
    std::vector<Phdr> ph;
    const uint32_t phoff = rd32(f, 28), phentsize = rd16(f, 42), phnum = rd16(f, 44);
    if (phnum && (phentsize < 32 || !in_file(f, phoff, (uint64_t)phentsize * phnum))) {
        err = "ELF program headers out of the file";
        return false;
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t o = phoff + (size_t)i * phentsize;
        if (rd32(f, o) != 1) // PT_LOAD
            continue;
        ph.push_back({rd32(f, o + 8), rd32(f, o + 12), rd32(f, o + 16), rd32(f, o + 20)});
        const Phdr &p = ph.back();
        // A range stored at one address and run at another has to be copied at run time. For
        // example, paddr 0xBFC10000, vaddr 0x80000500 and filesz 0x4000 record a copy of 0x4000
        // bytes; a range with no file bytes has nothing to copy.
        if (p.vaddr != p.paddr && p.filesz)
            img.bios.copies.push_back({p.paddr, p.vaddr, p.filesz});
    }
    for (const Section &s : sec) {
        // Leaves out sections that are not loaded, such as debug data, and zero-filled ones, which
        // have no bytes to keep.
        if (!(s.flags & SHF_ALLOC) || s.type != SHT_PROGBITS || s.size == 0)
            continue;
        Segment seg;
        seg.addr = s.addr;
        seg.lma = s.addr;
        // Translates the section's run address to where it is stored. With the range above, a
        // section at 0x80000600 is 0x100 in and gets 0xBFC10100; one that no range covers keeps
        // its own address.
        for (const Phdr &p : ph)
            if (s.addr >= p.vaddr && s.addr - p.vaddr < p.memsz)
                seg.lma = p.paddr + (s.addr - p.vaddr);
        seg.bytes.assign(f.begin() + s.offset, f.begin() + s.offset + s.size);
        seg.code = (s.flags & SHF_EXECINSTR) != 0;
        img.segments.push_back(std::move(seg));
    }
    sort_segments(img);
    img.symbols = true;

    // Function symbols: STT_FUNC first (their names win), then global untyped labels of
    // hand-written code.
    for (int pass = 0; pass < 2; ++pass)
    for (const Section &st : sec) {
        if (st.type != SHT_SYMTAB)
            continue;
        if (st.link >= shnum) {
            err = "ELF symbol table names no string table";
            return false;
        }
        const Section &strs = sec[st.link];
        // Starts at 16 because the first symbol table entry is the reserved null symbol. A partial
        // entry at the end is ignored.
        for (uint64_t o = 16; o + 16 <= st.size; o += 16) {
            const size_t p = st.offset + o;
            const uint32_t name = rd32(f, p), value = rd32(f, p + 4), size = rd32(f, p + 8);
            const uint8_t info = f[p + 12];
            const uint16_t shndx = rd16(f, p + 14);
            const unsigned type = info & 15, bind = info >> 4;
            std::string nm;
            // An offset outside the string table leaves the name empty, and the symbol is dropped
            // further down. The copy also stops at the end of the table in case no terminating
            // zero comes first.
            if (name < strs.size)
                for (size_t q = strs.offset + name; q < (size_t)strs.offset + strs.size && f[q]; ++q)
                    nm += (char)f[q];
            // The BIOS names its patch range and anchors with reserved symbols; none is a function.
            if (nm.rfind("__bios_", 0) == 0) {
                // Noted in the first pass only. A second recording would double every patch
                // symbol, and pair_patches refuses repeated starts.
                if (pass == 0)
                    note_bios_symbol(img, nm, value);
                continue;
            }
            // Index 0 is an undefined symbol, and reserved indexes such as 0xFFF1 for absolute
            // values name no section; the range test must come before sec is indexed.
            if (shndx == 0 || shndx >= shnum || !(sec[shndx].flags & SHF_EXECINSTR))
                continue;
            if (pass == 0 ? type != 2 : !(type == 0 && bind == 1))
                continue;
            // Names that begin with $ or .L are local labels by toolchain custom, and a value that
            // is not a multiple of four cannot be the start of a MIPS instruction here.
            if (nm.empty() || nm[0] == '$' || nm.rfind(".L", 0) == 0 || (value & 3))
                continue;
            img.functions.push_back({value, size, nm});
        }
    }

    // Code addresses taken through relocations.
    for (const Section &rs : sec) {
        if (rs.type != SHT_REL && rs.type != SHT_RELA)
            continue;
        // A RELA entry has an extra addend word. It is skipped, since the linked word already
        // includes it.
        const uint32_t step = rs.type == SHT_REL ? 8 : 12;
        // Both maps start empty for each relocation section, so halves are not paired across
        // sections.
        std::map<uint32_t, std::vector<uint32_t>> pending_hi; // symbol -> HI16 halves awaiting their LO16
        std::map<uint32_t, uint32_t> last_hi;
        for (uint64_t o = 0; o + step <= rs.size; o += step) {
            const uint32_t at = rd32(f, rs.offset + o), info = rd32(f, rs.offset + o + 4);
            const uint32_t type = info & 0xFF, sym = info >> 8;
            uint32_t w = 0;
            // Relocations for sections that were not kept, debug data for instance, find no word
            // and are passed over.
            if (!img.word_at(at & ~3u, w))
                continue;
            // A plain pointer counts only if it leads to an aligned place in a code segment;
            // pointers to data are dropped.
            if (type == R_MIPS_32) {
                if (img.in_code(w) && !(w & 3))
                    img.taken.insert(w);
            } else if (type == R_MIPS_HI16) {
                // Several HI16 entries may wait for one LO16, so they are collected in a list, and
                // the next LO16 of the same symbol completes them all.
                pending_hi[sym].push_back(w & 0xFFFF);
                last_hi[sym] = w & 0xFFFF;
            } else if (type == R_MIPS_LO16) {
                // A moved-from vector has an unspecified value, so the clear below is what makes
                // the waiting list empty again.
                std::vector<uint32_t> his = std::move(pending_hi[sym]);
                pending_hi[sym].clear();
                // Covers a further LO16 that shares an earlier upper half: in the order HI16,
                // LO16, LO16 the second LO16 finds nothing waiting and reuses the last upper half
                // seen for its symbol.
                if (his.empty() && last_hi.count(sym))
                    his.push_back(last_hi[sym]);
                for (uint32_t hi : his) {
                    // The lower half is signed, as in the MIPS instructions that use it. Upper
                    // 0x8001 with lower 0x8000 gives 0x80010000 - 0x8000 = 0x80008000, not
                    // 0x80018000.
                    const uint32_t v = (hi << 16) + (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
                    if (img.in_code(v) && !(v & 3))
                        img.taken.insert(v);
                }
            }
        }
    }
    if (img.segments.empty()) {
        err = "ELF has no loadable sections";
        return false;
    }
    // Done after the symbol passes, when all halves are known. An image without patch symbols
    // passes with an empty list.
    if (!pair_patches(img)) {
        err = "the __bios_patch_start and __bios_patch_end symbols do not pair up";
        return false;
    }
    return true;
}

// The header takes the first 0x800 bytes and the payload follows as a single code segment, loaded
// and run at the same address.
bool load_psx_exe(const std::vector<uint8_t> &f, Image &img, std::string &err)
{
    if (f.size() < 0x800 || memcmp(f.data(), "PS-X EXE", 8) != 0) {
        err = "not a PS-X EXE";
        return false;
    }
    const uint32_t pc = rd32(f, 0x10), addr = rd32(f, 0x18), size = rd32(f, 0x1C);
    // The file may be longer than header and payload together; bytes after the payload are
    // ignored.
    if (size == 0 || (addr & 3) || !in_file(f, 0x800, size)) {
        err = "PS-X EXE payload size does not match the file";
        return false;
    }
    // Added in 64 bits so that the wrap can be seen. A payload that ends exactly at 0x100000000 is
    // allowed.
    if ((uint64_t)addr + size > 0x100000000ull) {
        err = "PS-X EXE payload wraps the address space";
        return false;
    }
    Segment seg;
    seg.addr = addr;
    seg.bytes.assign(f.begin() + 0x800, f.begin() + 0x800 + size);
    seg.code = true;
    seg.lma = addr;
    img.segments.push_back(std::move(seg));
    img.entry = pc;
    return true;
}

static const uint32_t k_rom_base = 0xBFC00000u, k_rom_size = 0x80000u;

// The ROM becomes one segment, and each profile copy becomes a further one holding the same bytes
// at its RAM address, so that code can be analysed where it runs.
bool load_rom(const std::vector<uint8_t> &f, const BiosProfile &profile, Image &img, std::string &err)
{
    if (f.size() != k_rom_size) {
        err = "a BIOS ROM image is 524288 bytes, this file " + std::to_string(f.size());
        return false;
    }
    // Size 0 means the profile names no particular image, and then neither size nor CRC is
    // compared.
    if (profile.size && (f.size() != profile.size || crc32_compute(f.data(), f.size()) != profile.crc32)) {
        err = "the profile was written for another image (size/CRC)";
        return false;
    }
    Segment rom;
    rom.addr = rom.lma = k_rom_base;
    rom.bytes = f;
    rom.code = true;
    img.segments.push_back(std::move(rom));
    for (const BiosProfile::Copy &c : profile.copies) {
        // Works with physical addresses, so a profile may use any segment alias: 0x9FC10000 and
        // 0xBFC10000 both give offset 0x10000. For an address below the ROM this wraps, but the
        // mask test in the next line refuses it.
        const uint32_t off = (c.rom & 0x1FFFFFFFu) - (k_rom_base & 0x1FFFFFFFu);
        if ((c.rom & 0x1FF80000u) != 0x1FC00000u || c.size == 0 || (uint64_t)off + c.size > k_rom_size) {
            err = "profile copy outside the ROM";
            return false;
        }
        Segment seg;
        seg.addr = c.ram;
        seg.lma = c.rom;
        seg.bytes.assign(f.begin() + off, f.begin() + off + c.size);
        seg.code = true;
        img.segments.push_back(std::move(seg));
    }
    sort_segments(img);
    for (size_t i = 1; i < img.segments.size(); ++i) {
        // After the sort it is enough to compare neighbours. A segment may begin exactly where the
        // previous one ends.
        if ((uint64_t)img.segments[i - 1].addr + img.segments[i - 1].bytes.size() > img.segments[i].addr) {
            err = "profile copies overlap";
            return false;
        }
    }
    // Takes the profile over whole, including patch ranges, anchors and image id, for the emitter
    // to use later.
    img.bios = profile;
    img.entry = k_rom_base;
    return true;
}

static bool parse_u32(const std::string &s, uint32_t &out)
{
    char *end = nullptr;
    const unsigned long v = strtoul(s.c_str(), &end, 16);
    // The empty string is refused explicitly because strtoul would read it as 0. The upper limit
    // matters on hosts where unsigned long has 64 bits. out is written only on success.
    if (s.empty() || *end || v > 0xFFFFFFFFul)
        return false;
    out = (uint32_t)v;
    return true;
}

// The line-based inputs: f(lineno, line, fields) for every line that holds more than a '#'
// comment (cut off); false as soon as f returns false.
template <class F>
static bool each_line(const std::string &text, F f)
{
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        // The mark ends the line wherever it stands, so a field cannot contain a # character.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream ls(line);
        // Skipping white space reaches the end of the stream only on a blank line. Otherwise ls is
        // left at the first field, ready for the callback.
        if (ls >> std::ws, ls.eof())
            continue;
        if (!f(lineno, line, ls))
            return false;
    }
    return true;
}

bool parse_profile(const std::string &text, BiosProfile &out, std::string &err)
{
    // Starts from defaults, so settings absent from the text do not survive from an earlier use of
    // out.
    out = BiosProfile{};
    const bool read = each_line(text, [&](int lineno, const std::string &line, std::istringstream &ls) {
        std::string key, a, b, c;
        // Missing fields stay empty, and the number parser then rejects them; fields after the
        // fourth are not looked at.
        ls >> key >> a >> b >> c;
        uint32_t x = 0, y = 0, z = 0;
        bool ok;
        if (key == "copy") {
            // The fields are ROM address, RAM address and size, all in hexadecimal: "copy BFC10000
            // 80000500 8000" describes 32768 bytes.
            ok = parse_u32(a, x) && parse_u32(b, y) && parse_u32(c, z);
            if (ok)
                out.copies.push_back({x, y, z});
        } else if (key == "patch") {
            // The end is exclusive, so an empty or reversed range is refused.
            ok = parse_u32(a, x) && parse_u32(b, y) && y > x;
            if (ok)
                out.patches.emplace_back(x, y);
        } else if (key == "shell") {
            ok = parse_u32(a, out.shell_entry);
        } else if (key == "deliver_event_ret") {
            ok = parse_u32(a, out.deliver_event_ret);
        } else if (key == "size") {
            // Zero is refused because load_rom takes it to mean that no size was given, which
            // would turn the image check off.
            ok = parse_u32(a, out.size) && out.size != 0;
        } else if (key == "crc32") {
            ok = parse_u32(a, out.crc32);
        } else if (key == "image_id") {
            ok = !a.empty();
            out.image_id = a;
        } else {
            // An unknown key is an error, so a misspelt setting does not go unnoticed.
            ok = false;
        }
        if (!ok)
            err = "profile line " + std::to_string(lineno) + ": cannot read '" + line + "'";
        return ok;
    });
    std::sort(out.patches.begin(), out.patches.end());
    return read;
}

// Writes the format that parse_profile reads, with numbers in hexadecimal without a prefix. The
// image id is joined as a string because its length is not bounded, while the numeric lines have a
// known maximum that fits the buffer.
std::string profile_text(const BiosProfile &p)
{
    char b[96];
    std::string s = "# BIOS image profile written by psx_codegen\nimage_id " + p.image_id + "\n";
    for (const BiosProfile::Copy &c : p.copies) {
        snprintf(b, sizeof b, "copy %08X %08X %X\n", c.rom, c.ram, c.size);
        s += b;
    }
    for (const auto &r : p.patches) {
        snprintf(b, sizeof b, "patch %08X %08X\n", r.first, r.second);
        s += b;
    }
    snprintf(b, sizeof b, "shell %08X\ndeliver_event_ret %08X\n", p.shell_entry, p.deliver_event_ret);
    s += b;
    // Size and CRC go together: without a size, load_rom would not compare the CRC.
    if (p.size) {
        snprintf(b, sizeof b, "size %X\ncrc32 %08X\n", p.size, p.crc32);
        s += b;
    }
    return s;
}

std::vector<uint8_t> rom_bytes(const Image &img)
{
    // Parts of the ROM that no segment covers stay zero, which also enters the checksums made from
    // this result.
    std::vector<uint8_t> rom(k_rom_size, 0);
    for (const Segment &s : img.segments) {
        const uint32_t lo = s.lma & 0x1FFFFFFFu, base = k_rom_base & 0x1FFFFFFFu;
        // Placement goes by load address, so a kernel segment at 0x80000600 stored at 0xBFC10100
        // lands at offset 0x10100. Segments stored outside the ROM are skipped, and the first test
        // keeps the subtraction from wrapping.
        if (lo < base || lo - base >= k_rom_size)
            continue;
        // Clips a segment that would run past the end of the ROM.
        const size_t n = std::min<size_t>(s.bytes.size(), k_rom_size - (lo - base));
        std::copy(s.bytes.begin(), s.bytes.begin() + (long)n, rom.begin() + (lo - base));
    }
    return rom;
}

// Accepts "address size name", "address name" and "label address", with numbers in hexadecimal.
bool load_function_list(const std::string &text, Image &img, std::string &err)
{
    return each_line(text, [&](int lineno, const std::string &, std::istringstream &ls) {
        std::string a, b, c;
        ls >> a >> b >> c;
        const bool label = a == "label";
        // Moves the address into the place where the plain form has it, so one check serves both
        // forms.
        if (label) {
            a = b;
            b.clear();
        }
        char *end = nullptr;
        const unsigned long addr = strtoul(a.c_str(), &end, 16);
        if (*end || addr > 0xFFFFFFFFul || (addr & 3)) {
            err = "function list line " + std::to_string(lineno) + ": bad address '" + a + "'";
            return false;
        }
        if (label) {
            // A label joins the addresses found through relocations and does not declare a
            // function.
            img.taken.insert((uint32_t)addr);
            return true;
        }
        unsigned long size = 0;
        std::string name = c;
        if (!b.empty()) {
            size = strtoul(b.c_str(), &end, 16);
            // The second field is a size if it reads fully as a hexadecimal multiple of four: "40"
            // gives 64 bytes, while "main" stops at its first letter and becomes the name, with
            // the size left at 0.
            if (*end || size > 0xFFFFFFFFul || (size & 3)) { // not a size: a name
                size = 0;
                name = b;
            }
        }
        img.functions.push_back({(uint32_t)addr, (uint32_t)size, name});
        return true;
    });
}

} // namespace codegen
