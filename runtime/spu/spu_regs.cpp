// The SPU's guest-visible face: the register file and its side effects, the read-only window of
// current volumes, the transfer port into sound RAM (FIFO and DMA words), key-on and key-off, the
// address-match interrupt, and the one envelope rule that drives ADSR and every volume sweep.
// Every access first mixes the frames due so far, so it lands between two output frames.
#include <cstring>

#include "core/interrupts.h"
#include "core/timeline.h"
#include "core/zero_pages.h"
#include "spu_internal.h"

namespace spu {

// Holds the sound state that guest loads, stores and DMA reach. A register write first catches the
// mixer up, then lands in spu_regs, and only then goes to side_effect, which passes it on to
// voices, sweeps, the transfer address or the interrupt flag. Reads answer from spu_regs except
// where live state is newer, as for envelopes, sweep levels, end flags and status. FIFO and DMA
// share transfer_addr and test the interrupt address before they touch RAM. adsr_step and
// sweep_env_step both rely on env_rule, each with its own accumulator.
u16 spu_regs[256];
u8 spu_ram[SPU_RAM_BYTES];
SpuVoice voices[kAllVoices];
SpuSweep sweep_voice_env[kAllVoices][2];
SpuSweep sweep_main_env[2];
u32 transfer_addr;
u32 endx_latch;
u16 kon_latch[2], koff_latch[2];
u32 key_on_count;
u8 irq_flag;

// [SECTION] Address-match interrupt -----------------------------------------------------------

void irq_check_slow(u32 addr, u32 last) {
    const u32 target = spu_regs[R_IRQ_ADDR];
    for (u32 unit = addr >> 3, end = (addr + last) >> 3; unit <= end; ++unit) {
        if ((unit & 0xFFFFu) != target) continue;
        irq_flag = 1;
        psx_irq_raise(PSX_IRQ_SPU, static_cast<int>(target * 8));
        event_record(SPU_EV_IRQ, 0xFF, target * 8);
        return;
    }
}

// [SECTION] Envelope rule ---------------------------------------------------------------------

// One sample of the rule shared by ADSR phases and sweeps: advances the accumulator and answers
// whether the level moves this sample, and by how much. max_rate is the field's frozen rate.
static inline bool env_rule(u32 rate, bool decrease, bool exponential, i32 level, i32 &counter, u32 max_rate,
                            i32 &step_out) {
    // The low two rate bits pick the base step, 7 down to 4 when rising and -8 up to -5 when
    // falling. The upper bits scale it: below 44 they enlarge the step, from 48 on they shrink the
    // increment instead. Rate 0 rising moves 7 * 2048 = 14336 every sample; rate 48 adds 0x4000,
    // so it moves 7 every second sample.
    const i32 base = decrease ? -8 + static_cast<i32>(rate & 3) : 7 - static_cast<i32>(rate & 3);
    i32 step = rate < 44 ? base * (1 << (11 - (rate >> 2))) : base;
    i32 inc = rate < 48 ? 0x8000 : 0x8000 >> ((rate >> 2) - 11);
    if (exponential && decrease) {
        // The step shrinks with the level. The right shift rounds a negative product down, so any
        // level above zero still loses at least 1 and the fall reaches zero.
        step = (step * level) >> 15;
    } else if (exponential && (level & 0x6000) == 0x6000) {
        // From 0x6000 up, an exponential rise runs at a quarter of its speed. Large steps are
        // divided by four, slow rates get a quarter of the increment, and rates 40 to 43 split it:
        // half the step, half as often.
        if (rate < 40) {
            step >>= 2;
        } else if (rate < 44) {
            step >>= 1;
            inc = 0x4000;
        } else {
            inc >>= 2;
        }
    }
    // From rate 108 the shift leaves no increment. One unit keeps those rates moving, once in
    // 0x8000 samples, while max_rate alone stays at zero and so adds nothing.
    if (inc == 0 && rate != max_rate) inc = 1;
    // unsigned: a restored accumulator may hold anything
    counter = static_cast<i32>(static_cast<u32>(counter) + static_cast<u32>(inc));
    if (!(counter & 0x8000)) return false;
    counter = 0;
    step_out = step;
    return true;
}

// Advances one voice's envelope by one sample. lo holds attack, decay and sustain level, hi holds
// sustain and release. Phases move forward here only from attack to decay to sustain; release is
// entered through key_off.
void adsr_step(SpuVoice &vc, u16 lo, u16 hi) {
    i32 step = 0;
    switch (vc.env_phase) {
    case kAttack:
        if (vc.env != 0x7FFF) {
            if (env_rule((lo >> 8) & 0x7F, false, (lo & 0x8000) != 0, vc.env, vc.env_counter, 127, step)) {
                // Bit 15 of the sum marks overflow past 0x7FFF. At linear rate 0 the level goes
                // 14336, 28672, then 43008, which is held at 0x7FFF.
                const u16 sum = static_cast<u16>(vc.env + step);
                vc.env = ((sum & 0x8000) && !(vc.env & 0x8000)) ? 0x7FFF : sum;
            }
            return;
        }
        // The peak sample itself is not lost: decay takes its first step in the same call that
        // finds the level at 0x7FFF.
        vc.env_phase = kDecay;
        [[fallthrough]];
    case kDecay:
        if (env_rule(((lo >> 4) & 0xF) * 4, true, true, vc.env, vc.env_counter, 127, step)) {
            const i32 n = vc.env + step;
            vc.env = static_cast<u16>(n < 0 ? 0 : n);
            // Tested only after a step. A field of 3 gives 4 * 0x800 = 0x2000; a field of 15 gives
            // 0x8000, above any level in range, so the first decay step already leads to sustain.
            if (vc.env < ((lo & 0xF) + 1) * 0x800) vc.env_phase = kSustain;
        }
        return;
    case kSustain: {
        const bool dec = (hi & 0x4000) != 0;
        if (env_rule((hi >> 6) & 0x7F, dec, (hi & 0x8000) != 0, vc.env, vc.env_counter, 127, step)) {
            const i32 n = vc.env + step;
            vc.env = static_cast<u16>(dec ? (n < 0 ? 0 : n) : (n > 0x7FFF ? 0x7FFF : n));
        }
        return;
    }
    case kRelease:
        // The 5-bit field times four tops out at 124, so that value, not 127, is the frozen rate
        // here.
        if (env_rule((hi & 0x1F) * 4, true, (hi & 0x20) != 0, vc.env, vc.env_counter, 124, step)) {
            const i32 n = vc.env + step;
            vc.env = static_cast<u16>(n < 0 ? 0 : n);
        }
        return;
    default:
        return; // only a damaged state could hold another phase
    }
}

// [SECTION] Keys ------------------------------------------------------------------------------

void key_on_voice(u32 v, u16 start_reg, u16 repeat_reg) {
    SpuVoice &vc = voices[v];
    // Must be read before the reset below, which puts next_bank back to its default along with
    // everything else.
    const u32 bank = vc.next_bank; // a binding serves one key-on
    vc = SpuVoice{};
    vc.bank = bank;
    vc.active = 1;
    // Registers count 8-byte units and blocks are 16 bytes, so the low bit is dropped: 0x0201
    // gives 0x200 * 8 = 0x1000.
    vc.cur_addr = (start_reg & 0xFFFEu) * 8;
    vc.repeat_addr = (repeat_reg & 0xFFFEu) * 8;
    // An ADPCM block holds 28 samples, so this index stands one past the end of a block, with
    // nothing left to play from it.
    vc.sample_idx = 28;
    ++key_on_count;
    // Voices from kVoices up have no end flag, and shifting by a larger v could leave the 32-bit
    // word.
    if (v < kVoices) endx_latch &= ~(1u << v);
    event_record(SPU_EV_KEYON, v, vc.cur_addr);
}

static void key_on(u32 mask, u32 first) {
    for (u32 b = 0; b < 16 && first + b < kVoices; ++b)
        if (mask & (1u << b))
            key_on_voice(first + b, voice_reg(first + b, R_START), voice_reg(first + b, R_REPEAT));
}

// Starts the release from the present level; the cleared accumulator gives it a full first
// interval. Voices that are not active are skipped, so they record no event.
static void key_off(u32 mask, u32 first) {
    for (u32 b = 0; b < 16 && first + b < kVoices; ++b) {
        SpuVoice &vc = voices[first + b];
        if (!(mask & (1u << b)) || !vc.active) continue;
        event_record(SPU_EV_KEYOFF, first + b, vc.cur_addr);
        vc.env_phase = kRelease;
        vc.env_counter = 0;
    }
}

// [SECTION] Register writes -------------------------------------------------------------------

void volume_written(SpuSweep &s, u16 value) {
    // A fixed volume takes effect at once as twice the register value, signed: 0x3FFF becomes
    // 0x7FFE and 0x4000 becomes -0x8000. In sweep mode the level is left alone, so the sweep
    // carries on from where the volume stands.
    if (!(value & 0x8000)) s.level = static_cast<i16>(static_cast<u16>(value << 1));
    s.counter = 0;
}

static void fifo_write(u16 value) {
    irq_check(transfer_addr, 1);
    if (transfer_addr + 1 < SPU_RAM_BYTES) wr16(transfer_addr, static_cast<i16>(value));
    transfer_addr = (transfer_addr + 2) & kRamMask;
}

static void side_effect(u32 idx, u16 value) {
    if (idx < kVoices * 8) {
        const u32 v = idx >> 3, r = idx & 7;
        if (r == R_VOL_L || r == R_VOL_R) volume_written(sweep_voice_env[v][r], value);
        // Reaches a voice that is already playing; key_on_voice later loads the same register
        // again.
        if (r == R_REPEAT) voices[v].repeat_addr = (value * 8u) & 0x7FFF0u;
        return;
    }
    switch (idx) {
    case R_MAIN_L:
    case R_MAIN_R:
        volume_written(sweep_main_env[idx - R_MAIN_L], value);
        break;
    case R_KON_LO:
        kon_latch[0] = value, key_on(value, 0);
        break;
    case R_KON_HI:
        kon_latch[1] = value, key_on(value & 0xFF, 16);
        break;
    case R_KOFF_LO:
        koff_latch[0] = value, key_off(value, 0);
        break;
    case R_KOFF_HI:
        koff_latch[1] = value, key_off(value & 0xFF, 16);
        break;
    case R_REV_BASE:
        rev_cur = value * 8u;
        break;
    case R_IRQ_ADDR:
        // The new target is compared with the present transfer address straight away, so this
        // write alone can raise the interrupt.
        irq_check(transfer_addr, 0);
        break;
    case R_XFER_ADDR:
        transfer_addr = value * 8u;
        irq_check(transfer_addr, 0);
        break;
    case R_FIFO:
        fifo_write(value);
        break;
    case R_CTRL:
        psx_timeline_forget(); // its interrupt enable starts or stops the sample event
        if (value & kCtrlIrq)
            irq_check(transfer_addr, 0);
        else
            irq_flag = 0;
        break;
    default:
        break;
    }
}

} // namespace spu

