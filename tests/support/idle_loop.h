// Steps the interpreter through a guest polling loop the way generated code reaches the idle
// detector: at the loop's head the cycle batch is flushed and the detector visited.
#pragma once

#include "core/cycles.h"
#include "core/idle_skip.h"
#include "core/interpreter.h"
#include "cpu_state.h"

// Runs from base until the pc leaves [base, end) or max_steps instructions pass; returns the pc.
inline u32 interpret_with_idle_visits(CPUState &ctx, u32 base, u32 end, u32 head, int max_steps) {
    u32 pc = base;
    for (int step = 0; pc >= base && pc < end && step < max_steps; ++step) {
        if (pc == head) {
            psx_cyc_batch_flush_fn();
            psx_idle_note_check(&ctx, pc);
        }
        u32 next = pc + 4;
        pc = exec_one_fetched(&ctx, pc, fetch_word(pc), &next) ? ctx.pc : next;
    }
    return pc;
}
