// The decoder behind the real DMA controller: a frame goes in by channel 0 and comes out by
// channel 1 into RAM with the status sequence on the way, and channel 0 stops while a decode's
// output waits, going on once channel 1 has drained it. A guest loop waiting on channel 1 while
// the output lands in RAM, idle skipping on and off.
#include <cstdint>
#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/idle_skip.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "fakes/mips_encode.h"
#include "mdec_test_support.h"
#include "support/idle_loop.h"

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

// The guest waits for channel 1 to finish, reading its CHCR at every pass, and, in the second
// form, also for a word of the output to land, reading it from RAM:
//   kHead: lw v0, 0x1098(a0); nop; and v0, v0, a1; beq v0, zero, end; nop
//          lw v1, 0(a2) (or nop); nop; beq v1, zero, kHead; nop
// Each way runs interpreted on the real bus, decoder, controller and timeline with its check point
// noted at every pass, once skipping and once stepping through every pass.
class MdecWaitSkip : public MdecDmaTest {
  protected:
    static constexpr u32 kBase = 0x80030000u, kHead = kBase + 4 * 4;
    static constexpr u32 kMacroblocks = 8, kWords = kMacroblocks * 192, kWatched = kWords / 2;

    struct Outcome {
        u32 gpr[32];
        u64 cycles, accesses, stores, skips, skipped;
        std::vector<u32> out;
        bool busy;
    };

    void TearDown() override {
        g_idle_skip_enabled = -1;
        MdecDmaTest::TearDown();
    }

    Outcome run(bool skip, bool reads_ram) {
        using namespace mips_encode;
        enum : u32 { V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6 };
        psx_guest_time_test_support_reset(); // the instruction cache as cold as in the other way
        SetUp();
        interrupts_init();
        psx_cycles_resync_after_restore(nullptr);
        usual_tables();
        std::vector<u32> params;
        for (u32 i = 0; i < kMacroblocks; ++i)
            for (u32 w : words_of(dc_macroblock(16 * static_cast<int>(i), 0, 0)))
                params.push_back(w);
        send(decode_command(2, false, false, static_cast<u32>(params.size())));
        send_words(params.data(), params.size());
        start(1, kOut, kWords);
        const u32 watched = 0x80000000u | (kOut + 4 * kWatched);
        const std::vector<u32> prog = {LUI(A0, 0xBF80),
                                       LUI(A1, 0x0100),
                                       LUI(A2, watched >> 16),
                                       ORI(A2, A2, watched & 0xFFFFu),
                                       LW(V0, A0, 0x1098),
                                       NOP,
                                       AND(V0, V0, A1),
                                       BEQ(V0, 0, 5),
                                       NOP,
                                       reads_ram ? LW(V1, A2, 0) : NOP,
                                       NOP,
                                       BEQ(V1, 0, 0xFFF8),
                                       NOP};
        std::memcpy(memory_get_ram_ptr() + (kBase & 0x1FFFFFu), prog.data(), 4 * prog.size());
        const u64 accesses_from = g_mmio_access_count, stores_from = g_guest_store_count;
        g_idle_skip_enabled = skip ? 1 : 0;
        psx_idle_skip_reset_detector(psx_cycle_count);
        g_idle_skip_count = g_idle_skip_cycles = 0;
        CPUState ctx{};
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        const u32 end = kBase + 4 * static_cast<u32>(prog.size());
        EXPECT_EQ(interpret_with_idle_visits(ctx, kBase, end, kHead, 1000000), end) << "the wait did not end";
        dirty_ram_ld_delay_flush(ctx.gpr);
        psx_cyc_batch_flush_fn();
        Outcome o;
        std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
        o.cycles = psx_cycle_count;
        o.accesses = g_mmio_access_count - accesses_from;
        o.stores = g_guest_store_count - stores_from;
        o.skips = g_idle_skip_count;
        o.skipped = g_idle_skip_cycles;
        o.out = peek(kOut, kWords);
        o.busy = busy(kChcr1);
        g_idle_skip_enabled = -1;
        return o;
    }
};

// The output's words are the controller's stores, not the loop's: a wait that reads only the
// channel's register skips to just before the transfer's end. One that reads what the words
// change is stepped through, and leaves as soon as its word lands.
TEST_F(MdecWaitSkip, AWaitOnTheOutputChannelSkippedEndsAsSteppingThroughIt) {
    for (const bool reads_ram : {false, true}) {
        const char *name = reads_ram ? "register and RAM" : "register";
        const Outcome stepped = run(false, reads_ram);
        const Outcome skipped = run(true, reads_ram);
        EXPECT_EQ(stepped.skips, 0u) << name;
        if (reads_ram) {
            EXPECT_EQ(skipped.skips, 0u) << name;
            EXPECT_TRUE(skipped.busy) << name << ": left at the watched word, mid-transfer";
            EXPECT_NE(skipped.gpr[3], 0u) << name;
        } else {
            EXPECT_GT(skipped.skipped, 14u * kWords * 3 / 4) << name << ": " << skipped.skips << " skips";
            EXPECT_FALSE(skipped.busy) << name;
        }
        EXPECT_EQ(std::memcmp(stepped.gpr, skipped.gpr, sizeof stepped.gpr), 0) << name;
        EXPECT_EQ(skipped.cycles, stepped.cycles) << name;
        EXPECT_EQ(skipped.accesses, stepped.accesses) << name;
        EXPECT_EQ(skipped.stores, stepped.stores) << name;
        EXPECT_EQ(skipped.out, stepped.out) << name;
        EXPECT_EQ(skipped.busy, stepped.busy) << name;
    }
}

} // namespace
