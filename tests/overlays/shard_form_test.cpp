// Shards made the way the program makes them: the routine's window written as a capture store,
// turned into a shard by the staged compile tool (our generator in shard form, then the system
// g++), loaded by the loader and dispatched into. The native run must leave registers, RAM and
// the cycle count exactly as the interpreter does.
#include "shard_run_fixture.h"

namespace ovltest {
namespace {

class codegen_shard_run : public ShardRun {};

TEST_F(codegen_shard_run, TheToolsShardRunsAsTheInterpreterDoes) {
    place_routine();
    int rc = -1;
    const std::string out = compile(write_store(), "gcc", rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("PSX_SHARD_PUBLISHED " + tag().string() + "/000a0000_"), std::string::npos) << out;
    EXPECT_NE(out.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), std::string::npos) << out;
    init();
    ASSERT_TRUE(overlay_loader_is_candidate(kEntry & 0x1FFFFFFFu)) << last();
    expect_native_equals_interpreter();
}

TEST_F(codegen_shard_run, EveryFullInterruptCheckAtABlockExitGoesThroughTheTable) {
    ASSERT_NO_FATAL_FAILURE(build_routine_shard());
    constexpr u32 kEveryCheck = 0x80000000u; // the quick exits off: every edge runs the whole check
    g_psx_irq_quick_off |= kEveryCheck;
    u64 none = 0;
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &none, nullptr, nullptr, nullptr);
    CPUState c;
    prepare_ctx(c);
    overlay_loader_set_native_exec(1);
    call(c);
    u64 after = 0;
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &after, nullptr, nullptr, nullptr);
    g_psx_irq_quick_off &= ~kEveryCheck;
    EXPECT_EQ(counter_native(), 1u) << last();
    EXPECT_GE(after - none, 8u) << "one check for each pass of the loop, by the table's wrapper";
}

TEST_F(codegen_shard_run, AMaintenanceBoundaryInsideTheShardIsPassedByTheCoresCheck) {
    ASSERT_NO_FATAL_FAILURE(build_routine_shard());
    // The next quick exit declines at the boundary; nothing is pending, so only the core's check
    // counts past it (and runs the host polls). Without it every later exit would decline too.
    const u32 saved = s_fast_maintenance;
    s_fast_maintenance = 0x3FFFu;
    u64 none = 0, after = 0;
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &none, nullptr, nullptr, nullptr);
    CPUState c;
    prepare_ctx(c);
    overlay_loader_set_native_exec(1);
    call(c);
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &after, nullptr, nullptr, nullptr);
    const u32 passed = s_fast_maintenance;
    s_fast_maintenance = saved;
    EXPECT_EQ(counter_native(), 1u) << last();
    EXPECT_NE(passed, 0x3FFFu) << "the boundary was never passed";
    EXPECT_LE(after - none, 1u) << "the exits after it are quick again";
}

TEST_F(codegen_shard_run, TheQuickTierLandsInTccAndRunsTheSame) {
    place_routine();
    int rc = -1;
    const std::string out = compile(write_store(), "tcc", rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("PSX_SHARD_PUBLISHED " + tag("tcc").string() + "/000a0000_"), std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(tag("gcc")));
    init();
    ASSERT_TRUE(overlay_loader_is_candidate(kEntry & 0x1FFFFFFFu)) << last();
    expect_native_equals_interpreter();
}

TEST_F(codegen_shard_run, AnEntryItCannotResumeIsReportedBeforeAnythingChanges) {
    ASSERT_NO_FATAL_FAILURE(build_routine_shard());
    u64 count = 0;
    overlay_loader_bad_entry_stats(nullptr, nullptr, &count);
    // Straight into the library's function, entered in the middle of its loop.
    void *handle = nullptr;
    void (*fn)(CPUState *) = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_published(&handle, &fn));
    CPUState c;
    prepare_ctx(c);
    c.pc = kEntry + 8;
    const CPUState before = c;
    fn(&c);
    u32 owner = 0, addr = 0;
    u64 after = 0;
    overlay_loader_bad_entry_stats(&owner, &addr, &after);
    EXPECT_EQ(after, count + 1);
    EXPECT_EQ(owner, kEntry);
    EXPECT_EQ(addr, kEntry + 8);
    EXPECT_EQ(0, std::memcmp(before.gpr, c.gpr, sizeof c.gpr));
    EXPECT_EQ(word(kBuffer), 0u);
    dlclose(handle);
}

