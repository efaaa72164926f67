// The decoder through its ports: the status word through a command, output sizes per depth,
// hand-computed DC-only macroblocks (among them the 9-bit wraps), the error codes of a partial
// macroblock, the control-port reset, reading past the end, and the activity queries.
#include <atomic>
#include <thread>
#include <vector>

#include "mdec_test_support.h"

namespace {

using namespace mdectest;

// Six DC-only luminance blocks, or one colour macroblock: 12 halfwords, 6 words.
std::vector<u32> six_dc_blocks(int v) { return words_of(dc_macroblock(v, v, v)); }

TEST_F(MdecTest, StatusFollowsACommandAndItsOutput) {
    struct Step {
        const char *what;
        void (*act)();
        u32 status;
    } steps[] = {
        {"power on: idle, depth 3, block 4, no output", [] {}, 0x8604FFFFu},
        {"DMA enabled: input request", [] { mdec_write(kCtrl, 0x60000000u); }, 0x9604FFFFu},
        {"tables, then a 6-word decode: 5 to come",
         [] {
             usual_tables();
             send(decode_command(2, false, false, 6));
         },
         0xB4040005u},
        {"one word in", [] { send(six_dc_blocks(0)[0]); }, 0xB4040004u},
        {"four more: one to come",
         [] {
             for (int i = 1; i < 5; ++i)
                 send(six_dc_blocks(0)[i]);
         },
         0xB4040000u},
        {"the last: 768 bytes wait, input refused", [] { send(six_dc_blocks(0)[5]); }, 0x6C04FFFFu},
        {"160 words read: 128 bytes left, no longer busy",
         [] {
             for (int i = 0; i < 160; ++i)
                 mdec_read(kData);
         },
         0x4C04FFFFu},
        {"the rest read: output gone, input wanted",
         [] {
             for (int i = 0; i < 32; ++i)
                 mdec_read(kData);
         },
         0x9404FFFFu},
        {"DMA-in disabled: no request", [] { mdec_write(kCtrl, 0x20000000u); }, 0x8404FFFFu},
        {"command 2, luma only: 16 words, signed, bit 15", [] { send(0x46000000u); }, 0xA184000Fu},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(status(), s.status) << std::hex << status();
        EXPECT_EQ(g_mdec.last_status, s.status) << "the status read is kept";
    }
}

TEST_F(MdecTest, OutputSizeFollowsTheDepth) {
    struct Case {
        u32 depth;
        bool is_signed;
        size_t bytes;
        u8 first; // DC 100 gives samples 25: luminance 25, R 60 (dR 35), 15-bit 24, 16, 25
    } cases[] = {{0, false, 6 * 64, 153},
                 {1, false, 6 * 64, 153},
                 {1, true, 6 * 64, 25},
                 {2, false, 768, 0xBC},
                 {3, false, 512, 0x18}};
    usual_tables();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        const std::vector<u8> out = decode(c.depth, c.is_signed, false, six_dc_blocks(100));
        ASSERT_EQ(out.size(), c.bytes);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(g_mdec.macroblocks, c.depth >= 2 ? 1u : 6u);
        EXPECT_EQ(g_mdec.blocks, 6u);
        EXPECT_EQ(g_mdec.error_code, 1u);
    }
}

