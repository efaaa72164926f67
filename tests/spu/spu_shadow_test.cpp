// The shadow mixer and its verifier: the switch and its environment override, calibration of a
// louder but faithful shadow, promotion on a good window, demotion after three bad ones, silence
// that proves nothing, and CD input that forces the canonical mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "spu_test_support.h"

namespace {

using namespace spu_test;

constexpr u32 kWindow = 65536; // frames per verifier window

// Keeps PSX_AUDIO_SHADOW as it was outside the test.
class EnvGuard {
  public:
    EnvGuard() {
        const char *v = std::getenv("PSX_AUDIO_SHADOW");
        had_ = v != nullptr;
        // Copied into a string, because a later setenv or unsetenv may change or invalidate the
        // text getenv points to.
        if (v) old_ = v;
    }
    ~EnvGuard() {
        if (had_)
            setenv("PSX_AUDIO_SHADOW", old_.c_str(), 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        // Comes after the variable is back, so the switch is settled under the environment the
        // test found.
        spu_shadow_set_enabled(0);
    }

  private:
    // old_ is empty for an unset variable as well as for an empty one; this flag tells the
    // destructor whether to set or to unset.
    bool had_ = false;
    std::string old_;
};

// Resumes one character past each hit, so overlapping matches count too. The mixer tests use it to
// show that a message was printed once and not for every window or frame.
int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST(SpuShadowSwitch, EnvironmentOverridesTheConfiguredChoice) {
    EnvGuard guard;
    // Each row pairs a configured choice with the opposite decision, so it passes only if the
    // variable wins.
    const struct {
        const char *value;
        int configured, decision;
    } cases[] = {{"yes", 0, 1}, {"true", 0, 1},  {"1", 0, 1}, {"On", 0, 1}, {"Y", 0, 1},
                 {"no", 1, 0},  {"false", 1, 0}, {"0", 1, 0}, {"", 1, 0},   {"n", 1, 0}};
    for (const auto &c : cases) {
        setenv("PSX_AUDIO_SHADOW", c.value, 1);
        spu_shadow_set_enabled(c.configured);
        EXPECT_EQ(spu_shadow_enabled(), c.decision) << '"' << c.value << '"';
    }
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(1);
    EXPECT_EQ(spu_shadow_enabled(), 1);
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 0);
}

// A canonical level that swells and fades, so that the windows have a shape to correlate.
float swell(u32 i) { return 0.25f + 0.2f * std::sin(static_cast<float>(i) * 0.0003f); }
// One cycle takes about 126 frames and one swell about 20,900, so a window spans some three swells
// between 0.05 and 0.45.
float carrier(u32 i) { return std::sin(static_cast<float>(i) * 0.05f); }

struct Judged {
    int good = 0, bad = 0, none = 0;
};

// Plays whole windows into the verifier, the same value on both channels, and tallies the
// verdicts: 1 is good, 2 is bad. The offset sets where in the signals a call begins; the
// verifier's own state carries over from call to call.
Judged feed(SpuShadowVerifier &v, u32 windows, float (*canon)(u32), float (*shadow)(u32), u32 offset = 0) {
    Judged j;
    for (u32 i = offset; i < offset + windows * kWindow; ++i) {
        const float c = canon(i), s = shadow(i);
        const int r = shadow_verifier_judge(&v, c, c, s, s);
        if (r == 1) ++j.good;
        if (r == 2) ++j.bad;
    }
    return j;
}

float tone(u32 i) { return swell(i) * carrier(i); }
float tone_x2(u32 i) { return 2.0f * tone(i); }
float silence(u32) { return 0.0f; }
// Noise with the tone's average loudness but none of its shape.
float noise(u32 i) {
    // Hashing the index makes the noise a pure function of the frame number, so every run judges
    // the same samples.
    u32 x = i * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return (static_cast<float>(x & 0xFFFF) / 32768.0f - 1.0f) * 0.4f;
}

TEST(SpuShadowVerifier, LouderFaithfulShadowCalibratesToHalfGain) {
    SpuShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(v.gain, 1.0f);
    EXPECT_EQ(v.required, 1u);
    // The shadow follows the canon exactly at twice its level, so the measured ratio is 2 and the
    // gain becomes 1 / 2. The three windows are spent on that and promote nothing.
    const Judged j = feed(v, 3, tone, tone_x2);
    EXPECT_EQ(j.good + j.bad, 0) << "calibration windows are not judged";
    EXPECT_TRUE(v.calibrated);
    EXPECT_NEAR(v.level_ratio, 2.0f, 0.01f);
    EXPECT_NEAR(v.gain, 0.5f, 0.005f);
    EXPECT_FALSE(v.shadow_active);
}

TEST(SpuShadowVerifier, SilenceNeitherPromotesNorDemotes) {
    SpuShadowVerifier v;
    shadow_verifier_init(&v);
    // A silent canon offers nothing to compare with, so no streak builds up although the shadow is
    // audible. The tone window that follows promotes at once.
    EXPECT_EQ(feed(v, 3, silence, tone).good, 0);
    EXPECT_FALSE(v.shadow_active);
    EXPECT_EQ(v.streak, 0u);
    feed(v, 1, tone, tone);
    ASSERT_TRUE(v.shadow_active);
    // Four windows are more than the three strikes that demote, so any strike given for noise
    // against silence would show here.
    feed(v, 4, silence, noise);
    EXPECT_TRUE(v.shadow_active);
    EXPECT_EQ(v.strikes, 0u);
    EXPECT_EQ(v.demotions, 0u);
}

TEST(SpuShadowVerifier, ThreeBadWindowsDemoteButTwoAndAGoodOneDoNot) {
    SpuShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(feed(v, 1, tone, tone).good, 1);
    ASSERT_TRUE(v.shadow_active);
    // From here the strikes go to 2, back to 1, to 2 and to 3 as two bad windows, a good one and
    // two more bad ones pass. Each offset is the window's number times kWindow, so the signals run
    // on without a jump.
    EXPECT_EQ(feed(v, 2, tone, noise, kWindow).bad, 2);
    EXPECT_EQ(v.strikes, 2u);
    feed(v, 1, tone, tone, 3 * kWindow);
    EXPECT_EQ(v.strikes, 1u) << "a good window takes one strike back";
    feed(v, 1, tone, noise, 4 * kWindow);
    EXPECT_TRUE(v.shadow_active);
    feed(v, 1, tone, noise, 5 * kWindow);
    EXPECT_FALSE(v.shadow_active) << "the third strike";
    EXPECT_EQ(v.demotions, 1u);
    EXPECT_EQ(v.required, 2u);
    EXPECT_EQ(v.strikes, 0u);
    EXPECT_NE(std::string(v.reason).find("shadow/canon correlation"), std::string::npos);
    // after a demotion two good windows in a row are needed
    feed(v, 1, tone, tone, 6 * kWindow);
    EXPECT_FALSE(v.shadow_active);
    // Window 6 made a streak of 1 out of the 2 required. This one sets it back to 0, and windows 8
    // and 9 bring it to 2.
    feed(v, 1, tone, noise, 7 * kWindow);
    feed(v, 1, tone, tone, 8 * kWindow);
    EXPECT_FALSE(v.shadow_active) << "a bad window resets the streak";
    feed(v, 1, tone, tone, 9 * kWindow);
    EXPECT_TRUE(v.shadow_active);
}

// Through the mixer: a voice whose level swells (loud and quiet halves of a looping sample)
// promotes the shadow after one window; a noise voice, which the shadow re-mixes from its
// (silent) samples, demotes it after three, with one DEGRADED line.
class SpuShadowMix : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        spu_shadow_set_enabled(1);
        spu_shadow_reset();
        std::vector<u8> sample;
        // 64 blocks of 28 samples loop every 1,792 frames at pitch 0x1000, about 36 times per
        // window. The factor 7 keeps the rounded samples within a signed nibble, -8 to 7. Flag
        // 0x04 marks the loop start, and 0x03 on the last block jumps back to it.
        for (u32 b = 0; b < 64; ++b) {
            std::vector<int> nib(28);
            for (u32 i = 0; i < 28; ++i)
                nib[i] = static_cast<int>(std::lround(7 * std::sin((b * 28 + i) * 0.3)));
            const std::vector<u8> blk = block(b < 32 ? 0 : 5, 0, b == 63 ? 0x03 : (b == 0 ? 0x04 : 0), nib);
            sample.insert(sample.end(), blk.begin(), blk.end());
        }
        load_ram(0x2000, sample);
        load_ram(0x3000, flat_block(0, 0x03));
        spu_write(kMainL, 0x3FFF);
        spu_write(kMainR, 0x3FFF);
        spu_write(kCtrl, 0xC000);
        setup_voice(0, 0x2000, 0x1000, 0x000F, 0x0000, 0x3000, 0x3000);
        // Voice 1 loops silence at zero volume from the start, so that register writes alone can
        // later turn it into the noise voice.
        setup_voice(1, 0x3000, 0x1000, 0x000F, 0x0000, 0x0000, 0x0000);
        spu_write(kKon, 3);
    }
    void TearDown() override { spu_shadow_set_enabled(0); }
    static PsxSpuShadowInfo info() {
        PsxSpuShadowInfo i{};
        spu_shadow_get_info(&i);
        return i;
    }
    u64 frame_ = 0;
    // Works in batches of 1,000 frames and empties the output ring after each, so lengths round
    // up: run(66536) from 0 ends at frame 67000.
    void run(u64 frames) {
        for (u64 end = frame_ + frames; frame_ < end;) {
            frame_ += 1000;
            run_to(frame_);
            drain();
        }
    }
};

