// Guest hook tables: the function-entry hooks, guest functions and instruction hooks of the
// running plan as arrays sorted by address, which activation builds and the engines search, the
// game's own network-play entry hooks, a plugin's request to skip the hooked function and the
// guest functions served by plugin code.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "host.h"
#include "mod_runtime_internal.h"

namespace VelkarothV4 {

// Must stay sorted by address: the engines take first_at and then walk forward while the address
// matches.
std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveFunctionEntryHook> &active_guest_functions() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveInstructionHook> &active_instruction_hooks() {
    static std::vector<ActiveInstructionHook> table;
    return table;
}
// Filled by the game's own registrations, not by a plan, so clear_guest_hook_tables leaves it
// alone.
std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

std::vector<ActivePcmHook> &pcm_hooks() {
    static std::vector<ActivePcmHook> hooks;
    return hooks;
}

// Raised around each host-output callback. On its own it blocks nothing: the scope checks also
// require a network-play plan.
int s_host_output_depth = 0;

// psx_mod_function_entry returns at once while this sum is 0, so it must be refreshed after a
// change to either table.
int update_function_entry_count() {
    g_psx_mod_function_entry_hooks =
        int(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
    return g_psx_mod_function_entry_hooks;
}

bool guest_hooks_gate_open() {
    // This edition has no local-view scope, so a network-play plan's guest hooks stay closed.
    return !state().netplay_plan;
}

// Keeps one bit per 4 KiB page: address 0x45678 is page 0x45 (69), so bit 5 of word 2 is set. The
// map is rebuilt whole because several hooks may share a page, and removing one must not clear the
// bit for the others.
void instruction_hooks_changed() {
    std::memset(g_psx_mod_instruction_hook_pages, 0, sizeof g_psx_mod_instruction_hook_pages);
    for (const ActiveInstructionHook &h : active_instruction_hooks()) {
        const uint32_t page = h.address >> 12;
        g_psx_mod_instruction_hook_pages[page >> 5] |= 1u << (page & 31);
    }
    g_psx_mod_instruction_hooks = int(active_instruction_hooks().size());
}

// The function-entry count can stay above 0 afterwards, since the game's network-play hooks
// survive.
void clear_guest_hook_tables() {
    active_function_entry_hooks().clear();
    active_guest_functions().clear();
    active_instruction_hooks().clear();
    update_function_entry_count();
    g_psx_mod_guest_functions = 0;
    instruction_hooks_changed();
}

// Returns 1 when a filter skipped the function. Hooks are found by physical address but receive
// the address as the caller gave it.
int run_game_netplay_entry_hooks(CPUState *ctx, uint32_t address) {
    const auto &table = game_netplay_entry_hooks();
    if (table.empty()) return 0;
    // The environment is read once, at the first call that finds a hook registered; later changes
    // have no effect.
    static const bool probe = [] {
        const char *v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v && std::strcmp(v, "1") == 0;
    }();
    if (!psx_netplay_active() && !probe) return 0;
    const uint32_t physical = address & 0x1FFFFFFFu;
    // Within a record the entry runs before the filter. The first filter to return nonzero sends
    // the CPU to its return address, and the remaining hooks at this address do not run.
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        if (it->entry) it->entry(ctx, address);
        if (it->filter && it->filter(ctx, address)) {
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return 0;
}

namespace {
// Registering the same pair at the same address again returns 1 without adding it, so the hook
// does not run twice. An empty slot has no target and compares as null.
int register_game_netplay_hook(uint32_t address, PsxModEntryFn entry, PsxModFilterFn filter) {
    if (address == 0 || (!entry && !filter)) return 0;
    const uint32_t physical = address & 0x1FFFFFFFu;
    auto &table = game_netplay_entry_hooks();
    for (const ActiveFunctionEntryHook &h : table) {
        const auto *e = h.entry.target<PsxModEntryFn>();
        const auto *f = h.filter.target<PsxModFilterFn>();
        if (h.address == physical && (e ? *e : nullptr) == entry && (f ? *f : nullptr) == filter) return 1;
    }
    ActiveFunctionEntryHook h{physical, {}, {}, nullptr};
    if (entry) h.entry = entry;
    if (filter) h.filter = filter;
    table.push_back(std::move(h));
    // Stable, so hooks at one address run in the order they were registered.
    std::stable_sort(table.begin(), table.end(),
                     [](const auto &a, const auto &b) { return a.address < b.address; });
    update_function_entry_count();
    return 1;
}
} // namespace

} // namespace VelkarothV4

PSX_SWITCH_DEFINE(g_psx_mod_guest_functions);

extern "C" {

// Only records the request: ordinary_entry reads the flag once the entry callback has returned,
// then skips the plugin's filter and the function. The CPU must be the one of the current
// callback.
int psx_mod_finish_function(CPUState *ctx) {
    using namespace VelkarothV4;
    if (s_host_output_depth > 0 && state().netplay_plan) return 0;
    if (!ctx || ctx != g_callback_context.cpu || !g_callback_context.plugin) return 0;
    g_callback_context.finish_requested = true;
    return 1;
}

int psx_mod_dispatch_guest_function(CPUState *ctx, u32 address) {
    using namespace VelkarothV4;
    // The upper bound is needed because masking would fold 0xC0012340 onto physical 0x12340 and
    // match a function there.
    if (address > 0xBFFFFFFFu || !ctx || !g_psx_mod_guest_functions || !guest_hooks_gate_open()) return 0;
    const auto &table = active_guest_functions();
    const uint32_t physical = address & 0x1FFFFFFFu;
    // Only the first record at the address serves the call, unlike the entry hooks, which all get
    // a turn.
    const auto it = first_at(table, physical);
    if (it == table.end() || it->address != physical) return 0;
    call_hook(*it->plugin, ctx, [&] { it->entry(ctx, address); });
    // Continues at the caller, as if the guest function had returned.
    ctx->pc = ctx->gpr[31];
    return 1;
}

// An entry and a filter registered for one address become two records, run in registration order.
int psx_game_register_netplay_function_entry(u32 address, PsxModEntryFn fn) {
    return fn ? VelkarothV4::register_game_netplay_hook(address, fn, nullptr) : 0;
}
int psx_game_register_netplay_function_filter(u32 address, PsxModFilterFn fn) {
    return fn ? VelkarothV4::register_game_netplay_hook(address, nullptr, fn) : 0;
}
}
