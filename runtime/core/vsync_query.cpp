// The VSync-query fast path. While the game loads it calls its VSync routine in query mode over
// and over, only to read the vblank counter. For the configured routine the dispatcher's offer
// produces the query path's whole effect here, charging each instruction exactly as the
// routine's generated code would (same steps, loads, fetches and interrupt checks), so the guest
// sees the same state. While the drive loads and the caller is listed, guest time first jumps to
// the next interrupt-raising event, which shortens loading waits.
#include "core/vsync_query.h"

#include <cstdio>

#include "cdrom.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/slicing.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

u32 g_psx_vsync_query_func; // 0 = not configured
// Guest addresses that psx_vsync_query_hle_try passes on to psx_vsync_query_hle_enter. The two
// pointer entries name words that hold a hardware register's address, not the register itself.
static u32 s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache;

// Switches, stored as 0 or 1. s_horizon_any waives the caller lists only: s_horizon_enabled and a
// loading drive are still needed for a skip.
static int s_enabled = 1;
static int s_horizon_enabled = 1;
static int s_extra_horizon_enabled = 1;
static int s_horizon_any;

// Return addresses of callers that may skip. They are compared with RA bit for bit, so a site must
// be given in the same address form as the guest's register.
static u32 s_horizon_sites[PSX_VSYNC_SITES_MAX], s_extra_horizon_sites[PSX_VSYNC_SITES_MAX];
static u32 s_horizon_site_count, s_extra_horizon_site_count;

// Each entry into psx_vsync_query_hle_enter raises s_calls and exactly one of the other four, so
// s_calls is their sum.
static u64 s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
static u64 s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

static constexpr u32 kGpuStat = 0x1F801814u;
static constexpr u32 kTimer1Value = 0x1F801110u;
static constexpr u32 kPage = 0x80090000u; // the routine's lui of its data page
// Both bounds are inclusive: a skip of 65 or of 1200000 cycles is still made.
static constexpr u32 kMinSkip = 65, kMaxSkip = 1200000;

// Registers of the routine and their masks.
enum : u32 { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };
static constexpr u32 bit(u32 r) { return 1u << r; }

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static bool listed(const u32 *v, u32 n, u32 a) {
    for (u32 i = 0; i < n; ++i)
        if (v[i] == a) return true;
    return false;
}

// A zero address, a duplicate or an address beyond the table's capacity is dropped without a
// report, so the count covers distinct, nonzero sites only.
static void add_site(u32 *v, u32 *n, u32 a) {
    if (a == 0 || *n >= PSX_VSYNC_SITES_MAX || listed(v, *n, a)) return;
    v[(*n)++] = a;
}

// While the drive loads and the caller is listed: to the next interrupt, when that is not too
// close (then the drive's own interrupt, when it is farther) and not too far.
static void horizon_skip(u32 ra) {
    // The main list wins: a caller on both lists counts as main and skips even when the extra
    // switch is off.
    const bool in_main = listed(s_horizon_sites, s_horizon_site_count, ra);
    const bool in_extra = !in_main && s_extra_horizon_site_count != 0 &&
                          listed(s_extra_horizon_sites, s_extra_horizon_site_count, ra);
    if (!s_horizon_enabled || !cdrom_load_in_progress()) return;
    if (!(s_horizon_any || in_main || (s_extra_horizon_enabled && in_extra))) return;
    u32 g = cycles_to_next_event();
    // Example: with the next event 10 cycles away and the drive's interrupt 5000 away, g becomes
    // 5000 and the skip runs past the nearer event. With the drive at 40, g stays 10 and the next
    // test gives up.
    if (g < kMinSkip) {
        const u32 h = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (h >= kMinSkip && h <= 0xFFFFFFFEu) g = h;
    }
    if (g < kMinSkip || g > kMaxSkip) return;
    // Time moves before stand_in runs, so its first interrupt check already sees the later time,
    // and the vblank counter is loaded after that check.
    psx_advance_cycles(g);
    // The list that holds the caller picks the totals. A skip allowed by s_horizon_any alone
    // counts as main.
    if (in_extra) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += g;
    } else {
        ++s_horizon_hits;
        s_horizon_cycles += g;
    }
}

