// The rows of switches that the gate of blocks charged whole, the interrupt check's quick exits and
// the dispatch loop's remembered road read: after any sequence of writes through the switches,
// each row answers as the values do.
#include <gtest/gtest.h>

#include <vector>

#include "core/cyc_inline.h"
#include "core/dispatch.h"
#include "core/switch_rows.h"
#include "mods.h"

namespace {

// The tests as they read the values one by one, written out here as the oracle.
bool gate_by_values() {
    // Most terms shut the gate when nonzero, but g_psx_icache_active and g_psx_load_delay must be
    // above zero. For these two a value of -1 shuts the gate just as 0 does, so testing them for
    // nonzero would give a different answer.
    return g_psx_gcs_recip_q16 == PSX_GCS_UNITY && !g_psx_cyc_local_acc &&
           !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service | g_ls_mode |
             g_ds_recording | g_ram_read_watch_active) &&
           g_psx_icache_active > 0 && g_psx_load_delay > 0 && g_psx_poll_proof == 0 &&
           !(g_dma_exec_depth | g_host_store_depth | g_debug_store_notes_armed);
}

bool quick_by_values() {
    // The values are joined bit by bit, so any bit set in any of them shuts the row; a
    // g_psx_irq_quick_off of 4 is enough by itself.
    return !((u32)g_psx_guest_time_frozen | in_exception | g_psx_irq_quick_off |
             (u32)g_psx_savestate_pending | (u32)g_idle_skip_enabled);
}

bool road_by_values() {
    // g_fntrace_mark_settled counts the other way round: it must be nonzero for the road to be
    // open, while the other values and both hooks must be zero or null.
    return !(g_fntrace_recording | !g_fntrace_mark_settled | g_psx_mod_guest_functions | g_text_xlate_road |
             g_parity_trace_armed) &&
           !g_psx_bios_hle_hook && !g_psx_func_override_hook;
}

// Only its address is used here, as a non-null value for g_psx_cyc_local_acc.
u32 s_acc;
// Holds the two real hook pointers during the test, since the table's getters reduce a hook to 0
// or 1.
PsxDispatchHook s_hooks[2];
// Stands in as a non-null hook; the test compares rows and never dispatches through it.
int claim(CPUState *, u32) { return 1; }

// One switch behind a uniform int interface, so the loops can treat numbers, pointers and hooks
// alike. The setters assign to the switch itself, which makes every table write go through the
// same operators as ordinary code.
struct Switch {
    const char *what;
    void (*set)(int v); // v < 0 sets a value that differs in kind: the unread -1 or a pointer
    int (*get)();
};

// For switches that take any int unchanged. The one-bit switches have their own entries, where v &
// 1 turns -1 into 1 and 2 into 0.
#define PLAIN(name)                                                                                          \
    {                                                                                                        \
#name, [](int v) { name = v; }, [] { return static_cast<int>(name.value()); }                        \
    }
// The order matters: the test's open[] array is matched to this table by index. In the first entry
// 0 writes PSX_GCS_UNITY and 1 writes half of it, so there too 0 is the open value.
const Switch kSwitches[] = {
    {"g_psx_gcs_recip_q16",
     [](int v) { g_psx_gcs_recip_q16 = v == 0 ? PSX_GCS_UNITY : PSX_GCS_UNITY / 2u * v; },
     [] { return g_psx_gcs_recip_q16 == PSX_GCS_UNITY ? 0 : 1; }},
    {"g_psx_cyc_local_acc", [](int v) { g_psx_cyc_local_acc = v ? &s_acc : nullptr; },
     [] { return g_psx_cyc_local_acc ? 1 : 0; }},
    PLAIN(g_ls_replay_active),
    PLAIN(g_event_step_conservative),
    PLAIN(psx_in_device_service),
    PLAIN(g_ls_mode),
    PLAIN(g_ds_recording),
    PLAIN(g_ram_read_watch_active),
    PLAIN(g_psx_icache_active),
    PLAIN(g_psx_load_delay),
    PLAIN(g_psx_poll_proof),
    PLAIN(g_dma_exec_depth),
    PLAIN(g_host_store_depth),
    PLAIN(g_debug_store_notes_armed),
    PLAIN(g_psx_guest_time_frozen),
    {"in_exception", [](int v) { in_exception = static_cast<u8>(v & 1); },
     [] { return static_cast<int>(in_exception.value()); }},
    PLAIN(g_psx_irq_quick_off),
    PLAIN(g_psx_savestate_pending),
    PLAIN(g_idle_skip_enabled),
    {"g_fntrace_recording", [](int v) { g_fntrace_recording = static_cast<u8>(v & 1); },
     [] { return static_cast<int>(g_fntrace_recording.value()); }},
    PLAIN(g_fntrace_mark_settled),
    PLAIN(g_psx_mod_guest_functions),
    {"g_psx_bios_hle_hook", [](int v) { g_psx_bios_hle_hook = v ? claim : nullptr; },
     [] { return g_psx_bios_hle_hook ? 1 : 0; }},
    {"g_psx_func_override_hook", [](int v) { g_psx_func_override_hook = v ? claim : nullptr; },
     [] { return g_psx_func_override_hook ? 1 : 0; }},
    {"g_text_xlate_road", [](int v) { g_text_xlate_road = static_cast<u8>(v & 1); },
     [] { return static_cast<int>(g_text_xlate_road.value()); }},
    PLAIN(g_parity_trace_armed),
};
#undef PLAIN

} // namespace

