// The guest image the generator reads: loadable bytes by guest address, the code windows, the
// function symbols and every code address that data or code takes (from relocations). Loaded
// from an ELF32 little-endian MIPS executable linked with relocations kept, or from a PS-X EXE
// plus a function list.
#ifndef PSX_CODEGEN_IMAGE_H
#define PSX_CODEGEN_IMAGE_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace codegen {

// One loaded range; bytes.size() is its length.
struct Segment {
    uint32_t addr = 0;
    std::vector<uint8_t> bytes;
    bool code = false; // executable section (or the whole EXE payload)
    uint32_t lma = 0;  // where the bytes are stored (the ROM address of code copied to RAM), else addr
};

// What a BIOS image's descriptor needs beyond its code: the ROM ranges the BIOS copies into RAM
// (the kernel's first), the RAM ranges it patches at run time, and the anchors of the host's
// high-level services. Read from an ELF's program headers and __bios_* symbols, or from a
// profile file for a ROM without symbols.
struct BiosProfile {
    struct Copy {
        uint32_t rom = 0, ram = 0, size = 0; // ROM address, KSEG0 RAM address, bytes
    };
    std::vector<Copy> copies;
    std::vector<std::pair<uint32_t, uint32_t>> patches; // [start, end) RAM addresses, sorted
    uint32_t shell_entry = 0;                           // 0 = none
    uint32_t deliver_event_ret = 0;                     // 0 = none
    std::string image_id = "OPENBIOS";
    uint32_t size = 0, crc32 = 0; // the image a profile was written for; size 0 = not stated
};

// A function the input names. size 0 means "until the next known entry".
struct FuncSymbol {
    uint32_t addr = 0;
    uint32_t size = 0;
    std::string name;
};

struct Image {
    std::vector<Segment> segments; // sorted by addr, not overlapping
    std::vector<FuncSymbol> functions;
    std::set<uint32_t> taken;      // code addresses named by relocations (jump tables, pointers)
    std::set<uint32_t> restore_fns; // state-restoring routines named on the command line
    uint32_t entry = 0;
    bool symbols = false;           // functions came from the input; else discovery finds them
    BiosProfile bios;

    // The word at addr when addr is inside a loaded segment (addr aligned).
    bool word_at(uint32_t addr, uint32_t &out) const;
    // The code segment containing addr, or null.
    const Segment *code_segment(uint32_t addr) const;
    bool in_code(uint32_t addr) const { return code_segment(addr) != nullptr; }
};

// Each loader returns false with a message in err on any malformed input.
bool load_elf(const std::vector<uint8_t> &file, Image &img, std::string &err);
bool load_psx_exe(const std::vector<uint8_t> &file, Image &img, std::string &err);
// Function list: one entry a line, "ADDR [SIZE] [NAME]" in hex; '#' starts a comment.
bool load_function_list(const std::string &text, Image &img, std::string &err);
// A 512 KiB ROM at 0xBFC00000 without symbols, with the copies of its profile as segments of
// their own at their RAM addresses.
bool load_rom(const std::vector<uint8_t> &file, const BiosProfile &profile, Image &img, std::string &err);
// Profile text: "copy ROM RAM SIZE", "patch START END", "shell ADDR", "deliver_event_ret ADDR",
// "image_id NAME" lines, numbers in hex; '#' starts a comment.
bool parse_profile(const std::string &text, BiosProfile &out, std::string &err);
std::string profile_text(const BiosProfile &p);
// The ROM image as the console sees it: every segment stored in 0x1FC00000..+512 KiB at its load
// address, zeros elsewhere.
std::vector<uint8_t> rom_bytes(const Image &img);

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &err);

} // namespace codegen

#endif
