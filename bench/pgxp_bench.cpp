// What precise geometry costs: GTE commands with it off (the default) and on (geometry correction
// and CPU mode), each interpreter hook on a recorded instruction trace, and the memory it takes
// once switched on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gte.h"
#include "proc_status.h"

namespace {

CPUState scene() {
    CPUState c{};
    const u32 data[] = {0xFF9C0064, 0x00000100, 0x0046FFE2, 0x00000300, 0x00050005, 0x00000800, 0x30806040, 0,
                        0x00000600, 0x00000100, 0x00000200, 0x00000300, 0x00100010, 0x00200040, 0x00500020};
    for (u32 i = 0; i < sizeof data / sizeof data[0]; ++i)
        c.gte_data[i] = data[i];
    c.gte_data[15] = c.gte_data[14];
    for (u32 i = 16; i < 20; ++i)
        c.gte_data[i] = 0x100 * (i - 14);
    const u32 ctrl[] = {0x02001000, 0xFF00FD00, 0x04000F00, 0xFA000080, 0x00000E00, 0x40,  0xFFFFFF80, 0x1000,
                        0x02000800, 0x03000400, 0x01000900, 0x05000100, 0x00000C00, 0x200, 0x180,      0x100,
                        0x01000C00, 0x03000200, 0x01000A00, 0x02000050, 0x00000800, 0xC0,  0xA0,       0x80,
                        160 << 16,  120 << 16,  0x200,      0xFFFFFFC0, 0x01000000, 0x155, 0x100,      0};
    for (u32 i = 0; i < 32; ++i)
        c.gte_ctrl[i] = ctrl[i];
    return c;
}

void precise(bool on) {
    gte_geometry_correction_set(on);
    pgxp_set_cpu_mode(on);
}

// Arg 0: precise geometry off; 1: on.
void run_command(benchmark::State &state, u32 command) {
    precise(state.range(0) != 0);
    const CPUState start = scene();
    CPUState c = start;
    for (auto _ : state) {
        psx_hle_gte_execute(&c, command);
        benchmark::DoNotOptimize(c.gte_data[14]);
        std::copy(start.gte_data, start.gte_data + 20, c.gte_data);
    }
    precise(false);
}

void BM_Rtps(benchmark::State &state) { run_command(state, 0x0080001); }
void BM_Rtpt(benchmark::State &state) { run_command(state, 0x0280030); }
void BM_Nclip(benchmark::State &state) { run_command(state, 0x1400006); }
void BM_Mvmva(benchmark::State &state) { run_command(state, 0x04A6012); }
void BM_Ncdt(benchmark::State &state) { run_command(state, 0x0F80416); }
void BM_Avsz3(benchmark::State &state) { run_command(state, 0x158002D); }
BENCHMARK(BM_Rtps)->Arg(0)->Arg(1);
BENCHMARK(BM_Rtpt)->Arg(0)->Arg(1);
BENCHMARK(BM_Nclip)->Arg(0)->Arg(1);
BENCHMARK(BM_Mvmva)->Arg(0)->Arg(1);
BENCHMARK(BM_Ncdt)->Arg(0)->Arg(1);
BENCHMARK(BM_Avsz3)->Arg(0)->Arg(1);

// One reported instruction: which hook, and the values the interpreter hands it.
struct Hooked {
    enum Kind { Load, Store, Alu, MulDiv, Cop2 } kind;
    u32 insn, a, b, c, d;
};

constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }

// A vertex loop as games write it: build a screen word, move it through registers and memory,
// split it into halves, hand it to the GTE and store it for the GPU.
std::vector<Hooked> trace() {
    std::vector<Hooked> t;
    for (u32 k = 0; k < 64; ++k) {
        const u32 base = 0x80040000u + 16 * k, w = (k << 16) | (k * 3);
        t.push_back({Hooked::Alu, I(0x0F, 0, 8, k), k << 16, 0, 0, 0});               // lui t0
        t.push_back({Hooked::Alu, I(0x0D, 8, 8, k * 3), w, k << 16, 0, 0});           // ori t0, t0
        t.push_back({Hooked::Alu, I(0x09, 8, 9, 1), w + 1, w, 0, 0});                 // addiu t1, t0, 1
        t.push_back({Hooked::Store, I(0x2B, 4, 9, 16 * k), base, w + 1, 0, 0});       // sw t1
        t.push_back({Hooked::Load, I(0x23, 4, 10, 16 * k), base, w + 1, 0, 0});       // lw t2
        t.push_back({Hooked::Load, I(0x21, 4, 11, 16 * k), base, (k * 3 + 1), 0, 0}); // lh t3
        t.push_back({Hooked::Store, I(0x29, 4, 11, 16 * k + 4), base + 4, (k * 3 + 1), 0, 0}); // sh t3
        t.push_back({Hooked::Cop2, 0x48800000u | 10u << 16 | 15u << 11, w + 1, 0, 0, 0}); // mtc2 t2, SXYP
        t.push_back({Hooked::Cop2, I(0x3A, 4, 14, 16 * k + 8), w + 1, base + 8, 0, 0});   // swc2 SXY2
        t.push_back({Hooked::MulDiv, 0x01490018u, 0, (w + 1) * 3, w + 1, 3});             // mult t2, t1
    }
    return t;
}

void BM_HookedInstruction(benchmark::State &state) {
    const std::vector<Hooked> t = trace();
    precise(true);
    CPUState c{};
    for (auto _ : state) {
        for (const Hooked &h : t) {
            switch (h.kind) {
            case Hooked::Load:
                psx_pgxp_load(&c, h.insn, h.a, h.b);
                break;
            case Hooked::Store:
                psx_pgxp_store(&c, h.insn, h.a, h.b);
                break;
            case Hooked::Alu:
                psx_pgxp_alu(&c, h.insn, h.a, h.b, h.c);
                break;
            case Hooked::MulDiv:
                psx_pgxp_muldiv(&c, h.insn, h.a, h.b, h.c, h.d);
                break;
            case Hooked::Cop2:
                psx_pgxp_cop2(&c, h.insn, h.a, h.b);
                break;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.size()));
    precise(false);
}
BENCHMARK(BM_HookedInstruction);

// Resident memory once precise geometry is on (153 MiB shadow, 64 MiB cache, 48 MiB source map,
// all allocated zeroed and so only resident where touched) and the shadow of 2 MiB of guest RAM
// has been written once.

void BM_MemoryWhenOn(benchmark::State &state) {
    const long before = proc_status_kib("VmRSS:");
    for (auto _ : state) {
        precise(true);
        gte_fg_source_set(1);
    }
    for (u32 a = 0; a < 0x200000u; a += 4)
        pgxp_invalidate_word(a);
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_on_kib"] = static_cast<double>(proc_status_kib("VmRSS:"));
    state.counters["peak_kib"] = static_cast<double>(proc_status_kib("VmHWM:"));
    gte_fg_source_set(0);
    precise(false);
}
BENCHMARK(BM_MemoryWhenOn)->Iterations(1);

} // namespace
