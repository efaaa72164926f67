// The machine the state fuzz targets run against: powered on once, with a BIOS image of zeros
// written to a temporary file (the loaders only need its checksum).
#ifndef PSX_TESTS_STATE_FUZZ_MACHINE_H
#define PSX_TESTS_STATE_FUZZ_MACHINE_H

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../power_on.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "gpu.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"
#include "state.h"

namespace state_fuzz {

inline CPUState g_cpu;

inline std::filesystem::path scratch_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("psx_state_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline void power_on_once() {
    static bool done;
    if (done) return;
    done = true;
    const std::string rom = (scratch_dir() / "zero_bios.bin").string();
    if (std::FILE *f = std::fopen(rom.c_str(), "wb")) {
        std::vector<char> zeros(PSX_BIOS_SIZE, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
    }
    state_power_on(&g_cpu, rom.c_str());
}

} // namespace state_fuzz

#endif
