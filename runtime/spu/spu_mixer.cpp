// The mixer: one stereo frame per 768 guest cycles, produced lazily. Every call mixes the frames
// that fell due since the last one, in batches of at most 2,048: ADPCM blocks decoded with their
// loop flags, Gaussian interpolation, envelopes, volumes and sweeps, CD audio, the capture
// buffers, noise, reverb at half rate and the main volume; then each batch goes to the shadow
// mixer, the PCM overlay, the trace and the output ring.
#include <cstring>

#include "core/cycles.h"
#include "spu_internal.h"

namespace spu {

u64 s_clock;
u8 s_clock_valid;
u8 s_catching_up;
u64 render_frames, nonzero_frames;
i32 last_peak, peak;
u16 noise_lfsr;
i32 noise_timer;
u32 capture_pos;
u8 rev_phase;
i32 rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;

namespace {

constexpr u32 kBatch = 2048;

// The console's interpolation table: entries i, 255 - i, 256 + i and 511 - i weigh the four
// newest samples at position i and sum to about 0x7F80.
// clang-format off
const i16 spu_gauss_table[512] = {
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
    0x0001, 0x0001, 0x0001, 0x0002, 0x0002, 0x0002, 0x0003, 0x0003,
    0x0003, 0x0004, 0x0004, 0x0005, 0x0005, 0x0006, 0x0007, 0x0007,
    0x0008, 0x0009, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E,
    0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015, 0x0016, 0x0018,
    0x0019, 0x001B, 0x001C, 0x001E, 0x0020, 0x0021, 0x0023, 0x0025,
    0x0027, 0x0029, 0x002C, 0x002E, 0x0030, 0x0033, 0x0035, 0x0038,
    0x003A, 0x003D, 0x0040, 0x0043, 0x0046, 0x0049, 0x004D, 0x0050,
    0x0054, 0x0057, 0x005B, 0x005F, 0x0063, 0x0067, 0x006B, 0x006F,
    0x0074, 0x0078, 0x007D, 0x0082, 0x0087, 0x008C, 0x0091, 0x0096,
    0x009C, 0x00A1, 0x00A7, 0x00AD, 0x00B3, 0x00BA, 0x00C0, 0x00C7,
    0x00CD, 0x00D4, 0x00DB, 0x00E3, 0x00EA, 0x00F2, 0x00FA, 0x0101,
    0x010A, 0x0112, 0x011B, 0x0123, 0x012C, 0x0135, 0x013F, 0x0148,
    0x0152, 0x015C, 0x0166, 0x0171, 0x017B, 0x0186, 0x0191, 0x019C,
    0x01A8, 0x01B4, 0x01C0, 0x01CC, 0x01D9, 0x01E5, 0x01F2, 0x0200,
    0x020D, 0x021B, 0x0229, 0x0237, 0x0246, 0x0255, 0x0264, 0x0273,
    0x0283, 0x0293, 0x02A3, 0x02B4, 0x02C4, 0x02D6, 0x02E7, 0x02F9,
    0x030B, 0x031D, 0x0330, 0x0343, 0x0356, 0x036A, 0x037E, 0x0392,
    0x03A7, 0x03BC, 0x03D1, 0x03E7, 0x03FC, 0x0413, 0x042A, 0x0441,
    0x0458, 0x0470, 0x0488, 0x04A0, 0x04B9, 0x04D2, 0x04EC, 0x0506,
    0x0520, 0x053B, 0x0556, 0x0572, 0x058E, 0x05AA, 0x05C7, 0x05E4,
    0x0601, 0x061F, 0x063E, 0x065C, 0x067C, 0x069B, 0x06BB, 0x06DC,
    0x06FD, 0x071E, 0x0740, 0x0762, 0x0784, 0x07A7, 0x07CB, 0x07EF,
    0x0813, 0x0838, 0x085D, 0x0883, 0x08A9, 0x08D0, 0x08F7, 0x091E,
    0x0946, 0x096F, 0x0998, 0x09C1, 0x09EB, 0x0A16, 0x0A40, 0x0A6C,
    0x0A98, 0x0AC4, 0x0AF1, 0x0B1E, 0x0B4C, 0x0B7A, 0x0BA9, 0x0BD8,
    0x0C07, 0x0C38, 0x0C68, 0x0C99, 0x0CCB, 0x0CFD, 0x0D30, 0x0D63,
    0x0D97, 0x0DCB, 0x0E00, 0x0E35, 0x0E6B, 0x0EA1, 0x0ED7, 0x0F0F,
    0x0F46, 0x0F7F, 0x0FB7, 0x0FF1, 0x102A, 0x1065, 0x109F, 0x10DB,
    0x1116, 0x1153, 0x118F, 0x11CD, 0x120B, 0x1249, 0x1288, 0x12C7,
    0x1307, 0x1347, 0x1388, 0x13C9, 0x140B, 0x144D, 0x1490, 0x14D4,
    0x1517, 0x155C, 0x15A0, 0x15E6, 0x162C, 0x1672, 0x16B9, 0x1700,
    0x1747, 0x1790, 0x17D8, 0x1821, 0x186B, 0x18B5, 0x1900, 0x194B,
    0x1996, 0x19E2, 0x1A2E, 0x1A7B, 0x1AC8, 0x1B16, 0x1B64, 0x1BB3,
    0x1C02, 0x1C51, 0x1CA1, 0x1CF1, 0x1D42, 0x1D93, 0x1DE5, 0x1E37,
    0x1E89, 0x1EDC, 0x1F2F, 0x1F82, 0x1FD6, 0x202A, 0x207F, 0x20D4,
    0x2129, 0x217F, 0x21D5, 0x222C, 0x2282, 0x22DA, 0x2331, 0x2389,
    0x23E1, 0x2439, 0x2492, 0x24EB, 0x2545, 0x259E, 0x25F8, 0x2653,
    0x26AD, 0x2708, 0x2763, 0x27BE, 0x281A, 0x2876, 0x28D2, 0x292E,
    0x298B, 0x29E7, 0x2A44, 0x2AA1, 0x2AFF, 0x2B5C, 0x2BBA, 0x2C18,
    0x2C76, 0x2CD4, 0x2D33, 0x2D91, 0x2DF0, 0x2E4F, 0x2EAE, 0x2F0D,
    0x2F6C, 0x2FCC, 0x302B, 0x308B, 0x30EA, 0x314A, 0x31AA, 0x3209,
    0x3269, 0x32C9, 0x3329, 0x3389, 0x33E9, 0x3449, 0x34A9, 0x3509,
    0x3569, 0x35C9, 0x3629, 0x3689, 0x36E8, 0x3748, 0x37A8, 0x3807,
    0x3867, 0x38C6, 0x3926, 0x3985, 0x39E4, 0x3A43, 0x3AA2, 0x3B00,
    0x3B5F, 0x3BBD, 0x3C1B, 0x3C79, 0x3CD7, 0x3D35, 0x3D92, 0x3DEF,
    0x3E4C, 0x3EA9, 0x3F05, 0x3F62, 0x3FBD, 0x4019, 0x4074, 0x40D0,
    0x412A, 0x4185, 0x41DF, 0x4239, 0x4292, 0x42EB, 0x4344, 0x439C,
    0x43F4, 0x444C, 0x44A3, 0x44FA, 0x4550, 0x45A6, 0x45FC, 0x4651,
    0x46A6, 0x46FA, 0x474E, 0x47A1, 0x47F4, 0x4846, 0x4898, 0x48E9,
    0x493A, 0x498A, 0x49D9, 0x4A29, 0x4A77, 0x4AC5, 0x4B13, 0x4B5F,
    0x4BAC, 0x4BF7, 0x4C42, 0x4C8D, 0x4CD7, 0x4D20, 0x4D68, 0x4DB0,
    0x4DF7, 0x4E3E, 0x4E84, 0x4EC9, 0x4F0E, 0x4F52, 0x4F95, 0x4FD7,
    0x5019, 0x505A, 0x509A, 0x50DA, 0x5118, 0x5156, 0x5194, 0x51D0,
    0x520C, 0x5247, 0x5281, 0x52BA, 0x52F3, 0x532A, 0x5361, 0x5397,
    0x53CC, 0x5401, 0x5434, 0x5467, 0x5499, 0x54CA, 0x54FA, 0x5529,
    0x5558, 0x5585, 0x55B2, 0x55DE, 0x5609, 0x5632, 0x565B, 0x5684,
    0x56AB, 0x56D1, 0x56F6, 0x571B, 0x573E, 0x5761, 0x5782, 0x57A3,
    0x57C3, 0x57E2, 0x57FF, 0x581C, 0x5838, 0x5853, 0x586D, 0x5886,
    0x589E, 0x58B5, 0x58CB, 0x58E0, 0x58F4, 0x5907, 0x5919, 0x592A,
    0x593A, 0x5949, 0x5958, 0x5965, 0x5971, 0x597C, 0x5986, 0x598F,
    0x5997, 0x599E, 0x59A4, 0x59A9, 0x59AD, 0x59B0, 0x59B2, 0x59B3,
};
// clang-format on

// Prediction filters 0..4, in 1/64 units.
const i32 kFilter0[5] = {0, 60, 115, 98, 122};
const i32 kFilter1[5] = {0, 0, -52, -55, -60};

i16 s_block[kBatch * 2];         // the batch being built
i16 s_voice_sum[kBatch * 2];     // dry voice sums of the batch, for trace tap 3
i16 s_voice_silence[kBatch * 2]; // tap 3 while no voice is busy

inline i16 volume_of(const u16 *regs, u32 v, u32 side) {
    return current_volume(regs[side], sweep_voice_env[v][side]);
}

// Fetches and decodes the next block of voice v, following the previous block's end flag first.
void decode_block(SpuVoice &vc, u32 v) {
    const bool guest = v < kVoices;
    if (vc.flags & 1) {
        vc.cur_addr = vc.repeat_addr & kRamMask;
        if (vc.flags & 2) {
            if (vc.active) event_record(SPU_EV_END_LOOP, v, vc.repeat_addr);
        } else {
            if (vc.active) event_record(SPU_EV_END_STOP, v, vc.cur_addr);
            vc.env_phase = kRelease;
            vc.env_counter = 0;
            vc.env = 0;
        }
    }
    u32 addr = vc.cur_addr & kRamMask;
    if (addr > 0x7FFF0u) addr = 0;
    const u8 *blk;
    if (vc.bank == 0) {
        irq_check(addr, 15);
        blk = spu_ram + addr;
    } else {
        blk = bank_block(vc.bank, addr);
    }
    const u32 hdr = blk[0];
    const u32 shift = (hdr & 0xF) > 12 ? 12 : (hdr & 0xF);
    const u32 filter = hdr >= 0x50 ? 0 : hdr >> 4;
    const i32 f0 = kFilter0[filter], f1 = kFilter1[filter];
    vc.history[0] = vc.decoded[25];
    vc.history[1] = vc.decoded[26];
    vc.history[2] = vc.decoded[27];
    i32 s1 = vc.adpcm_s1, s2 = vc.adpcm_s2;
    for (u32 i = 0; i < 28; ++i) {
        const u32 nib = (blk[2 + (i >> 1)] >> ((i & 1) * 4)) & 0xF;
        i32 s = (static_cast<i32>(nib << 28) >> 28) * 4096 >> shift;
        s += (f0 * s1 + f1 * s2 + 32) >> 6;
        s = clamp16(s);
        s2 = s1;
        s1 = s;
        vc.decoded[i] = static_cast<i16>(s);
    }
    vc.adpcm_s1 = static_cast<i16>(s1);
    vc.adpcm_s2 = static_cast<i16>(s2);
    const u8 flag = blk[1];
    if (flag & 4) {
        vc.repeat_addr = addr;
        if (guest) spu_regs[v * 8 + R_REPEAT] = static_cast<u16>(addr >> 3);
    }
    vc.flags = flag;
    vc.sample_idx = 0;
    vc.cur_addr = (addr + 16) & kRamMask;
    if (guest && (flag & 1)) endx_latch |= 1u << v;
}

inline i16 sample_at(const SpuVoice &vc, i32 k) { return k >= 0 ? vc.decoded[k] : vc.history[3 + k]; }

inline i16 gauss(const SpuVoice &vc) {
    const u32 i = (vc.pitch_counter >> 4) & 0xFF;
    const i32 n = vc.sample_idx;
    const i32 sum = spu_gauss_table[i] * sample_at(vc, n) + spu_gauss_table[256 + i] * sample_at(vc, n - 1) +
                    spu_gauss_table[255 - i] * sample_at(vc, n - 3) +
                    spu_gauss_table[511 - i] * sample_at(vc, n - 2);
    return static_cast<i16>(sum >> 15);
}

// Whether voice v needs the voice loop: it plays, or as a guest voice keeps fetching.
inline bool voice_busy(u32 v) {
    const SpuVoice &vc = voices[v];
    return vc.active || (v < kVoices && ((voice_reg(v, R_PITCH) & 0x3FFF) != 0 || vc.sample_idx > 27));
}

// A voice's registers, guest or private.
inline const u16 *voice_regs(u32 v) { return v < kVoices ? &spu_regs[v * 8] : private_regs[v - kVoices]; }

// The voices of a batch, a bit each: those that need the voice loop and those with a swept volume
// on either side (a fixed volume, bit 15 clear, has no sweep to step: most voices). Within a batch
// no register changes, so a voice left out stays out; one the loop leaves idle is dropped from busy
// as it falls idle.
struct BatchVoices {
    u64 busy = 0, swept = 0;
};

BatchVoices batch_voices(u32 nv) {
    BatchVoices b;
    for (u32 v = 0; v < nv; ++v) {
        const u16 *regs = voice_regs(v);
        if (voice_busy(v)) b.busy |= u64{1} << v;
        if ((regs[R_VOL_L] | regs[R_VOL_R]) & 0x8000) b.swept |= u64{1} << v;
    }
    return b;
}

struct FrameMix {
    i32 dry_l = 0, dry_r = 0; // voices, later CD audio
    i32 rev_l = 0, rev_r = 0; // reverb input
    i32 cap1 = 0, cap3 = 0;   // outputs of voices 1 and 3
};

void tap_voice(const SpuVoice &vc, u32 v, const u16 *regs) {
    SpuShadowSlot &s = s_shadow_tap[s_shadow_tap_frame].slot[v];
    const i32 n = vc.sample_idx;
    s.p0 = vc.decoded[(n > 1 ? n : 1) - 1];
    s.p1 = vc.decoded[n];
    s.p2 = vc.decoded[(n < 26 ? n : 26) + 1];
    s.p3 = vc.decoded[(n < 25 ? n : 25) + 2];
    s.position = static_cast<float>(vc.pitch_counter) / 4096.0f;
    s.env = vc.env;
    s.vol_l = static_cast<i16>(volume_of(regs, v, 0) / 2);
    s.vol_r = static_cast<i16>(volume_of(regs, v, 1) / 2);
    s.valid = 1;
}

void mix_voices(FrameMix &m, BatchVoices &bv, bool shadow) {
    for (u64 left = bv.swept; left; left &= left - 1) {
        const u32 v = static_cast<u32>(__builtin_ctzll(left));
        const u16 *regs = voice_regs(v);
        if (regs[R_VOL_L] & 0x8000) sweep_env_step(&sweep_voice_env[v][0], regs[R_VOL_L]);
        if (regs[R_VOL_R] & 0x8000) sweep_env_step(&sweep_voice_env[v][1], regs[R_VOL_R]);
    }
    u64 &busy = bv.busy;
    const u32 pmon = spu_regs[R_PMON_LO] | (spu_regs[R_PMON_HI] << 16);
    const u32 non = spu_regs[R_NON_LO] | (spu_regs[R_NON_HI] << 16);
    const u32 eon = spu_regs[R_EON_LO] | (spu_regs[R_EON_HI] << 16);
    i32 prev_out = 0; // the previous voice's output, the factor of pitch modulation
    u32 next = 0;     // the voice after the last one run: a voice between gives no output
    for (u64 left = busy; left; left &= left - 1) {
        const u32 v = static_cast<u32>(__builtin_ctzll(left));
        if (v != next) prev_out = 0;
        next = v + 1;
        SpuVoice &vc = voices[v];
        const bool guest = v < kVoices;
        const u16 *regs = voice_regs(v);
        const u16 pitch = regs[R_PITCH];
        if (vc.sample_idx > 27) decode_block(vc, v);
        i32 out = 0;
        if (vc.active) {
            const bool noise = guest ? ((non >> v) & 1) != 0 : (private_modes[v - kVoices] & 1) != 0;
            const i32 sample = noise ? static_cast<i16>(noise_lfsr) : gauss(vc);
            out = clamp16((sample * vc.env) >> 15);
            if (shadow && s_shadow_tap_frame < SPU_SHADOW_TAP_FRAMES) tap_voice(vc, v, regs);
            adsr_step(vc, regs[R_ADSR_LO], regs[R_ADSR_HI]);
            if (vc.env_phase == kRelease && vc.env == 0) vc.active = 0;
        }
        u32 step = pitch & 0x3FFFu;
        if (guest && v > 0 && ((pmon >> v) & 1)) {
            i32 s = (static_cast<i16>(pitch) * (prev_out + 0x8000)) >> 15;
            s &= 0xFFFF;
            step = s > 0x3FFF ? 0x4000u : static_cast<u32>(s);
        }
        vc.pitch_counter += step;
        while (vc.pitch_counter >= 0x1000 && vc.sample_idx < 28) {
            vc.pitch_counter -= 0x1000;
            ++vc.sample_idx;
        }
        if (out) {
            const i32 l = (volume_of(regs, v, 0) * out) >> 15, r = (volume_of(regs, v, 1) * out) >> 15;
            m.dry_l += l;
            m.dry_r += r;
            if (guest ? ((eon >> v) & 1) : (private_modes[v - kVoices] & 2)) {
                m.rev_l += l;
                m.rev_r += r;
            }
        }
        if (v == 1) m.cap1 = out;
        if (v == 3) m.cap3 = out;
        prev_out = out;
        if (!voice_busy(v)) busy &= ~(u64{1} << v);
    }
}

inline void capture_write(u32 addr, i32 value) {
    addr &= kRamMask;
    irq_check(addr, 1);
    // the capture offsets are even, so the pair never runs past the end of sound RAM
    wr16(addr, static_cast<i16>(value));
}

inline i32 clamp64(i64 v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : static_cast<i32>(v)); }

// One frame with the SPU enabled; the busy voices run (see BatchVoices). Returns the frame's peak.
i32 mix_frame(u16 ctrl, BatchVoices &bv, bool shadow, u32 f) {
    const i32 main_l = current_volume(spu_regs[R_MAIN_L], sweep_main_env[0]);
    const i32 main_r = current_volume(spu_regs[R_MAIN_R], sweep_main_env[1]);
    if (spu_regs[R_MAIN_L] & 0x8000) sweep_env_step(&sweep_main_env[0], spu_regs[R_MAIN_L]);
    if (spu_regs[R_MAIN_R] & 0x8000) sweep_env_step(&sweep_main_env[1], spu_regs[R_MAIN_R]);

    FrameMix m;
    if (bv.busy) mix_voices(m, bv, shadow);
    s_voice_sum[2 * f] = static_cast<i16>(clamp16(m.dry_l));
    s_voice_sum[2 * f + 1] = static_cast<i16>(clamp16(m.dry_r));

    i16 cd_l = 0, cd_r = 0;
    if (!cd_take(cd_l, cd_r) && (ctrl & kCtrlCd) && cd_push_frames) ++cd_underflow_frames;
    if (ctrl & kCtrlCd) {
        const i32 l = (cd_l * static_cast<i16>(spu_regs[R_CD_VOL_L])) >> 15;
        const i32 r = (cd_r * static_cast<i16>(spu_regs[R_CD_VOL_R])) >> 15;
        m.dry_l += l;
        m.dry_r += r;
        if (ctrl & kCtrlCdReverb) {
            m.rev_l += l;
            m.rev_r += r;
        }
    }

    capture_write(capture_pos, cd_l);
    capture_write(0x400 + capture_pos, cd_r);
    capture_write(0x800 + capture_pos, m.cap1);
    capture_write(0xC00 + capture_pos, m.cap3);
    capture_pos = (capture_pos + 2) & 0x3FF;

    noise_timer -= 4 + ((ctrl >> 8) & 3);
    if (noise_timer < 0) {
        const u32 l = noise_lfsr;
        const u32 p = (1u ^ (l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1u;
        noise_lfsr = static_cast<u16>(l * 2 + p);
        const i32 reload = 0x20000 >> ((ctrl >> 10) & 0xF);
        noise_timer += reload;
        if (noise_timer < 0) noise_timer += reload;
    }

    // Restored state may hold any values, hence the wide sums.
    i64 wet_l, wet_r;
    if (rev_phase == 0) {
        rev_in_hold_l = m.rev_l;
        rev_in_hold_r = m.rev_r;
        rev_phase = 1;
        wet_l = rev_out_l;
        wet_r = rev_out_r;
    } else {
        const i32 in_l = clamp64((static_cast<i64>(m.rev_l) + rev_in_hold_l) >> 1);
        const i32 in_r = clamp64((static_cast<i64>(m.rev_r) + rev_in_hold_r) >> 1);
        const i64 old_l = rev_out_l, old_r = rev_out_r;
        reverb_step(in_l, in_r, (ctrl & kCtrlReverb) != 0);
        rev_phase = 0;
        wet_l = (old_l + rev_out_l) >> 1;
        wet_r = (old_r + rev_out_r) >> 1;
    }
    const i32 sum_l = clamp64(wet_l + m.dry_l), sum_r = clamp64(wet_r + m.dry_r);
    i32 out_l = (sum_l * main_l) >> 15, out_r = (sum_r * main_r) >> 15;
    if (out_l > 0x7FFF) out_l = 0x7FFF;
    if (out_r > 0x7FFF) out_r = 0x7FFF;
    s_block[2 * f] = static_cast<i16>(out_l);
    s_block[2 * f + 1] = static_cast<i16>(out_r);
    if (out_l || out_r) ++nonzero_frames;
    if (shadow && s_shadow_tap_frame < SPU_SHADOW_TAP_FRAMES) {
        SpuShadowTapFrame &t = s_shadow_tap[s_shadow_tap_frame++];
        t.main_l = static_cast<i16>(main_l / 2);
        t.main_r = static_cast<i16>(main_r / 2);
        t.spu_enabled = 1;
    }
    const i32 al = out_l < 0 ? -out_l : out_l, ar = out_r < 0 ? -out_r : out_r;
    return al > ar ? al : ar;
}

void render_batch(u32 n, bool gated) {
    const u16 ctrl = spu_regs[R_CTRL];
    const bool enabled = (ctrl & kCtrlEnable) != 0;
    const u32 nv = private_enabled ? kAllVoices : kVoices;
    BatchVoices bv;
    if (enabled) bv = batch_voices(nv);
    const bool shadow = spu_shadow_enabled() != 0;
    s_shadow_tap_frame = 0;
    if (shadow) std::memset(s_shadow_tap, 0, n * sizeof s_shadow_tap[0]);
    const bool full = shadow || !enabled || bv.busy;

    i32 batch_peak = 0;
    for (u32 f = 0; f < n; ++f) {
        if (!enabled) {
            s_block[2 * f] = s_block[2 * f + 1] = 0;
            if (shadow) s_shadow_tap[s_shadow_tap_frame++] = SpuShadowTapFrame{};
            continue;
        }
        // A voice can only fall idle inside a batch, and once none is busy the voices' sweeps
        // stop on that frame however the frames were batched.
        const i32 p = mix_frame(ctrl, bv, shadow, f);
        if (p > batch_peak) batch_peak = p;
    }
    render_frames += n;
    last_peak = batch_peak;
    if (batch_peak > peak) peak = batch_peak;
    if (enabled) audio_trace_pcm(3, full ? s_voice_sum : s_voice_silence, static_cast<int>(n));

    spu_shadow_process(s_block, n);
    if (pcm_overlay) pcm_overlay(s_block, n);
    audio_trace_pcm(0, s_block, static_cast<int>(n));
    if (!gated) output_append(s_block, n);
}

} // namespace

void mixer_reset() {
    s_clock = 0;
    s_clock_valid = 0;
    s_catching_up = 0;
    render_frames = nonzero_frames = 0;
    last_peak = peak = 0;
    noise_lfsr = 0;
    noise_timer = 0;
    capture_pos = 0;
    rev_phase = 0;
    rev_in_hold_l = rev_in_hold_r = rev_out_l = rev_out_r = 0;
}

} // namespace spu

using namespace spu;

extern "C" void spu_catch_up(void) {
    const u64 now = psx_get_cycle_count();
    if (!s_clock_valid) {
        s_clock = now;
        s_clock_valid = 1;
    } else if (now < s_clock) {
        s_clock = now; // time went back (a state load): start again from here
        return;
    }
    const u64 elapsed = now - s_clock;
    if (elapsed < SPU_FRAME_CYCLES || s_catching_up) return;
    s_catching_up = 1;
    u64 frames = elapsed / SPU_FRAME_CYCLES;
    s_clock += frames * SPU_FRAME_CYCLES;
    const bool gated = output_gate && output_gate() != 0;
    while (frames) {
        const u32 n = frames < kBatch ? static_cast<u32>(frames) : kBatch;
        render_batch(n, gated);
        frames -= n;
    }
    s_catching_up = 0;
}
