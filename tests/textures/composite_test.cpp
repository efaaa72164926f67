// Composite replacement images against the Python reference (floats from the rules): base
// layers of 4-bit, 8-bit and 15-bit draws, parts at several scales, nearest and bilinear, the
// alpha rules of parts with and without the semi-transparent flag, undecoded parts; nearest must
// agree exactly, bilinear within 1. Then the cache: masks, hits moving to the front, eviction at
// 4,096 composites, and the size limits.
#include "textures_test_support.h"

namespace {

using namespace textest;
using texupload::CompositionCache;
using texupload::CompositionRef;
using texupload::DecodedParts;

// Origin and native size give the whole image's box in texels; the part fields give what the
// query's box leaves of it. With u from 3 to 40, an image at 0 that is 24 wide keeps columns 3 to
// 23, so part_x is 3 and part_w 21.
struct PartSpec {
    i32 origin_x, origin_y;
    u16 native_w, native_h;
    i32 part_x, part_y;
    u16 part_w, part_h;
    u8 st;
    u32 img_w, img_h; // 0: not decoded
};

// q points into the test's VRAM vector, which must stay alive and unresized while the cases are
// used.
struct ComposeCase {
    const char *what;
    HdTextureDrawQuery q;
    bool linear;
    std::vector<PartSpec> parts;
};

// Part images with every alpha class: the texels the rules single out, among a colour pattern.
std::vector<u8> part_image(u32 w, u32 h, u32 seed) {
    static const u8 special[][4] = {{0, 0, 0, 255}, {10, 0, 0, 200},    {10, 0, 0, 127}, {10, 0, 0, 128},
                                    {0, 0, 0, 0},   {200, 90, 30, 250}, {0, 0, 0, 100},  {60, 60, 60, 242}};
    std::vector<u8> px(size_t(w) * h * 4);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            u8 *p = &px[(size_t(y) * w + x) * 4];
            // Since 7 and 23 share no factor, 23 texels in a row run through every k. Values 0 to
            // 7 pick a special texel; the rest get alpha k * 11, from 88 to 242, which falls on
            // both sides of 128.
            const u32 k = (x * 7 + y * 13 + seed * 5) % 23;
            if (k < 8) {
                std::memcpy(p, special[k], 4);
            } else {
                p[0] = u8(x * 37 + seed), p[1] = u8(y * 53), p[2] = u8((x ^ y) * 11), p[3] = u8(k * 11);
            }
        }
    return px;
}

// VRAM with the base layer's special colours among random ones.
std::vector<u16> compose_vram() {
    std::vector<u16> v = vram_image(5);
    // Every seventh halfword becomes a special colour, and i % 3 rotates through the three: index
    // 0 gets 0x0000, 7 gets 0x8000, 14 gets 0x7FFF, and 21 starts again.
    for (size_t i = 0; i < v.size(); i += 7)
        v[i] = i % 3 == 0 ? 0x0000 : i % 3 == 1 ? 0x8000 : 0x7FFF;
    return v;
}

