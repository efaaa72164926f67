// Cost of the drive on the scheduler's hot path: the deadline query, asked on every scheduling
// decision (idle, and while a stream runs), an advance with nothing due, and the advance that
// delivers one sector in instant mode (divisor 0, 4,096 sectors a frame: a sector every 500
// cycles, read from the test disc image), with the guest acknowledging each INT1; and one XA
// sector decoded, resampled and pushed into the SPU's CD input.
#include <benchmark/benchmark.h>

#include <initializer_list>

#include "cdrom.h"
#include "core/cycles.h"
#include "spu.h"

namespace {

void reg(u32 r, u8 v) { cdrom_write(0x1F801800u + r, v); }

void command(u8 cmd, std::initializer_list<u8> params) {
    reg(0, 0);
    for (u8 p : params)
        reg(2, p);
    reg(1, cmd);
    reg(0, 1);
    reg(3, 0x1F);
}

void step(u32 cycles) {
    psx_cycle_count += cycles;
    cdrom_advance(cycles);
}

// A ReadN at lba (binary MSF of lba + 150) in mode, its INT3 acknowledged.
void read_at(u32 lba, u8 mode) {
    const u32 a = lba + 150;
    auto bcd = [](u32 v) { return u8((v / 10) << 4 | (v % 10)); };
    command(0x0E, {mode});
    command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
    command(0x06, {});
}

void fresh() {
    psx_cycles_reset_for_boot();
    psx_cycle_count = 1000;
    spu_init();
    cdrom_init(PSX_BENCH_DISC);
}

void BM_CdromCyclesToIrqIdle(benchmark::State &state) {
    fresh();
    for (auto _ : state)
        benchmark::DoNotOptimize(cdrom_cycles_to_irq(0xFF));
}

void BM_CdromCyclesToIrqReading(benchmark::State &state) {
    fresh();
    read_at(22, 0x80);
    step(10000);
    for (auto _ : state)
        benchmark::DoNotOptimize(cdrom_cycles_to_irq(0xFF));
}

void BM_CdromAdvanceNothingDue(benchmark::State &state) {
    fresh();
    for (auto _ : state)
        step(64);
}

// One sector each iteration; the stream goes back to FILE.BIN every 16 sectors.
void BM_CdromAdvanceInstantMode(benchmark::State &state) {
    fresh();
    cdrom_set_speed_for_test(0);
    cdrom_set_instant_rate(4096);
    read_at(22, 0x80);
    u32 n = 0;
    for (auto _ : state) {
        step(500);
        reg(0, 1);
        reg(3, 0x1F);
        if (++n % 16 == 0) {
            state.PauseTiming();
            read_at(22, 0x80);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    cdrom_set_speed_for_test(1);
}

// Stereo 37,800 Hz sectors of XA/MUSIC.XA channel 1, one a period at double speed.
void BM_CdromXaSector(benchmark::State &state) {
    fresh();
    command(0x0D, {0x01, 0x01});
    read_at(44, 0xC8);
    step(225792);
    u32 n = 0;
    for (auto _ : state) {
        for (int k = 0; k < 5; ++k)
            step(225792);
        if (++n % 7 == 0) {
            state.PauseTiming();
            spu_cd_audio_reset();
            read_at(44, 0xC8);
            step(225792);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_CdromCyclesToIrqIdle);
BENCHMARK(BM_CdromCyclesToIrqReading);
BENCHMARK(BM_CdromAdvanceNothingDue);
BENCHMARK(BM_CdromAdvanceInstantMode);
BENCHMARK(BM_CdromXaSector)->Unit(benchmark::kMicrosecond);

} // namespace
