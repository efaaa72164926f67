// Guest BIOS threads on the real core: the TCB validity rule, save and restore, the change-thread
// service under both schedulers (TCB escapes and host fibers), the host-thread table, thread
// switches a handler makes at interrupt exit, and the mixed-stack guard. Guest code is played by
// C++ functions that a scripted BIOS back end dispatches by PC; the TCB table and the kernel words
// at 0x108/0x110/0x114 are built in guest RAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/bios.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "core/timers.h"
#include "core/traps.h"
#include "platform.h"
#include "support/temp_dir.h"
#include "threads_fakes.h"

using threadfake::events;

namespace {

constexpr u32 kPcb = 0x80000F00u;   // the block whose first word is the current TCB
constexpr u32 kTable = 0x80100000u; // TCB table
constexpr u32 kTcbCount = 40;
constexpr u32 kTableSize = kTcbCount * PSX_TCB_SIZE;
constexpr u32 tcb(u32 i) { return kTable + PSX_TCB_SIZE * i; }
constexpr u32 kHandler = 0x80001234u; // what the vector's lui/addiu pair names
constexpr u32 kA = 0x80030000u, kB = 0x80040000u, kN = 0x80050000u, kChain = 0x80060000u;

// Thread-log event kinds the tests look for.
enum { kEvSaved = 1, kEvRefused = 4, kEvToCurrent = 5, kEvNotResumable = 6, kEvNotRunnable = 7 };
enum { kEvSwitchNow = 30, kEvDeferred = 31, kEvApplied = 32, kEvDropped = 33 };

u32 rd(u32 a) { return psx_read_word(a); }
void wr(u32 a, u32 v) { psx_write_word(a, v); }

// ---------------------------------------------------------------------------------------------
// Guest code. Everything here may be left by a longjmp or stay suspended on a fiber: plain data.

using GuestFn = void (*)(CPUState *ctx, u32 pc);
struct Body {
    u32 pc;
    GuestFn fn;
};
Body g_bodies[32];
int g_body_count;
u32 g_unknown_pc; // a PC no body answered

// What the guest did, one character per step, with the r16 and r26 each step saw.
char g_log[128];
u32 g_log_r16[128], g_log_r26[128];
int g_log_n;

void note(CPUState *ctx, char c) {
    if (g_log_n >= 127) return;
    g_log_r16[g_log_n] = ctx->gpr[16];
    g_log_r26[g_log_n] = ctx->gpr[26];
    g_log[g_log_n++] = c;
}

void add_body(u32 pc, GuestFn fn) { g_bodies[g_body_count++] = {pc, fn}; }

GuestFn find_body(u32 pc) {
    for (int i = 0; i < g_body_count; ++i)
        if (g_bodies[i].pc == pc) return g_bodies[i].fn;
    return nullptr;
}

// The back end's dispatch loop: run bodies until one leaves no next PC.
void guest_dispatch(CPUState *ctx, u32 pc) {
    while (pc != 0) {
        GuestFn fn = find_body(pc);
        if (!fn) {
            g_unknown_pc = pc;
            return;
        }
        ctx->pc = 0;
        fn(ctx, pc);
        pc = ctx->pc;
    }
}

const PsxBiosBackend kGuestBackend = {nullptr, guest_dispatch, nullptr, nullptr, 0, nullptr, 0};

// SYSCALL a0 = 3 as generated code makes it: the call's own address in pc, the return address in
// r31. When the call comes back, the code goes on at r31.
void change_thread(CPUState *ctx, u32 pc, u32 next, u32 ret) {
    ctx->gpr[31] = ret;
    ctx->gpr[4] = 3;
    ctx->gpr[5] = next;
    ctx->pc = pc + 8;
    if (psx_syscall(ctx, 0) == 0) ctx->pc = ctx->gpr[31];
}

// A step of a thread: log, then switch to next (0: the thread's top-level code ends).
struct Step {
    u32 pc;
    char tag;
    u32 next, ret;
    u32 set_r16;               // a thread's first step marks its register file
    u32 close_tcb;             // closes this TCB (status 0x1000) before switching
    u32 reopen_tcb, reopen_pc; // reopens a TCB at a new entry before switching
};
Step g_steps[16];
int g_step_count;

void step_fn(CPUState *ctx, u32 pc) {
    const Step *s = nullptr;
    for (int i = 0; i < g_step_count; ++i)
        if (g_steps[i].pc == pc) s = &g_steps[i];
    if (!s) {
        g_unknown_pc = pc;
        ctx->pc = 0;
        return;
    }
    if (s->set_r16) ctx->gpr[16] = s->set_r16;
    note(ctx, s->tag);
    if (s->close_tcb) wr(s->close_tcb, PSX_TCB_STATUS_CLOSED);
    if (s->reopen_tcb) {
        wr(s->reopen_tcb, PSX_TCB_STATUS_IN_USE);
        wr(s->reopen_tcb + PSX_TCB_OFF_PC, s->reopen_pc);
    }
    if (s->next)
        change_thread(ctx, pc, s->next, s->ret);
    else
        ctx->pc = 0;
}

void add_steps(std::initializer_list<Step> steps) {
    for (const Step &s : steps) {
        g_steps[g_step_count++] = s;
        add_body(s.pc, step_fn);
    }
}

// Every thread of a chain runs this: thread i (r16 = i) switches to thread i + 1 up to the last.
u32 g_chain_last;
void chain_fn(CPUState *ctx, u32 pc) {
    const u32 i = ctx->gpr[16];
    note(ctx, 'c');
    if (i < g_chain_last)
        change_thread(ctx, pc, tcb(i + 1), pc + 0x10);
    else
        ctx->pc = 0;
}
void chain_end_fn(CPUState *ctx, u32) {
    note(ctx, 'e');
    ctx->pc = 0;
}

// ---------------------------------------------------------------------------------------------
// Interrupt exit: a thread whose code reaches block exits with a vblank pending, and a handler
// that makes another thread current the way the BIOS's own would.

struct IrqScript {
    u32 switch_to;    // TCB the handler makes current; 0 = none
    int depth;        // dispatch depth the interrupted code runs at
    bool second;      // a later block exit after the first
    bool drop;        // the code itself makes a third thread current before that exit
    bool call_change; // the handler leaves through the change-thread call
    // seen right after the first block exit
    u32 pc_after, sr_after, tcb_after, r8_after;
    int needed_after;
};
IrqScript g_irq;

void handler_fn(CPUState *ctx, u32) {
    note(ctx, 'h');
    ctx->gpr[8] = 0xBAD; // the handler's own register use
    if (g_irq.switch_to) wr(kPcb, g_irq.switch_to);
    i_stat = 0;
    psx_irq_refresh_cause_ip2();
    if (g_irq.call_change) {
        ctx->gpr[4] = 3;
        ctx->gpr[5] = g_irq.switch_to;
        psx_syscall(ctx, 0); // does not come back
    }
    psx_rfe_mark_escape();
    ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
    psx_rfe_escape_check(ctx);
}

void interrupted_fn(CPUState *ctx, u32 pc) {
    note(ctx, 't');
    ctx->gpr[8] = 0x1234;
    g_psx_dispatch_depth = g_irq.depth;
    i_stat = i_mask = 1u << PSX_IRQ_VBLANK;
    psx_irq_refresh_cause_ip2();
    psx_check_interrupts_at(ctx, pc + 0x10);
    note(ctx, 'c');
    g_irq.pc_after = ctx->pc;
    g_irq.sr_after = ctx->cop0[PSX_COP0_SR];
    g_irq.tcb_after = psx_sched_current_tcb(ctx);
    g_irq.r8_after = ctx->gpr[8];
    g_irq.needed_after = psx_interrupt_delivery_needed(ctx);
    if (g_irq.second) {
        if (g_irq.drop) wr(kPcb, tcb(2));
        psx_check_interrupts_at(ctx, pc + 0x20);
        note(ctx, 'd');
    }
    g_psx_dispatch_depth = 0;
    ctx->pc = 0;
}

void other_thread_fn(CPUState *ctx, u32) {
    note(ctx, 'B');
    ctx->pc = 0;
}

// ---------------------------------------------------------------------------------------------

class Threads : public ::testing::Test {
  protected:
    void SetUp() override {
        psx_threads_reset_for_tests();
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0x401u;
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        psx_cycle_count = 0;
        timers_init();
        interrupts_init();
        interrupts_set_cpu(&ctx);
        i_stat = i_mask = 0;
        if (psx_bios_active != &kGuestBackend) prev_backend = psx_bios_active;
        psx_bios_active = &kGuestBackend;
        events.clear();
        g_body_count = g_step_count = g_log_n = 0;
        std::memset(g_log, 0, sizeof g_log);
        g_unknown_pc = 0;
        g_irq = IrqScript{};
        g_sched_return_tcb = 0;
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        psx_scheduler_top_level_resume_clear();
        // The BIOS kernel words: current-thread pointer and the TCB table.
        wr(PSX_KERNEL_CUR_THREAD_PTR, kPcb);
        wr(PSX_KERNEL_TCB_TABLE, kTable);
        wr(PSX_KERNEL_TCB_TABLE_SIZE, kTableSize);
        wr(kPcb, tcb(0));
        // lui k0, 0x8000; addiu k0, k0, 0x1234
        wr(0x80000080u, 0x3C1A8000u);
        wr(0x80000084u, 0x275A1234u);
        add_body(kHandler, handler_fn);
    }
    void TearDown() override {
        interrupts_set_cpu(nullptr);
        psx_bios_active = prev_backend;
        psx_threads_reset_for_tests();
    }
    // A runnable thread whose saved context resumes at pc with interrupts enabled.
    static void make_thread(u32 i, u32 pc, u32 status = PSX_TCB_STATUS_IN_USE) {
        wr(tcb(i), status);
        wr(tcb(i) + PSX_TCB_OFF_PC, pc);
        wr(tcb(i) + PSX_TCB_OFF_SR, psx_sr_push(0x401u));
    }
    static void use_fibers(bool on) {
        psx_threads_reset_for_tests();
        psx_hle_scheduler_set_default(on ? 0 : 1);
    }
    // A fresh case with threads A (TCB 0) and B (TCB 1) in use, under the chosen scheduler.
    void start_two_threads(bool fibers) {
        SetUp();
        use_fibers(fibers);
        make_thread(0, kA);
        make_thread(1, kB);
    }
    std::string log() const { return std::string(g_log, static_cast<size_t>(g_log_n)); }
    CPUState ctx{};
    const PsxBiosBackend *prev_backend = nullptr;
};

class ThreadsDeath : public Threads {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Threads::SetUp();
    }
    testsupport::TempDir dir;
    testsupport::ScopedChdir cd{dir.path()};
};

