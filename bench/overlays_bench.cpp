// The shard loader's costs: one dispatch on the generation fast path, a cached miss, a range-cache
// hit in continuation mode and a CRC revalidation of a 4 KiB function (each with its heap
// allocations, which must be 0); loading one shard of 10 and of 1,000 functions through the gate;
// scanning a cache of 4,096 stamped shards, with the first-run sweep of the same folder beside it;
// and the memory of the loader's static tables, summed from its library's symbol table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "core/code_change.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/hash.h"
#include "core/memory.h"
#include "counting_allocator.h"
#include "overlay_internal.h"
#include "overlays/shard_builder.h"

namespace {

namespace fs = std::filesystem;

void noop(CPUState *) {}

testsupport::TempDir &root_dir() {
    static testsupport::TempDir d;
    return d;
}

// A fresh loader over an empty cache, with one candidate of len bytes of code at 0xA0000.
void setup(u32 len) {
    overlay_loader_reset_for_test();
    dirty_ram_reset_for_memory_init();
    g_overlay_region_floor = 0x98000;
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < len; i += 4) {
        const u32 w = 0x00851021u; // addu v0, a0, a1
        std::memcpy(ram + 0xA0000 + i, &w, 4);
    }
    const fs::path root = root_dir().path() / "empty";
    shards::make_private_dirs(root);
    setenv("PSX_OVERLAY_IMAGE_WARM", "n", 1);
    overlay_loader_init(root.c_str(), "BENCH", 0);
    ovl::ManRecord r{};
    r.entry = 0x800A0000u;
    r.valid = 1;
    r.n = 1;
    r.start[0] = 0x800A0000u;
    r.len[0] = len;
    r.crc = crc32_compute(ram + 0xA0000, len);
    ovl::cand_register(0xA0000, noop, &r, 0, 2);
}

void dispatch_loop(benchmark::State &state, u32 pc, bool resync) {
    CPUState ctx{};
    const int expect = pc == 0x800C0000u ? 0 : 1;
    if (overlay_loader_dispatch(&ctx, pc) != expect) state.SkipWithError("unexpected dispatch result");
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        if (resync) overlay_loader_resync_validation_after_restore();
        benchmark::DoNotOptimize(overlay_loader_dispatch(&ctx, pc));
    }
    bench_alloc::report(state, before);
}

void BM_OverlayDispatch_GenerationFastPath(benchmark::State &state) {
    setup(64);
    dispatch_loop(state, 0x800A0000u, false);
}
BENCHMARK(BM_OverlayDispatch_GenerationFastPath);

void BM_OverlayDispatch_MissCacheHit(benchmark::State &state) {
    setup(64);
    dispatch_loop(state, 0x800C0000u, false);
}
BENCHMARK(BM_OverlayDispatch_MissCacheHit);

void BM_OverlayDispatch_RangeCacheHit(benchmark::State &state) {
    setup(64);
    g_psx_cps_mode = 1;
    dispatch_loop(state, 0x800A0020u, false);
    g_psx_cps_mode = 0;
}
BENCHMARK(BM_OverlayDispatch_RangeCacheHit);

void BM_OverlayDispatch_CrcRevalidation4KiB(benchmark::State &state) {
    setup(4096);
    dispatch_loop(state, 0x800A0000u, true);
}
BENCHMARK(BM_OverlayDispatch_CrcRevalidation4KiB);

// A shard of n functions, four bytes each from 0x800A0000.
std::string shard_source(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "extern \"C\" void func_%08X(CPUState *c) { c->pc = c->gpr[31]; }\n",
                      0x800A0000u + 4 * i);
        s += line;
    }
    return s;
}

std::string manifest(int n) {
    std::string m;
    for (int i = 0; i < n; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", 0x800A0000u + 4 * i, 0x800A0000u + 4 * i);
        m += line;
    }
    return m;
}

