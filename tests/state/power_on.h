// The power-on the machine-state tests, fuzz targets and benchmark share: memory with the given
// BIOS image, a prepared CPU context and every device reset.
#ifndef PSX_TESTS_STATE_POWER_ON_H
#define PSX_TESTS_STATE_POWER_ON_H

#include "cdrom.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "gpu.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

inline void state_power_on(CPUState *cpu, const char *rom) {
    memory_init(rom);
    psx_cpu_prepare(cpu);
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    interrupts_set_cpu(cpu);
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    gpu_init();
    spu_init();
    sio_init();
    mdec_init();
    cdrom_init(nullptr);
}

#endif
