// The lockstep verifier. Recording: while native code runs, the bus appends every guest access to
// a fixed trace. Replay: the interpreter runs the same stretch from a saved copy of the context,
// each read answered from the trace and each write compared with it, so neither memory nor a
// device sees the replay; time does not move. The first difference of each mode is kept. Block
// mode checks the stretch between two block leaders, function mode one native game call, shadow
// mode a stretch its caller brackets.
#include "core/lockstep.h"

#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/slicing.h"
#include "cpu_state.h"
#include "debug.h"
#include "text_append.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

PSX_SWITCH_DEFINE(g_ls_mode);
// Goes up and down together with mode 2. Function mode refuses to arm and shadow mode refuses to
// begin while it is set, because one trace and one set of cursors serve the three modes.
PSX_SWITCH_DEFINE(g_ls_replay_active);
// A nesting count, not a flag: the bus accessors record only while it is exactly 0.
int g_ls_suppress_record;
// Nonzero keeps block mode from starting a recording at a leader; a block already pending is still
// settled there first.
int g_ls_dirty_observe;
PSX_SWITCH_DEFINE(g_ls_window_open);

// Raw result of a replayed bus operation. Block and function mode translate it into their own
// kinds, while shadow mode hands the number to its caller as it is.
enum MismatchKind : u32 { kMmNone = 0, kMmRead = 1, kMmWriteAddr = 2, kMmWriteVal = 3 };

// The trace: s_ls_count recorded operations; a replay consumes them from s_ls_index on.
static LsTraceEntry s_ls_trace[PSX_LS_TRACE_CAP];
static u32 s_ls_count;
static u32 s_ls_index;
static u8 s_ls_overflow;     // a 65,537th operation was attempted
static u8 s_ls_unreplayable; // a store the replay cannot reproduce was recorded
static u8 s_ls_mismatch;
static u8 s_ls_replay_done; // the replay asked for an operation beyond the count
static u32 s_ls_mm_kind, s_ls_mm_pc, s_ls_mm_addr, s_ls_mm_expected, s_ls_mm_actual;
static u32 s_ls_cur_pc; // the replayed instruction

// Block mode: a recording runs from the saved leader to the next leader.
static u32 s_blk_lo, s_blk_hi; // frame window; hi 0 = off
// With this set, the next leader counts the pending block as checked without replaying it.
static int s_blk_record_only;
static CPUState s_blk_ctx;
static u32 s_blk_leader;
static u8 s_blk_pending; // recorded, awaiting its check at the next leader
static u64 s_blk_checked;

// Function mode: armed at the call's entry, recording from its first leader to its exit.
static u32 s_fn_lo, s_fn_hi;
static int s_fn_record_only;
// Set from the accepted entry of a call to the next function exit. Recording begins later, at the
// first leader, so an armed call need not have a trace yet.
PSX_SWITCH_DEFINE(g_ls_fn_armed);
static u8 s_fn_recording, s_fn_saw_exception;
static u32 s_fn_entry, s_fn_start, s_fn_frame;
static CPUState s_fn_ctx;
// A refused entry or a finished call lands in one of these. The conflict count covers both an
// entry met while another recording or arming was active and an exit whose address is not the
// armed entry.
static u64 s_fn_checked, s_fn_skip_irq, s_fn_skip_overflow, s_fn_skip_unhandled, s_fn_skip_conflict,
    s_fn_skip_disabled;

// Shadow mode.
enum : int { kOwnerNone = 0, kOwnerRecording = 1, kOwnerReplaying = 2 };
static int s_sh_owner;
static u8 s_sh_saw_exception;

// A report keeps the start of the trace, not the part around the difference: with a divergence at
// operation 60, div_idx says 60 while the saved entries end at 47.
static constexpr u32 kDivTrace = 48;

// The first divergence of a mode; found = 1 freezes it.
struct LsDivergence {
    int found;
    u32 kind;
    u32 frame;
    u32 where; // block leader or segment entry
    // For bus mismatches and register differences, expected comes from the interpreter and actual
    // from the native run. Other kinds of function mode reuse the pair for operation counts, PCs
    // or an instruction word.
    u32 pc, addr, expected, actual;
    int reg;
    u32 ops, replay_index, steps;
    LsTraceEntry trace[kDivTrace];
    u32 trace_n;
    int div_idx;
};
static LsDivergence s_div_blk, s_div_fn;