const char *scheduler_name(bool fibers) { return fibers ? "fibers" : "TCB escapes"; }

// ---------------------------------------------------------------------------------------------
// TCB rule, settings, save and restore

TEST_F(Threads, TcbValidityRule) {
    const struct {
        const char *name;
        u32 base, size, t;
        int valid;
    } cases[] = {
        {"first", kTable, 768, kTable, 1},
        {"second", kTable, 768, kTable + 192, 1},
        {"last", kTable, 768, kTable + 576, 1},
        {"past the end", kTable, 768, kTable + 768, 0},
        {"off the grid", kTable, 768, kTable + 96, 0},
        {"below the table", kTable, 768, kTable - 192, 0},
        {"zero address", kTable, 768, 0, 0},
        {"table size 0", kTable, 0, kTable, 0},
        {"table base 0 accepts nothing", 0, 768, 0, 0},
        {"table base 0, on the grid", 0, 768, 192, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wr(PSX_KERNEL_TCB_TABLE, c.base);
        wr(PSX_KERNEL_TCB_TABLE_SIZE, c.size);
        EXPECT_EQ(psx_tcb_is_valid(&ctx, c.t), c.valid);
        if (c.t & 0x80000000u) wr(c.t, 0x4000u);
        EXPECT_EQ(psx_tcb_state(&ctx, c.t), c.valid ? 0x4000u : 0u);
    }
}

// Sets the variable, or unsets it for a null value.
void set_env(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST_F(Threads, SchedulerChoiceAndFiberStackSize) {
    const struct {
        const char *env; // null: unset
        int dflt, want;
    } sched[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"", 0, 0},  {"0", 1, 0},
                 {"0x", 1, 0},    {"1", 0, 1},     {"no", 0, 1}};
    for (const auto &c : sched) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        set_env("PSX_HLE_SCHEDULER", c.env);
        psx_threads_reset_for_tests();
        psx_hle_scheduler_set_default(c.dflt);
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.want);
        psx_hle_scheduler_set_default(!c.dflt);
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.want) << "fixed once read";
    }
    unsetenv("PSX_HLE_SCHEDULER");

    const struct {
        const char *env;
        u32 kb;
    } stack[] = {{nullptr, 1024}, {"", 1024}, {"64", 256}, {"256", 256}, {"257", 257}, {"2048", 2048}};
    for (const auto &c : stack) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        set_env("PSX_FIBER_STACK_KB", c.env);
        psx_threads_reset_for_tests();
        EXPECT_EQ(psx_fiber_stack_kb(), c.kb);
    }
    unsetenv("PSX_FIBER_STACK_KB");
    psx_threads_reset_for_tests();
}

