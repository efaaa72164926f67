/* The SPU's private interface: the device state shared by the register file, the mixer, the
 * reverb, the rings, the snapshot, the sample banks, the shadow mixer and the diagnostics, and the
 * operations they call on each other. Nothing outside runtime/spu includes this file. */
#ifndef PSX_SPU_INTERNAL_H
#define PSX_SPU_INTERNAL_H

#include "spu.h"

namespace spu {

// [SECTION] Register file ---------------------------------------------------------------------

constexpr u32 kRegBase = 0x1F801C00u;
constexpr u32 kVoices = 24;    // guest voices
constexpr u32 kAllVoices = 48; // with the private voices
constexpr u32 kRamMask = 0x7FFFFu;

// Halfword indices of spu_regs.
// clang-format off
enum Reg : u32 {
    R_VOL_L = 0, R_VOL_R = 1, R_PITCH = 2, R_START = 3, R_ADSR_LO = 4, R_ADSR_HI = 5, R_ENV = 6, R_REPEAT = 7,
    R_MAIN_L = 0xC0, R_MAIN_R = 0xC1, R_REV_OUT_L = 0xC2, R_REV_OUT_R = 0xC3,
    R_KON_LO = 0xC4, R_KON_HI = 0xC5, R_KOFF_LO = 0xC6, R_KOFF_HI = 0xC7,
    R_PMON_LO = 0xC8, R_PMON_HI = 0xC9, R_NON_LO = 0xCA, R_NON_HI = 0xCB,
    R_EON_LO = 0xCC, R_EON_HI = 0xCD, R_ENDX_LO = 0xCE, R_ENDX_HI = 0xCF,
    R_REV_BASE = 0xD1, R_IRQ_ADDR = 0xD2, R_XFER_ADDR = 0xD3, R_FIFO = 0xD4, R_CTRL = 0xD5,
    R_XFER_CTRL = 0xD6, R_STATUS = 0xD7, R_CD_VOL_L = 0xD8, R_CD_VOL_R = 0xD9,
    R_CUR_MAIN_L = 0xDC, R_CUR_MAIN_R = 0xDD, R_REVERB = 0xE0, // 32 reverb registers
};
// clang-format on

// Control register bits.
constexpr u16 kCtrlEnable = 0x8000, kCtrlReverb = 0x80, kCtrlIrq = 0x40, kCtrlCdReverb = 0x04, kCtrlCd = 0x01;

// One voice. Invariants (kept by the code and checked on snapshot load): sample_idx 0..28,
// env 0..0x7FFF, env_phase 0..3, cur_addr and repeat_addr within sound RAM, bank < 32.
struct SpuVoice {
    i32 active;        // from key-on until release reaches 0
    u32 cur_addr;      // next 16-byte block to fetch
    u32 repeat_addr;   // where an end block jumps
    u32 bank;          // 0 sound RAM, 1..31 a sample bank
    u32 next_bank;     // bank of the next key-on only
    i16 decoded[28];   // samples of the current block
    i16 history[3];    // decoded[25..27] of the previous block, oldest first
    i32 sample_idx;    // 28: fetch before the next sample
    u32 pitch_counter; // 0x1000 = one sample
    i16 adpcm_s1, adpcm_s2;
    u8 flags; // flag byte of the last block: 1 end, 2 repeat, 4 loop start
    u16 env;
    i32 env_counter;
    u8 env_phase; // 0 attack, 1 decay, 2 sustain, 3 release
};

enum EnvPhase : u8 { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };

extern u16 spu_regs[256];
extern u8 spu_ram[SPU_RAM_BYTES];
extern SpuVoice voices[kAllVoices];
extern SpuSweep sweep_voice_env[kAllVoices][2];
extern SpuSweep sweep_main_env[2];
extern u32 transfer_addr;
extern u32 endx_latch;
extern u16 kon_latch[2], koff_latch[2];
extern u32 key_on_count;
extern u8 irq_flag;

inline u16 voice_reg(u32 v, u32 r) { return spu_regs[v * 8 + r]; }
// The effective volume of a register and its sweep: the sweep level in sweep mode, else 2x.
inline i16 current_volume(u16 reg, const SpuSweep &s) {
    return (reg & 0x8000) ? s.level : static_cast<i16>(static_cast<u16>(reg << 1));
}
inline i16 rd16(u32 addr) { return static_cast<i16>(spu_ram[addr] | (spu_ram[addr + 1] << 8)); }
inline void wr16(u32 addr, i16 v) {
    spu_ram[addr] = static_cast<u8>(v);
    spu_ram[addr + 1] = static_cast<u8>(static_cast<u16>(v) >> 8);
}
inline i32 clamp16(i32 v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

// Address-match check over the 8-byte units of addr .. addr + last, before an access.
void irq_check_slow(u32 addr, u32 last);
inline void irq_check(u32 addr, u32 last) {
    if ((spu_regs[R_CTRL] & kCtrlIrq) && !irq_flag) irq_check_slow(addr, last);
}
// A volume register written: a fixed volume sets the level; either way the sweep restarts.
void volume_written(SpuSweep &s, u16 value);
// One ADSR sample of an active voice (v < 48), with its own registers.
void adsr_step(SpuVoice &vc, u16 adsr_lo, u16 adsr_hi);
// Key-on of one voice (guest or private) after its registers are in place.
void key_on_voice(u32 v, u16 start_reg, u16 repeat_reg);

// [SECTION] Mixer -----------------------------------------------------------------------------

extern u64 s_clock;
extern u8 s_clock_valid;
extern u8 s_catching_up;
extern u64 render_frames, nonzero_frames;
extern i32 last_peak, peak;
extern u16 noise_lfsr;
extern i32 noise_timer;
extern u32 capture_pos;
extern u8 rev_phase;
extern i32 rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;

void mixer_reset();

// [SECTION] Reverb ----------------------------------------------------------------------------

extern u32 rev_cur;
void reverb_step(i32 in_left, i32 in_right, int enable);

// [SECTION] Rings and hooks -------------------------------------------------------------------

extern u32 cd_frame_count;
extern u64 cd_push_frames, cd_overflow_frames, cd_underflow_frames;
extern SpuPcmOverlay pcm_overlay;
extern SpuOutputGate output_gate;

bool cd_take(i16 &left, i16 &right); // false on an empty ring
void output_append(const i16 *frames, u32 n);
void output_reset_ring(); // empties the ring, keeps the drop count

// [SECTION] Sample banks and private voices ---------------------------------------------------

extern u16 private_regs[kVoices][8];
extern u8 private_modes[kVoices];
extern u32 private_enabled;

void banks_free_all();
void private_voices_clear();
// The 16-byte block at addr of a bank, or the silent end block when the bank cannot supply it.
const u8 *bank_block(u32 bank, u32 addr);

// [SECTION] Shadow mixer ----------------------------------------------------------------------

extern SpuShadowTapFrame s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
extern u32 s_shadow_tap_frame;

// [SECTION] Diagnostics -----------------------------------------------------------------------

void event_record(u8 kind, u32 voice, u32 addr);
void events_clear();

// Copies the newest min(max, total, Cap) records of a ring indexed by a running count, oldest
// first; Cap is a power of two. Returns the count copied.
template <typename T, u32 Cap> u64 ring_copy_newest(T *out, u32 max, const T (&ring)[Cap], u64 total) {
    static_assert((Cap & (Cap - 1)) == 0, "ring capacity must be a power of two");
    if (!out || !max) return 0;
    u64 n = total < Cap ? total : Cap;
    if (max < n) n = max;
    const u64 first = total - n;
    for (u64 i = 0; i < n; ++i)
        out[i] = ring[(first + i) & (Cap - 1)];
    return n;
}

} // namespace spu

#endif