// The values are indexes into k_blk_kinds, so 5 prints as "read-addr". Reordering the names or the
// numbers alone would mislabel reports.
enum BlockKind : u32 { kBlkReadAddr = 5, kBlkWriteVal = 4, kBlkWriteAddr = 6 };
static const char *const k_blk_kinds[] = {"none",
                                          "reg",
                                          "hi",
                                          "lo",
                                          "write-val",
                                          "read-addr",
                                          "write-addr",
                                          "trace-exhausted",
                                          "compiled-extra-ops",
                                          "path-cap"};
// These also index a name table, k_fn_kinds. Value 0 is reserved for "no difference", which the
// comparison relies on when it tests kind for zero; a new kind needs a new name and a higher limit
// in ls_get_func_json.
enum FnKind : u32 {
    kFnGpr = 1,
    kFnHi = 2,
    kFnLo = 3,
    kFnPc = 4,
    kFnWriteVal = 5,
    kFnReadAddr = 6,
    kFnWriteAddr = 7,
    kFnExhausted = 8,
    kFnLeftover = 9,
    kFnPathCap = 10,
    kFnUnsupported = 11,
};
static const char *const k_fn_kinds[] = {"none",
                                         "gpr",
                                         "hi",
                                         "lo",
                                         "pc",
                                         "write-val",
                                         "read-addr",
                                         "write-addr",
                                         "trace-exhausted",
                                         "trace-leftover",
                                         "path-cap",
                                         "unsupported"};

// Counts replay steps, a branch and its delay slot being one. A block replay that reaches this
// limit simply ends and records no divergence.
static constexpr u32 kBlockReplayInsns = 512;
static constexpr u32 kFuncReplaySteps = 250000;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static inline bool same29(u32 a, u32 b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// Must run after either window's upper bound changes. The two windows share one precise-slice bit,
// so closing one must leave the bit set while the other is open.
static void update_window_flags() {
    g_ls_window_open = s_blk_hi != 0 || s_fn_hi != 0;
    // Generated code reports its block leaders through the precise-slice gate while a window is set.
    if (g_ls_window_open)
        g_psx_precise_slice |= PSX_PRECISE_SLICE_LEADERS;
    else
        g_psx_precise_slice &= ~PSX_PRECISE_SLICE_LEADERS;
}

// Prepares a new recording: it drops the operations along with the overflow and unreplayable
// marks. The entries themselves can stay, since nothing beyond s_ls_count is read.
static void clear_trace() {
    s_ls_count = 0;
    s_ls_index = 0;
    s_ls_overflow = 0;
    s_ls_unreplayable = 0;
    s_ls_mismatch = 0;
    s_ls_mm_kind = kMmNone;
    s_ls_replay_done = 0;
}

// Rewinds the cursor but keeps the operations, their count and the marks on the recording, so the
// same trace can be replayed again.
static void clear_replay_state() {
    s_ls_index = 0;
    s_ls_mismatch = 0;
    s_ls_mm_kind = kMmNone;
    s_ls_replay_done = 0;
}

// Once the trace is full, further operations are dropped and only the overflow mark tells that the
// end is missing; nothing is overwritten.
static void append(u8 write, u32 size, u32 addr, u32 value) {
    if (s_ls_count >= PSX_LS_TRACE_CAP) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_count++] = LsTraceEntry{write, static_cast<u8>(size), addr, value};
}

// Later mismatches are ignored because they can be mere consequences of the first: a mismatched
// read gives the replay 0, and every value computed from it may then differ.
static void note_mismatch(u32 kind, u32 addr, u32 expected, u32 actual) {
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_mm_kind = kind;
    s_ls_mm_pc = s_ls_cur_pc;
    s_ls_mm_addr = addr;
    s_ls_mm_expected = expected;
    s_ls_mm_actual = actual;
}

