// Fuzz target: the SPU section reader and the CD-ring section reader. Input byte 0 selects the
// reader and the section form; bytes 1-2 give an offset at which the rest of the input overwrites
// a section written from a busy SPU, so that mutations land inside a well-formed layout. Bit 3
// of byte 0 hands the overwritten bytes at the input's own length instead, for size errors.
// A section the reader takes must write back to the same bytes and must mix without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "spu.h"

namespace {

constexpr u32 kForms[4] = {3312, 3316, 6456, 6460};
const u8 kBankBlock[16] = {0x12, 0x03, 0x77, 0x99, 0x12, 0x34, 0x56, 0x78,
                           0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};

void w(u32 addr, u32 v) { spu_write(addr, v); }

void fresh() {
    psx_cycle_count = 1000;
    spu_init();
    spu_register_sample_bank(2, kBankBlock, 16);
    spu_catch_up();
}

struct Base {
    std::vector<u8> plain, priv, cd;
};

// A busy SPU: looping voices, noise, reverb, CD audio, a private voice.
const Base &base() {
    static const Base b = [] {
        Base out;
        fresh();
        u8 *ram = spu_get_ram_ptr();
        for (u32 i = 0; i < 64; ++i)
            ram[0x1000 + i] = static_cast<u8>(i * 37 + 1);
        ram[0x1001] = 0x04;
        ram[0x1031] = 0x03;
        w(0x1F801DAA, 0xC0C5);
        w(0x1F801D80, 0x3FFF);
        w(0x1F801D82, 0xC010);
        w(0x1F801DA2, 0xF000);
        for (u32 r = 0; r < 32; ++r)
            w(0x1F801DC0 + 2 * r, 0x100 + 0x321 * r);
        for (u32 v = 0; v < 4; ++v) {
            w(0x1F801C00 + 16 * v, 0x8020 + v);
            w(0x1F801C02 + 16 * v, 0x2000);
            w(0x1F801C04 + 16 * v, 0x0800 + 0x1000 * v);
            w(0x1F801C06 + 16 * v, 0x1000 >> 3);
            w(0x1F801C08 + 16 * v, 0x8A3F);
            w(0x1F801C0A + 16 * v, 0x5FC5);
        }
        w(0x1F801D94, 0x4);
        w(0x1F801D98, 0x3);
        w(0x1F801D88, 0xF);
        const i16 cd[8] = {100, -100, 2000, -3000, 1, 2, 3, 4};
        spu_cd_audio_push(cd, 4);
        psx_cycle_count += 100 * 768 + 5;
        spu_catch_up();
        out.plain.resize(spu_snapshot_bytes());
        spu_snapshot_write(out.plain.data());
        const u16 regs[8] = {0x1000, 0x1000, 0x1000, 0, 0x000F, 0, 0, 0};
        spu_private_voice_play(3, 2, regs, 3);
        psx_cycle_count += 20 * 768;
        spu_catch_up();
        out.priv.resize(spu_snapshot_bytes());
        spu_snapshot_write(out.priv.data());
        out.cd.resize(spu_cd_snapshot_bytes());
        spu_cd_snapshot_write(out.cd.data());
        return out;
    }();
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const Base &b = base();
    const u8 sel = data[0];
    const u32 offset = (static_cast<u32>(data[1]) << 8) | data[2];
    const u8 *patch = data + 3;
    const size_t patch_len = size - 3;
    auto apply = [&](std::vector<u8> &s) {
        if (sel & 8) {
            s.assign(patch, patch + patch_len);
            return;
        }
        for (size_t i = 0; i < patch_len && offset + i < s.size(); ++i)
            s[offset + i] = patch[i];
    };
    fresh();
    if (sel & 4) {
        std::vector<u8> s = b.cd;
        apply(s);
        if (spu_cd_snapshot_read(s.data(), static_cast<u32>(s.size()))) {
            std::vector<u8> back(spu_cd_snapshot_bytes());
            spu_cd_snapshot_write(back.data());
            if (back != s) std::abort();
        }
        return 0;
    }
    const u32 form = kForms[sel & 3];
    std::vector<u8> s = form >= 6456 ? b.priv : b.plain;
    s.resize(form);
    apply(s);
    if (!spu_snapshot_read(s.data(), static_cast<u32>(s.size()))) return 0;
    // taken: the same bytes come back (the trailer is the remainder alone), and it mixes
    std::vector<u8> back(spu_snapshot_bytes());
    spu_snapshot_write(back.data());
    const size_t body = (s.size() == 3316 || s.size() == 6460) ? s.size() - 4 : s.size();
    if (back.size() < body || std::memcmp(back.data(), s.data(), body) != 0) std::abort();
    psx_cycle_count += 64 * 768;
    spu_catch_up();
    u32 out[64];
    while (spu_output_pop(out, 64)) {
    }
    return 0;
}
