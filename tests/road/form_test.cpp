// The generated form on the road, with a hand-written assembly program: BIOS calls through the
// A0/B0 stubs that the built-in back end installs, the critical-section system calls, nested guest
// calls made by runtime code from inside an interrupt check (a normal return, a return with another
// stack pointer, a broken contract whose bail is flattened at the top), and a lobby request raised
// from inside generated code. This binary supplies the exception-delivery entry points itself, so
// its interrupt check can act at chosen call edges.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "../../tools/psxexe/psxexe.h"
#include "core/bios.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/tty.h"
#include "guest_host.h"

namespace {

struct Symbols {
    u32 probe_plain, probe_moves_sp, probe_bail, probe_lobby;
    u32 callee_plain, callee_moves_sp, callee_bails, nest_ret;
};
Symbols g_sym;
bool g_lobby_on;

// The runtime code's nested call: ra = nest_ret, and the caller's ra and sp put back afterwards.
void nested(CPUState *ctx, u32 callee) {
    const u32 ra = ctx->gpr[31], sp = ctx->gpr[29];
    ctx->gpr[31] = g_sym.nest_ret;
    psx_dispatch_call(ctx, callee, g_sym.nest_ret);
    ctx->gpr[31] = ra;
    ctx->gpr[29] = sp;
}

u32 mark(u32 off) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + 0x100000 + off, 4);
    return v;
}

} // namespace

// The check at the edge into a probe function runs that probe's action: the link wraps every
// call of psx_check_interrupts_at made from outside the delivery unit, which then has nothing to do.
extern "C" {
void __wrap_psx_check_interrupts_at(CPUState *ctx, u32 resume_pc) {
    if (resume_pc == 0) return;
    if (resume_pc == g_sym.probe_plain) nested(ctx, g_sym.callee_plain);
    else if (resume_pc == g_sym.probe_moves_sp) nested(ctx, g_sym.callee_moves_sp);
    else if (resume_pc == g_sym.probe_bail) nested(ctx, g_sym.callee_bails);
    else if (resume_pc == g_sym.probe_lobby && g_lobby_on) psx_request_return_to_lobby();
}
}

namespace {

class Form : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ifstream f(FORM_ELF, std::ios::binary);
        const std::vector<u8> elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const struct {
            const char *name;
            u32 *out;
        } want[] = {
            {"probe_plain", &g_sym.probe_plain},       {"probe_moves_sp", &g_sym.probe_moves_sp},
            {"probe_bail", &g_sym.probe_bail},         {"probe_lobby", &g_sym.probe_lobby},
            {"callee_plain", &g_sym.callee_plain},     {"callee_moves_sp", &g_sym.callee_moves_sp},
            {"callee_bails", &g_sym.callee_bails},     {"nest_ret", &g_sym.nest_ret},
        };
        for (const auto &w : want)
            ASSERT_TRUE(Velkaroth::psxexe::find_elf_symbol(elf, w.name, *w.out)) << w.name;
    }

    // Every edge must reach the wrapped check, so its quick exits stay off for the run.
    static constexpr u32 kEveryCheck = 0x80000000u;
    void SetUp() override { g_psx_irq_quick_off |= kEveryCheck; }
    void TearDown() override { g_psx_irq_quick_off &= ~kEveryCheck; }

    void run(bool lobby) {
        psx_guest_time_test_support_reset();
        g_lobby_on = lobby;
        psx_clear_return_to_lobby();
        g_psx_bail_first = g_psx_bail_flattened = g_psx_bail_resolved = 0;
        ASSERT_EQ(psx_guest_host_boot(&ctx, ROAD_ROM, FORM_EXE), 1);
        psx_scheduler_run(&ctx);
    }

    std::string tty() {
        static u8 buf[4096];
        u64 total = 0;
        const u64 n = psx_guest_tty_snapshot(buf, sizeof buf, &total);
        return std::string(reinterpret_cast<char *>(buf), n);
    }

    CPUState ctx;
};

TEST_F(Form, BiosCallsAndNestedCallsRunToExit) {
    run(false);
    int code = -1;
    ASSERT_EQ(psx_builtin_bios_exit_code(&code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tty(), "AB");
    EXPECT_EQ(mark(16), 0x600Du);

    // The stubs the BIOS installed, in the lui/addiu/jr form, and the vector pair, each leading
    // into the kernel it copied to low RAM.
    const struct {
        u32 at, lui, addiu, jr;
    } words[] = {
        {0xA0, 0x3C080000u, 0x25080000u, 0x01000008u},
        {0xB0, 0x3C080000u, 0x25080000u, 0x01000008u},
        {0xC0, 0x3C080000u, 0x25080000u, 0x01000008u},
        {0x80, 0x3C1A0000u, 0x275A0000u, 0x03400008u},
    };
    for (const auto &w : words) {
        SCOPED_TRACE(w.at);
        const u32 w0 = psx_read_word(w.at), w1 = psx_read_word(w.at + 4);
        EXPECT_EQ(w0 & 0xFFFF0000u, w.lui);
        EXPECT_EQ(w1 & 0xFFFF0000u, w.addiu);
        EXPECT_EQ(psx_read_word(w.at + 8), w.jr);
        EXPECT_EQ(psx_read_word(w.at + 12), 0u);
        const u32 target = ((w0 << 16) + static_cast<u32>(static_cast<i32>(static_cast<i16>(w1 & 0xFFFF)))) & 0x1FFFFFFFu;
        EXPECT_GE(target, psx_bios_image.kbless_ram_lo);
        EXPECT_LT(target, psx_bios_image.kbless_ram_hi);
    }

    // SYSCALL 1 twice, then 2.
    EXPECT_EQ(mark(0), 1u);
    EXPECT_EQ(mark(4), 0u);
    EXPECT_EQ(mark(8) & 0x401u, 0x401u);

    // Nested calls from runtime code: the plain one ran once; the one that came back with another
    // stack kept running at its return address until the stack was right; the broken one raised
    // a bail that the top-level loop flattened; the program's stack survived all three.
    EXPECT_EQ(mark(32), 1u);
    EXPECT_EQ(mark(36), 1u);
    EXPECT_EQ(mark(40), 0xBA11u);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(mark(12), 0x801FFF00u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Form, LobbyRequestFromGeneratedCodeLeavesTheScheduler) {
    run(true);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(psx_builtin_bios_exit_code(nullptr), 0) << "the program went on after the request";
    EXPECT_EQ(mark(16), 0u);
    EXPECT_EQ(mark(12), 0x801FFF00u) << "the edge before the request ran";
    // The escape put the abandoned frames' bookkeeping back.
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_in_scheduler_run, 0);
    psx_clear_return_to_lobby();
}

} // namespace