TEST(TexuploadComposite, AgreesWithReference) {
    std::vector<u16> vram = compose_vram();
    // The u and v bounds are inclusive, so 0 to 15 is 16 texels. Formats 0, 1 and 2 are the 4-bit,
    // 8-bit and 15-bit draws. At 4 bits four texels share a halfword, so u 255 on page 960 reads
    // column 960 + 63 = 1023.
    const auto q = [&](u16 px, u16 py, u8 f, u8 u0, u8 u1, u8 v0, u8 v1, u16 cx, u16 cy) {
        return HdTextureDrawQuery{px, py, f, u0, u1, v0, v1, cx, cy, vram.data(), vram.size()};
    };
    // The scale of a part is its image size over its native size, and may differ by axis: 72 x 40
    // over 24 x 16 is 3 across and 2.5 down. An image size of 0 makes the part undecoded.
    const std::vector<ComposeCase> cases = {
        {"4-bit, one part at twice its size, nearest",
         q(0, 0, 0, 0, 15, 0, 15, 0, 480),
         false,
         {{0, 0, 8, 8, 0, 0, 8, 8, 0, 16, 16}}},
        {"the same, bilinear", q(0, 0, 0, 0, 15, 0, 15, 0, 480), true, {{0, 0, 8, 8, 0, 0, 8, 8, 0, 16, 16}}},
        {"semi-transparent part, both filters",
         q(64, 0, 0, 4, 27, 2, 21, 16, 481),
         true,
         {{0, 0, 32, 32, 4, 2, 20, 19, 1, 64, 64}, {10, 10, 8, 8, 10, 10, 8, 8, 0, 24, 24}}},
        {"semi-transparent part, nearest",
         q(64, 0, 0, 4, 27, 2, 21, 16, 481),
         false,
         {{0, 0, 32, 32, 4, 2, 20, 19, 1, 64, 64}, {10, 10, 8, 8, 10, 10, 8, 8, 0, 24, 24}}},
        {"8-bit, uneven scales, one part undecoded",
         q(128, 256, 1, 3, 40, 0, 30, 32, 490),
         true,
         {{0, 0, 24, 16, 3, 0, 21, 16, 0, 72, 40},
          {24, 16, 20, 20, 24, 16, 17, 15, 1, 0, 0},
          {30, 5, 10, 10, 30, 5, 10, 10, 1, 17, 13}}},
        {"15-bit, base only where parts leave it",
         q(512, 0, 2, 0, 20, 0, 12, 0, 0),
         false,
         {{5, 3, 6, 4, 5, 3, 6, 4, 0, 18, 12}}},
        {"4-bit at page 960 reaching column 1023 and line 511",
         q(960, 256, 0, 240, 255, 250, 255, 0, 500),
         true,
         {{240, 250, 16, 6, 240, 250, 16, 6, 1, 32, 12}}},
        {"no part decoded: the base layer",
         q(0, 0, 2, 0, 9, 0, 9, 0, 0),
         false,
         {{0, 0, 10, 10, 0, 0, 10, 10, 0, 0, 0}}},
    };
    testsupport::TempDir tmp;
    write_vram(tmp.path() / "vram.bin", vram);
    for (const ComposeCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TexuploadMatch> parts;
        std::vector<std::vector<u8>> images;
        DecodedParts decoded;
        // The reference gets the same query as text: a query line, a linear line, then one line
        // for each part in the order compose sees them.
        std::string spec = "query " + std::to_string(c.q.page_x) + " " + std::to_string(c.q.page_y) + " " +
                           std::to_string(c.q.format) + " " + std::to_string(c.q.u_min) + " " +
                           std::to_string(c.q.u_max) + " " + std::to_string(c.q.v_min) + " " +
                           std::to_string(c.q.v_max) + " " + std::to_string(c.q.clut_x) + " " +
                           std::to_string(c.q.clut_y) + "\nlinear " + std::to_string(c.linear) + "\n";
        images.reserve(c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const PartSpec &p = c.parts[i];
            TexuploadMatch m{};
            m.entry_id = 10 + i;
            m.key.semi_transparent = p.st;
            m.origin_x = p.origin_x, m.origin_y = p.origin_y, m.native_w = p.native_w,
            m.native_h = p.native_h;
            m.part_x = p.part_x, m.part_y = p.part_y, m.part_w = p.part_w, m.part_h = p.part_h;
            parts.push_back(m);
            std::string file = "-";
            images.push_back(part_image(p.img_w, p.img_h, u32(i)));
            // An undecoded part still goes into both lists, but with "-" for its file and nothing
            // set in decoded, so both sides must fall back in the same way.
            if (p.img_w) {
                file = (tmp.path() / ("part" + std::to_string(i) + ".rgba")).string();
                spit(file, images.back());
                // Only a pointer is stored, with a row pitch of four bytes per pixel, so images
                // has to outlive the compose call.
                decoded.parts[i] =
                    HdTexturePixels{images.back().data(), p.img_w, p.img_h, p.img_w * 4, nullptr};
            }
            char line[200];
            std::snprintf(line, sizeof line, "part %llu %d %d %u %u %d %d %u %u %u %u %u %s\n",
                          static_cast<unsigned long long>(m.entry_id), p.origin_x, p.origin_y, p.native_w,
                          p.native_h, p.part_x, p.part_y, p.part_w, p.part_h, p.st, p.img_w, p.img_h,
                          file.c_str());
            spec += line;
        }
        spit(tmp.path() / "spec.txt", spec);
        // The reference prints size and hash and writes its pixels to out.rgba, so that file can
        // be read only after this call.
        const std::string head =
            reference(PSX_TEXTURES_TEXUPLOAD_REFERENCE,
                      {"compose", (tmp.path() / "vram.bin").string(), (tmp.path() / "spec.txt").string(),
                       (tmp.path() / "out.rgba").string()});
        const std::vector<u8> want = slurp_bytes(tmp.path() / "out.rgba");

        // A fresh cache for each case makes the key and the counters below start from the same
        // point.
        CompositionCache cache;
        u16 palette[256];
        // palette is uninitialised until this call, and compose takes it next, so the signature
        // has to come first.
        std::vector<u64> sig =
            texupload::composition_signature(c.q, parts.data(), u32(parts.size()), c.linear, palette);
        const CompositionRef got =
            texupload::compose(cache, c.q, parts.data(), decoded, u32(parts.size()), sig, palette, c.linear);
        ASSERT_TRUE(got);
        char line[64];
        // The text has to equal the reference's output character for character, including the
        // upper-case hash padded to 16 digits and the line break.
        std::snprintf(line, sizeof line, "%u %u %016llX\n", got->width, got->height,
                      static_cast<unsigned long long>(got->hash));
        EXPECT_EQ(head, line);
        // The loop below indexes both images by the reference's size, so a mismatch must stop the
        // test here.
        ASSERT_EQ(got->pixels.size(), want.size());
        int worst = 0;
        size_t differ = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            const int d = std::abs(int(got->pixels[i]) - int(want[i]));
            worst = std::max(worst, d);
            differ += d != 0;
        }
        EXPECT_LE(worst, c.linear ? 1 : 0) << differ << " bytes differ";
        // The first build in a fresh cache gets number 1 with the top bit set.
        EXPECT_EQ(got->key, (u64(1) << 63) | 1);
        EXPECT_EQ(cache.builds, 1u);
        // A lookup needs both the signature and the mask of decoded parts. It returns the very
        // same composite, and the build before it counted as no hit.
        EXPECT_EQ(texupload::find_composition(cache, sig, got->mask), got);
        EXPECT_EQ(cache.hits, 1u);
    }
}