TEST_F(Threads, SaveAndRestoreRoundTrip) {
    const u32 t = tcb(1);
    for (u32 off = 0; off < PSX_TCB_SIZE; off += 4)
        wr(t + off, 0xEEEE0000u + off);
    for (u32 r = 1; r < 32; ++r)
        ctx.gpr[r] = 0x1000u * r + 7;
    ctx.hi = 0x48494849u;
    ctx.lo = 0x4C4F4C4Fu;
    ctx.cop0[PSX_COP0_SR] = 0x4000040Du; // IEc, KUc and IEp set
    ctx.cop0[PSX_COP0_CAUSE] = 0x80000024u;
    const u64 seq0 = g_thread_ctx_ring_seq;
    psx_save_context_to_tcb(&ctx, t, 0x80031230u);

    for (u32 r = 1; r < 32; ++r) {
        const u32 want = r == 26 ? 0xEEEE0000u + 8 + 4 * r : 0x1000u * r + 7; // k0 is not saved
        EXPECT_EQ(rd(t + 8 + 4 * r), want) << "r" << r;
    }
    EXPECT_EQ(rd(t + 4), 0xEEEE0004u) << "word 1 is not touched";
    EXPECT_EQ(rd(t + PSX_TCB_OFF_PC), 0x80031230u);
    EXPECT_EQ(rd(t + PSX_TCB_OFF_HI), 0x48494849u);
    EXPECT_EQ(rd(t + PSX_TCB_OFF_LO), 0x4C4F4C4Fu);
    EXPECT_EQ(rd(t + PSX_TCB_OFF_SR), 0x40000434u) << "stored with the mode stack pushed";
    EXPECT_EQ(rd(t + PSX_TCB_OFF_CAUSE), 0x80000024u);
    EXPECT_EQ(rd(t + 0x9C), 0xEEEE009Cu);

    CPUState back{};
    psx_cpu_prepare(&back);
    interrupts_set_cpu(&back);
    EXPECT_EQ(psx_restore_context_from_tcb(&back, t), 0x80031230u);
    for (u32 r = 1; r < 32; ++r) {
        if (r != 26) {
            EXPECT_EQ(back.gpr[r], ctx.gpr[r]) << "r" << r;
        }
    }
    EXPECT_EQ(back.gpr[26], 0x80031230u) << "k0 holds the resume PC";
    EXPECT_EQ(back.hi, ctx.hi);
    EXPECT_EQ(back.lo, ctx.lo);
    EXPECT_EQ(back.cop0[PSX_COP0_SR], 0x4000040Du) << "mode stack popped";
    EXPECT_EQ(back.cop0[PSX_COP0_CAUSE], 0x80000024u);
    interrupts_set_cpu(&ctx);

    ASSERT_EQ(g_thread_ctx_ring_seq - seq0, 2u);
    const PsxThreadCtxRecord &s = g_thread_ctx_ring[seq0 & 255], &r = g_thread_ctx_ring[(seq0 + 1) & 255];
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(s.tcb, t);
    EXPECT_EQ(r.resume_pc, 0x80031230u);
}

