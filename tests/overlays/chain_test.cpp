// Calls and returns between the functions of one shard, run inside the native run of the first
// while the loader's answers for them stand. A binary of its own: the fingerprint log, which the
// shadow tests switch on for the other overlay tests' process, sees every dispatch and so keeps
// them apart.
#include "core/scheduler.h"
#include "debug_road.h"
#include "overlay_internal.h"
#include "shard_run_fixture.h"

namespace ovltest {
namespace {

class codegen_shard_chain : public ShardRun {
  protected:
    // A caller at kEntry and a leaf at kEntry + 0x20, its own function: v0 = 2 * 7 + 7 + 1.
    void build_caller_and_leaf() {
        const std::vector<u32> code = {
            ADDU(T0, RA, 0),    // +00 the caller's return address kept
            JAL(kEntry + 0x20), // +04 call the leaf
            ADDIU(A2, 0, 7),    // +08 (slot) a2 = 7
            ADDU(V0, V0, A2),   // +0C the return site: v0 += a2
            JR(T0),             // +10
            ADDIU(V0, V0, 1),   // +14 (slot) v0 += 1
            NOP,
            NOP,
            JR(RA),           // +20 the leaf
            ADDU(V0, A2, A2), // +24 (slot) v0 = 2 * a2
        };
        for (size_t i = 0; i < code.size(); ++i)
            put(kEntry + 4 * static_cast<u32>(i), code[i]);
        int rc = -1;
        const std::string out = compile(write_store({"800A0020"}), "gcc", rc);
        ASSERT_EQ(rc, 0) << out;
        init();
        ASSERT_TRUE(overlay_loader_is_candidate((kEntry + 0x20) & 0x1FFFFFFFu)) << last();
        overlay_loader_set_native_exec(1);
    }
    // The scheduler's loop (no return address to stop at) as generated code runs under it, one
    // dispatch at a time until the guest is back with its caller: v0, and the dispatches made.
    u32 run(int *dispatches) {
        CPUState c;
        prepare_ctx(c);
        const int depth = g_psx_dispatch_depth, cps = g_psx_cps_mode;
        g_psx_dispatch_depth = 1;
        g_psx_cps_mode = 1;
        u32 pc = kEntry;
        for (*dispatches = 0; pc != kReturn && *dispatches < 16; ++*dispatches) {
            if (fntrace_would_record())
                fntrace_record(&c, pc);
            else
                fntrace_road_steps(&c, pc);
            c.pc = 0;
            dirty_ram_dispatch(&c, pc, kReturn);
            pc = c.pc;
        }
        g_psx_dispatch_depth = depth;
        g_psx_cps_mode = cps;
        EXPECT_EQ(pc, kReturn);
        return c.gpr[V0];
    }
    // The loader's count of calls and returns run inside a native run.
    static u64 chained() { return ovl::s_chained; }
};

TEST_F(codegen_shard_chain, CallsBetweenItsOwnFunctionsStayInTheShardUntilTheCalleesCodeIsWritten) {
    ASSERT_NO_FATAL_FAILURE(build_caller_and_leaf());
    int n = 0;
    EXPECT_EQ(run(&n), 22u);
    EXPECT_EQ(n, 3) << "the first time, every entry is the loader's to answer";
    u64 c0 = chained();
    EXPECT_EQ(run(&n), 22u);
    EXPECT_EQ(n, 1) << last();
    EXPECT_EQ(chained(), c0 + 2) << "the call and its return ran inside the caller's run";

    psx_host_write_word(kEntry + 0x80, 0x12345678u); // data in the code's page, in no function
    c0 = chained();
    EXPECT_EQ(run(&n), 22u);
    EXPECT_EQ(chained(), c0 + 2);

    psx_host_write_word(kEntry + 0x24, ADDIU(V0, A2, 100)); // the leaf's slot: v0 = a2 + 100
    c0 = chained();
    EXPECT_EQ(run(&n), 107 + 7 + 1u) << "the leaf ran as it was before the write";
    EXPECT_EQ(chained(), c0) << "the written leaf was run from inside its caller's run";
}

// A switch: a loop reading op codes from kBuffer (a0) and jumping through a table in the window
// to one of three cases: 0 adds 1 to v0, 1 adds 10, 2 rewrites case 1 to add 100; any other op
// returns. The register jump's targets are labels of the one function.
class codegen_shard_switch : public codegen_shard_chain {
  protected:
    static constexpr u32 kCase1 = kEntry + 0x44;
    void build_switch() {
        const u32 add100 = ADDIU(V0, V0, 100);
        const std::vector<u32> code = {
            ORI(V0, 0, 0),                // +00 v0 = 0
            LUI(T5, add100 >> 16),        // +04 the word case 2 writes
            ORI(T5, T5, add100 & 0xFFFF), // +08
            LW(T2, A0, 0),                // +0C the loop: op = *a0
            ADDIU(A0, A0, 4),             // +10
            SLTIU(T3, T2, 3),             // +14
            BEQ(T3, 0, 17),               // +18 op >= 3: to +60
            SLL(T2, T2, 2),               // +1C (slot)
            LUI(T4, kEntry >> 16),        // +20
            ADDU(T4, T4, T2),             // +24
            LW(T4, T4, 0x100),            // +28 the table at +0x100
            NOP,                          // +2C
            JR(T4),                       // +30
            NOP,                          // +34
            ADDIU(V0, V0, 1),             // +38 case 0
            BEQ(0, 0, -13),               // +3C to the loop
            NOP,                          // +40
            ADDIU(V0, V0, 10),            // +44 case 1
            BEQ(0, 0, -16),               // +48 to the loop
            NOP,                          // +4C
            LUI(T6, kCase1 >> 16),        // +50 case 2
            SW(T5, T6, kCase1 & 0xFFFF),  // +54 case 1 now adds 100
            BEQ(0, 0, -20),               // +58 to the loop
            NOP,                          // +5C
            JR(RA),                       // +60 done
            NOP,                          // +64
        };
        for (size_t i = 0; i < code.size(); ++i)
            put(kEntry + 4 * static_cast<u32>(i), code[i]);
        put(kEntry + 0x100, kEntry + 0x38);
        put(kEntry + 0x104, kEntry + 0x44);
        put(kEntry + 0x108, kEntry + 0x50);
        int rc = -1;
        const std::string out = compile(write_store(), "gcc", rc);
        ASSERT_EQ(rc, 0) << out;
        init();
        ASSERT_TRUE(overlay_loader_is_candidate(kEntry & 0x1FFFFFFFu)) << last();
        ASSERT_FALSE(overlay_loader_is_candidate((kEntry + 0x38) & 0x1FFFFFFFu)) << "a case is no function";
        overlay_loader_set_native_exec(1);
    }
    void ops(const std::vector<u32> &list) {
        for (size_t i = 0; i < list.size(); ++i)
            put(kBuffer + 4 * static_cast<u32>(i), list[i]);
    }
    // run() with its guest cycles.
    u32 run_timed(int *dispatches, u64 *cycles) {
        psx_cyc_batch_flush();
        const u64 c0 = psx_cycle_count;
        const u32 v0 = run(dispatches);
        psx_cyc_batch_flush();
        *cycles = psx_cycle_count - c0;
        return v0;
    }
};

TEST_F(codegen_shard_switch, ItsCasesRunInsideTheFunctionAsTheInterpreterRunsThem) {
    ASSERT_NO_FATAL_FAILURE(build_switch());
    ops({0, 1, 0, 1, 1, 7});
    int n = 0;
    u64 interp_cycles = 0, native_cycles = 0;
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(run_timed(&n, &interp_cycles), 32u);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(run(&n), 32u);
    const u64 c0 = chained(), calls0 = counter_native();
    EXPECT_EQ(run_timed(&n, &native_cycles), 32u);
    EXPECT_EQ(n, 1) << last();
    EXPECT_EQ(counter_native(), calls0 + 1) << "one native call for the whole loop";
    EXPECT_EQ(chained(), c0) << "no case came back to the loader";
    EXPECT_EQ(native_cycles, interp_cycles);

    // in a nested dispatch the first case jumped to comes back to the dispatcher
    CPUState c;
    prepare_ctx(c);
    const int depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 2;
    c.pc = 0;
    dirty_ram_dispatch(&c, kEntry, kReturn);
    g_psx_dispatch_depth = depth;
    EXPECT_EQ(c.pc, kEntry + 0x38);
}

// The function's own store into a case it then jumps to is seen: the case runs as written.
TEST_F(codegen_shard_switch, ACaseItsFunctionRewroteRunsAsWritten) {
    ASSERT_NO_FATAL_FAILURE(build_switch());
    ops({1, 7});
    int n = 0;
    EXPECT_EQ(run(&n), 10u);
    EXPECT_EQ(run(&n), 10u);
    ops({1, 0, 2, 1, 0, 7});
    EXPECT_EQ(run(&n), 10u + 1 + 100 + 1) << last();
}

// Inside a nested dispatch (a call the core makes with a return address to stop at) nothing is
// run from inside a native run: the caller of that dispatch must see the return.
TEST_F(codegen_shard_chain, ANestedDispatchRunsEveryEntryItself) {
    ASSERT_NO_FATAL_FAILURE(build_caller_and_leaf());
    int n = 0;
    EXPECT_EQ(run(&n), 22u);
    const u64 c0 = chained();
    CPUState c;
    prepare_ctx(c);
    const int depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 2;
    c.pc = 0;
    dirty_ram_dispatch(&c, kEntry, kReturn);
    g_psx_dispatch_depth = depth;
    EXPECT_EQ(c.pc, kEntry + 0x20) << "the call came back to the dispatcher";
    EXPECT_EQ(chained(), c0);
}

} // namespace
} // namespace ovltest
