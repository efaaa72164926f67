// ELF reading and PS-X EXE writing for psxexe. Every offset and count taken from the file is
// bounds-checked before use, so a truncated or hostile ELF yields a message, never a bad read.
#include "psxexe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Velkaroth::psxexe {

// ---------------------------------------------------------------------------------------------
// [SECTION] ELF constants and readers
// ---------------------------------------------------------------------------------------------

namespace {

// Sizes of the 32-bit ELF records. Fields are read by byte offset instead of through structs, so
// the host's alignment and byte order do not matter.
constexpr size_t kEhdrSize = 52;
constexpr size_t kPhdrSize = 32;
constexpr size_t kShdrSize = 40;
constexpr size_t kSymSize = 16;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEmMips = 8;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kEfMipsArch = 0xF0000000u; // 0 = MIPS I, all the R3000A runs
constexpr uint32_t kRamWindow = 0x800000;     // main RAM and its mirrors in each segment

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Neither reader checks bounds; the caller must have shown that the bytes exist, by a size test or
// table_fits.
uint16_t rd16(std::span<const uint8_t> b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
uint32_t rd32(std::span<const uint8_t> b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
void wr32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[off + i] = uint8_t(v >> (8 * i));
}

// True when [off, off + count * size) lies inside the file.
bool table_fits(std::span<const uint8_t> b, uint64_t off, uint64_t count, uint64_t size) {
    // Testing off first keeps the subtraction from wrapping. The callers pass 16- or 32-bit file
    // values, whose product cannot overflow 64 bits.
    return off <= b.size() && count * size <= b.size() - off;
}

// The segment of an address (top three bits) when it is in a main-RAM window, else -1.
int ram_segment(uint32_t addr) {
    // 0x80010000 gives segment 4 and offset 0x10000, which is accepted. The same offset is
    // accepted at 0x00010000 and 0xA0010000, as segments 0 and 5.
    const uint32_t seg = addr >> 29;
    if ((seg != 0 && seg != 4 && seg != 5) || (addr & 0x1FFFFFFF) >= kRamWindow) return -1;
    return int(seg);
}

// [addr, addr + size) inside the main-RAM window of segment seg.
bool in_ram_window(uint32_t addr, uint64_t size, int seg) {
    // The sum is 64-bit and so cannot wrap. A range may end exactly at the window's end.
    return ram_segment(addr) == seg && (addr & 0x1FFFFFFF) + size <= kRamWindow;
}

struct Section {
    uint32_t type, flags, addr, offset, size, link;
};

// The caller must have had check_header succeed and must keep the index below the section count.
Section section(std::span<const uint8_t> elf, size_t off) {
    return {rd32(elf, off + 4),  rd32(elf, off + 8),  rd32(elf, off + 12),
            rd32(elf, off + 16), rd32(elf, off + 20), rd32(elf, off + 24)};
}

// Checks the ELF header; on success the section header table (if any) fits the file.
bool check_header(std::span<const uint8_t> elf, std::string &err) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7F escape.
    if (elf.size() < 4 || std::memcmp(elf.data(),
                                      "\x7F"
                                      "ELF",
                                      4) != 0) {
        err = "not an ELF file";
        return false;
    }
    if (elf.size() < kEhdrSize) {
        err = "truncated ELF header";
        return false;
    }
    if (elf[4] != 1) {
        err = "not a 32-bit ELF file";
        return false;
    }
    if (elf[5] != 1) {
        err = "not a little-endian ELF file";
        return false;
    }
    if (rd16(elf, 18) != kEmMips) {
        err = "not a MIPS ELF file (machine " + std::to_string(rd16(elf, 18)) + ")";
        return false;
    }
    if (rd16(elf, 16) != kEtExec) {
        err = "not an executable ELF file (type " + std::to_string(rd16(elf, 16)) + "); link it first";
        return false;
    }
    if ((rd32(elf, 36) & kEfMipsArch) != 0) {
        err = "built for a MIPS ISA above MIPS I (e_flags " + hex(rd32(elf, 36)) +
              "); the R3000A runs MIPS I code only";
        return false;
    }
    const uint32_t shoff = rd32(elf, 32);
    const uint16_t shnum = rd16(elf, 48);
    // A file without sections passes, since the loops over sections then run zero times.
    if (shnum && (rd16(elf, 46) != kShdrSize || !table_fits(elf, shoff, shnum, kShdrSize))) {
        err = "section header table is malformed or lies outside the file";
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public entry points
// ---------------------------------------------------------------------------------------------

bool find_elf_symbol(std::span<const uint8_t> elf, std::string_view name, uint32_t &value) {
    // The message is dropped: a malformed file and a missing symbol both come back as false, with
    // value untouched.
    std::string err;
    if (!check_header(elf, err)) return false;
    const uint32_t shoff = rd32(elf, 32);
    const uint16_t shnum = rd16(elf, 48);
    for (uint16_t i = 0; i < shnum; i++) {
        const Section sym = section(elf, shoff + size_t(i) * kShdrSize);
        // For a symbol table, link is the index of its string table. An unusable table is skipped,
        // so another one can still supply the name.
        if (sym.type != kShtSymtab || sym.link >= shnum || !table_fits(elf, sym.offset, 1, sym.size))
            continue;
        const Section str = section(elf, shoff + size_t(sym.link) * kShdrSize);
        if (!table_fits(elf, str.offset, 1, str.size)) continue;
        const std::string_view strings(reinterpret_cast<const char *>(elf.data()) + str.offset, str.size);
        // A partial entry at the end of the table is ignored.
        for (uint32_t off = 0; off + kSymSize <= sym.size; off += kSymSize) {
            const size_t e = size_t(sym.offset) + off;
            const uint32_t name_off = rd32(elf, e);
            if (rd16(elf, e + 14) == 0) continue; // undefined here
            // A name offset beyond the string table makes find return npos, so the substr after it
            // is not reached with a bad position.
            const size_t nul = strings.find('\0', name_off);
            if (nul != std::string_view::npos && strings.substr(name_off, nul - name_off) == name) {
                value = rd32(elf, e + 4);
                return true;
            }
        }
    }
    return false;
}

// Validates all segments before touching image. The entry point and BSS checks come after filling
// has begun, so on failure image may be partly set and must not be used.
bool read_elf_image(std::span<const uint8_t> elf, Image &image, std::string &err) {
    if (!check_header(elf, err)) return false;
    const uint32_t phoff = rd32(elf, 28);
    const uint16_t phnum = rd16(elf, 44);
    if (phnum && (rd16(elf, 42) != kPhdrSize || !table_fits(elf, phoff, phnum, kPhdrSize))) {
        err = "program header table is malformed or lies outside the file";
        return false;
    }

    struct Segment {
        uint32_t offset, vaddr, filesz, memsz;
    };
    std::vector<Segment> segs;
    for (uint16_t i = 0; i < phnum; i++) {
        const size_t p = phoff + size_t(i) * kPhdrSize;
        const Segment s{rd32(elf, p + 4), rd32(elf, p + 8), rd32(elf, p + 16), rd32(elf, p + 20)};
        // Skipped before the checks, so entries that load nothing cannot cause a rejection.
        if (rd32(elf, p) != kPtLoad || s.memsz == 0) continue;
        const std::string what = "segment " + std::to_string(i) + " [" + hex(s.vaddr) + ", " +
                                 hex(uint32_t(s.vaddr + s.memsz)) + ")";
        if (s.filesz > s.memsz) {
            err = what + " has more file bytes than memory bytes";
            return false;
        }
        if (!table_fits(elf, s.offset, 1, s.filesz)) {
            err = what + ": its data lies outside the file";
            return false;
        }
        const int seg = ram_segment(s.vaddr);
        if (seg < 0 || !in_ram_window(s.vaddr, s.memsz, seg)) {
            err = what + " lies outside main RAM";
            return false;
        }
        segs.push_back(s);
    }
    if (segs.empty()) {
        err = "no loadable segment";
        return false;
    }
    // In address order, comparing each segment with the one before it is enough to find any
    // overlap.
    std::sort(segs.begin(), segs.end(), [](const Segment &a, const Segment &b) { return a.vaddr < b.vaddr; });
    const int seg = ram_segment(segs.front().vaddr);
    for (size_t i = 0; i < segs.size(); i++) {
        // The image is laid out by address differences, so a mix of segments would put mirrors of
        // the same RAM far apart.
        if (ram_segment(segs[i].vaddr) != seg) {
            err = "loadable segments lie in different address segments (" + hex(segs.front().vaddr) +
                  " and " + hex(segs[i].vaddr) + ")";
            return false;
        }
        // Touching segments pass: one at 0x80010000 of 0x1000 bytes may be followed by one at
        // 0x80011000.
        if (i && uint64_t(segs[i - 1].vaddr) + segs[i - 1].memsz > segs[i].vaddr) {
            err = "loadable segments overlap at " + hex(segs[i].vaddr);
            return false;
        }
    }

    image = Image{};
    image.load_address = segs.front().vaddr;
    uint32_t end = image.load_address; // one past the last file-backed byte
    for (const Segment &s : segs) {
        // The segments are sorted and do not overlap, so the last one with file bytes sets the
        // end. Later memory-only segments do not lengthen the image.
        if (s.filesz) end = s.vaddr + s.filesz;
    }
    if (end == image.load_address) {
        err = "the loadable segments hold no file bytes";
        return false;
    }
    // Gaps between segments stay zero. File data of 0x800 bytes at 0x80010000 and 0x100 at
    // 0x80011000 make 0x1100 bytes, with 0x800 zeros between them.
    image.bytes.assign(end - image.load_address, 0);
    for (const Segment &s : segs)
        std::copy_n(elf.begin() + s.offset, s.filesz, image.bytes.begin() + (s.vaddr - image.load_address));

    image.entry = rd32(elf, 24);
    // The entry must lie in the part covered by the image, not in memory-only space after it.
    if (image.entry < image.load_address || image.entry >= end) {
        err = "entry point " + hex(image.entry) + " is outside the loaded image [" + hex(image.load_address) +
              ", " + hex(end) + ")";
        return false;
    }
    uint32_t gp = 0;
    // Without the symbol, gp keeps the default that Image gives it.
    if (find_elf_symbol(elf, "_gp", gp)) image.gp = gp;

    // BSS: the span of allocated NOBITS sections (crt0 clears the same span by its own symbols).
    const uint32_t shoff = rd32(elf, 32);
    const uint16_t shnum = rd16(elf, 48);
    uint64_t bss_lo = UINT64_MAX, bss_hi = 0;
    for (uint16_t i = 0; i < shnum; i++) {
        const Section s = section(elf, shoff + size_t(i) * kShdrSize);
        if (s.type == kShtNobits && (s.flags & kShfAlloc) && s.size) {
            // One span from the lowest start to the highest end, so gaps between such sections are
            // included.
            bss_lo = std::min<uint64_t>(bss_lo, s.addr);
            bss_hi = std::max<uint64_t>(bss_hi, uint64_t(s.addr) + s.size);
        }
    }
    // bss_hi stays 0 when no section qualified, and the image's BSS fields then keep their
    // defaults.
    if (bss_hi) {
        if (bss_lo < image.load_address || !in_ram_window(uint32_t(bss_lo), bss_hi - bss_lo, seg)) {
            err = "BSS [" + hex(uint32_t(bss_lo)) + ", " + hex(uint32_t(bss_hi)) +
                  ") lies below the image or outside its main-RAM window";
            return false;
        }
        image.bss_start = uint32_t(bss_lo);
        image.bss_size = uint32_t(bss_hi - bss_lo);
    }
    return true;
}

std::vector<uint8_t> build_exe(const Image &image) {
    // Rounded up to whole units of kHeaderSize: one byte over a unit adds another full unit, and
    // an exact multiple adds none.
    const size_t payload = (image.bytes.size() + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
    std::vector<uint8_t> exe(kHeaderSize + payload, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    wr32(exe, 0x010, image.entry);
    wr32(exe, 0x014, image.gp);
    wr32(exe, 0x018, image.load_address);
    // The size field holds the padded length, matching the bytes that follow the header. Header
    // bytes not set here stay zero.
    wr32(exe, 0x01C, uint32_t(payload));
    wr32(exe, 0x028, image.bss_start);
    wr32(exe, 0x02C, image.bss_size);
    wr32(exe, 0x030, kStackBase);
    std::copy(kRegionText.begin(), kRegionText.end(), exe.begin() + 0x04C);
    std::copy(image.bytes.begin(), image.bytes.end(), exe.begin() + kHeaderSize);
    return exe;
}

bool elf_to_exe(std::span<const uint8_t> elf, std::vector<uint8_t> &exe, std::string &err) {
    Image image;
    if (!read_elf_image(elf, image, err)) return false;
    const uint64_t padded = (image.bytes.size() + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
    // read_elf_image checked the segments without this padding, and build_exe checks nothing, so
    // the padded end is tested here. On failure exe is left as it was.
    if ((image.load_address & 0x1FFFFFFF) + padded > kRamWindow) {
        err = "image padded to whole sectors runs past the end of main RAM (load address " +
              hex(image.load_address) + ", " + std::to_string(padded) + " bytes)";
        return false;
    }
    exe = build_exe(image);
    return true;
}

} // namespace Velkaroth::psxexe
