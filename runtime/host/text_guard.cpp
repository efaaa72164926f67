// The reference copy of the game's code as it lies in RAM once loaded, handed to the core's
// dirty-RAM tracker so that translated code of a page the loader wrote may still run natively;
// and the RAM reader of the cycle-scale gate.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_change.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "disc.h"
#include "host.h"
#include "platform.h"

namespace {

constexpr u32 kHeaderBytes = 2048;

std::string last_component(const std::string &p) {
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// An image may not run past the end of guest RAM: the file's size is outside input.
u32 image_cap(u32 load_address) {
    const u32 ram = memory_get_ram_bytes() ? memory_get_ram_bytes() : 0x200000u;
    const u32 offset = (load_address & 0x1FFFFFFFu) & (ram - 1);
    return ram - offset;
}

// The registered image; the core reads it until another one is registered.
std::vector<u8> s_image;

// Why the last image offered was refused: it is not the program the game's code was translated
// from, and translated code must never run over other code; empty when none was.
std::string s_refusal;

// Registers the image unless it holds other code than the translated program's.
bool register_image(u32 load_address, const u8 *bytes, u32 length, const char *what,
                    const std::string &name) {
    const std::string source = name.empty() ? std::string(what) : std::string(what) + " " + name;
    u32 where = 0;
    if (!psx_game_text_image_matches(load_address & 0x1FFFFFFFu, bytes, length, &where)) {
        char why[96];
        if (where)
            std::snprintf(why, sizeof why, "its code at 0x%08X is not the code", where);
        else
            std::snprintf(why, sizeof why, "it holds none of the code");
        s_refusal = source + ": " + why;
        return false;
    }
    std::vector<u8> image(bytes, bytes + length);
    dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, image.data(), length);
    s_image.swap(image);
    std::printf("velkaroth: text image guard armed (0x%08X..0x%08X, %s)\n", load_address,
                load_address + length, source.c_str());
    return true;
}

bool arm_from_file(const std::string &exe_path, u32 load_address) {
    if (exe_path.empty()) return false;
    // The image beyond what fits the guarded range is not read.
    std::vector<u8> bytes;
    bool more = false;
    std::string why;
    if (Velkaroth::platform::read_file_head(exe_path, u64(kHeaderBytes) + image_cap(load_address), bytes,
                                            more, why) != Velkaroth::platform::ReadStatus::ok ||
        bytes.size() <= size_t(kHeaderBytes))
        return false;
    return register_image(load_address, bytes.data() + kHeaderBytes, static_cast<u32>(bytes.size() - kHeaderBytes),
                          "local EXE", "");
}

// The boot file SYSTEM.CNF names: after "cdrom:" (any case), leading separators skipped, up to
// a blank, ';' or NUL, at most 65 characters, without its folders.
std::string boot_name_from_cnf(const char *text, size_t n) {
    std::string lower(text, n);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return "";
    size_t i = at + 6;
    while (i < n && (text[i] == '\\' || text[i] == '/'))
        ++i;
    std::string name;
    for (; i < n && name.size() <= 64; ++i) {
        const char c = text[i];
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name += c;
    }
    return last_component(name);
}

bool arm_from_disc(const std::string &exe_path, u32 load_address, const std::string &disc_path) {
    if (disc_path.empty()) return false;
    PS1::ISOReader reader;
    if (!reader.Open(disc_path)) return false;
    PS1::ISOFileEntry entry;
    auto found = [&](const std::string &name) { return !name.empty() && reader.FindFile(name, entry); };
    std::string candidate = last_component(exe_path);
    if (!found(candidate)) {
        char cnf[2048] = {0};
        const u64 n = reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t *>(cnf), 2047);
        if (n > 0) {
            const std::string name = boot_name_from_cnf(cnf, static_cast<size_t>(n));
            if (found(name)) candidate = name;
        }
    }
    bool armed = false;
    if (found(candidate) && !entry.is_directory) {
        u64 size = entry.size;
        if (size > kHeaderBytes) {
            // The directory entry's size is the disc's word: read no more than RAM can hold.
            if (size - kHeaderBytes > image_cap(load_address)) size = kHeaderBytes + image_cap(load_address);
            std::vector<u8> buf(static_cast<size_t>(size));
            const u64 got = reader.ReadFile(candidate, buf.data(), size);
            if (got > kHeaderBytes)
                armed = register_image(load_address, buf.data() + kHeaderBytes,
                                       static_cast<u32>(got - kHeaderBytes), "disc", candidate);
        }
    }
    reader.Close();
    return armed;
}

} // namespace

void arm_text_image_guard(const std::string &exe_path, u32 load_address, const std::string &disc_path) {
    s_refusal.clear();
    if (arm_from_file(exe_path, load_address) || arm_from_disc(exe_path, load_address, disc_path)) return;
    // without an image no translated function runs: the game's code is interpreted
    if (!s_refusal.empty()) {
        std::printf("velkaroth: WARNING: text image guard NOT armed (%s this build was translated from) "
                    "\xE2\x80\x94 the game's code runs in the interpreter\n",
                    s_refusal.c_str());
        return;
    }
    std::printf("velkaroth: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
                "dispatch will be conservative\n");
}

extern "C" u32 gcs_gate_read_ram(u32 address, u32 width) {
    const u8 *ram = memory_get_ram_ptr();
    const u32 size = memory_get_ram_bytes();
    if (!ram || size == 0 || width == 0) return 0;
    const u32 offset = address & (size - 1);
    u32 v = 0;
    for (u32 i = 0; i < width && i < 4; ++i)
        v |= static_cast<u32>(ram[(offset + i) & (size - 1)]) << (8 * i);
    return v;
}
