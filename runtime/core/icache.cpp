// Timing model of the CPU's 4 KiB direct-mapped instruction cache (256 lines of 16 bytes): tags
// only, since generated code fetches nothing. Misses charge cycles, stores made while the cache
// is isolated rewrite the tags (how the BIOS and games flush it), and a shadow copy lets the
// native overlay dispatcher run the same code twice from the same cache state.
// The standalone definition of psx_icache_fetch lives here, so this unit skips the inline one.
#define PSX_ICACHE_FETCH_OUTLINE 1

#include <cstdlib>
#include <cstring>

#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/lockstep.h"
#include "cycles_internal.h"

// [SECTION] State ---------------------------------------------------------------------------

// One tag per instruction word: entry (pc & 0xFFC) / 4 holds the full address of the word it
// caches (segment bits included), or a value with bit 1 set, which no instruction address has.
u32 g_psx_icache_tv[1024];
PSX_SWITCH_DEFINE(g_psx_icache_active); // -1 until resolved

static const u32 kInvalid = PSX_ICACHE_NO_TAG;

enum ShadowState { kShadowIdle = 0, kShadowRecorded = 1, kShadowReplaying = 2 };
static int s_icache_shadow_state = kShadowIdle;
static u32 s_icache_shadow_entry[1024]; // tags when the record began
static u32 s_icache_shadow_live[1024];  // live tags set aside during a replay

static int s_icache_enabled = -1; // PSX_ICACHE, -1 until read

static u32 *line_of(u32 addr) { return &g_psx_icache_tv[(addr & 0xFF0u) >> 2]; }

// [SECTION] Switch and reset ----------------------------------------------------------------

extern "C" int psx_icache_enabled(void) {
    if (s_icache_enabled < 0) {
        const char *e = std::getenv("PSX_ICACHE");
        s_icache_enabled = !(e && e[0] == '0');
    }
    return s_icache_enabled;
}

static inline int icache_active(void) {
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active;
}

extern "C" void psx_icache_reset(void) {
    g_psx_icache_active = psx_icache_enabled();
    for (u32 &t : g_psx_icache_tv)
        t = 1;
}

// While the lockstep verifier replays, the tags move only inside a shadow replay.
static inline bool replay_holds_cache(void) {
    return g_ls_replay_active && s_icache_shadow_state != kShadowReplaying;
}

// [SECTION] Fetch ---------------------------------------------------------------------------

extern "C" void psx_icache_fetch_miss(CPUState *ctx, u32 pc) {
    if (replay_holds_cache() || !icache_active()) return;
    u32 *tag = &g_psx_icache_tv[(pc & 0xFFCu) >> 2];
    if (*tag == pc) return;
    // a miss stalls the pipeline, which ends any load overlap
    ctx->load_counters[ctx->absorbing_reg] = 0;
    ctx->absorbing_reg = 0;
    psx_cpu_charge(pc < 0xA0000000u ? psx_icache_fill_line(pc) : PSX_ICACHE_UNCACHED_FETCH_CYCLES);
}

extern "C" void psx_icache_fetch(CPUState *ctx, u32 pc) {
    if (g_psx_icache_active > 0 && !g_ls_replay_active && g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc) return;
    psx_icache_fetch_miss(ctx, pc);
}

extern "C" void psx_icache_fetch_fn(CPUState *ctx, u32 pc) { psx_icache_fetch(ctx, pc); }

// [SECTION] Isolated stores -----------------------------------------------------------------

// In tag-test mode (cache control bit 2) the low four bits of the stored lane set the valid bits
// of the line under the new tag; otherwise the whole line is invalidated.
extern "C" void psx_icache_isc_store(u32 cache_ctrl, u32 addr, u32 value) {
    if (replay_holds_cache() || !icache_active()) return;
    if (!(cache_ctrl & 7u) || !(cache_ctrl & 0x800u)) return;
    u32 v = value << (8 * (addr & 3u));
    if (!(cache_ctrl & 4u)) v = 0;
    const u32 base = addr & 0xFFFFFFF0u;
    u32 *line = line_of(addr);
    for (u32 k = 0; k < 4; ++k)
        line[k] = (base + 4 * k) | ((v >> k) & 1u ? 0 : kInvalid);
}

// [SECTION] Shadow record and replay --------------------------------------------------------

extern "C" int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != kShadowIdle) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = kShadowRecorded;
    return 1;
}

extern "C" int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != kShadowRecorded) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    s_icache_shadow_state = kShadowReplaying;
    return 1;
}

extern "C" void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != kShadowReplaying) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = kShadowIdle;
}

extern "C" void psx_icache_shadow_abort(void) {
    if (s_icache_shadow_state == kShadowReplaying)
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = kShadowIdle;
}

// [SECTION] Test support --------------------------------------------------------------------

extern "C" void psx_icache_test_support_reset(void) {
    s_icache_enabled = -1;
    g_psx_icache_active = -1;
    s_icache_shadow_state = kShadowIdle;
    for (u32 &t : g_psx_icache_tv)
        t = 1;
}
