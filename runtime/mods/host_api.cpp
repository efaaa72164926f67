// The host interface plugin code acts through: the host-output scope, guest memory reads and
// writes, and guest calls. Every entry checks its arguments against the active RAM size, refuses
// with 0 inside a host-output scope (a network-play plugin that may only produce host output) and
// forwards to the core. The devices' side is in host_api_devices.cpp, commands and counters in
// host_api_commands.cpp.
#include <cstring>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "mod_runtime_internal.h"

namespace VelkarothV4 {

bool in_host_output_scope() { return psx_mod_host_output_scope() != 0; }

// Compares len with the room left instead of adding, so a huge length cannot wrap around. With 2
// MiB of RAM, 0x801FFFFC has 4 bytes left: a length of 4 passes and 8 fails. A length of 0 still
// needs an address inside RAM.
bool ram_range_ok(u32 addr, u32 len) {
    const u32 size = memory_get_ram_bytes();
    const u32 p = addr & 0x1FFFFFFFu;
    return addr < 0xC0000000u && p < size && len <= size - p;
}

// Wider than the scope test: in a network-play plan it also blocks a host-output plugin whose
// callback runs while the depth is 0. Without such a plan it blocks nothing.
int mod_host_output_write_blocked() {
    const RuntimeMods &s = state();
    if (s_host_output_depth > 0) return s.netplay_plan ? 1 : 0;
    const ModResolution::Plugin *p = g_callback_context.plugin;
    return s.netplay_plan && p && p->netplay_host_output ? 1 : 0;
}

namespace {

// An address that cannot be peeked reads as 0, with no error to the plugin.
u32 ho_peek_word(u32 addr) {
    u32 word = 0;
    if (!psx_peek_word(addr & ~3u, &word)) return 0;
    return word;
}
u16 ho_peek_half(u32 addr) { return u16(ho_peek_word(addr) >> ((addr & 2u) ? 16 : 0)); }
// Picks the byte in little-endian order: from the word 0x44332211, an address ending in binary 10
// gives 0x33.
u8 ho_peek_byte(u32 addr) { return u8(ho_peek_word(addr) >> (8 * (addr & 3u))); }

// The CPU timing fields an uncharged guest call puts back when its window stayed uncharged.
struct TimingState {
    u64 muldiv_ready, gte_ready;
    u8 load_counters[33];
    u8 absorbing_reg, last_load_reg, pending_load_reg;
    u32 pending_delay;
};
// Copies the same fields that restore_timing puts back; a field added to one must be added to the
// other.
TimingState save_timing(const CPUState *cpu) {
    TimingState t;
    t.muldiv_ready = cpu->muldiv_ready;
    t.gte_ready = cpu->gte_ready;
    std::memcpy(t.load_counters, cpu->load_counters, sizeof t.load_counters);
    t.absorbing_reg = cpu->absorbing_reg;
    t.last_load_reg = cpu->last_load_reg;
    t.pending_load_reg = cpu->pending_load_reg;
    t.pending_delay = cpu->pending_delay;
    return t;
}
void restore_timing(CPUState *cpu, const TimingState &t) {
    cpu->muldiv_ready = t.muldiv_ready;
    cpu->gte_ready = t.gte_ready;
    std::memcpy(cpu->load_counters, t.load_counters, sizeof t.load_counters);
    cpu->absorbing_reg = t.absorbing_reg;
    cpu->last_load_reg = t.last_load_reg;
    cpu->pending_load_reg = t.pending_load_reg;
    cpu->pending_delay = t.pending_delay;
}

// Guest code runs at pc until it returns to return_address; the registers it leaves are put back.
// Plain statements only: an escape may longjmp through the dispatcher and this frame.
u32 run_guest_call(CPUState *cpu, u32 pc, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3) {
    u32 gpr[32];
    // All 32 registers are kept, the stack pointer included, so the callback's view survives
    // whatever the callee does to them. What the callee writes to memory stays.
    std::memcpy(gpr, cpu->gpr, sizeof gpr);
    const u32 saved_pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
    // The first four arguments travel in registers 4 to 7; nothing is placed on the guest stack
    // for more.
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, pc, return_address);
    // The result must be taken before the registers are put back, which overwrites it.
    const u32 v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, gpr, sizeof gpr);
    cpu->pc = saved_pc;
    cpu->hi = hi;
    cpu->lo = lo;
    // Closed only after the registers are back, so the bracket covers the whole time in which they
    // hold the callee's values.
    psx_snapshot_host_call_end();
    return v0;
}

} // namespace
} // namespace VelkarothV4

using VelkarothV4::in_host_output_scope;
using VelkarothV4::mod_host_output_write_blocked;
using VelkarothV4::ram_range_ok;

