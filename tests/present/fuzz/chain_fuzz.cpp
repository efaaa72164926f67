// Fuzz target of the post-effect chain parser: an input is chain text (cut at its first NUL),
// parsed with a loader that serves the built-in shaders and one fixed body for any other name.
// A parse either succeeds with every pass holding a shader or fails with no pass left.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "postfx.h"

namespace {

char *loader(const char *argument, const char *folder, char *err, size_t err_size) {
    if (std::strncmp(argument, "builtin:", 8) == 0) return pfx_builtin_only(argument, folder, err, err_size);
    if (std::strcmp(argument, "missing.glsl") == 0) {
        std::snprintf(err, err_size, "cannot open '%s'", argument);
        return nullptr;
    }
    static const char kBody[] = "void main() { o = vec4(1.0); }\n";
    char *copy = static_cast<char *>(std::malloc(sizeof kBody));
    std::memcpy(copy, kBody, sizeof kBody);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    static PfxChain chain;
    char err[256];
    const int ok = pfx_chain_parse(text.c_str(), "fuzz", loader, "folder", &chain, err, sizeof err);
    if (ok) {
        if (chain.npasses < 1 || chain.npasses > PFX_MAX_PASSES) std::abort();
        for (int i = 0; i < chain.npasses; ++i)
            if (!chain.passes[i].shader) std::abort();
        pfx_chain_free(&chain);
    } else if (chain.npasses != 0 || std::strlen(err) >= sizeof err) {
        std::abort();
    }
    return 0;
}