using namespace spu;

extern "C" {

void spu_init(void) {
    psx_timeline_forget();
    banks_free_all();
    std::memset(spu_ram, 0, sizeof spu_ram);
    std::memset(spu_regs, 0, sizeof spu_regs);
    for (SpuVoice &v : voices)
        v = SpuVoice{};
    std::memset(sweep_voice_env, 0, sizeof sweep_voice_env);
    std::memset(sweep_main_env, 0, sizeof sweep_main_env);
    private_voices_clear();
    events_clear();
    transfer_addr = endx_latch = key_on_count = 0;
    kon_latch[0] = kon_latch[1] = koff_latch[0] = koff_latch[1] = 0;
    irq_flag = 0;
    rev_cur = 0;
    mixer_reset();
    spu_cd_audio_reset();
    psx_zero_pages(s_shadow_tap, sizeof s_shadow_tap);
    s_shadow_tap_frame = 0;
    spu_shadow_reset();
    output_reset_ring();
}

u16 spu_read(u32 addr) {
    spu_catch_up();
    if (addr >= 0x1F801E00u && addr < 0x1F801E60u) {
        // Four bytes per voice, left then right: 0x1F801E06 is offset 6, voice 1, right side.
        const u32 v = (addr - 0x1F801E00u) >> 2, side = (addr >> 1) & 1;
        return static_cast<u16>(current_volume(voice_reg(v, side), sweep_voice_env[v][side]));
    }
    if (addr < kRegBase || addr > 0x1F801DFFu) return 0;
    const u32 idx = ((addr - kRegBase) >> 1) & 0xFF;
    if (idx < kVoices * 8) {
        const u32 v = idx >> 3, r = idx & 7;
        if (r == R_VOL_L || r == R_VOL_R) {
            const u16 reg = spu_regs[idx];
            return (reg & 0x8000) ? static_cast<u16>(sweep_voice_env[v][r].level) : reg;
        }
        if (r == R_ENV) return voices[v].env;
        return spu_regs[idx];
    }
    switch (idx) {
    case R_MAIN_L:
    case R_MAIN_R: {
        const u16 reg = spu_regs[idx];
        return (reg & 0x8000) ? static_cast<u16>(sweep_main_env[idx - R_MAIN_L].level) : reg;
    }
    case R_ENDX_LO:
        return static_cast<u16>(endx_latch);
    case R_ENDX_HI:
        return static_cast<u16>(endx_latch >> 16);
    case R_STATUS: {
        const u16 c = spu_regs[R_CTRL];
        // Bits 0 to 5 mirror control, bit 6 is the interrupt flag, bit 7 repeats control bit 5,
        // and bit 11 tells that capture is in its second half.
        return static_cast<u16>((c & 0x3F) | (irq_flag ? 0x40 : 0) | ((c & 0x20) << 2) |
                                (capture_pos >= 0x200 ? 0x800 : 0));
    }
    case R_CUR_MAIN_L:
    case R_CUR_MAIN_R: {
        const u32 side = idx - R_CUR_MAIN_L;
        return static_cast<u16>(current_volume(spu_regs[R_MAIN_L + side], sweep_main_env[side]));
    }
    default:
        return spu_regs[idx];
    }
}

void spu_write(u32 addr, u32 value) {
    spu_catch_up();
    if (addr < kRegBase || addr > 0x1F801DFFu) return;
    const u16 v = static_cast<u16>(value);
    audio_trace_event(AUDIO_EV_REG, static_cast<i32>(addr), v);
    const u32 idx = ((addr - kRegBase) >> 1) & 0xFF;
    // Stored before the side effect, because irq_check_slow takes its target, and key_on its
    // addresses, from spu_regs.
    spu_regs[idx] = v;
    side_effect(idx, v);
}

u16 spu_ctrl_read(void) { return spu_regs[R_CTRL]; }

// Only a register write, the init and a restore change it, and each forgets.
int spu_ctrl_changes_forget(void) { return 1; }

void spu_dma_write(u32 word) {
    spu_catch_up();
    irq_check(transfer_addr, 3);
    // A word that would cross the end of RAM is not stored, yet the address still advances and
    // wraps. The low halfword goes to the lower address.
    if (transfer_addr + 3 < SPU_RAM_BYTES) {
        wr16(transfer_addr, static_cast<i16>(word));
        wr16(transfer_addr + 2, static_cast<i16>(word >> 16));
    }
    transfer_addr = (transfer_addr + 4) & kRamMask;
}

u32 spu_dma_read(void) {
    spu_catch_up();
    irq_check(transfer_addr, 3);
    u32 word = 0;
    if (transfer_addr + 3 < SPU_RAM_BYTES) {
        const u8 *p = spu_ram + transfer_addr;
        word = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
    }
    transfer_addr = (transfer_addr + 4) & kRamMask;
    return word;
}

int spu_dma_ready(void) { return 1; }
u8 *spu_get_ram(void) { return spu_ram; }
u8 *spu_get_ram_ptr(void) { return spu_ram; }
u32 spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

// Copies without catching up, testing the interrupt or moving transfer_addr. The length is cut at
// the end of RAM and the count copied is returned.
u32 spu_ram_peek(u32 addr, u8 *dst, u32 len) {
    if (addr > kRamMask || !dst) return 0;
    const u32 n = len < SPU_RAM_BYTES - addr ? len : SPU_RAM_BYTES - addr;
    std::memcpy(dst, spu_ram + addr, n);
    return n;
}

void sweep_env_step(SpuSweep *s, u16 reg) {
    if (!s || !(reg & 0x8000)) return;
    const bool inverted = (reg & 0x1000) != 0;
    // Works on the magnitude, since an inverted sweep keeps a negative level: -0x4000 is stepped
    // as 0x4000 and negated again at the end. A level of the opposite sign counts as 0.
    i32 m = inverted ? -s->level : s->level;
    m = m < 0 ? 0 : (m > 0x7FFF ? 0x7FFF : m);
    i32 step = 0;
    if (!env_rule(reg & 0x7F, (reg & 0x2000) != 0, (reg & 0x4000) != 0, m, s->counter, 127, step)) return;
    i32 n = m + step;
    n = n < 0 ? 0 : (n > 0x7FFF ? 0x7FFF : n);
    s->level = static_cast<i16>(inverted ? -n : n);
}

} // extern "C"
