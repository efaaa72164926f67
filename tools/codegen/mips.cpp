// Decoder and disassembler for the R3000A instruction set the generator translates. The
// decoder is strict about opcode selectors (an undefined function code or coprocessor form is
// refused) and lenient about fields the CPU ignores.
#include "mips.h"

#include <cstdio>

namespace codegen {

// Indexed by register number in the usual MIPS calling convention order, so "sp" is 29 and "ra" is
// 31.
static const char *const s_reg_names[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

// The mask keeps the index inside the table for any argument; 32 would give "zero" again.
const char *reg_name(unsigned r) { return s_reg_names[r & 31]; }

// Maps the low six bits of a word whose opcode is 0. An undefined code returns false and leaves op
// as the caller had it.
static bool decode_special(uint32_t funct, Op &op)
{
    switch (funct) {
    case 0x00: op = Op::SLL; return true;
    case 0x02: op = Op::SRL; return true;
    case 0x03: op = Op::SRA; return true;
    case 0x04: op = Op::SLLV; return true;
    case 0x06: op = Op::SRLV; return true;
    case 0x07: op = Op::SRAV; return true;
    case 0x08: op = Op::JR; return true;
    case 0x09: op = Op::JALR; return true;
    case 0x0C: op = Op::SYSCALL; return true;
    case 0x0D: op = Op::BREAK; return true;
    case 0x10: op = Op::MFHI; return true;
    case 0x11: op = Op::MTHI; return true;
    case 0x12: op = Op::MFLO; return true;
    case 0x13: op = Op::MTLO; return true;
    case 0x18: op = Op::MULT; return true;
    case 0x19: op = Op::MULTU; return true;
    case 0x1A: op = Op::DIV; return true;
    case 0x1B: op = Op::DIVU; return true;
    case 0x20: op = Op::ADD; return true;
    case 0x21: op = Op::ADDU; return true;
    case 0x22: op = Op::SUB; return true;
    case 0x23: op = Op::SUBU; return true;
    case 0x24: op = Op::AND; return true;
    case 0x25: op = Op::OR; return true;
    case 0x26: op = Op::XOR; return true;
    case 0x27: op = Op::NOR; return true;
    case 0x2A: op = Op::SLT; return true;
    case 0x2B: op = Op::SLTU; return true;
    default: return false;
    }
}

// Handles the opcodes that need no second selector. 0x00, 0x01, 0x10 and 0x12 do not get here, as
// decode resolves them itself.
static bool decode_primary(uint32_t opcode, Op &op)
{
    switch (opcode) {
    case 0x02: op = Op::J; return true;
    case 0x03: op = Op::JAL; return true;
    case 0x04: op = Op::BEQ; return true;
    case 0x05: op = Op::BNE; return true;
    case 0x06: op = Op::BLEZ; return true;
    case 0x07: op = Op::BGTZ; return true;
    case 0x08: op = Op::ADDI; return true;
    case 0x09: op = Op::ADDIU; return true;
    case 0x0A: op = Op::SLTI; return true;
    case 0x0B: op = Op::SLTIU; return true;
    case 0x0C: op = Op::ANDI; return true;
    case 0x0D: op = Op::ORI; return true;
    case 0x0E: op = Op::XORI; return true;
    case 0x0F: op = Op::LUI; return true;
    case 0x20: op = Op::LB; return true;
    case 0x21: op = Op::LH; return true;
    case 0x22: op = Op::LWL; return true;
    case 0x23: op = Op::LW; return true;
    case 0x24: op = Op::LBU; return true;
    case 0x25: op = Op::LHU; return true;
    case 0x26: op = Op::LWR; return true;
    case 0x28: op = Op::SB; return true;
    case 0x29: op = Op::SH; return true;
    case 0x2A: op = Op::SWL; return true;
    case 0x2B: op = Op::SW; return true;
    case 0x2E: op = Op::SWR; return true;
    case 0x32: op = Op::LWC2; return true;
    case 0x3A: op = Op::SWC2; return true;
    default: return false;
    }
}

bool decode(uint32_t word, Insn &out)
{
    out = Insn{};
    out.word = word;
    // All fields are extracted whatever the format, though they overlap: rd and sa are bits of
    // imm. Which of them mean something depends on op.
    out.rs = (uint8_t)((word >> 21) & 31);
    out.rt = (uint8_t)((word >> 16) & 31);
    out.rd = (uint8_t)((word >> 11) & 31);
    out.sa = (uint8_t)((word >> 6) & 31);
    out.imm = (uint16_t)(word & 0xFFFF);
    const uint32_t opcode = word >> 26;
    switch (opcode) {
    case 0x00: return decode_special(word & 63, out.op);
    case 0x01:
        // For this opcode the rt field is not a register but selects the branch.
        switch (out.rt) {
        case 0x00: out.op = Op::BLTZ; return true;
        case 0x01: out.op = Op::BGEZ; return true;
        case 0x10: out.op = Op::BLTZAL; return true;
        case 0x11: out.op = Op::BGEZAL; return true;
        default: return false;
        }
    case 0x10: // COP0: moves and RFE; the R3000A has no TLB operations
        if (out.rs == 0x00) { out.op = Op::MFC0; return true; }
        if (out.rs == 0x04) { out.op = Op::MTC0; return true; }
        // RFE needs both the rs selector and the function code to match, as in 0x42000010; the
        // bits between them are ignored.
        if (out.rs == 0x10 && (word & 63) == 0x10) { out.op = Op::RFE; return true; }
        return false;
    case 0x12: // COP2: GTE moves and commands
        // Bit 25 is the top bit of the rs field, so any rs of 16 or more is a command. The lower
        // 25 bits are accepted without a check.
        if (word & (1u << 25)) { out.op = Op::GTE_CMD; return true; }
        if (out.rs == 0x00) { out.op = Op::MFC2; return true; }
        if (out.rs == 0x02) { out.op = Op::CFC2; return true; }
        if (out.rs == 0x04) { out.op = Op::MTC2; return true; }
        if (out.rs == 0x06) { out.op = Op::CTC2; return true; }
        return false;
    default: return decode_primary(opcode, out.op);
    }
}

// Keeps the raw word so that disasm can still print it as ".word"; the register and immediate
// fields stay at their defaults.
Insn invalid_insn(uint32_t word)
{
    Insn in;
    in.word = word;
    in.op = Op::INVALID;
    return in;
}

// Covers the jumps and branches, which have a delay slot on this CPU. SYSCALL, BREAK and RFE
// change the flow without one and are left out.
bool is_transfer(Op op)
{
    switch (op) {
    case Op::JR: case Op::JALR: case Op::J: case Op::JAL:
    case Op::BEQ: case Op::BNE: case Op::BLEZ: case Op::BGTZ:
    case Op::BLTZ: case Op::BGEZ: case Op::BLTZAL: case Op::BGEZAL:
        return true;
    default:
        return false;
    }
}

// Judges by opcode alone: beq zero, zero counts as conditional although it is taken every time.
// The linking branches are included.
bool is_conditional(Op op)
{
    switch (op) {
    case Op::BEQ: case Op::BNE: case Op::BLEZ: case Op::BGTZ:
    case Op::BLTZ: case Op::BGEZ: case Op::BLTZAL: case Op::BGEZAL:
        return true;
    default:
        return false;
    }
}

// True for the operations that write a return address. BLTZAL and BGEZAL are therefore calls and
// conditional at once, so code that tests only one of the two predicates misses half of their
// behaviour.
bool is_call(Op op) { return op == Op::JAL || op == Op::JALR || op == Op::BLTZAL || op == Op::BGEZAL; }

// Only loads into general registers count. LWC2 is left out since its destination is a GTE
// register.
bool is_load(Op op)
{
    return op == Op::LB || op == Op::LH || op == Op::LWL || op == Op::LW || op == Op::LBU || op == Op::LHU ||
           op == Op::LWR;
}

// SWC2 belongs here, unlike LWC2 among the loads, because it does write memory.
bool is_store(Op op)
{
    return op == Op::SB || op == Op::SH || op == Op::SWL || op == Op::SW || op == Op::SWR || op == Op::SWC2;
}

// Gives the static target of J, JAL and the conditional branches. JR and JALR take theirs from a
// register, so the result means nothing for them.
uint32_t branch_target(const Insn &in, uint32_t pc)
{
    // The upper four bits come from the delay slot's address, not the jump's own: a J at
    // 0x8FFFFFFC lands in region 0x90000000. The 26-bit field counts words, so 0x0C004000 at
    // 0x80010000 calls 0x80010000.
    if (in.op == Op::J || in.op == Op::JAL)
        return ((pc + 4) & 0xF0000000u) | ((in.word & 0x03FFFFFFu) << 2);
    // The offset counts words from the delay slot. An imm of 0xFFFF is -1, giving pc + 4 - 4, a
    // branch to itself.
    return pc + 4 + (in.simm() << 2);
}

// Bit n stands for general register n, with reads and writes merged: addu v0, a0, a1 sets bits 2,
// 4 and 5, so 0x34. Bit 0 can be set too, for the zero register. HI and LO have no bit.
uint32_t register_mask(const Insn &in)
{
    const uint32_t s = 1u << in.rs, t = 1u << in.rt, d = 1u << in.rd;
    switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA:
        return t | d;
    case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU:
    case Op::AND: case Op::OR: case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
        return s | t | d;
    case Op::JR: case Op::MTHI: case Op::MTLO:
    case Op::BLEZ: case Op::BGTZ: case Op::BLTZ: case Op::BGEZ:
        return s;
    case Op::BLTZAL: case Op::BGEZAL:
        // Bit 31 is ra, which these branches write although no field of the word names it. JALR
        // below names its link register in rd instead.
        return s | 0x80000000u;
    case Op::JALR:
        return s | d;
    case Op::MFHI: case Op::MFLO:
        return d;
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU:
    case Op::BEQ: case Op::BNE:
        return s | t;
    case Op::J:
        return 0;
    case Op::JAL:
        return 0x80000000u;
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU:
    case Op::ANDI: case Op::ORI: case Op::XORI:
        return s | t;
    case Op::LUI:
        return t;
    case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWR:
        return s; // the base only; the destination travels separately
    case Op::SB: case Op::SH: case Op::SWL: case Op::SW: case Op::SWR:
        return s | t;
    // Zero here does not mean that no general register is involved: MFC0 writes rt and SWC2 reads
    // rs. Callers must handle these operations on their own.
    default: // SYSCALL, BREAK, coprocessor moves, LWC2/SWC2, RFE, GTE commands
        return 0;
    }
}

static const char *mnemonic(Op op)
{
    // The names follow the order of the Op enumeration, with INVALID last. The assertion below
    // compares only the counts, so two swapped entries would still compile.
    static const char *const names[] = {
        "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr", "syscall", "break", "mfhi", "mthi",
        "mflo", "mtlo", "mult", "multu", "div", "divu", "add", "addu", "sub", "subu", "and", "or",
        "xor", "nor", "slt", "sltu", "bltz", "bgez", "bltzal", "bgezal", "j", "jal", "beq", "bne",
        "blez", "bgtz", "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui", "lb", "lh",
        "lwl", "lw", "lbu", "lhu", "lwr", "sb", "sh", "swl", "sw", "swr", "lwc2", "swc2", "mfc0",
        "mtc0", "rfe", "mfc2", "cfc2", "mtc2", "ctc2", "cop2", ".word",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == (size_t)Op::INVALID + 1);
    return names[(size_t)op];
}

// pc matters only for branches and jumps, whose targets are printed as absolute addresses.
std::string disasm(const Insn &in, uint32_t pc)
{
    char buf[96];
    const char *m = mnemonic(in.op);
    const char *rs = reg_name(in.rs), *rt = reg_name(in.rt), *rd = reg_name(in.rd);
    const int simm = (int)(int16_t)in.imm;
    switch (in.op) {
    case Op::SLL:
        // Only the all-zero word prints as nop. 0x00200000 also shifts zero into zero, but has a
        // bit set in the unused rs field and prints as a shift.
        if (in.word == 0) return "nop";
        [[fallthrough]];
    case Op::SRL: case Op::SRA:
        snprintf(buf, sizeof buf, "%s %s, %s, %u", m, rd, rt, in.sa);
        break;
    // The value to shift comes before the amount, so rt precedes rs, the reverse of the
    // three-register arithmetic below.
    case Op::SLLV: case Op::SRLV: case Op::SRAV:
        snprintf(buf, sizeof buf, "%s %s, %s, %s", m, rd, rt, rs);
        break;
    case Op::JR: case Op::MTHI: case Op::MTLO:
        snprintf(buf, sizeof buf, "%s %s", m, rs);
        break;
    case Op::JALR:
        snprintf(buf, sizeof buf, "%s %s, %s", m, rd, rs);
        break;
    case Op::SYSCALL: case Op::BREAK:
        // The code operand is the 20 bits between the opcode and the function code.
        snprintf(buf, sizeof buf, "%s 0x%x", m, (in.word >> 6) & 0xFFFFF);
        break;
    case Op::MFHI: case Op::MFLO:
        snprintf(buf, sizeof buf, "%s %s", m, rd);
        break;
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU:
        snprintf(buf, sizeof buf, "%s %s, %s", m, rs, rt);
        break;
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR:
    case Op::XOR: case Op::NOR: case Op::SLT: case Op::SLTU:
        snprintf(buf, sizeof buf, "%s %s, %s, %s", m, rd, rs, rt);
        break;
    case Op::BLTZ: case Op::BGEZ: case Op::BLTZAL: case Op::BGEZAL: case Op::BLEZ: case Op::BGTZ:
        snprintf(buf, sizeof buf, "%s %s, 0x%08x", m, rs, branch_target(in, pc));
        break;
    case Op::J: case Op::JAL:
        snprintf(buf, sizeof buf, "%s 0x%08x", m, branch_target(in, pc));
        break;
    case Op::BEQ: case Op::BNE:
        snprintf(buf, sizeof buf, "%s %s, %s, 0x%08x", m, rs, rt, branch_target(in, pc));
        break;
    // These immediates are sign-extended by the CPU, SLTIU's included, hence the signed decimal;
    // the logical operations zero-extend theirs and print it in hex.
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU:
        snprintf(buf, sizeof buf, "%s %s, %s, %d", m, rt, rs, simm);
        break;
    case Op::ANDI: case Op::ORI: case Op::XORI:
        snprintf(buf, sizeof buf, "%s %s, %s, 0x%x", m, rt, rs, in.imm);
        break;
    case Op::LUI:
        // Prints the field as encoded, not shifted: 0x8001 stands for a register value of
        // 0x80010000.
        snprintf(buf, sizeof buf, "%s %s, 0x%x", m, rt, in.imm);
        break;
    case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWR:
    case Op::SB: case Op::SH: case Op::SWL: case Op::SW: case Op::SWR:
        snprintf(buf, sizeof buf, "%s %s, %d(%s)", m, rt, simm, rs);
        break;
    case Op::LWC2: case Op::SWC2:
        // The register is a GTE one, so it is shown by number and not by a general register's
        // name.
        snprintf(buf, sizeof buf, "%s $%u, %d(%s)", m, in.rt, simm, rs);
        break;
    case Op::MFC0: case Op::MTC0: case Op::MFC2: case Op::CFC2: case Op::MTC2: case Op::CTC2:
        // rt is the general register in both directions of the move, and rd the coprocessor's, so
        // the operand order does not show which side is written.
        snprintf(buf, sizeof buf, "%s %s, $%u", m, rt, in.rd);
        break;
    case Op::RFE:
        return "rfe";
    case Op::GTE_CMD:
        snprintf(buf, sizeof buf, "%s 0x%07x", m, in.word & 0x1FFFFFFu);
        break;
    case Op::INVALID:
        snprintf(buf, sizeof buf, "%s 0x%08x", m, in.word);
        break;
    }
    return buf;
}

} // namespace codegen
