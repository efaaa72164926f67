// Idle skipping of a guest loop that polls the drive while a read runs: the kernel's wait for a
// response (the index written again, the flag read, a bounded counter) and a wait on I_STAT's
// drive bit. Each loop runs interpreted on the real bus, devices and timeline, with its check
// point noted at every pass as the interrupt check notes it; once with idle skipping and once
// stepping through every pass. Both ways must end alike: registers, the cycle counter, the access
// and store counts and every record of the drive's trace, while the skipping way really skipped.
#include <cstring>
#include <vector>

#include "cdrom_test_support.h"
#include "core/cycles.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio_quiet.h"
#include "cpu_state.h"
#include "fakes/mips_encode.h"
#include "interp_run.h"
#include "support/idle_loop.h"

namespace {

using namespace cdtest;
using namespace mips_encode;

enum : u32 { V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6 };
constexpr u32 kBase = 0x80030000u;
constexpr u32 kHead = kBase + 5 * 4; // the loop's check point

// a0 = device base, a2 = the index register, a1 = 1, v1 = the counter; then the loop, which
// leaves at kBase + 13 * 4 (past the end) when the counter runs out or the polled bits show.
std::vector<u32> program(bool flag_poll, u32 counter) {
    const u32 poll = flag_poll ? LBU(V0, A0, 0x1803) : LW(V0, A0, 0x1070);
    const u32 bits = flag_poll ? 7u : 4u;
    return {LUI(A0, 0xBF80),      ADDIU(A2, A0, 0x1800), ADDIU(A1, 0, 1), LUI(V1, counter >> 16),
            ORI(V1, V1, counter & 0xFFFFu),
            BEQ(V1, 0, 7), // kHead: the counter ran out
            NOP,           SB(A1, A2, 0), poll, NOP, ANDI(V0, V0, bits), BEQ(V0, 0, 0xFFF9), ADDIU(V1, V1, 0xFFFF)};
}

struct Outcome {
    u32 gpr[32];
    u64 cycles, accesses, stores, skips;
    std::vector<CdromTraceRecord> trace;
};

class PollSkip : public DriveTest {
  protected:
    void TearDown() override {
        g_idle_skip_enabled = -1;
        DriveTest::TearDown();
    }

    Outcome run(bool skip, bool flag_poll, u32 counter) {
        power_on();
        bank(1);
        reg_write(2, 0x1F); // every response raises the drive's interrupt line
        start_read(drive_disc().file_lba, 0x80);
        bank(1);
        // every run from the same vblank phase, the service caught up with the drive-only steps
        interrupts_init();
        psx_cycles_resync_after_restore(nullptr);
        const u64 trace_from = cdrom_debug_get_trace(nullptr);
        const u64 accesses_from = g_mmio_access_count, stores_from = g_guest_store_count;
        g_idle_skip_enabled = skip ? 1 : 0;
        g_idle_skip_count = 0;
        const std::vector<u32> prog = program(flag_poll, counter);
        u8 *ram = memory_get_ram_ptr();
        for (size_t i = 0; i < prog.size(); ++i)
            std::memcpy(ram + ((kBase & 0x1FFFFFu) + 4 * i), &prog[i], 4);
        CPUState ctx{};
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        const u32 end = kBase + 4 * static_cast<u32>(prog.size());
        EXPECT_EQ(interpret_with_idle_visits(ctx, kBase, end, kHead, 4000000), end) << "the loop did not end";
        dirty_ram_ld_delay_flush(ctx.gpr);
        psx_cyc_batch_flush();
        Outcome o;
        std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
        o.cycles = psx_cycle_count;
        o.accesses = g_mmio_access_count - accesses_from;
        o.stores = g_guest_store_count - stores_from;
        o.skips = g_idle_skip_count;
        const CdromTraceRecord *ring = nullptr;
        const u64 total = cdrom_debug_get_trace(&ring);
        for (u64 seq = total > trace_from + CDROM_TRACE_CAP ? total - CDROM_TRACE_CAP : trace_from; seq < total; ++seq)
            o.trace.push_back(ring[seq % CDROM_TRACE_CAP]);
        return o;
    }
};

TEST_F(PollSkip, AWaitOnTheDriveSkippedEndsAsSteppingThroughIt) {
    struct Case {
        const char *name;
        bool flag_poll;
        u32 counter;
        u32 v0, v1_min; // the polled bits at the end; the counter left at least
    } cases[] = {
        {"flag, counter ample", true, 0x400001u, 1, 2},   // INT1: the first sector
        {"flag, counter runs out", true, 3000u, 0, 0},    // exits on the counter, exactly
        {"I_STAT, counter ample", false, 0x400001u, 4, 2}, // the drive's line raised
    };
    for (const Case &c : cases) {
        const Outcome stepped = run(false, c.flag_poll, c.counter);
        const Outcome skipped = run(true, c.flag_poll, c.counter);
        EXPECT_EQ(stepped.skips, 0u) << c.name;
        EXPECT_GT(skipped.skips, 0u) << c.name;
        EXPECT_EQ(skipped.gpr[V0], c.v0) << c.name;
        EXPECT_GE(skipped.gpr[V1], c.v1_min) << c.name;
        EXPECT_EQ(std::memcmp(stepped.gpr, skipped.gpr, sizeof stepped.gpr), 0) << c.name;
        EXPECT_EQ(skipped.cycles, stepped.cycles) << c.name;
        EXPECT_EQ(skipped.accesses, stepped.accesses) << c.name;
        EXPECT_EQ(skipped.stores, stepped.stores) << c.name;
        ASSERT_EQ(skipped.trace.size(), stepped.trace.size()) << c.name;
        EXPECT_GT(stepped.trace.size(), 1000u) << c.name;
        for (size_t i = 0; i < stepped.trace.size(); ++i)
            if (std::memcmp(&stepped.trace[i], &skipped.trace[i], sizeof stepped.trace[i]) != 0) {
                ADD_FAILURE() << c.name << ": trace record " << stepped.trace[i].seq << " differs (kind '"
                              << char(stepped.trace[i].kind) << "', read delay " << stepped.trace[i].read_delay
                              << " against " << skipped.trace[i].read_delay << ")";
                break;
            }
    }
}

} // namespace
