// The register file, the transfer port, keys, the address-match interrupt and the envelope rule,
// against hand-worked values of the documented hardware rules.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "spu_test_support.h"

namespace {

using namespace spu_test;

class SpuRegs : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    static PsxSpuVoiceState voice(u32 v) {
        PsxSpuVoiceState s{};
        spu_get_voice_state(v, &s);
        return s;
    }
};

TEST_F(SpuRegs, KeyOnHighRegisterStartsVoicesFrom16) {
    spu_write(0x1F801D8Au, 0x0001);
    EXPECT_EQ(voice(16).active, 1);
    EXPECT_EQ(voice(0).active, 0);
    PsxSpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.key_on_count, 1u);
    PsxSpuEvent e{};
    ASSERT_EQ(spu_event_get(&e, 1), 1u);
    EXPECT_EQ(e.kind, SPU_EV_KEYON);
    EXPECT_EQ(e.voice, 16);
}

TEST_F(SpuRegs, FixedVolumeIsTheRegisterDoubled) {
    const struct {
        u16 reg, effective;
    } cases[] = {{0x4000, 0x8000}, {0x3FFF, 0x7FFE}, {0x0001, 0x0002}, {0x7FFF, 0xFFFE}};
    for (const auto &c : cases) {
        spu_write(voice_reg(5, 2), c.reg);
        EXPECT_EQ(spu_read(0x1F801E00u + 4 * 5 + 2), c.effective) << std::hex << c.reg;
        EXPECT_EQ(spu_read(voice_reg(5, 2)), c.reg) << "fixed volume reads back raw";
    }
    spu_write(kMainL, 0x4000);
    EXPECT_EQ(spu_read(0x1F801DB8u), 0x8000);
}

// Linear increase at rate 16 moves by 7 << 7 every sample while a voice is busy.
TEST_F(SpuRegs, SweepModeReadsTheMovingLevel) {
    spu_write(kCtrl, 0xC000);
    setup_voice(0, 0x1000, 0x1000, 0x000F, 0x0000, 0x1000, 0x1000);
    spu_write(kKon, 1);
    spu_write(voice_reg(0, 0), 0x8010);
    run_to(3);
    EXPECT_EQ(spu_read(voice_reg(0, 0)), 0x2000 + 3 * 896);
    EXPECT_EQ(spu_read(0x1F801E00u), 0x2000 + 3 * 896);
    EXPECT_EQ(spu_read(voice_reg(0, 2)), 0x1000) << "the fixed side reads raw";
}

TEST_F(SpuRegs, InterruptFlagAcknowledgeAndRearm) {
    spu_write(kIrqAddr, 0x1000 >> 3);
    spu_write(kCtrl, 0xC040);
    spu_write(kXferAddr, 0x1000 >> 3); // the transfer address itself matches
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
    EXPECT_TRUE(i_stat & (1u << 9));
    spu_write(kCtrl, 0xC000);
    EXPECT_FALSE(spu_read(kStatus) & 0x40);
    spu_write(kCtrl, 0xC040); // re-armed at the same transfer address: fires again
    EXPECT_TRUE(spu_read(kStatus) & 0x40);

    spu_write(kCtrl, 0xC000);
    spu_write(kXferAddr, 0x0FF8 >> 3);
    i_stat = 0;
    spu_write(kCtrl, 0xC040); // elsewhere: nothing
    EXPECT_FALSE(spu_read(kStatus) & 0x40);
    for (int i = 0; i < 4; ++i)
        spu_write(kFifo, 0x1234);
    EXPECT_FALSE(spu_read(kStatus) & 0x40) << "0x0FF8..0x0FFF lie in the unit below";
    spu_write(kFifo, 0x1234);
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
    EXPECT_TRUE(i_stat & (1u << 9));
    PsxSpuEvent e{};
    spu_event_get(&e, 1);
    EXPECT_EQ(e.kind, SPU_EV_IRQ);
    EXPECT_EQ(e.voice, 0xFF);
    EXPECT_EQ(e.addr, 0x1000u);
}