// The next entry must agree in direction, size and full address; 0x00010000 and 0x80010000 do not
// match here. A failed match leaves the cursor in place. Expected and actual then hold the two
// addresses, which are equal when only size or direction differs, as for a 2-byte read against a
// recorded 4-byte read of one address.
static u32 replay_read(u32 addr, u32 size) {
    if (s_ls_index >= s_ls_count) {
        s_ls_replay_done = 1;
        return 0;
    }
    const LsTraceEntry &e = s_ls_trace[s_ls_index];
    if (!e.write && e.size == size && e.addr == addr) {
        ++s_ls_index;
        return e.value;
    }
    note_mismatch(kMmRead, addr, addr, e.addr);
    return 0;
}

static void replay_write(u32 addr, u32 size, u32 value) {
    if (s_ls_index >= s_ls_count) {
        s_ls_replay_done = 1;
        return;
    }
    const LsTraceEntry &e = s_ls_trace[s_ls_index];
    if (e.write && e.size == size && e.addr == addr) {
        ++s_ls_index;
        // The entry is consumed before its value is compared. A wrong value at entry 7 therefore
        // leaves the cursor, and the reported div_idx, at 8, while a wrong address at entry 7
        // leaves it at 7.
        if (e.value != value) note_mismatch(kMmWriteVal, addr, value, e.value);
        return;
    }
    note_mismatch(kMmWriteAddr, addr, addr, e.addr);
}

// What a replay must keep from the live run: the pending cycle charge (the replay's charges are
// dropped), the interpreter's load delay and its unsupported-instruction report, the store PC.
struct ReplayGuard {
    u32 batch, batch_limit, gcs_frac;
    u32 *acc;
    PsxLdDelayRecord ld;
    u8 unsupported_seen;
    u32 unsupported_pc, unsupported_insn;
    const char *unsupported_reason;
    u32 last_store_pc;

    // Saves the live state before clearing it and turns on replay mode last. The load delay starts
    // out empty, so a load pending in the live run cannot land in the replay's registers.
    ReplayGuard() {
        batch = g_psx_cyc_batch;
        batch_limit = g_psx_cyc_batch_limit;
        gcs_frac = g_psx_gcs_frac;
        acc = g_psx_cyc_local_acc;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        g_psx_cyc_local_acc = nullptr;
        dirty_ram_ld_delay_save(&ld);
        static const PsxLdDelayRecord none = {0, 0, 0, 0};
        dirty_ram_ld_delay_restore(&none);
        unsupported_seen = g_unsupported_seen;
        unsupported_pc = g_unsupported_pc;
        unsupported_insn = g_unsupported_insn;
        unsupported_reason = g_unsupported_reason;
        last_store_pc = g_debug_last_store_pc;
        g_unsupported_seen = 0;
        g_ls_replay_active = 1;
        g_ls_mode = 2;
    }
    // Sets the mode to 0 instead of restoring an earlier one, so a recording has to be ended
    // before a guard is made. The mismatch fields and the cursor survive, which lets the callers
    // examine them after the guard's scope.
    ~ReplayGuard() {
        g_ls_mode = 0;
        g_ls_replay_active = 0;
        g_psx_cyc_batch = batch;
        g_psx_cyc_batch_limit = batch_limit;
        g_psx_gcs_frac = gcs_frac;
        g_psx_cyc_local_acc = acc;
        dirty_ram_ld_delay_restore(&ld);
        g_unsupported_seen = unsupported_seen;
        g_unsupported_pc = unsupported_pc;
        g_unsupported_insn = unsupported_insn;
        g_unsupported_reason = unsupported_reason;
        g_debug_last_store_pc = last_store_pc;
    }
};