// A function that calls another resumes at the call's return site, where the dispatcher brings
// it back; every other address but its entry is reported, and nothing runs.
TEST_F(codegen_shard_run, AFunctionResumesAtItsReturnSiteAndReportsEveryOtherAddress) {
    const std::vector<u32> code = {
        ADDIU(A1, 0, 3),    // +00 a1 = 3
        JAL(kEntry + 0x20), // +04 call the leaf
        ADDIU(A2, 0, 7),    // +08 (slot) a2 = 7
        ADDU(V0, V0, A1),   // +0C the return site: v0 += a1
        JR(RA),             // +10
        ADDIU(V0, V0, 1),   // +14 (slot) v0 += 1
        NOP,
        NOP,
        JR(RA),           // +20 the leaf
        ADDU(V0, A2, A2), // +24 (slot) v0 = 2 * a2
    };
    for (size_t i = 0; i < code.size(); ++i)
        put(kEntry + 4 * static_cast<u32>(i), code[i]);
    int rc = -1;
    const std::string out = compile(write_store(), "gcc", rc);
    ASSERT_EQ(rc, 0) << out;
    void *handle = nullptr;
    void (*fn)(CPUState *) = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_published(&handle, &fn));
    struct Case {
        u32 pc;
        bool resumes;
    };
    const Case cases[] = {{kEntry + 0x0C, true},  {kEntry + 0x10, false},
                          {kEntry + 0x04, false}, {kEntry + 0x24, false},
                          {kEntry + 0x0E, false}, {(kEntry + 0x0C) | 0x20000000u, false}};
    for (const Case &k : cases) {
        CPUState c;
        prepare_ctx(c);
        c.gpr[V0] = 10;
        c.gpr[A1] = 3;
        c.pc = k.pc;
        const CPUState before = c;
        u32 owner = 0, addr = 0;
        u64 n0 = 0, n1 = 0;
        overlay_loader_bad_entry_stats(nullptr, nullptr, &n0);
        fn(&c);
        overlay_loader_bad_entry_stats(&owner, &addr, &n1);
        if (k.resumes) {
            EXPECT_EQ(n1, n0);
            EXPECT_EQ(c.gpr[V0], 14u);
            EXPECT_EQ(c.pc, kReturn);
        } else {
            EXPECT_EQ(n1, n0 + 1) << std::hex << k.pc;
            EXPECT_EQ(owner, kEntry);
            EXPECT_EQ(addr, k.pc);
            EXPECT_EQ(0, std::memcmp(before.gpr, c.gpr, sizeof c.gpr)) << std::hex << k.pc;
        }
    }
    dlclose(handle);
}

// The staged headers describe the program's own layout: a probe compiled against them alone
// finds the table's slots and the context's fields where this binary has them.
TEST(codegen_shard_toolchain, TheStagedHeadersLayOutTheTableAndTheContextAsTheProgramDoes) {
    const fs::path dir = shards::scratch().path() / "probe";
    fs::create_directories(dir);
    shards::spit(dir / "probe.cpp", R"(#include <cstddef>
#include <cstdio>
#include "overlay_host.h"
#include "overlay_codegen_hash.h"
int main() {
    std::printf("%zu %zu %zu %zu %zu %zu %zu %zu %x\n", sizeof(OverlayHostCallbacks),
                offsetof(OverlayHostCallbacks, check_interrupts_at), offsetof(OverlayHostCallbacks, native_bad_entry),
                offsetof(OverlayHostCallbacks, mod_immediate_select), sizeof(CPUState), offsetof(CPUState, pc),
                offsetof(CPUState, load_counters), offsetof(CPUState, cop0), PSX_OVERLAY_CODEGEN_HASH);
}
)");
    ASSERT_EQ(shards::run({"g++", "-std=c++20", "-I" PSX_OVERLAY_TOOLCHAIN "/include",
                           (dir / "probe.cpp").string(), "-o", (dir / "probe").string()}),
              0);
    ASSERT_EQ(shards::run({(dir / "probe").string()}, dir / "out.txt"), 0);
    char want[256];
    std::snprintf(
        want, sizeof want, "%zu %zu %zu %zu %zu %zu %zu %zu %x\n", sizeof(OverlayHostCallbacks),
        offsetof(OverlayHostCallbacks, check_interrupts_at), offsetof(OverlayHostCallbacks, native_bad_entry),
        offsetof(OverlayHostCallbacks, mod_immediate_select), sizeof(CPUState), offsetof(CPUState, pc),
        offsetof(CPUState, load_counters), offsetof(CPUState, cop0), overlay_loader_codegen_hash());
    EXPECT_EQ(shards::slurp(dir / "out.txt"), want);
}

} // namespace
} // namespace ovltest
