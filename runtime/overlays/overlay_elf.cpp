// The exported names of a shard, read from its ELF dynamic symbol table: the loader needs to know
// every "func_" export to count those its manifest does not name. The image is outside input, so
// every offset and size is checked against it before it is read.
#include <elf.h>

#include <cstring>

#include "overlay_internal.h"

namespace ovl {
namespace {

bool span_ok(u64 size, u64 off, u64 len) { return off <= size && len <= size - off; }

template <typename T> bool read_at(const u8 *image, u64 size, u64 off, T *out) {
    if (!span_ok(size, off, sizeof(T))) return false;
    std::memcpy(out, image + off, sizeof(T));
    return true;
}

} // namespace

int elf_dynsym_each(const u8 *image, u64 size, void (*fn)(void *user, const char *name, u32 len),
                    void *user) {
    Elf64_Ehdr eh;
    if (!image || !read_at(image, size, 0, &eh)) return -1;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr))
        return -1;
    if (eh.e_shnum == 0 || !span_ok(size, eh.e_shoff, static_cast<u64>(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return -1;
    for (u32 i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sym;
        read_at(image, size, eh.e_shoff + static_cast<u64>(i) * sizeof(Elf64_Shdr), &sym);
        if (sym.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr str;
        if (sym.sh_link >= eh.e_shnum ||
            !read_at(image, size, eh.e_shoff + static_cast<u64>(sym.sh_link) * sizeof(Elf64_Shdr), &str) ||
            str.sh_type != SHT_STRTAB || !span_ok(size, str.sh_offset, str.sh_size) ||
            sym.sh_entsize != sizeof(Elf64_Sym) || !span_ok(size, sym.sh_offset, sym.sh_size))
            return -1;
        const u64 count = sym.sh_size / sizeof(Elf64_Sym);
        int named = 0;
        for (u64 k = 1; k < count; ++k) {
            Elf64_Sym s;
            read_at(image, size, sym.sh_offset + k * sizeof(Elf64_Sym), &s);
            const int bind = ELF64_ST_BIND(s.st_info);
            if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (s.st_name >= str.sh_size) continue;
            const char *name = reinterpret_cast<const char *>(image + str.sh_offset + s.st_name);
            const u64 room = str.sh_size - s.st_name;
            const void *nul = std::memchr(name, '\0', room);
            if (!nul) continue;
            fn(user, name, static_cast<u32>(static_cast<const char *>(nul) - name));
            ++named;
        }
        return named;
    }
    return -1;
}

} // namespace ovl
