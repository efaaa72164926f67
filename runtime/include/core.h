/* The guest execution core: one header for everything the core offers the rest of the system.
 *
 * Index
 *   cpu_state.h         the guest CPU context
 *   core/memory.h       memory map, bus accessors, device-register decode, mod arenas
 *   core/cycles.h       cycle accounting, load timing, latencies, cycle scale, instruction cache
 *   core/cyc_inline.h   the inline per-instruction helper set (generated code includes it)
 *   core/interrupts.h   interrupt controller and exception state
 *   core/dma.h          DMA controller
 *   core/timers.h       root counters
 *   core/hash.h         CRC-32 and SHA-256
 *   core/tty.h          guest TTY sink
 *   core/fatal.h        trap_crash
 *   core/threads.h      guest BIOS threads: TCBs, the change-thread service, the fiber scheduler
 *   core/exe.h          PS-X EXE reader (C++)
 */
#ifndef PSX_CORE_H
#define PSX_CORE_H

#include "cpu_state.h"
#include "core/memory.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/dma.h"
#include "core/timers.h"
#include "core/hash.h"
#include "core/tty.h"
#include "core/fatal.h"
#include "core/threads.h"

#endif
