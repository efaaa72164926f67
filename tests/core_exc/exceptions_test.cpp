// Exception delivery at safe points: the exception entry (CAUSE, the SR mode stack, EPC and the
// sentinel, the handler address from the vector pair), the RFE escape back into the check and the
// register restore, the cool-downs, the nesting gate, and what the diagnostics record. The guest
// handler is played by a scripted BIOS back end whose dispatch runs one handler step.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bios.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "interrupts_internal.h"
#include "irq_fakes.h"
#include "mods.h"
#include "overlays.h"

extern u32 g_dirty_safe_resume_pc; // the dirty-RAM dispatcher's resume latch

// The mod runtime's function-entry hooks, played here so that a running hook can be shown.
static int s_mod_entry_active;
int g_psx_mod_function_entry_hooks;
extern "C" int psx_mod_function_entry(CPUState *, u32) { return 0; }
extern "C" int psx_mod_function_entry_active(void) { return s_mod_entry_active; }

namespace {

using irqfake::dev;

// Both encodings have a zero immediate, which set_vector fills in with an OR.
const u32 kLuiK0 = 0x3C1A0000u;      // lui k0, imm
const u32 kAddiuK0K0 = 0x275A0000u;  // addiu k0, k0, imm
const u32 kIrqVblank = 1u << PSX_IRQ_VBLANK;
const u32 kIrqSio0 = 1u << PSX_IRQ_SIO0;

// How the scripted handler leaves.
enum class Leave { Rfe, RfeElsewhere, Longjmp, NoRfeDispatchEnds };

// What the handler does, and what it saw on entry.
struct Script {
    Leave leave = Leave::Rfe;
    u32 ack = 0;            // I_STAT bits the handler acknowledges
    bool clobber = false;   // overwrite every register but r0
    bool nest = false;      // re-enable IEc and make a check of its own
    bool hook = false;      // enter a mod hook's context that the escape abandons
    int runs = 0;
    u32 entry_pc[4] = {};
    u32 entry_sr[4] = {}, entry_epc[4] = {}, entry_k0[4] = {}, entry_cause[4] = {};
    int entry_depth[4] = {};
};
Script s_script;

// The entry state is recorded before anything is changed, so the arrays show what the delivery set
// up and not what the script did to it.
void handler_step(CPUState *ctx, u32 pc) {
    Script &s = s_script;
    const int n = s.runs++;
    // The arrays keep the first four entries, while runs goes on counting so that an unexpected
    // extra delivery still shows.
    if (n < 4) {
        s.entry_pc[n] = pc;
        s.entry_sr[n] = ctx->cop0[PSX_COP0_SR];
        s.entry_epc[n] = ctx->cop0[PSX_COP0_EPC];
        s.entry_k0[n] = ctx->gpr[26];
        s.entry_cause[n] = ctx->cop0[PSX_COP0_CAUSE];
        s.entry_depth[n] = psx_exception_nest_depth();
    }
    i_stat &= ~s.ack;
    // Each register gets a value that names it, so a later comparison tells a restored register
    // from one the handler left behind: r2 becomes 0xC0DE0002.
    if (s.clobber)
        for (u32 r = 1; r < 32; ++r) ctx->gpr[r] = 0xC0DE0000u + r;
    if (s.hook) {
        u8 inside[32] = {3}; // hook depth 3
        mod_runtime_function_entry_context_restore(inside);
    }
    if (s.nest) {
        // The exception entry cleared IEc, so without this the nested check would return at once.
        // The PC differs by run, 0x80040000 and then 0x80040004, which lets the nested EPC be
        // traced to the check that caused it.
        ctx->cop0[PSX_COP0_SR] |= 1u;
        psx_check_interrupts_at(ctx, 0x80040000u + 4u * static_cast<u32>(n));
    }
    switch (s.leave) {
    case Leave::Rfe:
    case Leave::RfeElsewhere:
        // The mark comes before the pop and the jump, and the escape check last, since it compares
        // the PC with the interrupted one. When they match, control goes back into the delivery
        // and does not return here.
        psx_rfe_mark_escape();
        ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
        ctx->pc = s.leave == Leave::Rfe ? ctx->cop0[PSX_COP0_EPC] : 0x80050000u;
        psx_rfe_escape_check(ctx); // what the dispatcher does before it dispatches EPC
        break;
    // No break is needed, as the call leaves this function for good.
    case Leave::Longjmp: psx_exception_longjmp();
    case Leave::NoRfeDispatchEnds: ctx->pc = 0; break;
    }
}

// Dispatch is the one callback supplied, so whatever handler address the delivery works out ends
// up in handler_step.
const PsxBiosBackend kScriptBackend = {nullptr, handler_step, nullptr, nullptr, 0, nullptr, 0};

// Installs the scripted back end and a CPU whose registers hold recognisable values, with
// interrupts enabled and nothing pending. The table-driven tests call SetUp again for each row,
// with no TearDown in between.
class ExcTest : public IrqTest {
protected:
    void SetUp() override {
        IrqTest::SetUp();
        s_script = Script{};
        // Without this condition a second SetUp would save the script as the previous back end,
        // and TearDown would leave it installed after the test.
        if (psx_bios_active != &kScriptBackend) s_prev_backend = psx_bios_active; // SetUp runs per case too
        psx_bios_active = &kScriptBackend;
        psx_cpu_prepare(&ctx);
        // Register r holds 0x1000 + r, so an untouched or restored k0 reads 0x101A.
        for (u32 r = 1; r < 32; ++r) ctx.gpr[r] = 0x1000u + r;
        ctx.hi = 0x4849u;
        ctx.lo = 0x4C4Fu;
        // IEc and IM2, the two bits a hardware interrupt needs; the entry table clears them one at
        // a time.
        ctx.cop0[PSX_COP0_SR] = 0x401u;
        interrupts_set_cpu(&ctx);
        set_vector(0x8000u, 0x1234u);
        // No current thread block by default, in which case k0 is restored together with the other
        // registers.
        psx_host_write_word(PSX_KERNEL_CUR_THREAD_PTR, 0);
        psx_cycle_count = 1000;
    }
    void TearDown() override {
        // The CPU state is a member of the fixture, so the pointer to it must be withdrawn before
        // the fixture is destroyed.
        interrupts_set_cpu(nullptr);
        psx_bios_active = s_prev_backend;
        IrqTest::TearDown();
    }
    // Writes the lui and addiu pair from which the handler address is formed. The low half is
    // sign-extended, so 0x8000 and 0x9234 give 0x80000000 - 0x6DCC = 0x7FFF9234.
    void set_vector(u32 hi, u32 lo) {
        psx_host_write_word(0x80000080u, kLuiK0 | hi);
        psx_host_write_word(0x80000084u, kAddiuK0K0 | lo);
    }
    // Sets status and mask alike, so each given bit is both raised and enabled. Writing the
    // variables directly does not update CAUSE, hence the refresh; pend(0) withdraws the request.
    void pend(u32 bits) {
        i_stat = bits;
        i_mask = bits;
        psx_irq_refresh_cause_ip2();
    }
    // A thread control block for the same-thread tests: word 0x108 -> block whose first word is tcb.
    void set_tcb(u32 tcb) {
        psx_host_write_word(PSX_KERNEL_CUR_THREAD_PTR, 0x80001000u);
        psx_host_write_word(0x80001000u, tcb);
    }
    CPUState ctx{};
    const PsxBiosBackend *s_prev_backend = nullptr;
};

// ---------------------------------------------------------------------------------------------

struct EntryCase {
    const char *name;
    u32 sr, cause, pending;
    u32 hint;
    u32 vec_hi, vec_lo;
    bool delivers;
    u32 want_handler, want_k0, want_epc, want_sr_inside, want_reason;
};

// With BEV set the handler is the ROM address and the RAM vector pair is not used, so k0 keeps its
// 0x101A. The software interrupt row has nothing in I_STAT and is delivered by bit 8 being set in
// both CAUSE and SR. A push shifts the low six SR bits left by two: 0x0D becomes 0x34, so 0x40D
// turns into 0x434.
const EntryCase kEntryCases[] = {
    {"plain vblank", 0x401, 0, kIrqVblank, 0x80031234, 0x8000, 0x1234, true, 0x80001234, 0x80001234, 0x80031234, 0x404, 1},
    {"mode stack pushed", 0x40D, 0, kIrqVblank, 0x80031234, 0x8000, 0x1234, true, 0x80001234, 0x80001234, 0x80031234, 0x434, 1},
    {"negative immediate", 0x401, 0, kIrqVblank, 0x80031234, 0x8000, 0x9234, true, 0x7FFF9234, 0x7FFF9234, 0x80031234, 0x404, 1},
    {"BEV handler in ROM", 0x400401, 0, kIrqVblank, 0x80031234, 0x8000, 0x1234, true, 0xBFC00180, 0x1000 + 26, 0x80031234, 0x400404, 1},
    {"software interrupt alone", 0x101, 0x100, 0, 0x80031234, 0x8000, 0x1234, true, 0x80001234, 0x80001234, 0x80031234, 0x104, 1},
    {"unaligned hint: sentinel", 0x401, 0, kIrqVblank, 0x80031236, 0x8000, 0x1234, true, 0x80001234, 0x80001234, PSX_EXCEPTION_SENTINEL, 0x404, 3},
    {"hint beyond RAM: sentinel", 0x401, 0, kIrqVblank, 0x80200000, 0x8000, 0x1234, true, 0x80001234, 0x80001234, PSX_EXCEPTION_SENTINEL, 0x404, 3},
    {"IEc clear", 0x400, 0, kIrqVblank, 0x80031234, 0x8000, 0x1234, false, 0, 0, 0, 0, 0},
    {"IM2 clear", 0x001, 0, kIrqVblank, 0x80031234, 0x8000, 0x1234, false, 0, 0, 0, 0, 0},
    {"software interrupt not enabled", 0x001, 0x100, 0, 0x80031234, 0x8000, 0x1234, false, 0, 0, 0, 0, 0},
};

TEST_F(ExcTest, ExceptionEntryAndTheWayBack) {
    for (const EntryCase &c : kEntryCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        pend(c.pending);
        set_vector(c.vec_hi, c.vec_lo);
        // A known pattern shows whether the delivery wrote the sentinel word: it must become 0
        // when EPC is the sentinel and stay as it is otherwise.
        psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0xDEADBEEFu);
        ctx.cop0[PSX_COP0_SR] = c.sr;
        // The IP2 bit from pend is kept and the row's software bits are put in. A stale exception
        // code of 9 and the branch-delay bit are added, so the entry has to be seen clearing the
        // first and keeping the second.
        ctx.cop0[PSX_COP0_CAUSE] = (ctx.cop0[PSX_COP0_CAUSE] & ~0x300u) | c.cause | (9u << 2) | 0x80000000u;
        s_script.ack = c.pending;
        // Rows whose EPC is the sentinel have no interrupted address to return to, so their
        // handler leaves by the longjmp, recorded as reason 3 where a normal return gives 1.
        s_script.leave = c.want_reason == 3 ? Leave::Longjmp : Leave::Rfe;
        psx_check_interrupts_at(&ctx, c.hint);

        // Stops the test on a wrong count, because the entry arrays checked below would otherwise
        // hold zeros.
        ASSERT_EQ(s_script.runs, c.delivers ? 1 : 0);
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(psx_exception_nest_depth(), 0);
        EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u) << "the resume latch is restored";
        if (!c.delivers) {
            EXPECT_EQ(ctx.cop0[PSX_COP0_SR], c.sr);
            continue;
        }
        EXPECT_EQ(s_script.entry_pc[0], c.want_handler);
        EXPECT_EQ(s_script.entry_k0[0], c.want_k0);
        EXPECT_EQ(s_script.entry_epc[0], c.want_epc);
        EXPECT_EQ(s_script.entry_sr[0], c.want_sr_inside);
        // exception code 0; the branch-delay bit and the pending bits are left alone
        EXPECT_EQ(s_script.entry_cause[0] & 0x7Cu, 0u);
        EXPECT_EQ(s_script.entry_cause[0] & 0x80000300u, 0x80000000u | c.cause);
        EXPECT_EQ(psx_read_word(PSX_EXCEPTION_SENTINEL), c.want_epc == PSX_EXCEPTION_SENTINEL ? 0u : 0xDEADBEEFu);
        // The longjmp rows are held to the same result although their handler does not pop, so
        // there the delivery has to do it.
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], psx_sr_rfe(psx_sr_push(c.sr))) << "the handler's RFE pops the mode stack";
        // The sequence number counts the records written, so the newest is one behind it; the mask
        // wraps the index.
        const PsxIrqContextRecord &r = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING - 1)];
        EXPECT_EQ(r.sr, c.sr);
        EXPECT_EQ(r.take_pc, c.hint);
        EXPECT_EQ(r.real_epc, c.want_epc);
        EXPECT_EQ(r.exit_reason, c.want_reason);
        EXPECT_EQ(r.restored, 1u);
    }
}

