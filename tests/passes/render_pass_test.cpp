// The transaction engine on the real core: guest routines run inside a pass from the mod's
// callback, and the machine must come back exactly as it was, whatever they did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "cycles_internal.h"
#include "fake_pass_backend.h"
#include "fakes/mips_encode.h"
#include "gte.h"
#include "host.h"
#include "host_diag.h"
#include "overlays.h"
#include "passes_internal.h"
#include "perf_counter.h"
#include "postfx.h"
#include "present.h"

namespace {

using namespace mips_encode;

// MIPS register numbers, used both as operands for the encoders and as indexes into cpu.gpr, so T1
// in a routine and cpu.gpr[T1] in SetUp are the same register.
enum : u32 { T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12 };

// place() masks this to RAM offset 0xA0000. The store routine writes at 0x80010100, well below it,
// so a running routine does not overwrite its own code.
constexpr u32 kCode = 0x800A0000u; // interpreted: above the overlay floor

// Guest code together with the address it is placed at. The words are position dependent only
// through start, so a test can move a routine by changing start before it calls place().
struct Routine {
    std::vector<u32> words;
    u32 start = kCode;
    // One past the last word, which is where a span counts as finished. The ten words of the store
    // routine give 0x800A0000 + 40 = 0x800A0028.
    u32 stop() const { return start + 4 * static_cast<u32>(words.size()); }
};

// Writes RAM and the scratchpad, the SPU main volume (dropped) and reads root counter 0 (allowed).
Routine stores_routine() {
    // The addresses come to 0x80010100 in RAM, 0x1F800010 in the scratchpad, 0x1F801D80 for the
    // SPU halfword and 0x1F801100 for the counter. The NOP fills the load delay slot after LW. T1
    // ends as 0x1235, so a register differs from its value before the pass as well.
    return {{LUI(T0, 0x8001), ADDIU(T1, 0, 0x1234), SW(T1, T0, 0x100), LUI(T2, 0x1F80), SW(T1, T2, 0x10),
             ORI(T3, T2, 0x1C00), SH(T1, T3, 0x180), LW(T4, T2, 0x1100), NOP, ADDIU(T1, T1, 1)}};
}
// Reads one byte from 0x1F801800, an access the engine answers by aborting the pass. The tests use
// it wherever they need a dependable abort from the middle of a span.
Routine cd_status_routine() { return {{LUI(T0, 0x1F80), LBU(T1, T0, 0x1800), NOP, NOP}}; }
// The branch offset of -1 word counts from the delay slot, so the target is the branch itself:
// 0x800A0004 - 4 = 0x800A0000. The stop address at 0x800A000C is not reached, and something other
// than the span's end has to stop it.
Routine endless_routine() { return {{BEQ(0, 0, 0xFFFF), NOP, NOP}}; }

// The user data behind draw(). Since inside is a plain function pointer, the lambdas assigned to
// it cannot capture, which is why tests pass values out through globals and function statics.
struct Callback {
    Routine routine;
    int result = 1;
    int spans = 0, span_ok = 0;
    void (*inside)(Callback &) = nullptr; // extra work inside the pass, before the routine
};

// An aborted pass jumps out of psx_mod_run_guest_span, so nothing after that call runs. The span
// is therefore counted before the call, and span_ok grows only by what a returning span reports.
// The result is cb.result whatever the span returned, so a failed span alone does not discard the
// pass.
int draw(CPUState *cpu, void *user, u32) {
    auto &cb = *static_cast<Callback *>(user);
    if (cb.inside) cb.inside(cb);
    ++cb.spans;
    cb.span_ok += psx_mod_run_guest_span(cpu, cb.routine.start, cb.routine.stop());
    return cb.result;
}

class RenderPassTest : public ::testing::Test {
  protected:
    // Puts the engine, core globals and fake back end into a known state before each test. There
    // is no TearDown, so what a test leaves in the environment or in the session is undone here
    // for the next one in this fixture.
    void SetUp() override {
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
        // The engine keeps the settings it read earlier, so changing the environment has no effect
        // until this call. Tests that set a variable themselves follow it with the same call.
        render_pass_reread_env_for_test();
        psx_guest_time_test_support_reset();
        dirty_ram_reset_for_memory_init();
        dirty_ram_ld_delay_discard();
        psx_cpu_prepare(&cpu);
        // With the status register, i_stat and i_mask at zero no interrupt can be taken, so the
        // routines run without a handler cutting in.
        cpu.cop0[PSX_COP0_SR] = 0;
        ram = memory_get_ram_ptr();
        // RAM and scratchpad get different nonzero patterns, so a restore that zeroed memory or
        // mixed up the two areas would show in the comparisons.
        std::memset(ram, 0x5A, 0x200000);
        std::memset(memory_get_scratchpad_ptr(), 0xA5, PSX_SCRATCHPAD_SIZE);
        i_stat = 0;
        i_mask = 0;
        interrupts_set_cpu(&cpu);
        if (!psx_bios_active) psx_bios_activate(psx_bios_bundled());
        g_fake_pass = FakePassBackend{};
        // Clears the fault count and the disabled state. Without it, a test that collects eight
        // faults would leave passes switched off for the tests after it.
        render_pass_reset_session();
        cpu.gpr[29] = 0x801FFF00u;
        // The store routine loads 0x1234 into this register, so a pass that failed to put the
        // registers back would leave a value other than 0x77.
        cpu.gpr[T1] = 0x77;
    }
    // Writes the words straight into host RAM, not through guest stores. The mask turns the guest
    // address into an offset in the 2 MiB, for example 0x800A0000 into 0xA0000.
    void place(const Routine &r) {
        for (size_t i = 0; i < r.words.size(); ++i)
            std::memcpy(ram + ((r.start & 0x1FFFFFu) + 4 * i), &r.words[i], 4);
    }
    // Places the routine and then runs one pass over it. Placing changes RAM, so a test that
    // compares RAM before and after must call place() itself before it takes its snapshot; the
    // second placing then writes the same bytes. The default alpha of 0x8000 is the middle of the
    // accepted range 1 to 65535.
    int pass(Callback &cb, u32 alpha = 0x8000) {
        place(cb.routine);
        return psx_mod_render_pass(&cpu, &request(alpha), draw, &cb);
    }
    // Fills the one request held by the fixture and returns a reference to it, so the next call
    // overwrites what an earlier reference shows. The leading 16 is the struct size the engine
    // checks: two u32 and four u16.
    const RenderPassRequest &request(u32 alpha, u16 x = 0, u16 y = 0, u16 w = 320, u16 h = 240) {
        req = RenderPassRequest{16, alpha, x, y, w, h};
        return req;
    }
    static RenderPassStats stats() {
        RenderPassStats s{};
        render_pass_get_stats(&s);
        return s;
    }
    CPUState cpu{};
    u8 *ram = nullptr;
    RenderPassRequest req{};
};

TEST_F(RenderPassTest, APassThatWritesRamAndScratchpadLeavesTheMachineAsItWas) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    // Needed after setenv, since SetUp has already had the engine read the environment without the
    // variable.
    render_pass_reread_env_for_test();
    Callback cb{stores_routine()};
    place(cb.routine);
    const std::vector<u8> ram_before(ram, ram + 0x200000);
    const std::vector<u8> pad_before(memory_get_scratchpad_ptr(),
                                     memory_get_scratchpad_ptr() + PSX_SCRATCHPAD_SIZE);
    const CPUState cpu_before = cpu;
    const u64 cycles = psx_cycle_count;