// Instructions a replay must not run on its copy: traps that would enter the BIOS or a thread
// switch, and coprocessor-0 writes that would make a software interrupt deliverable.
static bool replay_unsafe(const CPUState &c, u32 w) {
    const u32 op = w >> 26;
    if (op == 0) {
        const u32 fn = w & 63;
        if (fn == 0x0D) return true;                           // BREAK
        if (fn == 0x0C) return c.gpr[4] != 1 && c.gpr[4] != 2; // SYSCALL beyond the critical section
        return false;
    }
    if (op == 0x10 && ((w >> 21) & 31) == 4) { // MTC0
        // The register being written takes its new value, the other its current one, and bits 8
        // and 9 are the software interrupts. With SR at 0x101, writing 0x100 to Cause gives 0x100
        // and stops the replay; writing 0x200 gives 0 and lets it run. The global enable in bit 0
        // is not considered.
        const u32 rd = (w >> 11) & 31, v = c.gpr[(w >> 16) & 31];
        const u32 sr = rd == PSX_COP0_SR ? v : c.cop0[PSX_COP0_SR];
        const u32 cause = rd == PSX_COP0_CAUSE ? v : c.cop0[PSX_COP0_CAUSE];
        return (sr & cause & 0x300u) != 0;
    }
    return false;
}

// On kStepUnsupported the PC stays at the instruction that stopped the replay, and the word is
// filled in for the report.
enum StepResult { kStepOk, kStepUnsupported };

// One replayed instruction (with its delay slot); *pc becomes the next PC.
static StepResult replay_step(CPUState &c, u32 *pc, u32 *word) {
    // The interpreter fetches only from RAM: code the native side ran in ROM (a BIOS function
    // reached through the call tables) cannot be replayed.
    if ((*pc & 0x1FFFFFFFu) >= PSX_RAM_MAX) {
        // The peek has no side effects on devices; where it cannot read the address, the report
        // shows 0 as the instruction.
        if (!psx_peek_word(*pc, word)) *word = 0;
        return kStepUnsupported;
    }
    const u32 w = fetch_word(*pc);
    *word = w;
    // Set before execution, because a mismatch raised inside the instruction takes its PC from
    // here.
    s_ls_cur_pc = *pc;
    if (replay_unsafe(c, w)) return kStepUnsupported;
    // Cleared for each step so that the test after the call sees a report from this instruction
    // and not an older one.
    g_unsupported_seen = 0;
    u32 next = *pc + 4;
    // A nonzero result means the next PC is in c.pc. Otherwise it is in next, which begins as the
    // following word: 0x80010004 after 0x80010000.
    const int r = exec_one_fetched(&c, *pc, w, &next);
    if (g_unsupported_seen) {
        *word = g_unsupported_insn;
        return kStepUnsupported;
    }
    *pc = r ? c.pc : next;
    return kStepOk;
}

// Copies what the report needs, since the shared trace is overwritten by the next recording of
// whichever mode.
static void keep_trace(LsDivergence &d) {
    d.ops = s_ls_count;
    d.replay_index = s_ls_index;
    d.div_idx = static_cast<int>(s_ls_index);
    d.trace_n = s_ls_count < kDivTrace ? s_ls_count : kDivTrace;
    std::memcpy(d.trace, s_ls_trace, d.trace_n * sizeof(LsTraceEntry));
}

static int trace_json(char *buf, int size, int at, const LsDivergence &d) {
    // An entry with a one-digit size takes at most 23 characters including its comma, so stopping
    // below 48 free bytes leaves room for the closing brackets and the terminator.
    for (u32 i = 0; i < d.trace_n && size - at >= 48; ++i) {
        const LsTraceEntry &e = d.trace[i];
        psx_text_append(buf, size, &at, "%s\"%c%d:%08X=%08X\"", i ? "," : "", e.write ? 'W' : 'R', e.size,
                        e.addr, e.value);
    }
    psx_text_append(buf, size, &at, "]}");
    return at;
}

// ---------------------------------------------------------------------------------------------
// Replays
// ---------------------------------------------------------------------------------------------

