// Slow paths of load timing: every load that the inline RAM fast path does not take (device
// registers, scratchpad, byte loads, LWC2, anything under lockstep or shard recording) charges
// its issue cycle, keeps the load-delay state and pays the access cost of its region and width
// here before it reads through the bus.
#include <cstdlib>
#include <cstring>

#define PSX_CYC_LOAD_BYTE_OUTLINE 1 // the one standalone definition of the byte load lives here
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/data_shards.h"
#include "core/dma.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "cycles_internal.h"
#include "debug.h"

// [SECTION] Environment switches ------------------------------------------------------------

PSX_SWITCH_DEFINE(g_psx_load_delay);    // -1 until read
static int s_mmio_wait = -1;  // -1 until read; 1 = device-register wait states charged
PSX_SWITCH_DEFINE(g_psx_poll_proof);    // -1 until read; extra cycles per RAM load

static const long kPollProofMax = 65535;

static int env_on_unless_zero(const char *name) {
    const char *e = std::getenv(name);
    return !(e && e[0] == '0');
}

extern "C" int psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0) g_psx_load_delay = env_on_unless_zero("PSX_LOAD_DELAY");
    return g_psx_load_delay;
}

static int mmio_wait_enabled(void) {
    if (s_mmio_wait < 0) s_mmio_wait = env_on_unless_zero("PSX_MMIO_WAIT");
    return s_mmio_wait;
}

static int poll_proof_cycles(void) {
    if (g_psx_poll_proof < 0) {
        const char *e = std::getenv("PSX_POLL_PROOF");
        long v = 0;
        if (e && *e) v = std::strtol(e, nullptr, 10);
        g_psx_poll_proof = v < 0 ? 0 : v > kPollProofMax ? static_cast<int>(kPollProofMax) : static_cast<int>(v);
    }
    return g_psx_poll_proof;
}

extern "C" void psx_load_timing_switches_read(void) {
    (void)psx_load_delay_enabled();
    (void)mmio_wait_enabled();
    (void)poll_proof_cycles();
}

// [SECTION] Access cost ---------------------------------------------------------------------

// Wait states of a read beyond the base cost, by region and width.
static u32 region_extra(u32 phys, u32 size) {
    if (phys < PSX_RAM_MAX) return 3;
    if (phys < 0x1F801000u || phys > 0x1F802FFFu || !mmio_wait_enabled()) return 0;
    if ((phys & 0x1F803C00u) == 0x1F801C00u) return size == 4 ? 36 : 16; // SPU
    if ((phys & 0x1F803FF0u) == 0x1F801800u) return 6 * size;            // CD-ROM
    if (phys <= 0x1F801023u) return 1;                                   // memory control
    if ((phys & 0x1F803F80u) == 0x1F801080u) return 1;                   // DMA
    if (phys >= 0x1F801810u && phys <= 0x1F801817u) return 1;            // GPU ports
    if (phys >= 0x1F801820u && phys <= 0x1F801827u) return 1;            // MDEC ports
    if (phys >= 0x1F801040u && phys <= 0x1F80105Fu) return 1;            // serial ports
    if (phys >= 0x1F801070u && phys <= 0x1F801077u) return 1;            // I_STAT, I_MASK
    if (phys >= 0x1F801100u && phys <= 0x1F80113Fu) return 1;            // root counters
    return 0;
}

// psx_cyc_readmem and psx_cyc_load_timing, inline in this unit's loads.
static inline __attribute__((always_inline)) void readmem(CPUState *ctx, u32 phys, u32 size, u32 base, u32 rt) {
    ctx->load_counters[ctx->absorbing_reg] = 0;
    ctx->absorbing_reg = 0;
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        // the scratchpad answers within the issue cycle
        ctx->pending_delay = 0;
        ctx->pending_load_reg = static_cast<u8>(rt);
        return;
    }
    const u32 extra = region_extra(phys, size);
    ctx->pending_delay = base + extra;
    const u32 bonus = ctx->last_load_reg == PSX_CYC_NO_REG ? 2 : 0; // nothing was in flight
    psx_cpu_charge(base + extra + bonus);
    ctx->pending_load_reg = static_cast<u8>(rt);

    // Poll proofing makes RAM polling loops cost more guest time per pass.
    if (phys > 0x7FFFFFu || g_ls_replay_active) return;
    const int n = poll_proof_cycles();
    if (n <= 0) return;
    const u32 un = static_cast<u32>(n);
    if (g_psx_gcs_recip_q16 == PSX_GCS_UNITY && !g_event_step_conservative && g_psx_cycle_fast_limit &&
        psx_cycle_count + un <= g_psx_cycle_fast_limit) {
        psx_cycle_count += un;
    } else {
        psx_cpu_charge(un);
    }
}

