// The decoder behind the real DMA controller: a frame goes in by channel 0 and comes out by
// channel 1 into RAM with the status sequence on the way, and channel 0 stops while a decode's
// output waits, going on once channel 1 has drained it.
#include <cstdint>
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "mdec_test_support.h"

namespace {

#include "golden/frame64.inc"

using namespace mdectest;

constexpr u32 kMadr0 = 0x1F801080u, kBcr0 = 0x1F801084u, kChcr0 = 0x1F801088u;
constexpr u32 kMadr1 = 0x1F801090u, kBcr1 = 0x1F801094u, kChcr1 = 0x1F801098u;
constexpr u32 kDpcr = 0x1F8010F0u;
constexpr u32 kIn = 0x10000, kOut = 0x40000;

class MdecDmaTest : public MdecTest {
  protected:
    void SetUp() override {
        MdecTest::SetUp();
        psx_ram_reset_size_request();
        psx_ram_apply_size_request();
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_MAX);
        psx_cycles_reset_for_boot();
        dma_init();
        dma_write(kDpcr, 0x0FEDCBA9u);
        mdec_write(kCtrl, 0x60000000u);
    }
    void TearDown() override {
        dma_init();
        MdecTest::TearDown();
    }
    static void poke(u32 addr, const u32 *w, size_t n) { std::memcpy(memory_get_ram_ptr() + addr, w, 4 * n); }
    static std::vector<u32> peek(u32 addr, size_t n) {
        std::vector<u32> w(n);
        std::memcpy(w.data(), memory_get_ram_ptr() + addr, 4 * n);
        return w;
    }
    static bool busy(u32 chcr) { return (dma_read(chcr) >> 24) & 1u; }
    // Words in blocks of 32 when they divide, else one block.
    static void start(int ch, u32 addr, u32 words) {
        dma_write(ch ? kMadr1 : kMadr0, addr);
        dma_write(ch ? kBcr1 : kBcr0, words % 32 ? 0x10000u | words : (words / 32) << 16 | 32u);
        dma_write(ch ? kChcr1 : kChcr0, ch ? 0x01000200u : 0x01000201u);
    }
};

TEST_F(MdecDmaTest, FrameGoesInByChannel0AndOutByChannel1) {
    send(0x40000001u);
    send_words(mdec_frame_quant, std::size(mdec_frame_quant));
    send(0x60000000u);
    send_words(mdec_frame_scale, std::size(mdec_frame_scale));
    poke(kIn, mdec_frame_stream, MDEC_FRAME_STREAM_WORDS);
    const u32 out_words = static_cast<u32>(std::size(mdec_frame_rgb24));

    send(decode_command(2, false, false, MDEC_FRAME_STREAM_WORDS));
    EXPECT_EQ(status(), 0xB404023Fu) << "busy, 575 words to come, input requested";
    start(1, kOut, out_words);
    start(0, kIn, MDEC_FRAME_STREAM_WORDS);
    dma_advance(MDEC_FRAME_STREAM_WORDS - 1);
    EXPECT_TRUE(busy(kChcr0)) << "one cycle per input word";
    EXPECT_EQ(g_mdec.received, 2 * MDEC_FRAME_STREAM_WORDS - 2);
    dma_advance(1);
    EXPECT_FALSE(busy(kChcr0));
    EXPECT_EQ(status(), 0x6C04FFFFu) << "output waiting and requested, input refused";

    dma_advance(14 * (out_words - 1));
    EXPECT_TRUE(busy(kChcr1)) << "fourteen cycles per output word";
    dma_advance(14);
    EXPECT_FALSE(busy(kChcr1));
    EXPECT_EQ(status(), 0x9404FFFFu) << "drained: input requested again";
    const std::vector<u32> got = peek(kOut, out_words);
    for (u32 i = 0; i < out_words; ++i)
        ASSERT_EQ(got[i], mdec_frame_rgb24[i]) << "word " << i;
    PsxMdecDebugState s;
    mdec_debug_get_state(&s);
    EXPECT_EQ(s.dma_in_words, MDEC_FRAME_STREAM_WORDS);
}

TEST_F(MdecDmaTest, InputWaitsWhileOutputWaits) {
    usual_tables();
    // Two decodes back to back in one channel-0 transfer: grey, then Y 127 / Cr 127.
    std::vector<u32> in = {decode_command(2, false, false, 6)};
    for (u32 w : words_of(dc_macroblock(0, 0, 0)))
        in.push_back(w);
    in.push_back(decode_command(2, false, false, 6));
    for (u32 w : words_of(dc_macroblock(511, 0, 511)))
        in.push_back(w);
    poke(kIn, in.data(), in.size());
    start(0, kIn, 14);
    dma_advance(1000);
    EXPECT_TRUE(busy(kChcr0)) << "the second command waits for the first one's output";
    EXPECT_EQ(g_mdec.received, 0u);
    EXPECT_EQ(status() >> 27, 0x0Du) << "output waiting and requested, input refused, busy";
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "nothing moves until output is read";

    start(1, kOut, 192);
    dma_advance(14 * 192);
    EXPECT_FALSE(busy(kChcr1));
    dma_advance(7);
    EXPECT_FALSE(busy(kChcr0)) << "the rest went in once the output was drained";
    ASSERT_EQ(mdec_dma_read_ready(), 1);
    const std::vector<u32> first = peek(kOut, 192);
    for (u32 w : first)
        ASSERT_EQ(w, 0x80808080u);

    start(1, kOut + 768, 192);
    dma_advance(14 * 192);
    const std::vector<u32> second = peek(kOut + 768, 3);
    EXPECT_EQ(second, (std::vector<u32>{0x00FFA400u, 0xA400FFA4u, 0xFFA400FFu})) << "pixels 00 A4 FF";
    EXPECT_EQ(g_mdec.dma_in_words, 14u);
}

} // namespace
