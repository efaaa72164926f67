// The plugins psx-runtime-plugin-test has built in for the hooks guest (tests/mods/guest): one
// plugin id per kind of hook, each at the guest's own addresses (read from its ELF at build time),
// so that a mods folder enabling one feature turns on exactly one of them.
#include <cstdio>
#include <cstdlib>

#include "hooks_guest_symbols.h"
#include "mods.h"

namespace {

// 0x8F000000: the window of guest functions that plugin code serves.
constexpr u32 kGuestFunction = 0x8F000000u;

// Each entry adds 0x10 and its a0 to g_entry_seen, so that one entry shows apart from two.
void entry_seen(CPUState *ctx, u32) {
    psx_mod_write_word(HOOKS_GUEST_G_ENTRY_SEEN,
                       psx_mod_read_word(HOOKS_GUEST_G_ENTRY_SEEN) + 0x10u + ctx->gpr[4]);
}

int skip_with_42(CPUState *ctx, u32) {
    ctx->gpr[2] = 42;
    return 1;
}

void times_three(CPUState *ctx, u32) { ctx->gpr[2] = ctx->gpr[4] * 3; }

void bump_v0(CPUState *ctx, u32) { ctx->gpr[2] += 100; }

u32 next_word(const CPUState *, u32, u32, u32 address) { return address + 4; }
u32 odd_address(const CPUState *, u32, u32, u32 address) { return address + 1; }

int original_plus_1000(CPUState *ctx) {
    func_override_call_original(ctx);
    ctx->gpr[2] += 1000;
    return 1;
}

int returns_99(CPUState *ctx) {
    ctx->gpr[2] = 99;
    return 1;
}

int returns_2(CPUState *ctx) {
    ctx->gpr[2] = 2;
    return 1;
}

void append_extent() {
    u32 first = 0;
    const int ok = psx_mod_append_disc_extent("sectors", 0, 1, &first);
    std::printf("test.guest.extent: appended %d at %u\n", ok, first);
    std::fflush(stdout);
}

const bool registered = [] {
    psx_mod_register_function_entry_plugin("test.guest.entry", HOOKS_GUEST_ENTRY_TARGET, entry_seen);
    psx_mod_register_function_filter_plugin("test.guest.filter", HOOKS_GUEST_FILTER_TARGET, skip_with_42);
    psx_mod_register_guest_function_plugin("test.guest.function", kGuestFunction, times_three);
    psx_mod_register_instruction_plugin("test.guest.insn", HOOKS_GUEST_INSN_SITE, HOOKS_GUEST_INSN_SITE_WORD,
                                        bump_v0);
    psx_mod_register_memory_address_plugin("test.guest.redirect", HOOKS_GUEST_LOAD_SITE,
                                           HOOKS_GUEST_LOAD_SITE_WORD, next_word);
    psx_mod_register_memory_address_plugin("test.guest.misaligned", HOOKS_GUEST_MISALIGNED_SITE,
                                           HOOKS_GUEST_MISALIGNED_SITE_WORD, odd_address);
    psx_mod_register_function_override("test.guest.original", HOOKS_GUEST_ORIGINAL_TARGET, original_plus_1000,
                                       nullptr, 0, -1);
    // Guards the game's code no longer begins with: the replacement never runs.
    const u32 stale = HOOKS_GUEST_GUARDED_TARGET_WORD ^ 1u;
    psx_mod_register_function_override("test.guest.guards", HOOKS_GUEST_GUARDED_TARGET, returns_99, &stale, 1,
                                       -1);
    psx_mod_register_function_override("test.guest.credit:a", HOOKS_GUEST_CREDIT_A, returns_2, nullptr, 0, 0);
    psx_mod_register_function_override("test.guest.credit:b", HOOKS_GUEST_CREDIT_B, returns_2, nullptr, 0,
                                       12);
    psx_mod_register_activation_plugin("test.guest.extent", append_extent);
    // The program's own override at the clash address, held only when a test asks for it: the
    // plugin's override there then cannot be armed and the session does not start.
    if (std::getenv("PSX_TEST_HELD_OVERRIDE"))
        func_override_add("test.held", HOOKS_GUEST_CLASH_TARGET, returns_99, -1);
    psx_mod_register_function_override("test.guest.clash", HOOKS_GUEST_CLASH_TARGET, returns_99, nullptr, 0,
                                       -1);
    return true;
}();

} // namespace
