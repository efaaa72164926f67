// The generator's image options end to end: the entries fixture, generated with a text window,
// a named state-restoring routine and detection off, boots on the built-in BIOS. Its call into
// the middle of a function runs through the alias body and stub (generated) or the interpreter,
// with the same marks; only the named routine ends in the restore escape. Clean game text reaches
// a BIOS table body keyed at its address before its generated function.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/builtin_bios.h"
#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "support/guest_variant.h"

namespace {

int g_restore_escapes;

} // namespace

extern "C" void __real_psx_restore_state_escape(void);
extern "C" void __wrap_psx_restore_state_escape(void) {
    ++g_restore_escapes;
    __real_psx_restore_state_escape();
}

namespace {

using guest_variant::Way;

class RoadEntries : public guest_variant::Fixture {};

TEST_P(RoadEntries, InnerEntryAndNamedRestoreRoutineRunAsBuilt) {
    CPUState ctx{};
    g_restore_escapes = 0;
    ASSERT_EQ(psx_guest_host_boot(&ctx, ROAD_ROM, ENTRIES_EXE), 1);
    psx_scheduler_run(&ctx);
    int code = -1;
    ASSERT_EQ(psx_builtin_bios_exit_code(&code), 1);
    EXPECT_EQ(code, 0);
    u32 marks[4];
    std::memcpy(marks, memory_get_ram_ptr() + 0x100000, sizeof marks);
    EXPECT_EQ(marks[0], 8u) << "the inner entry";
    EXPECT_EQ(marks[1], 18u) << "the same function from its entry";
    EXPECT_EQ(marks[2], 0x801FFF00u) << "the stack the reload routine restored";
    EXPECT_EQ(marks[3], 0x600Du);
    // Generated code alone calls the escape, and only for the routine named on the command line.
    EXPECT_EQ(g_restore_escapes, GetParam() == Way::Interpreted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(, RoadEntries, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

int g_table_runs;
void table_body(CPUState *ctx) {
    ++g_table_runs;
    ctx->pc = 0;
}
const PsxDispatchEntry k_keyed_there[] = {{0x00010200u, table_body}};
const PsxDispatchEntry k_rom_only[] = {{0x1FC00000u, table_body}};
// Layouts of their own: the loop remembers what it worked out of a layout by its address.
const PsxBiosDispatchLayout k_layout_keyed_there = {k_keyed_there, 1, 0, 0, 0, 0, 0x30000, 0x43D44, 0x1FC0A500};
const PsxBiosDispatchLayout k_layout_rom_only = {k_rom_only, 1, 0, 0, 0, 0, 0x30000, 0x43D44, 0x1FC0A500};

// Clean game text outside the copy window runs the BIOS table's body when the table has one
// keyed at its address, and the generated function (here the named routine, counted by its
// escape) otherwise; the second dispatch of each finds its route remembered.
TEST(RoadEntriesTable, TheTableAnswersCleanGameTextFirst) {
    const struct {
        const PsxBiosDispatchLayout *layout;
        int table_runs, escapes;
    } cases[] = {{&k_layout_keyed_there, 2, 0}, {&k_layout_rom_only, 0, 2}};
    CPUState ctx{};
    ASSERT_EQ(psx_guest_host_boot(&ctx, ROAD_ROM, ENTRIES_EXE), 1);
    psx_scheduler_run(&ctx); // the game has started and its text is as generated
    for (const auto &c : cases) {
        g_table_runs = g_restore_escapes = 0;
        for (int i = 0; i < 2; ++i) {
            ctx.gpr[31] = 0;
            psx_dispatch_impl(c.layout, &ctx, 0x80010200u, 0);
            EXPECT_EQ(ctx.pc, 0u);
        }
        EXPECT_EQ(g_table_runs, c.table_runs) << std::hex << c.layout->table[0].key;
        EXPECT_EQ(g_restore_escapes, c.escapes) << std::hex << c.layout->table[0].key;
    }
}

int g_hook_claims;
int claim_the_routine(CPUState *, u32 phys) {
    if (phys != 0x00010200u) return 0;
    ++g_hook_claims;
    return 1;
}

// Once the loop has taken the remembered road for a PC it takes it again without its earlier
// tests, but only under the same layout, and a hook switched on or a span set since still has
// its say.
TEST(RoadEntriesTable, ARoadTakenBeforeStillAnswersToTheLayoutTheHooksAndTheSpan) {
    CPUState ctx{};
    ASSERT_EQ(psx_guest_host_boot(&ctx, ROAD_ROM, ENTRIES_EXE), 1);
    psx_scheduler_run(&ctx);
    const u32 fn = 0x80010200u; // the named routine, counted by its escape
    const struct {
        const char *step;
        const PsxBiosDispatchLayout *layout;
        bool hook, span;
        int escapes, table_runs, claims;
    } steps[] = {
        {"the route answers", &k_layout_rom_only, false, false, 1, 0, 0},
        {"the remembered road", &k_layout_rom_only, false, false, 1, 0, 0},
        {"the road taken before", &k_layout_rom_only, false, false, 1, 0, 0},
        {"another layout", &k_layout_keyed_there, false, false, 0, 1, 0},
        {"a hook", &k_layout_rom_only, true, false, 0, 0, 1},
        {"a span", &k_layout_rom_only, false, true, 0, 0, 0},
        {"the road again", &k_layout_rom_only, false, false, 1, 0, 0},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        g_restore_escapes = g_table_runs = g_hook_claims = 0;
        g_psx_bios_hle_hook = st.hook ? claim_the_routine : nullptr;
        if (st.span) dirty_ram_span_set(fn & 0x1FFFFFFFu, (fn & 0x1FFFFFFFu) + 8);
        ctx.gpr[31] = 0;
        psx_dispatch_impl(st.layout, &ctx, fn, 0);
        dirty_ram_span_set(0, 0);
        g_psx_bios_hle_hook = nullptr;
        EXPECT_EQ(g_restore_escapes, st.escapes);
        EXPECT_EQ(g_table_runs, st.table_runs);
        EXPECT_EQ(g_hook_claims, st.claims);
    }
}

// A function on a page that other stores changed compares its code on every dispatch. Once the
// route has answered so, the remembered road makes that compare alone; a word of the function
// changed later (a store into a page already changed takes no note) stops it.
TEST(RoadEntriesText, ACompareAloneDecidesARememberedFunctionOnAChangedPage) {
    CPUState ctx{};
    ASSERT_EQ(psx_guest_host_boot(&ctx, ROAD_ROM, ENTRIES_EXE), 1);
    psx_scheduler_run(&ctx);
    const u32 fn = 0x80010200u; // the named routine: jr ra, nop
    psx_write_word(0x80010180u, 0x12345678u); // the padding before it, on the same page
    g_restore_escapes = 0;
    const struct {
        const char *step;
        int remembered_only, ran;
    } steps[] = {{"the route compares", 0, 1}, {"the compare alone", 1, 1}, {"the function changed", 1, 0}};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        if (st.ran == 0) psx_write_word(fn + 4, 0x24020001u); // the slot's nop becomes addiu v0, zero, 1
        const int before = g_restore_escapes;
        ctx.gpr[31] = 0;
        EXPECT_EQ(st.remembered_only ? dirty_ram_dispatch_remembered(&ctx, fn) : dirty_ram_dispatch(&ctx, fn, 0), st.ran);
        EXPECT_EQ(g_restore_escapes - before, st.ran);
    }
}

// The window given on the command line, not the code's own pages, is the game's text.
TEST(RoadEntriesText, TheTextWindowIsTheOneGiven) {
    const struct {
        u32 pc;
        int in_text;
    } cases[] = {
        {0x80010000u, 1}, {0x0000FFFCu, 0}, {0x8010FFFCu, 1}, {0xA0080000u, 1}, {0x80110000u, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(psx_game_address_in_text(c.pc), c.in_text) << std::hex << c.pc;
}

// A remembered answer stands only while the windows it was given under do: a write of a window
// (here the text's low end moved above the function, whose page then counts as changed code) or
// of the route ends it, and the route is asked again.
TEST(RoadEntriesText, AWindowOrRouteWrittenSinceEndsARememberedAnswer) {
    CPUState ctx{};
    ASSERT_EQ(psx_guest_host_boot(&ctx, ROAD_ROM, ENTRIES_EXE), 1);
    psx_scheduler_run(&ctx);
    const u32 fn = 0x80010200u, saved_lo = g_text_image_lo;
    const PsxGameNativeRoute route = g_psx_game_native_route;
    const struct {
        const char *step;
        void (*change)(void);
        int remembered;
    } steps[] = {
        {"nothing written", nullptr, 1},
        {"the text starts above it", [] { g_text_image_lo = 0x20000u; }, 0},
        {"the text as it was", [] { g_text_image_lo = 0x10000u; }, 0},
        {"nothing written", nullptr, 1},
        {"the same route written again", [] { g_psx_game_native_route = PsxGameNativeRoute{g_psx_game_native_route}; }, 0},
    };
    ctx.gpr[31] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, fn, 0), 1);
    ASSERT_EQ(g_text_image_lo, 0x10000u);
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        if (st.change) st.change();
        ctx.gpr[31] = 0;
        EXPECT_EQ(dirty_ram_dispatch_remembered(&ctx, fn), st.remembered);
        ctx.gpr[31] = 0;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, fn, 0), 1) << "the whole road runs it, natively or not";
    }
    g_text_image_lo = saved_lo;
    g_psx_game_native_route = route;
}

