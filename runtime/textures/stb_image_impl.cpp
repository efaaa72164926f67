// stb_image's implementation, reduced to PNG and JPEG of at most 8192 pixels a side, with its
// allocations routed through a per-thread ceiling: a PNG's inflated data grows with what the
// file holds rather than with the size it declares, so only a ceiling stops a decode bomb.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "texture_stb.h"

namespace {

// The bytes stb_image may hold at once in the current call on this thread, what it holds, and
// the most it held.
struct AllocState {
    uint64_t ceiling = 0;
    uint64_t in_use = 0;
    uint64_t peak = 0;
};
thread_local AllocState s_alloc;

// Each block carries its size in front, so that realloc and free can keep the account; 16 bytes
// keep the payload aligned as malloc's.
constexpr size_t kHeader = 16;

size_t block_size(void *payload) {
    size_t n = 0;
    std::memcpy(&n, static_cast<unsigned char *>(payload) - kHeader, sizeof n);
    return n;
}

void *account(void *base, size_t n) {
    std::memcpy(base, &n, sizeof n);
    s_alloc.in_use += n;
    s_alloc.peak = std::max(s_alloc.peak, s_alloc.in_use);
    return static_cast<unsigned char *>(base) + kHeader;
}

// Zeroed: a JPEG whose scan names a Huffman table it never defined makes this stb_image decode
// with that table as it was allocated, and garbage there indexes past its symbol arrays. Zeroed,
// the table reads every code as an empty one, the same way whatever the heap held.
void *hook_malloc(size_t n) {
    if (n > s_alloc.ceiling - s_alloc.in_use) return nullptr;
    void *base = std::calloc(1, n + kHeader);
    return base ? account(base, n) : nullptr;
}

void hook_free(void *p) {
    if (!p) return;
    const size_t n = block_size(p);
    s_alloc.in_use -= std::min<uint64_t>(n, s_alloc.in_use);
    std::free(static_cast<unsigned char *>(p) - kHeader);
}

void *hook_realloc(void *p, size_t n) {
    if (!p) return hook_malloc(n);
    const size_t old = block_size(p);
    if (n > old && n - old > s_alloc.ceiling - s_alloc.in_use) return nullptr;
    void *base = std::realloc(static_cast<unsigned char *>(p) - kHeader, n + kHeader);
    if (!base) return nullptr;
    s_alloc.in_use -= std::min<uint64_t>(old, s_alloc.in_use);
    return account(base, n);
}

void begin_call(uint64_t ceiling) { s_alloc = AllocState{ceiling, 0, 0}; }

} // namespace

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 8192
#define STBI_MALLOC(sz) hook_malloc(sz)
#define STBI_REALLOC(p, newsz) hook_realloc(p, newsz)
#define STBI_FREE(p) hook_free(p)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow=local"
#pragma GCC diagnostic ignored "-Wcast-align"
#elif defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#pragma clang diagnostic ignored "-Wimplicit-fallthrough"
#pragma clang diagnostic ignored "-Wshadow-uncaptured-local"
#pragma clang diagnostic ignored "-Wcast-align"
// Two of this stb_image's ways are undefined only on paper, and the sanitizers leave them to it:
// its JPEG bit reader lets its count of buffered bits go below zero on a stream that runs out
// inside a code, and the next refill shifts by more than 31 (only the bits of a stream broken
// anyway depend on it); an empty PNG data chunk first copies nothing to a null buffer. Its memory
// accesses stay checked.
#pragma clang attribute push(__attribute__((no_sanitize("shift", "nonnull-attribute"))), apply_to = function)
#endif
#include <stb/stb_image.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#elif defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace texture_stb {

bool info(const uint8_t *data, size_t size, uint64_t ceiling, int &width, int &height) {
    begin_call(ceiling);
    int comp = 0;
    width = height = 0;
    return stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &comp) != 0;
}

bool load_rgba(const uint8_t *data, size_t size, uint64_t ceiling, int &width, int &height,
               std::vector<uint8_t> &out) {
    begin_call(ceiling);
    int comp = 0;
    width = height = 0;
    stbi_uc *pixels = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &comp, 4);
    if (!pixels) return false;
    struct Release {
        stbi_uc *p;
        ~Release() { stbi_image_free(p); }
    } release{pixels};
    if (width <= 0 || height <= 0) return false;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    out.assign(pixels, pixels + bytes);
    return true;
}

TextureImageAllocStats last_stats() { return {s_alloc.ceiling, s_alloc.peak}; }

} // namespace texture_stb
