// Mod sample banks, the one-key-on bank binding of a guest voice, and the private voices that
// play beside the guest's without being seen by it.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "spu_test_support.h"

namespace {

using namespace spu_test;

// The private entries begin four bytes before the end of the short form, so every offset built on
// this holds only in a snapshot of the long form.
constexpr u32 kPrivate0 = SPU_SNAPSHOT_BYTES - 4; // private entries follow the globals

class SpuBanks : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // The buffer is sized by the running total, then cut to the number of events actually handed
    // back, so the last element is the newest event.
    static std::vector<PsxSpuEvent> events() {
        std::vector<PsxSpuEvent> e(spu_event_total());
        e.resize(spu_event_get(e.data(), static_cast<u32>(e.size())));
        return e;
    }
    // An empty vector counts as silent, so the checks for sound also fail when no frame came out
    // at all.
    static bool silent(const std::vector<u32> &f) { return f == std::vector<u32>(f.size(), 0); }
};

TEST_F(SpuBanks, RegistrationRules) {
    const std::vector<u8> a = flat_block(3, 0x03), b = flat_block(4, 0x03);
    // 524304 is 524288 + 16, one 16-byte block more than the largest bank accepted below.
    const std::vector<u8> big(524304, 0);
    EXPECT_EQ(spu_register_sample_bank(0, a.data(), 16), 0);
    EXPECT_EQ(spu_register_sample_bank(32, a.data(), 16), 0);
    EXPECT_EQ(spu_register_sample_bank(1, a.data(), 8), 0);
    EXPECT_EQ(spu_register_sample_bank(1, big.data(), 524304), 0);
    EXPECT_EQ(spu_register_sample_bank(1, nullptr, 16), 0);
    EXPECT_EQ(spu_register_sample_bank(1, a.data(), 0), 0);
    EXPECT_EQ(spu_register_sample_bank(1, a.data(), 16), 1);
    EXPECT_EQ(spu_register_sample_bank(1, a.data(), 16), 1) << "the same bytes again";
    EXPECT_EQ(spu_register_sample_bank(1, b.data(), 16), 0) << "never replaced";
    EXPECT_EQ(spu_register_sample_bank(1, a.data(), 16), 1) << "the first registration stays";
    EXPECT_EQ(spu_register_sample_bank(31, big.data(), 524288), 1);
    spu_init();
    EXPECT_EQ(spu_register_sample_bank(1, b.data(), 16), 1) << "reset frees every bank";
}

TEST_F(SpuBanks, BindingServesOneKeyOn) {
    // Bank 0 can be bound although it can't be registered; bank 7 is refused because nothing is
    // registered there, and voice 24 because the guest's voices end at 23.
    EXPECT_EQ(spu_bind_next_voice_bank(5, 0), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(5, 7), 0);
    EXPECT_EQ(spu_bind_next_voice_bank(24, 0), 0);
    std::vector<u8> bank(0x1000, 0);
    const std::vector<u8> loud = flat_block(5, 0x03);
    bank.insert(bank.end(), loud.begin(), loud.end());
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 0x1010), 1);
    ASSERT_EQ(spu_bind_next_voice_bank(5, 3), 1);
    // the bank's block sits at offset 0x1000; sound RAM there is silent, with the interrupt armed on it
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    // Address registers count in units of 8 bytes, so 0x1000 >> 3 = 0x200 arms byte 0x1000. The
    // transfer address 0x100 is byte 0x800, away from the armed one.
    spu_write(kIrqAddr, 0x1000 >> 3);
    spu_write(kXferAddr, 0x100);
    spu_write(kCtrl, 0xC040);
    setup_voice(5, 0x1000, 0x1000, 0x000F, 0x0000);
    spu_write(kKon, 1 << 5);
    run_to(100);
    EXPECT_FALSE(silent(drain()));
    EXPECT_FALSE(spu_read(kStatus) & 0x40) << "bank fetches make no address-match checks";
    // The binding was used up by the first key-on. This one fetches address 0x1000 from sound RAM,
    // which raises the interrupt that the bank fetch left alone.
    spu_write(kKon, 1 << 5); // from sound RAM again
    run_to(200);
    EXPECT_TRUE(spu_read(kStatus) & 0x40);
    const std::vector<u32> second = drain();
    // The first four frames may still carry the loud samples of the first key-on, so silence is
    // required only after them.
    EXPECT_TRUE(silent(std::vector<u32>(second.begin() + 4, second.end())));
}

