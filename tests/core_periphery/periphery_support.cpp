// The periphery tests' game text, encoders' helpers and core reset.
#include "periphery_support.h"

#include <cstring>

#include "../../runtime/core/cycles_internal.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "fakes/fake_devices.h"

extern "C" {
// The mask drops segment and page offset, so 0xA0030ABC and 0x00030ABC both count as text.
int psx_game_address_in_text(u32 pc) { return (pc & 0x1FFFF000u) == (periphery::kText & 0x1FFFF000u); }
// With no entries and no native text reported, the tests' code is left to the interpreter.
int psx_game_is_function_entry(u32) { return 0; }
int psx_game_text_native_ok(u32) { return 0; }
int psx_game_text_native_ok_full(u32) { return 0; }
int psx_dispatch_game_compiled(CPUState *, u32) { return 0; }
}

namespace periphery {

void reset_core(CPUState *ctx) {
    fakes::reset();
    fakes::set_logging(false);
    psx_guest_time_test_support_reset();
    dirty_ram_reset_for_memory_init();
    dirty_ram_ld_delay_discard();
    g_psx_icache_active = 0;
    i_stat = i_mask = 0;
    psx_cpu_prepare(ctx);
    ctx->cop0[PSX_COP0_SR] = 0;
    // Covers 0x30000 up to 0x50000, so both kText and kData; words elsewhere in RAM keep their
    // values between tests.
    std::memset(memory_get_ram_ptr() + 0x30000, 0, 0x20000);
    std::memset(memory_get_scratchpad_ptr(), 0, 1024);
    g_unsupported_seen = 0;
}

// Writes straight to RAM, past the bus, wrapping at 2 MB.
void put_words(u32 addr, const std::vector<u32> &words) {
    for (size_t i = 0; i < words.size(); ++i)
        std::memcpy(memory_get_ram_ptr() + ((addr + 4 * i) & 0x1FFFFFu), &words[i], 4);
}

u32 ram_word(u32 addr) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
    return v;
}

// A non-zero answer means the instruction set ctx->pc itself; otherwise next is followed. hi is
// exclusive.
u32 interpret(CPUState *ctx, u32 pc, u32 lo, u32 hi, int n) {
    for (int i = 0; i < n && pc >= lo && pc < hi; ++i) {
        u32 next = pc + 4;
        pc = exec_one_fetched(ctx, pc, fetch_word(pc), &next) ? ctx->pc : next;
    }
    return pc;
}

} // namespace periphery
