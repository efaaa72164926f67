// The PS-X EXE reader: a 2048-byte header and the payload the BIOS copies to RAM, validated
// strictly with one message per rule.
#ifndef PSX_CORE_EXE_H
#define PSX_CORE_EXE_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Velkaroth {

// The header kept verbatim; the accessors read its little-endian fields.
struct PS1ExeHeader {
    std::array<uint8_t, 2048> bytes{};

    uint32_t word(size_t offset) const;
    void set_word(size_t offset, uint32_t value);
    uint32_t entry_pc() const { return word(0x010); }
    uint32_t initial_gp() const { return word(0x014); }
    uint32_t load_address() const { return word(0x018); }
    uint32_t payload_size() const { return word(0x01C); }
    uint32_t data_start() const { return word(0x020); }
    uint32_t data_size() const { return word(0x024); }
    uint32_t bss_start() const { return word(0x028); }
    uint32_t bss_size() const { return word(0x02C); }
    uint32_t stack_base() const { return word(0x030); }
    uint32_t stack_offset() const { return word(0x034); }
};

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> payload;   // exactly header.payload_size() bytes
    uint32_t analysis_guard_bytes = 0;

    bool validate(std::string &err) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &path, std::string &err);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t> &bytes, std::string &err);
    static bool validate_header(const PS1ExeHeader &header, std::string &err);
};

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &header, uint32_t payload_size);
bool apply_static_analysis_bound(PS1Executable &exe, uint32_t text_size, std::string &err);

} // namespace Velkaroth

#endif
