/* Switches that the hottest tests read together: generated code's whole-block gate at every
 * function entry, the interrupt check's quick exits at every block edge and the dispatch loop's
 * test before a remembered native entry at every call and return. Each switch keeps
 * its value, and every write of it writes its byte in a row as well (1 where the value shuts
 * the test), so that a test reads a row eight switches at a time instead of one by one. The
 * bytes are written only through the switches, so a row always agrees with the values.
 *
 * Index
 *   [SECTION] Rows
 *   [SECTION] The switch
 *   [SECTION] The switches
 */
#ifndef PSX_CORE_SWITCH_ROWS_H
#define PSX_CORE_SWITCH_ROWS_H

#include <stddef.h>
#include <string.h>

#include "psx_types.h"

/* [SECTION] Rows -------------------------------------------------------------------------- */

/* X(name, type, initial value, shuts when (of v), row, slot): the gate's row holds what shuts
 * psx_cyc_gen_plain apart from the nesting depth, the batch, the SR's cache isolation and the
 * precise-slicing leader reports (read beside it, as generated code's own header declares that
 * switch plainly); the quick row what makes psx_irq_quick_open fail; the road row what sends
 * the dispatch loop's PC through its whole step before a remembered native entry (a recorder
 * or the game-start mark, plugin functions, the high-level BIOS and override hooks, game text
 * translation, the parity trace); the chain row what ends the loop's run of remembered entries
 * one after another (a lockstep window or segment, a pending escape or call bail, a test's shut
 * road), beside the road row so that one test reads both. */
#define PSX_SWITCHES(X)                                                                                      \
    X(g_psx_gcs_recip_q16, u32, 0x10000u, v != 0x10000u, gate, 0) /* cycle scale in use */                   \
    X(g_psx_cyc_local_acc, u32 *, nullptr, v != nullptr, gate, 1)                                            \
    X(g_ls_replay_active, int, 0, v != 0, gate, 2)                                                           \
    X(g_event_step_conservative, i32, 0, v != 0, gate, 3)                                                    \
    X(psx_in_device_service, i32, 0, v != 0, gate, 4)                                                        \
    X(g_ls_mode, int, 0, v != 0, gate, 5)                                                                    \
    X(g_ds_recording, int, 0, v != 0, gate, 6)                                                               \
    X(g_ram_read_watch_active, int, 0, v != 0, gate, 7)                                                      \
    X(g_psx_icache_active, i32, -1, v <= 0, gate, 8) /* -1 until resolved */                                 \
    X(g_psx_load_delay, int, -1, v <= 0, gate, 9)    /* -1 until read */                                     \
    X(g_psx_poll_proof, int, -1, v != 0, gate, 10)   /* -1 until read */                                     \
    X(g_dma_exec_depth, int, 0, v != 0, gate, 11)                                                            \
    X(g_host_store_depth, int, 0, v != 0, gate, 12)                                                          \
    X(g_debug_store_notes_armed, int, 0, v != 0, gate, 13)                                                   \
    X(g_psx_guest_time_frozen, i32, 0, v != 0, quick, 0)                                                     \
    X(in_exception, u8, 0, v != 0, quick, 1)                                                                 \
    X(g_psx_irq_quick_off, u32, 0, v != 0, quick, 2)                                                         \
    X(g_psx_savestate_pending, int, 0, v != 0, quick, 3)                                                     \
    X(g_idle_skip_enabled, int, -1, v != 0, quick, 4) /* -1 until read */                                    \
    X(g_fntrace_recording, u8, 1, v != 0, road, 0)    /* 1 until the first dispatch reads the environment */ \
    X(g_fntrace_mark_settled, int, 1, v == 0, road, 1)                                                       \
    X(g_psx_mod_guest_functions, int, 0, v != 0, road, 2)                                                    \
    X(g_psx_bios_hle_hook, PsxDispatchHook, nullptr, v != nullptr, road, 3)                                  \
    X(g_psx_func_override_hook, PsxDispatchHook, nullptr, v != nullptr, road, 4)                             \
    X(g_text_xlate_road, u8, 0, v != 0, road, 5) /* capture or rewriting armed */                            \
    X(g_parity_trace_armed, int, 0, v != 0, road, 6)                                                         \
    X(g_ls_window_open, int, 0, v != 0, chain, 0) /* a block or function window is set */                    \
    X(g_ls_fn_armed, u8, 0, v != 0, chain, 1)     /* a function segment is armed: its exit must be seen */   \
    X(g_rfe_escape_pending, int, 0, v != 0, chain, 2)                                                        \
    X(g_psx_call_bail, int, 0, v != 0, chain, 3)                                                             \
    X(g_psx_road_test_shut, int, 0, v != 0, chain, 4) /* tests: every PC takes the whole step */

/* 1 where a switch shuts its test; the bytes no switch owns stay 0. */
struct alignas(16) PsxSwitchRows {
    u8 gate[16];
    u8 quick[8];
    u8 road[8];
    u8 chain[8];
};

/* A dispatch hook: answers 1 where it ran the call at phys itself. */
typedef int (*PsxDispatchHook)(struct CPUState *ctx, u32 phys);

#ifdef __cplusplus
extern "C" PsxSwitchRows g_psx_switch_rows;

/* The tests fold into generated blocks even inside very large functions. */
#if defined(__GNUC__)
#define PSX_SWITCH_INLINE static inline __attribute__((always_inline))
#else
#define PSX_SWITCH_INLINE static inline
#endif