// The recorded block from its saved leader to the leader now reached.
static void replay_block(u32 leader_now) {
    CPUState c = s_blk_ctx;
    // Moves a leader given as a physical address into the cached segment: 0x00012340 becomes
    // 0x80012340, and an address that already has the top bit is unchanged.
    u32 pc = s_blk_leader | 0x80000000u;
    {
        ReplayGuard guard;
        clear_replay_state();
        for (u32 n = 0; n < kBlockReplayInsns; ++n) {
            u32 w;
            if (replay_step(c, &pc, &w) != kStepOk) break;
            // The end is tested after the step, not before it. A block that branches back to its
            // own leader has equal start and end addresses and would otherwise finish without
            // running at all.
            if (s_ls_mismatch || s_ls_replay_done || same29(pc, leader_now)) break;
        }
    }
    ++s_blk_checked;
    // Block mode judges by bus operations alone. A replay that stopped at an unsupported
    // instruction, the step limit or the end of the trace without a mismatch counts as checked and
    // leaves no divergence.
    if (!s_ls_mismatch) return;
    LsDivergence &d = s_div_blk;
    d.found = 1;
    d.kind = s_ls_mm_kind == kMmRead        ? kBlkReadAddr
             : s_ls_mm_kind == kMmWriteAddr ? kBlkWriteAddr
                                            : kBlkWriteVal;
    d.frame = s_frame_count;
    d.where = s_blk_leader;
    d.pc = s_ls_mm_pc;
    d.addr = s_ls_mm_addr;
    d.expected = s_ls_mm_expected;
    d.actual = s_ls_mm_actual;
    d.reg = 0;
    keep_trace(d);
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

// While recording, the value passes through unchanged. In replay the argument is ignored and the
// trace supplies the result, so the caller need not touch memory first.
u32 ls_read_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 1) {
        append(0, size, addr, value);
        return value;
    }
    if (g_ls_mode == 2) return replay_read(addr, size);
    return value;
}

void ls_write_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 1)
        append(1, size, addr, value);
    else if (g_ls_mode == 2)
        replay_write(addr, size, value);
}

// Isolated stores raise this mark during a recording. It lasts until the next clear_trace, and
// shadow mode refuses to replay while it stands.
void ls_shadow_record_unreplayable(void) { s_ls_unreplayable = 1; }

// The bus accessors leave a handler's own accesses out of the trace, so a stretch interrupted by
// one may depend on effects the replay never sees. Function mode skips such a call; shadow mode
// passes the fact to its caller.
void ls_note_exception_entry(void) {
    if (g_ls_fn_armed) s_fn_saw_exception = 1;
    if (s_sh_owner == kOwnerRecording) s_sh_saw_exception = 1;
}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
    // Stopping at 0 matters: an unmatched end would otherwise make the count negative, and
    // recording, which needs exactly 0, would stay off.
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

void ls_set_window(u32 lo, u32 hi) {
    s_blk_lo = lo;
    s_blk_hi = hi;
    // With the window closed, the leader hook returns before it would settle a pending block.
    // Unless the recording is dropped here, mode 1 would stay on and keep function and shadow mode
    // from starting.
    if (hi == 0 && s_blk_pending) {
        if (g_ls_mode == 1 && !s_fn_recording && s_sh_owner == kOwnerNone) g_ls_mode = 0;
        s_blk_pending = 0;
    }
    update_window_flags();
}
void ls_set_record_only(int flag) { s_blk_record_only = flag != 0; }
// A call already armed is not cancelled by closing the window; its exit still settles it.
void ls_func_set_window(u32 lo, u32 hi) {
    s_fn_lo = lo;
    s_fn_hi = hi;
    update_window_flags();
}
void ls_func_set_record_only(int flag) { s_fn_record_only = flag != 0; }

// Supplies the PC that note_mismatch reports when a replay is not driven by replay_step, which
// sets it by itself.
void ls_set_replay_pc(u32 pc) { s_ls_cur_pc = pc; }

// [SECTION] Shadow mode

int ls_shadow_record_begin(void) {
    if (s_sh_owner != kOwnerNone || g_ls_mode != 0 || g_ls_replay_active || g_ls_fn_armed || s_blk_pending)
        return 0;
    clear_trace();
    s_sh_saw_exception = 0;
    s_sh_owner = kOwnerRecording;
    g_ls_mode = 1;
    return 1;
}

