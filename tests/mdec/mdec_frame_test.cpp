// Whole decodes against independent oracles: a 64x64 picture encoded by the Python model's
// FDCT and run-length coder must decode to exactly what the model's integer decoder gives, at 24
// and 15 bits, on both kernel sets; and on random streams, tables and matrices the fast path must
// equal the reference on every output word.
#include <cstdint>
#include <random>
#include <vector>

#include "mdec_test_support.h"

namespace {

#include "golden/frame64.inc"

using namespace mdectest;

TEST_F(MdecTest, EncodedFrameDecodesToTheModelsOutput) {
    const std::vector<u32> stream(mdec_frame_stream, mdec_frame_stream + MDEC_FRAME_STREAM_WORDS);
    struct Case {
        u32 depth;
        bool bit15;
        const u32 *want;
        size_t words;
    } cases[] = {{2, false, mdec_frame_rgb24, std::size(mdec_frame_rgb24)},
                 {3, true, mdec_frame_rgb15, std::size(mdec_frame_rgb15)}};
    for (bool fast : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (fast ? "fast" : "reference") << " kernels, depth " << c.depth);
            mdec_init();
            use_fast_kernels(fast);
            send(0x40000001u);
            send_words(mdec_frame_quant, std::size(mdec_frame_quant));
            send(0x60000000u);
            send_words(mdec_frame_scale, std::size(mdec_frame_scale));
            const std::vector<u8> out = decode(c.depth, false, c.bit15, stream);
            ASSERT_EQ(out.size(), 4 * c.words);
            for (size_t i = 0; i < c.words; ++i) {
                u32 w;
                std::memcpy(&w, &out[4 * i], 4);
                ASSERT_EQ(w, c.want[i])
                    << "word " << i << " (macroblock " << 4 * i / (c.depth == 2 ? 768 : 512) << ")";
            }
            EXPECT_EQ(g_mdec.macroblocks, MDEC_FRAME_MACROBLOCKS);
            EXPECT_EQ(g_mdec.error_code, MDEC_FRAME_ERROR_CODE) << "the trailing padding starts a Cr block";
        }
}

// Blocks like a movie's (a DC word, a few AC words with short runs, the end code) mixed with
// dense ones, stray padding and raw random halfwords.
std::vector<u32> random_stream(std::mt19937 &rng, int blocks) {
    std::vector<u16> h;
    auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
    for (int b = 0; b < blocks; ++b) {
        if (pick(16) == 0) h.push_back(kEnd);
        h.push_back(static_cast<u16>(pick(64) << 10 | pick(1024)));
        const u32 kind = pick(8);
        const u32 ac = kind == 0 ? 63 : kind == 1 ? pick(64) : pick(10);
        for (u32 i = 0; i < ac; ++i)
            h.push_back(static_cast<u16>((kind == 0 ? 0 : pick(kind == 7 ? 64 : 6)) << 10 | pick(1024)));
        if (kind == 2)
            for (u32 i = 0; i < 4; ++i)
                h.push_back(static_cast<u16>(rng()));
        h.push_back(kEnd);
    }
    return words_of(h);
}

TEST_F(MdecTest, FastPathEqualsTheReferenceOnRandomStreams) {
    std::mt19937 rng(0x4D444543u);
    size_t compared = 0;
    for (int run = 0; run < 300; ++run) {
        u8 luma[64], chroma[64];
        for (int i = 0; i < 64; ++i) {
            luma[i] = static_cast<u8>(rng() % 8 ? rng() % 256 : 0);
            chroma[i] = static_cast<u8>(rng() % 8 ? rng() % 256 : 0);
        }
        upload_quant(luma, chroma);
        u16 scale[64];
        const bool random_matrix = rng() % 2;
        for (int i = 0; i < 64; ++i)
            scale[i] = random_matrix ? static_cast<u16>(rng()) : kUsualScaleHalfwords[i];
        upload_scale(scale);
        const u32 depth = static_cast<u32>(run % 4);
        const bool is_signed = rng() % 2, bit15 = rng() % 2;
        const std::vector<u32> stream = random_stream(rng, 6 * (1 + static_cast<int>(rng() % 12)));

        use_fast_kernels(true);
        const std::vector<u8> fast = decode(depth, is_signed, bit15, stream);
        const u32 fast_blocks = g_mdec.blocks, fast_error = g_mdec.error_code;
        use_fast_kernels(false);
        const std::vector<u8> reference = decode(depth, is_signed, bit15, stream);
        ASSERT_EQ(fast.size(), reference.size()) << "run " << run;
        for (size_t i = 0; i < fast.size(); i += 4)
            ASSERT_EQ(0, std::memcmp(&fast[i], &reference[i], 4))
                << "run " << run << ", depth " << depth << ", word " << i / 4;
        EXPECT_EQ(fast_blocks, g_mdec.blocks);
        EXPECT_EQ(fast_error, g_mdec.error_code);
        compared += fast.size() / 4;
    }
    EXPECT_GT(compared, 150000u) << "a large comparison";
}

} // namespace