    EXPECT_EQ(pass(cb), 1);
    EXPECT_EQ(cb.span_ok, 1);
    EXPECT_EQ(g_fake_pass.last_commit, 1);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(s.spans, 1u);
    // One for the single SH to 0x1F801D80. The store is counted and dropped, and the pass still
    // commits.
    EXPECT_EQ(s.dropped_spu, 1u);
    // The counter read at 0x1F801100 is allowed during a pass and so does not count as a device
    // read, unlike the CD-ROM read in the next test.
    EXPECT_EQ(s.device_reads, 0u);
    EXPECT_EQ(s.verify_checks, 1u);
    EXPECT_EQ(s.verify_mismatch, 0u);
    // The pass reports the cycles its guest code used, although the machine's own cycle counter is
    // back at its old value afterwards.
    EXPECT_GT(s.guest_cycles_last, 0u);
    EXPECT_EQ(std::memcmp(ram, ram_before.data(), ram_before.size()), 0);
    EXPECT_EQ(std::memcmp(memory_get_scratchpad_ptr(), pad_before.data(), pad_before.size()), 0);
    EXPECT_EQ(std::memcmp(&cpu, &cpu_before, sizeof cpu), 0);
    EXPECT_EQ(psx_cycle_count, cycles);
    EXPECT_EQ(g_psx_render_pass_active, 0);
}

// Follows one abort through its traces: the return value, the statistics, the two log lines and
// the discarded back-end commit. The callback would have returned 1, so the 0 comes from the
// abort.
TEST_F(RenderPassTest, ACdRomReadAbortsAndIsRolledBack) {
    Callback cb{cd_status_routine()};
    place(cb.routine);
    const std::vector<u8> ram_before(ram, ram + 0x200000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(cb), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cb.span_ok, 0); // left by the abort, not by the span's end
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(s.last_device_read, 0x1F801800u);
    // The width is in bytes: the routine reads with LBU.
    EXPECT_EQ(s.last_device_read_width, 1u);
    EXPECT_STREQ(s.last_failure.reason, "device_read");
    EXPECT_EQ(g_fake_pass.last_commit, 0);
    EXPECT_NE(err.find("velkaroth: render pass device read=0x1F801800"), std::string::npos) << err;
    EXPECT_NE(err.find("velkaroth: render pass rolled back (read from an uncheckpointed device"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::memcmp(ram, ram_before.data(), ram_before.size()), 0);
    EXPECT_EQ(psx_mod_render_pass_status(), 0); // one fault does not switch passes off
}

// Runs the same endless loop under two limits. At 1000 cycles the watchdog aborts the pass. With
// the rejected setting of 500 the span gives up by itself and returns, so the callback goes on and
// its result of 1 is committed.
TEST_F(RenderPassTest, TheWatchdogEndsAnEndlessLoopOnlyWhenLowered) {
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    render_pass_reread_env_for_test();
    Callback cb{endless_routine()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(cb), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "velkaroth: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)"),
              std::string::npos);
    RenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_EQ(s.aborted, 1u);
    // Neither counter moves because both are for spans that return, and the watchdog leaves by a
    // jump. Both are unsigned, so a sum of 0 checks the two at once.
    EXPECT_EQ(s.span_failures + s.spans, 0u); // the span never came back
    // The address is matched without its last two digits, because the loop alternates between the
    // branch and its delay slot and the watchdog may report either.
    EXPECT_NE(err.find("velkaroth: render pass watchdog pc=0x800A00"), std::string::npos) << err;
    EXPECT_NE(err.find("rolled back (guest-cycle watchdog"), std::string::npos) << err;

    // Out of range: the default stands, and the span's own budget ends the loop first.
    setenv("PSX_RENDER_PASS_WATCHDOG", "500", 1);
    render_pass_reread_env_for_test();
    testing::internal::CaptureStdout();
    EXPECT_EQ(pass(cb), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PSX_RENDER_PASS_WATCHDOG=500 ignored"),
              std::string::npos);
    s = stats();
    // Still 1 from the first pass, since the statistics were not reset in between; the second loop
    // did not add to it.
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_EQ(s.span_failures, 1u);
}