// Both escapes out of a handler (return from exception, a longjmp to the delivery) abandon the
// frames of a mod hook the handler was in: its call context is the one the delivery found.
TEST_F(ExcTest, AnEscapeFromTheHandlerPutsThePluginContextBack) {
    // An all-zero context stands for no hook running, the state each delivery here starts from.
    const u8 none[32] = {};
    for (Leave leave : {Leave::Rfe, Leave::Longjmp}) {
        SetUp();
        s_script.leave = leave;
        s_script.hook = true;
        s_script.ack = kIrqVblank;
        pend(kIrqVblank);
        psx_check_interrupts_at(&ctx, 0x80031234u);
        ASSERT_EQ(s_script.runs, 1);
        u8 after[32];
        mod_runtime_function_entry_context_save(after);
        EXPECT_EQ(std::memcmp(after, none, sizeof after), 0) << (leave == Leave::Rfe ? "return" : "longjmp");
        // Puts the global context back by hand, so a failed comparison in one round does not
        // disturb the next.
        mod_runtime_function_entry_context_restore(none);
    }
}

// The path counters run on across tests, so differences are compared. One check with IEc clear
// must add one entry and one fast exit, with no evaluation and no delivery, even though an enabled
// source is pending.
TEST_F(ExcTest, BlockedBySrTakesTheFastExit) {
    pend(kIrqVblank);
    ctx.cop0[PSX_COP0_SR] = 0x400;
    u64 entry0, fast0, none0, checks0, eval0, del0, entry1, fast1, none1, checks1, eval1, del1;
    psx_interrupt_check_path_diag(&entry0, &fast0, &none0, &checks0, &eval0, &del0);
    psx_check_interrupts_at(&ctx, 0x80031234u);
    psx_interrupt_check_path_diag(&entry1, &fast1, &none1, &checks1, &eval1, &del1);
    EXPECT_EQ(entry1 - entry0, 1u);
    EXPECT_EQ(fast1 - fast0, 1u);
    EXPECT_EQ(eval1 - eval0, 0u);
    EXPECT_EQ(del1 - del0, 0u);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
}

