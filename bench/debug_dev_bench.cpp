// The device commands' ring walks with their rings full, run as the safe point runs a request
// line: dma_trace_dump over the 16,384 DMA trace records (DICR writes), cdrom_trace_dump over
// 65,536 CD-ROM trace records (register reads) and sio_trace as 65,536 piecewise lines (pad
// polls through the port's registers in guest time). Beside them the resident set over 1,000
// mixed calls of every family, against its value after the first 100.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "debug.h"
#include "proc_status.h"
#include "gpu.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

extern "C" {
void debug_server_run_line_for_test(const char *line);
const char *debug_reply_text(size_t *len);
int debug_reply_alloc(void);
}

namespace {

constexpr u32 kData = 0x1F801040, kCtrl = 0x1F80104A;
constexpr u16 kSelect = 0x1003, kAck = 0x0010;

u8 send(u8 byte) {
    sio_write(kData, byte);
    for (u32 d; (d = sio_cycles_to_irq(0xFF)) != 0xFFFFFFFFu;)
        sio_advance(d);
    const u8 in = static_cast<u8>(sio_read(kData));
    sio_write(kCtrl, kSelect | kAck);
    return in;
}

// The machine reset once and the three rings filled past what the walks ask for.
void machine_with_full_rings() {
    static bool done = false;
    if (done) return;
    done = true;
    gpu_init();
    spu_init();
    sio_init();
    mdec_init();
    dma_init();
    timers_init();
    interrupts_init();
    cdrom_init(nullptr);
    debug_reply_alloc();
    for (int i = 0; i < 20000; ++i)
        mmio_write32(0x1F8010F4u, 0x00FF0000u);
    for (int i = 0; i < 70000; ++i)
        benchmark::DoNotOptimize(cdrom_read(0x1F801800u));
    const u8 poll[] = {0x01, 0x42, 0x00, 0x00, 0x00};
    for (int p = 0; p < 13200; ++p) {
        sio_write(kCtrl, kSelect);
        for (u8 b : poll)
            benchmark::DoNotOptimize(send(b));
        sio_write(kCtrl, 0);
    }
}

size_t run(const char *line) {
    debug_server_run_line_for_test(line);
    size_t len = 0;
    debug_reply_text(&len);
    return len;
}

void walk(benchmark::State &state, const char *line) {
    machine_with_full_rings();
    size_t bytes = 0;
    for (auto _ : state)
        bytes = run(line);
    run(line);
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    const std::string reply(text ? text : "", len);
    const char *at = std::strstr(reply.c_str(), "\"emitted\":");
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    if (at)
        state.counters["emitted"] = std::atof(at + 10);
    else
        state.counters["lines"] = static_cast<double>(std::count(reply.begin(), reply.end(), '\n'));
}

void BM_DebugWalkDmaTraceDump(benchmark::State &state) {
    walk(state, R"({"cmd":"dma_trace_dump","count":16384,"id":1})");
}
BENCHMARK(BM_DebugWalkDmaTraceDump)->Unit(benchmark::kMillisecond);

void BM_DebugWalkCdromTraceDump(benchmark::State &state) {
    walk(state, R"({"cmd":"cdrom_trace_dump","count":65536,"id":1})");
}
BENCHMARK(BM_DebugWalkCdromTraceDump)->Unit(benchmark::kMillisecond);

void BM_DebugWalkSioTrace(benchmark::State &state) {
    walk(state, R"({"cmd":"sio_trace","count":65536,"id":1})");
}
BENCHMARK(BM_DebugWalkSioTrace)->Unit(benchmark::kMillisecond);

// 1,000 calls cycling through every family; the resident set after the first 100 and at the end.
void BM_DebugDevResidentSet(benchmark::State &state) {
    machine_with_full_rings();
    static const char *const kMix[] = {
        R"({"cmd":"irq_state","id":1})",
        R"({"cmd":"dma_trace_dump","count":1024,"id":1})",
        R"({"cmd":"dma_state","id":1})",
        R"({"cmd":"irqctx_ring","id":1})",
        R"({"cmd":"imask_trace","count":256,"id":1})",
        R"({"cmd":"cdrom_state","id":1})",
        R"({"cmd":"cdrom_trace_dump","count":2048,"id":1})",
        R"({"cmd":"cdrom_sector_history","id":1})",
        R"({"cmd":"cdrom_timing","id":1})",
        R"({"cmd":"disc_tray_log","id":1})",
        R"({"cmd":"mdec_state","id":1})",
        R"({"cmd":"mdec_trace","id":1})",
        R"({"cmd":"fmv_state","id":1})",
        R"({"cmd":"sio_state","id":1})",
        R"({"cmd":"sio_trace","count":2048,"id":1})",
        R"({"cmd":"card_txn_dump","id":1})",
        R"({"cmd":"card_read_summary","id":1})",
        R"({"cmd":"card_data_writes","id":1})",
        R"({"cmd":"spu_status","id":1})",
        R"({"cmd":"spu_voices","id":1})",
        R"({"cmd":"spu_ram","len":4096,"id":1})",
        R"({"cmd":"audio_stats","id":1})",
        R"({"cmd":"audio_events","id":1})",
    };
    constexpr size_t kCount = sizeof kMix / sizeof kMix[0];
    long after_100 = 0, after_1000 = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < 1000; ++i) {
            benchmark::DoNotOptimize(run(kMix[i % kCount]));
            if (i == 99) after_100 = proc_status_kib("VmRSS:");
        }
        after_1000 = proc_status_kib("VmRSS:");
    }
    state.counters["rss_after_100_kb"] = static_cast<double>(after_100);
    state.counters["rss_after_1000_kb"] = static_cast<double>(after_1000);
    state.counters["growth_kb"] = static_cast<double>(after_1000 - after_100);
}
BENCHMARK(BM_DebugDevResidentSet)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