// Copies of one library, each its own file (a library is known by its file), with digest files
// written by the runtime's own SHA-256.
void install_copies(const fs::path &so, const fs::path &dir, int copies, const std::string &ranges,
                    bool stamp) {
    shards::make_private_dirs(dir);
    const std::string bytes = shards::slurp(so);
    u8 digest[32];
    psx_sha256_compute(reinterpret_cast<const u8 *>(bytes.data()), bytes.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    const std::string sidecar = std::string(hex, 64) + "\n" + overlay_runtime_interface_digest() + "\n";
    for (int i = 0; i < copies; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "%08x_%08x", 0xA0000u, static_cast<u32>(i));
        shards::spit(dir / (std::string(base) + ".so"), bytes);
        shards::spit(dir / (std::string(base) + ".ranges"), ranges);
        shards::spit(dir / (std::string(base) + ".sha256"), sidecar);
    }
    if (stamp) shards::spit(dir / ".abi_00000022.ok", "");
}

void BM_LoadOneShard(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    constexpr int kCopies = 40;
    const fs::path so = shards::compile(shard_source(n));
    const fs::path root = root_dir().path() / ("load" + std::to_string(n));
    const fs::path dir = shards::tag_dir(root, "BENCH", 0);
    install_copies(so, dir, kCopies, manifest(n), true);
    setenv("PSX_OVERLAY_IMAGE_WARM", "n", 1);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        overlay_loader_reset_for_test();
        overlay_loader_init(root.c_str(), "BENCH", 0);
        char path[600];
        std::snprintf(path, sizeof path, "%s/%08x_%08x.so", dir.c_str(), 0xA0000u,
                      static_cast<u32>(i++ % kCopies));
        state.ResumeTiming();
        if (ovl::load_one_dll(path, nullptr) != n) state.SkipWithError(overlay_loader_last_msg());
    }
}
BENCHMARK(BM_LoadOneShard)->Arg(10)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ScanCache(benchmark::State &state) {
    const fs::path so = shards::compile(shard_source(4));
    const fs::path root = root_dir().path() / "scan";
    const fs::path dir = shards::tag_dir(root, "BENCH", 0);
    install_copies(so, dir, 4096, manifest(4), false);
    setenv("PSX_OVERLAY_IMAGE_WARM", "n", 1);
    // The first run of a folder loads every shard once to check its ABI, then stamps the folder.
    overlay_loader_reset_for_test();
    const auto t0 = std::chrono::steady_clock::now();
    overlay_loader_init(root.c_str(), "BENCH", 0);
    const double sweep_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!fs::exists(dir / ".abi_00000022.ok")) state.SkipWithError(overlay_loader_last_msg());
    for (auto _ : state) {
        state.PauseTiming();
        overlay_loader_reset_for_test();
        state.ResumeTiming();
        overlay_loader_init(root.c_str(), "BENCH", 0);
    }
    if (overlay_loader_lazy_manifest_count() != 4096 * 4) state.SkipWithError("not every shard was indexed");
    state.counters["first_run_sweep_ms"] = sweep_ms;
}
BENCHMARK(BM_ScanCache)->Iterations(5)->Unit(benchmark::kMillisecond);

// Every data object of the loader's library (its fixed-capacity tables), by `nm`.
void BM_StaticTables(benchmark::State &state) {
    const fs::path out = root_dir().path() / "nm.txt";
    if (shards::run({"nm", "-S", "--defined-only", PSX_OVERLAYS_LIB}, out) != 0)
        state.SkipWithError("nm failed");
    double bytes = 0;
    std::istringstream lines(shards::slurp(out));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string addr, size, type;
        if (!(f >> addr >> size >> type) || type.size() != 1 || !std::strchr("bBdD", type[0])) continue;
        bytes += static_cast<double>(std::stoull(size, nullptr, 16));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes);
    state.counters["static_bytes"] = bytes;
    state.counters["static_MiB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_StaticTables)->Iterations(1);

} // namespace
