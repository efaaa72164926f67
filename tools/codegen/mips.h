// R3000A instruction decoding for the code generator: MIPS I with coprocessor 0 and the GTE
// (coprocessor 2). A word outside that set is refused, so the generator never guesses.
#ifndef PSX_CODEGEN_MIPS_H
#define PSX_CODEGEN_MIPS_H

#include <cstdint>
#include <string>

namespace codegen {

enum class Op : uint8_t {
    // SPECIAL
    SLL, SRL, SRA, SLLV, SRLV, SRAV, JR, JALR, SYSCALL, BREAK, MFHI, MTHI, MFLO, MTLO,
    MULT, MULTU, DIV, DIVU, ADD, ADDU, SUB, SUBU, AND, OR, XOR, NOR, SLT, SLTU,
    // REGIMM
    BLTZ, BGEZ, BLTZAL, BGEZAL,
    // primary
    J, JAL, BEQ, BNE, BLEZ, BGTZ, ADDI, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI,
    LB, LH, LWL, LW, LBU, LHU, LWR, SB, SH, SWL, SW, SWR, LWC2, SWC2,
    // coprocessors
    MFC0, MTC0, RFE, MFC2, CFC2, MTC2, CTC2, GTE_CMD,
    // a word discovery did not take as code (undecodable, or never reached): never decoded
    INVALID,
};

// One decoded word. Fields are the raw instruction fields; which of them are operands depends
// on op (see register_mask).
struct Insn {
    uint32_t word = 0;
    Op op = Op::SLL;
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
    uint16_t imm = 0; // raw 16-bit immediate
    uint32_t simm() const { return (uint32_t)(int32_t)(int16_t)imm; }
};

// Decodes word; false when it is not an R3000A instruction of the supported set.
// invalid_insn gives the Insn that stands for such a word.
bool decode(uint32_t word, Insn &out);
Insn invalid_insn(uint32_t word);

// Conventional assembler text, e.g. "addiu sp, sp, -24" or "beq v0, zero, 0x80010020".
std::string disasm(const Insn &in, uint32_t pc);

const char *reg_name(unsigned r);

bool is_transfer(Op op);    // has a delay slot: branches and jumps
bool is_conditional(Op op); // BEQ..BGTZ, REGIMM
bool is_call(Op op);        // JAL, JALR, BLTZAL, BGEZAL
bool is_load(Op op);        // through the load helpers (LB..LWR)
bool is_store(Op op);

// Target of a branch or J/JAL at pc (not JR/JALR).
uint32_t branch_target(const Insn &in, uint32_t pc);

// The cycle step's register-use mask: bit n for each general register that is an operand.
uint32_t register_mask(const Insn &in);

} // namespace codegen

#endif