static inline void step(CPUState *ctx, u32 touched) { psx_cyc_step(ctx, touched); }
// dest is passed as a register number but base as a mask. The loaded value is only returned, so
// the caller must write it to the register.
static inline u32 ram_load(CPUState *ctx, u32 addr, u32 dest, u32 base) {
    return psx_cyc_load_word(ctx, addr, dest, bit(base));
}
// The pc is recorded before the write, so anything that consults it during write32 finds this
// store's address.
static inline void store(CPUState *ctx, u32 pc, u32 addr, u32 value) {
    g_debug_last_store_pc = pc;
    ctx->write32(addr, value);
}
// A block exit: the charged cycles are committed before the check, as generated code does.
static inline void block_exit(CPUState *ctx, u32 resume) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, resume);
}

// The routine's query path from its entry F: three blocks, as their generated code charges them.
static void stand_in(CPUState *ctx, u32 F, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache) {
    u32 *const g = ctx->gpr;
    // Raised for the whole path and lowered at the end, so the two must stay paired.
    ++g_psx_cyc_bb_defer;

    // Each fetch covers 16 bytes, four instructions, and the charges up to the next fetch add up
    // to those four; the last one, at F + 320, covers only two. Adding or moving a charge breaks
    // this match.
    psx_icache_fetch(ctx, F);
    step(ctx, bit(V0));
    g[V0] = kPage;
    g[V0] = ram_load(ctx, gpustat_ptr, V0, V0);
    step(ctx, bit(V1));
    g[V1] = kPage;
    g[V1] = ram_load(ctx, timer1_ptr, V1, V1);
    psx_icache_fetch(ctx, F + 16);
    step(ctx, bit(SP));
    // The frame is 32 bytes and the saves use the lowered SP. With SP at 0x801FFF00 it becomes
    // 0x801FFEE0, and RA, S1 and S0 go to 0x801FFEF8, 0x801FFEF4 and 0x801FFEF0, where the third
    // block loads them back.
    g[SP] -= 32;
    step(ctx, bit(SP) | bit(RA));
    store(ctx, F + 20, g[SP] + 24, g[RA]);
    step(ctx, bit(S1) | bit(SP));
    store(ctx, F + 24, g[SP] + 20, g[S1]);
    step(ctx, bit(S0) | bit(SP));
    store(ctx, F + 28, g[SP] + 16, g[S0]);
    psx_icache_fetch(ctx, F + 32);
    // The two hardware registers are charged but not read, and zero stands for their values.
    // Nothing of this reaches the caller: V0 is replaced by the counter, and S0 and S1 are
    // reloaded from the stack.
    psx_cyc_load_word_timing_only(ctx, kGpuStat, S0, bit(V0));
    g[S0] = 0;
    psx_cyc_load_word_timing_only(ctx, kTimer1Value, V0, bit(V1));
    g[V0] = 0;
    step(ctx, bit(V1));
    g[V1] = kPage;
    g[V1] = ram_load(ctx, timer1_cache, V1, V1);
    psx_icache_fetch(ctx, F + 48);
    step(ctx, 0);
    step(ctx, bit(V0) | bit(V1));
    // With V0 at zero this negates the cached word: 0x10 gives 0xFFFFFFF0, and S1 becomes 0xFFF0.
    g[V0] -= g[V1];
    // A0 is charged but not tested, because psx_vsync_query_hle_enter lets only 0xFFFFFFFF
    // through.
    step(ctx, bit(A0));
    step(ctx, bit(V0) | bit(S1));
    g[S1] = g[V0] & 0xFFFFu;
    block_exit(ctx, F + 64);

    psx_icache_fetch(ctx, F + 64);
    step(ctx, bit(V0));
    g[V0] = kPage;
    g[V0] = ram_load(ctx, counter, V0, V0);
    step(ctx, 0);
    step(ctx, 0);
    // Each exit passes the address of the block that comes next, here F + 304, and the last one
    // passes the return address.
    block_exit(ctx, F + 304);

    psx_icache_fetch(ctx, F + 304);
    g[RA] = ram_load(ctx, g[SP] + 24, RA, SP);
    g[S1] = ram_load(ctx, g[SP] + 20, S1, SP);
    g[S0] = ram_load(ctx, g[SP] + 16, S0, SP);
    step(ctx, bit(SP));
    g[SP] += 32;
    psx_icache_fetch(ctx, F + 320);
    step(ctx, bit(RA));
    step(ctx, 0);
    const u32 ra = g[RA];
    block_exit(ctx, ra);

    // Only the outermost holder flushes: 0 goes to 1 and back to 0, which flushes, while 1 goes to
    // 2 and back to 1, which leaves the batch to the outer holder. The test keeps the count from
    // dropping below zero.
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

void psx_vsync_query_hle_configure(u32 func, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache) {
    g_psx_vsync_query_func = func;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on != 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on != 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on != 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on != 0; }

void psx_vsync_query_hle_add_event_horizon_site(u32 a) {
    add_site(s_horizon_sites, &s_horizon_site_count, a);
}
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 a) {
    add_site(s_extra_horizon_sites, &s_extra_horizon_site_count, a);
}

