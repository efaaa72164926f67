// CPU traps: the SYSCALL services, the stops for BREAK, overflow and unaligned accesses, and the
// last resort for a jump to an address without a body, which follows the small trampolines the
// game leaves in RAM before it gives up. Also the ledger of broken call contracts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios.h"
#include "core/dispatch.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "core/traps.h"
#include "debug.h"

// Turns CPU exceptions and failed dispatches into either a new ctx->pc or a stop with a report. A
// handler that can go on leaves the next address in ctx->pc, or 0 when it has none to give;
// g_pc0_reason is 3 after a critical-section call and 4 after a zero or unresolved address.
// psx_unknown_dispatch works from the special addresses through the alignment check to
// decode_trampoline, and records a failure only when all of them have passed. The bail ledger and
// the $ra tripwire only observe and leave the guest registers alone.
u32 g_pc0_reason;
u64 g_psx_bail_anomaly;
// Written once, by the first psx_bail_record of the run; later bails reach only the ledger, so
// these keep the earliest one.
u32 g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp;
u32 g_bail_first_frame, g_bail_first_in_exc;
u32 g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

extern u64 g_sentinel_reach_traps;
extern u32 g_sentinel_reach_async;
extern u64 g_async_rfe_fire_count;

// One broken call contract; a bucket is free while used is 0.
struct BailBucket {
    // return_pc and r31 together are the key. The stack values and the frame are those of the
    // first occurrence and are not refreshed when count grows.
    u32 return_pc, r31, sp_at_call, r29;
    u64 count;
    u32 frame;
    u8 used;
};
static BailBucket s_bail_ledger[1024];
static u32 s_bail_unique;
static int s_bail_first_latched;
static int s_unaligned_count;
static int s_fail_fast = -1; // -1 until read

// Reads the environment once and caches the answer, so a later change has no effect. Only a value
// starting with '0' turns fail-fast off; an unset variable leaves it on.
static int fail_fast(void) {
    if (s_fail_fast < 0) {
        const char *v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        s_fail_fast = !(v && v[0] == '0');
    }
    return s_fail_fast;
}

// Extends the low half as a signed immediate: 0xFFF8 becomes 0xFFFFFFF8, so adding it subtracts 8.
static inline u32 sext16(u32 v) { return static_cast<u32>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFFu))); }

