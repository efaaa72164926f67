// Runs the generated units of the flow fixture against the recording stand-in runtime: guest
// calls leave through the dispatcher and come back through resume labels, delay slots see the
// old operands, every label resumes, fall-through calls the next function directly only when
// its text is native, internal edges never leave a stale ctx->pc, and the lookups reject aliases.
#include "psx_generated.h"
#include "run_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace run_machine;

namespace {

constexpr u32 k_host_return = 0x80001000; // no record: the test's "return to the host"
#if defined(CODEGEN_PIECES)
constexpr bool k_pieces = true; // the units' functions are written as chains of pieces
#else
constexpr bool k_pieces = false;
#endif

class RunFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset(ctx);
        std::string err;
        ASSERT_TRUE(load(std::string(CODEGEN_FIXTURE_DIR) + "/flow.elf", err)) << err;
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = k_host_return;
    }

    // A minimal dispatch loop: returns the PCs dispatched after the first one.
    std::vector<u32> run(u32 pc)
    {
        std::vector<u32> trace;
        for (int guard = 0; pc != k_host_return && guard < 100; ++guard) {
            if (!psx_dispatch_game_compiled(&ctx, pc)) {
                ADD_FAILURE() << "no generated code for " << std::hex << pc;
                break;
            }
            pc = ctx.pc;
            trace.push_back(pc);
        }
        return trace;
    }

    std::vector<u32> addresses(Kind k) const
    {
        std::vector<u32> v;
        for (const Event &e : g_events)
            if (e.kind == k)
                v.push_back(e.addr);
        return v;
    }

    CPUState ctx{};
};

TEST_F(RunFlow, CallsReturnThroughResumeLabels)
{
    ctx.gpr[4] = 5;
    const std::vector<u32> trace = run(0x8001001C);
    // jal leaf; jalr ra, t9; then jalr t9, t9 jumps to the old t9 (leaf) with the return
    // address in t9, so leaf returns to the previous ra and the second jalr t9, t9 goes on.
    const std::vector<u32> want = {0x80010050, 0x8001002C, 0x80010050, 0x8001003C,
                                   0x80010050, 0x8001003C, 0x80010044, k_host_return};
    EXPECT_EQ(trace, want);
    EXPECT_EQ(ctx.gpr[2], 6u);
    EXPECT_EQ(ctx.gpr[25], 0x80010044u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(RunFlow, DelaySlotRewritingTheBranchRegister)
{
    ctx.gpr[4] = 3;
    run(0x8001009C);
    EXPECT_EQ(ctx.gpr[2], 4u) << "the loop branch must test a0 before its delay slot decrements it";
    EXPECT_EQ(ctx.gpr[4], 0xFFFFFFFFu);
}

// The jump through the table leaves for its label and comes back through the resume switch; where
// the runtime lets it stay inside, it goes there at once, after the check at the label (a body
// written as a chain of pieces always leaves).
TEST_F(RunFlow, JumpTableReentersThroughItsLabel)
{
    struct Case {
        u32 a0, v0, label;
    } const cases[] = {{0, 10, 0x8001007C}, {1, 11, 0x80010084}, {2, 12, 0x8001008C}, {7, 0xFFFFFFFF, 0}};
    for (const bool stays : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "a0 " << c.a0 << (stays ? ", staying" : ", leaving"));
            SetUp();
            g_settings.jump_in = stays;
            ctx.gpr[4] = c.a0;
            const std::vector<u32> trace = run(0x80010058);
            EXPECT_EQ(ctx.gpr[2], c.v0);
            const std::vector<u32> want = c.label && !(stays && !k_pieces) ? std::vector<u32>{c.label, k_host_return}
                                                                          : std::vector<u32>{k_host_return};
            EXPECT_EQ(trace, want);
            if (c.label) {
                const std::vector<u32> checks = addresses(Kind::Check);
                EXPECT_NE(std::find(checks.begin(), checks.end(), c.label), checks.end()) << "checked at the label";
            }
        }
    }
}

// Entering a body at each of its labels starts at that block with ctx->pc already cleared and
// g_psx_last_fn_entry untouched; a PC that is no label runs from the entry.
TEST_F(RunFlow, ResumeAtEveryLabelAndUnknownResumePc)
{
    // Alias stubs: entry records whose pc is not the start of their code range.
    std::map<void (*)(CPUState *), u32> stubs;
    for (u32 i = 0; i < k_psx_game_dispatch_count; ++i) {
        const PsxGameDispatchEntry &r = k_psx_game_dispatch[i];
        if (r.resume_pc == 0 && k_psx_game_code_ranges[r.range_first * 2] != r.pc)
            stubs[r.body] = r.pc;
    }
    ASSERT_EQ(stubs.size(), 1u);
    g_psx_precise_slice = 1;
    g_settings.slice_takes = true;
    g_settings.slice_pc = 0x12345678;
    for (u32 i = 0; i < k_psx_game_dispatch_count; ++i) {
        const PsxGameDispatchEntry &r = k_psx_game_dispatch[i];
        g_events.clear();
        g_psx_last_fn_entry = 0xAAAAAAAA;
        ctx.pc = r.resume_pc ? r.resume_pc : 0x80012344; // an entry record gets a PC that is no label
        r.body(&ctx);
        ASSERT_FALSE(g_events.empty()) << std::hex << r.pc;
        EXPECT_EQ(g_events[0].kind, Kind::Slice) << std::hex << r.pc;
        EXPECT_EQ(g_events[0].addr, r.pc) << std::hex << r.pc;
        EXPECT_EQ(ctx.pc, 0x12345678u) << std::hex << r.pc;
        EXPECT_EQ(g_psx_cyc_bb_defer, 0) << std::hex << r.pc;
        const auto stub = stubs.find(r.body);
        if (r.resume_pc) {
            EXPECT_EQ(g_events[0].ctx_pc, 0u) << "resume PC cleared before the block, " << std::hex << r.pc;
            EXPECT_EQ(g_psx_last_fn_entry, stub != stubs.end() ? stub->second : 0xAAAAAAAAu) << std::hex << r.pc;
        } else {
            EXPECT_EQ(g_psx_last_fn_entry, r.pc) << std::hex << r.pc;
        }
    }
}

