// Machine state: saving and loading a whole machine (compressed file form and raw in-memory form,
// with the byte counts), and the cost of a rewind capture per frame with the incremental VRAM mirror.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/state/power_on.h"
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

namespace {

CPUState s_cpu;
constexpr u32 kEntry = 0x80010000u;

// A machine with game-like contents: RAM half code-like noise, half zeros; VRAM a gradient with
// noise; sound RAM noise in its first quarter.
void power_on() {
    static bool done;
    if (done) return;
    done = true;
    const std::string rom = (std::filesystem::temp_directory_path() / ("psx_state_bench_" + std::to_string(::getpid()))).string();
    if (std::FILE *f = std::fopen(rom.c_str(), "wb")) {
        std::vector<char> zeros(PSX_BIOS_SIZE, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
    }
    state_power_on(&s_cpu, rom.c_str());
    std::remove(rom.c_str());
    u32 x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes() / 2; i += 4) {
        const u32 v = next() & 0x0F0F0F0Fu;
        std::memcpy(ram + i, &v, 4);
    }
    u16 *vram = gpu_get_vram();
    for (u32 i = 0; i < 1024u * 512u; ++i)
        vram[i] = static_cast<u16>((i & 31) | ((i >> 10) & 31) << 5 | (next() & 3) << 10);
    u8 *sram = spu_get_ram_ptr();
    for (u32 i = 0; i < spu_get_ram_bytes() / 4; ++i)
        sram[i] = static_cast<u8>(next());
    s_cpu.pc = kEntry;
}

void Save(benchmark::State &st, bool raw) {
    power_on();
    gpu_vram_dirty_set_tracking(raw ? 1 : 0);
    size_t bytes = 0;
    for (auto _ : st) {
        u8 *d = nullptr;
        if (!(raw ? boot_state_save_buffer_raw : boot_state_save_buffer)(&s_cpu, memory_get_bios_checksum(), kEntry, &d,
                                                                         &bytes))
            st.SkipWithError("save failed");
        std::free(d);
    }
    st.counters["file_bytes"] = static_cast<double>(bytes);
    gpu_vram_dirty_set_tracking(0);
}

void Load(benchmark::State &st, bool raw) {
    power_on();
    u8 *d = nullptr;
    size_t n = 0;
    (raw ? boot_state_save_buffer_raw : boot_state_save_buffer)(&s_cpu, memory_get_bios_checksum(), kEntry, &d, &n);
    for (auto _ : st)
        if (!boot_state_load_buffer(d, n, memory_get_bios_checksum(), kEntry, &s_cpu)) st.SkipWithError("load failed");
    st.counters["file_bytes"] = static_cast<double>(n);
    std::free(d);
}

void SaveCompressed(benchmark::State &st) { Save(st, false); }
void SaveRaw(benchmark::State &st) { Save(st, true); }
void LoadCompressed(benchmark::State &st) { Load(st, false); }
void LoadRaw(benchmark::State &st) { Load(st, true); }

// One rewind capture per frame (interval 1) while the guest redraws 16 VRAM rows a frame.
void RewindCapturePerFrame(benchmark::State &st) {
    power_on();
    gpu_vram_dirty_set_tracking(1);
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(1);
    psx_rewind_configure(memory_get_bios_checksum(), kEntry);
    u32 frame = 0;
    for (auto _ : st) {
        gpu_vram_dirty_mark_rows(static_cast<int>((frame * 16) % 512), 16);
        psx_rewind_note_frame();
        psx_rewind_poll(&s_cpu, kEntry);
        ++frame;
    }
    st.counters["dirty_rows"] = boot_state_last_vram_dirty_rows();
    psx_rewind_shutdown();
    gpu_vram_dirty_set_tracking(0);
}

} // namespace

BENCHMARK(SaveCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(RewindCapturePerFrame)->Unit(benchmark::kMillisecond);
