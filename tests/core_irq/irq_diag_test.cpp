// The interrupt diagnostics: the context ring and its wrap, per-source delivery statistics, the
// readers of the check counters and the freeze state, the vblank record report and the
// determinism hash of the scheduled-event state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "debug.h"
#include "interrupts_internal.h"
#include "irq_fakes.h"

namespace {

using irqfake::dev;

u32 s_read_addr;
// Stands in for guest memory reads: it remembers the address asked for and answers a fixed
// pattern, so a test can check both where the delivery code read and that the value reached the
// record.
u32 watch_read(u32 addr) {
    s_read_addr = addr;
    return 0xD44D44u;
}

class IrqDiagTest : public IrqTest {
  protected:
    // Clears the ring, its sequence number and the statistics on top of the base reset, since they
    // are globals that add up across deliveries. Tests with case tables call it again for each
    // case, so that counts and ring slots start from zero.
    void SetUp() override {
        IrqTest::SetUp();
        std::memset(g_irqctx_ring, 0, sizeof g_irqctx_ring);
        g_irqctx_seq = 0;
        std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
        std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
        g_irq_deliver_count = g_vblank_deliver_count = g_cdrom_deliver_count = 0;
        g_exc_cycles_total = g_exc_exits_total = 0;
        ctx = CPUState{};
        ctx.read32 = watch_read;
    }
    // One delivery with the given pending sources, spending `cycles` in the handler.
    void deliver(u32 stat, u32 mask, u32 cycles) {
        // Both registers are left set after the call, because the delivery reads the pending
        // sources from them and not from its arguments.
        i_stat = stat;
        i_mask = mask;
        const u64 entry = psx_get_cycle_count();
        psx_irq_diag_delivery(&ctx, nullptr);
        // Guest time moves by writing the count directly, so no scheduled event runs between entry
        // and exit and the exit sees exactly `cycles` elapsed.
        psx_cycle_count += cycles;
        psx_irq_diag_exit(&ctx, nullptr, stat & mask, entry);
    }
    CPUState ctx{};
};

// A delivery opens a ring record, the exit completes that same record, and a redirect reported
// after the exit still counts on it. The live v0 and ra differ from the saved ones, so a mix-up of
// the two sets would show.
TEST_F(IrqDiagTest, RecordHoldsEntryAndExitFields) {
    psx_cycle_count = 5000;
    s_frame_count = 42;
    i_stat = 0x005;
    i_mask = 0x001;
    ctx.gpr[29] = 0x801FFF00u;
    const PsxIrqEntryInfo in{0x40Du, 0x80012340u, 0x80012340u, 3};
    psx_irq_diag_delivery(&ctx, &in);
    ctx.pc = 0x80012340u;
    ctx.gpr[2] = 0x22;
    ctx.gpr[3] = 0x33;
    ctx.gpr[31] = 0x80010000u;
    psx_cycle_count = 5900;
    const PsxIrqExitInfo out{0, 1, 1, 1, 0x2, 0x3, 0x8001FFFCu};
    // Only source 0 was both pending and enabled (0x005 & 0x001), so slot 0 receives the whole
    // 5900 - 5000 = 900 cycles.
    psx_irq_diag_exit(&ctx, &out, 0x001, 5000);
    psx_irq_diag_redirect();

    ASSERT_EQ(g_irqctx_seq, 1u);
    const PsxIrqContextRecord &r = g_irqctx_ring[0];
    EXPECT_EQ(r.seq, 0u);
    EXPECT_EQ(r.cycle, 5000u);
    EXPECT_EQ(r.frame, 42u);
    EXPECT_EQ(r.istat, 0x005u);
    EXPECT_EQ(r.imask, 0x001u);
    EXPECT_EQ(r.sr, 0x40Du);
    EXPECT_EQ(r.d44, 0xD44D44u);
    EXPECT_EQ(s_read_addr, 0x80079D44u);
    EXPECT_EQ(r.vblank, 1u);
    EXPECT_EQ(r.take_pc, 0x80012340u);
    EXPECT_EQ(r.real_epc, 0x80012340u);
    EXPECT_EQ(r.entry_sp, 0x801FFF00u);
    EXPECT_EQ(r.pump_site, 3u);
    EXPECT_EQ(r.exit_pc, 0x80012340u);
    EXPECT_EQ(r.exit_reason, 1u);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.v0_exit, 0x22u);
    EXPECT_EQ(r.v0_saved, 0x2u);
    EXPECT_EQ(r.ra_exit, 0x80010000u);
    EXPECT_EQ(r.ra_saved, 0x8001FFFCu);
    EXPECT_EQ(r.redirects, 1u);
    EXPECT_EQ(r.exit_cycle, 5900u);
    EXPECT_EQ(g_exc_cycles_total, 900u);
    EXPECT_EQ(g_exc_src_cycles[0], 900u);
}

