// Decoding, disassembly and register-use masks over every instruction class, and the refusal
// of words outside MIPS I with coprocessors 0 and 2.
#include "mips.h"

#include <gtest/gtest.h>

using namespace codegen;

namespace {

// One row pairs an instruction word with the exact text and mask it must give. The same decoded
// Insn feeds both checks, so a wrong field shows up in either column.
struct DecodeCase {
    uint32_t word;
    // Matters to the text of branches, j and jal, which print an absolute target. The bne at
    // 0x800100A4 holds offset -2 words: 0x800100A4 + 4 - 8 = 0x800100A0.
    uint32_t pc;
    const char *text;
    // Bit n stands for general register n, sources and destination together: add t0, t1, t2 sets
    // bits 8, 9 and 10, giving 0x700. Register zero counts as bit 0 where an operand names it. A
    // load leaves out the register it fills, so lw t0, 4(sp) gives bit 29 alone, while a store has
    // both. Coprocessor moves and lwc2/swc2 give 0, even for their general registers. Linking
    // jumps and branches add the link register, bit 31 for jal.
    uint32_t mask;
};

// Rows also fix how operands print. Arithmetic immediates and memory offsets are signed decimal
// (0xFFFB is -5, and sltiu shows -1), logical ones are zero-extended hex. The variable shifts name
// the shifted value before the amount, the reverse of their rs and rt fields. The break code is
// the 20 bits above the function field: 0x0007000D >> 6 = 0x1C00.
const DecodeCase k_cases[] = {
    {0x00000000, 0x80010000, "nop", 0x1},
    {0x012A4020, 0x80010000, "add t0, t1, t2", 0x700},
    {0x01204021, 0x80010000, "addu t0, t1, zero", 0x301},
    {0x012A4022, 0x80010000, "sub t0, t1, t2", 0x700},
    {0x000A4023, 0x80010000, "subu t0, zero, t2", 0x501},
    {0x012A4024, 0x80010000, "and t0, t1, t2", 0x700},
    {0x012A4025, 0x80010000, "or t0, t1, t2", 0x700},
    {0x012A4026, 0x80010000, "xor t0, t1, t2", 0x700},
    {0x012A4027, 0x80010000, "nor t0, t1, t2", 0x700},
    {0x012A402A, 0x80010000, "slt t0, t1, t2", 0x700},
    {0x0009402B, 0x80010000, "sltu t0, zero, t1", 0x301},
    {0x000940C0, 0x80010000, "sll t0, t1, 3", 0x300},
    {0x000940C2, 0x80010000, "srl t0, t1, 3", 0x300},
    {0x000940C3, 0x80010000, "sra t0, t1, 3", 0x300},
    {0x01494004, 0x80010000, "sllv t0, t1, t2", 0x700},
    {0x01494006, 0x80010000, "srlv t0, t1, t2", 0x700},
    {0x01494007, 0x80010000, "srav t0, t1, t2", 0x700},
    {0x2128FFFB, 0x80010000, "addi t0, t1, -5", 0x300},
    {0x24080007, 0x80010000, "addiu t0, zero, 7", 0x101},
    {0x2928FFFB, 0x80010000, "slti t0, t1, -5", 0x300},
    {0x2D28FFFF, 0x80010000, "sltiu t0, t1, -1", 0x300},
    {0x312800FF, 0x80010000, "andi t0, t1, 0xff", 0x300},
    {0x34081234, 0x80010000, "ori t0, zero, 0x1234", 0x101},
    {0x39288000, 0x80010000, "xori t0, t1, 0x8000", 0x300},
    {0x3C088001, 0x80010000, "lui t0, 0x8001", 0x100},
    {0x012A0018, 0x80010000, "mult t1, t2", 0x600},
    {0x012A0019, 0x80010000, "multu t1, t2", 0x600},
    {0x012A001A, 0x80010000, "div t1, t2", 0x600},
    {0x012A001B, 0x80010000, "divu t1, t2", 0x600},
    {0x00004010, 0x80010000, "mfhi t0", 0x100},
    {0x00000012, 0x80010000, "mflo zero", 0x1},
    {0x01200011, 0x80010000, "mthi t1", 0x200},
    {0x01200013, 0x80010000, "mtlo t1", 0x200},
    {0x8FA80004, 0x80010000, "lw t0, 4(sp)", 0x20000000},
    {0x87A8FFFE, 0x80010000, "lh t0, -2(sp)", 0x20000000},
    {0x97A80000, 0x80010000, "lhu t0, 0(sp)", 0x20000000},
    {0x83A00001, 0x80010000, "lb zero, 1(sp)", 0x20000000},
    {0x93A87FFF, 0x80010000, "lbu t0, 32767(sp)", 0x20000000},
    {0x88880003, 0x80010000, "lwl t0, 3(a0)", 0x10},
    {0x98880000, 0x80010000, "lwr t0, 0(a0)", 0x10},
    {0xAFBF0004, 0x80010000, "sw ra, 4(sp)", 0xA0000000},
    {0xA7A80002, 0x80010000, "sh t0, 2(sp)", 0x20000100},
    {0xA3A80001, 0x80010000, "sb t0, 1(sp)", 0x20000100},
    {0xA8880003, 0x80010000, "swl t0, 3(a0)", 0x110},
    {0xB8880000, 0x80010000, "swr t0, 0(a0)", 0x110},
    {0x40026000, 0x80010000, "mfc0 v0, $12", 0},
    {0x40826000, 0x80010000, "mtc0 v0, $12", 0},
    {0x42000010, 0x80010000, "rfe", 0},
    {0x48880800, 0x80010000, "mtc2 t0, $1", 0},
    {0x48C82000, 0x80010000, "ctc2 t0, $4", 0},
    {0x48083800, 0x80010000, "mfc2 t0, $7", 0},
    {0x4848F800, 0x80010000, "cfc2 t0, $31", 0},
    {0xC8810004, 0x80010000, "lwc2 $1, 4(a0)", 0},
    {0xE88E0008, 0x80010000, "swc2 $14, 8(a0)", 0},
    {0x4A180001, 0x80010000, "cop2 0x0180001", 0},
    {0x0000000C, 0x80010000, "syscall 0x0", 0},
    {0x0007000D, 0x80010000, "break 0x1c00", 0},
    {0x03E00008, 0x80010000, "jr ra", 0x80000000},
    {0x0320F809, 0x80010034, "jalr ra, t9", 0x82000000},
    {0x0320C809, 0x8001003C, "jalr t9, t9", 0x02000000},
    {0x08004000, 0x80010014, "j 0x80010000", 0},
    {0x0C004007, 0x80010004, "jal 0x8001001c", 0x80000000},
    {0x1480FFFE, 0x800100A4, "bne a0, zero, 0x800100a0", 0x11},
    {0x11080002, 0x80010138, "beq t0, t0, 0x80010144", 0x100},
    {0x19000007, 0x80010118, "blez t0, 0x80010138", 0x100},
    {0x1D000005, 0x80010120, "bgtz t0, 0x80010138", 0x100},
    {0x0500000B, 0x80010108, "bltz t0, 0x80010138", 0x100},
    {0x05010009, 0x80010110, "bgez t0, 0x80010138", 0x100},
    {0x05100003, 0x80010128, "bltzal t0, 0x80010138", 0x80000100},
    {0x05110001, 0x80010130, "bgezal t0, 0x80010138", 0x80000100},
};

TEST(CodegenDecode, EveryClassDecodesDisassemblesAndMasks)
{
    for (const DecodeCase &c : k_cases) {
        Insn in;
        // Stops the whole test on a refusal, as the checks below need a filled Insn; their own
        // mismatches let the loop go on.
        ASSERT_TRUE(decode(c.word, in)) << std::hex << c.word;
        EXPECT_EQ(disasm(in, c.pc), c.text) << std::hex << c.word;
        EXPECT_EQ(register_mask(in), c.mask) << c.text;
    }
}

// The three classes overlap: bltzal is a transfer, conditional and a call at once, whereas jr is
// only a transfer.
TEST(CodegenDecode, TransferClassesAndTargets)
{
    struct Case {
        uint32_t word, pc;
        bool transfer, conditional, call;
        // 0 means the word alone fixes no target, as for jr, jalr and the lw. In the last jal row
        // the delay slot at 0x9FFFFFFC supplies the top four bits; taking them from the return
        // address, 0xA0000000, would give 0xAFFFFFFC.
        uint32_t target;
    } const cases[] = {
        {0x08004000, 0x80010014, true, false, false, 0x80010000},
        {0x0C004007, 0x80010004, true, false, true, 0x8001001C},
        {0x0320F809, 0x80010034, true, false, true, 0},
        {0x03E00008, 0x80010000, true, false, false, 0},
        {0x1480FFFE, 0x800100A4, true, true, false, 0x800100A0},
        {0x05100003, 0x80010128, true, true, true, 0x80010138},
        {0x0FFFFFFF, 0x9FFFFFF8, true, false, true, 0x9FFFFFFC}, // jal keeps the delay slot's segment
        {0x8FA80004, 0x80010000, false, false, false, 0},
    };
    for (const Case &c : cases) {
        Insn in;
        ASSERT_TRUE(decode(c.word, in));
        EXPECT_EQ(is_transfer(in.op), c.transfer) << std::hex << c.word;
        EXPECT_EQ(is_conditional(in.op), c.conditional) << std::hex << c.word;
        EXPECT_EQ(is_call(in.op), c.call) << std::hex << c.word;
        // Keeps branch_target from being asked about register jumps and the load.
        if (c.target) {
            EXPECT_EQ(branch_target(in, c.pc), c.target) << std::hex << c.word;
        }
    }
}

// The discovery tests rely on this refusal: analyse must report 0x44000000, also listed here, as
// an instruction it cannot decode.
TEST(CodegenDecode, RefusesWordsOutsideTheSet)
{
    // Several words sit next to accepted ones in k_cases: 0x42000001 differs from rfe only in its
    // function field, and COP0 rs 2 is refused though the same rs on COP2 is cfc2.
    const uint32_t words[] = {
        0x00000001, // SPECIAL function 0x01
        0x00000028, // SPECIAL function 0x28
        0x0000003F, // SPECIAL function 0x3F
        0x04020000, // REGIMM rt 2
        0x42000001, // COP0 TLBR: no TLB on this CPU
        0x40400000, // COP0 rs 2
        0x44000000, // COP1
        0x4C000000, // COP3
        0x49000000, // COP2 condition branch
        0xC4000000, // LWC1
        0xE4000000, // SWC1
        0x70000000, // opcode 0x1C
        0xFC000000, // opcode 0x3F
        0x9C000000, // opcode 0x27 (LWU is not MIPS I)
    };
    for (uint32_t w : words) {
        Insn in;
        EXPECT_FALSE(decode(w, in)) << std::hex << w;
    }
}

} // namespace