// Table entries 2 and the usual matrix. A DC-only block of value v has X0 = 32v -+ 8 and every
// sample equal to ((t * 2896 << 8) + 0x400000) >> 23 with t = (X0 * 2896 + 0x4000) >> 15:
// v 511 -> 127 (128 clamped), v 100 -> 25, v 0 -> 0, v -100 -> -25, v -512 -> -128.
// dR = (359 Cr + 128) >> 8, dG = (((-88 Cb) & ~31) - 183 Cr + 128) >> 8, dB = (454 Cb + 128) >> 8:
// Cr 127 gives dR 178 and dG -91; Cb 127 gives dB 225 and dG -44; Cb 25, Cr -25 give -35, 9, 44.
// At 15 bits each 5-bit value is min(31, ((c + 128 with its low 2 bits cleared) + 4) >> 3).
TEST_F(MdecTest, DcOnlyMacroblocksGiveTheHandComputedPixels) {
    struct Case {
        const char *what;
        int y, cb, cr; // DC values
        u32 depth;
        bool is_signed, bit15;
        std::vector<u8> pixel; // every pixel of the macroblock
    } cases[] = {
        {"Y 127, Cr 127: 305 wraps to -207, R 0; G 36", 511, 0, 511, 2, false, false, {0x00, 0xA4, 0xFF}},
        {"the same at 15 bits: 0, 21, 31", 511, 0, 511, 3, false, false, {0xA0, 0x7E}},
        {"Y 127, Cb 127: 352 wraps to -160, B 0", 511, 511, 0, 2, false, false, {0xFF, 0xD3, 0x00}},
        {"Y 0, Cb 127: B clamps to 127 without a wrap", 0, 511, 0, 2, false, false, {0x80, 0x54, 0xFF}},
        {"Y 25, Cb 25, Cr -25: R -10, G 34, B 69", 100, 100, -100, 2, false, false, {0x76, 0xA2, 0xC5}},
        {"the same signed", 100, 100, -100, 2, true, false, {0xF6, 0x22, 0x45}},
        {"the same at 15 bits: 15, 20, 25", 100, 100, -100, 3, false, false, {0x8F, 0x66}},
        {"zero: 128 each, 15-bit 16 each", 0, 0, 0, 3, false, false, {0x10, 0x42}},
        {"zero signed: 0x4210 XOR 0x4210", 0, 0, 0, 3, true, false, {0x00, 0x00}},
        {"zero signed with bit 15", 0, 0, 0, 3, true, true, {0x00, 0x80}},
        {"Y -128: signed 15-bit 0x4210, bit 15", -512, 0, 0, 3, true, true, {0x10, 0xC2}},
        {"Y 127 at 15 bits: 31 each, bit 15 set", 511, 0, 0, 3, false, true, {0xFF, 0xFF}},
        {"Y -128 at 24 bits", -512, 0, 0, 2, false, false, {0x00, 0x00, 0x00}},
    };
    usual_tables();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> out =
            decode(c.depth, c.is_signed, c.bit15, words_of(dc_macroblock(c.y, c.cb, c.cr)));
        ASSERT_EQ(out.size(), c.depth == 2 ? 768u : 512u);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], c.pixel[i % c.pixel.size()]) << "byte " << i;
    }
}

TEST_F(MdecTest, PartialMacroblockNamesTheBlockThatCouldNotStart) {
    struct Case {
        const char *what;
        std::vector<u16> data;
        u32 error, macroblocks, bytes;
    } cases[] = {
        {"Cr and Cb only: Y1 cannot start", {0x0405, kEnd, 0x0405, kEnd}, 4, 0, 0},
        {"a whole macroblock, then Cr only: Cb cannot start", {}, 3, 1, 768},
        {"a whole macroblock, then trailing padding: Cb cannot start", {}, 3, 1, 768},
        {"one whole macroblock", {}, 1, 1, 768},
    };
    cases[1].data = dc_macroblock(1, 2, 3);
    cases[1].data.insert(cases[1].data.end(), {0x0405, kEnd});
    cases[2].data = dc_macroblock(1, 2, 3);
    cases[2].data.insert(cases[2].data.end(), {kEnd, kEnd, kEnd, kEnd});
    cases[3].data = dc_macroblock(1, 2, 3);
    usual_tables();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u32> w = words_of(c.data);
        EXPECT_EQ(decode(2, false, false, w).size(), c.bytes);
        EXPECT_EQ(g_mdec.error_code, c.error);
        EXPECT_EQ(g_mdec.macroblocks, c.macroblocks);
        EXPECT_EQ(g_mdec.consumed, 2 * w.size()) << "every halfword was looked at";
        EXPECT_EQ(g_mdec.run_halfwords, 2 * w.size());
    }
}