// ---------------------------------------------------------------------------------------------

struct CooldownCase {
    const char *name;
    u32 pending, ack;
    u64 want_wait;
};

const CooldownCase kCooldownCases[] = {
    {"nothing acknowledged, still pending", kIrqVblank, 0, 8192},
    {"source acknowledged", kIrqVblank, kIrqVblank, 128},
    {"one of two acknowledged", kIrqVblank | (1u << PSX_IRQ_TIMER2), kIrqVblank, 128},
    {"controller port acknowledged", kIrqSio0, kIrqSio0, 0},
    {"controller port still pending", kIrqSio0 | kIrqVblank, kIrqVblank, 0},
};

TEST_F(ExcTest, CooldownAfterTheHandler) {
    for (const CooldownCase &c : kCooldownCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        pend(c.pending);
        s_script.ack = c.ack;
        psx_check_interrupts_at(&ctx, 0x80031234u);
        ASSERT_EQ(s_script.runs, 1);
        // Read after the check, because the wait is measured from the end of the delivery.
        const u64 now = psx_get_cycle_count();
        EXPECT_EQ(post_exception_cooldown_until, c.want_wait ? now + c.want_wait : 0u);
        if (!c.want_wait) continue;

        // Pending again inside the wait: blocked; once it is over: delivered.
        pend(c.pending);
        // The second handler acknowledges everything, including in the row whose first handler
        // acknowledged nothing.
        s_script.ack = c.pending;
        // The end of the wait is exclusive: with 128 cycles, a check at now + 127 is still blocked
        // and one at now + 128 delivers.
        psx_cycle_count = now + c.want_wait - 1;
        psx_check_interrupts_at(&ctx, 0x80031238u);
        EXPECT_EQ(s_script.runs, 1);
        EXPECT_EQ(psx_irq_last_outcome(), 0x202);
        psx_cycle_count = now + c.want_wait;
        psx_check_interrupts_at(&ctx, 0x8003123Cu);
        EXPECT_EQ(s_script.runs, 2);
    }
}

