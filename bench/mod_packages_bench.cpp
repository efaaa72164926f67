// Mod packages: the manifest reader against the TOML library's own parse of the same text, a
// manifest with one 64 MiB file overlay against reading and hashing that payload, and verified
// media loading of a 300 MiB disc (raw cue/bin and CHD) against the disc reader's own sector reads
// plus the digest, with the rise of the peak resident size during each load. Each benchmark runs
// both sides in every iteration and reports their times and the ratio as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <toml.hpp>

#include "core/hash.h"
#include "disc.h"
#include "mod_packages.h"
#include "proc_status.h"

using namespace VelkarothV4;
namespace fs = std::filesystem;

namespace {

const fs::path &scratch() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "psx-mod-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return fs::path(tmpl);
    }();
    return dir;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string sha_text(const uint8_t *data, size_t n) {
    std::vector<uint8_t> d(32);
    psx_sha256_compute(data, n, d.data());
    return hex_bytes(d);
}

void report(benchmark::State &state, const char *subject, double subject_s, const char *base, double base_s) {
    const double n = double(state.iterations());
    state.counters[std::string(subject) + "_ms"] = subject_s / n * 1e3;
    state.counters[std::string(base) + "_ms"] = base_s / n * 1e3;
    state.counters["ratio"] = subject_s / base_s;
}

// A format-11 manifest: 10 features with 20 integer options each, 2,000 patches with when_option,
// 50 resource overlays of one verified resource.
const fs::path &large_manifest() {
    static const fs::path path = [] {
        const std::string sha(64, 'a');
        std::string t = "format_version = 11\nid = \"bench.large\"\nversion = \"1.0.0\"\nname = \"Large\"\n"
                        "[[target]]\ngame_id = \"TEST-00001\"\ndisc_sha256 = \"" +
                        sha + "\"\n";
        for (int f = 0; f < 10; ++f)
            t += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"Feature\"\n";
        for (int o = 0; o < 200; ++o)
            t += "[[option]]\nfeature = \"f" + std::to_string(o % 10) + "\"\nid = \"o" + std::to_string(o) +
                 "\"\nlabel = \"Option\"\ntype = \"integer\"\nmin = 0\nmax = 1000\nstep = 5\ndefault = 500\n";
        t +=
            "[[resource]]\nfeature = \"f0\"\nid = \"donor\"\nlabel = \"Donor\"\nsize = 1048576\nsha256 = \"" +
            sha + "\"\n";
        for (int p = 0; p < 2000; ++p) {
            const int o = p % 200;
            t += "[[patch]]\nfeature = \"f" + std::to_string(o % 10) +
                 "\"\ntarget = \"main_exe\"\naddress = " + std::to_string(0x80010000 + 8 * p) +
                 "\nexpected = \"00 00 04 3C 00 00 84 34\"\n"
                 "replace_from = { option = \"o" +
                 std::to_string(o) +
                 "\", encoding = \"u16le\", offset = 0 }\n"
                 "when_option = \"o" +
                 std::to_string((o + 10) % 200) + "\"\nwhen_value = \"" + std::to_string(5 * (p % 200)) +
                 "\"\n";
        }
        for (int v = 0; v < 50; ++v)
            t += "[[overlay]]\nfeature = \"f0\"\ntarget = \"disc_user\"\noffset = " +
                 std::to_string(v * 20480) +
                 "\nresource = \"donor\"\nresource_offset = " + std::to_string(v * 16384) +
                 "\nsize = 16384\nsha256 = \"" + sha + "\"\nexpected_sha256 = \"" + sha + "\"\n";
        const fs::path p = scratch() / "large" / "manifest.toml";
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << t;
        return p;
    }();
    return path;
}

void BM_ModManifestLarge(benchmark::State &state) {
    const fs::path &path = large_manifest();
    ModPackage pkg;
    std::string error;
    if (!ModPackageManager::read_manifest(path, pkg, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double ours = 0, library = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ModPackageManager::read_manifest(path, pkg, &error));
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        toml::value v = toml::parse<toml::discard_comments>(path.string());
        benchmark::DoNotOptimize(v);
        library += seconds_since(t0);
    }
    report(state, "read_manifest", ours, "toml_parse", library);
    state.counters["manifest_kb"] = double(fs::file_size(path)) / 1024;
    state.counters["patches"] = double(pkg.patches.size());
}
BENCHMARK(BM_ModManifestLarge)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ModManifestPayload64M(benchmark::State &state) {
    const fs::path dir = scratch() / "payload";
    fs::create_directories(dir);
    std::vector<uint8_t> payload(64u << 20);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 2654435761u >> 11);
    std::ofstream(dir / "payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(payload.data()), std::streamsize(payload.size()));
    const std::string sha = sha_text(payload.data(), payload.size());
    payload = {};
    std::ofstream(dir / "manifest.toml")
        << "format_version = 11\nid = \"bench.payload\"\nversion = \"1.0.0\"\nname = \"P\"\n"
           "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \""
        << sha
        << "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n[[overlay]]\nfeature = \"f\"\n"
           "target = \"disc_user\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \""
        << sha << "\"\n";
    ModPackage pkg;
    std::string error;
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!ModPackageManager::read_manifest(dir / "manifest.toml", pkg, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        std::vector<uint8_t> bytes;
        read_file(dir / "payload.bin", bytes, &error);
        uint8_t d[32];
        psx_sha256_compute(bytes.data(), bytes.size(), d);
        benchmark::DoNotOptimize(d);
        base += seconds_since(t0);
    }
    report(state, "read_manifest", ours, "read_file_sha256", base);
}
BENCHMARK(BM_ModManifestPayload64M)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 300 MiB mode 1 data track as one raw image with a cue sheet, its digest, and the same disc as
// a CHD (written by mkchd).
struct BigDisc {
    fs::path cue, chd;
    uint64_t size = 0;
    std::string sha256;
    bool chd_ok = false;
};