// The limit is eight faults. Status is read before each pass, so it is still 0 ahead of the eighth
// and becomes 3 only after that one has failed. From then on passes are refused without running
// the callback's routine, until the session is reset.
TEST_F(RenderPassTest, FaultsSwitchPassesOffUntilTheNextSession) {
    Callback cb{cd_status_routine()};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(psx_mod_render_pass_status(), 0) << i;
        EXPECT_EQ(pass(cb), 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velkaroth: render passes disabled for this session after 8 faults"),
              std::string::npos);
    EXPECT_EQ(stats().disabled, 1);
    EXPECT_EQ(psx_mod_render_pass_status(), 3);
    Callback ok{stores_routine()};
    EXPECT_EQ(pass(ok), 0);
    // A refused pass records why: the reason is "status" and the number beside it is the status
    // that refused it, here 3 for disabled.
    EXPECT_STREQ(stats().last_failure.reason, "status");
    EXPECT_EQ(stats().last_failure.status, 3);
    render_pass_reset_session();
    EXPECT_EQ(psx_mod_render_pass_status(), 0);
    EXPECT_EQ(pass(ok), 1);

    // Eight writes the renderer had to refuse in one pass are eight faults at once.
    Callback leaky{stores_routine()};
    // Reports eight refused writes to the engine through the fake. Eight reaches the limit in a
    // single pass, so the status goes from 0 to 3 without any earlier fault in this session.
    leaky.inside = [](Callback &) { g_fake_pass.leaks += 8; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(leaky), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(VRAM write outside the pass rect)"),
              std::string::npos);
    EXPECT_EQ(stats().vram_leaks, 8u);
    EXPECT_EQ(psx_mod_render_pass_status(), 3);
}

TEST_F(RenderPassTest, AStoreTheArenaJournalCouldNotKeepIsNotCommitted) {
    Callback cb{stores_routine()};
    // Sets the flag a failed journal write would leave. The routine still runs to its end and the
    // callback returns 1, so the flag alone turns the result into 0.
    cb.inside = [](Callback &) { g_render_pass_store_failed = 1; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(cb), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(mod arena store not journaled)"),
              std::string::npos);
    EXPECT_EQ(g_fake_pass.last_commit, 0);
    // The engine clears the flag on its way out; left set, it would make the following pass fail
    // too.
    EXPECT_EQ(g_render_pass_store_failed, 0);
    // The next pass starts clean.
    Callback ok{stores_routine()};
    EXPECT_EQ(pass(ok), 1);
}

// A mismatch is found after the restore, when the drawing is already accepted, so the pass keeps
// its result of 1. It still counts as a fault, and eight of them switch passes off just as aborts
// do.
TEST_F(RenderPassTest, RestoresThatDoNotVerifyCountTowardsSwitchingPassesOff) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_reread_env_for_test();
    // Makes the back end's share of the verification fail, while the routine and the callback
    // behave normally.
    g_fake_pass.verify = 0;
    Callback cb{stores_routine()};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pass(cb), 1) << i; // the result stands
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velkaroth: RENDER PASS VERIFY mismatch (state "), std::string::npos);
    EXPECT_NE(err.find("(restore verification mismatch)"), std::string::npos);
    EXPECT_EQ(stats().verify_mismatch, 8u);
    EXPECT_EQ(psx_mod_render_pass_status(), 3);
}

TEST_F(RenderPassTest, AnAbortRepairsHostNestingAndSaysWhat) {
    Callback cb{cd_status_routine()};
    // Raises the two depths as if host code had entered nested calls and not yet left them. The
    // CD-ROM read then jumps past the exits that would have lowered them again.
    cb.inside = [](Callback &) {
        ++g_call_unit_depth;
        g_host_store_depth = g_host_store_depth + 2;
    };
    const int unit = g_call_unit_depth, store = g_host_store_depth, phase = g_exec_phase;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(cb), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const RenderPassStats s = stats();
    // Counts repaired passes, not repaired items: the detail string below lists five items for
    // this one abort.
    EXPECT_EQ(s.nesting_repairs, 1u);
    // The span runner the abort left from had its own exits skipped as well.
    const std::string want = "call unit +1, host store depth +2, interpreter flag, exec phase " +
                             std::to_string(phase) + "->1, guest span";
    EXPECT_EQ(std::string(s.last_abort_detail), want);
    EXPECT_NE(err.find("; restored skipped exits: " + want), std::string::npos) << err;
    EXPECT_EQ(g_call_unit_depth, unit);
    EXPECT_EQ(static_cast<int>(g_host_store_depth), store);
    EXPECT_EQ(g_exec_phase, phase);
}

// An abort can leave from inside an exception delivery the guest code entered, which rearms the
// core's escape points on frames the jump then unwinds: they must be as they were before the pass.
TEST_F(RenderPassTest, AnAbortFromInsideADeliveryPutsTheEscapePointsBack) {
    const u64 epoch = g_exc_setjmp_epoch;
    const int depth = exception_nest_depth;
    jmp_buf before;
    // jmp_buf is an array type and cannot be assigned, hence the byte copy. The comparison at the
    // end works on the same bytes.
    std::memcpy(&before, &exception_jmpbuf, sizeof before);
    Callback cb{cd_status_routine()};
    cb.inside = [](Callback &) { // as a delivery does on its way into a handler
        ++g_exc_setjmp_epoch;
        ++exception_nest_depth;
        in_exception = 1;
        // Destroys the saved escape point, so that the comparison after the pass can succeed only
        // if the old bytes were put back.
        std::memset(&exception_jmpbuf, 0xEE, sizeof exception_jmpbuf);
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(cb), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stats().device_reads, 1u);
    EXPECT_EQ(g_exc_setjmp_epoch, epoch);
    EXPECT_EQ(exception_nest_depth, depth);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(std::memcmp(&before, &exception_jmpbuf, sizeof before), 0);
    Callback again{stores_routine()};
    EXPECT_EQ(pass(again), 1); // not refused as busy inside an exception
}

