// psxexe <input.elf> <output.exe>: writes the PS-X EXE of a linked guest program. The output is
// written to a temporary name and renamed into place, so a failed run leaves no partial file that
// a build would take for up to date.
#include "psxexe.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: psxexe <input.elf> <output.exe>\n");
        return 2;
    }
    const std::filesystem::path in = argv[1], out = argv[2];
    // A guest program's ELF is far smaller than this.
    constexpr uint64_t kElfMax = uint64_t(256) << 20;
    std::vector<uint8_t> elf;
    std::string why;
    if (!Velkaroth::platform::read_whole_file(in, kElfMax, elf, why)) {
        std::fprintf(stderr, "psxexe: %s\n", why.c_str());
        return 1;
    }
    std::vector<uint8_t> exe;
    std::string err;
    if (!Velkaroth::psxexe::elf_to_exe(elf, exe, err)) {
        std::fprintf(stderr, "psxexe: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    std::filesystem::path tmp = out;
    tmp += ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char *>(exe.data()), std::streamsize(exe.size()));
        o.close();
        if (!o) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            std::fprintf(stderr, "psxexe: %s: cannot write\n", tmp.string().c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "psxexe: %s: cannot rename into place: %s\n", argv[2], ec.message().c_str());
        std::filesystem::remove(tmp, ec);
        return 1;
    }
    return 0;
}