// The dispatch loop runs remembered entries one after another without their lockstep notes
// while nothing asks for them; a pass that opens a lockstep window or arms a function segment
// ends the run where the loop would have seen it: the segment's exit is noted at that pass's
// end, and with a window open the entries after it are noted on their way in.
std::vector<std::pair<char, u32>> g_ls_calls; // 'e'nter or e'x'it, and the PC
} // namespace

extern "C" void __real_ls_func_enter(u32 pc, int native);
extern "C" void __wrap_ls_func_enter(u32 pc, int native) {
    g_ls_calls.push_back({'e', pc});
    __real_ls_func_enter(pc, native);
}
extern "C" void __real_ls_func_exit(u32 pc, CPUState *ctx, int ran);
extern "C" void __wrap_ls_func_exit(u32 pc, CPUState *ctx, int ran) {
    g_ls_calls.push_back({'x', pc});
    __real_ls_func_exit(pc, ctx, ran);
}

namespace {

constexpr u32 k_chain_a = 0x80020000u, k_chain_b = 0x80020010u, k_chain_c = 0x80020020u, k_chain_end = 0x80020030u;
int (*g_real_route)(u32, u32 *, PsxGameBody *, const u32 **, u32 *);
void (*g_in_a)(void); // what the first entry's body does besides going on

u32 g_a_ends_with; // the `plain` the first entry's body ends with, as a generated function's plain commit leaves it
u64 g_a_quiet;      // and the slicing quiet value it ends with
void chain_a(CPUState *ctx) {
    if (g_in_a) g_in_a();
    ctx->pc = k_chain_b;
    g_psx_exit_plain = g_a_ends_with;
    g_psx_exit_quiet = g_a_quiet;
}
void chain_b(CPUState *ctx);
bool g_b_ends_idle; // the second entry's body ends as a generated function whose last edge took the idle exit
bool g_b_starts = true; // the second entry's body starts as a generated function does
u32 g_b_started, g_b_inner_started; // what it started from, and a function it would call straight away
u64 g_b_quiet;                       // the quiet value it started from
void chain_c(CPUState *ctx);
void chain_b(CPUState *ctx) {
    if (g_b_starts) g_b_started = psx_cyc_gen_plain_entry_q(chain_b, &g_b_quiet);
    u64 inner_quiet;
    g_b_inner_started = psx_cyc_gen_plain_entry_q(chain_c, &inner_quiet);
    ctx->pc = k_chain_c;
    if (g_b_ends_idle) g_psx_exit_plain = 3;
}
void chain_c(CPUState *ctx) { ctx->pc = k_chain_end; }

int chain_route(u32 pc, u32 *resume_pc, PsxGameBody *body, const u32 **ranges, u32 *range_count) {
    const PsxGameBody b = pc == k_chain_a ? chain_a : pc == k_chain_b ? chain_b : pc == k_chain_c ? chain_c : nullptr;
    if (!b) return g_real_route(pc, resume_pc, body, ranges, range_count);
    *resume_pc = 0;
    *body = b;
    *ranges = nullptr;
    *range_count = 0;
    return 2;
}

// The entries fixture run to its end, with the chain's three bodies in the route.
class RoadEntriesChain : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(psx_guest_host_boot(&ctx, ROAD_ROM, ENTRIES_EXE), 1);
        psx_scheduler_run(&ctx);
        g_real_route = g_psx_game_native_route;
        g_psx_game_native_route = chain_route;
        g_in_a = nullptr;
        g_b_ends_idle = false;
        g_a_ends_with = 0;
        g_a_quiet = 0;
        g_b_starts = true;
        slicing = g_psx_precise_slice;
    }
    void TearDown() override {
        g_in_a = nullptr;
        g_b_ends_idle = false;
        g_a_ends_with = 0;
        g_a_quiet = 0;
        g_b_starts = true;
        g_psx_precise_slice = slicing;
        g_psx_entry_body = nullptr;
        if (g_real_route) g_psx_game_native_route = g_real_route;
    }
    CPUState ctx{};
    decltype(g_psx_precise_slice + 0) slicing = 0;
};