TEST_F(SpuRegs, DmaWordChecksAllFourBytes) {
    spu_write(kIrqAddr, 0x1000 >> 3);
    spu_write(kXferAddr, 0x0FF8 >> 3);
    spu_write(kCtrl, 0xC040);
    spu_dma_write(0x11111111u);
    EXPECT_FALSE(spu_read(kStatus) & 0x40);
    spu_write(kFifo, 0); // now at 0x0FFE: a word there would reach 0x1001
    spu_write(kCtrl, 0xC000);
    spu_write(kCtrl, 0xC040);
    spu_dma_write(0x22222222u);
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
    // and a DMA read is an access too
    spu_write(kCtrl, 0xC000);
    spu_write(kXferAddr, 0x1000 >> 3);
    spu_write(kCtrl, 0xC040);
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
    spu_write(kCtrl, 0xC000);
    spu_write(kXferAddr, 0x0FF8 >> 3);
    spu_dma_read();
    spu_write(kCtrl, 0xC040);
    EXPECT_FALSE(spu_read(kStatus) & 0x40);
    spu_dma_read(); // 0x0FFC..0x0FFF
    EXPECT_FALSE(spu_read(kStatus) & 0x40);
    spu_dma_read(); // 0x1000
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
}

TEST_F(SpuRegs, TransferPortWrapsAtTheEndOfSoundRam) {
    u8 *ram = spu_get_ram_ptr();
    spu_write(kXferAddr, 0xFFFF); // 0x7FFF8
    for (int i = 0; i < 4; ++i)
        spu_write(kFifo, 0xA000 + i);
    EXPECT_EQ(ram[0x7FFFE], 0x03);
    EXPECT_EQ(ram[0x7FFFF], 0xA0);
    spu_write(kFifo, 0xBEEF); // wrapped to 0
    EXPECT_EQ(ram[0], 0xEF);
    EXPECT_EQ(ram[1], 0xBE);

    spu_write(kXferAddr, 0xFFFF);
    for (int i = 0; i < 3; ++i)
        spu_write(kFifo, 0);
    spu_dma_write(0x12345678u); // at 0x7FFFE: dropped
    EXPECT_EQ(ram[0x7FFFE], 0x03);
    spu_write(kFifo, 0x5555); // the address went on to 2
    EXPECT_EQ(ram[0], 0xEF);
    EXPECT_EQ(ram[2], 0x55);
    spu_write(kXferAddr, 0xFFFF);
    for (int i = 0; i < 3; ++i)
        spu_write(kFifo, 0x7777);
    EXPECT_EQ(spu_dma_read(), 0u) << "a word past the end reads as 0";
}

TEST_F(SpuRegs, LinearAttackAtRateZeroClampsThenDecays) {
    spu_write(kCtrl, 0xC000);
    setup_voice(0, 0x1000, 0x1000, 0x0000, 0x0000);
    spu_write(kKon, 1);
    const struct {
        u16 env;
        u8 phase;
    } expected[] = {{14336, 0}, {28672, 0}, {0x7FFF, 0}, {0x7FFF - 16384, 1}};
    for (u32 f = 0; f < 4; ++f) {
        run_to(f + 1);
        EXPECT_EQ(spu_read(voice_reg(0, 0xC)), expected[f].env) << "frame " << f;
        EXPECT_EQ(voice(0).env_phase, expected[f].phase) << "frame " << f;
    }
}

TEST_F(SpuRegs, FrozenRatesNeverMove) {
    spu_write(kCtrl, 0xC000);
    setup_voice(0, 0x1000, 0x1000, 0x7F00, 0x0000); // attack rate 127
    setup_voice(1, 0x1000, 0x1000, 0x000F, 0x001F); // release shift 31: rate 124
    spu_write(kKon, 3);
    run_to(10);
    EXPECT_EQ(voice(0).env, 0);
    const i16 held = voice(1).env;
    EXPECT_GT(held, 0);
    spu_write(kKoff, 2);
    run_to(5000);
    EXPECT_EQ(voice(0).env, 0);
    EXPECT_EQ(voice(1).env, held);
    EXPECT_EQ(voice(1).env_phase, 3);
}