// The outer check runs the handler at depth 1, whose own check at 0x80040000 runs it again at
// depth 2. That run checks at 0x80040004 and is refused by the gate. This gives two runs, two
// context records and one block.
TEST_F(ExcTest, NestingGateStopsAtDepthTwo) {
    pend(kIrqVblank); // never acknowledged: every check inside wants to deliver again
    s_script.nest = true;
    const u64 blocks0 = exception_reentry_blocks, depth0 = g_nestgate_depth, seq0 = g_irqctx_seq;
    psx_check_interrupts_at(&ctx, 0x80031234u);
    ASSERT_EQ(s_script.runs, 2);
    EXPECT_EQ(s_script.entry_depth[0], 1);
    EXPECT_EQ(s_script.entry_depth[1], 2);
    EXPECT_EQ(s_script.entry_epc[1], 0x80040000u) << "the nested delivery resumes where the handler checked";
    EXPECT_EQ(exception_reentry_blocks - blocks0, 1u);
    EXPECT_EQ(g_nestgate_depth - depth0, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(g_irqctx_seq - seq0, 2u);
}

// The source stays pending and is not acknowledged, so the clear IEc is what holds the inner check
// back. It needs its own handler because the script's nest option sets IEc before checking.
TEST_F(ExcTest, NestingGateNeedsIecInsideTheHandler) {
    pend(kIrqVblank);
    struct Nest {
        static void step(CPUState *c, u32 pc) {
            // Counts in the shared script, so a nested delivery would raise the total above 1.
            ++s_script.runs;
            (void)pc;
            // IEc still clear after entry: the check returns at once, nothing nested
            psx_check_interrupts_at(c, 0x80040000u);
            psx_rfe_mark_escape();
            c->cop0[PSX_COP0_SR] = psx_sr_rfe(c->cop0[PSX_COP0_SR]);
            c->pc = c->cop0[PSX_COP0_EPC];
            psx_rfe_escape_check(c);
        }
    };
    const PsxBiosBackend nest_backend = {nullptr, Nest::step, nullptr, nullptr, 0, nullptr, 0};
    psx_bios_active = &nest_backend;
    psx_check_interrupts_at(&ctx, 0x80031234u);
    EXPECT_EQ(s_script.runs, 1);
    // The back end above is a local object, so the global pointer must stop referring to it before
    // the test returns.
    psx_bios_active = &kScriptBackend;
}

// ---------------------------------------------------------------------------------------------

struct RestoreCase {
    const char *name;
    Leave leave;
    u32 tcb;
    bool want_restored, want_k0_kept;
};

const RestoreCase kRestoreCases[] = {
    {"RFE to EPC, same thread: k0 kept", Leave::Rfe, 0x80002000u, true, true},
    {"RFE to EPC, no thread block: all restored", Leave::Rfe, 0, true, false},
    {"RFE elsewhere: nothing restored", Leave::RfeElsewhere, 0x80002000u, false, false},
};

TEST_F(ExcTest, ModeOneRestore) {
    for (const RestoreCase &c : kRestoreCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set_tcb(c.tcb);
        pend(kIrqVblank);
        s_script.ack = kIrqVblank;
        s_script.clobber = true;
        s_script.leave = c.leave;
        psx_check_interrupts_at(&ctx, 0x80031234u);
        ASSERT_EQ(s_script.runs, 1);
        for (u32 r = 1; r < 32; ++r) {
            // k0 follows its own rule and is compared separately below.
            if (r == 26) continue;
            EXPECT_EQ(ctx.gpr[r], c.want_restored ? 0x1000u + r : 0xC0DE0000u + r) << "r" << r;
        }
        // The handler's value, 0xC0DE0000 + 26, survives in two cases: when the same thread
        // resumes and when nothing is restored. Otherwise k0 is back at 0x101A.
        EXPECT_EQ(ctx.gpr[26], c.want_k0_kept || !c.want_restored ? 0xC0DE001Au : 0x1000u + 26);
        EXPECT_EQ(ctx.hi, 0x4849u);
        const PsxIrqContextRecord &r = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING - 1)];
        EXPECT_EQ(r.restored, c.want_restored ? 1u : 0u);
        // v0 is r2, so the record must show 0x1000 + 2 from before the handler and the clobbered
        // value from its exit.
        EXPECT_EQ(r.v0_saved, 0x1002u);
        EXPECT_EQ(r.v0_exit, 0xC0DE0002u);
    }
}

