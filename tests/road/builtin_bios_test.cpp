// The built-in BIOS back end as the registry and the host see it: entry 0 of the registry, found
// under its image id, a descriptor with our image's kernel window, anchors and patch range (all
// emitted by the generator), and a ROM file whose size and checksums are the descriptor's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/bios.h"
#include "core/hash.h"
#include "core/memory.h"

namespace {

TEST(BuiltinBios, IsTheBundledFirstEntryWithItsAnchorsAndKernelTables) {
    ASSERT_EQ(psx_bios_registry_seeded_count(), 1u);
    const PsxBiosBackend *b = psx_bios_registry[0];
    ASSERT_EQ(b, psx_bios_bundled());
    EXPECT_EQ(b, psx_bios_find("OPENBIOS"));
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    const PsxBiosImage &im = *b->image;
    EXPECT_EQ(im.bundled, 1u);
    EXPECT_EQ(im.kbless_ram_lo, 0x500u);
    EXPECT_GT(im.kbless_ram_hi, im.kbless_ram_lo);
    EXPECT_LE(im.kbless_ram_hi, 0xE000u) << "the kernel ends below kernel memory";
    EXPECT_LT(im.kbless_rom_off + (im.kbless_ram_hi - im.kbless_ram_lo), PSX_BIOS_SIZE);
    EXPECT_EQ(im.shell_entry_phys & 0x1FF80000u, 0x1FC00000u) << "the shell runs from the ROM";
    EXPECT_EQ(im.deliver_event_ret - 0x80000000u - im.kbless_ram_lo < im.kbless_ram_hi - im.kbless_ram_lo, true)
        << "event handlers return into the kernel";
    ASSERT_EQ(b->kernel_patch_range_count, 1u);
    const PsxKernelPatchRange &pr = b->kernel_patch_ranges[0];
    EXPECT_GE(pr.start, im.kbless_ram_lo);
    EXPECT_LT(pr.start, pr.end);
    // Every body of the kernel lies in the window, outside the patch range, sorted by entry.
    ASSERT_GT(b->kernel_body_count, 100u);
    for (u32 i = 0; i < b->kernel_body_count; ++i) {
        const PsxKernelBody &k = b->kernel_bodies[i];
        SCOPED_TRACE(k.entry);
        if (i) {
            EXPECT_LT(b->kernel_bodies[i - 1].entry, k.entry);
        }
        EXPECT_GE(k.body_start, im.kbless_ram_lo);
        EXPECT_LE(k.body_end, im.kbless_ram_hi);
        EXPECT_TRUE(k.body_end <= pr.start || k.body_start >= pr.end);
        EXPECT_TRUE(k.entry >= k.body_start && k.entry < k.body_end);
    }
}

TEST(BuiltinBios, RomFileMatchesTheDescriptor) {
    std::ifstream f(ROAD_ROM, std::ios::binary);
    ASSERT_TRUE(f) << ROAD_ROM;
    const std::vector<u8> rom((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const PsxBiosImage &im = *psx_bios_bundled()->image;
    ASSERT_EQ(rom.size(), im.size);
    EXPECT_EQ(rom.size(), PSX_BIOS_SIZE);
    EXPECT_EQ(crc32_compute(rom.data(), rom.size()), im.crc32);
    u32 sum = 0;
    for (size_t i = 0; i < rom.size(); i += 4) {
        u32 w;
        std::memcpy(&w, &rom[i], 4);
        sum += w;
    }
    EXPECT_EQ(sum, im.image_wordsum);
    u8 digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, im.sha256);
    // The reset vector's first word is the BIOS's own, not a filler.
    u32 w0;
    std::memcpy(&w0, rom.data(), 4);
    EXPECT_NE(w0, 0u);
}

} // namespace