const BigDisc &big_disc() {
    static const BigDisc disc = [] {
        BigDisc d;
        constexpr uint32_t kSectors = 153600; // 300 MiB of user data
        d.size = uint64_t(kSectors) * 2048;
        const fs::path bin = scratch() / "big.bin";
        std::ofstream out(bin, std::ios::binary);
        PsxSha256Ctx sha;
        psx_sha256_init(&sha);
        std::vector<uint8_t> raw(2352);
        static constexpr uint8_t kSync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        for (uint32_t lba = 0; lba < kSectors; ++lba) {
            std::memset(raw.data(), 0, raw.size());
            std::memcpy(raw.data(), kSync, 12);
            const uint32_t a = lba + 150;
            const auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
            raw[12] = bcd(a / 4500);
            raw[13] = bcd(a / 75 % 60);
            raw[14] = bcd(a % 75);
            raw[15] = 1;
            uint8_t *user = raw.data() + 16;
            if (lba == 16) {
                user[0] = 1;
                std::memcpy(user + 1, "CD001", 5);
                user[6] = 1;
                for (int i = 0; i < 4; ++i) {
                    user[80 + i] = uint8_t(kSectors >> (8 * i));
                    user[87 - i] = uint8_t(kSectors >> (8 * i));
                }
                user[128] = 0x00;
                user[129] = 0x08;
                user[130] = 0x08;
                user[131] = 0x00;
            } else {
                for (uint32_t i = 0; i < 2048; i += 4) {
                    const uint32_t word = lba * 2048u + i;
                    std::memcpy(user + i, &word, 4);
                }
            }
            psx_sha256_update(&sha, user, 2048);
            out.write(reinterpret_cast<const char *>(raw.data()), 2352);
        }
        out.close();
        std::vector<uint8_t> digest(32);
        psx_sha256_final(&sha, digest.data());
        d.sha256 = hex_bytes(digest);
        d.cue = scratch() / "big.cue";
        std::ofstream(d.cue) << "FILE \"big.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
        d.chd = scratch() / "big.chd";
        const std::string cmd = std::string(PSX_BENCH_MKCHD) + " '" + d.cue.string() + "' '" +
                                d.chd.string() + "' --codecs cdzl > /dev/null";
        d.chd_ok = std::system(cmd.c_str()) == 0;
        return d;
    }();
    return disc;
}

void media_bench(benchmark::State &state, const fs::path &path) {
    const BigDisc &disc = big_disc();
    double ours = 0, base = 0;
    long rise_kib = 0;
    std::vector<uint8_t> user(disc.size);
    for (auto _ : state) {
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const long before = proc_status_kib("VmRSS:");
        auto t0 = std::chrono::steady_clock::now();
        std::shared_ptr<const std::vector<uint8_t>> out;
        std::string error;
        if (!load_mod_media(path, "psx-disc", disc.size, disc.sha256, out, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ours += seconds_since(t0);
        rise_kib = std::max(rise_kib, proc_status_kib("VmHWM:") - before);
        out.reset();

        t0 = std::chrono::steady_clock::now();
        PS1::ISOReader reader;
        reader.Open(path.string());
        for (uint32_t lba = 0; lba < disc.size / 2048; ++lba)
            reader.ReadSector(lba, user.data() + size_t(lba) * 2048);
        uint8_t d[32];
        psx_sha256_compute(user.data(), user.size(), d);
        benchmark::DoNotOptimize(d);
        base += seconds_since(t0);
    }
    report(state, "load_mod_media", ours, "reader_sha256", base);
    state.counters["peak_rise_mib"] = double(rise_kib) / 1024;
    state.counters["declared_mib"] = double(disc.size) / (1 << 20);
}

void BM_ModMediaDiscCue300M(benchmark::State &state) { media_bench(state, big_disc().cue); }
BENCHMARK(BM_ModMediaDiscCue300M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ModMediaDiscChd300M(benchmark::State &state) {
    if (!big_disc().chd_ok) {
        state.SkipWithError("mkchd did not write the CHD");
        return;
    }
    media_bench(state, big_disc().chd);
}
BENCHMARK(BM_ModMediaDiscChd300M)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
