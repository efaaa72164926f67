// A symbol's address in a guest program's ELF, read with the cross binutils' nm, so tests find
// guest addresses independently of the runtime. 0 when the program or the symbol is missing.
#ifndef PSX_TESTS_ELF_SYMBOL_H
#define PSX_TESTS_ELF_SYMBOL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline uint32_t elf_symbol(const char *elf, const char *name) {
    const std::string cmd = std::string("mipsel-linux-gnu-nm ") + elf;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char addr[32], kind[8], sym[256];
    uint32_t found = 0;
    while (std::fscanf(p, "%31s %7s %255s", addr, kind, sym) == 3)
        if (std::string(sym) == name) found = static_cast<uint32_t>(std::strtoul(addr, nullptr, 16));
    pclose(p);
    return found;
}

} // namespace testsupport

#endif
