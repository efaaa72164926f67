// Loading a cached native BIOS module: the gate (the digest file, the module's SHA-256), dlopen,
// init and registration of our BIOS's module, built beforehand by the staged builder from our ROM
// with one padding byte changed (its own CRC-32, so that it is not the built-in image). Target:
// at most 50 ms. The load happens once per process (a module is registered for good), so this is
// one timed iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "bios/bios_module_seams.h"
#include "core/hash.h"
#include "overlays.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::vector<u8> bytes;
    std::string err;
    Velkaroth::platform::read_whole_file(p, 64u << 20, bytes, err);
    return {bytes.begin(), bytes.end()};
}

void spit(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string hex_sha256(const std::string &bytes) {
    u8 d[32];
    psx_sha256_compute(reinterpret_cast<const u8 *>(bytes.data()), bytes.size(), d);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

} // namespace

static void BM_BiosModuleLoadCached(benchmark::State &state) {
    char tmpl[] = "/tmp/psx-bench-bios-module-XXXXXX";
    const fs::path root = mkdtemp(tmpl), tc = root / "overlay_toolchain", staged = BENCH_OVERLAY_TOOLCHAIN;
    fs::create_directories(tc / "bios_profiles");
    for (const char *name : {"include", "velkaroth-bios", "bios_module_build.py"})
        fs::create_symlink(staged / name, tc / name);
    std::string rom = slurp(BENCH_BIOS_ROM);
    rom.back() ^= 1;
    const u32 crc = crc32_compute(reinterpret_cast<const u8 *>(rom.data()), rom.size());
    spit(root / "bench.bin", rom);
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "crc32 %08X", crc);
    std::string profile = slurp(staged / "bios_profiles" / "OPENBIOS.profile");
    profile = std::regex_replace(profile, std::regex("crc32 [0-9A-F]+"), crc_text);
    spit(tc / "bios_profiles" / "BENCH.profile",
         std::regex_replace(profile, std::regex("image_id \\S+"), "image_id BENCH"));
    char module[1400];
    psx_bios_module_cache_path(root.c_str(), "BENCH", crc, module, sizeof module);
    fs::create_directories(fs::path(module).parent_path());
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(
        {"python3", (tc / "bios_module_build.py").string(), "--dump", (root / "bench.bin").string(),
         "--toolchain", tc.string(), "--stem", "BENCH", "--out", module},
        {}, err);
    if (pid < 0 || Velkaroth::platform::wait_process(pid) != 0) {
        state.SkipWithError("the module was not built");
        return;
    }
    fs::path side = module;
    side.replace_extension(".sha256");
    spit(side, hex_sha256(slurp(module)) + "\n" + overlay_runtime_interface_digest() + "\n");
    const PsxBiosKnownImage rows[] = {{"BENCH", "Bench", crc, 0x80000u}};
    psx_bios_module_set_known_images_for_test(rows, 1);

    double ms = 0;
    for (auto _ : state) {
        char why[256] = {};
        const auto t0 = std::chrono::steady_clock::now();
        const PsxBiosBackend *b =
            psx_bios_module_acquire((root / "bench.bin").c_str(), root.c_str(), 0, why, sizeof why);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!b) state.SkipWithError(why);
    }
    state.counters["load_ms"] = ms;
    state.counters["target_ms"] = 50;
    psx_bios_module_set_known_images_for_test(nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_BiosModuleLoadCached)->Iterations(1)->Unit(benchmark::kMillisecond);
