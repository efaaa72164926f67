// ELF32 (little-endian MIPS I) to PS-X EXE conversion: the loadable segments are laid out as one
// contiguous image from the lowest address, padded to whole 2048-byte sectors and preceded by the
// 2048-byte header the BIOS loader reads. The ELF itself is left alone.
#ifndef PSX_TOOLS_PSXEXE_H
#define PSX_TOOLS_PSXEXE_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaroth::psxexe {

inline constexpr size_t kHeaderSize = 2048;        // also the payload granule (one CD sector)
inline constexpr uint32_t kStackBase = 0x801FFF00; // initial sp written into every header
inline constexpr std::string_view kRegionText = "velkaroth test program";

// The loadable part of an ELF. Invariants: bytes is non-empty, holds every file-backed byte of
// every PT_LOAD segment at (address - load_address) with zeros in between, and ends with the
// last file-backed byte; entry lies in [load_address, load_address + bytes.size()); every
// address is in one main-RAM window (KUSEG, KSEG0 or KSEG1).
struct Image {
    uint32_t load_address = 0; // lowest PT_LOAD address
    uint32_t entry = 0;        // ELF e_entry
    uint32_t gp = 0;           // value of the symbol _gp, 0 when the ELF has none
    uint32_t bss_start = 0;    // span of the allocated NOBITS sections; 0/0 when none
    uint32_t bss_size = 0;
    std::vector<uint8_t> bytes;
};

// Reads the PT_LOAD segments, entry, _gp and BSS of an ELF. On failure returns false with one
// message in err and leaves image unspecified.
bool read_elf_image(std::span<const uint8_t> elf, Image &image, std::string &err);

// The value of a defined symbol of .symtab; false when absent or when the ELF is unreadable.
bool find_elf_symbol(std::span<const uint8_t> elf, std::string_view name, uint32_t &value);

// Header plus payload padded with zeros to a multiple of kHeaderSize. image must satisfy the
// invariants above.
std::vector<uint8_t> build_exe(const Image &image);

// read_elf_image and build_exe in one step; also refuses an image whose padded payload would run
// past the end of its main-RAM window.
bool elf_to_exe(std::span<const uint8_t> elf, std::vector<uint8_t> &exe, std::string &err);

} // namespace Velkaroth::psxexe

#endif