// The exit finds its record through the sequence number, not through a stack: after two deliveries
// the number is 2 and the exit lands in slot 1. The outer record keeps its zero exit fields.
TEST_F(IrqDiagTest, NestedExitWritesTheNewestRecord) {
    psx_irq_diag_delivery(&ctx, nullptr);
    psx_irq_diag_delivery(&ctx, nullptr);
    ctx.pc = 0x1234;
    psx_irq_diag_exit(&ctx, nullptr, 0, 0);
    EXPECT_EQ(g_irqctx_ring[1].exit_pc, 0x1234u);
    EXPECT_EQ(g_irqctx_ring[0].exit_pc, 0u);
}

TEST_F(IrqDiagTest, RingWrapsAfter4096Records) {
    // Records are numbered 0 to 4096. Number 4096 falls on slot 0 again and overwrites the oldest,
    // so slot 1 then holds the oldest record left.
    for (int i = 0; i < 4097; ++i)
        psx_irq_diag_delivery(&ctx, nullptr);
    EXPECT_EQ(g_irqctx_seq, 4097u);
    EXPECT_EQ(g_irqctx_ring[0].seq, 4096u);
    EXPECT_EQ(g_irqctx_ring[1].seq, 1u);
    EXPECT_EQ(exception_entries_total, 4097u);
}

TEST_F(IrqDiagTest, PerSourceStatistics) {
    struct Case {
        const char *name;
        u32 stat, mask;
        u32 want_slots; // bit per slot 0-11
        u64 want_vblank, want_cdrom;
    } const cases[] = {
        {"vblank and cdrom", 0x005, 0x7FF, 0x005, 1, 1},
        {"masked cdrom counts only vblank", 0x005, 0x001, 0x001, 1, 0},
        {"software interrupt", 0x004, 0x000, 1u << 11, 0, 0},
        {"root counters and spu", 0x270, 0x7FF, 0x270, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        deliver(c.stat, c.mask, 100);
        for (u32 slot = 0; slot < PSX_IRQ_STAT_SLOTS; ++slot) {
            const u64 want = (c.want_slots >> slot) & 1u;
            EXPECT_EQ(g_exc_src_deliveries[slot], want) << "slot " << slot;
            // Every delivered source is charged the full handler time, not a share of it: vblank
            // and cdrom together get 100 cycles each for one 100-cycle delivery. The slots can
            // therefore add up to more than the total.
            EXPECT_EQ(g_exc_src_cycles[slot], want * 100) << "slot " << slot;
        }
        EXPECT_EQ(g_vblank_deliver_count, c.want_vblank);
        EXPECT_EQ(g_cdrom_deliver_count, c.want_cdrom);
        EXPECT_EQ(g_irq_deliver_count, 1u);
        EXPECT_EQ(g_exc_exits_total, 1u);
    }
}

TEST_F(IrqDiagTest, CounterReaders) {
    // Each counter gets a different value, so a reader that swaps two outputs fails.
    s_need_defer = 1, s_need_irq = 2, s_skip_none = 3, s_skip_sr = 4, s_skip_cooldown = 5, s_skip_nested = 6;
    s_irq_path_entry = 7, s_irq_path_fast_sr = 8, s_irq_path_fast_none = 9, total_checks = 10,
    s_irq_path_eval = 11;
    s_fast_maintenance = 12;
    psx_irq_path_again_rebase();
    s_irq_path_again = 5; // idle exits generated code took again: entries and idle exits both
    deliver(1, 1, 0);
    u64 d[6] = {}, p[6] = {};
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    psx_interrupt_check_path_diag(&p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
    // The 5 repeated idle exits are added to the path entries (7 + 5 = 12) and to the idle exits
    // (9 + 5 = 14). The pending count is zero afterwards, so they cannot be added twice.
    const u64 want_p[6] = {7 + 5, 8, 9 + 5, 10, 11, 1}; // the last is the delivery count
    EXPECT_EQ(s_irq_path_again, 0u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d[i], static_cast<u64>(i + 1));
        EXPECT_EQ(p[i], want_p[i]);
    }
    // Every output pointer is optional; a caller may pass null for values it does not want.
    psx_interrupt_delivery_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(psx_interrupt_total_checks(), 10u);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), 12u);

    // a restore drops the check counters but keeps the entry count; power-on drops both
    interrupts_resync_after_restore();
    EXPECT_EQ(psx_interrupt_total_checks(), 0u);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), 0u);
    EXPECT_EQ(exception_entries_total, 1u);
    interrupts_init();
    EXPECT_EQ(exception_entries_total, 0u);
}

