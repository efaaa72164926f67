// The checked BIOS form on a fixture ROM: unaligned word and halfword accesses stop with the
// unaligned-access report, ADD, ADDI and SUB stop on overflow, SYSCALL passes v0 to the runtime,
// and the aligned, non-overflowing cases run as the plain form does. The same instruction words
// interpreted from RAM enter the exception vector on an address error and wrap on overflow.
#include <gtest/gtest.h>

#include <cstring>

#include "core/interpreter.h"
#include "core/memory.h"
#include "cpu_state.h"

extern "C" {
void CheckedFx_func_1FC00000(CPUState *ctx); // lw v0, 0(a0)
void CheckedFx_func_1FC00010(CPUState *ctx); // lh v0, 0(a0)
void CheckedFx_func_1FC00020(CPUState *ctx); // sw a1, 0(a0)
void CheckedFx_func_1FC00030(CPUState *ctx); // sh a1, 0(a0)
void CheckedFx_func_1FC00040(CPUState *ctx); // add v0, a0, a1
void CheckedFx_func_1FC00050(CPUState *ctx); // addi v0, a0, 0x7FFF
void CheckedFx_func_1FC00060(CPUState *ctx); // sub v0, a0, a1
void CheckedFx_func_1FC00070(CPUState *ctx); // li v0, 0x1234; syscall
void CheckedFx_func_1FC00080(CPUState *ctx); // lhu v0, 0(a0)

// The system call service, watched: the checked form passes v0 as the unused second argument.
int __real_psx_syscall(CPUState *ctx, u32 unused);
u32 g_syscall_arg = 0xFFFFFFFFu;
int __wrap_psx_syscall(CPUState *ctx, u32 unused) {
    g_syscall_arg = unused;
    return __real_psx_syscall(ctx, unused);
}
}

namespace {

using Body = void (*)(CPUState *);

class CheckedForm : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        psx_write_word(0x80000100u, 0x8899AABBu);
    }
    void call(Body f, u32 a0, u32 a1) {
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[31] = 0x80001000u;
        ctx.pc = 0;
        f(&ctx);
    }
    CPUState ctx;
};

TEST_F(CheckedForm, AlignedAccessesAndInRangeArithmeticRunAsPlainCode) {
    const struct {
        Body f;
        u32 a0, a1, v0;
    } cases[] = {
        {CheckedFx_func_1FC00000, 0x80000100u, 0, 0x8899AABBu},
        {CheckedFx_func_1FC00010, 0x80000102u, 0, 0xFFFF8899u},
        {CheckedFx_func_1FC00080, 0x80000102u, 0, 0x00008899u},
        {CheckedFx_func_1FC00040, 5, 0xFFFFFFFDu, 2},
        {CheckedFx_func_1FC00040, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
        {CheckedFx_func_1FC00050, 0x7FFF8000u, 0, 0x7FFFFFFFu},
        {CheckedFx_func_1FC00060, 0x80000001u, 1, 0x80000000u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a0);
        call(c.f, c.a0, c.a1);
        EXPECT_EQ(ctx.gpr[2], c.v0);
        EXPECT_EQ(ctx.pc, 0x80001000u) << "left through its return";
    }
    call(CheckedFx_func_1FC00020, 0x80000104u, 0x01020304u);
    EXPECT_EQ(psx_read_word(0x80000104u), 0x01020304u);
    call(CheckedFx_func_1FC00030, 0x8000010Au, 0xFFFF5566u);
    EXPECT_EQ(psx_read_word(0x80000108u) >> 16, 0x5566u);
}

TEST_F(CheckedForm, UnalignedAccessesAndOverflowStopTheRun) {
    const struct {
        Body f;
        u32 a0, a1;
        const char *message;
    } cases[] = {
        {CheckedFx_func_1FC00000, 0x80000102u, 0, "ADEL: addr=0x80000102 PC=0xBFC00000"},
        {CheckedFx_func_1FC00000, 0x80000101u, 0, "ADEL: addr=0x80000101 PC=0xBFC00000"},
        {CheckedFx_func_1FC00010, 0x80000101u, 0, "ADEL: addr=0x80000101 PC=0xBFC00010"},
        {CheckedFx_func_1FC00080, 0x80000103u, 0, "ADEL: addr=0x80000103 PC=0xBFC00080"},
        {CheckedFx_func_1FC00020, 0x80000106u, 0, "ADEL: addr=0x80000106 PC=0xBFC00020"},
        {CheckedFx_func_1FC00030, 0x80000105u, 0, "ADEL: addr=0x80000105 PC=0xBFC00030"},
        {CheckedFx_func_1FC00040, 0x7FFFFFFFu, 1, "OVERFLOW @ PC=0xBFC00040"},
        {CheckedFx_func_1FC00040, 0x80000000u, 0xFFFFFFFFu, "OVERFLOW @ PC=0xBFC00040"},
        {CheckedFx_func_1FC00050, 0x7FFF8001u, 0, "OVERFLOW @ PC=0xBFC00050"},
        {CheckedFx_func_1FC00060, 0x80000000u, 1, "OVERFLOW @ PC=0xBFC00060"},
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(call(c.f, c.a0, c.a1), ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(CheckedForm, SyscallPassesV0AndContinuesAfterACriticalSectionCall) {
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    call(CheckedFx_func_1FC00070, 1, 0); // a0 = 1: enter critical section
    EXPECT_EQ(g_syscall_arg, 0x1234u);
    EXPECT_EQ(ctx.gpr[2], 1u) << "interrupts were on";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400u);
    EXPECT_EQ(ctx.pc, 0x80001000u);
}

// The same words in RAM, one instruction at a time through the interpreter.
TEST_F(CheckedForm, InterpretedCodeEntersTheVectorAndWraps) {
    const struct {
        u32 word, a0, a1;
        u32 code; // exception code, or 0 for none
        u32 v0;
    } cases[] = {
        {0x8C820000u, 0x80000102u, 0, 4, 0},          // lw v0, 0(a0)
        {0x84820000u, 0x80000101u, 0, 4, 0},          // lh v0, 0(a0)
        {0xAC850000u, 0x80000106u, 0, 5, 0},          // sw a1, 0(a0)
        {0x00851020u, 0x7FFFFFFFu, 1, 0, 0x80000000u}, // add v0, a0, a1
        {0x00851022u, 0x80000000u, 1, 0, 0x7FFFFFFFu}, // sub v0, a0, a1
    };
    const u32 pc = 0x80000200u;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        psx_write_word(pc, c.word);
        ctx.gpr[4] = c.a0;
        ctx.gpr[5] = c.a1;
        u32 next = 0;
        const int r = exec_one_fetched(&ctx, pc, c.word, &next);
        if (c.code) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(ctx.pc, 0x80000080u);
            EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, c.code);
            EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], pc);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(ctx.gpr[2], c.v0);
        }
    }
}

} // namespace
