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