TEST_F(SpuBanks, PrivateVoicePlaysItsBankThenASilentBlockThenStops) {
    // Neither block has an end flag, so it is the end of the bank that stops the voice.
    std::vector<u8> bank = flat_block(2, 0x00);
    const std::vector<u8> second = flat_block(6, 0x00);
    bank.insert(bank.end(), second.begin(), second.end());
    ASSERT_EQ(spu_register_sample_bank(9, bank.data(), 32), 1);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    spu_write(kCtrl, 0xC000);
    // The start 16 >> 3 = 2 is byte 16, the bank's second block. At pitch 0x1000 one sample passes
    // per frame: frames 0 to 27 play the block, 28 to 55 a silent one, and the next fetch stops
    // the voice.
    const u16 regs[8] = {0x3FFF, 0x3FFF, 0x1000, 16 >> 3, 0x000F, 0x0000, 0, 0};
    EXPECT_EQ(spu_private_voice_play(24, 9, regs, 0), 0);
    EXPECT_EQ(spu_private_voice_play(2, 8, regs, 0), 0) << "unregistered bank";
    EXPECT_EQ(spu_private_voice_play(2, 9, regs, 4), 0);
    EXPECT_EQ(spu_private_voice_play(2, 9, nullptr, 0), 0);
    // The refused calls above must not switch the snapshot to its long form.
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);
    ASSERT_EQ(spu_private_voice_play(2, 9, regs, 0), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 2);
    run_to(56);
    EXPECT_EQ(spu_private_voice_active(), 1u << 2);
    EXPECT_FALSE(silent(drain()));
    run_to(57);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    const std::vector<PsxSpuEvent> e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, SPU_EV_KEYON);
    // Events number private voices from 24, so private voice 2 appears as 24 + 2 = 26.
    EXPECT_EQ(e[0].voice, 26);
    EXPECT_EQ(e[0].addr, 16u);
    EXPECT_EQ(e[0].pitch, 0x1000);
    EXPECT_EQ(e[1].kind, SPU_EV_END_STOP);
    EXPECT_EQ(e[1].voice, 26);
    EXPECT_EQ(spu_read(kEndx) | spu_read(kEndx + 2), 0) << "no ENDX for private voices";
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES_PRIVATE) << "long form until reset";
    PsxSpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.key_on_count, 1u);
    spu_init();
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);
}

TEST_F(SpuBanks, PrivateStartIgnoresBitZeroAndStopReleases) {
    const std::vector<u8> loop = flat_block(4, 0x03);
    ASSERT_EQ(spu_register_sample_bank(1, loop.data(), 16), 1);
    // The start and repeat values of 0x0001 would be byte 8, half a block in; with bit 0 ignored
    // both become byte 0.
    const u16 regs[8] = {0x2000, 0x2000, 0x1000, 0x0001, 0x000F, 0x0000, 0, 0x0001};
    ASSERT_EQ(spu_private_voice_play(0, 1, regs, 2), 1);
    // The size is asked for after the voice has started, because only the long form reaches as far
    // as the offsets read below.
    std::vector<u8> s(spu_snapshot_bytes());
    spu_snapshot_write(s.data());
    // Eight 16-bit registers take 16 bytes and the mode one more, which gives the 17.
    const u32 rec = kPrivate0 + 17; // private entry 0: registers, mode, then the voice record
    EXPECT_EQ(s[kPrivate0 + 16], 2) << "mode";
    EXPECT_EQ(s[rec + 4] | (s[rec + 5] << 8), 0) << "start 0x0001 plays from byte 0";
    EXPECT_EQ(s[rec + 8] | (s[rec + 9] << 8), 0) << "so does the repeat address";
    EXPECT_EQ(s[rec + 12], 1) << "bank";
    EXPECT_EQ(s[rec + 102] | (s[rec + 103] << 8), 0x4000) << "fixed volume doubled";
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
    // Left gets the fixed volume 0x1000, stored doubled as 0x2000. Right has bit 15 set, which
    // selects a sweep, so its level starts from the 0x4000 already there.
    EXPECT_EQ(spu_private_voice_volume(0, 0x1000, 0x8000 | 0x10), 1);
    spu_snapshot_write(s.data());
    EXPECT_EQ(s[rec + 102] | (s[rec + 103] << 8), 0x2000);
    EXPECT_EQ(s[rec + 108] | (s[rec + 109] << 8), 0x4000) << "a sweep keeps its level";
    const u64 before = spu_event_total();
    // Stopping takes a mask: 0x2 is private voice 1, which was never started, so no key-off event
    // may appear.
    spu_private_voice_stop(0x2); // not playing
    EXPECT_EQ(spu_event_total(), before);
    spu_private_voice_stop(0x1);
    const std::vector<PsxSpuEvent> e = events();
    EXPECT_EQ(e.back().kind, SPU_EV_KEYOFF);
    EXPECT_EQ(e.back().voice, 24);
    spu_snapshot_write(s.data());
    EXPECT_EQ(s[rec + 101], 3) << "release";
}

} // namespace
