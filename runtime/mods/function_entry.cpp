// Function-entry hooks: before a hooked game function runs, the plan's entry callbacks and filters
// at its address run in plan order, and one of them may skip the function. In a network-play plan
// only host-output callbacks run, on a copy of the CPU whose writes go nowhere. Alone in its file
// so that a core test may link its own in its place.
#include "core/memory.h"
#include "mod_runtime_internal.h"

int g_psx_mod_function_entry_hooks;

namespace VelkarothV4 {
namespace {

u32 peek_aligned(u32 addr) { return psx_peek_word_untraced(addr & ~3u); }
u32 sandbox_read32(u32 addr) { return peek_aligned(addr); }
u16 sandbox_read16(u32 addr) { return u16(peek_aligned(addr) >> (8 * (addr & 2u))); }
u8 sandbox_read8(u32 addr) { return u8(peek_aligned(addr) >> (8 * (addr & 3u))); }
void sandbox_write(u32, u32) {}

int ordinary_entry(CPUState *ctx, u32 address, u32 physical) {
    const auto &table = active_function_entry_hooks();
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        bool skip = false;
        try {
            PluginCallScope scope(it->plugin, ctx);
            ++function_entry_depth;
            if (it->entry) it->entry(ctx, address);
            if (g_callback_context.finish_requested)
                skip = true;
            else if (it->filter)
                skip = it->filter(ctx, address) != 0;
            --function_entry_depth;
        } catch (const std::exception &e) {
            halt_for_plugin(it->plugin, e.what());
        } catch (...) {
            halt_for_plugin(it->plugin, "unknown exception");
        }
        if (skip) {
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return run_game_netplay_entry_hooks(ctx, address);
}

int host_output_entry(CPUState *ctx, u32 address, u32 physical) {
    const auto &table = active_function_entry_hooks();
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        if (!it->entry || !it->plugin->netplay_host_output) continue;
        CPUState sandbox = *ctx;
        sandbox.read32 = sandbox_read32;
        sandbox.read16 = sandbox_read16;
        sandbox.read8 = sandbox_read8;
        sandbox.write32 = sandbox.write16 = sandbox.write8 = sandbox_write;
        ++s_host_output_depth;
        call_hook(*it->plugin, &sandbox, [&] { it->entry(&sandbox, address); });
        --s_host_output_depth;
    }
    return run_game_netplay_entry_hooks(ctx, address);
}

} // namespace
} // namespace VelkarothV4

extern "C" {

int psx_mod_function_entry(CPUState *ctx, u32 address) {
    using namespace VelkarothV4;
    if (!ctx || !g_psx_mod_function_entry_hooks) return 0;
    const u32 physical = address & 0x1FFFFFFFu;
    return guest_hooks_gate_open() ? ordinary_entry(ctx, address, physical)
                                   : host_output_entry(ctx, address, physical);
}

int psx_mod_function_entry_active(void) {
    return VelkarothV4::function_entry_depth > 0 || VelkarothV4::function_override_running() ? 1 : 0;
}
}