// The entry turns 0x40D into 0x434, and this handler ends without undoing that. Were the delivery
// to skip the pop, the interrupted code would go on with IEc clear.
TEST_F(ExcTest, HandlerWithoutRfePopsTheModeStack) {
    pend(kIrqVblank);
    s_script.ack = kIrqVblank;
    s_script.leave = Leave::NoRfeDispatchEnds;
    ctx.cop0[PSX_COP0_SR] = 0x40D;
    psx_check_interrupts_at(&ctx, 0x80031234u);
    ASSERT_EQ(s_script.runs, 1);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x40Du) << "popped once by the delivery itself";
}

// ---------------------------------------------------------------------------------------------

TEST_F(ExcTest, DeliveryOnlyAtChecks) {
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    i_mask = kIrqVblank;
    EXPECT_EQ(s_script.runs, 0) << "raising alone delivers nothing";

    // Frozen guest time: the check does nothing at all.
    g_psx_guest_time_frozen = 1;
    psx_check_interrupts_at(&ctx, 0x80031234u);
    g_psx_guest_time_frozen = 0;
    EXPECT_EQ(s_script.runs, 0);

    // The scheduler's entry check after a check at the same PC and cycle is skipped.
    s_script.ack = kIrqVblank;
    ctx.cop0[PSX_COP0_SR] = 0x400;
    psx_check_interrupts_at(&ctx, 0x80031234u); // blocked by SR, latches untouched
    psx_irq_arm_compiled_resume_pc(0x80031234u);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    i_stat = 0;
    psx_check_interrupts_at(&ctx, 0x80031234u); // nothing pending: fast exit
    i_stat = kIrqVblank;
    psx_check_interrupts_at(&ctx, 0x80031234u);
    EXPECT_EQ(s_script.runs, 1);
    i_stat = kIrqVblank;
    // The cool-down left by the delivery is removed, so a skipped check below can be put down to
    // the PC and cycle comparison alone.
    post_exception_cooldown_until = 0;
    // 0x80031234 and 0xA0031234 both reduce to 0x00031234 and count as the same place.
    EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(0xA0031234u)) << "low 29 bits compared";
    psx_check_interrupts_dispatch_entry(&ctx, 0x80031234u);
    EXPECT_EQ(s_script.runs, 1);
    // Same cycle but another PC, so the check is made and the pending interrupt delivered.
    psx_check_interrupts_dispatch_entry(&ctx, 0x80031240u);
    EXPECT_EQ(s_script.runs, 2);
}