// Each row gives the expected status for passes and for local views under one condition. For
// passes 0 is ready, 2 comes from the back end, 4 is network play without permission or lockstep,
// and 6 is busy. For local views 4 means no network play and 5 means shed; having no network play
// is reported even where the pass status is 2 or 6.
TEST_F(RenderPassTest, StatusRules) {
    Callback cb{stores_routine()};
    struct Case {
        const char *name;
        void (*set)();
        int pass, local;
    } cases[] = {
        {"ready, no network play", [] {}, 0, 4},
        {"network play without permission", [] { g_fake_pass.netplay = 1; }, 4, 0},
        {"network play with permission",
         [] {
             g_fake_pass.netplay = 1;
             // The permission does not outlive the resets between rows: the later row that is shed
             // has network play too and expects a pass status of 4 again.
             psx_mod_set_render_pass_netplay(1);
         },
         0, 0},
        {"lockstep", [] { g_ls_mode = 1; }, 4, 4},
        {"local view shed",
         [] {
             g_fake_pass.netplay = 1;
             g_fake_pass.shed = 1;
         },
         4, 5},
        {"back end refuses", [] { g_fake_pass.unavailable = 2; }, 2, 4},
        {"time frozen", [] { g_psx_guest_time_frozen = 1; }, 6, 4},
        {"in an exception", [] { in_exception = 1; }, 6, 4},
    };
    // The fake and the session are reset before each row, but lockstep, frozen time and the
    // exception flag are core globals outside both, so they are cleared by hand after the checks.
    // Left set, they would change the answers of the following rows.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_fake_pass = FakePassBackend{};
        render_pass_reset_session();
        c.set();
        EXPECT_EQ(psx_mod_render_pass_status(), c.pass);
        EXPECT_EQ(psx_mod_render_local_view_status(), c.local);
        g_ls_mode = 0;
        g_psx_guest_time_frozen = 0;
        in_exception = 0;
    }
    // A transaction inside a transaction is busy.
    g_fake_pass = FakePassBackend{};
    render_pass_reset_session();
    // Static so that the lambda can reach it without a capture. It receives the status seen from
    // inside the running pass.
    static int nested;
    cb.inside = [](Callback &) { nested = psx_mod_render_pass_status(); };
    EXPECT_EQ(pass(cb), 1);
    EXPECT_EQ(nested, 6);
}

// Covers both ends of the alpha range, a wrong struct size, empty rectangles and null arguments.
// The span counter proves that a refused request does not reach the callback, and an accepted one
// reaches it once.
TEST_F(RenderPassTest, RequestsAreCheckedBeforeAnythingRuns) {
    Callback cb{stores_routine()};
    place(cb.routine);
    const struct {
        u32 size, alpha;
        u16 x, y, w, h;
        int ok;
    } cases[] = {
        {16, 0, 0, 0, 8, 8, 0},     {16, 65536, 0, 0, 8, 8, 0}, {16, 1, 0, 0, 8, 8, 1},
        {16, 65535, 0, 0, 8, 8, 1}, {15, 100, 0, 0, 8, 8, 0},   {16, 100, 0, 0, 0, 8, 0},
        {16, 100, 0, 0, 8, 0, 0},
    };
    u64 refused = 0;
    for (const auto &c : cases) {
        const RenderPassRequest r{c.size, c.alpha, c.x, c.y, c.w, c.h};
        const int spans = cb.spans;
        EXPECT_EQ(psx_mod_render_pass(&cpu, &r, draw, &cb), c.ok) << c.size << " " << c.alpha;
        EXPECT_EQ(cb.spans - spans, c.ok);
        if (!c.ok) {
            ++refused;
            EXPECT_STREQ(stats().last_failure.reason, "arguments");
        }
    }
    // Five of the seven rows are refused: alpha 0, alpha 65536, size 15, width 0 and height 0.
    EXPECT_EQ(stats().argument_refused, refused);
    EXPECT_EQ(psx_mod_render_pass(&cpu, nullptr, draw, &cb), 0);
    EXPECT_EQ(psx_mod_render_pass(&cpu, &request(100), nullptr, &cb), 0);

    // A local view beyond the VRAM is refused before its transaction starts.
    const u64 attempts = stats().pass_attempts;
    // The rectangle would end at column 1000 + 25 = 1025, one past the 1024 columns of VRAM. The
    // recorded reason is "arguments" although network play is off as well, so the rectangle is
    // judged ahead of the status.
    EXPECT_EQ(psx_mod_render_local_view(&cpu, &request(0, 1000, 0, 25, 8), draw, &cb), 0);
    RenderPassStats s = stats();
    EXPECT_EQ(s.local_attempts, 1u);
    // The three added to the table's refusals are the null request, the null callback and the
    // local view. The pass attempts stay the same because the last of these stopped before its
    // transaction.
    EXPECT_EQ(s.argument_refused, refused + 3);
    EXPECT_EQ(s.pass_attempts, attempts);
    EXPECT_STREQ(s.last_failure.reason, "arguments");
    EXPECT_EQ(s.last_failure.status, 4); // no network play

    // Under network play the local view runs, with a phase of 0, and network play hears of it.
    g_fake_pass.netplay = 1;
    static u32 seen_arg;
    // A value the engine would not pass, so that the 0 checked later must have come from the
    // callback being called.
    seen_arg = 99;
    auto view = [](CPUState *ctx, void *user, u32 arg) {
        seen_arg = arg;
        EXPECT_EQ(psx_mod_local_view_scope(), 1);
        return draw(ctx, user, arg);
    };
    // The request carries 777 as its alpha, yet the callback gets 0: a local view does not hand
    // the alpha on.
    EXPECT_EQ(psx_mod_render_local_view(&cpu, &request(777, 0, 0, 24, 8), view, &cb), 1);
    EXPECT_EQ(seen_arg, 0u);
    EXPECT_EQ(psx_mod_local_view_scope(), 0);
    EXPECT_EQ(stats().local_views, 1u);
    EXPECT_EQ(g_fake_pass.views_cleared, 1);
}

