// What the interpreter reports to, and takes from, the mods and precise geometry tracking: the
// instruction and memory-address hooks, the immediate-operand patch, the draw-distance clamp and
// the five tracking reports, each with the arguments the instruction produced. The neighbours are
// recording fakes defined here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/patch_sites.h"
#include "cpu_state.h"
#include "cycles_internal.h"
#include "gte.h"
#include "mods.h"
#include "fakes/mips_encode.h"

namespace {

struct Call {
    std::string what;
    u32 a, b, c, d;
    bool operator==(const Call &o) const { return what == o.what && a == o.a && b == o.b && c == o.c && d == o.d; }
};
std::ostream &operator<<(std::ostream &os, const Call &c) {
    return os << c.what << std::hex << "(" << c.a << ", " << c.b << ", " << c.c << ", " << c.d << ")";
}
std::vector<Call> g_calls;
u32 g_address_shift;       // the memory-address hook moves every access by this much
u32 g_patch_pc, g_patch_to; // the immediate patch replaces the word at this PC
PSXDrawDistanceClampSite g_site;
std::vector<u32> g_hooked; // sorted; empty: every word is hooked
int g_in_text = 1;

} // namespace

int g_pgxp_active;
int g_psx_mod_instruction_hooks;
u32 g_psx_mod_instruction_hook_pages[0x20000 / 32];
int g_psx_draw_distance_clamp_live;
int g_psx_mod_immediate_live;

extern "C" {
void psx_pgxp_load(CPUState *, u32 insn, u32 addr, u32 v) { g_calls.push_back({"load", insn, addr, v, 0}); }
void psx_pgxp_store(CPUState *, u32 insn, u32 addr, u32 v) { g_calls.push_back({"store", insn, addr, v, 0}); }
void psx_pgxp_alu(CPUState *, u32 insn, u32 r, u32 a, u32 b) { g_calls.push_back({"alu", insn, r, a, b}); }
void psx_pgxp_muldiv(CPUState *, u32 insn, u32 hi, u32 lo, u32, u32) { g_calls.push_back({"muldiv", insn, hi, lo, 0}); }
void psx_pgxp_cop2(CPUState *, u32 insn, u32 v, u32 addr) { g_calls.push_back({"cop2", insn, v, addr, 0}); }
void psx_mod_instruction(CPUState *, u32 pc, u32 insn) { g_calls.push_back({"insn", pc, insn, 0, 0}); }
u32 psx_mod_instruction_hook_from(u32 pc, u32 last) {
    if (g_hooked.empty()) return pc; // a hook at every word
    for (const u32 at : g_hooked)
        if (at >= pc && at <= last) return at;
    return 0xFFFFFFFFu;
}
u32 psx_mod_memory_address(CPUState *, u32 pc, u32 insn, u32 addr) {
    g_calls.push_back({"addr", pc, insn, addr, 0});
    return addr + g_address_shift;
}
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 insn) {
    return (pc & 0x1FFFFFFFu) == g_site.address && insn == g_site.expected ? &g_site : nullptr;
}
u32 psx_mod_immediate_patch(u32 pc, u32 insn) { return pc == g_patch_pc ? g_patch_to : insn; }
int psx_mod_immediate_select(u32) { return 0; } // the overlay callback table and the save-state scope read it
int psx_game_address_in_text(u32) { return g_in_text; }
int psx_game_is_function_entry(u32) { return 0; }
int psx_game_text_native_ok(u32) { return 0; }
int psx_game_text_native_ok_full(u32) { return 0; }
int psx_dispatch_game_compiled(CPUState *, u32) { return 0; }
u32 psx_game_codegen_hash(void) { return PSX_NO_GAME_CODEGEN_HASH; }
}

namespace {

using namespace mips_encode;

constexpr u32 kCode = 0x80030000u, kData = 0x80040000u;
enum : u32 { A0 = 4, T0 = 8, T1 = 9, T2 = 10 };

class InterpHooks : public ::testing::Test {
protected:
    void SetUp() override {
        psx_guest_time_test_support_reset();
        dirty_ram_reset_for_memory_init();
        dirty_ram_ld_delay_discard();
        g_psx_icache_active = 0;
        psx_cpu_prepare(&ctx);
        ram = memory_get_ram_ptr();
        std::memset(ram + 0x30000, 0, 0x20000);
        g_calls.clear();
        g_address_shift = 0;
        g_patch_pc = g_patch_to = 0;
        g_site = {};
        g_in_text = 1;
        g_pgxp_active = g_psx_mod_instruction_hooks = g_psx_draw_distance_clamp_live = g_psx_mod_immediate_live = 0;
        hook_at({});
    }
    void TearDown() override {
        g_pgxp_active = g_psx_mod_instruction_hooks = g_psx_draw_distance_clamp_live = g_psx_mod_immediate_live = 0;
        hook_at({});
    }
    static void hook_at(std::vector<u32> at) {
        g_hooked = std::move(at);
        std::memset(g_psx_mod_instruction_hook_pages, 0, sizeof g_psx_mod_instruction_hook_pages);
        for (const u32 a : g_hooked) {
            const u32 page = (a & 0x1FFFFFFFu) >> 12;
            g_psx_mod_instruction_hook_pages[page >> 5] |= 1u << (page & 31);
        }
    }
    void put(u32 addr, u32 v) { std::memcpy(ram + (addr & 0x1FFFFFu), &v, 4); }
    u32 word(u32 addr) const {
        u32 v;
        std::memcpy(&v, ram + (addr & 0x1FFFFFu), 4);
        return v;
    }
    void step(u32 pc, u32 insn) {
        put(pc, insn);
        u32 next = pc + 4;
        exec_one_fetched(&ctx, pc, fetch_word(pc), &next);
    }
    CPUState ctx{};
    u8 *ram = nullptr;
};

TEST_F(InterpHooks, TrackingSeesEveryResultWhileActive) {
    ctx.gpr[A0] = kData;
    put(kData, 0x00050003u);
    g_pgxp_active = 1;
    step(kCode, ADDIU(T0, 0, 7));
    step(kCode + 4, LW(T1, A0, 0));
    step(kCode + 8, ADDU(T2, T0, T1));
    step(kCode + 12, MULTU(T0, T0));
    step(kCode + 16, SH(T1, A0, 6));
    step(kCode + 20, MTC2(T0, 12));
    const std::vector<Call> want = {
        {"alu", ADDIU(T0, 0, 7), 7, 0, 7},
        {"load", LW(T1, A0, 0), kData, 0x00050003u, 0},
        {"alu", ADDU(T2, T0, T1), 0x0005000Au, 7, 0x00050003u},
        {"muldiv", MULTU(T0, T0), 0, 49, 0},
        {"store", SH(T1, A0, 6), kData + 6, 0x0003u, 0},
        {"cop2", MTC2(T0, 12), 7, 0, 0},
    };
    EXPECT_EQ(g_calls, want);

    // Off: nothing is reported, and the instructions still run.
    g_calls.clear();
    g_pgxp_active = 0;
    step(kCode + 24, ADDIU(T0, 0, 9));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ctx.gpr[T0], 9u);
}