TEST_F(MdecTest, CommandsWithoutParametersGoIdleAtOnce) {
    for (u32 word : {0x00000005u, 0x20000000u, 0x80000000u, 0xE0001234u}) {
        SCOPED_TRACE(word);
        send(word);
        EXPECT_EQ(g_mdec.busy, 0);
        EXPECT_EQ(status() & 0xFFFFu, 0xFFFFu);
        EXPECT_EQ(mdec_dma_write_ready(), 1);
    }
    send(0x3E000000u); // no words, yet depth 3, signed and bit 15 are taken from the word
    EXPECT_EQ(status() >> 23 & 0xFu, 0xFu);
}

TEST_F(MdecTest, ResetThroughTheControlPortKeepsTheTables) {
    u8 luma[64], chroma[64];
    for (int i = 0; i < 64; ++i) {
        luma[i] = static_cast<u8>(3 + i);
        chroma[i] = static_cast<u8>(70 - i);
    }
    upload_quant(luma, chroma);
    upload_scale(kUsualScaleHalfwords);
    const std::vector<u16> h = with_ac(dc_macroblock(40, -30, 20), 0, 0x0C07);
    const std::vector<u8> before = decode(2, false, false, words_of(h));

    send(decode_command(3, true, true, 100)); // collecting, then reset in the middle
    send(1);
    mdec_write(kCtrl, 0xE0000000u);
    EXPECT_EQ(status(), 0x9604FFFFu) << "idle, depth 3, block 4, requests enabled";
    EXPECT_EQ(g_mdec.received, 0u);
    EXPECT_EQ(0, std::memcmp(g_mdec.luma_table, luma, 64));
    EXPECT_EQ(0, std::memcmp(g_mdec.chroma_table, chroma, 64));
    EXPECT_EQ(decode(2, false, false, words_of(h)), before);
}