TEST_F(RenderPassTest, PosesAreCheckedAtEachBound) {
    struct Case {
        const char *name;
        void (*edit)(RenderPose &);
        int ok;
    } cases[] = {
        {"plain", [](RenderPose &) {}, 1},
        {"short", [](RenderPose &p) { p.enable = 175; }, 0},
        {"rotation 4096", [](RenderPose &p) { p.rotation[8] = 4096; }, 1},
        {"rotation -4097", [](RenderPose &p) { p.rotation[0] = -4097; }, 0},
        {"view 65536", [](RenderPose &p) { p.view[2] = 65536; }, 1},
        {"view -65537", [](RenderPose &p) { p.view[0] = -65537; }, 0},
        {"projective 2", [](RenderPose &p) { p.projective_gate = 2; }, 0},
        {"projective without scales", [](RenderPose &p) { p.projective_gate = 1; }, 0},
        {"projective with scales",
         [](RenderPose &p) {
             p.projective_gate = 1;
             p.projective_xscale = p.projective_yscale = 1;
         },
         1},
        {"divisor 65535", [](RenderPose &p) { p.projective_divisor = 65535; }, 1},
        {"divisor 65536", [](RenderPose &p) { p.projective_divisor = 65536; }, 0},
        {"divisor -1", [](RenderPose &p) { p.projective_divisor = -1; }, 0},
        {"doubles flag 2", [](RenderPose &p) { p.projective_matrix_enable = 2; }, 0},
        {"doubles in range",
         [](RenderPose &p) {
             p.projective_matrix_enable = 1;
             p.matrix[4] = -1.001;
             p.translation[1] = 65536.0;
         },
         1},
        {"double rotation too large",
         [](RenderPose &p) {
             p.projective_matrix_enable = 1;
             p.matrix[0] = 1.0011;
         },
         0},
        {"double translation NaN",
         [](RenderPose &p) {
             // NaN compares false with everything, so a range check written as "too large or too
             // small" would let it through. It has to be refused explicitly or by testing for
             // being inside the range.
             p.projective_matrix_enable = 1;
             p.translation[2] = __builtin_nan("");
         },
         0},
        {"doubles ignored when off", [](RenderPose &p) { p.matrix[0] = 9.0; }, 1},
    };
    RenderPose pose{};
    pose.enable = sizeof pose;
    // A well-formed pose is still refused here, because a view can be set only while a pass is
    // running.
    EXPECT_EQ(psx_mod_render_view(&pose), 0); // outside a pass
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
    static std::vector<int> answers;
    answers.clear();
    static const Case *table = cases;
    static size_t count = sizeof cases / sizeof cases[0];
    Callback cb{stores_routine()};
    // Runs the whole table inside one pass and only collects the answers; they are compared after
    // the pass has returned. A refused pose does not end the pass.
    cb.inside = [](Callback &) {
        for (size_t i = 0; i < count; ++i) {
            RenderPose p{};
            // enable carries the struct size. It is set before the edit so that the "short" row
            // can replace it with 175.
            p.enable = sizeof p;
            table[i].edit(p);
            answers.push_back(psx_mod_render_view(&p));
        }
        answers.push_back(psx_mod_render_view_offset(1, 2, 3));
    };
    EXPECT_EQ(pass(cb), 1);
    // An assert, because the loop below indexes answers by table position and would read past its
    // end if the callback had not run to the end.
    ASSERT_EQ(answers.size(), count + 1);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(answers[i], cases[i].ok) << cases[i].name;
    EXPECT_EQ(answers[count], 1);
    RenderPose after{};
    gte_render_pose_get(&after);
    EXPECT_EQ(after.view[0], 0); // the pose went back with the checkpoint
}

} // namespace

namespace {

// Checks planning first on its own and then through a frame request. A plan accepts 1 to 8 for its
// first argument and up to 8 for its second, and needs a phase array with room in it. The fake
// decides how many phases are planned and wanted.
TEST_F(RenderPassTest, PlansAreCheckedAndCountedAndRunOnePassAPhase) {
    u32 phases[16] = {};
    g_fake_pass.plan_phases = 3, g_fake_pass.plan_wanted = 5;
    // Out of range: nothing asked of the renderer, the statistics untouched.
    EXPECT_EQ(psx_mod_render_pass_plan(1, 9, phases, 16), 0);
    EXPECT_EQ(psx_mod_render_pass_plan(0, 0, phases, 16), 0);
    EXPECT_EQ(psx_mod_render_pass_plan(9, 0, phases, 16), 0);
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, nullptr, 16), 0);
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 0), 0);
    RenderPassStats s = stats();
    // The sum being 0 shows that none of the five bad calls above was counted, not even as
    // refused.
    EXPECT_EQ(s.plans + s.wanted + s.planned + s.refused, 0u);

    EXPECT_EQ(psx_mod_render_pass_plan(8, 8, phases, 16), 3);
    s = stats();
    EXPECT_EQ(s.plans, 1u);
    EXPECT_EQ(s.planned, 3u);
    EXPECT_EQ(s.wanted, 5u);
    // Wanted but nothing planned: refused.
    g_fake_pass.plan_phases = 0;
    // The fake still wants five phases but now plans none. That is what counts as refused; a call
    // with bad arguments does not.
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0);
    EXPECT_EQ(stats().refused, 1u);

    // A frame request: one pass per planned phase, each seeing its phase.
    g_fake_pass.plan_phases = 3;
    Callback cb{stores_routine()};
    place(cb.routine);
    static std::vector<u32> seen;
    seen.clear();
    auto record = [](CPUState *ctx, void *user, u32 arg) {
        seen.push_back(arg);
        return draw(ctx, user, arg);
    };
    RenderPassFrameRequest fr{20, 1, 0, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &fr, record, &cb), 3);
    // Three phases split the interval of 65536 into quarters: 16384, 32768 and 49152. The order
    // also shows that the passes run from the earliest phase to the latest.
    EXPECT_EQ(seen, (std::vector<u32>{16384, 32768, 49152}));
    EXPECT_EQ(stats().passes, 3u);
    // The struct size must be 20; with 19, and then with a period of 0, the request runs no pass,
    // so seen stays at three entries.
    fr.struct_size = 19;
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &fr, record, &cb), 0);
    fr.struct_size = 20, fr.period = 0;
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &fr, record, &cb), 0);
    EXPECT_EQ(seen.size(), 3u);

    // A value the switch does not take, so the check after the refused call can tell that the back
    // end was not told anything.
    g_fake_pass.flip_shown = -1;
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(g_fake_pass.flip_shown, -1);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(g_fake_pass.flip_shown, 1);
}

} // namespace