// With no delivery in progress there is no frame to jump back to, so each call must simply return.
// Reaching the last line is the actual result.
TEST_F(ExcTest, EscapesOutsideAHandlerDoNothing) {
    psx_rfe_mark_escape();
    EXPECT_EQ(g_rfe_escape_pending, 0);
    psx_restore_state_escape(); // returns: no exception running
    ctx.pc = 0x80031234u;
    psx_rfe_escape_check(&ctx);
    SUCCEED();
}

TEST_F(ExcTest, DiagnosticsReadBackTheDeliveries) {
    const u64 deliveries0 = g_irq_deliver_count, vblank0 = g_vblank_deliver_count,
              src0 = g_exc_src_deliveries[PSX_IRQ_VBLANK];
    pend(kIrqVblank);
    s_script.ack = kIrqVblank;
    psx_check_interrupts_at(&ctx, 0x80031234u);
    pend(kIrqVblank);
    psx_cycle_count += 200;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    // Set by hand to 50 cycles ahead, so both following checks fall inside the wait whatever the
    // first delivery left there.
    post_exception_cooldown_until = psx_get_cycle_count() + 50;
    psx_check_interrupts_at(&ctx, 0x80031238u); // cool-down
    psx_check_interrupts_at(&ctx, 0x8003123Cu); // same outcome: one ring record only
    EXPECT_EQ(g_irq_deliver_count - deliveries0, 1u);
    EXPECT_EQ(g_vblank_deliver_count - vblank0, 1u);
    EXPECT_EQ(g_exc_src_deliveries[PSX_IRQ_VBLANK] - src0, 1u);

    int delivered = 0, blocked = 0;
    for (const irqfake::RingEntry &e : dev().ring) {
        // Kind 1 is a delivery and carries the checked PC as its value; kind 2 is a blocked check,
        // whose detail 2 is the cool-down.
        if (e.kind == 1) {
            ++delivered;
            EXPECT_EQ(e.value, 0x80031234u);
        }
        if (e.kind == 2) {
            ++blocked;
            EXPECT_EQ(e.detail, 2u);
        }
    }
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(blocked, 1);
    u64 tc = 0, entries = 0, reentry = 0;
    // The flag starts at 9 so that the 0 expected below must have been written by the call.
    u32 dc = 0, inexc = 9, cool = 0;
    psx_get_freeze_diag(&tc, &dc, &inexc, &cool, &entries, &reentry);
    EXPECT_EQ(inexc, 0u);
    EXPECT_EQ(entries, 1u);
    // Three checks were made in this test, and one of them entered the handler.
    EXPECT_EQ(tc, 3u);
}