TEST(SwitchRows, RowsAnswerAsTheValuesAfterAnyWrites) {
    std::vector<int> before;
    for (const Switch &s : kSwitches)
        before.push_back(s.get());
    // The getters flatten this value and the pointers to 0 or 1, so the exact contents are kept
    // apart from the list in before.
    const u32 recip_before = g_psx_gcs_recip_q16;
    u32 *const acc_before = g_psx_cyc_local_acc;
    s_hooks[0] = g_psx_bios_hle_hook, s_hooks[1] = g_psx_func_override_hook;
    // the rows agree with whatever the process's earlier tests left
    EXPECT_EQ(psx_switch_gate_open(), gate_by_values());
    EXPECT_EQ(psx_switch_quick_open(), quick_by_values());
    EXPECT_EQ(psx_switch_road_open(), road_by_values());

    // every switch open, then each alone shut and opened again by each kind of write
    const int open[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    // Catches a table entry added without its open value, but not two entries swapped. The ones in
    // open[] belong to g_psx_icache_active, g_psx_load_delay and g_fntrace_mark_settled.
    static_assert(sizeof open / sizeof open[0] == sizeof kSwitches / sizeof kSwitches[0]);
    for (size_t i = 0; i < sizeof open / sizeof open[0]; ++i)
        kSwitches[i].set(open[i]);
    // The oracle must say open first. If another switch held a row shut, both sides would agree on
    // shut and the loop below would prove nothing about the switch under test.
    ASSERT_TRUE(gate_by_values());
    ASSERT_TRUE(quick_by_values());
    ASSERT_TRUE(road_by_values());
    EXPECT_TRUE(psx_switch_gate_open());
    EXPECT_TRUE(psx_switch_quick_open());
    EXPECT_TRUE(psx_switch_road_open());
    for (size_t i = 0; i < sizeof open / sizeof open[0]; ++i) {
        SCOPED_TRACE(kSwitches[i].what);
        // The order covers steps between two nonzero values as well as the return to zero. For
        // g_ls_mode, -1, 2 and 1 must each leave the gate shut, and only the final 0 opens it.
        for (const int v : {-1, 2, 1, 0}) {
            kSwitches[i].set(v);
            EXPECT_EQ(psx_switch_gate_open(), gate_by_values()) << "value " << v;
            EXPECT_EQ(psx_switch_quick_open(), quick_by_values()) << "value " << v;
            EXPECT_EQ(psx_switch_road_open(), road_by_values()) << "value " << v;
        }
        // Puts the switch back to its open value, which is 1 for three of them, so that the next
        // one is again tested alone.
        kSwitches[i].set(open[i]);
    }

    // the counting writes: a depth that rises and falls back through zero
    ++g_dma_exec_depth;
    EXPECT_FALSE(psx_switch_gate_open());
    // The two depths overlap: once g_dma_exec_depth is back at 0, g_host_store_depth is still 2,
    // so the gate must stay shut until that falls to 0 as well.
    g_host_store_depth += 2;
    g_dma_exec_depth--;
    EXPECT_FALSE(psx_switch_gate_open());
    g_host_store_depth -= 2;
    EXPECT_TRUE(psx_switch_gate_open());
    // Compound assignments must update the row too; setting and then clearing bit 2 shuts and
    // reopens it.
    g_psx_irq_quick_off |= 4u;
    EXPECT_FALSE(psx_switch_quick_open());
    g_psx_irq_quick_off &= ~4u;
    EXPECT_TRUE(psx_switch_quick_open());

    // a long run of writes in a fixed pseudo-random order
    u32 seed = 12345;
    for (int step = 0; step < 4000; ++step) {
        // Unsigned arithmetic wraps, so the sequence is the same on every run and a failing step
        // can be reproduced from its number.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the switch and the value
        // are both taken from higher bits.
        const Switch &s = kSwitches[(seed >> 8) % (sizeof kSwitches / sizeof kSwitches[0])];
        // The remainder is 0 to 3, which gives values from -1 to 2, the same set as in the loop
        // above.
        const int v = static_cast<int>((seed >> 20) % 4) - 1;
        s.set(v);
        ASSERT_EQ(psx_switch_gate_open(), gate_by_values())
            << "step " << step << ", " << s.what << " = " << v;
        ASSERT_EQ(psx_switch_quick_open(), quick_by_values())
            << "step " << step << ", " << s.what << " = " << v;
        ASSERT_EQ(psx_switch_road_open(), road_by_values())
            << "step " << step << ", " << s.what << " = " << v;
    }

    for (size_t i = 0; i < before.size(); ++i)
        kSwitches[i].set(before[i]);
    g_psx_gcs_recip_q16 = recip_before;
    g_psx_cyc_local_acc = acc_before;
    g_psx_bios_hle_hook = s_hooks[0], g_psx_func_override_hook = s_hooks[1];
    EXPECT_EQ(psx_switch_gate_open(), gate_by_values());
    EXPECT_EQ(psx_switch_quick_open(), quick_by_values());
    EXPECT_EQ(psx_switch_road_open(), road_by_values());
}