namespace {

// User data for a stereo pair: one routine, one result and one run counter per eye, indexed by the
// eye number the engine passes in.
struct Eyes {
    Routine routine[2];
    int result[2] = {1, 1};
    int ran[2] = {0, 0};
};

// The run is counted before the span, so an eye that aborts still counts as run. The span's own
// answer is ignored and the eye's result is returned as set.
int eye_draw(CPUState *cpu, void *user, int eye) {
    auto &e = *static_cast<Eyes *>(user);
    ++e.ran[eye];
    psx_mod_run_guest_span(cpu, e.routine[eye].start, e.routine[eye].stop());
    return e.result[eye];
}

class StereoPairTest : public RenderPassTest {
  protected:
    void SetUp() override {
        RenderPassTest::SetUp();
        // Must follow the base SetUp, which replaces the whole fake and with it this field. The
        // routine is placed here because stereo tests call the engine directly and not through
        // pass().
        g_fake_pass.stereo_unavailable = 0;
        place(stores_routine());
    }
    static RenderStereoStats stereo() {
        RenderStereoStats s{};
        render_stereo_get_stats(&s);
        return s;
    }
    // Stereo requests use the same struct as passes, but its second field holds the period in
    // place of the alpha.
    const RenderPassRequest &pair(u32 period = 1) { return request(period, 0, 0, 320, 240); }
    Eyes eyes{{stores_routine(), stores_routine()}};
};

int s_flushes;
// Installed as the core's flush hook to move the clock once. The counter has to be 0 when the hook
// goes in, so that the second flush, which comes after the first eye has run and before the second
// starts, is the one that adds 100 cycles.
void advance_on_second_flush() {
    if (++s_flushes == 2) psx_cycle_count += 100;
}

// One good pair, then refusals, then three kinds of failure in turn: an eye that discards, an eye
// that aborts and a machine that changed between the eyes. The statistics add up over the whole
// test, so the order of the steps matters to the totals.
TEST_F(StereoPairTest, PairsPublishOrFailWithTheirReason) {
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes), 1);
    RenderStereoStats s = stereo();
    EXPECT_EQ(s.pairs, 1u);
    EXPECT_EQ(s.last_pair_id, 1u);
    EXPECT_EQ(g_fake_pass.published, 1u);
    EXPECT_EQ(s.last_failure, nullptr);
    // Both eyes run the same routine from the same state, so they must take the same number of
    // cycles.
    EXPECT_EQ(s.eye_cycles[0], s.eye_cycles[1]);
    EXPECT_EQ(s.checkpoint_saves + s.checkpoint_reuses, 2u);
    EXPECT_EQ(s.checkpoint_reuses, 1u) << "the second eye starts from the first one's checkpoint";

    // Period 9 and missing arguments: refused before any eye.
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(9), eye_draw, &eyes), 0);
    EXPECT_STREQ(stereo().last_failure, "arguments");
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(), nullptr, &eyes), 0);
    EXPECT_EQ(stereo().refused, 2u);
    // Still the one run from the good pair, so neither refused request started an eye.
    EXPECT_EQ(eyes.ran[0], 1);

    // The second eye discards what it drew.
    eyes.result[1] = 0;
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes), 0);
    s = stereo();
    EXPECT_STREQ(s.last_failed_reason, "eye_refused_or_discarded");
    EXPECT_EQ(s.last_failed_eye, 1);
    // The failed pair does not replace the good one: pair 1 stays the one that is kept.
    EXPECT_EQ(s.retained_pair_id, 1u);
    eyes.result[1] = 1;

    // The first eye reads the CD-ROM: aborted.
    eyes.routine[0] = cd_status_routine();
    // Both routines start at kCode, so this overwrites the first four words of the store routine.
    // It is placed again below before the next step needs it.
    place(eyes.routine[0]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes), 0);
    testing::internal::GetCapturedStderr();
    s = stereo();
    EXPECT_STREQ(s.last_failed_reason, "eye_abort");
    EXPECT_EQ(s.last_failed_eye, 0);
    eyes.routine[0] = stores_routine();
    place(eyes.routine[0]);

    // The machine moved between the eyes: the second is not run.
    s_flushes = 0;
    g_overlay_flush_pending_cycles = advance_on_second_flush;
    const int second = eyes.ran[1];
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes), 0);
    // The hook is a core global; left in place it would go on being called for later pairs and
    // tests.
    g_overlay_flush_pending_cycles = nullptr;
    EXPECT_STREQ(stereo().last_failed_reason, "checkpoint_changed");
    EXPECT_EQ(eyes.ran[1], second);
    s = stereo();
    // Three for the discarded, the aborted and the changed pair. The two requests with bad
    // arguments count as refused and not as failed.
    EXPECT_EQ(s.failed, 3u);
    EXPECT_EQ(s.stale_frames, 3u);
}