TEST_F(IrqDiagTest, FreezeDiagReportsTheRemainingCooldown) {
    struct Case {
        u64 now, until;
        // The remainder is until - now, held at zero once the deadline has passed: 1128 - 1000
        // gives 128, while 1128 - 2000 must not wrap to a huge unsigned value.
        u32 want;
    } const cases[] = {{1000, 1128, 128}, {1128, 1128, 0}, {2000, 1128, 0}, {1000, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now);
        psx_cycle_count = c.now;
        post_exception_cooldown_until = c.until;
        dispatch_count = 9;
        in_exception = 1;
        total_checks = 77;
        exception_reentry_blocks = 3;
        u64 checks = 0, entries = 99, blocks = 0;
        // The outputs start at values the checks would reject, so an expected zero cooldown proves
        // that it was written.
        u32 disp = 0, inexc = 0, cool = 0xDEAD;
        psx_get_freeze_diag(&checks, &disp, &inexc, &cool, &entries, &blocks);
        EXPECT_EQ(cool, c.want);
        EXPECT_EQ(checks, 77u);
        EXPECT_EQ(disp, 9u);
        EXPECT_EQ(inexc, 1u);
        EXPECT_EQ(entries, exception_entries_total);
        EXPECT_EQ(blocks, 3u);
    }
    in_exception = 0;
}

TEST_F(IrqDiagTest, LastVblankRecordReport) {
    struct Case {
        const char *name;
        const char *tag;
        // The vblank delivery takes slot 0, so 4096 further deliveries fill the ring once round
        // and the last of them overwrites it.
        u32 records_after_vblank; // plain deliveries after the one vblank delivery
        bool any_vblank;
        const char *want; // empty: nothing printed
    } const cases[] = {
        {"null tag", nullptr, 0, true, "velkaroth: rb irqctx ? vb seq=0 "},
        {"scans back past others", "mm", 5, true, "velkaroth: rb irqctx mm vb seq=0 "},
        {"vblank fell off the ring", "x", 4096, true, ""},
        {"no vblank record", "x", 3, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        deliver(c.any_vblank ? 1u : 4u, c.any_vblank ? 1u : 4u, 10);
        for (u32 i = 0; i < c.records_after_vblank; ++i)
            deliver(4, 4, 1);
        testing::internal::CaptureStderr();
        interrupts_log_last_vblank_irqctx(c.tag);
        const std::string got = testing::internal::GetCapturedStderr();
        if (!*c.want) {
            EXPECT_EQ(got, "");
        } else {
            // A match at position 0 only, so the report has to begin with the wanted text.
            EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
            EXPECT_NE(got.find(" cyc=0 restored=0 same_thr=0 reason=0 exit_pc=00000000 "), std::string::npos)
                << got;
            EXPECT_EQ(got.back(), '\n');
        }
    }
    SetUp();
    testing::internal::CaptureStderr();
    interrupts_log_last_vblank_irqctx("empty");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(IrqDiagTest, CosimHashAndDump) {
    dev().sio_seq = 1;
    psx_cycle_count = 0x0102030405060708ull;
    // The changed serial sequence must be seen at this cycle count, so both are set before the
    // service. The vblank distance and the handler flag follow it, so that the service neither
    // acts on them nor changes them.
    interrupts_service_scheduled_events(); // serial progress noted at this cycle
    interrupts_set_cycles_since_vblank(0xA0B0C0D0u);
    in_exception = 1;
    // The hashed bytes in order, low byte first: four of the cycles since vblank, eight of the
    // cycle of the last serial progress, then one for the handler flag. A change of order or width
    // changes the hash.
    const u8 bytes[13] = {0xD0, 0xC0, 0xB0, 0xA0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01};
    u64 want = 0xcbf29ce484222325ull;
    for (u8 b : bytes)
        want = (want ^ b) * 0x100000001b3ull;
    EXPECT_EQ(interrupts_cosim_hash(0xcbf29ce484222325ull), want);
    u32 since = 0, inexc = 0;
    interrupts_cosim_dump(&since, &inexc);
    EXPECT_EQ(since, 0xA0B0C0D0u);
    EXPECT_EQ(inexc, 1u);
    in_exception = 0;
}

} // namespace
