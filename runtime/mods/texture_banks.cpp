// Texture banks: images of a plugin's own that its textured triangles sample instead of VRAM. A
// plugin writes shaded textured triangle packets into packet memory it got here; the top bytes of
// their second and third colour words, which the GPU ignores, carry the bank number. Banks and
// arenas only grow while the program runs.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/memory.h"
#include "mods.h"

namespace {
constexpr u32 kBankBytesCap = 0x10000000u; // 256 MiB of bank pixels in all
constexpr int kArenaCap = 16;
constexpr u32 kPacketBytes = 36;
constexpr u32 kPrecisionEnd = 76; // the precision block's last word begins here
constexpr u32 kPrecisionTag = 0x48545031u;

struct Bank {
    std::unique_ptr<u16[]> pixels;
    u32 width = 0, height = 0;
};
struct Arena {
    u32 start, length;
};

Bank s_banks[65536];
u32 s_bank_bytes;
PsxTextureBankResolver s_resolve;
bool s_resolving;
Arena s_arenas[kArenaCap];
int s_arena_count;
int s_batching;

// The first arena holding a packet at p whose last byte of interest lies end bytes in.
const Arena *arena_holding(u32 p, u32 end, u32 min_length) {
    for (int i = 0; i < s_arena_count; i++) {
        const Arena &a = s_arenas[i];
        if (a.length >= min_length && a.start <= p && p - a.start <= a.length - end) return &a;
    }
    return nullptr;
}

bool finite_within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }
} // namespace

extern "C" {
int psx_mod_define_texture_bank(u32 bank, u32 width, u32 height, const void *pixels) {
    if (height > 512 || width > 1024 || height == 0 || width == 0 || (bank & 0xFFFF) == 0 || !pixels)
        return 0;
    const u32 size = width * height * 2;
    Bank &b = s_banks[bank & 0xFFFF];
    if (b.pixels)
        return b.width == width && b.height == height && std::memcmp(b.pixels.get(), pixels, size) == 0;
    if (kBankBytesCap - s_bank_bytes < size) return 0;
    std::unique_ptr<u16[]> copy(new (std::nothrow) u16[size / 2]);
    if (!copy) return 0;
    std::memcpy(copy.get(), pixels, size);
    b.pixels = std::move(copy);
    b.width = width;
    b.height = height;
    s_bank_bytes += size;
    return 1;
}

void psx_mod_set_texture_bank_resolver(PsxTextureBankResolver resolver) { s_resolve = resolver; }

const u16 *mod_texture_bank_pixels(u64 bank, i32 *width, i32 *height) {
    if ((bank & 0xFFFF) == 0 || !width || !height) return nullptr;
    const Bank &b = s_banks[bank & 0xFFFF];
    // The resolver defines banks on demand; a bank it asks for itself does not ask again.
    if (!b.pixels && s_resolve && !s_resolving) {
        s_resolving = true;
        s_resolve(bank, width, height);
        s_resolving = false;
    }
    *width = static_cast<i32>(b.width);
    *height = static_cast<i32>(b.height);
    return b.pixels.get();
}

void psx_mod_set_texture_bank_batching(int on) { s_batching = on != 0; }

int mod_texture_bank_batchable(int bank_selected, int mask_check, int blend_mode) {
    const unsigned mode = static_cast<unsigned>(blend_mode);
    return s_batching && bank_selected && !mask_check && (mode == 0 || mode == 1 || mode == 3);
}

u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment) {
    if (psx_mod_host_output_scope() || length < 40 || s_arena_count == kArenaCap) return 0;
    const u32 address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (!address) return 0;
    s_arenas[s_arena_count++] = {address & 0x1FFFFFFFu, length};
    return address;
}

u16 mod_texture_packet_bank(u32 source, const u32 *words, int word_count) {
    if (word_count != 9 || !words || (words[0] & 0xFC000000u) != 0x34000000u) return 0;
    if (!arena_holding(source & 0x1FFFFFFFu, kPacketBytes, 0)) return 0;
    return static_cast<u16>((words[6] >> 24) * 256 + (words[3] >> 24));
}

int mod_texture_packet_precision(u32 source, float weights[3], float coords[6]) {
    if (!weights || !coords || !arena_holding(source & 0x1FFFFFFFu, kPrecisionEnd, kPrecisionEnd + 4))
        return 0;
    if (psx_mod_read_word(source + kPacketBytes) != kPrecisionTag) return 0;
    for (int i = 0; i < 9; i++) {
        const u32 w = psx_mod_read_word(source + 40 + 4 * static_cast<u32>(i));
        float v;
        std::memcpy(&v, &w, sizeof v);
        if (i < 3) {
            if (!std::isfinite(v) || !(v > 0.0f) || v > 1.0f) return 0;
            weights[i] = v;
        } else {
            if (!finite_within(v, 2048.0f)) return 0;
            coords[i - 3] = v;
        }
    }
    return 1;
}

void mod_texture_banks_reset_for_test(void) {
    for (Bank &b : s_banks)
        b = {};
    s_bank_bytes = 0;
    s_resolve = nullptr;
    s_resolving = false;
    s_arena_count = 0;
    s_batching = 0;
}
}