TEST_F(StereoPairTest, CapturePairsCheckTheirDestinationFirst) {
    // Two eyes of 320 x 240 pixels at 4 bytes each, 614400 bytes. One byte less is refused before
    // either callback runs.
    std::vector<u8> dst(320 * 240 * 8);
    Callback left{stores_routine()}, right{stores_routine()};
    // A copy, since pair() returns a reference to the fixture's shared request.
    const RenderPassRequest r = pair();
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &r, draw, &left, &right, dst.data(), dst.size() - 1), 0);
    EXPECT_EQ(left.spans + right.spans, 0);
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &r, draw, &left, &right, dst.data(), dst.size()), 1);
    EXPECT_EQ(left.spans, 1);
    EXPECT_EQ(right.spans, 1);
    // The vector starts as zeros, so this byte shows that the capture reached the destination.
    EXPECT_EQ(dst[0], 0xAB);
    EXPECT_EQ(stereo().pairs, 0u) << "nothing published";
    EXPECT_EQ(g_fake_pass.published, 0u);
}

// A tiny budget makes pairs too expensive until the engine starts skipping them; a generous one
// then lets the next pair through and ends the streak with a log line. How many pairs run before
// the first is shed is left open, with 50 tries as the limit.
TEST_F(StereoPairTest, PairsOverBudgetAreShedUntilTheBudgetFits) {
    psx_mod_stereo_set_budget_ms(0.0001);
    int published = 0, attempts = 0;
    while (stereo().shed == 0 && attempts < 50)
        published += psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes), ++attempts;
    RenderStereoStats s = stereo();
    ASSERT_GT(s.shed, 0u);
    EXPECT_EQ(s.budget_source, 1);
    EXPECT_EQ(s.shedding, 1);
    EXPECT_GT(s.shed_streak, 0u);
    const int ran = eyes.ran[0];
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes), 0);
    EXPECT_EQ(eyes.ran[0], ran) << "a shed pair runs no guest code";
    // Read after the shed pair above so that it includes that one; the log line must name the same
    // number.
    const u64 streak = stereo().shed_streak;
    psx_mod_stereo_set_budget_ms(500);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velkaroth: stereo shed streak ended after " + std::to_string(streak) + " skipped, "),
              std::string::npos)
        << out;
    EXPECT_EQ(stereo().shedding, 0);
    // The environment's budget wins over the mod's; the derived one without either.
    psx_mod_stereo_set_budget_ms(0);
    psx_mod_render_stereo(&cpu, &pair(2), eye_draw, &eyes);
    s = stereo();
    EXPECT_EQ(s.budget_source, 0);
    // The derived budget is 80 percent of the period, with 33868.8 cycles to a millisecond. With
    // 564480 cycles per vblank, for example, a period of 2 gives 0.8 * 33.33 = 26.67 ms.
    EXPECT_NEAR(s.budget_ms, 0.8 * g_psx_vblank_cycles * 2 / 33868.8, 1e-9);
}

// Waits by polling the counter. The division rounds down, so the loop ends only when at least us
// microseconds have passed; the wait can be longer, which is why the checks on it are lower
// bounds.
void spin_us(u64 us) {
    const u64 f = psx_perf_frequency(), t0 = psx_perf_counter();
    while ((psx_perf_counter() - t0) * 1000000 / f < us) {
    }
}

// Eye 0 runs the store routine and spins 1 ms; eye 1 counts down a loop, spins 4 ms and times
// a sub-stage of 2 ms, with an end that was never begun beside it.
int traced_eye_draw(CPUState *cpu, void *user, int eye) {
    // Here user is an array of two routines indexed by eye, not an Eyes.
    const auto &routine = static_cast<const Routine *>(user)[eye];
    psx_mod_run_guest_span(cpu, routine.start, routine.stop());
    spin_us(eye ? 4000 : 1000);
    if (eye) {
        psx_mod_frame_trace_stage_begin(21);
        spin_us(2000);
        psx_mod_frame_trace_stage_end(21);
        psx_mod_frame_trace_stage_end(22);
    }
    return 1;
}

// A plain pass is no traced eye: its sub-stages are ignored even with a record open.
int untraced_pass_draw(CPUState *, void *, u32) {
    psx_mod_frame_trace_stage_begin(23);
    spin_us(1000);
    psx_mod_frame_trace_stage_end(23);
    return 1;
}

// The records come oldest first, so the newest is the last one read. With nothing recorded it
// returns an empty record, whose zero fields fail the checks that expect time or flags.
PsxFrameTraceRecord newest_trace_record() {
    std::vector<PsxFrameTraceRecord> records(8);
    const int n = psx_frame_trace_read(records.data(), static_cast<int>(records.size()));
    return n > 0 ? records[static_cast<size_t>(n - 1)] : PsxFrameTraceRecord{};
}