TEST_F(Threads, RestoreFollowsTheInterruptLineInsteadOfTheStoredIp2) {
    const u32 t = tcb(1);
    wr(t + PSX_TCB_OFF_PC, kA);
    wr(t + PSX_TCB_OFF_CAUSE, PSX_CAUSE_IP2); // stale: nothing is pending now
    psx_restore_context_from_tcb(&ctx, t);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, 0u);
}

TEST_F(ThreadsDeath, ExceptionSentinelNeverPersistsInATcb) {
    EXPECT_DEATH(psx_save_context_to_tcb(&ctx, tcb(1), PSX_EXCEPTION_SENTINEL),
                 "fatal: exception sentinel 0x80000048 persisted in TCB 0x801000C0 resume PC "
                 "\\(save_context_to_tcb\\)");
    wr(tcb(2) + PSX_TCB_OFF_PC, PSX_EXCEPTION_SENTINEL);
    EXPECT_DEATH(psx_restore_context_from_tcb(&ctx, tcb(2)),
                 "fatal: exception sentinel 0x80000048 persisted in TCB 0x80100180 resume PC "
                 "\\(restore_context_from_tcb\\)");
}

// ---------------------------------------------------------------------------------------------
// Change thread

TEST_F(Threads, RefusedAndEmptySwitchesContinueAfterTheCall) {
    struct Case {
        const char *name;
        u32 base, size, ptr, cur, next, next_status;
        int event;
        u32 pc0_reason;
    };
    const Case cases[] = {
        {"table size 0", kTable, 0, kPcb, tcb(0), tcb(1), 0x4000, kEvRefused, 0},
        {"table base 0", 0, kTableSize, kPcb, tcb(0), tcb(1), 0x4000, kEvRefused, 0},
        {"new off the grid", kTable, kTableSize, kPcb, tcb(0), tcb(1) + 96, 0x4000, kEvRefused, 0},
        {"new past the table", kTable, kTableSize, kPcb, tcb(0), tcb(kTcbCount), 0x4000, kEvRefused, 0},
        {"new is 0", kTable, kTableSize, kPcb, tcb(0), 0, 0x4000, kEvRefused, 0},
        {"no current-thread pointer", kTable, kTableSize, 0, tcb(0), tcb(1), 0x4000, kEvRefused, 0},
        {"current not a TCB", kTable, kTableSize, kPcb, tcb(0) + 4, tcb(1), 0x4000, kEvRefused, 0},
        {"to the current thread", kTable, kTableSize, kPcb, tcb(1), tcb(1), 0x4000, kEvToCurrent, 1},
        {"new not in use", kTable, kTableSize, kPcb, tcb(0), tcb(1), 0, kEvNotRunnable, 0},
        {"new closed", kTable, kTableSize, kPcb, tcb(0), tcb(1), 0x1000, kEvNotRunnable, 0},
    };
    for (bool fibers : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << scheduler_name(fibers) << ": " << c.name);
            use_fibers(fibers);
            events.clear();
            wr(PSX_KERNEL_CUR_THREAD_PTR, c.ptr);
            wr(PSX_KERNEL_TCB_TABLE, c.base);
            wr(PSX_KERNEL_TCB_TABLE_SIZE, c.size);
            wr(kPcb, c.cur);
            make_thread(0, kA);
            make_thread(1, kB, c.next_status);
            g_pc0_reason = 0;
            ctx.gpr[4] = 3;
            ctx.gpr[5] = c.next;
            ctx.gpr[31] = kA + 0x10;
            ctx.pc = kA + 8;
            EXPECT_EQ(psx_syscall(&ctx, 0), 0);
            EXPECT_EQ(ctx.pc, 0u);
            EXPECT_EQ(rd(kPcb), c.cur) << "the current thread stays";
            EXPECT_EQ(threadfake::last_event_kind(), c.event);
            EXPECT_EQ(g_pc0_reason, c.pc0_reason);
            EXPECT_EQ(g_sched_return_tcb, 0u);
        }
    }
}