TEST_F(RoadEntriesChain, APassThatAsksForLockstepNotesEndsTheRunOfRememberedEntries) {
    const auto run = [&] {
        g_ls_calls.clear();
        ctx.gpr[29] = 0x801FFF00u;
        psx_dispatch_impl(&k_layout_rom_only, &ctx, k_chain_a, k_chain_end);
        EXPECT_EQ(ctx.pc, 0u);
    };
    // the route answers, then the loop's step takes the remembered road and vets it
    run();
    run();
    const struct {
        const char *step;
        void (*in_a)(void);
        std::vector<std::pair<char, u32>> calls;
    } steps[] = {
        {"nothing asks", nullptr, {}},
        {"a window opens", [] { g_ls_window_open = 1; }, {{'e', k_chain_b}, {'e', k_chain_c}}},
        {"a segment is armed", [] { g_ls_fn_armed = 1; }, {{'x', k_chain_a}}},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        g_in_a = st.in_a;
        run();
        g_ls_window_open = 0;
        g_ls_fn_armed = 0;
        EXPECT_EQ(g_ls_calls, st.calls);
    }
}

// A body that ends with the interrupt check's idle exit leaves the next entry's check to take
// that exit again from the save-state request and the maintenance count alone: the counts are
// those of the whole check.
TEST_F(RoadEntriesChain, TheIdleExitABodyEndedWithCountsAsTheEntryCheck) {
    struct Counts {
        u64 entry, sr, none, again;
        u32 maintenance;
        bool operator==(const Counts &) const = default;
    };
    const auto run = [&](bool b_idle) {
        g_b_ends_idle = b_idle;
        psx_irq_path_fold();
        const Counts before{s_irq_path_entry, s_irq_path_fast_sr, s_irq_path_fast_none, 0, s_fast_maintenance};
        ctx.gpr[29] = 0x801FFF00u;
        psx_dispatch_impl(&k_layout_rom_only, &ctx, k_chain_a, k_chain_end);
        const u64 again = psx_irq_path_again();
        psx_irq_path_fold();
        return Counts{s_irq_path_entry - before.entry, s_irq_path_fast_sr - before.sr, s_irq_path_fast_none - before.none,
                      again, s_fast_maintenance - before.maintenance};
    };
    run(false); // the route answers, then the loop's step vets the road
    run(false);
    const Counts marked = run(true), whole = run(false); // a mark left behind would show in the second
    EXPECT_EQ(whole.again, 0u);
    EXPECT_EQ(marked.again, 1u) << "the third entry took the exit from the mark";
    EXPECT_EQ((Counts{marked.entry, marked.sr, marked.none, 0, marked.maintenance}), whole);
    EXPECT_GT(whole.none, 0u);
}