TEST_F(SpuRegs, KeyOffRecordsOnlyForActiveVoices) {
    spu_write(kKon, 1);
    const u64 before = spu_event_total();
    spu_write(kKoff, 0x0006); // voices 1 and 2 never played
    EXPECT_EQ(spu_event_total(), before);
    spu_write(kKoff, 0x0001);
    EXPECT_EQ(spu_event_total(), before + 1);
    EXPECT_EQ(voice(0).env_phase, 3);
}

TEST_F(SpuRegs, ReadsAndWritesOutsideTheWindows) {
    spu_write(0x1F801E00u, 0x1234); // the current-volume window is read-only
    spu_write(0x1F801BFEu, 0x1234);
    EXPECT_EQ(spu_read(0x1F801E60u), 0);
    EXPECT_EQ(spu_read(0x1F801BFEu), 0);
    spu_write(0x1F801DC0u, 0xABCD);
    EXPECT_EQ(spu_read(0x1F801DC0u), 0xABCD);
    spu_write(0x1F801DBCu, 0x1234u | 0xFFFF0000u); // only the low half of a word store
    EXPECT_EQ(spu_read(0x1F801DBCu), 0x1234);
    EXPECT_EQ(spu_read(0x1F801DBEu), 0);
}

TEST_F(SpuRegs, StatusMirrorsControlAndCaptureHalf) {
    spu_write(kCtrl, 0xC03F);
    EXPECT_EQ(spu_read(kStatus), 0x003F | 0x80);
    spu_write(kCtrl, 0x8000);
    run_to(256); // the capture position reaches the second half after 256 frames
    EXPECT_EQ(spu_read(kStatus) & 0x800, 0x800);
    run_to(512);
    EXPECT_EQ(spu_read(kStatus) & 0x800, 0);
}

TEST_F(SpuRegs, RamPeek) {
    spu_get_ram_ptr()[0x7FFFF] = 0x42;
    u8 buf[8] = {};
    EXPECT_EQ(spu_ram_peek(0x7FFFC, buf, 8), 4u);
    EXPECT_EQ(buf[3], 0x42);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 8), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 8), 0u);
    EXPECT_EQ(spu_get_ram_bytes(), 524288u);
}

// Hand-worked single sweep steps: rate, level before, register, level after one sample.
TEST(SpuSweep, OneStepOfTheEnvelopeRule) {
    const struct {
        u16 reg;
        i16 before, after;
    } cases[] = {
        {0x0010, 0x1000, 0x1000},           // fixed mode: untouched
        {0x8010, 0x2000, 0x2000 + 896},     // linear increase, 7 << 7
        {0xA010, 0x2000, 0x2000 - 1024},    // linear decrease, -8 << 7
        {0xE000, 0x4000, 0x2000},           // exponential decrease at rate 0: -16384 x L >> 15
        {0xC000, 0x6000, 0x6000 + 3584},    // exponential increase above 0x6000: step >> 2
        {0x8000, 0x7F00, 0x7FFF},           // clamps at the top
        {0xA000, 0x0100, 0},                // and at 0
        {0x9010, -0x2000, -(0x2000 + 896)}, // inverted phase works on the magnitude
    };
    for (const auto &c : cases) {
        SpuSweep s{c.before, 0};
        sweep_env_step(&s, c.reg);
        EXPECT_EQ(s.level, c.after) << std::hex << c.reg;
    }
    // rate 127 is frozen: the accumulator never reaches bit 15
    SpuSweep s{0x1000, 0};
    for (int i = 0; i < 100000; ++i)
        sweep_env_step(&s, 0x807F);
    EXPECT_EQ(s.level, 0x1000);
    EXPECT_EQ(s.counter, 0);
    // rate 104 adds 1 to the accumulator per sample: one step of 7 every 32,768 samples
    SpuSweep slow{0x1000, 0};
    for (int i = 0; i < 0x7FFF; ++i)
        sweep_env_step(&slow, 0x8068);
    EXPECT_EQ(slow.level, 0x1000);
    sweep_env_step(&slow, 0x8068);
    EXPECT_EQ(slow.level, 0x1007);
}

} // namespace
