// The built-in BIOS back end as the registry and the host see it: entry 0 of the registry, a
// descriptor that turns off what it cannot serve, and a ROM file whose size and checksums are the
// descriptor's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/bios.h"
#include "core/builtin_bios.h"
#include "core/hash.h"
#include "core/memory.h"

namespace {

TEST(BuiltinBios, IsTheBundledFirstEntryWithItsServicesOff) {
    ASSERT_GE(psx_bios_registry_seeded_count(), 1u);
    const PsxBiosBackend *b = psx_bios_registry[0];
    ASSERT_EQ(b, psx_bios_bundled());
    EXPECT_EQ(b, psx_bios_find("OPENBIOS"));
    const PsxBiosImage &im = *b->image;
    EXPECT_EQ(im.kbless_ram_lo, im.kbless_ram_hi);
    EXPECT_EQ(im.deliver_event_ret, 0u);
    EXPECT_EQ(im.shell_entry_phys, 0u);
    EXPECT_EQ(im.bundled, 1u);
    EXPECT_EQ(b->kernel_body_count, 0u);
    EXPECT_EQ(b->kernel_patch_range_count, 0u);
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
}

} // namespace