// Finds where a trampoline at pc goes; 0 when the words are no known form.
static int decode_trampoline(CPUState *ctx, u32 pc, u32 *target) {
    // Three words are enough for the short forms; the longer table form reads its remaining words
    // only after those have been ruled out.
    const u32 w0 = ctx->read32(pc), w1 = ctx->read32(pc + 4), w2 = ctx->read32(pc + 8);
    const u32 op0 = w0 >> 26, rs0 = (w0 >> 21) & 31, rt0 = (w0 >> 16) & 31;
    // jr rs: the target is whatever the register holds now.
    if (op0 == 0 && (w0 & 63) == 8) {
        *target = ctx->gpr[rs0];
        return 1;
    }
    // j: the top four address bits come from pc. The word 0x08004000 at 0x80000500 gives 0x4000 <<
    // 2 = 0x10000, so the target is 0x80010000.
    if (op0 == 2) {
        *target = (pc & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
        return 1;
    }
    // addiu rt, $zero, imm followed by jr on the same register. The sign extension lets it reach
    // only the lowest and highest 32 KB of the address space.
    if (op0 == 9 && rs0 == 0 && (w1 & 0xFC1FFFFFu) == 8 && ((w1 >> 21) & 31) == rt0) {
        *target = sext16(w0);
        // the jr's delay slot sets an argument register in these stubs
        if ((w2 & 0xFFE00000u) == 0x24000000u && ((w2 >> 16) & 31) != 0) ctx->gpr[(w2 >> 16) & 31] = sext16(w2);
        return 1;
    }
    if (op0 != 15) return 0;
    const u32 t = rt0, hi = (w0 & 0xFFFFu) << 16;
    // The second instruction must read and write the register that lui loaded, otherwise v would
    // not be the value jumped to.
    const bool same_regs = ((w1 >> 21) & 31) == t && ((w1 >> 16) & 31) == t;
    u32 v;
    // ori and addiu differ once the low half has its top bit set: with hi 0x80010000 and low
    // 0x8000, ori gives 0x80018000 and addiu gives 0x80008000.
    if ((w1 >> 26) == 13 && same_regs) v = hi | (w1 & 0xFFFFu);
    else if ((w1 >> 26) == 9 && same_regs) v = hi + sext16(w1);
    else return 0;
    const u32 jr_t = (t << 21) | 8;
    if (w2 == jr_t) {
        *target = v;
        return 1;
    }
    const u32 w3 = ctx->read32(pc + 12), w4 = ctx->read32(pc + 16), w5 = ctx->read32(pc + 20);
    // From here on the form is a jump table: sll x, i, 2, then add or addu t, t, x, then lw t,
    // offset(t), then jr t, with an optional nop before the jr for the load delay.
    if ((w2 & 0xFC0007FFu) != 0x80) return 0;
    const u32 x = (w2 >> 11) & 31, i = (w2 >> 16) & 31;
    if ((w3 & 0xFC0007FEu) != 0x20 || ((w3 >> 21) & 31) != t || ((w3 >> 16) & 31) != x || ((w3 >> 11) & 31) != t)
        return 0;
    // The factor 0x210000 puts t in both the base and the destination field of the lw.
    if ((w4 & 0xFFFF0000u) != (0x8C000000u | (t * 0x210000u))) return 0;
    if (w5 != jr_t && !(w5 == 0 && ctx->read32(pc + 24) == jr_t)) return 0;
    *target = ctx->read32(v + 4 * ctx->gpr[i] + sext16(w4));
    return 1;
}

// Searches RAM for the bad address and for its aligned form, since a stored copy may show where it
// came from. trap_crash must not return, because returning from a noreturn function is undefined
// behaviour.
[[noreturn]] static void misaligned_report(CPUState *ctx, u32 pc, u32 key) {
    static char buf[16384];
    int n = std::snprintf(buf, sizeof buf,
                          "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                          "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                          "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                          "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                          "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                          pc, pc & ~3u, key, ctx->pc, ctx->gpr[31], ctx->gpr[25], ctx->gpr[2], ctx->gpr[4],
                          ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR],
                          ctx->cop0[PSX_COP0_CAUSE]);
    // no dispatch ring is kept, so its tail is always empty
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "\n  dispatch_tail (last %d of %llu):\n", 0, 0ull);
    const u8 *ram = memory_get_ram_ptr();
    const u32 values[2] = {pc, pc & ~3u};
    for (u32 value : values) {
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "\n  RAM scan for 0x%08X:\n", value);
        int found = 0;
        // At most 16 hits are listed per value, and the bound on n keeps at least 65 bytes free
        // for a line of about 33.
        for (u32 off = 0; off + 4 <= g_psx_ram_size && found < 16 && n <= 16319; off += 4) {
            u32 w;
            std::memcpy(&w, ram + off, 4);
            if (w != value) continue;
            n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "    RAM[0x%08X] = 0x%08X\n",
                               0x80000000u + off, value);
            ++found;
        }
        if (!found && n <= 16319)
            n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "    (not found in live PSX RAM)\n");
    }
    std::fputs(buf, stderr);
    std::fflush(stderr);
    trap_crash(buf);
}

extern "C" {

// Returns 0 when a critical-section call was served here and 1 after the guest's own handler was
// dispatched. The service number comes from a0; the instruction's code field is ignored.
int psx_syscall(CPUState *ctx, u32) {
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    const u32 a0 = ctx->gpr[4];
    char msg[128];
    switch (a0) {
    case 1: // enter critical section: v0 tells whether interrupts were on
        // v0 must be taken before the bit is cleared. With SR 0x401 the guest gets 1 and SR
        // becomes 0x400.
        ctx->gpr[2] = sr & 1u;
        sr &= ~1u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 2: // exit critical section
        // Sets the interrupt enable and also bit 10, the mask bit of the hardware interrupt line;
        // without that bit no device interrupt would get through.
        sr |= 0x401u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 3: return psx_change_thread(ctx); // a1 = the new thread's TCB
    default:
        break;
    }
    // A zero word at the vector means no handler is installed, and dispatching there would run
    // empty memory.
    if (ctx->read32(0x80000080u) == 0) {
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
        trap_crash(msg);
    }
    // sr is a reference into cop0, so the old value is kept for the vector choice below, after the
    // push has changed the register.
    const u32 old_sr = sr;
    ctx->cop0[PSX_COP0_EPC] = ctx->pc;
    // Clears the exception code in bits 2 to 6 and stores 8, syscall, as 8 << 2 = 0x20; the
    // pending interrupt bits stay.
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & 0xFFFFFF83u) | 0x20u;
    sr = psx_sr_push(sr);
    // Bit 22 of SR selects the boot ROM vector instead of the one in RAM.
    psx_dispatch(ctx, (old_sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

void psx_break(CPUState *, u32 code, u32 pc) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(msg);
}

void psx_arith_overflow(CPUState *ctx) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx->pc);
    trap_crash(msg);
}

