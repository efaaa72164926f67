// The guest cycle scale: with a scale of n every instruction charges 1/n of its guest cycles
// while device timing keeps its speed. The scale can hang on a gate that mods open and on up to
// eight RAM predicates evaluated once per vblank; every charging path applies it through one
// 16.16 multiplier and one shared fraction.
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "cycles_internal.h"
#include "mods.h"

// [SECTION] State ---------------------------------------------------------------------------

// g_psx_gcs_recip_q16 always matches s_psx_gcs_live (0x10000 below 2); g_psx_gcs_frac < 65,536.
// The RAM gates are open only while every one of them matched at the last vblank.
PSX_SWITCH_DEFINE(g_psx_gcs_recip_q16);
u32 g_psx_gcs_frac;
i32 g_psx_gcs_batch;

static const u32 kScaleMax = 64;
static const u32 kRamGateMax = 8;

static u32 s_psx_gcs_cfg = 1;  // configured scale, 1..64
static u32 s_psx_gcs_live = 1; // effective scale
static i32 s_psx_gcs_gated;
static i32 s_psx_gcs_open;
static u32 (*s_psx_gcs_ram_read)(u32 addr, u32 size);
static u32 s_psx_gcs_ram_n;
static PsxGcsRamGate s_psx_gcs_ram[kRamGateMax];
static i32 s_psx_gcs_ram_open;

// [SECTION] Evaluation ----------------------------------------------------------------------

static u32 multiplier_for(u32 scale) {
    if (scale < 2) return PSX_GCS_UNITY;
    const u32 m = scale < kScaleMax ? scale : kScaleMax;
    return (65536u + m / 2) / m;
}

static void set_live(u32 scale) {
    s_psx_gcs_live = scale;
    g_psx_gcs_recip_q16 = multiplier_for(scale);
    g_psx_gcs_frac = 0;
}

// An unchanged effective scale keeps the carried fraction.
static void reevaluate(void) {
    u32 e = s_psx_gcs_cfg;
    if (s_psx_gcs_gated && !s_psx_gcs_open)
        e = 1;
    else if (s_psx_gcs_ram_n && !s_psx_gcs_ram_open)
        e = 1;
    if (e != s_psx_gcs_live) set_live(e);
}

extern "C" u32 psx_gcs_convert(u32 n) { return g_psx_gcs_recip_q16 != PSX_GCS_UNITY ? psx_cyc_scale(n) : n; }

// [SECTION] Setters -------------------------------------------------------------------------

extern "C" void psx_guest_cycle_scale_set(u32 n) {
    s_psx_gcs_cfg = n == 0 ? 1 : n > kScaleMax ? kScaleMax : n;
    reevaluate();
}

extern "C" void psx_guest_cycle_scale_set_gated(int gated) {
    s_psx_gcs_gated = gated != 0;
    reevaluate();
}

extern "C" int psx_guest_cycle_scale_gate_open(int open) {
    s_psx_gcs_open = open != 0;
    reevaluate();
    return 0;
}

extern "C" int psx_mod_set_guest_cycle_scale_gate(int open) {
    if (const int scope = psx_mod_host_output_scope()) return scope;
    return psx_guest_cycle_scale_gate_open(open);
}

extern "C" void psx_guest_cycle_scale_set_ram_reader(u32 (*reader)(u32 addr, u32 size)) {
    s_psx_gcs_ram_read = reader;
}

// Accepts aligned gates of 1, 2 or 4 bytes within the first 8 MiB of physical memory; a new
// gate starts closed, so the scale drops to 1 until a vblank finds every gate matching.
extern "C" int psx_guest_cycle_scale_ram_gate_add(u32 addr, u32 size, u32 mask, u32 value) {
    if (s_psx_gcs_ram_n >= kRamGateMax) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    const u32 p = addr & 0x1FFFFFFFu;
    if (p & ((size - 1) | 0x1F800000u)) return 0;
    if (size == 1)
        mask &= 0xFFu;
    else if (size == 2)
        mask &= 0xFFFFu;
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = PsxGcsRamGate{p, size, mask, value & mask};
    s_psx_gcs_ram_open = 0;
    if (s_psx_gcs_live != 1) set_live(1);
    return 1;
}

extern "C" void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    reevaluate();
}

extern "C" void psx_guest_cycle_scale_vblank(void) {
    if (!s_psx_gcs_ram_n || !s_psx_gcs_ram_read) return;
    int all = 1;
    for (u32 i = 0; i < s_psx_gcs_ram_n; ++i) {
        const PsxGcsRamGate &g = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(g.addr, g.size) & g.mask) != g.value) {
            all = 0;
            break;
        }
    }
    if (all == s_psx_gcs_ram_open) return;
    s_psx_gcs_ram_open = all;
    reevaluate();
}

// [SECTION] Save state and windows ----------------------------------------------------------

extern "C" void psx_guest_cycle_scale_snapshot(u32 out[3]) {
    out[0] = g_psx_gcs_frac;
    out[1] = static_cast<u32>(s_psx_gcs_open);
    out[2] = static_cast<u32>(s_psx_gcs_ram_open);
}

extern "C" void psx_guest_cycle_scale_restore(const u32 in[3]) {
    s_psx_gcs_open = in[1] != 0;
    s_psx_gcs_ram_open = in[2] != 0;
    reevaluate();
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == PSX_GCS_UNITY ? 0 : (in[0] & 0xFFFFu);
}

extern "C" int psx_guest_cycle_scale_gate_is_open(void) { return s_psx_gcs_open; }
extern "C" int psx_guest_cycle_scale_ram_is_open(void) { return s_psx_gcs_ram_open; }

extern "C" void psx_guest_cycle_scale_set_flags(int gate_open, int ram_open) {
    s_psx_gcs_open = gate_open != 0;
    s_psx_gcs_ram_open = ram_open != 0;
    reevaluate();
}

// [SECTION] Queries -------------------------------------------------------------------------

extern "C" u32 psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
extern "C" u32 psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }
extern "C" u32 psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }

// [SECTION] Test support --------------------------------------------------------------------

extern "C" void psx_gcs_test_support_reset(void) {
    s_psx_gcs_cfg = 1;
    s_psx_gcs_gated = 0;
    s_psx_gcs_open = 0;
    s_psx_gcs_ram_read = nullptr;
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    g_psx_gcs_batch = 0;
    set_live(1);
}
