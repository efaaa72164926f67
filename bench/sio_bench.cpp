// The cost of a guest save: 64 card frames written through the port's registers, each published
// to the card file (temporary file, sync, rename, folder sync) before its end code is answered, on
// the emulation thread. Reported per frame. Beside it the same traffic reading frames, where no
// file is touched, so the share of the disk shows. The card lives in the temporary folder
// (TMPDIR chooses the disk measured).
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/support/temp_dir.h"
#include "sio.h"

namespace {

constexpr u32 kData = 0x1F801040, kCtrl = 0x1F80104A;
constexpr u16 kSelect = 0x1003, kAck = 0x0010;
constexpr int kFrames = 64;

// One byte as a driver sends it: the transfer and the acknowledge run in guest time.
u8 send(u8 byte) {
    sio_write(kData, byte);
    for (u32 d; (d = sio_cycles_to_irq(0xFF)) != 0xFFFFFFFFu;)
        sio_advance(d);
    const u8 in = u8(sio_read(kData));
    sio_write(kCtrl, kSelect | kAck);
    return in;
}

void exchange(const std::vector<u8> &bytes) {
    sio_write(kCtrl, kSelect);
    for (u8 b : bytes)
        benchmark::DoNotOptimize(send(b));
    sio_write(kCtrl, 0);
}

std::vector<u8> write_bytes(u16 frame, u8 seed) {
    std::vector<u8> b = {0x81, 'W', 0, 0, u8(frame >> 8), u8(frame)};
    u8 sum = u8((frame >> 8) ^ frame);
    for (int i = 0; i < 128; ++i) {
        b.push_back(u8(seed + i));
        sum ^= u8(seed + i);
    }
    b.insert(b.end(), {sum, 0, 0, 0});
    return b;
}

std::vector<u8> read_bytes(u16 frame) {
    std::vector<u8> b = {0x81, 'R', 0, 0, u8(frame >> 8), u8(frame)};
    b.resize(b.size() + 134, 0);
    return b;
}

// 64 exchanges of one kind per iteration, on two blank cards in a temporary folder.
void run_frames(benchmark::State &state, std::vector<u8> (*bytes_of)(int frame)) {
    testsupport::TempDir dir;
    sio_init();
    memcard_init(dir.path().c_str());
    std::vector<std::vector<u8>> frames;
    for (int f = 0; f < kFrames; ++f)
        frames.push_back(bytes_of(f));
    for (auto _ : state)
        for (const auto &bytes : frames)
            exchange(bytes);
    if (memcard_last_flush_result(0) != 0) state.SkipWithError("the card could not be published");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    state.counters["frame"] = benchmark::Counter(double(state.iterations()) * kFrames,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GuestSave64Frames(benchmark::State &state) {
    run_frames(state, [](int f) { return write_bytes(u16(64 + f), u8(f)); });
}
// Real time: the waits for the disk are the cost.
BENCHMARK(BM_GuestSave64Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GuestLoad64Frames(benchmark::State &state) {
    run_frames(state, [](int f) { return read_bytes(u16(64 + f)); });
}
BENCHMARK(BM_GuestLoad64Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