// Returns 0 without touching the outputs if no shadow recording is active. Otherwise they are
// filled even when the trace turns out unusable. An exception does not affect the result, so the
// caller must look at saw_exception too.
int ls_shadow_record_end(u32 *ops, int *saw_exception) {
    if (s_sh_owner != kOwnerRecording) return 0;
    g_ls_mode = 0;
    s_sh_owner = kOwnerNone;
    if (ops) *ops = s_ls_count;
    if (saw_exception) *saw_exception = s_sh_saw_exception;
    return !s_ls_unreplayable && !s_ls_overflow;
}

// Uses whatever the shared trace holds, so it must follow its recording before another mode clears
// it. No ReplayGuard is made here: cycle charges and the load delay remain the caller's concern.
int ls_shadow_replay_begin(void) {
    if (s_sh_owner != kOwnerNone || g_ls_mode != 0 || g_ls_replay_active || s_ls_overflow ||
        s_ls_unreplayable)
        return 0;
    clear_replay_state();
    s_sh_owner = kOwnerReplaying;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return 1;
}

int ls_shadow_replay_end(u32 *replay_index, int *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual) {
    if (s_sh_owner != kOwnerReplaying) return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_sh_owner = kOwnerNone;
    if (replay_index) *replay_index = s_ls_index;
    if (kind) *kind = static_cast<int>(s_ls_mm_kind);
    // Meaningful only when kind is nonzero. Rewinding a replay resets the kind but leaves the PC,
    // address and value pair from an earlier mismatch.
    if (pc) *pc = s_ls_mm_pc;
    if (addr) *addr = s_ls_mm_addr;
    if (expected) *expected = s_ls_mm_expected;
    if (actual) *actual = s_ls_mm_actual;
    // The whole trace must be consumed, no more and no less. With 5 recorded operations, a replay
    // that makes 4 fails with kind 0, and so does one that attempts a sixth.
    return s_ls_index == s_ls_count && !s_ls_mismatch && !s_ls_replay_done;
}

void ls_shadow_abort(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_sh_owner = kOwnerNone;
    s_sh_saw_exception = 0;
}

// [SECTION] Function mode

void ls_func_enter(u32 pc, int native) {
    // A stored divergence ends function mode's work until the state is reset, so later calls
    // cannot replace the first finding.
    if (s_fn_hi == 0 || s_div_fn.found || !native) return;
    if (g_ls_replay_active || g_ls_mode != 0 || g_ls_fn_armed) {
        ++s_fn_skip_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_fn_skip_irq;
        return;
    }
    const u32 frame = s_frame_count;
    if (frame < s_fn_lo || frame > s_fn_hi) {
        ++s_fn_skip_disabled;
        return;
    }
    const u32 phys = pc & 0x1FFFFFFFu;
    // The lowest 64 KiB belong to the BIOS kernel. Calls there or outside the active RAM size are
    // passed over without being counted.
    if (phys < 0x10000u || phys >= g_psx_ram_size) return;
    g_ls_fn_armed = 1;
    s_fn_entry = s_fn_start = pc;
    s_fn_frame = frame;
    s_fn_saw_exception = 0;
    s_fn_recording = 0;
}

void ls_func_exit(u32 pc, CPUState *ctx, int ran) {
    if (!g_ls_fn_armed) return;
    const bool recorded = s_fn_recording;
    // Recording must end before the replay, which reads the same trace and leaves the mode at 0.
    // The flags are dropped first as well, so whichever branch follows, the next call can be
    // armed.
    if (recorded) g_ls_mode = 0;
    g_ls_fn_armed = 0;
    s_fn_recording = 0;
    // An exit from another address also ends the arming: armed at 0x80020000, an exit reported for
    // 0x80030000 discards the recording as a conflict.
    if (pc != s_fn_entry)
        ++s_fn_skip_conflict;
    else if (!recorded || !ran || !ctx)
        ++s_fn_skip_unhandled;
    else if (s_fn_saw_exception)
        ++s_fn_skip_irq;
    else if (s_ls_overflow)
        ++s_fn_skip_overflow;
    else if (s_fn_record_only)
        ++s_fn_checked;
    else
        lsf_replay_and_compare(ctx, s_fn_frame, s_fn_start);
}

