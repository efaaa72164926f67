// Shared by the SPU tests: a fresh SPU at a known guest cycle, frame-exact time steps, the
// output ring drained into a vector, and small builders of ADPCM blocks and register writes.
#ifndef PSX_TESTS_SPU_SUPPORT_H
#define PSX_TESTS_SPU_SUPPORT_H

#include <string>
#include <vector>

#include "spu.h"

namespace spu_test {

constexpr u32 kBase = 0x1F801C00u;
constexpr u32 kCtrl = 0x1F801DAAu, kStatus = 0x1F801DAEu, kKon = 0x1F801D88u, kKoff = 0x1F801D8Cu;
constexpr u32 kMainL = 0x1F801D80u, kMainR = 0x1F801D82u, kIrqAddr = 0x1F801DA4u, kXferAddr = 0x1F801DA6u;
constexpr u32 kFifo = 0x1F801DA8u, kEndx = 0x1F801D9Cu;
constexpr u64 kStartCycle = 1000; // the SPU clock starts here

inline u32 voice_reg(u32 v, u32 offset) { return kBase + v * 16 + offset; }

// Everything the SPU tests share set back: guest time, interrupts, hooks, shadow choice, SPU.
void reset();
// Guest time at frame k of the SPU clock plus off cycles (frames are 768 cycles).
void at_frame(u64 k, u32 off = 300);
// Mixes up to frame k (at_frame then a catch-up).
void run_to(u64 k);
std::vector<u32> drain();
u32 crc_frames(const std::vector<u32> &frames);

// A 16-byte ADPCM block: header from shift and filter, the flag byte, 28 nibbles.
std::vector<u8> block(u32 shift, u32 filter, u32 flags, const std::vector<int> &nibbles);
std::vector<u8> flat_block(int nibble, u32 flags, u32 shift = 0);
void load_ram(u32 addr, const std::vector<u8> &bytes);
// Voice v plays from start at pitch with the ADSR words and fixed volumes.
void setup_voice(u32 v, u32 start, u16 pitch, u16 adsr_lo, u16 adsr_hi, u16 vol_l = 0x3FFF,
                 u16 vol_r = 0x3FFF);
// A busy mix: voices that end, sweep, loop and make noise, reverb, CD audio, a key-off.
void busy_setup();
std::string source_path(const char *relative); // under the source tree

} // namespace spu_test

#endif
