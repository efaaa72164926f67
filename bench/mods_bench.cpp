// The mod runtime: a launch timing scope opened and closed (its heap allocations counted), the
// image fingerprint of a 256 MiB file from a warm page cache (bytes per second), the reuse of a
// cached derived disc whose sidecar matches, and a second local commit of a plan with a derived
// disc on the same disc. The derived disc is built once, before timing, by the real xdelta3. Then
// what runs for every guest dispatch and every sector the drive reads: the boot-patch hook once
// the boot is handled, the sector patch step under a plan of 10,000 disc writes (a sector without
// patches, and one with 16 writes and an overlay), and the extent look-up outside every extent.
// Last, disc files on a volume made here: the place of a file three folders deep (the image opened
// each call) and a whole 4 MiB file read from a warm page cache.
#include <benchmark/benchmark.h>

#include "counting_allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "mod_runtime_internal.h"
#include "platform.h"
#include "scratch_dir.h"

using namespace VelkarothV4;
namespace fs = std::filesystem;

namespace {

const fs::path &scratch() { return benchsupport::scratch_dir("psx-mods-bench"); }

void write_file(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

std::string sha256_of(const fs::path &path) {
    std::string digest;
    sha256_file(path, digest, nullptr);
    return digest;
}

// A mods root whose one enabled package derives a 16 MiB disc from the stock one, committed once
// so that the derived disc is built and cached.
const fs::path &committed_disc() {
    static const fs::path disc = [] {
        const fs::path stock = scratch() / "stock.bin";
        std::string bytes = random_bytes(16u << 20, 7);
        write_file(stock, bytes);
        for (size_t at = 4096; at < bytes.size(); at += 1 << 20)
            bytes[at] = char(~bytes[at]);
        const fs::path derived = scratch() / "derived.bin", pkg = scratch() / "mods/installed/dd.pkg/1.0.0";
        write_file(derived, bytes);
        fs::create_directories(pkg);
        const std::string encode = std::string(PSX_BENCH_XDELTA3) + " -e -f -s " + stock.string() + " " +
                                   derived.string() + " " + (pkg / "p.vcdiff").string();
        if (std::system(encode.c_str()) != 0) std::abort();
        write_file(pkg / "manifest.toml",
                   "format_version = 11\nid = \"dd.pkg\"\nversion = \"1.0.0\"\nname = \"D\"\n\n[[target]]\n"
                   "game_id = \"*\"\n\n[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" +
                       sha256_of(pkg / "p.vcdiff") + "\"\noutput_size = " + std::to_string(bytes.size()) +
                       "\noutput_sha256 = \"" + sha256_of(derived) + "\"\n");
        write_file(scratch() / "mods/state.toml",
                   "format_version = 2\n\n[[package]]\nid = \"dd.pkg\"\nenabled = true\n");
        setenv("LOCALAPPDATA", (scratch() / "appdata").c_str(), 1);
        setenv("VELKAROTH_XDELTA3", PSX_BENCH_XDELTA3, 1);
        std::string error;
        if (!mod_runtime_initialize(scratch() / "mods", "BENCH-00001", 0x80010000u, {}, &error) ||
            !mod_runtime_commit(stock.string(), &error, true) || mod_runtime_effective_disc_path().empty()) {
            std::fprintf(stderr, "mods bench set-up: %s\n", error.c_str());
            std::abort();
        }
        return stock;
    }();
    return disc;
}

void BM_ModSessionTimingScope(benchmark::State &state) {
    static HostLaunchTimingRing ring;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        HostLaunchTimingScope scope(HostLaunchStage::plugin_callback, "some.package", "some-feature", ring);
        scope.set_ok();
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModSessionTimingScope);

void BM_ModSessionImageFingerprint(benchmark::State &state) {
    const fs::path image = scratch() / "image.bin";
    const size_t size = size_t(256) << 20;
    write_file(image, random_bytes(size, 3));
    std::string digest;
    sha256_file(image, digest, nullptr); // warms the page cache
    for (auto _ : state) {
        if (!sha256_file(image, digest, nullptr)) state.SkipWithError("fingerprint failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["MB_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(size) / 1e6, benchmark::Counter::kIsRate);
    fs::remove(image);
}
BENCHMARK(BM_ModSessionImageFingerprint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ModSessionCachedDerivedDisc(benchmark::State &state) {
    committed_disc();
    const ModResolution &plan = VelkarothV4::state().plan;
    fs::path path;
    for (auto _ : state) {
        if (!derived_disc_step(plan, path)) state.SkipWithError("derived disc step failed");
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_ModSessionCachedDerivedDisc)->Unit(benchmark::kMicrosecond);

void BM_ModSessionSecondLocalCommit(benchmark::State &state) {
    const std::string disc = committed_disc().string();
    std::string error;
    for (auto _ : state)
        if (!mod_runtime_commit(disc, &error, true)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ModSessionSecondLocalCommit)->Unit(benchmark::kMillisecond);

// A session whose plan holds 10,000 user-stream writes, 16 of them with an overlay on sector
// 100,500, the rest one per sector from 101,000 on (past the volume the file benchmarks read); its
// boot dispatch handled.
void patch_session() {
    static const bool ready = [] {
        std::string error;
        if (!mod_runtime_initialize(scratch() / "empty-mods", "BENCH-00001", 0x80010000u, {}, &error))
            std::abort();
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = std::string(64, 'b');
        for (uint32_t i = 0; i < 10000; ++i) {
            ModResolution::Write w;
            w.target = ModPatchTarget::disc_user;
            w.address = i < 16 ? 100500u * 2048 + i * 64 : uint64_t(101000 + i) * 2048 + 8;
            w.guard = {0, 0, 0, 0};
            w.bytes = {1, 2, 3, 4};
            plan.writes.push_back(w);
        }
        ModResolution::Overlay o;
        o.target = ModPatchTarget::disc_user;
        o.offset = 100500u * 2048 + 1024;
        o.payload.assign(512, 0x5A);
        plan.overlays.push_back(o);
        if (!install_plan(std::move(plan), false, false, &error)) std::abort();
        mod_runtime_enable_disc_patches();
        mod_runtime_on_dispatch(0x80010000u); // prints the plan's one line
        return true;
    }();
    (void)ready;
}

void BM_ModDispatchHandled(benchmark::State &state) {
    patch_session();
    u32 pc = 0x80010000u;
    for (auto _ : state) {
        mod_runtime_on_dispatch(pc);
        pc += 4;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ModDispatchHandled);

void BM_ModDiscPatchUnpatchedForm1(benchmark::State &state) {
    patch_session();
    uint8_t sector[2352] = {};
    sector[15] = 2; // Mode 2 Form 1: both streams are looked up
    for (auto _ : state) {
        mod_runtime_patch_disc_sector(700, 1, sector, 2352);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ModDiscPatchUnpatchedForm1);

void BM_ModDiscPatchSixteenWritesAndAnOverlay(benchmark::State &state) {
    patch_session();
    uint8_t sector[2048] = {};
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i)
            std::memset(sector + i * 64, 0, 4); // the guards hold again
        mod_runtime_patch_disc_sector(100500, 0, sector, 2048);
        benchmark::ClobberMemory();
    }
    if (VelkarothV4::state().disc_plan_rejected) state.SkipWithError("a guard failed");
}
BENCHMARK(BM_ModDiscPatchSixteenWritesAndAnOverlay);

void BM_ModDiscExtentOutside(benchmark::State &state) {
    patch_session();
    static const std::vector<uint8_t> sectors(10 * 2336);
    RuntimeMods &s = VelkarothV4::state();
    s.extents = {{200000, 10, sectors.data()}};
    s.extent_base_sector = 200000;
    uint8_t sector[2352];
    u32 lba = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mod_runtime_read_disc_extent(lba, 1, sector, sizeof sector));
        lba = (lba + 1) & 0xFFFF;
    }
    s.extents.clear();
    s.extent_base_sector = 0;
}
BENCHMARK(BM_ModDiscExtentOutside);

// A volume of 2048-byte sectors: A/B/C/FILE.BIN of 4 MiB, each folder one sector.
const fs::path &deep_volume() {
    static const fs::path path = [] {
        constexpr uint32_t kFile = 4u << 20, kFirst = 22, kSectors = kFirst + kFile / 2048;
        std::string image(size_t(kSectors) * 2048, '\0');
        const auto record = [&](size_t at, uint32_t lba, uint32_t size, bool folder,
                                const std::string &name) {
            const size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
            image[at] = char(length);
            for (int i = 0; i < 4; ++i) {
                image[at + 2 + i] = image[at + 9 - i] = char(lba >> (8 * i));
                image[at + 10 + i] = image[at + 17 - i] = char(size >> (8 * i));
            }
            image[at + 25] = folder ? 2 : 0;
            image[at + 32] = char(name.size());
            image.replace(at + 33, name.size(), name);
            return at + length;
        };
        image[16 * 2048] = 1;
        image.replace(16 * 2048 + 1, 5, "CD001");
        record(16 * 2048 + 156, 18, 2048, true, std::string(1, '\0'));
        const char *names[] = {"A", "B", "C"};
        for (uint32_t d = 0; d < 3; ++d) {
            size_t at = record((18 + d) * 2048, 18 + d, 2048, true, std::string(1, '\0'));
            at = record(at, d ? 17 + d : 18, 2048, true, std::string(1, '\1'));
            record(at, 19 + d, 2048, true, names[d]);
        }
        size_t at = record(21 * 2048, 21, 2048, true, std::string(1, '\0'));
        at = record(at, 20, 2048, true, std::string(1, '\1'));
        record(at, kFirst, kFile, false, "FILE.BIN;1");
        for (size_t i = size_t(kFirst) * 2048; i < image.size(); ++i)
            image[i] = char(i * 31);
        const fs::path p = scratch() / "deep.iso";
        write_file(p, image);
        return p;
    }();
    return path;
}

void BM_ModDiscFileExtentThreeDeep(benchmark::State &state) {
    patch_session();
    VelkarothV4::state().measured_disc_path = deep_volume();
    u32 lba = 0, size = 0;
    for (auto _ : state)
        if (!psx_mod_disc_file_extent("a/b/c/file.bin", &lba, &size)) state.SkipWithError("not found");
}
BENCHMARK(BM_ModDiscFileExtentThreeDeep)->Unit(benchmark::kMicrosecond);

void BM_ModDiscReadFile4MiB(benchmark::State &state) {
    patch_session();
    VelkarothV4::state().measured_disc_path = deep_volume();
    std::vector<uint8_t> buffer(4u << 20);
    u64 length = 0;
    psx_mod_read_disc_file("A/B/C/FILE.BIN", buffer.data(), buffer.size(), &length); // warms the page cache
    for (auto _ : state)
        if (!psx_mod_read_disc_file("A/B/C/FILE.BIN", buffer.data(), buffer.size(), &length))
            state.SkipWithError("not read");
    state.counters["MB_per_s"] = benchmark::Counter(double(state.iterations()) * double(buffer.size()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModDiscReadFile4MiB)->Unit(benchmark::kMillisecond);

} // namespace
