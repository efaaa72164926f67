/*
 * Puts the SPU into a known state and steps it by frames, so that a test can compare exact output.
 * reset comes first: it starts the SPU clock at kStartCycle, the origin from which at_frame counts
 * when it sets the global psx_cycle_count. Sound RAM and registers are filled directly by the
 * builders, run_to makes the SPU mix up to the chosen cycle, and drain and crc_frames turn the
 * queued frames into one checksum.
 */
#include "spu_test_support.h"

#include <cstdlib>

#include "../../runtime/core/cycles_internal.h"
#include "core/cycles.h"
#include "core/hash.h"
#include "core/memory.h"

namespace spu_test {

void reset() {
    psx_guest_time_test_support_reset();
    i_stat = 0;
    i_mask = 0;
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
    spu_shadow_set_enabled(0);
    spu_init();
    audio_trace_init();
    psx_cycle_count = kStartCycle;
    spu_catch_up(); // starts the SPU clock
}

// With the default offset, frame 2 gives 1000 + 2 * 768 + 300 = 2836, a cycle inside the frame and
// not on its edge.
void at_frame(u64 k, u32 off) { psx_cycle_count = kStartCycle + k * SPU_FRAME_CYCLES + off; }

void run_to(u64 k) {
    at_frame(k);
    spu_catch_up();
}

std::vector<u32> drain() {
    std::vector<u32> out(spu_output_available());
    // The count that the pop returns sets the final length, so a short pop leaves no zero frames
    // at the end.
    out.resize(spu_output_pop(out.data(), static_cast<u32>(out.size())));
    return out;
}

u32 crc_frames(const std::vector<u32> &frames) {
    std::vector<u8> bytes;
    bytes.reserve(frames.size() * 4);
    for (u32 f : frames)
        for (u32 i = 0; i < 4; ++i)
            bytes.push_back(static_cast<u8>(f >> (8 * i)));
    return crc32_compute(bytes.data(), bytes.size());
}

std::vector<u8> block(u32 shift, u32 filter, u32 flags, const std::vector<int> &nibbles) {
    std::vector<u8> b{static_cast<u8>((filter << 4) | shift), static_cast<u8>(flags)};
    // The earlier sample goes into the low half of the byte. Masking with 15 keeps the two's
    // complement bits, so the pair 7, -2 packs to 0xE7. nibbles must hold at least 28 values.
    for (size_t i = 0; i < 28; i += 2)
        b.push_back(static_cast<u8>((nibbles[i] & 15) | ((nibbles[i + 1] & 15) << 4)));
    return b;
}

std::vector<u8> flat_block(int nibble, u32 flags, u32 shift) {
    return block(shift, 0, flags, std::vector<int>(28, nibble));
}

void load_ram(u32 addr, const std::vector<u8> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        spu_get_ram_ptr()[(addr + i) & 0x7FFFF] = bytes[i];
}

void setup_voice(u32 v, u32 start, u16 pitch, u16 adsr_lo, u16 adsr_hi, u16 vol_l, u16 vol_r) {
    spu_write(voice_reg(v, 0), vol_l);
    spu_write(voice_reg(v, 2), vol_r);
    spu_write(voice_reg(v, 4), pitch);
    // The start register counts units of 8 bytes: 0x1000 is written as 0x200, and the low three
    // address bits are lost.
    spu_write(voice_reg(v, 6), start >> 3);
    spu_write(voice_reg(v, 8), adsr_lo);
    spu_write(voice_reg(v, 0xA), adsr_hi);
}

// Voices that end inside the run, sweeping volumes, noise, reverb and CD audio.
void busy_setup() {
    load_ram(0x1000, block(1, 1, 0, {7, 3, -2, -8, 5, 1,  0, 6, -3, -7, 2, 4, 7,  -1,
                                     0, 3, -5, 6,  2, -2, 1, 7, -8, 0,  4, 3, -6, 5}));
    load_ram(0x1010, flat_block(3, 0x01));
    load_ram(0x1020, block(2, 0, 3, {1,  2,  3,  4,  5,  6,  7,  6,  5,  4,  3,  2,  1,  0,
                                     -1, -2, -3, -4, -5, -6, -7, -6, -5, -4, -3, -2, -1, 0}));
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0xC020);
    spu_write(kCtrl, 0xC085);
    spu_write(0x1F801DA2u, (0x80000 - 0x1000) >> 3);
    for (u32 r = 0; r < 32; ++r)
        spu_write(0x1F801DC0u + 2 * r, r < 10 ? 0x3000 + r : 0x20 + 8 * r);
    spu_write(0x1F801D84u, 0x2000);
    spu_write(0x1F801D86u, 0x2000);
    spu_write(0x1F801DB0u, 0x4000);
    spu_write(0x1F801DB2u, 0x4000);
    setup_voice(0, 0x1000, 0x1000, 0x000F, 0x0000, 0x1800, 0x1800); // ends after two blocks
    // Has to follow setup_voice, which writes a fixed volume to the same register; bit 15 selects
    // a sweep.
    spu_write(voice_reg(0, 0), 0x8040);
    setup_voice(1, 0x1020, 0x0C00, 0x8A3F, 0x5FC5, 0x2000, 0xE010);
    setup_voice(2, 0x1020, 0x1000, 0x000F, 0x0000, 0x0800, 0x0800);
    spu_write(0x1F801D94u, 0x4);
    spu_write(0x1F801D98u, 0x3);
    spu_write(kKon, 0x7);
    std::vector<i16> cd(2 * 3000);
    // The ramp wraps in 16 bits: at i = 886 the product 32782 becomes -32754.
    for (size_t i = 0; i < cd.size(); ++i)
        cd[i] = static_cast<i16>(i * 37);
    spu_cd_audio_push(cd.data(), 3000);
    spu_write(kKoff, 0x2);
}

std::string source_path(const char *relative) {
    const char *root = std::getenv("PSX_TEST_SOURCE_DIR");
    return std::string(root ? root : PSX_SPU_SOURCE_ROOT) + "/" + relative;
}

} // namespace spu_test
