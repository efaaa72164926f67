// BIOS high-level services: the event-call tier, which carries out the B0 event functions natively
// on the guest's own event control blocks, and the boot skip, which returns from the first entry
// into the BIOS shell at once. Each tier exists only when the active image names its anchor. The
// hook also records every A0/B0/C0 vector call it sees in a ring for the debug server.
#include <cstdio>

#include "core/bios.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug.h"

// Both flags are 0 or 1 and are set only by psx_bios_hle_configure, which installs the hook when
// at least one is on. With both off the hook is null, so no call reaches the ring through it.
static u32 s_call_hle_on, s_boot_skip_on;
static u8 s_shell_skipped;
static PsxHleRecord s_ring[PSX_HLE_RING_SIZE];
static u64 s_ring_seq;

// Entries are 28 bytes apart: class at +0, state at +4, spec at +8, mode at +12 and handler at
// +16. State 0 marks a free entry. The mode constants reuse two of the state values but are
// compared with a different field.
static constexpr u32 k_evcb_size = 28;
static constexpr u32 k_ev_enabled = 0x2000u, k_ev_ready = 0x4000u, k_ev_disabled = 0x1000u;
static constexpr u32 k_mode_call = 0x1000u, k_mode_ready = 0x2000u;

// The current thread's TCB: the word that the word at 0x108 points to, when that lies in RAM.
static u32 current_tcb(CPUState *ctx) {
    // The mask drops the segment bits, so a pointer of 0x80000200 is checked as 0x200 and then
    // read through 0xA0000200. Null or a pointer beyond RAM gives 0, which record stores as the
    // thread.
    const u32 p = ctx->read32(0xA0000108u);
    if (p == 0 || (p & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    return ctx->read32(0xA0000000u | (p & 0x1FFFFFFFu));
}

// Adds one call to the ring or folds it into a recent equal one. It only reads guest state, so it
// can run on calls that the guest's own code will still carry out.
static void record(CPUState *ctx, u32 vec, u32 fn, u32 v0, u8 route) {
    PsxHleRecord r{};
    r.vec = vec;
    r.fn = fn;
    r.a0 = ctx->gpr[4];
    r.a1 = ctx->gpr[5];
    r.a2 = ctx->gpr[6];
    r.a3 = ctx->gpr[7];
    r.ra = ctx->gpr[31];
    r.v0 = v0;
    r.tcb = current_tcb(ctx);
    r.route = route;
    r.exc = psx_get_in_exception() != 0;
    const u64 now = psx_cycle_count;
    // Looking back over eight entries keeps a polling loop from flushing the ring. Two alternating
    // calls made 100 times each fill two entries with repeat 100, not 200 entries. A folded call
    // keeps the old sequence number and first cycle, and moves only cycle_last.
    const u64 look = s_ring_seq < 8 ? s_ring_seq : 8;
    for (u64 i = 1; i <= look; ++i) {
        PsxHleRecord &o = s_ring[(s_ring_seq - i) & (PSX_HLE_RING_SIZE - 1)];
        if (o.vec == r.vec && o.fn == r.fn && o.a0 == r.a0 && o.a1 == r.a1 && o.a2 == r.a2 && o.a3 == r.a3 &&
            o.ra == r.ra && o.v0 == r.v0 && o.tcb == r.tcb && o.route == r.route && o.exc == r.exc) {
            o.repeat++;
            o.cycle_last = now;
            return;
        }
    }
    r.seq = s_ring_seq;
    r.cycle = r.cycle_last = now;
    r.repeat = 1;
    s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)] = r;
    s_ring_seq++;
}

// DeliverEvent: every enabled entry of this class and spec, in table order.
static void deliver(CPUState *ctx, u32 table, u32 count, u32 cls, u32 spec) {
    for (u32 i = 0; i < count; ++i) {
        const u32 e = table + i * k_evcb_size;
        // Entries are read from guest memory as the loop reaches them, so a handler that disables
        // a later entry stops its delivery in this same pass.
        if (ctx->read32(e + 4) != k_ev_enabled || ctx->read32(e) != cls || ctx->read32(e + 8) != spec) continue;
        const u32 mode = ctx->read32(e + 12);
        if (mode == k_mode_ready) {
            // Leaving the enabled state means a second delivery no longer matches this entry until
            // function 11 or 12 enables it again.
            ctx->write32(e + 4, k_ev_ready);
        } else if (mode == k_mode_call) {
            const u32 handler = ctx->read32(e + 16), ret = psx_bios_image.deliver_event_ret;
            if (handler == 0 || ret == 0) continue;
            const u32 saved_ra = ctx->gpr[31];
            const int saved_phase = g_exec_phase;
            // The handler runs to completion here as a nested guest call that returns to the
            // image's deliver_event_ret. The return address and execution phase are put back
            // afterwards, because the interrupted caller and the next handler in the loop rely on
            // them.
            ctx->gpr[31] = ret;
            g_exec_phase = 3;
            psx_dispatch_call(ctx, handler, ret);
            g_exec_phase = saved_phase;
            ctx->gpr[31] = saved_ra;
        }
    }
}