/* Whether no switch of a row shuts its test. The rows are written seldom: a wide read of them
 * does not wait for narrow stores. */
template <size_t N> PSX_SWITCH_INLINE bool psx_switch_row_open(const u8 (&row)[N]) {
    static_assert(N % 8 == 0, "rows are read eight bytes at a time");
    u64 any = 0;
    for (size_t i = 0; i < N; i += 8) {
        u64 w;
        memcpy(&w, row + i, 8);
        any |= w;
    }
    return any == 0;
}
PSX_SWITCH_INLINE bool psx_switch_gate_open(void) { return psx_switch_row_open(g_psx_switch_rows.gate); }
PSX_SWITCH_INLINE bool psx_switch_quick_open(void) { return psx_switch_row_open(g_psx_switch_rows.quick); }
PSX_SWITCH_INLINE bool psx_switch_road_open(void) { return psx_switch_row_open(g_psx_switch_rows.road); }
PSX_SWITCH_INLINE bool psx_switch_road_chain_open(void) {
    u64 road, chain;
    memcpy(&road, g_psx_switch_rows.road, 8);
    memcpy(&chain, g_psx_switch_rows.chain, 8);
    return (road | chain) == 0;
}

/* [SECTION] The switch -------------------------------------------------------------------- */

/* A switch's rule: its type, first value, row byte (its offset in the rows) and when it shuts. */
template <class T, T kFirst, size_t kByte, bool (*kShuts)(T)> struct PsxSwitchRule {
    using type = T;
    static constexpr T first = kFirst;
    static constexpr size_t byte = kByte;
    static void put(T v) { reinterpret_cast<u8 *>(&g_psx_switch_rows)[kByte] = kShuts(v) ? 1 : 0; }
};

/* A switch: reads as its value; every write writes its row byte too. Its address is not the
 * value's, so that nothing writes the value behind the row's back. */
template <class Rule> class PsxSwitch {
  public:
    using T = typename Rule::type;
    constexpr PsxSwitch() : v_(Rule::first) {}
    PsxSwitch(const PsxSwitch &) = delete;
    PsxSwitch &operator=(const PsxSwitch &) = delete;

    operator T() const { return v_; }
    T value() const { return v_; }
    /* The value as another thread may have just written it. */
    T fresh() const { return *static_cast<const volatile T *>(&v_); }

    PsxSwitch &operator=(T v) {
        v_ = v;
        Rule::put(v);
        return *this;
    }
    PsxSwitch &operator+=(T d) { return *this = static_cast<T>(v_ + d); }
    PsxSwitch &operator-=(T d) { return *this = static_cast<T>(v_ - d); }
    PsxSwitch &operator|=(T m) { return *this = static_cast<T>(v_ | m); }
    PsxSwitch &operator&=(T m) { return *this = static_cast<T>(v_ & m); }
    PsxSwitch &operator++() { return *this += 1; }
    PsxSwitch &operator--() { return *this -= 1; }
    T operator++(int) {
        const T old = v_;
        *this += 1;
        return old;
    }
    T operator--(int) {
        const T old = v_;
        *this -= 1;
        return old;
    }

  private:
    T v_;
};

/* [SECTION] The switches ------------------------------------------------------------------ */

#define PSX_SWITCH_RULE_NAME(name) PsxSwitchRule_##name
#define PSX_SWITCH_DECLARE(name, type, first, shuts, row, slot)                                              \
    static_assert(slot < sizeof(PsxSwitchRows::row), "row full");                                            \
    constexpr bool psx_switch_shuts_##name(type v) { return shuts; }                                         \
    using PSX_SWITCH_RULE_NAME(name) =                                                                       \
        PsxSwitchRule<type, first, offsetof(PsxSwitchRows, row) + slot, psx_switch_shuts_##name>;            \
    extern "C" PsxSwitch<PSX_SWITCH_RULE_NAME(name)> name;
PSX_SWITCHES(PSX_SWITCH_DECLARE)
#undef PSX_SWITCH_DECLARE

/* psx_switch_road_chain_open but for the tests' shut road, which sends every dispatch through the
 * whole step: a register jump that stays inside its function is no dispatch on either road. */
PSX_SWITCH_INLINE bool psx_switch_jump_in_open(void) {
    constexpr size_t shut = PSX_SWITCH_RULE_NAME(g_psx_road_test_shut)::byte - offsetof(PsxSwitchRows, chain);
    static_assert(shut < 8, "in the chain row");
    u64 road, chain;
    memcpy(&road, g_psx_switch_rows.road, 8);
    memcpy(&chain, g_psx_switch_rows.chain, 8);
    return (road | (chain & ~(0xFFull << (8 * shut)))) == 0;
}

/* A switch's definition, where its plain variable was defined; its first value is the list's. */
#define PSX_SWITCH_DEFINE(name) PsxSwitch<PSX_SWITCH_RULE_NAME(name)> name

/* The rows as the switches' first values make them: the rows' own definition. */
constexpr PsxSwitchRows psx_switch_rows_first() {
    PsxSwitchRows r{};
#define PSX_SWITCH_FIRST(name, type, first, shuts, row, slot)                                                \
    r.row[slot] = psx_switch_shuts_##name(first) ? 1 : 0;
    PSX_SWITCHES(PSX_SWITCH_FIRST)
#undef PSX_SWITCH_FIRST
    return r;
}
#endif

#endif