TEST_F(MdecTest, ReadingPastTheEndGivesZerosAndIsCounted) {
    EXPECT_EQ(mdec_read(kData), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    usual_tables();
    send(decode_command(1, false, false, 2));
    send(0xFE000405u); // one luminance block, v 5
    send(0xFE00FE00u); // padding taken as a second block's DC word
    EXPECT_EQ(g_mdec.output_length, 128u);
    u32 out[40];
    EXPECT_EQ(mdec_dma_read_words(out, 40), 32u) << "stops when drained";
    EXPECT_EQ(mdec_read(kData), 0u);
    PsxMdecDebugState s;
    mdec_debug_get_state(&s);
    EXPECT_EQ(s.reads, 2u + 32u + 1u);
    EXPECT_EQ(s.reads_past_end, 3u);
    EXPECT_EQ(s.output_length, 0u) << "the output is gone once read to its end";
    EXPECT_EQ(s.read_position, 0u);
    EXPECT_EQ(s.blocks, 2u);
    EXPECT_EQ(s.error_code, 1u);
}

TEST_F(MdecTest, NewCommandDiscardsUnreadOutput) {
    usual_tables();
    send(decode_command(2, false, false, 6));
    send_words(six_dc_blocks(9).data(), 6);
    mdec_read(kData);
    ASSERT_EQ(mdec_dma_read_ready(), 1);
    EXPECT_EQ(mdec_dma_write_words(six_dc_blocks(9).data(), 1), 0u) << "DMA input waits for the output";
    send(0x60000000u); // through the port a command is taken
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(g_mdec.busy, 1);
}

TEST_F(MdecTest, ColourDecodesMarkTheDecoderRecentlyActive) {
    EXPECT_EQ(mdec_recently_active(30), 0) << "none yet";
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    usual_tables();
    psx_cycle_count = 1000000;
    decode(1, false, false, six_dc_blocks(1));
    EXPECT_EQ(mdec_recently_active(30), 0) << "luminance decodes do not count";
    EXPECT_EQ(mdec_get_decode_count(), 1u);

    decode(2, false, false, six_dc_blocks(1));
    EXPECT_EQ(mdec_get_decode_count(), 2u);
    const u64 window = 8 * 338688ull + 169344;
    psx_cycle_count += window;
    EXPECT_EQ(mdec_recently_active(8), 1);
    EXPECT_EQ(mdec_color_age_cycles(), static_cast<i64>(window));
    g_psx_cyc_batch = 1; // charged cycles count as well
    EXPECT_EQ(mdec_recently_active(8), 0);
    EXPECT_EQ(mdec_recently_active(9), 1);
    g_psx_cyc_batch = 0;
    psx_cycle_count = 999999; // before the decode
    EXPECT_EQ(mdec_recently_active(30), 0);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
}

// The heartbeat asks from its own thread while the emulation thread decodes; under a thread
// sanitizer this shows the decoder's side of the query is free of data races.
TEST_F(MdecTest, ActivityQueriesAnswerFromAnotherThread) {
    usual_tables();
    psx_cycle_count = 1000;
    const std::vector<u32> mb = six_dc_blocks(3);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread heartbeat([&] {
        while (!stop.load()) {
            const int active = mdec_recently_active(1);
            const i64 age = mdec_color_age_cycles();
            if (active < 0 || active > 1 || age < -1 || age > 0) bad.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i)
        decode(2, false, false, mb);
    stop.store(true);
    heartbeat.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(mdec_recently_active(1), 1);
}

TEST_F(MdecTest, DmaInputWordsAreCounted) {
    mdec_debug_dma_in_end(0x1000, 32);
    mdec_debug_dma_in_end(0x1080, 5);
    PsxMdecDebugState s;
    mdec_debug_get_state(&s);
    EXPECT_EQ(s.dma_in_words, 37u);
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    PsxMdecEvent e[2];
    EXPECT_EQ(mdec_debug_copy_events(0, 100, e, 2), 0u);
}

} // namespace

// What the DMA channels may move before the decoder can change what they can do: input words
// that leave the command unfinished, output words up to the one that drains the output.
TEST_F(MdecTest, DmaRunsEndWhereTheDecoderChanges) {
    usual_tables();
    EXPECT_EQ(mdec_dma_write_words_quiet(), 0u) << "idle: the next word starts a command";
    EXPECT_EQ(mdec_dma_read_words_left(), 0u);
    send(0x40000000u); // luminance table: 16 words
    EXPECT_EQ(mdec_dma_write_words_quiet(), 15u);
    for (int i = 0; i < 16; ++i)
        send(0x02020202u);
    EXPECT_EQ(mdec_dma_write_words_quiet(), 0u);

    send(decode_command(2, false, false, 6));
    EXPECT_EQ(mdec_dma_write_words_quiet(), 5u) << "the sixth word completes the decode";
    const std::vector<u32> p = six_dc_blocks(9);
    EXPECT_EQ(mdec_dma_write_words(p.data(), 5), 5u);
    EXPECT_EQ(mdec_dma_write_words_quiet(), 0u);
    EXPECT_EQ(mdec_dma_write_ready(), 1) << "the last parameter is still taken";
    EXPECT_EQ(mdec_dma_write_words(p.data() + 5, 1), 1u);
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_write_words_quiet(), 0u);

    EXPECT_EQ(mdec_dma_read_words_left(), 192u) << "one 24-bit macroblock";
    mdec_read(kData);
    EXPECT_EQ(mdec_dma_read_words_left(), 191u);
    u32 out[190];
    EXPECT_EQ(mdec_dma_read_words(out, 190), 190u);
    EXPECT_EQ(mdec_dma_read_words_left(), 1u);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    mdec_read(kData);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(mdec_dma_read_words_left(), 0u);
}