TEST_F(RunFlow, FallThroughWithNativeTextOnAndOff)
{
    for (bool native : {true, false}) {
        SetUp();
        g_settings.deny_native = native ? 0 : 0x800100D8;
        func_800100D0(&ctx);
        if (native) {
            EXPECT_EQ(ctx.gpr[2], 7u);
            EXPECT_EQ(ctx.pc, k_host_return);
            // next_fn ran on the same native stack, one level deeper, and no check came before it
            ASSERT_FALSE(addresses(Kind::Check).empty());
            EXPECT_EQ(g_events.front().kind, Kind::Fetch);
            for (const Event &e : g_events) {
                if (e.kind == Kind::Check) {
                    EXPECT_EQ(e.defer, 2);
                }
            }
        } else {
            EXPECT_EQ(ctx.gpr[2], 6u);
            EXPECT_EQ(ctx.pc, 0x800100D8u);
            EXPECT_TRUE(addresses(Kind::Check).empty());
        }
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ(g_events.back().kind, Kind::Flush) << "the outermost epilogue flushes";
    }
}

TEST_F(RunFlow, InternalEdgesDoNotLeaveAStalePc)
{
    g_psx_precise_slice = 1; // offered, never taken: records ctx->pc at every block start
    g_settings.check_leaves_pc = 0x8BAD0000;
    ctx.gpr[4] = 2;
    run(0x8001009C);
    EXPECT_EQ(ctx.gpr[2], 3u);
    int starts = 0;
    for (const Event &e : g_events) {
        if (e.kind != Kind::Slice)
            continue;
        ++starts;
        EXPECT_EQ(e.ctx_pc, 0u) << "block " << std::hex << e.addr;
    }
    EXPECT_EQ(starts, 5); // entry, three loop heads, the return block
}

TEST_F(RunFlow, RestoreEscapeComesAfterThePcIsSet)
{
    set_ram_word(0x80100000, k_host_return); // ra
    set_ram_word(0x80100004, 0x801F0000);    // sp
    set_ram_word(0x80100008, 7);             // s0
    ctx.gpr[4] = 0x80100000;
    ctx.gpr[5] = 9;
    run(0x800100E0);
    EXPECT_EQ(ctx.gpr[2], 9u);
    EXPECT_EQ(ctx.gpr[16], 7u);
    EXPECT_EQ(ctx.gpr[29], 0x801F0000u);
    int escapes = 0;
    for (const Event &e : g_events)
        if (e.kind == Kind::Escape) {
            ++escapes;
            EXPECT_EQ(e.ctx_pc, k_host_return);
        }
    EXPECT_EQ(escapes, 1);
}

TEST_F(RunFlow, AliasStubAndBody)
{
    ctx.gpr[2] = 0;
    ctx.gpr[4] = 2;
    func_800100B8(&ctx); // inner entry: v0 += 2, equal to a0, so the +4 is skipped
    EXPECT_EQ(ctx.gpr[2], 2u);
    EXPECT_EQ(ctx.pc, k_host_return);
    EXPECT_EQ(g_psx_last_fn_entry, 0x800100B8u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);

    SetUp();
    psx_alias_body_800100B4(&ctx, 0x800100B4); // the owner's entry is no inner entry
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(RunFlow, LookupsRejectAliasesMisalignedAndOutside)
{
    struct Case {
        u32 pc;
        int entry;
    } const cases[] = {
        {0x80010000, 1}, {0x8001000C, 1}, {0x800100FC, 1}, // first record, a label, the last record
        {0xA0010000, 0}, {0x00010000, 0},                   // KSEG1 and KUSEG aliases
        {0x80010002, 0}, {0x80010004, 0},                   // misaligned; no record
        {0x8000FFFC, 0}, {0x80010100, 0},                   // outside the index window
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_game_is_function_entry(c.pc), c.entry) << std::hex << c.pc;
    EXPECT_EQ(psx_game_address_in_text(0x80010FFC), 1);
    EXPECT_EQ(psx_game_address_in_text(0xA0010000), 1);
    EXPECT_EQ(psx_game_address_in_text(0x80011000), 0);
    EXPECT_EQ(psx_game_address_in_text(0x8000FFFC), 0);
    EXPECT_EQ(g_psx_cps_mode, 1) << "set by the dispatch unit before main";
}

} // namespace
