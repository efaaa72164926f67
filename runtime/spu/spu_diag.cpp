// Read-outs of the SPU for the debug server and the host: a status record, per-voice and global
// records, and the ring of voice and interrupt events. Nothing here catches up or changes the
// emulation; the records show the state as of the last mixing.
#include <cstring>

#include "debug.h"
#include "spu_internal.h"

namespace spu {
namespace {

// Preallocated so that recording is a few stores; slots wrap and old events are overwritten.
PsxSpuEvent s_events[SPU_EVENT_RING];
// Equals s_event_seq modulo the ring size. Writing goes by this index but reading finds slots from
// the sequence count alone, so the two must be advanced and cleared together.
u32 s_event_idx;
u64 s_event_seq;

// Covers the guest voices only; voices 0 and 3 playing give 0x9.
u32 active_mask() {
    u32 m = 0;
    for (u32 v = 0; v < kVoices; ++v)
        if (voices[v].active) m |= 1u << v;
    return m;
}

// The register at lo holds voices 0..15 and the next one the rest: 0x8002 followed by 0x0010 gives
// 0x00108002. Nothing is masked, so bits above voice 23 show as written.
u32 reg_pair(u32 lo) { return spu_regs[lo] | (static_cast<u32>(spu_regs[lo + 1]) << 16); }

} // namespace

void event_record(u8 kind, u32 voice, u32 addr) {
    PsxSpuEvent &e = s_events[s_event_idx & (SPU_EVENT_RING - 1)];
    // Clearing the slot first removes the overwritten event's values, so an event whose voice is
    // 48 or more reads back with zero pitch, envelope and volume fields.
    e = PsxSpuEvent{};
    e.seq = s_event_seq;
    e.frame = static_cast<u32>(s_frame_count);
    e.kind = kind;
    e.voice = static_cast<u8>(voice);
    e.addr = addr;
    if (voice < kAllVoices) {
        // Guest voice 2 starts at spu_regs[16]; voice 26 is private and uses private_regs[2]. The
        // values are copied now because the registers may be rewritten before the event is read.
        const u16 *regs = voice < kVoices ? &spu_regs[voice * 8] : private_regs[voice - kVoices];
        e.pitch = regs[R_PITCH];
        e.adsr_lo = regs[R_ADSR_LO];
        e.adsr_hi = regs[R_ADSR_HI];
        e.vol_l = regs[R_VOL_L];
        e.vol_r = regs[R_VOL_R];
    }
    s_event_idx = (s_event_idx + 1) & (SPU_EVENT_RING - 1);
    ++s_event_seq;
}

// The slots keep their old contents: nothing below the counters can be read back.
void events_clear() {
    // Sequence numbers start again from 0, so numbers seen before a clear can recur.
    s_event_idx = 0;
    s_event_seq = 0;
}

} // namespace spu

using namespace spu;

