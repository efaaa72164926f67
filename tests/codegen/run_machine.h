// A recording stand-in for the runtime entry points that generated code calls, so that the
// generated fixture units can run in a test: 2 MiB of RAM behind the bus slots, and a log of
// every flush, interrupt check, slice offer, cache fetch and restore escape.
#ifndef PSX_TESTS_CODEGEN_RUN_MACHINE_H
#define PSX_TESTS_CODEGEN_RUN_MACHINE_H

#include "cpu_state.h"

#include <string>
#include <vector>

namespace run_machine {

enum class Kind { Fetch, Flush, Check, Slice, Escape };

struct Event {
    Kind kind;
    u32 addr;   // fetch, check and slice address (0 otherwise)
    u32 ctx_pc; // ctx->pc when the runtime was called (0 for flush)
    i32 defer;  // g_psx_cyc_bb_defer at the call
};

struct Settings {
    u32 deny_native = 0;      // dirty_ram_text_native_ok_ranges_from refuses ranges starting here
    bool slice_takes = false; // psx_slice_block_impl claims the block and leaves ctx->pc = slice_pc
    u32 slice_pc = 0;
    u32 check_leaves_pc = 0;  // psx_check_interrupts_at leaves this in ctx->pc (0: leaves it alone)
    bool jump_in = false;     // psx_jump_in_open's answer: register jumps stay inside their function
};

extern std::vector<Event> g_events;
extern Settings g_settings;

// Zeroes the context, RAM, the log and the settings, and installs the bus slots.
void reset(CPUState &ctx);
// Copies the loadable bytes of a fixture ELF into RAM; false with a message on failure.
bool load(const std::string &elf_path, std::string &err);
u32 ram_word(u32 addr);
void set_ram_word(u32 addr, u32 value);

} // namespace run_machine

#endif