void lsf_replay_and_compare(CPUState *ctx, u32 frame, u32 start_pc) {
    // Starts from the registers saved at the first leader, while ctx holds the native result after
    // the call. The replay changes only this copy, so ctx stays intact for the comparison.
    CPUState c = s_fn_ctx;
    c.pc = start_pc;
    const u32 target = ctx->pc;
    u32 pc = start_pc, steps = 0, word = 0;
    bool reached = false, unsupported = false;
    {
        ReplayGuard guard;
        clear_replay_state();
        // The step limit counts from the last recorded operation consumed: a long function that
        // keeps matching its trace is followed to its end, a replay that wanders off is not.
        u32 idle_steps = 0, last_index = 0;
        for (;;) {
            // Passing the target address is not enough, since the path may cross it before the
            // call is over; the trace must be used up as well. A target of 0 never counts as
            // reached.
            if (target != 0 && same29(pc, target) && s_ls_index == s_ls_count) {
                reached = true;
                break;
            }
            if (s_ls_index != last_index) {
                last_index = s_ls_index;
                idle_steps = 0;
            }
            if (s_ls_mismatch || s_ls_replay_done || idle_steps >= kFuncReplaySteps) break;
            ++steps;
            ++idle_steps;
            if (replay_step(c, &pc, &word) != kStepOk) {
                unsupported = true;
                break;
            }
        }
    }
    ++s_fn_checked;

    u32 kind = 0, expected = 0, actual = 0, addr = 0, at = pc;
    int reg = 0;
    // The order of the tests matters. After a mismatch the replay's data is unreliable, so that
    // cause is reported ahead of where the replay stopped, and registers are compared only when it
    // arrived with the trace fully matched.
    if (s_ls_mismatch) {
        kind = s_ls_mm_kind == kMmRead        ? kFnReadAddr
               : s_ls_mm_kind == kMmWriteAddr ? kFnWriteAddr
                                              : kFnWriteVal;
        at = s_ls_mm_pc;
        addr = s_ls_mm_addr;
        expected = s_ls_mm_expected;
        actual = s_ls_mm_actual;
    } else if (s_ls_replay_done) {
        kind = kFnExhausted;
        expected = s_ls_count;
        actual = s_ls_index;
    } else if (unsupported) {
        kind = kFnUnsupported;
        actual = word;
    } else if (!reached) {
        kind = kFnPathCap;
        expected = target;
        actual = pc;
    } else if (s_ls_index != s_ls_count) {
        kind = kFnLeftover;
        expected = s_ls_count;
        actual = s_ls_index;
    } else if (!same29(pc, target)) {
        kind = kFnPc;
        expected = pc;
        actual = target;
    } else {
        // Reports the lowest differing register: if r2 is 5 in the replay and 6 in the native
        // result, reg is 2, expected 5 and actual 6. HI and LO are examined only when all 32
        // agree.
        for (int r = 0; r < 32 && !kind; ++r)
            if (c.gpr[r] != ctx->gpr[r]) {
                kind = kFnGpr;
                reg = r;
                expected = c.gpr[r];
                actual = ctx->gpr[r];
            }
        if (!kind && c.hi != ctx->hi) kind = kFnHi, expected = c.hi, actual = ctx->hi;
        if (!kind && c.lo != ctx->lo) kind = kFnLo, expected = c.lo, actual = ctx->lo;
    }
    if (!kind) return;
    LsDivergence &d = s_div_fn;
    d.found = 1;
    d.kind = kind;
    d.frame = frame;
    d.where = s_fn_entry;
    d.pc = at;
    d.addr = addr;
    d.expected = expected;
    d.actual = actual;
    d.reg = reg;
    d.steps = steps;
    keep_trace(d);
}

// [SECTION] Block mode and the leader hook