extern "C" {

void spu_debug_info(PsxSpuDebugInfo *out) {
    if (!out) return;
    *out = PsxSpuDebugInfo{};
    out->control = spu_regs[R_CTRL];
    out->active_mask = active_mask();
    // current_volume doubles a fixed volume, and halving brings it back to register scale: 0x3FFF
    // becomes 0x7FFE, then 0x3FFF. A sweep level is halved in the same way.
    out->main_vol_l = static_cast<i16>(current_volume(spu_regs[R_MAIN_L], sweep_main_env[0]) / 2);
    out->main_vol_r = static_cast<i16>(current_volume(spu_regs[R_MAIN_R], sweep_main_env[1]) / 2);
    out->cd_vol_l = static_cast<i16>(spu_regs[R_CD_VOL_L]);
    out->cd_vol_r = static_cast<i16>(spu_regs[R_CD_VOL_R]);
    out->key_on_count = key_on_count;
    out->render_frames = render_frames;
    out->nonzero_frames = nonzero_frames;
    out->last_peak = last_peak;
    out->peak = peak;
    out->cd_frames_queued = cd_frame_count;
    out->cd_frames_pushed = cd_push_frames;
    out->cd_overflow_frames = cd_overflow_frames;
    out->cd_underflow_frames = cd_underflow_frames;
}

void spu_get_voice_state(u32 voice, PsxSpuVoiceState *out) {
    if (!out) return;
    *out = PsxSpuVoiceState{};
    // The record is already zeroed here, so an index out of range, private voices included, reads
    // as an inactive voice.
    if (voice >= kVoices) return;
    const SpuVoice &vc = voices[voice];
    const u16 *r = &spu_regs[voice * 8];
    out->active = vc.active;
    out->vol_l = r[R_VOL_L];
    out->vol_r = r[R_VOL_R];
    out->pitch = r[R_PITCH];
    out->start = r[R_START];
    out->adsr_lo = r[R_ADSR_LO];
    out->adsr_hi = r[R_ADSR_HI];
    out->repeat = r[R_REPEAT];
    out->cur_addr = vc.cur_addr;
    out->repeat_addr = vc.repeat_addr;
    out->flags = vc.flags;
    out->sample_idx = static_cast<u8>(vc.sample_idx);
    out->pitch_counter = static_cast<u16>(vc.pitch_counter);
    out->env = static_cast<i16>(vc.env);
    out->env_phase = vc.env_phase;
    // Not halved, unlike the main volumes in spu_debug_info: a fixed 0x3FFF reads as 0x7FFE here.
    out->cur_vol_l = current_volume(r[R_VOL_L], sweep_voice_env[voice][0]);
    out->cur_vol_r = current_volume(r[R_VOL_R], sweep_voice_env[voice][1]);
}

void spu_get_global_state(PsxSpuGlobalState *out) {
    if (!out) return;
    *out = PsxSpuGlobalState{};
    out->control = spu_regs[R_CTRL];
    out->main_vol_l = spu_regs[R_MAIN_L];
    out->main_vol_r = spu_regs[R_MAIN_R];
    // Two 16-bit latches make 32 bits for 24 voices; the mask drops the top eight.
    out->kon_latch = (kon_latch[0] | (static_cast<u32>(kon_latch[1]) << 16)) & 0xFFFFFFu;
    out->koff_latch = (koff_latch[0] | (static_cast<u32>(koff_latch[1]) << 16)) & 0xFFFFFFu;
    out->pmon = reg_pair(R_PMON_LO);
    out->non = reg_pair(R_NON_LO);
    out->eon = reg_pair(R_EON_LO);
    out->endx = endx_latch & 0xFFFFFFu;
    out->active_mask = active_mask();
    out->irq_flag = irq_flag;
    out->reverb_enable = (spu_regs[R_CTRL] & kCtrlReverb) ? 1 : 0;
    // The register counts units of 8 bytes, so 0x0200 is reported as byte address 0x1000.
    out->irq_addr = spu_regs[R_IRQ_ADDR] * 8u;
    out->reverb_base = spu_regs[R_REV_BASE] * 8u;
    out->rev_cur = rev_cur;
    out->capture_pos = capture_pos;
    out->noise_lfsr = noise_lfsr;
    for (u32 v = 0; v < kVoices; ++v) {
        // Bit 15 of a volume register selects sweep mode. The masks build up by OR, relying on the
        // record having been zeroed above.
        if (voice_reg(v, R_VOL_L) & 0x8000) out->sweep_l_mask |= 1u << v;
        if (voice_reg(v, R_VOL_R) & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    // Bit 0 stands for the left side and bit 1 for the right, so 3 means both main volumes are
    // swept.
    out->main_sweep = ((spu_regs[R_MAIN_L] & 0x8000) ? 1u : 0u) | ((spu_regs[R_MAIN_R] & 0x8000) ? 2u : 0u);
}

u64 spu_event_total(void) { return s_event_seq; }

// Passes the running count rather than s_event_idx, since the wrapped index cannot tell an empty
// ring from a full one.
u64 spu_event_get(PsxSpuEvent *out, u32 max) { return ring_copy_newest(out, max, s_events, s_event_seq); }

void spu_event_reset(void) { events_clear(); }

} // extern "C"
