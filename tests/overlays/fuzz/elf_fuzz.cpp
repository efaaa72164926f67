// Fuzz target: the ELF export reader on arbitrary bytes. Every name it reports lies inside the
// image and ends with the NUL that its length names.
#include <cstdlib>
#include <cstring>

#include "overlay_internal.h"

namespace {
struct Span {
    const uint8_t *lo, *hi;
};
void check(void *user, const char *name, u32 len) {
    const Span &s = *static_cast<const Span *>(user);
    const auto *p = reinterpret_cast<const uint8_t *>(name);
    if (p < s.lo || p + len >= s.hi || p[len] != 0 || std::memchr(name, 0, len)) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Span s{data, data + size};
    ovl::elf_dynsym_each(data, size, check, &s);
    return 0;
}
