// The BIOS dispatch loop: turns a guest PC into native work function by function, offering each PC
// to the mod and high-level hooks, emulating the A0/B0/C0 call vectors, asking the dirty-RAM
// dispatcher about game code, and otherwise running the body that the back end's table holds for
// the PC's canonical key. It stops when the guest leaves no continuation, or when a nested call
// comes back to its return address with its stack. Escapes longjmp through it, so it keeps no
// object with a destructor.
#include "core/dispatch.h"

#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug.h"
#include "debug_road.h"
#include "mods.h"
#include "native_road_internal.h"

int g_psx_dispatch_depth;
PSX_SWITCH_DEFINE(g_psx_call_bail);
u64 g_psx_bail_first;
u64 g_psx_bail_resolved;
u64 g_psx_bail_flattened;
u64 g_dispatch_static_hits;
int g_psx_cps_mode;
PSX_SWITCH_DEFINE(g_psx_bios_hle_hook);
PSX_SWITCH_DEFINE(g_psx_func_override_hook);
u32 g_psx_func_override_declined = 0xFFFFFFFFu;
PSX_SWITCH_DEFINE(g_psx_road_test_shut);

constinit PsxNativeKeyed<PsxGameNativeRoute> g_psx_game_native_route{nullptr};

static inline bool in_window(u32 a, u32 lo, u32 hi) { return a - lo < hi - lo; }
static inline bool in_scratchpad_page(u32 sp) { return (sp & 0xFFFFFC00u) == 0x1F800000u; }

extern "C" int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

extern "C" u32 psx_dispatch_bios_key(const PsxBiosDispatchLayout *l, u32 pc) {
    u32 phys = pc & 0x1FFFFFFFu;
    u32 key = phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
    if (in_window(key, l->kernel_rom_lo, l->kernel_rom_hi)) key = key - l->kernel_rom_lo + l->kernel_ram_lo;
    if (in_window(key, l->copy_ram_lo, l->copy_ram_hi)) key = key - l->copy_ram_lo + l->copy_rom_lo;
    return key;
}

extern "C" int psx_dispatch_bios_find(const PsxBiosDispatchLayout *l, u32 key) {
    int lo = 0, hi = static_cast<int>(l->count) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        u32 k = l->table[mid].key;
        if (k == key) return mid;
        if (k > key) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}

// The address a body's key is normally reached through, for the segment-miss diagnostics.
static u32 comparison_address(const PsxBiosDispatchLayout *l, u32 key) {
    u32 copy_rom_hi = l->copy_rom_lo + (l->copy_ram_hi - l->copy_ram_lo);
    if (in_window(key, l->kernel_ram_lo, l->kernel_ram_hi)) return key;
    if (in_window(key, l->copy_rom_lo, copy_rom_hi)) return key - l->copy_rom_lo + l->copy_ram_lo + 0x80000000u;
    if ((key & 0x1FF80000u) == 0x1FC00000u) return key | 0xA0000000u;
    return 0;
}

// The A0/B0/C0 vectors hold a small stub that loads the table address into t0 and jumps there.
// Recognise its two forms, charge the instructions it would have run, and take the jump. The words
// are fetched as instructions, not loaded: the bus (and the lockstep trace) never sees them.
static bool bios_call_stub(CPUState *ctx, u32 pc, u32 phys) {
    u32 w0 = fetch_word(phys), w1 = fetch_word(phys + 4), w2 = fetch_word(phys + 8), w3 = fetch_word(phys + 12);
    u32 target;
    const u32 *touched;
    u32 steps;
    static const u32 k_form_a[4] = {0x100, 0x100, 0x101, 0x001};
    static const u32 k_form_b[3] = {0x101, 0x101, 0x001};
    if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u &&
        w3 == 0) {
        target = (w0 << 16) + static_cast<u32>(static_cast<i32>(static_cast<i16>(w1 & 0xFFFF)));
        touched = k_form_a;
        steps = 4;
    } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        target = static_cast<u32>(static_cast<i32>(static_cast<i16>(w0 & 0xFFFF)));
        touched = k_form_b;
        steps = 3;
    } else {
        return false;
    }
    for (u32 i = 0; i < steps; ++i) {
        psx_icache_fetch(ctx, pc + 4 * i);
        psx_cyc_step(ctx, touched[i]);
    }
    ctx->gpr[8] = target;
    ctx->pc = target;
    return true;
}