void ls_at_leader(u32 pc, CPUState *ctx) {
    // An armed call takes precedence over block mode. Its first leader saves the context and
    // starts the recording; later leaders inside the call change nothing, so the trace runs on
    // across blocks.
    if (g_ls_fn_armed) {
        if (s_fn_recording || s_div_fn.found || g_ls_mode != 0 || !ctx) return;
        s_fn_ctx = *ctx;
        s_fn_start = pc | 0x80000000u;
        clear_trace();
        s_fn_recording = 1;
        g_ls_mode = 1;
        return;
    }
    if (!ctx || s_blk_hi == 0 || g_ls_mode == 2 || s_div_blk.found) return;
    const u32 frame = s_frame_count;
    // Both bounds are inclusive, so a window of 10 to 10 covers one frame. A block still pending
    // when the frame falls outside is dropped unchecked.
    if (frame < s_blk_lo || frame > s_blk_hi) {
        if (s_blk_pending) {
            g_ls_mode = 0;
            s_blk_pending = 0;
        }
        return;
    }
    // The previous block has to be settled before the next is started, because both use the same
    // trace and saved context. One leader thus ends one recording and usually begins another.
    if (s_blk_pending) {
        g_ls_mode = 0;
        s_blk_pending = 0;
        if (s_blk_record_only) {
            ++s_blk_checked;
        } else {
            replay_block(pc);
            if (s_div_blk.found) return;
        }
    }
    const u32 phys = pc & 0x1FFFFFFFu;
    // If the leader is rejected here, nothing is recorded until a later leader qualifies. A
    // nonzero mode at this point means that another mode is using the trace.
    if (phys < 0x10000u || phys >= g_psx_ram_size || g_ls_dirty_observe || g_ls_mode != 0) return;
    s_blk_ctx = *ctx;
    s_blk_leader = pc;
    clear_trace();
    s_blk_pending = 1;
    // Turned on last, once the context is saved and the trace is empty.
    g_ls_mode = 1;
}

// [SECTION] Reports

int ls_get_diverge_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    const LsDivergence &d = s_div_blk;
    int at = 0;
    psx_text_append(
        buf, size, &at,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
        "\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        d.found, d.kind < 10 ? k_blk_kinds[d.kind] : "none", d.frame, d.where, d.pc, d.addr, d.expected,
        d.actual, 0, static_cast<unsigned long long>(s_blk_checked), s_blk_lo, s_blk_hi, d.div_idx);
    return trace_json(buf, size, at, d);
}

int ls_get_func_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    const LsDivergence &d = s_div_fn;
    int at = 0;
    psx_text_append(
        buf, size, &at,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\","
        "\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        d.found, d.kind < 12 ? k_fn_kinds[d.kind] : "none", d.frame, d.where, d.pc, d.addr, d.expected,
        d.actual, d.reg, static_cast<unsigned long long>(s_fn_checked),
        static_cast<unsigned long long>(s_fn_skip_irq), static_cast<unsigned long long>(s_fn_skip_overflow),
        static_cast<unsigned long long>(s_fn_skip_unhandled),
        static_cast<unsigned long long>(s_fn_skip_conflict),
        static_cast<unsigned long long>(s_fn_skip_disabled), s_fn_lo, s_fn_hi, d.ops, d.replay_index, d.steps,
        d.div_idx);
    return trace_json(buf, size, at, d);
}

// Clears the counters, both windows and the stored divergences, which lets the frozen modes work
// again.
void ls_test_support_reset(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ls_suppress_record = 0;
    g_ls_dirty_observe = 0;
    clear_trace();
    s_ls_cur_pc = 0;
    s_blk_lo = s_blk_hi = 0;
    s_blk_record_only = 0;
    s_blk_pending = 0;
    s_blk_leader = 0;
    s_blk_checked = 0;
    s_fn_lo = s_fn_hi = 0;
    s_fn_record_only = 0;
    g_ls_fn_armed = s_fn_recording = s_fn_saw_exception = 0;
    s_fn_entry = s_fn_start = s_fn_frame = 0;
    s_fn_checked = s_fn_skip_irq = s_fn_skip_overflow = s_fn_skip_unhandled = s_fn_skip_conflict =
        s_fn_skip_disabled = 0;
    s_sh_owner = kOwnerNone;
    s_sh_saw_exception = 0;
    s_div_blk = LsDivergence{};
    s_div_fn = LsDivergence{};
    // Comes after the bounds are zeroed, because the window flag and the precise-slice bit are
    // derived from them.
    update_window_flags();
}

} // extern "C"