TEST_F(Threads, SwitchedToThreadEndsAndTheCallerResumesAtItsReturnAddress) {
    for (bool fibers : {false, true}) {
        SCOPED_TRACE(scheduler_name(fibers));
        start_two_threads(fibers);
        add_steps({{kA, 'A', tcb(1), kA + 0x100, 0xA0, 0, 0, 0},
                   {kB, 'B', 0, 0, 0xB0, 0, 0, 0},
                   {kA + 0x100, 'R', 0, 0, 0, 0, 0, 0}});
        psx_scheduler_run(&ctx);
        EXPECT_EQ(g_unknown_pc, 0u);
        ASSERT_EQ(log(), "ABR");
        EXPECT_EQ(g_log_r16[2], 0xA0u) << "the caller's registers came back";
        EXPECT_EQ(g_log_r26[2], kA + 0x100) << "k0 holds the resume PC";
        EXPECT_EQ(rd(kPcb), tcb(0));
        EXPECT_EQ(rd(tcb(0) + PSX_TCB_OFF_PC), kA + 0x100);
        EXPECT_EQ(g_sched_escape.code, u32{PSX_ESC_EXIT});
        TearDown();
    }
}

TEST_F(Threads, TwoThreadsPingPongUnderBothSchedulers) {
    for (bool fibers : {false, true}) {
        SCOPED_TRACE(scheduler_name(fibers));
        start_two_threads(fibers);
        add_steps({{kA, 'a', tcb(1), kA + 0x10, 0xA0, 0, 0, 0},
                   {kB, 'b', tcb(0), kB + 0x10, 0xB0, 0, 0, 0},
                   {kA + 0x10, 'a', tcb(1), kA + 0x20, 0, 0, 0, 0},
                   {kB + 0x10, 'b', tcb(0), kB + 0x20, 0, 0, 0, 0},
                   {kA + 0x20, 'a', tcb(1), kA + 0x30, 0, 0, 0, 0},
                   {kB + 0x20, 'B', 0, 0, 0, 0, 0, 0},
                   {kA + 0x30, 'A', 0, 0, 0, 0, 0, 0}});
        psx_scheduler_run(&ctx);
        EXPECT_EQ(g_unknown_pc, 0u);
        ASSERT_EQ(log(), "ababaBA");
        for (int i = 0; i < g_log_n; ++i) {
            const bool a = g_log[i] == 'a' || g_log[i] == 'A';
            EXPECT_EQ(g_log_r16[i], a ? 0xA0u : 0xB0u) << "step " << i;
        }
        if (fibers) {
            EXPECT_NE(psx_find_host_thread(tcb(0)), nullptr);
            EXPECT_NE(psx_find_host_thread(tcb(1)), nullptr);
        }
        TearDown();
    }
}

