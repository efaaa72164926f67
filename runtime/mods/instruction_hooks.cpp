// Instruction and memory-address hooks of interpreted code: a plugin callback before one
// particular instruction, or one that moves the address of one particular load or store, each
// only while the instruction it was written for is still in memory. Alone in its file so that a
// core test may link its own in its place.
#include <cstdio>

#include "core/memory.h"
#include "debug.h"
#include "mod_runtime_internal.h"

int g_psx_mod_instruction_hooks;
u32 g_psx_mod_instruction_hook_pages[0x20000 / 32];

namespace VelkarothV4 {
namespace {
bool hooks_apply(const CPUState *ctx, u32 pc) {
    return pc <= 0xBFFFFFFFu && ctx && g_psx_mod_instruction_hooks && guest_hooks_gate_open();
}
bool still_in_memory(u32 pc, u32 word) { return psx_peek_word_untraced(pc) == word; }
} // namespace
} // namespace VelkarothV4

extern "C" {

void psx_mod_instruction(CPUState *ctx, u32 pc, u32 insn) {
    using namespace VelkarothV4;
    if (!hooks_apply(ctx, pc)) return;
    const auto &table = active_instruction_hooks();
    const u32 physical = pc & 0x1FFFFFFFu;
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        if (!it->instruction || it->word != insn || !still_in_memory(pc, insn)) continue;
        const u32 before = ctx->pc;
        call_hook(*it->plugin, nullptr, [&] { it->instruction(ctx, pc); });
        if (ctx->pc != before) {
            char text[160];
            std::snprintf(text, sizeof text, "mod plugin %s changed pc in an instruction hook at 0x%08X",
                          it->plugin->id.c_str(), pc);
            psx_fatal_halt(text);
        }
        ctx->gpr[0] = 0;
    }
}

u32 psx_mod_memory_address(CPUState *ctx, u32 pc, u32 insn, u32 addr) {
    using namespace VelkarothV4;
    if (!hooks_apply(ctx, pc)) return addr;
    const auto &table = active_instruction_hooks();
    const u32 physical = pc & 0x1FFFFFFFu;
    for (auto it = first_at(table, physical); it != table.end() && it->address == physical; ++it) {
        if (!it->memory || it->word != insn || !still_in_memory(pc, insn)) continue;
        u32 moved = addr;
        call_hook(*it->plugin, nullptr, [&] { moved = it->memory(ctx, pc, insn, addr); });
        if ((moved & 3u) != (addr & 3u))
            psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
        else
            addr = moved;
    }
    return addr;
}

u32 psx_mod_instruction_hook_from(u32 pc, u32 last) {
    using namespace VelkarothV4;
    const auto &table = active_instruction_hooks();
    const u32 physical = pc & 0x1FFFFFFFu;
    const auto it = first_at(table, physical);
    if (it == table.end() || it->address - physical > last - pc) return 0xFFFFFFFFu;
    return pc + (it->address - physical);
}
}