// A body that ended with a plain commit hands the next one the gate's answer it ended with, as
// far as the entry check between leaves it: with the idle exit's mark where that check's exit
// was the idle one, without it where an interrupt blocked by SR was pending, nothing where the
// body before did not end plain. What was handed to a body that does not take it goes to no
// other: outside generated code the gate is shut, so that only what was handed answers 1 or 3.
TEST_F(RoadEntriesChain, ABodyStartsFromThePlainTheOneBeforeEndedWith) {
    const u32 stat = i_stat, mask = i_mask, sr = ctx.cop0[PSX_COP0_SR];
    const auto run = [&](u32 a_ends_with) {
        g_a_ends_with = a_ends_with;
        g_b_started = g_b_inner_started = 99;
        ctx.gpr[29] = 0x801FFF00u;
        psx_dispatch_impl(&k_layout_rom_only, &ctx, k_chain_a, k_chain_end);
        EXPECT_EQ(ctx.pc, 0u);
    };
    run(0); // the route answers, then the loop's step vets the road
    run(0);
    const struct {
        const char *what;
        u32 a_ends_with;
        bool blocked, b_starts;
        u32 b_started, inner;
    } cases[] = {
        {"the first body ends plain", 1, false, true, 3, 0},
        {"with the idle exit's mark", 3, false, true, 3, 0},
        {"not plain", 0, false, true, 0, 0},
        {"an interrupt blocked by SR pending", 1, true, true, 1, 0},
        {"the second body does not take it", 1, false, false, 99, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_b_starts = c.b_starts;
        if (c.blocked) {
            i_mask = 1u;
            i_stat = 1u;
            ctx.cop0[PSX_COP0_SR] = sr & ~1u;
        }
        run(c.a_ends_with);
        i_stat = stat, i_mask = mask, ctx.cop0[PSX_COP0_SR] = sr;
        EXPECT_EQ(g_b_started, c.b_started);
        EXPECT_EQ(g_b_inner_started, c.inner);
    }
}

// With the plain goes the slicing quiet value the body before ended with: what it was worked out
// from has not changed since. Nothing is handed where that body did not end plain, and without
// slicing a body starts from "no slice is due" whatever was handed.
TEST_F(RoadEntriesChain, ABodyStartsFromTheQuietValueTheOneBeforeEndedWith) {
    const auto run = [&](u32 a_ends_with, u64 a_quiet) {
        g_a_ends_with = a_ends_with;
        g_a_quiet = a_quiet;
        g_b_quiet = 99;
        ctx.gpr[29] = 0x801FFF00u;
        psx_dispatch_impl(&k_layout_rom_only, &ctx, k_chain_a, k_chain_end);
        EXPECT_EQ(ctx.pc, 0u);
    };
    run(0, 0); // the route answers, then the loop's step vets the road
    run(0, 0);
    const struct {
        const char *what;
        int slicing;
        u32 a_ends_with;
        u64 b_quiet;
    } cases[] = {
        {"slicing, the first body ends plain", 1, 1, 12345},
        {"slicing, not plain", 1, 0, 0},
        {"no slicing", 0, 1, ~(u64)0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_psx_precise_slice = c.slicing;
        run(c.a_ends_with, 12345);
        g_psx_precise_slice = slicing;
        EXPECT_EQ(g_b_quiet, c.b_quiet);
    }
}

} // namespace