int psx_vsync_query_hle_try(CPUState *ctx, u32 pc) {
    // The zero test comes first because pc 0 would otherwise match an unconfigured routine.
    if (g_psx_vsync_query_func == 0 || pc != g_psx_vsync_query_func) return 0;
    return psx_vsync_query_hle_enter(ctx, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                     s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState *ctx, u32 pc, u32 counter, u32 gpustat_ptr, u32 timer1_ptr,
                              u32 timer1_cache) {
    ++s_calls;
    // Query mode is an argument of -1. This counter also takes the calls refused because the fast
    // path is off.
    if (!s_enabled || ctx->gpr[A0] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (psx_precise_slicing_on()) {
        ++s_fallback_diagnostic;
        return 0;
    }
    // stand_in charges loads from two fixed hardware addresses, so the guest's pointer words must
    // hold exactly those. All refusals come before any register, stack or time change, so the
    // generated function can still run from its entry.
    if (ctx->read32(gpustat_ptr) != kGpuStat || ctx->read32(timer1_ptr) != kTimer1Value) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    // Taken before the skip and the interrupt checks, so the final pc does not depend on what they
    // do to the registers.
    const u32 ra = ctx->gpr[RA];
    horizon_skip(ra);
    stand_in(ctx, pc, counter, gpustat_ptr, timer1_ptr, timer1_cache);
    ctx->pc = ra;
    return 1;
}

int psx_vsync_query_hle_stats_json(char *buf, int size) {
    using ull = unsigned long long;
    // Writes members without the enclosing braces, which the caller adds. The result is the full
    // length needed, even when the text was cut; a null buffer or a size of zero or less only
    // measures.
    return std::snprintf(
        buf, buf && size > 0 ? static_cast<size_t>(size) : 0,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
        "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_"
        "layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, static_cast<ull>(s_calls),
        static_cast<ull>(s_handled), static_cast<ull>(s_fallback_mode),
        static_cast<ull>(s_fallback_diagnostic), static_cast<ull>(s_fallback_layout), s_horizon_site_count,
        static_cast<ull>(s_horizon_hits), static_cast<ull>(s_horizon_cycles), s_extra_horizon_site_count,
        static_cast<ull>(s_extra_horizon_hits), static_cast<ull>(s_extra_horizon_cycles));
}

void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles) {
    // Either pointer may be null when the caller wants just one total.
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

void psx_vsync_query_hle_test_support_reset(void) {
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    // Clearing the counts is enough: listed looks only at the first n entries, so old addresses
    // are never matched.
    s_horizon_site_count = s_extra_horizon_site_count = 0;
    s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
    s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
}

} // extern "C"