TEST_F(InterpHooks, ModHooksSeeTheWordAsFetchedAndMoveTheAccess) {
    ctx.gpr[A0] = kData;
    put(kData, 0x11u);
    put(kData + 8, 0x22u);
    g_psx_mod_instruction_hooks = 1;
    g_psx_mod_immediate_live = 1;
    g_address_shift = 8;
    // The patch turns the load's offset into 4; the hooks still see the word as fetched, and the
    // address hook moves the access a further 8 bytes.
    g_patch_pc = kCode;
    g_patch_to = LW(T1, A0, 0);
    step(kCode, LW(T1, A0, 0x40));
    EXPECT_EQ(ctx.gpr[T1], 0x22u);
    const std::vector<Call> want = {
        {"insn", kCode, LW(T1, A0, 0x40), 0, 0},
        {"addr", kCode, LW(T1, A0, 0x40), kData, 0},
    };
    EXPECT_EQ(g_calls, want);
}

// Runs of plain words go on while instruction hooks are installed, and stop short of each one:
// a plain word, the delay slot of a branch, and a slot that is the next page's first word.
TEST_F(InterpHooks, RunsOfDirtyCodeStopForEveryInstructionHookAhead) {
    constexpr u32 kBase = 0x800A0FE0u, kRet = 0x800A2000u;
    const std::vector<u32> prog = {
        ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), // the third hooked
        BEQ(0, 0, 3),     ADDIU(T1, T1, 1),                   // its slot hooked; to the page's last word
        NOP,              NOP,
        BEQ(0, 0, 4),                                          // at 0x...FFC: its slot is the next page's first
        ADDIU(T2, T2, 1), NOP, NOP, NOP,
        JR(31),           NOP};
    for (size_t i = 0; i < prog.size(); ++i) put(kBase + 4 * static_cast<u32>(i), prog[i]);
    const std::vector<u32> hooked = {kBase + 8, kBase + 16, kBase + 32};
    hook_at(hooked);
    g_psx_mod_instruction_hooks = 3;
    g_in_text = 0; // code written outside the game's text runs in runs
    ctx.gpr[31] = kRet;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kBase, kRet), 1);
    EXPECT_EQ(ctx.pc, kRet);
    EXPECT_EQ(ctx.gpr[T0], 3u);
    EXPECT_EQ(ctx.gpr[T1], 1u);
    EXPECT_EQ(ctx.gpr[T2], 1u);
    std::vector<u32> seen, others;
    for (const Call &c : g_calls)
        if (c.what == "insn")
            (std::count(hooked.begin(), hooked.end(), c.a) ? seen : others).push_back(c.a);
    EXPECT_EQ(seen, hooked);
    // the words far from a hook ran in runs, which report nothing
    EXPECT_EQ(std::count(others.begin(), others.end(), kBase), 0);
    EXPECT_EQ(std::count(others.begin(), others.end(), kBase + 48), 0);
}

TEST_F(InterpHooks, DrawDistanceClampOnlyForItsSiteInTheGameText) {
    const struct {
        const char *name;
        u32 pc, insn;
        int in_text;
        u32 want;
    } cases[] = {
        {"clamped through the KUSEG alias", kCode & 0x1FFFFFFFu, ADDU(T2, T1, 0), 1, 100},
        {"another word at the site", kCode, ADDIU(T2, T1, 0), 1, 5000},
        {"outside the game's text", kCode, ADDU(T2, T1, 0), 0, 5000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_psx_draw_distance_clamp_live = 1;
        g_site = {kCode & 0x1FFFFFFFu, ADDU(T2, T1, 0), T1, 100};
        g_in_text = c.in_text;
        ctx.gpr[T1] = 5000;
        step(c.pc, c.insn);
        EXPECT_EQ(ctx.gpr[T2], c.want);
    }
    // Compared as signed: a negative value is below the maximum.
    SetUp();
    g_psx_draw_distance_clamp_live = 1;
    g_site = {kCode & 0x1FFFFFFFu, ADDU(T2, T1, 0), T1, 100};
    ctx.gpr[T1] = 0xFFFFFFF0u;
    step(kCode, ADDU(T2, T1, 0));
    EXPECT_EQ(ctx.gpr[T2], 0xFFFFFFF0u);
}

} // namespace
