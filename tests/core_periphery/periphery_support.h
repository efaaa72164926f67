// What the periphery tests share: a game text of their own (one page of RAM at kText), the
// instruction encoders, and a reset of the core state the units under test read.
#ifndef PSX_TESTS_CORE_PERIPHERY_SUPPORT_H
#define PSX_TESTS_CORE_PERIPHERY_SUPPORT_H

#include <vector>

#include "cpu_state.h"
#include "fakes/mips_encode.h"

namespace periphery {

constexpr u32 kText = 0x80030000u; // game text: [kText, kText + 0x1000)
constexpr u32 kData = 0x80040000u;

enum : u32 { V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, S0 = 16, S1 = 17, SP = 29, RA = 31 };

using namespace mips_encode;

// Powers the core on at cycle 0 with the scriptable devices, no cache timing, and RAM of the test
// area cleared; ctx gets the bus accessors.
void reset_core(CPUState *ctx);
void put_words(u32 addr, const std::vector<u32> &words);
u32 ram_word(u32 addr);
// Interprets from pc until the PC leaves [lo, hi) or n instructions ran; answers the last PC.
u32 interpret(CPUState *ctx, u32 pc, u32 lo, u32 hi, int n = 1000);

} // namespace periphery

#endif