// The key and table search of a PC depend only on the PC, the layout (its table is constant) and
// the RAM mask, so the loop remembers the last answers instead of searching the table again: game
// code, which has no table body, comes back here on every call and return. Direct-mapped by word.
struct BiosFindMemo {
    const PsxBiosDispatchLayout *layout; // null: empty slot
    u32 pc, ram_mask, key;
    int idx;
};
static BiosFindMemo s_find_memo[256];

static int bios_find_memo(const PsxBiosDispatchLayout *l, u32 pc, u32 *key) {
    BiosFindMemo &m = s_find_memo[(pc >> 2) & 255u];
    if (m.layout != l || m.pc != pc || m.ram_mask != g_psx_ram_mask) {
        m.key = psx_dispatch_bios_key(l, pc);
        m.idx = psx_dispatch_bios_find(l, m.key);
        m.layout = l;
        m.pc = pc;
        m.ram_mask = g_psx_ram_mask;
    }
    *key = m.key;
    return m.idx;
}

// Whether the table surely has no body for a game-text PC outside the copy window: its key is the
// masked address itself, and no key of the table lies in RAM above the kernel. The table's keys
// are worked out once per layout.
struct RamKeysMemo {
    const PsxBiosDispatchLayout *layout; // null: not worked out
    bool none;
};
static RamKeysMemo s_ram_keys;

static bool no_body_for(const PsxBiosDispatchLayout *l, u32 phys) {
    if (s_ram_keys.layout != l) {
        u32 lo = 0, hi = l->count; // the first key at or above 0x10000
        while (lo < hi) {
            const u32 mid = lo + (hi - lo) / 2;
            if (l->table[mid].key < 0x10000u) lo = mid + 1;
            else hi = mid;
        }
        const bool rom_in_ram = l->kernel_rom_lo < PSX_RAM_MAX && l->kernel_rom_hi > 0x10000u &&
                                l->kernel_rom_lo != l->kernel_rom_hi;
        s_ram_keys = {l, (lo == l->count || l->table[lo].key >= PSX_RAM_MAX) && !rom_in_ram};
    }
    if (!s_ram_keys.none || phys >= PSX_RAM_MAX) return false;
    const u32 key = phys & g_psx_ram_mask;
    return key >= 0x10000u && !in_window(key, l->copy_ram_lo, l->copy_ram_hi);
}

// Runs the table's body for pc, or hands pc to the dirty-RAM dispatcher and, failing that, to the
// unknown-address trap.
static void run_bios_body(const PsxBiosDispatchLayout *l, CPUState *ctx, u32 pc, u32 return_pc) {
    u32 key;
    int idx = bios_find_memo(l, pc, &key);
    if (idx >= 0 && in_window(key, l->kernel_ram_lo, l->kernel_ram_hi) && !psx_kernel_bless_dispatchable(key))
        idx = -1;
    if (idx < 0) {
        if (!dirty_ram_dispatch(ctx, pc, return_pc)) psx_unknown_dispatch(ctx, pc, key);
        return;
    }
    g_debug_current_func_addr = key;
    debug_server_trace_dispatch(key);
    u32 cmp = comparison_address(l, key);
    if (cmp != 0 && (cmp ^ pc) >= 0x20000000u)
        psx_segment_miss_record_kind(pc, cmp, ctx->gpr[31], ctx->gpr[29], s_frame_count, 1);
    l->table[idx].body(ctx);
    g_dispatch_static_hits++;
}

