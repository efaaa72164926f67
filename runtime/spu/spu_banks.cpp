// Mod sound beside the guest's: ADPCM sample banks held in host memory, the binding that makes a
// guest voice play its next note from one, and 24 private voices (voices 24..47) that the mixer
// plays beside the guest's but that the guest never sees (no registers, ENDX or interrupts).
#include <cstring>
#include <memory>
#include <new>

#include "spu_internal.h"

namespace spu {

u16 private_regs[kVoices][8];
u8 private_modes[kVoices];
u32 private_enabled;

namespace {

struct SampleBank {
    std::unique_ptr<u8[]> data; // null: not registered
    u32 length = 0;
};
SampleBank sample_banks[32]; // entry 0 stands for sound RAM

// 16 zero samples that end the voice: what a bank that cannot supply a block plays.
const u8 kSilentEnd[16] = {0, 0x01};

bool registered(u32 bank) { return bank >= 1 && bank < 32 && sample_banks[bank].data; }

} // namespace

void banks_free_all() {
    for (SampleBank &b : sample_banks)
        b = SampleBank{};
}

void private_voices_clear() {
    for (u32 v = kVoices; v < kAllVoices; ++v) {
        voices[v] = SpuVoice{};
        sweep_voice_env[v][0] = sweep_voice_env[v][1] = SpuSweep{};
    }
    std::memset(private_regs, 0, sizeof private_regs);
    std::memset(private_modes, 0, sizeof private_modes);
    private_enabled = 0;
}

const u8 *bank_block(u32 bank, u32 addr) {
    if (!registered(bank) || sample_banks[bank].length < 16 || addr > sample_banks[bank].length - 16)
        return kSilentEnd;
    return sample_banks[bank].data.get() + addr;
}

} // namespace spu

using namespace spu;

extern "C" {

int spu_register_sample_bank(u32 index, const u8 *data, u32 length) {
    if (index < 1 || index > 31 || !data || length < 1 || length > SPU_RAM_BYTES || length % 16) return 0;
    SampleBank &b = sample_banks[index];
    if (b.data) return b.length == length && std::memcmp(b.data.get(), data, length) == 0;
    std::unique_ptr<u8[]> copy(new (std::nothrow) u8[length]);
    if (!copy) return 0;
    std::memcpy(copy.get(), data, length);
    b.data = std::move(copy);
    b.length = length;
    return 1;
}

int spu_bind_next_voice_bank(u32 voice, u32 bank) {
    if (voice >= kVoices || bank > 31 || (bank != 0 && !registered(bank))) return 0;
    voices[voice].next_bank = bank;
    return 1;
}

int spu_private_voice_play(u32 voice, u32 bank, const u16 regs[8], u32 mode) {
    if (voice >= kVoices || !registered(bank) || mode > 3 || !regs) return 0;
    private_enabled = 1;
    private_modes[voice] = static_cast<u8>(mode);
    std::memcpy(private_regs[voice], regs, sizeof private_regs[voice]);
    const u32 v = kVoices + voice;
    voices[v].next_bank = bank; // taken and cleared by the key-on
    volume_written(sweep_voice_env[v][0], regs[R_VOL_L]);
    volume_written(sweep_voice_env[v][1], regs[R_VOL_R]);
    key_on_voice(v, regs[R_START], regs[R_REPEAT]);
    return 1;
}

void spu_private_voice_stop(u32 mask) {
    for (u32 i = 0; i < kVoices; ++i) {
        SpuVoice &vc = voices[kVoices + i];
        if (!(mask & (1u << i)) || !vc.active) continue;
        event_record(SPU_EV_KEYOFF, kVoices + i, vc.cur_addr);
        vc.env_phase = kRelease;
        vc.env_counter = 0;
    }
}

int spu_private_voice_volume(u32 voice, int left, int right) {
    if (voice >= kVoices) return 0;
    const u16 vols[2] = {static_cast<u16>(left), static_cast<u16>(right)};
    for (u32 side = 0; side < 2; ++side) {
        private_regs[voice][side] = vols[side];
        volume_written(sweep_voice_env[kVoices + voice][side], vols[side]);
    }
    return 1;
}

u32 spu_private_voice_active(void) {
    u32 mask = 0;
    for (u32 i = 0; i < kVoices; ++i)
        if (voices[kVoices + i].active) mask |= 1u << i;
    return mask;
}

} // extern "C"