TEST_F(SpuShadowMix, PromotesOnAGoodWindowAndDemotesOnNoise) {
    EnvGuard guard;
    unsetenv("PSX_AUDIO_SHADOW");
    // SetUp switched the shadow on under whatever the environment held; repeating it with the
    // variable unset gives a known start.
    spu_shadow_set_enabled(1);
    spu_shadow_reset();
    EXPECT_EQ(info().enabled, 1u);
    EXPECT_EQ(info().shadow_active, 0u);
    run(kWindow + 1000);
    ASSERT_EQ(info().shadow_active, 1u)
        << "correlation " << info().correlation << " ratio " << info().level_ratio;
    EXPECT_GT(info().correlation, 0.9f);
    EXPECT_NEAR(info().level_ratio, 1.0f, 0.1f);
    EXPECT_EQ(spu_shadow_tap_count(), 1000u) << "every frame of the last batch was tapped";
    EXPECT_EQ(spu_shadow_tap_buffer()[0].slot[0].valid, 1);

    spu_write(voice_reg(0, 0), 0);
    spu_write(voice_reg(0, 2), 0);
    spu_write(0x1F801D94u, 0x2);
    spu_write(kCtrl, 0xFC00); // the noise clock at its fastest
    spu_write(voice_reg(1, 0), 0x3000);
    spu_write(voice_reg(1, 2), 0x3000);
    testing::internal::CaptureStderr();
    // The second window already holds 67000 - 65536 = 1,464 frames from before the change. Four
    // windows leave room for three strikes, and what remains must not bring a second message.
    run(4 * kWindow);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "[spu_shadow] DEGRADED: reverting to canon SPU mix"), 1) << err;
    EXPECT_EQ(info().shadow_active, 0u);
    EXPECT_EQ(info().demotions, 1u);
    EXPECT_NE(std::string(info().reason).find("level ratio"), std::string::npos);
}

TEST_F(SpuShadowMix, CdInputForcesTheCanonicalMixOnce) {
    EnvGuard guard;
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(1);
    spu_shadow_reset();
    run(kWindow + 1000);
    ASSERT_EQ(info().shadow_active, 1u);
    std::vector<i16> cd(2 * 5000, 0x100);
    testing::internal::CaptureStderr();
    spu_write(kCtrl, 0xC001);
    spu_cd_audio_push(cd.data(), 5000);
    // Mixes a single frame, so that the first one with CD input can be drained alone; frame_ is
    // advanced by hand because run() is bypassed.
    at_frame(frame_ + 1);
    spu_catch_up();
    ++frame_;
    const std::vector<u32> first = drain();
    // 6,000 frames outlast the 5,000 queued CD frames, so the message must stay single while the
    // input lasts and after it ends.
    run(6000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "[spu_shadow] CD/XA input: canonical mix immediately"), 1) << err;
    EXPECT_EQ(info().shadow_active, 0u);
    EXPECT_STREQ(info().reason, "CD/XA input uses the complete canonical mix");
    EXPECT_EQ(info().gain, 1.0f);
    ASSERT_EQ(first.size(), 1u);
}

} // namespace