// One PC's work in the loop: the hooks, the call vectors, the dirty-RAM dispatcher and the table's
// body. The remembered road marks the entry it takes as vetted under the layout.
PSX_CYC_ALWAYS_INLINE void dispatch_step(const PsxBiosDispatchLayout *l, CPUState *ctx, u32 pc, u32 return_pc) {
    // the tracer's steps of every dispatch, and the rest of it only while a switch gives it work
    if (fntrace_would_record()) fntrace_record(ctx, pc);
    else fntrace_road_steps(ctx, pc);
    ctx->pc = 0;
    const u32 phys = pc & 0x1FFFFFFFu;
    bool needs_lookup = true;

    if (g_psx_mod_guest_functions && psx_mod_dispatch_guest_function(ctx, pc)) {
        needs_lookup = false;
    } else if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, phys)) {
        ctx->pc = ctx->gpr[31];
        needs_lookup = false;
    } else {
        if (((pc & 0x1FFFFFEFu) == 0xA0u || phys == 0xC0u) && bios_call_stub(ctx, pc, phys))
            needs_lookup = false;
        if (needs_lookup && g_psx_func_override_hook) {
            const bool asked = phys == g_psx_func_override_declined;
            g_psx_func_override_declined = 0xFFFFFFFFu;
            if (!asked && g_psx_func_override_hook(ctx, phys)) {
                ctx->pc = ctx->gpr[31];
                needs_lookup = false;
            }
        }
    }

    if (needs_lookup) {
        // Game text first: once the game has started the RAM copy window is the game's.
        const bool copy_window = in_window(phys, l->copy_ram_lo, l->copy_ram_hi);
        // Game text outside the window: every road below reaches dirty_ram_dispatch first,
        // with nothing done on the way that it could see; where it remembers its answer, that
        // is all there is to run. It knows whether a PC it remembers is game text.
        if (!copy_window && no_body_for(l, phys) && dirty_ram_remembered_road(ctx, pc, phys, l)) needs_lookup = false;
        if (needs_lookup) {
            const bool in_text = psx_game_address_in_text(pc) != 0;
            const bool native = copy_window && in_text && dirty_ram_text_native_ok(phys);
            if (((copy_window && fntrace_is_game_started()) || native || (in_text && dirty_ram_is_dirty(phys))) &&
                dirty_ram_dispatch(ctx, pc, return_pc))
                needs_lookup = false;
        }
    }
    if (needs_lookup) run_bios_body(l, ctx, pc, return_pc);
}

extern "C" void psx_dispatch_impl(const PsxBiosDispatchLayout *l, CPUState *ctx, u32 pc, u32 return_pc) {
    const int depth0 = g_psx_dispatch_depth++;
    const u32 sp0 = ctx->gpr[29];
    for (;;) {
        // A PC whose remembered road the step took under this layout takes it again without the
        // step's tests before the road, which answer from the PC, the layout and the RAM size
        // alone, while the switches the step asks first are all off and nothing would end a chain
        // of such entries.
        const NativeMemo *vetted = nullptr;
        if (psx_switch_road_chain_open()) vetted = native_memo_vetted(l, pc);
        if (vetted) {
            native_memo_chain(l, ctx, pc, vetted, return_pc);
        } else {
            dispatch_step(l, ctx, pc, return_pc);
        }

        // the escape check does nothing else without one, and both are rare: one test of the two
        if (__builtin_expect(g_rfe_escape_pending | g_psx_call_bail, 0)) {
            if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);
            if (g_psx_call_bail) {
                if (return_pc != 0 && ctx->pc == return_pc && ctx->gpr[29] == sp0) {
                    g_psx_call_bail = 0;
                    g_psx_bail_resolved++;
                    ctx->pc = 0;
                    break;
                }
                if (depth0 != 0) {
                    g_psx_dispatch_depth--;
                    return;
                }
                g_psx_call_bail = 0;
                g_psx_bail_flattened++;
                pc = ctx->pc;
                fntrace_road_bail(ctx, pc);
                continue;
            }
        }

        // What comes next.
        const u32 r29 = ctx->gpr[29], r31 = ctx->gpr[31];
        if (ctx->pc == 0) {
            if (return_pc == 0) {
                g_psx_dispatch_depth--;
                if (depth0 == 0) psx_check_interrupts(ctx);
                return;
            }
            if (r29 == sp0 && r31 == return_pc) break;
            // The callee returned somewhere its caller did not expect: unwind to the real return.
            g_psx_bail_first++;
            g_psx_call_bail = 1;
            ctx->pc = r31;
            if (depth0 != 0) {
                g_psx_dispatch_depth--;
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
            pc = r31;
            fntrace_road_bail(ctx, pc);
            continue;
        }
        if (return_pc == 0 || ctx->pc != return_pc) {
            pc = ctx->pc;
            continue;
        }
        // Back at the return address: it is our caller's return only with the caller's stack, or
        // when the guest moved its stack between scratchpad and RAM on the way.
        if (r29 == sp0 || (r31 == return_pc && in_scratchpad_page(sp0) != in_scratchpad_page(r29))) {
            ctx->pc = 0;
            break;
        }
        pc = return_pc;
    }
    g_psx_dispatch_depth--;
    if (depth0 == 0) {
        psx_check_interrupts_at(ctx, return_pc);
        if (ctx->pc == return_pc) ctx->pc = 0;
    }
}