// One 1 x 1 texel composite per signature, told apart by the part's entry id.
struct Tiny {
    std::vector<u16> vram = vram_image(3);
    // q takes its pointer from vram, so vram must be declared first, and a copied Tiny would still
    // point at the original's pixels.
    HdTextureDrawQuery q{0, 0, 2, 0, 0, 0, 0, 0, 0, vram.data(), vram.size()};
    std::vector<u8> pixel = {1, 2, 3, 255};
    CompositionRef build(CompositionCache &cache, u64 id, bool decoded = true, u16 native = 1, u32 img = 1) {
        TexuploadMatch m{};
        m.entry_id = id;
        m.native_w = native, m.native_h = 1, m.part_w = 1, m.part_h = 1;
        std::vector<u8> px(size_t(img) * 4, 200);
        // Without the decoded flag part 0 stays empty, and compose makes a composite of the base
        // layer alone. px lives only until build returns.
        DecodedParts d;
        if (decoded) d.parts[0] = HdTexturePixels{px.data(), img, 1, img * 4, nullptr};
        u16 palette[256];
        auto sig = texupload::composition_signature(q, &m, 1, false, palette);
        return texupload::compose(cache, q, &m, d, 1, sig, palette, false);
    }
};

TEST(TexuploadComposite, CacheMasksLruAndLimits) {
    Tiny t;
    CompositionCache cache;
    // An undecoded part and then the decoded one: two composites, both cached.
    const CompositionRef half = t.build(cache, 1, false);
    // The signature is the same as for half, because it is not told what is decoded; only the mask
    // separates the two.
    const CompositionRef whole = t.build(cache, 1, true);
    ASSERT_TRUE(half && whole);
    EXPECT_NE(half, whole);
    EXPECT_EQ(half->mask, 0u);
    EXPECT_EQ(whole->mask, 1u);
    EXPECT_NE(half->key, whole->key);
    EXPECT_EQ(t.build(cache, 1, true), whole) << "a build finds the cached one first";
    EXPECT_EQ(cache.builds, 2u);
    // All 64 bits is the edge case, as shifting a 64-bit value by 64 is undefined in C++.
    EXPECT_EQ(texupload::parts_mask(64), ~u64(0));
    EXPECT_EQ(texupload::parts_mask(3), 7u);

    // At 4,096 cached, a build evicts the least recently used; a hit moves it to the front.
    for (u64 id = 2; id <= 4095; ++id)
        ASSERT_TRUE(t.build(cache, id));
    // Ids 2 to 4,095 are 4,094 composites; with half and whole the cache is exactly full and
    // nothing has been evicted yet.
    EXPECT_EQ(cache.lru.size(), 4096u);
    // Until this hit half was the oldest. Moving it to the front leaves whole as the next to go.
    EXPECT_EQ(t.build(cache, 1, false), half); // half is now the most recent
    ASSERT_TRUE(t.build(cache, 5000));
    EXPECT_EQ(cache.lru.size(), 4096u);
    // whole is read here after its eviction, so a CompositionRef has to keep its composite alive
    // outside the cache.
    EXPECT_EQ(cache.compositions.count(whole->hash), 0u) << "the oldest left";
    EXPECT_TRUE(std::find(cache.lru.begin(), cache.lru.end(), half) != cache.lru.end());
    // Each composite is one RGBA pixel of 4 bytes. An eviction must subtract its own, or the total
    // would be 4 more.
    EXPECT_EQ(cache.bytes, 4096u * 4);

    // Sides: a part whose image is 8,192 times its native width makes 8,192 pixels; 8,193 is refused.
    EXPECT_TRUE(t.build(cache, 6000, true, 1, 8192));
    // The ids from 6000 on are new, so no cached composite can answer for a refused one.
    EXPECT_FALSE(t.build(cache, 6001, true, 1, 8193));
    // Boxes outside VRAM are refused.
    t.q.page_x = 960, t.q.format = 2, t.q.u_max = 64;
    // At 15 bits each texel is one halfword, so u 64 on page 960 reaches column 1,024, one past
    // the last.
    EXPECT_FALSE(t.build(cache, 7000));
}

} // namespace