// The event functions of the B0 vector on the guest's table; 0 when the call is not one of them.
static int event_call(CPUState *ctx, u32 n) {
    const u32 table = ctx->read32(0xA0000120u), size = ctx->read32(0xA0000124u);
    // The upper bound keeps the table at 4,096 entries or fewer: 114,715 / 28 rounds down to
    // 4,096, while 114,716 would give 4,097. A refusal here comes before any guest write, so the
    // caller can still fall back to the guest's code.
    if (table == 0 || size < k_evcb_size || size > 114715u) return 0;
    const u32 count = size / k_evcb_size;
    const u32 a0 = ctx->gpr[4];
    // The low half of the handle is the entry index: handle 0xF1000003 selects entry 3, at table +
    // 84.
    const u32 e = table + (a0 & 0xFFFFu) * k_evcb_size;
    u32 v0 = 1, cycles = 40;
    switch (n) {
    case 7:
        deliver(ctx, table, count, a0, ctx->gpr[5]);
        v0 = 0;
        cycles = 36 + 12 * count;
        break;
    // Takes the first free entry and leaves it disabled, so nothing is delivered to it before
    // function 12 enables it. Using entry 3 costs 40 + 6 * 4 = 64 cycles; a full table returns
    // 0xFFFFFFFF and changes nothing.
    case 8: {
        u32 i = 0;
        while (i < count && ctx->read32(table + i * k_evcb_size + 4) != 0) ++i;
        if (i == count) {
            v0 = 0xFFFFFFFFu;
            cycles = 40 + 6 * count;
            break;
        }
        const u32 f = table + i * k_evcb_size;
        ctx->write32(f, a0);
        ctx->write32(f + 8, ctx->gpr[5]);
        ctx->write32(f + 12, ctx->gpr[6]);
        ctx->write32(f + 16, ctx->gpr[7]);
        ctx->write32(f + 4, k_ev_disabled);
        v0 = 0xF1000000u | i;
        cycles = 40 + 6 * (i + 1);
        break;
    }
    case 9:
        ctx->write32(e + 4, 0);
        cycles = 36;
        break;
    case 11:
        // Testing consumes the event: a ready entry answers 1 and goes back to enabled, so the
        // next test answers 0 until another delivery.
        v0 = ctx->read32(e + 4) == k_ev_ready;
        if (v0) ctx->write32(e + 4, k_ev_enabled);
        break;
    case 12:
        // A free entry stays free, as enabling it would make function 8 see it as taken. The
        // result is 1 in either case.
        if (ctx->read32(e + 4) != 0) ctx->write32(e + 4, k_ev_enabled);
        break;
    case 13:
        if (ctx->read32(e + 4) != 0) ctx->write32(e + 4, k_ev_disabled);
        break;
    default: return 0;
    }
    ctx->gpr[2] = v0;
    psx_cpu_charge_fn(cycles);
    record(ctx, 0xB0, n, v0, 1);
    return 1;
}

extern "C" {

PsxBiosHlePlan *psx_bios_hle_plan(PsxBiosHlePlan *out, const PsxBiosHleRequest *req) {
    *out = PsxBiosHlePlan{};
    if (req->hle_requested) {
        if (req->event_anchor) out->event_tier = 1;
        else out->event_tier_refused = 1;
    }
    // Fast boot asks for the skip even when the intro is to be kept. If the game entry is unknown,
    // neither boot_skip nor boot_skip_refused is set.
    const bool considered = (req->hle_requested && !req->keep_intro) || req->fast_boot;
    if (considered && req->game_entry_known) {
        if (req->shell_anchor) out->boot_skip = 1;
        else out->boot_skip_refused = 1;
    }
    return out;
}

// The anchors come from psx_bios_image, so the back end must be activated before this call. Each
// call also clears the record of the skip, which allows one more.
void psx_bios_hle_configure(int event_tier, int boot_skip) {
    s_call_hle_on = event_tier != 0 && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip != 0 && psx_bios_image.shell_entry_phys != 0;
    s_shell_skipped = 0;
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int bios_hle_dispatch(CPUState *ctx, u32 phys_pc) {
    if (phys_pc == 0xA0u || phys_pc == 0xC0u) {
        record(ctx, phys_pc, ctx->gpr[9], 0, 0);
        return 0;
    }
    if (phys_pc == 0xB0u) {
        const u32 n = ctx->gpr[9];
        // A handled call is recorded inside event_call with route 1; if it declines, the line
        // below records it with route 0.
        if (s_call_hle_on && (n == 7 || n == 8 || n == 9 || n == 11 || n == 12 || n == 13) && event_call(ctx, n))
            return 1;
        record(ctx, 0xB0u, n, 0, 0);
        return 0;
    }
    // The skip happens at most once per configuration and only before the game starts, so later
    // entries into the shell run normally. The test against 0 matters because an image without a
    // shell anchor holds 0 there.
    if (phys_pc != 0 && phys_pc == psx_bios_image.shell_entry_phys && s_boot_skip_on && !(s_shell_skipped & 1) &&
        !fntrace_is_game_started()) {
        s_shell_skipped |= 1;
        ctx->gpr[2] = 0;
        record(ctx, phys_pc, 0, 0, 2);
        return 1;
    }
    return 0;
}

int psx_bios_hle_enabled(void) { return s_call_hle_on != 0; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on != 0; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }
int psx_bios_hle_shell_skipped(void) { return s_shell_skipped & 1; }

const char *psx_bios_hle_backend_name(void) {
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

u64 psx_hle_ring_seq(void) { return s_ring_seq; }

const PsxHleRecord *psx_hle_ring_entry(u64 seq) {
    // Only the newest PSX_HLE_RING_SIZE records can still be read; older ones have been
    // overwritten. The pointer leads into the live ring, so its contents may change with later
    // calls.
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
    return &s_ring[seq & (PSX_HLE_RING_SIZE - 1)];
}

} // extern "C"
