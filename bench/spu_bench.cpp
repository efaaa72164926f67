// Cost of the SPU per second of guest time (44,100 frames): idle, with all 24 voices and the
// reverb, and with the shadow mixer on; and the audio pump that the core runs at every 768-cycle
// boundary while SPU interrupts are on, measured through the device scheduler. The reported
// host_s_per_guest_s is host time over guest time: the share of every video frame the work takes.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "spu.h"

namespace {

constexpr u64 kGuestSecond = 33868800;
constexpr u32 kFramesPerSecond = 44100;

void w(u32 addr, u32 v) { spu_write(addr, v); }

void fresh(u16 ctrl) {
    psx_cycles_reset_for_boot(); // the benchmark runs each case more than once
    psx_cycle_count = 1000;
    spu_init();
    spu_catch_up();
    w(0x1F801D80, 0x3FFF);
    w(0x1F801D82, 0x3FFF);
    w(0x1F801DAA, ctrl);
}

// The Hall preset over its work area, as a game sets it.
void reverb() {
    static const u16 hall[32] = {0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000,
                                 0x6000, 0x5C00, 0x15BA, 0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1,
                                 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1, 0x0A00, 0x06CD,
                                 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000};
    w(0x1F801DA2, (0x80000 - 0xADE0) >> 3);
    for (u32 i = 0; i < 32; ++i)
        w(0x1F801DC0 + 2 * i, hall[i]);
    w(0x1F801D84, 0x3000);
    w(0x1F801D86, 0x3000);
}

// 24 looping voices at different pitches, envelopes and volumes, all sent to the reverb.
void voices() {
    u8 *ram = spu_get_ram_ptr();
    for (u32 b = 0; b < 64; ++b) {
        u8 *blk = ram + 0x1000 + 16 * b;
        blk[0] = static_cast<u8>((b % 5) << 4 | (b % 7));
        blk[1] = b == 0 ? 0x04 : (b == 63 ? 0x03 : 0x00);
        for (u32 i = 2; i < 16; ++i)
            blk[i] = static_cast<u8>(b * 31 + i * 17);
    }
    for (u32 v = 0; v < 24; ++v) {
        w(0x1F801C00 + 16 * v, v & 1 ? 0x8030 : 0x1800);
        w(0x1F801C02 + 16 * v, 0x1400);
        w(0x1F801C04 + 16 * v, 0x0600 + 0x0123 * v);
        w(0x1F801C06 + 16 * v, (0x1000 + 0x40 * v) >> 3);
        w(0x1F801C08 + 16 * v, 0x8A3F);
        w(0x1F801C0A + 16 * v, 0x0FC0);
    }
    w(0x1F801D98, 0xFFFF);
    w(0x1F801D9A, 0x00FF);
    w(0x1F801D88, 0xFFFF);
    w(0x1F801D8A, 0x00FF);
}

void guest_second(benchmark::State &state) {
    u32 out[4096];
    for (auto _ : state) {
        psx_cycle_count += kGuestSecond;
        spu_catch_up();
        while (spu_output_pop(out, 4096)) {
        }
    }
    state.counters["host_s_per_guest_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerSecond);
}

void BM_SpuIdle(benchmark::State &state) {
    fresh(0xC080);
    reverb();
    guest_second(state);
}

void BM_Spu24VoicesReverb(benchmark::State &state) {
    fresh(0xC080);
    reverb();
    voices();
    guest_second(state);
}

void BM_Spu24VoicesShadow(benchmark::State &state) {
    spu_shadow_set_enabled(1);
    fresh(0xC080);
    reverb();
    voices();
    guest_second(state);
    spu_shadow_set_enabled(0);
}

void stand_in_pump() {
    spu_catch_up();
    u32 out[64];
    while (spu_output_pop(out, 64)) {
    }
}

// A guest second through the device scheduler with SPU interrupts on: 44,100 sample events,
// each running the pump, which mixes one frame.
void BM_SpuPumpEvery768Cycles(benchmark::State &state) {
    fresh(0xC0C0);
    reverb();
    voices();
    psx_set_midframe_audio_pump(stand_in_pump);
    const u64 pumps = g_spu_sample_service_pumps;
    for (auto _ : state) {
        psx_cycle_count += kGuestSecond;
        psx_devices_service_to_now();
    }
    state.counters["pumps_per_second"] =
        static_cast<double>(g_spu_sample_service_pumps - pumps) / static_cast<double>(state.iterations());
    state.counters["host_s_per_guest_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    psx_set_midframe_audio_pump(nullptr);
}

BENCHMARK(BM_SpuIdle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu24VoicesReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu24VoicesShadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpuPumpEvery768Cycles)->Unit(benchmark::kMillisecond);

} // namespace
