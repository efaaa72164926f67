// The PS-X EXE reader: checks the 2048-byte header rule by rule, one message per rule, then the
// payload and its BSS against it. A file is read header first, so an image whose size disagrees
// with its header is refused before its payload is read.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "core/exe.h"
#include "platform.h"

namespace Velkaroth {

namespace {

constexpr size_t kHeaderBytes = 2048;
constexpr size_t kMinFileBytes = 2052;    // header plus one instruction
constexpr uint32_t kRamWindow = 0x800000; // 8 MiB of address space per segment for main RAM
constexpr uint32_t kGuardMagicOffset = 0x7E0;
constexpr uint32_t kGuardCountOffset = 0x7E8;

// KUSEG, KSEG0 or KSEG1 with bits 23-28 clear: the three mirrors of the 8 MiB RAM window.
bool is_main_ram(uint32_t addr) {
    const uint32_t seg = addr >> 29;
    return (seg == 0 || seg == 4 || seg == 5) && (addr & 0x1F800000u) == 0;
}

const char *segment_name(uint32_t addr) {
    if (addr < 0x20000000u) return "KUSEG";
    if (addr >= 0x80000000u && addr < 0xA0000000u) return "KSEG0";
    return "KSEG1";
}

// The magic as %.8s would print it: up to the first zero byte, at most 8 characters.
std::string_view magic_text(const PS1ExeHeader &h) {
    const char *p = reinterpret_cast<const char *>(h.bytes.data());
    const void *nul = std::memchr(p, 0, 8);
    return std::string_view(p, nul ? static_cast<const char *>(nul) - p : 8);
}

} // namespace

uint32_t PS1ExeHeader::word(size_t offset) const {
    assert(offset + 4 <= bytes.size());
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

void PS1ExeHeader::set_word(size_t offset, uint32_t value) {
    assert(offset + 4 <= bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

// err is emptied on entry; on success it holds nothing or the entry-point warning.
bool PS1ExeParser::validate_header(const PS1ExeHeader &h, std::string &err) {
    err.clear();
    if (std::memcmp(h.bytes.data(), "PS-X EXE", 8) != 0) {
        err = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", magic_text(h));
        return false;
    }
    const uint32_t load = h.load_address();
    const uint32_t size = h.payload_size();
    const uint32_t entry = h.entry_pc();
    if (!is_main_ram(load)) {
        err = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                          "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                          load);
        return false;
    }
    if (size == 0) {
        err = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > kRamWindow) {
        err = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // Both terms are at most 8 MiB here, and load + size stays below 4 GiB.
    if ((load & (kRamWindow - 1)) + size > kRamWindow) {
        err = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load, load + size,
                          (load & 0xE0000000u) | kRamWindow);
        return false;
    }
    if (!is_main_ram(entry)) {
        err = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    if ((entry >> 29) != (load >> 29)) {
        err =
            fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
                        "an image has one link segment",
                        entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    if (entry < load || entry >= load + size) {
        err = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
            "indicate overlay-based loading.",
            entry, load, load + size);
    }
    return true;
}

bool PS1Executable::validate(std::string &err) const {
    if (!PS1ExeParser::validate_header(header, err)) return false;
    const uint32_t size = header.payload_size();
    if (payload.size() != size) {
        err = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, payload.size());
        return false;
    }
    const uint32_t bss_size = header.bss_size();
    if (bss_size == 0) return true;
    const uint32_t load = header.load_address();
    const uint32_t bss = header.bss_start();
    const uint32_t load_phys = load & 0x1FFFFFFFu;
    const uint32_t bss_phys = bss & 0x1FFFFFFFu;
    // Ends are printed unwrapped: a BSS that runs past 4 GiB shows as such.
    const uint64_t bss_end = uint64_t(bss) + bss_size;
    const uint64_t load_end = uint64_t(load) + size;
    if (bss_phys >= uint64_t(load_phys) + size) return true;
    if (bss_phys < load_phys) {
        err = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                          bss_end, load, load_end);
        return false;
    }
    // A BSS may start inside the payload only over bytes the loader would zero anyway.
    const auto first = payload.begin() + (bss_phys - load_phys);
    if (std::any_of(first, payload.end(), [](uint8_t b) { return b != 0; })) {
        err = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                          bss, bss_end, load, load_end);
        return false;
    }
    return true;
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &h, uint32_t payload_size) {
    if (std::memcmp(h.bytes.data() + kGuardMagicOffset, "VLKAGRD1", 8) != 0) return 0;
    const uint32_t g = h.word(kGuardCountOffset);
    if (g < 1 || g > 4096 || g % 4 != 0) return 0;
    return uint64_t(payload_size) >= uint64_t(g) + 4 ? g : 0;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t> &bytes, std::string &err) {
    err.clear();
    if (bytes.size() < kMinFileBytes) {
        err = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::copy_n(bytes.begin(), kHeaderBytes, exe.header.bytes.begin());
    if (!validate_header(exe.header, err)) return std::nullopt;
    const uint32_t size = exe.header.payload_size();
    if (bytes.size() != kHeaderBytes + size) {
        err = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                          kHeaderBytes + size, size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + kHeaderBytes, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
    if (!exe.validate(err)) return std::nullopt;
    return exe;
}

// The header decides how much is read: a valid header caps the payload at 8 MiB, and a file whose
// length disagrees with it is refused without reading past the header.
std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &err) {
    err.clear();
    std::ifstream in;
    std::string why;
    if (!Velkaroth::platform::open_regular_stream(path, in, why)) {
        err = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) {
        err = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    const uint64_t file_size = uint64_t(end);
    if (file_size < kMinFileBytes) {
        err = fmt::format("File too small: {} bytes (minimum 2052 bytes)", file_size);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(kHeaderBytes);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), kHeaderBytes)) {
        err = "Failed to read file";
        return std::nullopt;
    }
    PS1ExeHeader header;
    std::copy_n(bytes.begin(), kHeaderBytes, header.bytes.begin());
    if (!validate_header(header, err)) return std::nullopt;
    const uint32_t size = header.payload_size();
    if (file_size != kHeaderBytes + size) {
        err = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                          kHeaderBytes + size, size, file_size);
        return std::nullopt;
    }
    bytes.resize(kHeaderBytes + size);
    // A file that shrank since its size was taken is a read failure, not a short image.
    if (!in.read(reinterpret_cast<char *>(bytes.data() + kHeaderBytes), size)) {
        err = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, err);
}

bool apply_static_analysis_bound(PS1Executable &exe, uint32_t text_size, std::string &err) {
    if (text_size == 0) {
        err = "game.text_size must be nonzero";
        return false;
    }
    if (text_size % 4 != 0) {
        err = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    PS1ExeHeader &h = exe.header;
    const uint64_t load = h.load_address();
    const uint64_t entry = h.entry_pc();
    const uint32_t size = h.payload_size();
    if ((load & 0x1FFFFFFFu) + text_size > kRamWindow) {
        err = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    if (entry < load || entry >= load + std::min(text_size, size)) {
        err = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, entry);
        return false;
    }
    if (text_size > size) {
        // The one larger size accepted is the payload's own reservation rounded to whole pages.
        const uint64_t page_rounded = (uint64_t(size) + 0xFFF) & ~uint64_t(0xFFF);
        if (text_size == page_rounded) return true;
        err = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                          "page-rounded reservation",
                          text_size, size);
        return false;
    }
    if (text_size == size) return true;
    if (text_size % 4096 != 0) {
        err = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (exe.payload.size() != size) {
        err = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                          exe.payload.size(), size);
        return false;
    }
    h.set_word(0x01C, text_size);
    exe.payload.resize(text_size);
    exe.analysis_guard_bytes = 0;
    return true;
}

} // namespace Velkaroth