extern "C" {

// [SECTION] Host output scope ---------------------------------------------------------------

int psx_mod_host_output_scope(void) {
    return VelkarothV4::s_host_output_depth > 0 && VelkarothV4::state().netplay_plan ? 1 : 0;
}

// [SECTION] Guest memory --------------------------------------------------------------------

u8 psx_mod_read_byte(u32 addr) {
    // Inside the scope reads go through the peek helpers instead of the normal read path.
    return in_host_output_scope() ? VelkarothV4::ho_peek_byte(addr) : psx_read_byte(addr);
}
u16 psx_mod_read_half(u32 addr) {
    return in_host_output_scope() ? VelkarothV4::ho_peek_half(addr) : psx_read_half(addr);
}
u32 psx_mod_read_word(u32 addr) {
    return in_host_output_scope() ? VelkarothV4::ho_peek_word(addr) : psx_read_word(addr);
}

// The write functions return nothing, so a blocked write is dropped without the plugin being told.
void psx_mod_write_byte(u32 addr, u8 value) {
    if (!mod_host_output_write_blocked()) psx_host_write_byte(addr, value);
}
void psx_mod_write_half(u32 addr, u16 value) {
    if (!mod_host_output_write_blocked()) psx_host_write_half(addr, value);
}
void psx_mod_write_word(u32 addr, u32 value) {
    if (!mod_host_output_write_blocked()) psx_host_write_word(addr, value);
}

// The range is marked by physical address after the store: a word at 0x80012340 marks the 4 bytes
// from 0x12340.
void psx_mod_write_code_word(u32 addr, u32 value) {
    if (mod_host_output_write_blocked()) return;
    psx_host_write_word(addr, value);
    // The code there no longer matches the pre-generated image.
    dirty_ram_mark_executable_range(addr & 0x1FFFFFFFu, 4);
}

// The whole range is checked before the first store, so a refused call writes nothing. Null data
// is accepted only with a length of 0.
int psx_mod_host_write_ram(u32 addr, const u8 *data, u32 len) {
    if (in_host_output_scope() || (!data && len)) return 0;
    if (!ram_range_ok(addr, len)) return 0;
    // Single bytes go first until the address is word-aligned: 10 bytes at 0x80010003 become one
    // byte, two words and one last byte.
    while (len > 0 && (addr & 3u)) {
        psx_host_write_byte(addr++, *data++);
        --len;
    }
    // Builds each word from bytes, so neither the alignment of data nor the host's byte order
    // matters: 11 22 33 44 is stored as 0x44332211.
    for (; len >= 4; len -= 4, addr += 4, data += 4)
        psx_host_write_word(addr, u32(data[0]) | u32(data[1]) << 8 | u32(data[2]) << 16 | u32(data[3]) << 24);
    while (len > 0) {
        psx_host_write_byte(addr++, *data++);
        --len;
    }
    return 1;
}

// A result of 0 may be a refusal, so a plugin must test the address before using it.
u32 psx_mod_alloc_guest_memory(u32 len, u32 align) {
    return in_host_output_scope() ? 0 : psx_mod_memory_alloc(len, align);
}
u32 psx_mod_alloc_gpu_dma_memory(u32 len, u32 align) {
    return in_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(len, align);
}

// [SECTION] Guest calls ---------------------------------------------------------------------

u32 psx_mod_call_guest(CPUState *cpu, u32 pc, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3) {
    // A refusal returns 0, which looks the same as a guest function that returned 0.
    if (!cpu || in_host_output_scope()) return 0;
    return VelkarothV4::run_guest_call(cpu, pc, return_address, a0, a1, a2, a3);
}

// Runs the call in a cycle window limited by budget, and reports through charged whether the
// window failed to stay uncharged and through counted the cycles it saw.
u32 psx_mod_call_guest_uncharged_counted(CPUState *cpu, u32 pc, u32 return_address, u32 a0, u32 a1, u32 a2,
                                         u32 a3, u32 budget, int *charged, u64 *counted) {
    using namespace VelkarothV4;
    int was_charged = 0;
    u64 cycles = 0;
    u32 v0 = 0;
    if (cpu && !in_host_output_scope()) {
        // Taken before the window opens, so that it holds the state from before the call.
        const TimingState timing = save_timing(cpu);
        PsxCycleWindowState window{};
        const int opened = psx_cycle_uncharged_begin(&window, budget);
        if (!in_host_output_scope()) v0 = run_guest_call(cpu, pc, return_address, a0, a1, a2, a3);
        if (opened) {
            // Read while the window is still open, since the next call ends it.
            cycles = psx_cycle_uncharged_counted();
            // Nonzero means the window stayed uncharged, so the timing fields go back as if no
            // time had passed. Otherwise the cycles stand, and the timing the callee left must
            // stand with them.
            if (psx_cycle_uncharged_end(&window))
                restore_timing(cpu, timing);
            else
                was_charged = 1;
        }
    }
    // Written on a refusal too, as 0, so the caller never reads stale values.
    if (charged) *charged = was_charged;
    if (counted) *counted = cycles;
    return v0;
}

// The same call for plugins that do not need the cycle count.
u32 psx_mod_call_guest_uncharged(CPUState *cpu, u32 pc, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *charged) {
    return psx_mod_call_guest_uncharged_counted(cpu, pc, return_address, a0, a1, a2, a3, budget, charged,
                                                nullptr);
}
}