static inline __attribute__((always_inline)) void load_timing(CPUState *ctx, u32 addr, u32 size, u32 rt,
                                                              u32 regmask) {
    if (!psx_cyc_load_delay_on()) return;
    psx_cyc_absorb_or_charge(ctx);
    psx_cyc_clear_counters(ctx, regmask & 0xFFFFFFFEu);
    const u8 p = ctx->pending_load_reg;
    const u8 idx = rt == p ? 0 : p;
    ctx->load_counters[idx] = static_cast<u8>(ctx->pending_delay);
    ctx->last_load_reg = idx;
    ctx->absorbing_reg = static_cast<u8>(ctx->absorbing_reg | (idx & 0x1Fu));
    ctx->pending_load_reg = PSX_CYC_NO_REG;
    readmem(ctx, addr & 0x1FFFFFFFu, size, 2, rt);
}

extern "C" void psx_cyc_readmem(CPUState *ctx, u32 phys, u32 size, u32 base, u32 rt) {
    readmem(ctx, phys, size, base, rt);
}

extern "C" void psx_cyc_load_timing(CPUState *ctx, u32 addr, u32 size, u32 rt, u32 regmask) {
    load_timing(ctx, addr, size, rt, regmask);
}

// [SECTION] Loads ---------------------------------------------------------------------------

// A read may skip the bus when nothing observes it: RAM, no shard recording, no read watch,
// no DMA transfer in progress. Lockstep is tested by the callers.
static bool direct_ram_read_ok(u32 addr) {
    return addr < 0xC0000000u && (addr & 0x1FFFFFFFu) <= 0x7FFFFFu && !g_ds_recording &&
           !g_ram_read_watch_active && g_dma_exec_depth <= 0;
}

// The BIOS ROM (the boot copies the kernel out of it a word at a time), read where the bus reads
// it when no lockstep or shard recording would note the read.
static bool rom_read_direct_ok(u32 addr) {
    return addr < 0xC0000000u && (addr & 0x1FF80000u) == 0x1FC00000u && !g_ls_mode && !g_ds_recording;
}

extern "C" u32 psx_cyc_load_word_slow(CPUState *ctx, u32 addr, u32 rt, u32 regmask) {
    load_timing(ctx, addr, 4, rt, regmask);
    if (rom_read_direct_ok(addr)) return psx_cyc_rom_word_at(addr); // as the bus reads it
    return psx_read_word(addr);
}

extern "C" u16 psx_cyc_load_half_slow(CPUState *ctx, u32 addr, u32 rt, u32 regmask) {
    load_timing(ctx, addr, 2, rt, regmask);
    return psx_read_half(addr);
}

extern "C" u8 psx_cyc_load_byte_slow(CPUState *ctx, u32 addr, u32 rt, u32 regmask) {
    load_timing(ctx, addr, 1, rt, regmask);
    if (g_ls_mode || g_ls_replay_active || !direct_ram_read_ok(addr)) return psx_read_byte(addr);
    return memory_get_ram_ptr()[(addr & 0x1FFFFFFFu) & g_psx_ram_mask];
}

// The standalone copy of the inline byte load: the same load, by the general path.
extern "C" u8 psx_cyc_load_byte(CPUState *ctx, u32 addr, u32 rt, u32 regmask) {
    return psx_cyc_load_byte_slow(ctx, addr, rt, regmask);
}

extern "C" void psx_cyc_load_word_timing_only(CPUState *ctx, u32 addr, u32 rt, u32 regmask) {
    load_timing(ctx, addr, 4, rt, regmask);
}

// LWC2: the generated code has charged the issue cycle; only the memory cost is left.
extern "C" u32 psx_cyc_lwc2_read(CPUState *ctx, u32 addr) {
    const u32 phys = addr & 0x1FFFFFFFu;
    readmem(ctx, phys, 4, 1, PSX_CYC_NO_REG);
    if (g_ls_mode || g_ls_replay_active || !direct_ram_read_ok(addr)) return psx_read_word(addr);
    return psx_cyc_ram_word_at(phys & g_psx_ram_mask & ~3u); // aligned, as the bus takes it
}

// [SECTION] Test support --------------------------------------------------------------------

extern "C" void psx_load_timing_test_support_reset(void) {
    g_psx_load_delay = -1;
    s_mmio_wait = -1;
    g_psx_poll_proof = -1;
}