// Reports and halts on the first hit. The eleven table words end at 0x800DFF08, just before the
// mask word at 0x800DFF0C.
int psx_unaligned_access(CPUState *ctx, u32 address, u32 pc) {
    char buf[1024];
    int n = std::snprintf(buf, sizeof buf,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                          "  Callback table at 0x800DFEE0:",
                          address, pc, ctx->gpr[31], ctx->gpr[2], ctx->gpr[4], ctx->gpr[25], ++s_unaligned_count);
    // the game's callback table and its mask: the usual culprits of a wild access
    for (u32 i = 0; i <= 10; ++i)
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " [%u]=0x%08X", i,
                           ctx->read32(0x800DFEE0u + 4 * i));
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read32(0x800DFF0Cu), ctx->gpr[16], ctx->gpr[17], ctx->gpr[18]);
    // The file is overwritten each time, and failing to open it does not prevent the halt.
    if (FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", buf);
        std::fclose(f);
    }
    psx_fatal_halt(buf);
}

void psx_unknown_dispatch(CPUState *ctx, u32 pc, u32 key) {
    if (pc == PSX_EXCEPTION_SENTINEL) {
        // Inside an exception the sentinel means the handler has finished, so control unwinds
        // through the longjmp rather than returning to the caller.
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        g_sentinel_reach_traps++;
        // Outside an exception a nonzero resume address continues the interrupted code; with 0 the
        // sentinel goes on through the checks below like any other address.
        const u32 r = g_async_rfe_resume_pc;
        g_sentinel_reach_async = r;
        if (r != 0) {
            g_async_rfe_fire_count++;
            ctx->pc = r;
            return;
        }
    } else if (pc == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    if (key == 0xE10) { // a kernel address that is reached harmlessly
        ctx->pc = 0;
        return;
    }
    // Must come before the decoder, which reads instruction words at pc.
    if (pc & 3u) misaligned_report(ctx, pc, key);
    u32 target;
    // Follows one hop per call and hands the target back in ctx->pc.
    if (decode_trampoline(ctx, pc, &target)) {
        ctx->pc = target;
        return;
    }
    const u32 r31 = ctx->gpr[31], a0 = ctx->gpr[4], a1 = ctx->gpr[5];
    psx_unknown_dispatch_record(pc, key, r31, a0, a1);
    // In survive mode the miss has already been recorded, and pc 0 with reason 4 is left for the
    // caller.
    if (!fail_fast()) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it — "
                  "recompiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                  pc, key, r31, a0, a1);
    trap_crash(msg);
}

void psx_bail_record(u32 return_pc, u32 sp_at_call, u32 r31, u32 r29) {
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = return_pc;
        g_bail_first_wild_pc = r31;
        g_bail_first_site_sp = sp_at_call;
        g_bail_first_guest_sp = r29;
        g_bail_first_frame = s_frame_count;
        g_bail_first_in_exc = psx_get_in_exception() != 0;
    }
    // Return address 0x80010008 with r31 0x80010010 gives 392 ^ 880 = 760 in the low ten bits, so
    // buckets 760 to 775 are probed; the mask wraps a run past 1023 to 0.
    const u32 h = return_pc * 433u ^ r31 * 567u;
    for (u32 i = 0; i < 16; ++i) {
        BailBucket &b = s_bail_ledger[(h + i) & 0x3FFu];
        if (b.used && b.return_pc == return_pc && b.r31 == r31) {
            b.count++;
            return;
        }
        // Buckets are not freed here, so a free one proves that the pair is not further along the
        // run.
        if (!b.used) {
            b = {return_pc, r31, sp_at_call, r29, 1, static_cast<u32>(s_frame_count), 1};
            s_bail_unique++;
            return;
        }
    }
    s_bail_ledger[h & 0x3FFu].count++; // a full probe run still counts, at the home bucket
}

// Gives the bucket with the highest count, the lowest index winning a tie, and zeros while the
// ledger is empty. Null outputs are skipped. A count can include other pairs that found their
// probe run full; those do not raise unique.
void psx_bail_ledger_top(u32 *return_pc, u32 *r31, u32 *sp_at_call, u32 *r29, u64 *count, u32 *unique) {
    const BailBucket *top = nullptr;
    for (const BailBucket &b : s_bail_ledger)
        if (b.used && (!top || b.count > top->count)) top = &b;
    if (return_pc) *return_pc = top ? top->return_pc : 0;
    if (r31) *r31 = top ? top->r31 : 0;
    if (sp_at_call) *sp_at_call = top ? top->sp_at_call : 0;
    if (r29) *r29 = top ? top->r29 : 0;
    if (count) *count = top ? top->count : 0;
    if (unique) *unique = s_bail_unique;
}

// Latches the first time $ra turns into 1 from another value. Testing prev_ra keeps a 1 that was
// already there from being blamed on this site.
void psx_ra_tripwire(CPUState *ctx, u32 prev_ra, u32 pc, u32 site) {
    if (g_ra_tw_latched || prev_ra == 1 || ctx->gpr[31] != 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = s_frame_count;
    g_ra_tw_in_exc = psx_get_in_exception() != 0;
    g_ra_tw_sp = ctx->gpr[29];
}

} // extern "C"