// Escapes taken while a guest thread runs on its own fiber: the jump to the scheduler loop is
// taken from the loop's own stack, and the thread's fiber is abandoned, never to be resumed.
int g_escape_kind; // 1 lobby, 2 resume at kN
void escaping_fn(CPUState *ctx, u32) {
    note(ctx, 'E');
    if (g_escape_kind == 1) psx_request_return_to_lobby();
    psx_scheduler_resume_at(kN);
}

TEST_F(Threads, EscapesOnAThreadFiberLeaveFromTheSchedulersStack) {
    const struct {
        const char *name;
        int kind;
        const char *log;
        u32 code;
    } cases[] = {
        {"lobby", 1, "aE", PSX_ESC_LOBBY},
        {"resume at", 2, "aEN", PSX_ESC_EXIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start_two_threads(true);
        g_escape_kind = c.kind;
        add_body(kB, escaping_fn);
        add_steps({{kA, 'a', tcb(1), kA + 0x10, 0xA0, 0, 0, 0}, {kN, 'N', 0, 0, 0, 0, 0, 0}});
        PsxFiber *main_fiber = psx_fiber_convert_thread();
        psx_scheduler_run(&ctx);
        EXPECT_EQ(psx_fiber_current(), main_fiber) << "the loop returned on the emulation thread's fiber";
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(g_sched_escape.code, c.code);
        EXPECT_EQ(g_unknown_pc, 0u);
        const PsxHostThread *b = psx_find_host_thread(tcb(1));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->finished, 1u) << "B's fiber was abandoned";
        psx_clear_return_to_lobby();
        TearDown();
    }
}

TEST_F(Threads, ClosedThreadIsNotResumedAndItsRecordIsReused) {
    use_fibers(true);
    make_thread(0, kA);
    make_thread(1, kB);
    add_steps({{kA, 'a', tcb(1), kA + 0x10, 0xA0, 0, 0, 0},
               {kB, 'b', tcb(0), kB + 0x10, 0xB0, tcb(1), 0, 0},      // closes itself on the way out
               {kB + 0x10, 'X', 0, 0, 0, 0, 0, 0},                    // would be its resumption
               {kA + 0x10, 'a', tcb(1), kA + 0x20, 0, 0, tcb(1), kN}, // opens it again at kN
               {kN, 'N', 0, 0, 0, 0, 0, 0},
               {kA + 0x20, 'A', 0, 0, 0, 0, 0, 0}});
    psx_scheduler_run(&ctx);
    EXPECT_EQ(g_unknown_pc, 0u);
    EXPECT_EQ(log(), "abaNA");
    EXPECT_TRUE(threadfake::has_event(kEvNotResumable));
    bool closed_saved = false;
    for (const threadfake::Event &e : events)
        closed_saved |= e.kind == kEvSaved && e.a == tcb(1) && e.c == kB + 0x10;
    EXPECT_TRUE(closed_saved) << "a thread that closed itself is still saved";
    int in_use = 0;
    for (u32 i = 0; i < kTcbCount; ++i)
        in_use += psx_find_host_thread(tcb(i)) != nullptr;
    EXPECT_EQ(in_use, 2) << "the reopened thread reused its record";
}