TEST_F(StereoPairTest, TracedPairsRecordEachEyeAndItsSubStages) {
    // The second routine counts T0 down from 200. Adding 0xFFFF is adding -1, and the branch
    // offset of -2 leads back to that addition. That makes about 600 instructions against ten, so
    // eye 1 must report more cycles than eye 0.
    Routine routines[2] = {stores_routine(),
                           {{ADDIU(T0, 0, 200), ADDIU(T0, T0, 0xFFFF), BNE(T0, 0, 0xFFFE), NOP}}};
    // Moved before placing, so both routines fit in RAM together: the first takes only 0x28 bytes
    // from kCode.
    routines[1].start = kCode + 0x100;
    place(routines[0]);
    place(routines[1]);
    const struct {
        const char *baseline;
        bool reused;
    } cases[] = {{nullptr, true}, {"0", false}};
    for (const auto &c : cases) {
        if (c.baseline)
            setenv("PSX_STEREO_BASELINE", c.baseline, 1);
        else
            unsetenv("PSX_STEREO_BASELINE");
        render_pass_reset_session();
        psx_frame_trace_set_enabled(1);
        psx_frame_trace_reset();
        // The spins alone add up to 7 ms a pair, so the budget is set high enough to keep the pair
        // from being shed.
        psx_mod_stereo_set_budget_ms(999);
        ASSERT_EQ(psx_mod_render_stereo(&cpu, &pair(), traced_eye_draw, routines), 1);
        const PsxFrameTraceRecord r = newest_trace_record();
        ASSERT_EQ(psx_frame_trace_committed(), 1u);
        EXPECT_GT(r.stages_us[2], 0u) << "eye 0's checkpoint";
        EXPECT_GE(r.stages_us[3], 1000u);
        EXPECT_GT(r.stages_us[5], 0u) << "eye 0's restore";
        EXPECT_GE(r.stages_us[7], 4000u);
        EXPECT_GT(r.stages_us[9], 0u) << "eye 1's restore";
        EXPECT_GE(r.stages_us[21], 2000u);
        EXPECT_LT(r.stages_us[21], r.stages_us[7]) << "inside eye 1's guest time";
        EXPECT_EQ(r.stages_us[22], 0u) << "an end without a begin";
        EXPECT_GT(r.cycles_l, 0u);
        EXPECT_GT(r.cycles_r, r.cycles_l);
        // The last pass of a pair is eye 1's, so the general pass statistics and the trace must
        // agree on its cycles.
        EXPECT_EQ(r.cycles_r, stats().guest_cycles_last);
        EXPECT_EQ(r.vram_leaks, 0u);
        // With the variable unset eye 1 starts from eye 0's checkpoint and the flag is set; with
        // "0" the flag must be clear.
        EXPECT_EQ((r.flags & PSX_FRAME_TRACE_BASELINE_REUSED) != 0, c.reused)
            << (c.baseline ? c.baseline : "");
    }
    unsetenv("PSX_STEREO_BASELINE");

    // Opened by hand, because a plain pass does not belong to a pair. This way the stages are seen
    // to be ignored for lack of an eye and not for lack of a record.
    ASSERT_EQ(psx_frame_trace_open(), 1);
    Callback cb{stores_routine()};
    place(cb.routine);
    EXPECT_EQ(psx_mod_render_pass(&cpu, &request(0x8000), untraced_pass_draw, &cb), 1);
    psx_mod_frame_trace_stage_begin(24); // after the pass: no eye either
    spin_us(1000);
    psx_mod_frame_trace_stage_end(24);
    psx_frame_trace_commit();
    const PsxFrameTraceRecord r = newest_trace_record();
    EXPECT_EQ(r.stages_us[23], 0u);
    EXPECT_EQ(r.stages_us[24], 0u);
    psx_mod_stereo_set_budget_ms(0);
    render_pass_reset_session();
}

// A shed pair's record says stale and shed, and nothing of device reads.
TEST_F(StereoPairTest, AShedPairIsTracedAsStaleAndShed) {
    render_pass_reset_session();
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    psx_mod_stereo_set_budget_ms(0.0001);
    // Stops at the first shed pair, so the newest record is the one that belongs to it.
    for (int i = 0; i < 50 && stereo().shed == 0; ++i)
        psx_mod_render_stereo(&cpu, &pair(), eye_draw, &eyes);
    ASSERT_GT(stereo().shed, 0u);
    const PsxFrameTraceRecord r = newest_trace_record();
    // The mask includes the device-read flag, so equality demands that it is clear as well as that
    // the other two are set.
    EXPECT_EQ(r.flags & (PSX_FRAME_TRACE_STALE | PSX_FRAME_TRACE_SHED | PSX_FRAME_TRACE_IO), PSX_FRAME_TRACE_STALE | PSX_FRAME_TRACE_SHED)
        << std::hex << r.flags;
    psx_mod_stereo_set_budget_ms(0);
    render_pass_reset_session();
}

} // namespace

namespace {

// Activation turns interpolation on with blend 2. While passes are unavailable a frame request
// drops the blend to 1, and the next request after they return raises it to 2 again.
TEST_F(RenderPassTest, ActivatingPassFramesSwitchesBlendingToThem) {
    g_frame_interpolation_source = 0, g_frame_interpolation_blend = 0, g_frame_interpolation = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // No option named: the display's rate.
    EXPECT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 1), 1);
    EXPECT_EQ(g_frame_interpolation_source, 1);
    EXPECT_EQ(g_frame_interpolation_blend, 2);
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    EXPECT_EQ(g_fake_pass.flip_shown, 1);
    // A flip switch out of range refuses the whole activation.
    g_frame_interpolation = 0;
    EXPECT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 2), 0);
    EXPECT_EQ(g_frame_interpolation, 0);
    testing::internal::GetCapturedStderr();
    // Ends the first capture before the next one starts: GoogleTest allows one capture per stream
    // at a time.
    testing::internal::GetCapturedStdout();
    // Passes refused by the renderer: a frame request blends real frames instead.
    g_fake_pass.unavailable = 2;
    Callback cb{stores_routine()};
    const RenderPassFrameRequest fr{20, 1, 0, 0, 0, 320, 240};
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &fr, draw, &cb), 0);
    EXPECT_EQ(g_frame_interpolation_blend, 1);
    g_fake_pass.unavailable = 0;
    // Returns 0 like the call before it, so the blend value is what tells the two cases apart.
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &fr, draw, &cb), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_frame_interpolation_blend, 2);
}

} // namespace
