// The shadow mixer: beside the fixed-point mix it re-mixes the voices in floating point with
// cubic interpolation, and a verifier compares the two over windows of about 1.5 s. The shadow
// mix is heard only while it agrees with the canonical one in shape and loudness; CD or XA input
// forces the canonical mix at once, since the shadow carries neither CD audio nor reverb.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "spu_internal.h"

namespace spu {

// Frame i here belongs to frame i of the block handed to spu_shadow_process, which uses the first
// min(s_shadow_tap_frame, n) entries.
SpuShadowTapFrame s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
u32 s_shadow_tap_frame;

namespace {

u32 s_cfg;
// The cached answer of spu_shadow_enabled; spu_shadow_set_enabled puts it back to -1 so that the
// environment is consulted again.
int s_decision = -1; // -1 until decided
// Set while CD input holds the mix canonical, so the verifier reset and the log line happen once
// per stretch of CD audio and not once per block.
u32 s_cd_bypass;
u64 s_cd_consumed;
SpuShadowVerifier s_verifier;
PsxSpuShadowInfo s_info;
float shadow_l[SPU_SHADOW_TAP_FRAMES], shadow_r[SPU_SHADOW_TAP_FRAMES];

// One envelope point is taken every 64 frames, so a window of 1024 points spans 65536 frames,
// about 1.49 s at 44.1 kHz.
constexpr u32 kDecimation = 64;
// Starting at 56 keeps the index kLagStart - lag + i from going below zero at the largest lag,
// which is 56 * 64 = 3584 frames or about 81 ms.
constexpr u32 kLagStart = 56; // points 56..1023 are compared, at lags 0, 2, ..., 56
constexpr u32 kMaxRequired = 16;

// A cubic through four neighbouring samples that gives p1 at t = 0 and p2 at t = 1. It can
// overshoot its inputs: 0, 100, 100, 0 at t = 0.5 gives 112.5, one reason why to_sample has to
// clamp.
float catmull_rom(const SpuShadowSlot &s) {
    const float p0 = s.p0, p1 = s.p1, p2 = s.p2, p3 = s.p3, t = s.position;
    return p1 + t * (0.5f * (p2 - p0) + t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
                                             t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

// Pearson correlation of one side at one lag; false when either series is flat.
bool side_correlation(const SpuShadowVerifier &v, u32 side, u32 lag, double &out) {
    const u32 n = SPU_SHADOW_POINTS - kLagStart;
    double mc = 0, ms = 0;
    for (u32 i = 0; i < n; ++i) {
        mc += v.canon_pts[kLagStart + i][side];
        // The shadow series is read lag points earlier than the canonical one, so a match at a
        // positive lag means that the canonical mix trails the shadow.
        ms += v.shadow_pts[kLagStart - lag + i][side];
    }
    mc /= n;
    ms /= n;
    double sc = 0, ss = 0, cross = 0;
    for (u32 i = 0; i < n; ++i) {
        const double c = v.canon_pts[kLagStart + i][side] - mc,
                     s = v.shadow_pts[kLagStart - lag + i][side] - ms;
        sc += c * c;
        ss += s * s;
        cross += c * s;
    }
    // A flat series would make the division below meaningless, so the caller leaves this side out
    // of its average.
    if (sc <= 1e-12 || ss <= 1e-12) return false;
    out = cross / std::sqrt(sc * ss);
    return true;
}

// The best correlation over the lags, 1 for a flat canonical window.
float window_correlation(const SpuShadowVerifier &v) {
    double mean[2] = {0, 0};
    for (u32 i = 0; i < SPU_SHADOW_POINTS; ++i)
        for (u32 side = 0; side < 2; ++side)
            mean[side] += v.canon_pts[i][side];
    double dev = 0;
    for (u32 side = 0; side < 2; ++side) {
        mean[side] /= SPU_SHADOW_POINTS;
        for (u32 i = 0; i < SPU_SHADOW_POINTS; ++i) {
            const double d = v.canon_pts[i][side] - mean[side];
            dev += d * d;
        }
    }
    // A steady level has no shape to compare. Returning 1 leaves the verdict to the level ratio
    // alone.
    if (dev / SPU_SHADOW_POINTS <= 1e-10) return 1.0f;
    bool any = false;
    double best = 0;
    for (u32 lag = 0; lag <= kLagStart; lag += 2) {
        double sum = 0, c = 0;
        u32 sides = 0;
        for (u32 side = 0; side < 2; ++side)
            if (side_correlation(v, side, lag, c)) sum += c, ++sides;
        if (!sides) continue;
        const double avg = sum / sides;
        // The flag is needed because every average may be negative; comparing with the initial 0
        // alone would then hide the real best value.
        if (!any || avg > best) best = avg;
        any = true;
    }
    // No usable side at any lag means that the shadow is flat while the canonical mix moves, which
    // counts as no match.
    return any ? static_cast<float>(best) : 0.0f;
}

// Returns 0 for a window that is not judged, 1 for a good one and 2 for a bad one. The points are
// envelopes, so the sums below are loudness and cannot cancel out as signed samples would.
int judge_window(SpuShadowVerifier &v) {
    double canon = 0, shadow = 0;
    for (u32 i = 0; i < SPU_SHADOW_POINTS; ++i)
        for (u32 side = 0; side < 2; ++side)
            canon += v.canon_pts[i][side], shadow += v.shadow_pts[i][side];
    canon /= 2.0 * SPU_SHADOW_POINTS;
    shadow /= 2.0 * SPU_SHADOW_POINTS;
    // This also keeps the division below away from zero; correlation and level_ratio then keep the
    // values of the last window that was measured.
    if (canon < 0.002) return 0; // silence proves nothing either way
    const float ratio = static_cast<float>(shadow / canon);
    const float corr = window_correlation(v);
    v.correlation = corr;
    v.level_ratio = ratio;

    // The shape matches but the level is off by more than 15 percent, which a constant gain can
    // cure. After six such windows without a steady result the mismatch is judged like any other.
    if (!v.calibrated && corr >= 0.7f && ratio >= 0.2f && ratio <= 5.0f && (ratio < 0.85f || ratio > 1.15f) &&
        v.cal_count < 6) {
        v.cal_samples[v.cal_count % 3] = ratio;
        ++v.cal_count;
        if (v.cal_count >= 3) {
            // From the third sample on, the mean of the last three ratios is tried, and all three
            // must lie within 10 percent of it.
            const float h = (v.cal_samples[0] + v.cal_samples[1] + v.cal_samples[2]) / 3.0f;
            bool steady = true;
            for (float s : v.cal_samples)
                steady = steady && std::fabs(s - h) <= 0.1f * h;
            if (steady) {
                // The measured ratio already contains the current gain, so dividing corrects it:
                // gain 1 with ratios of 2.0 becomes 0.5. A ratio of 5 asks for 0.2 and is held at
                // 0.25.
                const float g = v.gain / h;
                v.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                v.calibrated = 1;
                v.strikes = 0;
            }
        }
        return 0; // a calibration window is not judged
    }

    const bool level_ok = ratio >= 0.55f && ratio <= 1.6f;
    const bool good = corr >= 0.5f && level_ok;
    if (v.shadow_active) {
        // A good window takes one strike back, so isolated bad windows are forgiven and a demotion
        // needs three more bad than good ones.
        if (!good && ++v.strikes >= 3) {
            std::snprintf(
                v.reason, sizeof v.reason,
                "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                static_cast<double>(corr), static_cast<double>(ratio));
            v.shadow_active = 0;
            v.streak = 0;
            v.strikes = 0;
            // Each demotion doubles the run of good windows needed to return, 1, 2, 4, 8, then 16
            // at most, so a doubtful mix does not flip back and forth.
            v.required = v.required * 2 > kMaxRequired ? kMaxRequired : v.required * 2;
            ++v.demotions;
        } else if (good && v.strikes) {
            --v.strikes;
        }
    } else if (good) {
        if (++v.streak >= v.required) {
            v.shadow_active = 1;
            v.strikes = 0;
        }
    } else {
        v.streak = 0;
    }
    v.low_correlation = level_ok && corr < 0.5f;
    return good ? 1 : 2;
}

void info_from_verifier() {
    s_info.enabled = 1;
    s_info.shadow_active = s_verifier.shadow_active;
    s_info.demotions = s_verifier.demotions;
    s_info.correlation = s_verifier.correlation;
    s_info.level_ratio = s_verifier.level_ratio;
    s_info.gain = s_verifier.gain;
}

// CD or XA audio in play: true when the batch must stay canonical.
bool cd_forces_canonical() {
    // Frames pushed minus frames still queued. Comparing with the previous block also catches CD
    // audio that was queued and fully drained in between, when cd_frame_count is already 0 again.
    const u64 consumed = cd_push_frames - cd_frame_count;
    const bool moved = consumed != s_cd_consumed;
    s_cd_consumed = consumed;
    if (!(spu_regs[R_CTRL] & kCtrlCd) || !(cd_frame_count > 0 || moved)) {
        s_cd_bypass = 0;
        return false;
    }
    if (s_cd_bypass) return true;
    // The verdicts so far are dropped, so once the CD input ends the shadow has to win a fresh
    // window before it is heard.
    shadow_verifier_init(&s_verifier);
    s_info.shadow_active = 0;
    s_info.correlation = s_info.level_ratio = 0;
    s_info.gain = 1.0f;
    std::snprintf(s_info.reason, sizeof s_info.reason, "%s", "CD/XA input uses the complete canonical mix");
    std::fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
    s_cd_bypass = 1;
    return true;
}

void remix(u32 m) {
    const float gain = s_verifier.gain;
    for (u32 i = 0; i < m; ++i) {
        const SpuShadowTapFrame &t = s_shadow_tap[i];
        float l = 0, r = 0;
        if (t.spu_enabled) {
            for (const SpuShadowSlot &s : t.slot) {
                if (!s.valid) continue;
                // An envelope of 32768 and a volume of 16384 both stand for a factor of one, so a
                // sample of 10000 with env 16384 and vol_l 16384 adds 5000 on the left.
                const float v = catmull_rom(s) * s.env / 32768.0f;
                l += v * s.vol_l / 16384.0f;
                r += v * s.vol_r / 16384.0f;
            }
            l *= t.main_l / 16384.0f;
            r *= t.main_r / 16384.0f;
        }
        shadow_l[i] = gain * l / 32768.0f;
        shadow_r[i] = gain * r / 32768.0f;
    }
}

i16 to_sample(float x) {
    const float s = x * 32768.0f;
    // The clamp comes before the cast because converting an out-of-range float to an integer is
    // undefined.
    return static_cast<i16>(s < -32768.0f ? -32768.0f : (s > 32767.0f ? 32767.0f : s));
}

} // namespace
} // namespace spu

using namespace spu;

extern "C" {

void spu_shadow_set_enabled(int on) {
    s_cfg = on != 0;
    s_decision = -1;
}

int spu_shadow_enabled(void) {
    if (s_decision < 0) {
        const char *v = std::getenv("PSX_AUDIO_SHADOW");
        // The variable wins over the configured value. The test of *v matters because strchr also
        // finds the terminating zero, so an empty value would otherwise count as a match.
        s_decision = v ? (*v && std::strchr("OTYoty1", *v) != nullptr) : static_cast<int>(s_cfg);
    }
    return s_decision;
}

void spu_shadow_reset(void) {
    s_cd_bypass = 0;
    s_cd_consumed = 0;
    shadow_verifier_init(&s_verifier);
    s_info = PsxSpuShadowInfo{};
    s_info.enabled = static_cast<u32>(spu_shadow_enabled());
    s_info.gain = 1.0f;
}

void spu_shadow_process(i16 *block, u32 n) {
    if (n < 1 || !block || !spu_shadow_enabled()) return;
    if (cd_forces_canonical()) return;
    // Frames of the block beyond the tapped ones keep their canonical samples.
    const u32 m = s_shadow_tap_frame < n ? s_shadow_tap_frame : n;
    if (m < 1) return;
    remix(m);
    const bool was_active = s_verifier.shadow_active != 0;
    // The block must still hold the canonical samples here; it is overwritten further down, once
    // all frames have been judged.
    for (u32 i = 0; i < m; ++i)
        shadow_verifier_judge(&s_verifier, block[2 * i] / 32768.0f, block[2 * i + 1] / 32768.0f, shadow_l[i],
                              shadow_r[i]);
    info_from_verifier();
    if (was_active && !s_verifier.shadow_active && s_verifier.reason[0]) {
        // Copies the whole array, so the verifier's reason must be at least as large as the one in
        // s_info.
        std::memcpy(s_info.reason, s_verifier.reason, sizeof s_info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n",
                     s_verifier.reason);
        s_verifier.reason[0] = 0;
    }
    // The state after the last frame decides for the whole block, so a demotion in the middle of
    // it leaves even the earlier frames canonical.
    if (!s_verifier.shadow_active) return;
    for (u32 i = 0; i < m; ++i) {
        block[2 * i] = to_sample(shadow_l[i]);
        block[2 * i + 1] = to_sample(shadow_r[i]);
    }
}

SpuShadowTapFrame *spu_shadow_tap_buffer(void) { return s_shadow_tap; }
u32 spu_shadow_tap_count(void) { return s_shadow_tap_frame; }

void spu_shadow_get_info(PsxSpuShadowInfo *out) {
    if (out) *out = s_info;
}

void shadow_verifier_init(SpuShadowVerifier *v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->required = 1;
}

int shadow_verifier_judge(SpuShadowVerifier *v, float canon_l, float canon_r, float shadow_l_in,
                          float shadow_r_in) {
    if (!v) return 0;
    const float x[4] = {canon_l, canon_r, shadow_l_in, shadow_r_in};
    float *env[4] = {&v->canon_env[0], &v->canon_env[1], &v->shadow_env[0], &v->shadow_env[1]};
    // A one-pole follower of the absolute level that settles in roughly 133 frames. Comparing
    // envelopes rather than waveforms makes the verdict insensitive to the small differences that
    // another interpolation brings.
    for (u32 i = 0; i < 4; ++i)
        *env[i] += (std::fabs(x[i]) - *env[i]) * 0.0075f;
    if (++v->decimation < kDecimation) return 0;
    v->decimation = 0;
    if (v->points < SPU_SHADOW_POINTS) {
        v->canon_pts[v->points][0] = v->canon_env[0];
        v->canon_pts[v->points][1] = v->canon_env[1];
        v->shadow_pts[v->points][0] = v->shadow_env[0];
        v->shadow_pts[v->points][1] = v->shadow_env[1];
        ++v->points;
    }
    if (v->points < SPU_SHADOW_POINTS) return 0;
    v->points = 0;
    return judge_window(*v);
}

} // extern "C"
