// Texture banks: definition once with equal bytes only, the 256 MiB cap, the resolver asked on
// demand and never from inside itself, packet memory in at most 16 arenas, the packet's bank
// bytes and the precision block's limits, and which bank draws may be batched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/memory.h"
#include "mods.h"

namespace {

// Drives the process-wide bank table, the packet arenas and the batching switch through the mod
// API. That state outlives a test, so the fixture resets it before and after each one. The bank
// lookup takes the packet's words by pointer and uses the address only for the arena test, while
// the precision lookup gets an address alone, so its tests first write the block into arena memory
// with put and bits.
class TextureBanks : public ::testing::Test {
  protected:
    void SetUp() override { mod_texture_banks_reset_for_test(); }
    void TearDown() override { mod_texture_banks_reset_for_test(); }
    // A shaded textured triangle whose colour words carry bank (low byte in word 3, high in word 6).
    static std::vector<u32> packet(u32 bank, u32 op = 0x34) {
        // Bank 0x1234 gives word 3 = 0x34000000 and word 6 = 0x12000000. The top byte of word 0 is
        // the opcode.
        return {op << 24, 0, 0, (bank & 0xFF) << 24, 0, 0, (bank >> 8 & 0xFF) << 24, 0, 0};
    }
    static void put(u32 address, u32 word) {
        // Arena addresses count from 0x80800000, so the difference is the byte offset into DMA
        // memory. A lower address would wrap to a huge offset.
        std::memcpy(psx_mod_gpu_dma_memory_ptr() + (address - 0x80800000u), &word, 4);
    }
    static u32 bits(float f) {
        u32 w;
        std::memcpy(&w, &f, 4);
        return w;
    }
};

TEST_F(TextureBanks, ABankIsDefinedOnceAndNamedByItsLowSixteenBits) {
    const u16 texel = 0x7C1F, other = 0x03E0;
    // Each row breaks one rule: zero width, zero height, width over 1024, height over 512, bank 0,
    // bank 65536 (its low 16 bits are 0 again), null pixels.
    struct Refused {
        u32 bank, w, h;
        const void *px;
    } refused[] = {{1, 0, 1, &texel}, {1, 1, 0, &texel},     {1, 1025, 1, &texel}, {1, 1, 513, &texel},
                   {0, 1, 1, &texel}, {65536, 1, 1, &texel}, {1, 1, 1, nullptr}};
    for (const Refused &r : refused)
        EXPECT_EQ(psx_mod_define_texture_bank(r.bank, r.w, r.h, r.px), 0)
            << r.bank << " " << r.w << "x" << r.h;
    // Starting at -1 proves that a failed lookup writes zero sizes instead of leaving the caller's
    // values.
    i32 w = -1, h = -1;
    EXPECT_EQ(mod_texture_bank_pixels(1, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    ASSERT_EQ(psx_mod_define_texture_bank(1, 1, 1, &texel), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(65537, 1, 1, &texel), 1) << "the same entry, the same bytes";
    EXPECT_EQ(psx_mod_define_texture_bank(65537, 1, 1, &other), 0) << "never replaced";
    // The first texel matches the stored one, so only the size can cause the refusal.
    const u16 two[2] = {texel, texel};
    EXPECT_EQ(psx_mod_define_texture_bank(1, 2, 1, two), 0) << "another size";
    const u16 *px = mod_texture_bank_pixels(65537, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(*px, texel);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // Bank 1 is defined here; the missing width pointer alone makes the lookup fail.
    EXPECT_EQ(mod_texture_bank_pixels(1, nullptr, &h), nullptr);
}

TEST_F(TextureBanks, TwoHundredFiftySixFullBanksFillTheCap) {
    // 1024 x 512 texels of 2 bytes are 1 MiB, so 256 banks reach the cap exactly and even a 2-byte
    // bank no longer fits.
    const std::vector<u16> full(1024 * 512, 0x1234);
    for (u32 bank = 1; bank <= 256; bank++)
        ASSERT_EQ(psx_mod_define_texture_bank(bank, 1024, 512, full.data()), 1) << bank;
    const u16 texel = 1;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, &texel), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(256, 1024, 512, full.data()), 1)
        << "an equal redefinition costs nothing";
}

TEST_F(TextureBanks, TheResolverIsAskedForEachRequestOfAnUndefinedBankButNotFromItself) {
    // The resolver is passed as a lambda without captures, so its counter and switch have to be
    // static. They keep their values between runs and are therefore set again below.
    static int asked;
    static bool define;
    asked = 0;
    define = false;
    psx_mod_set_texture_bank_resolver([](u64 bank, i32 *, i32 *) {
        ++asked;
        i32 w, h;
        mod_texture_bank_pixels(bank + 1, &w, &h); // nested: must not ask again
        const u16 texel = static_cast<u16>(bank);
        if (define) psx_mod_define_texture_bank(static_cast<u32>(bank), 1, 1, &texel);
    });
    i32 w = -1, h = -1;
    // A miss is not remembered: two requests ask twice. The nested lookups of bank 8 would push
    // the count past 2 if they asked as well.
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    define = true;
    // The resolver defines the bank during this call, and the same call already returns its
    // pixels.
    const u16 *px = mod_texture_bank_pixels(7, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(*px, 7);
    EXPECT_EQ(asked, 3);
    mod_texture_bank_pixels(7, &w, &h);
    EXPECT_EQ(asked, 3) << "a defined bank needs no resolver";
    psx_mod_set_texture_bank_resolver(nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr);
}

TEST_F(TextureBanks, APacketHasABankOnlyInsidePacketMemory) {
    // The nine packet words take 36 bytes, yet the smallest arena accepted is 40. The packet can
    // thus start at offset 0 or 4 and still fit.
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const u32 a = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(a, 0u);
    const std::vector<u32> p = packet(0x1234);
    EXPECT_EQ(mod_texture_packet_bank(a, p.data(), 9), 0x1234);
    EXPECT_EQ(mod_texture_packet_bank(a + 4, p.data(), 9), 0x1234) << "ends at the arena's last byte";
    EXPECT_EQ(mod_texture_packet_bank(a + 5, p.data(), 9), 0);
    EXPECT_EQ(mod_texture_packet_bank(a - 4, p.data(), 9), 0);
    // Only the low 29 bits of the address are kept, with another segment put above them.
    EXPECT_EQ(mod_texture_packet_bank((a & 0x1FFFFFFF) | 0xA0000000u, p.data(), 9), 0x1234) << "any segment";
    EXPECT_EQ(mod_texture_packet_bank(a, p.data(), 8), 0);
    EXPECT_EQ(mod_texture_packet_bank(a, nullptr, 9), 0);
    // 0x30 and 0x38 lie outside the accepted range 0x34 to 0x37, whose upper end is 0x37.
    for (u32 op : {0x30u, 0x37u, 0x38u}) {
        const std::vector<u32> q = packet(5, op);
        EXPECT_EQ(mod_texture_packet_bank(a, q.data(), 9), op >= 0x34 && op <= 0x37 ? 5 : 0) << op;
    }
    // Counting starts at 1 because the arena at a is the first. The refused 39-byte request took
    // no slot, or the last of these would fail.
    for (int i = 1; i < 16; i++)
        ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << "the 17th arena";
}

TEST_F(TextureBanks, APrecisionBlockFollowsThePacketWithinItsLimits) {
    // Packet, tag and nine floats need 36 + 4 + 36 = 76 bytes. This arena would hold them exactly
    // and is still refused.
    const u32 small = psx_mod_alloc_texture_packet_memory(76, 4);
    const u32 a = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(small, 0u);
    ASSERT_NE(a, 0u);
    auto block = [&](u32 at, const float v[9]) {
        put(at + 36, 0x48545031u);
        for (int i = 0; i < 9; i++)
            put(at + 40 + 4 * static_cast<u32>(i), bits(v[i]));
    };
    // The first three values come back in w, the other six in c. 1.0 and both signs of 2048 sit on
    // their limits and must pass.
    const float good[9] = {1.0f, 0.5f, 0.25f, -2048.0f, 2048.0f, 0.5f, -0.5f, 10.0f, 20.0f};
    float w[3], c[6];
    block(small, good);
    EXPECT_EQ(mod_texture_packet_precision(small, w, c), 0) << "arena under 80 bytes";
    // 8 + 76 = 84 runs past the 80-byte arena; at offset 4 the block ends exactly at 80.
    block(a + 8, good);
    EXPECT_EQ(mod_texture_packet_precision(a + 8, w, c), 0) << "block ends past the arena";
    block(a + 4, good);
    ASSERT_EQ(mod_texture_packet_precision(a + 4, w, c), 1);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[2], 0.25f);
    EXPECT_EQ(c[0], -2048.0f);
    EXPECT_EQ(c[5], 20.0f);

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad {
        int slot;
        float value;
    } bad[] = {{0, 0.0f},    {1, -0.5f},    {2, 1.0001f}, {0, nan}, {1, inf},
               {3, 2048.5f}, {8, -2049.0f}, {5, nan},     {6, -inf}};
    // One slot of a good block is spoiled at a time. NaN compares false with everything, so a
    // check that only looked for values beyond the limits would let it through.
    for (const Bad &b : bad) {
        float v[9];
        std::memcpy(v, good, sizeof v);
        v[b.slot] = b.value;
        block(a, v);
        EXPECT_EQ(mod_texture_packet_precision(a, w, c), 0) << b.slot << " " << b.value;
    }
    block(a, good);
    put(a + 36, 0x48545030u);
    EXPECT_EQ(mod_texture_packet_precision(a, w, c), 0) << "wrong tag";
}

TEST_F(TextureBanks, OnlyBlendingThatCommutesMayBeBatched) {
    // Blend values 0, 1 and 3 pass, 2 and -1 do not. The next three rows take a passing blend and
    // drop the selection, set the mask or switch batching off. The last shows that 7 switches
    // batching on just as 1 does.
    struct Case {
        int batching, selected, mask, blend, want;
    } cases[] = {{1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 0, 3, 1}, {1, 1, 0, 2, 0}, {1, 1, 0, -1, 0},
                 {1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0, 1, 0, 0, 0}, {7, 1, 0, 1, 1}};
    for (const Case &k : cases) {
        psx_mod_set_texture_bank_batching(k.batching);
        EXPECT_EQ(mod_texture_bank_batchable(k.selected, k.mask, k.blend), k.want)
            << k.batching << k.selected << k.mask << k.blend;
    }
}

} // namespace
