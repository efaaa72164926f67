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

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &err);

} // namespace codegen

#endif
