// Encoders of the guest instruction forms the hand-built test programs use.
#ifndef PSX_TESTS_MIPS_ENCODE_H
#define PSX_TESTS_MIPS_ENCODE_H

#include "psx_types.h"

namespace mips_encode {

// Builds 32-bit MIPS instruction words at compile time, so test programs can be written as arrays
// of calls. Register-form instructions pass through R and immediate forms through I, while jumps
// and coprocessor moves set their opcode bits directly. Arguments follow assembler order,
// destination first where there is one, and are rearranged into field order: ADDU(2, 4, 5) gives
// 0x00851021. Register numbers and shift amounts are not masked, so a value above 31 would spill
// into the neighbouring field.
constexpr u32 R(u32 fn, u32 rs, u32 rt, u32 rd, u32 sa = 0) { return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn; }
// The mask lets callers pass negative immediates, whose sign bits would otherwise overwrite the
// register and opcode fields: ADDIU(29, 29, -8) gives 0x27BDFFF8.
constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
// The all-zero word is SLL(0, 0, 0), a shift into register 0, which discards it.
constexpr u32 NOP = 0;
constexpr u32 RFE = 0x42000010u;

constexpr u32 ADD(u32 rd, u32 rs, u32 rt) { return R(0x20, rs, rt, rd); }
constexpr u32 ADDU(u32 rd, u32 rs, u32 rt) { return R(0x21, rs, rt, rd); }
constexpr u32 SUBU(u32 rd, u32 rs, u32 rt) { return R(0x23, rs, rt, rd); }
constexpr u32 AND(u32 rd, u32 rs, u32 rt) { return R(0x24, rs, rt, rd); }
constexpr u32 OR(u32 rd, u32 rs, u32 rt) { return R(0x25, rs, rt, rd); }
constexpr u32 XOR(u32 rd, u32 rs, u32 rt) { return R(0x26, rs, rt, rd); }
constexpr u32 NOR(u32 rd, u32 rs, u32 rt) { return R(0x27, rs, rt, rd); }
constexpr u32 SLT(u32 rd, u32 rs, u32 rt) { return R(0x2A, rs, rt, rd); }
constexpr u32 SLTU(u32 rd, u32 rs, u32 rt) { return R(0x2B, rs, rt, rd); }
constexpr u32 SLL(u32 rd, u32 rt, u32 sa) { return R(0x00, 0, rt, rd, sa); }
constexpr u32 SRL(u32 rd, u32 rt, u32 sa) { return R(0x02, 0, rt, rd, sa); }
constexpr u32 SRA(u32 rd, u32 rt, u32 sa) { return R(0x03, 0, rt, rd, sa); }
// The value to shift comes before the register holding the amount, so rt precedes rs here, unlike
// in ADDU and its kind.
constexpr u32 SLLV(u32 rd, u32 rt, u32 rs) { return R(0x04, rs, rt, rd); }
constexpr u32 SRLV(u32 rd, u32 rt, u32 rs) { return R(0x06, rs, rt, rd); }
constexpr u32 SRAV(u32 rd, u32 rt, u32 rs) { return R(0x07, rs, rt, rd); }
constexpr u32 JR(u32 rs) { return R(0x08, rs, 0, 0); }
constexpr u32 MFHI(u32 rd) { return R(0x10, 0, 0, rd); }
constexpr u32 MFLO(u32 rd) { return R(0x12, 0, 0, rd); }
// The product goes to HI and LO, so rd stays 0; MFHI and MFLO fetch it.
constexpr u32 MULT(u32 rs, u32 rt) { return R(0x18, rs, rt, 0); }
constexpr u32 MULTU(u32 rs, u32 rt) { return R(0x19, rs, rt, 0); }
constexpr u32 DIV(u32 rs, u32 rt) { return R(0x1A, rs, rt, 0); }
constexpr u32 DIVU(u32 rs, u32 rt) { return R(0x1B, rs, rt, 0); }
constexpr u32 MTHI(u32 rs) { return R(0x11, rs, 0, 0); }
constexpr u32 MTLO(u32 rs) { return R(0x13, rs, 0, 0); }

constexpr u32 ADDI(u32 rt, u32 rs, u32 imm) { return I(0x08, rs, rt, imm); }
constexpr u32 ADDIU(u32 rt, u32 rs, u32 imm) { return I(0x09, rs, rt, imm); }
constexpr u32 SLTI(u32 rt, u32 rs, u32 imm) { return I(0x0A, rs, rt, imm); }
constexpr u32 SLTIU(u32 rt, u32 rs, u32 imm) { return I(0x0B, rs, rt, imm); }
constexpr u32 ANDI(u32 rt, u32 rs, u32 imm) { return I(0x0C, rs, rt, imm); }
constexpr u32 ORI(u32 rt, u32 rs, u32 imm) { return I(0x0D, rs, rt, imm); }
constexpr u32 XORI(u32 rt, u32 rs, u32 imm) { return I(0x0E, rs, rt, imm); }
// Takes the upper half itself, not a full address: pass 0x8001 for 0x80010000.
constexpr u32 LUI(u32 rt, u32 imm) { return I(0x0F, 0, rt, imm); }
// The offset counts instructions from the delay slot, not bytes, so -1 branches to itself.
constexpr u32 BEQ(u32 rs, u32 rt, u32 off) { return I(0x04, rs, rt, off); }
constexpr u32 BNE(u32 rs, u32 rt, u32 off) { return I(0x05, rs, rt, off); }
// Takes a byte address and keeps bits 2-27: 0x80010000 encodes as 0x08004000. The top four bits
// come from the delay slot's address at run time.
constexpr u32 J(u32 target) { return 0x08000000u | ((target >> 2) & 0x03FFFFFFu); }
constexpr u32 JAL(u32 target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }

constexpr u32 LB(u32 rt, u32 rs, u32 off) { return I(0x20, rs, rt, off); }
constexpr u32 LH(u32 rt, u32 rs, u32 off) { return I(0x21, rs, rt, off); }
constexpr u32 LWL(u32 rt, u32 rs, u32 off) { return I(0x22, rs, rt, off); }
constexpr u32 LW(u32 rt, u32 rs, u32 off) { return I(0x23, rs, rt, off); }
constexpr u32 LBU(u32 rt, u32 rs, u32 off) { return I(0x24, rs, rt, off); }
constexpr u32 LHU(u32 rt, u32 rs, u32 off) { return I(0x25, rs, rt, off); }
constexpr u32 LWR(u32 rt, u32 rs, u32 off) { return I(0x26, rs, rt, off); }
constexpr u32 SB(u32 rt, u32 rs, u32 off) { return I(0x28, rs, rt, off); }
constexpr u32 SH(u32 rt, u32 rs, u32 off) { return I(0x29, rs, rt, off); }
constexpr u32 SWL(u32 rt, u32 rs, u32 off) { return I(0x2A, rs, rt, off); }
constexpr u32 SW(u32 rt, u32 rs, u32 off) { return I(0x2B, rs, rt, off); }
constexpr u32 SWR(u32 rt, u32 rs, u32 off) { return I(0x2E, rs, rt, off); }

// Here rt is the general register and rd the coprocessor one, so the source comes first: MTC0(8,
// 12) gives 0x40886000.
constexpr u32 MTC0(u32 rt, u32 rd) { return 0x40800000u | rt << 16 | rd << 11; }
constexpr u32 MFC2(u32 rt, u32 rd) { return 0x48000000u | rt << 16 | rd << 11; }
constexpr u32 MTC2(u32 rt, u32 rd) { return 0x48800000u | rt << 16 | rd << 11; }
constexpr u32 CTC2(u32 rt, u32 rd) { return 0x48C00000u | rt << 16 | rd << 11; }
// The command is not masked and must fit in the low 25 bits.
constexpr u32 COP2(u32 cmd) { return 0x4A000000u | cmd; }
// Here rt names a coprocessor 2 data register, while rs is still a general base register.
constexpr u32 LWC2(u32 rt, u32 rs, u32 off) { return I(0x32, rs, rt, off); }
constexpr u32 SWC2(u32 rt, u32 rs, u32 off) { return I(0x3A, rs, rt, off); }

} // namespace mips_encode

#endif