// Kind 0 is accepted without a resume PC. Kinds 1 and 6 are accepted when the latch matches the
// PC, again in the low 29 bits, while 5 and 7 are refused despite a match. Kind 2 is refused here
// for a PC 4 bytes off, and kind 3 although both values are 0.
TEST_F(ExcTest, SnapshotSafetyBySiteKind) {
    struct Case {
        u32 kind, safe_pc, pc;
        int want;
    } const cases[] = {
        {0, 0, 0, 1},          {1, 0x80031234, 0x80031234, 1}, {5, 0x80031234, 0x80031234, 0},
        {6, 0x80031234, 0xA0031234, 1}, {7, 0x80031234, 0x80031234, 0}, {2, 0x80031234, 0x80031238, 0},
        {3, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        g_cosim_dirty_pump_site = c.kind;
        g_dirty_safe_resume_pc = c.safe_pc;
        EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.want);
    }
    // Back to the kind accepted above, so that each refusal below comes from the one condition
    // being set.
    g_cosim_dirty_pump_site = 0;
    psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0), 0) << "a host call blocks snapshots";
    EXPECT_EQ(psx_snapshot_host_call_end(), 0u);
    EXPECT_EQ(psx_snapshot_host_call_end(), 0u) << "never below 0";
    s_mod_entry_active = 1;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0), 0) << "a running mod hook blocks snapshots";
    s_mod_entry_active = 0;
    // Inside a native overlay call only the kind-0 site stays safe.
    g_cosim_dirty_pump_site = 1;
    g_dirty_safe_resume_pc = 0x80031234;
    g_call_unit_depth = 1;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80031234), 0) << "a native overlay call blocks snapshots";
    // With the site and the latch unchanged, dropping the depth to 0 turns the answer back to 1,
    // so the depth alone caused the refusal.
    g_call_unit_depth = 0;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80031234), 1);
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
}

// A call bail left pending by the interrupted code is dropped at the delivery, and counted.
TEST_F(ExcTest, PendingBailIsClearedAndCountedAtDelivery) {
    s_script.ack = kIrqVblank;
    pend(kIrqVblank);
    g_psx_call_bail = 1;
    const u64 before = g_psx_bail_anomaly;
    psx_check_interrupts_at(&ctx, 0x80031234u);
    EXPECT_EQ(s_script.runs, 1);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_anomaly, before + 1);
    pend(kIrqVblank);
    s_script.ack = kIrqVblank;
    psx_cycle_count += 100000; // past the cool-down
    psx_check_interrupts_at(&ctx, 0x80031234u);
    EXPECT_EQ(g_psx_bail_anomaly, before + 1) << "no bail, no anomaly";
}

} // namespace