TEST_F(Threads, ThirtyTwoFiberThreadsRunAndUnwindInTurn) {
    use_fibers(true);
    for (u32 i = 0; i < kTcbCount; ++i) {
        make_thread(i, kChain);
        wr(tcb(i) + 8 + 4 * 16, i);
    }
    add_body(kChain, chain_fn);
    add_body(kChain + 0x10, chain_end_fn);
    g_chain_last = PSX_HOST_THREADS_MAX - 1;
    psx_scheduler_run(&ctx);
    EXPECT_EQ(g_unknown_pc, 0u);
    EXPECT_EQ(log(), std::string(32, 'c') + std::string(31, 'e'));
}

TEST_F(ThreadsDeath, AThirtyThirdFiberThreadStopsTheRun) {
    EXPECT_DEATH(
        {
            use_fibers(true);
            for (u32 i = 0; i < kTcbCount; ++i) {
                make_thread(i, kChain);
                wr(tcb(i) + 8 + 4 * 16, i);
            }
            add_body(kChain, chain_fn);
            g_chain_last = PSX_HOST_THREADS_MAX;
            psx_scheduler_run(&ctx);
        },
        "BIOS thread fiber table full");
}

// ---------------------------------------------------------------------------------------------
// Switches at interrupt exit

TEST_F(Threads, HandlerSwitchesAtInterruptExit) {
    const u32 kOffGrid = tcb(0) + 96;
    struct Case {
        const char *name;
        bool fibers;
        int depth;
        u32 switch_to;
        bool second, drop;
        const char *want_log;
        u32 want_tcb0_pc; // resume PC in the left thread's TCB afterwards
        int want_event;   // 0: no switch event at all
    };
    const Case cases[] = {
        {"scheduler off: guest code switches alone", true, 0, tcb(1), false, false, "thc", kA, 0},
        {"top level: at once", false, 0, tcb(1), false, false, "thB", kA, kEvSwitchNow},
        {"nested: put off", false, 1, tcb(1), false, false, "thc", kA, kEvDeferred},
        {"nested: taken at the next block exit", false, 1, tcb(1), true, false, "thcB", kA + 0x20,
         kEvApplied},
        {"nested: dropped when the thread changed since", false, 1, tcb(1), true, true, "thcd", kA,
         kEvDropped},
        {"new TCB off the table's grid", false, 0, kOffGrid, false, false, "thc", kA, 0},
        {"same thread", false, 0, 0, false, false, "thc", kA, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_two_threads(c.fibers);
        wr(kOffGrid, PSX_TCB_STATUS_IN_USE); // looks like a TCB by its status word alone
        add_body(kA, interrupted_fn);
        add_body(kB, other_thread_fn);
        g_irq.depth = c.depth;
        g_irq.switch_to = c.switch_to;
        g_irq.second = c.second;
        g_irq.drop = c.drop;
        psx_scheduler_run(&ctx);
        EXPECT_EQ(g_unknown_pc, 0u);
        EXPECT_EQ(log(), c.want_log);
        EXPECT_EQ(rd(tcb(0) + PSX_TCB_OFF_PC), c.want_tcb0_pc);
        for (int ev : {kEvSwitchNow, kEvDeferred, kEvApplied, kEvDropped}) {
            const bool want = ev == c.want_event || (ev == kEvDeferred && c.depth == 1 && !c.fibers);
            EXPECT_EQ(threadfake::has_event(ev), want) << "event " << ev;
        }
        if (c.depth == 1) {
            // Put off: the interrupted code runs on as if the handler had not switched.
            EXPECT_EQ(g_irq.pc_after, kA + 0x10);
            EXPECT_EQ(g_irq.sr_after, 0x401u);
            EXPECT_EQ(g_irq.tcb_after, tcb(0));
            EXPECT_EQ(g_irq.r8_after, 0x1234u);
            EXPECT_EQ(g_irq.needed_after, 1) << "a pending switch asks for the full check";
        }
        if (c.drop) {
            EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "nothing left pending";
        }
        TearDown();
    }
}

// Outside a scheduler run there is no loop to switch in: the switch waits, pending, and the
// interrupted code runs on in its own thread; the next run takes it.
TEST_F(Threads, HandlerSwitchOutsideASchedulerRunStaysPending) {
    start_two_threads(false);
    add_body(kA, interrupted_fn);
    add_body(kB, other_thread_fn);
    g_irq.switch_to = tcb(1);
    guest_dispatch(&ctx, kA);
    EXPECT_EQ(log(), "thc");
    EXPECT_EQ(g_irq.tcb_after, tcb(0)) << "the interrupted thread is still the current one";
    EXPECT_EQ(g_irq.r8_after, 0x1234u);
    EXPECT_EQ(g_irq.needed_after, 1) << "the switch is pending";
    EXPECT_TRUE(threadfake::has_event(kEvDeferred));
    EXPECT_FALSE(threadfake::has_event(kEvSwitchNow));
}

// Inside a handler the call returns from the exception into the thread now current.
TEST_F(Threads, ChangeThreadInsideAHandlerReturnsIntoTheCurrentThread) {
    const struct {
        const char *name;
        u32 current; // what the handler makes current
        u32 want_pc, want_r8;
    } cases[] = {
        {"a valid current thread: its saved context", tcb(1), kB, 0x7777},
        {"no valid current thread: back to EPC", tcb(0) + 4, kA + 0x10, 0x1234},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start_two_threads(true); // no switch at interrupt exit: what the call left is what runs on
        wr(tcb(1) + 8 + 4 * 8, 0x7777);
        add_body(kA, interrupted_fn);
        g_irq.switch_to = c.current;
        g_irq.call_change = true;
        psx_scheduler_run(&ctx);
        EXPECT_EQ(log(), "thc");
        EXPECT_EQ(g_irq.pc_after, c.want_pc);
        EXPECT_EQ(g_irq.r8_after, c.want_r8);
        EXPECT_EQ(g_irq.sr_after, 0x401u) << "the mode stack popped";
        EXPECT_TRUE(threadfake::has_event(24)) << "the call was made inside an exception";
        EXPECT_EQ(psx_get_in_exception(), 0);
        TearDown();
    }
}

TEST_F(ThreadsDeath, DeferralSwitchedOffSwitchesNestedCodeAtOnce) {
    EXPECT_EXIT(
        {
            setenv("PSX_DEFER_SWITCH", "0", 1);
            make_thread(0, kA);
            make_thread(1, kB);
            add_body(kA, interrupted_fn);
            add_body(kB, other_thread_fn);
            g_irq.depth = 1;
            g_irq.switch_to = tcb(1);
            psx_scheduler_run(&ctx);
            std::exit(log() == "thB" && threadfake::has_event(kEvSwitchNow) &&
                              !threadfake::has_event(kEvDeferred)
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Mixed-stack guard

struct GuardRun {
    PsxFiber *main;
    CPUState *ctx;
    size_t depth_bytes;
    int result, bail;
    u32 pc;
};

void guard_enter(GuardRun *g) {
    g->result = interp_enter_compiled(g->ctx, threadfake::native_fn);
    g->bail = g_psx_call_bail;
    g->pc = g->ctx->pc;
}

// Calls into native code from depth_bytes down a fresh fiber's stack.
void guard_fiber(void *param) {
    auto *g = static_cast<GuardRun *>(param);
    volatile char *deep = static_cast<volatile char *>(__builtin_alloca(g->depth_bytes));
    deep[0] = 1;
    guard_enter(g);
    deep[g->depth_bytes - 1] = 1;
    for (;;)
        psx_fiber_switch(g->main);
}

TEST_F(ThreadsDeath, MixedStackGuardBailsPastTheWatermark) {
    const struct {
        const char *kb, *owner; // null: unset
        size_t depth_kb;
        bool bails;
    } cases[] = {
        {"10", nullptr, 40, false},                                   // 10 KiB is raised to the 64 KiB floor
        {"10", nullptr, 80, true},     {nullptr, nullptr, 80, false}, // default 700 KiB
        {nullptr, nullptr, 720, true}, {nullptr, "0", 720, false},    // guard off
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.kb ? c.kb : "unset") << " KiB, " << c.depth_kb << " KiB deep");
        EXPECT_EXIT(
            {
                if (c.kb) setenv("PSX_MIXED_STACK_KB", c.kb, 1);
                if (c.owner) setenv("PSX_MIXED_OWNER", c.owner, 1);
                threadfake::native_fn = 0x80070000u;
                threadfake::native_calls = 0;
                GuardRun g = {};
                g.main = psx_fiber_convert_thread();
                g.ctx = &ctx;
                g.depth_bytes = c.depth_kb * 1024;
                ctx.pc = 0;
                PsxFiber *f = psx_fiber_create(1024 * 1024, guard_fiber, &g);
                psx_fiber_switch(f);
                const bool bailed =
                    g.result == 1 && g.bail == 1 && g.pc == 0x80070000u && threadfake::native_calls == 0;
                const bool ran = g.result == 1 && g.bail == 0 && threadfake::native_calls == 1;
                std::exit((c.bails ? bailed : ran) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
