// Mod packages: the manifest reader against the TOML library's own parse of the same text, a
// manifest with one 64 MiB file overlay against reading and hashing that payload, verified media
// loading of a 300 MiB disc (raw cue/bin and CHD) against the disc reader's own sector reads plus
// the digest, with the rise of the peak resident size during each load; the catalogue scan of 100
// packages against reading their manifests; state.toml saved against a durable write of the same
// bytes and loaded against the TOML reader's parse of it; and a 64 MiB archive of 1,000 deflated
// entries installed against inflating, checksumming and durably writing the same entries;
// resolution of 10 packages with 100, 1,000 and 5,000 writes, of one package whose overlay slices
// a 64 MiB verified medium that is also its resource (against loading that medium alone, with the
// peak resident rise), and the fingerprint of a 5,000-write plan. Each benchmark with a baseline
// runs both sides in every iteration and reports their times and the ratio as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <toml.hpp>
#include <zlib.h>

#include "config.h"
#include "core/hash.h"
#include "platform.h"
#include "scratch_dir.h"
#include "disc.h"
#include "mod_packages.h"
#include "mod_packages_internal.h"
#include "proc_status.h"

using namespace VelkarothV4;
namespace fs = std::filesystem;

namespace {

// The benchmarks below build their trees under distinct names in this one directory, so one
// benchmark's files never replace another's.
const fs::path &scratch() { return benchsupport::scratch_dir("psx-mod-bench"); }

// The steady clock never steps backwards, so a system time change during a long run cannot distort
// a sum of these spans.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Manifests and media checks take digests as text, so the 32 digest bytes are turned into hex
// here.
std::string sha_text(const uint8_t *data, size_t n) {
    std::vector<uint8_t> d(32);
    psx_sha256_compute(data, n, d.data());
    return hex_bytes(d);
}

// Both times are sums over the whole run, so the means divide by the iteration count while the
// ratio needs no division: 0.6 s against 0.3 s over 3 iterations reports 200 ms, 100 ms and a
// ratio of 2. Call it after the timing loop, when the iteration count is final.
void report(benchmark::State &state, const char *subject, double subject_s, const char *base, double base_s) {
    const double n = double(state.iterations());
    state.counters[std::string(subject) + "_ms"] = subject_s / n * 1e3;
    state.counters[std::string(base) + "_ms"] = base_s / n * 1e3;
    state.counters["ratio"] = subject_s / base_s;
}

// A format-11 manifest: 10 features with 20 integer options each, 2,000 patches with when_option,
// 50 resource overlays of one verified resource.
const fs::path &large_manifest() {
    // The lambda runs on the first call only. Later calls return the same path, so the manifest is
    // generated once in a process and outside the timed spans.
    static const fs::path path = [] {
        // 64 hex digits, the length of a SHA-256 digest as text. No donor file is written in this
        // tree for it to match.
        const std::string sha(64, 'a');
        std::string t = "format_version = 11\nid = \"bench.large\"\nversion = \"1.0.0\"\nname = \"Large\"\n"
                        "[[target]]\ngame_id = \"TEST-00001\"\ndisc_sha256 = \"" +
                        sha + "\"\n";
        for (int f = 0; f < 10; ++f)
            t += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"Feature\"\n";
        // Option o belongs to feature o % 10, so o37 goes to f7 and each feature receives 20 of
        // the 200 options.
        for (int o = 0; o < 200; ++o)
            t += "[[option]]\nfeature = \"f" + std::to_string(o % 10) + "\"\nid = \"o" + std::to_string(o) +
                 "\"\nlabel = \"Option\"\ntype = \"integer\"\nmin = 0\nmax = 1000\nstep = 5\ndefault = 500\n";
        t +=
            "[[resource]]\nfeature = \"f0\"\nid = \"donor\"\nlabel = \"Donor\"\nsize = 1048576\nsha256 = \"" +
            sha + "\"\n";
        // Each patch expects 8 bytes and the addresses advance by 8, so neighbours touch without
        // overlapping: patch 0 is at 0x80010000 and patch 1 at 0x80010008. The address is written
        // to the text in decimal.
        for (int p = 0; p < 2000; ++p) {
            // Ten patches share each option as the source of their replacement value.
            const int o = p % 200;
            // The condition uses the option ten places on, which is a different option of the same
            // feature because features repeat every ten. Patch 195 takes its value from o195, is
            // conditional on o5 (205 % 200), and both belong to f5. Its when_value is 5 * 195 =
            // 975, a multiple of the step and within the maximum of 1000.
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
        // On the disc the overlays start 20,480 bytes apart and cover 16,384, which leaves gaps of
        // 4,096, while their resource slices are contiguous. The last slice ends at 50 * 16,384 =
        // 819,200, inside the declared 1,048,576 bytes.
        for (int v = 0; v < 50; ++v)
            t += "[[overlay]]\nfeature = \"f0\"\ntarget = \"disc_user\"\noffset = " +
                 std::to_string(v * 20480) +
                 "\nresource = \"donor\"\nresource_offset = " + std::to_string(v * 16384) +
                 "\nsize = 16384\nsha256 = \"" + sha + "\"\nexpected_sha256 = \"" + sha + "\"\n";
        const fs::path p = scratch() / "large" / "manifest.toml";
        fs::create_directories(p.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a caller can read the returned path.
        std::ofstream(p, std::ios::binary) << t;
        return p;
    }();
    return path;
}

void BM_ModManifestLarge(benchmark::State &state) {
    const fs::path &path = large_manifest();
    ModPackage pkg;
    std::string error;
    // An untimed first read proves that the manifest is accepted, so a rejected one skips the
    // benchmark instead of timing the error path.
    if (!ModPackageManager::read_manifest(path, pkg, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double ours = 0, library = 0;
    // Running both sides in each iteration exposes them to the same machine conditions. The
    // framework's own time column therefore covers both together, and only the counters tell them
    // apart.
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ModPackageManager::read_manifest(path, pkg, &error));
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        // The parsed value lives until the end of the iteration, after the span is closed, so
        // destroying the tree is not counted in the library's time.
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
    // The stream is a temporary, so the payload is fully written and closed before the first
    // manifest read opens it.
    std::ofstream(dir / "payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(payload.data()), std::streamsize(payload.size()));
    const std::string sha = sha_text(payload.data(), payload.size());
    payload = {};
    // The overlay names payload.bin relative to the manifest's directory and carries its real
    // digest. The target's disc_sha256 reuses the same text, and no disc is read in this
    // benchmark.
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
        // A new vector in each iteration makes the allocation of the 64 MiB buffer part of the
        // baseline. It is released only after the span has been closed.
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
    // Bytes of user data, 2,048 a sector, not the length of the raw image. The digest below covers
    // the same bytes.
    uint64_t size = 0;
    std::string sha256;
    // Stays false when the conversion command fails. The CHD benchmark is then skipped, while the
    // cue benchmark can still run.
    bool chd_ok = false;
};

// The disc is made on the first call by whichever media benchmark runs first, so either one can be
// selected alone. Both then share the same files and digest.
const BigDisc &big_disc() {
    static const BigDisc disc = [] {
        BigDisc d;
        constexpr uint32_t kSectors = 153600; // 300 MiB of user data
        // 153,600 * 2,048 = 314,572,800 bytes. The raw image is larger, 153,600 * 2,352 =
        // 361,267,200 bytes, because each sector also carries its framing.
        d.size = uint64_t(kSectors) * 2048;
        const fs::path bin = scratch() / "big.bin";
        std::ofstream out(bin, std::ios::binary);
        PsxSha256Ctx sha;
        psx_sha256_init(&sha);
        // A raw mode 1 sector: 12 sync bytes, a 4-byte header, 2,048 user bytes at offset 16, and
        // a 288-byte tail of error detection and correction fields, which stays zero here.
        std::vector<uint8_t> raw(2352);
        static constexpr uint8_t kSync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        for (uint32_t lba = 0; lba < kSectors; ++lba) {
            // The buffer is reused, so without this the volume descriptor sector would keep the
            // counter words of sector 15 in the fields it does not set.
            std::memset(raw.data(), 0, raw.size());
            std::memcpy(raw.data(), kSync, 12);
            // Header addresses count from 150 sectors (two seconds) before LBA 0, at 75 sectors a
            // second and 4,500 a minute. LBA 0 is therefore 00:02:00, and the last sector,
            // 153,599, gives 153,749, which is 34:09:74.
            const uint32_t a = lba + 150;
            // Packs two decimal digits into one byte, so 34 becomes 0x34. It holds values up to
            // 99, and the largest field here is 74.
            const auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
            raw[12] = bcd(a / 4500);
            raw[13] = bcd(a / 75 % 60);
            raw[14] = bcd(a % 75);
            raw[15] = 1;
            uint8_t *user = raw.data() + 16;
            // Sector 16 is where ISO 9660 puts the primary volume descriptor: type 1, the
            // identifier CD001 and version 1.
            if (lba == 16) {
                user[0] = 1;
                std::memcpy(user + 1, "CD001", 5);
                user[6] = 1;
                // ISO 9660 stores the volume size twice, little-endian at 80 to 83 and big-endian
                // at 84 to 87. 153,600 is 0x25800, so the bytes are 00 58 02 00 followed by 00 02
                // 58 00.
                for (int i = 0; i < 4; ++i) {
                    user[80 + i] = uint8_t(kSectors >> (8 * i));
                    user[87 - i] = uint8_t(kSectors >> (8 * i));
                }
                // The logical block size, 2,048 or 0x0800, in the same double form: 00 08
                // little-endian, then 08 00 big-endian.
                user[128] = 0x00;
                user[129] = 0x08;
                user[130] = 0x08;
                user[131] = 0x00;
            } else {
                for (uint32_t i = 0; i < 2048; i += 4) {
                    // Each word holds its own byte offset in the user data, so sector 1 starts
                    // with 2,048. No two of these words are equal, and a sector returned from the
                    // wrong place changes the digest.
                    const uint32_t word = lba * 2048u + i;
                    std::memcpy(user + i, &word, 4);
                }
            }
            // Only the user bytes enter the digest, as the loader and the baseline compare or hash
            // user data without sync, header or tail.
            psx_sha256_update(&sha, user, 2048);
            out.write(reinterpret_cast<const char *>(raw.data()), 2352);
        }
        // The image must be flushed and closed here, because mkchd reads it from another process
        // before this lambda returns and the stream would otherwise be destroyed.
        out.close();
        std::vector<uint8_t> digest(32);
        psx_sha256_final(&sha, digest.data());
        d.sha256 = hex_bytes(digest);
        d.cue = scratch() / "big.cue";
        std::ofstream(d.cue) << "FILE \"big.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
        d.chd = scratch() / "big.chd";
        // The single quotes keep a scratch path with spaces together as one shell argument.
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
    // Allocated and zero-filled before the loop, so its pages are already resident when the first
    // memory reading is taken and do not appear in the loader's peak rise.
    std::vector<uint8_t> user(disc.size);
    for (auto _ : state) {
        {
            // On Linux, writing 5 to clear_refs resets the peak resident size to the current one.
            // Without it VmHWM would still hold the peak of earlier work. The inner block closes
            // the stream, so the reset reaches the kernel before the next reading.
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
        // The peak is read before the baseline runs, so only the load can raise it. The largest
        // rise over the iterations is kept.
        rise_kib = std::max(rise_kib, proc_status_kib("VmHWM:") - before);
        // Frees the loaded copy between the two timed spans, so neither time includes the release
        // and the baseline does not run with the 300 MiB still held.
        out.reset();

        t0 = std::chrono::steady_clock::now();
        PS1::ISOReader reader;
        reader.Open(path.string());
        // Reads all 153,600 sectors in order, each to its own place in the buffer, so the digest
        // afterwards runs over the same contiguous bytes that the loader has to verify.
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
    // This call may build the disc, which has to happen before chd_ok means anything.
    if (!big_disc().chd_ok) {
        state.SkipWithError("mkchd did not write the CHD");
        return;
    }
    media_bench(state, big_disc().chd);
}
BENCHMARK(BM_ModMediaDiscChd300M)->Unit(benchmark::kMillisecond)->Iterations(3);

/* The package manager ------------------------------------------------------------------------ */

// A format-11 feature-style manifest of about 20 KB: 4 features, 80 options.
std::string manifest_20k(const std::string &id) {
    std::string t = "format_version = 11\nid = \"" + id +
                    "\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
                    "description = \"A package of the size a real one with many options has\"\n"
                    "[[target]]\ngame_id = \"TEST-00001\"\n";
    for (int f = 0; f < 4; ++f)
        t += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"Feature " + std::to_string(f) +
             "\"\ndescription = \"What this feature changes in the game, in a sentence or two.\"\n";
    // The text length ends the loop, not an option count. Whole options are added until 20,000
    // bytes are reached, so the result overshoots by less than one option and the count changes if
    // the option text does.
    for (int o = 0; t.size() < 20000; ++o)
        t += "[[option]]\nfeature = \"f" + std::to_string(o % 4) + "\"\nid = \"o" + std::to_string(o) +
             "\"\nlabel = \"Option " + std::to_string(o) +
             "\"\ndescription = \"How strongly the effect applies\"\ngroup = \"Look\"\ntype = \"integer\"\n"
             "min = 0\nmax = 1000\nstep = 5\ndefault = 500\n";
    return t;
}

const fs::path &catalog_root() {
    static const fs::path root = [] {
        const fs::path r = scratch() / "catalog";
        for (int i = 0; i < 100; ++i) {
            const std::string id = "bench.p" + std::to_string(i);
            // One directory for the package id and one for its version, under installed. The
            // benchmark below rebuilds the same paths for its baseline, so the two must change
            // together.
            const fs::path m = r / "installed" / id / "1.0.0" / "manifest.toml";
            fs::create_directories(m.parent_path());
            std::ofstream(m, std::ios::binary) << manifest_20k(id);
        }
        return r;
    }();
    return root;
}

void BM_ModCatalogScan100(benchmark::State &state) {
    const fs::path &root = catalog_root();
    std::vector<fs::path> manifests;
    for (int i = 0; i < 100; ++i)
        manifests.push_back(root / "installed" / ("bench.p" + std::to_string(i)) / "1.0.0" / "manifest.toml");
    ModPackageManager m(root);
    std::string error;
    // An untimed scan first. A scan can succeed and still list fewer packages, so the count is
    // checked too, and the error text is used only when there is one.
    if (!m.scan(&error) || m.catalog.size() != 100) {
        state.SkipWithError(error.empty() ? "scan lost packages" : error.c_str());
        return;
    }
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(m.scan(&error));
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        // The baseline knows the 100 paths beforehand, so the ratio shows what a scan costs beyond
        // reading the manifests, such as finding them.
        for (const fs::path &p : manifests) {
            ModPackage pkg;
            benchmark::DoNotOptimize(ModPackageManager::read_manifest(p, pkg, &error));
        }
        base += seconds_since(t0);
    }
    report(state, "scan", ours, "read_manifest_x100", base);
}
BENCHMARK(BM_ModCatalogScan100)->Unit(benchmark::kMillisecond)->Iterations(20);

// 200 packages, 1,000 feature selections with two values and a resource each, quick-list
// overrides and shared sources.
ModPackageManager &state_manager() {
    // Built once and shared by the save and load benchmarks. Each of them saves it before its
    // loop, so they can run alone or in either order.
    static ModPackageManager m = [] {
        ModPackageManager mm(scratch() / "state");
        for (int p = 0; p < 200; ++p) {
            const std::string id = "bench.p" + std::to_string(p);
            ModSelection &sel = mm.selections[id];
            sel.version = "1.0.0";
            for (int f = 0; f < 5; ++f) {
                // In this loop fs is a reference to the stored selection, so the assignments below
                // change the manager directly. The filesystem namespace alias has the same name.
                ModFeatureSelection &fs = sel.features["f" + std::to_string(f)];
                // Alternates on and off: even packages enable f0, f2 and f4, odd ones f1 and f3,
                // which makes 500 of the 1,000 selections enabled.
                fs.enabled = (p + f) % 2 == 0;
                fs.enabled_set = true;
                fs.values["level"] = std::to_string(p * 5 + f);
                // The dot in the key and the quotes and backslash in the value all need quoting or
                // escaping in TOML, so the saved state is not made of plain text alone.
                fs.values["mode.name"] = "value with \"quotes\" and \\ slashes";
                fs.resources["pack"] = "/home/user/games/packs/" + id + "/feature " + std::to_string(f);
            }
            mm.quick_mods[id + "/f0"] = true;
        }
        mm.shared_sources["donor.disc"] = "/home/user/discs/donor.cue";
        return mm;
    }();
    return m;
}

void BM_ModStateSave(benchmark::State &state) {
    ModPackageManager &m = state_manager();
    std::string error;
    // This untimed save creates the file whose bytes the baseline writes, so both sides produce
    // the same amount of data.
    if (!m.save_state(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const fs::path file = m.root / "state.toml";
    std::vector<uint8_t> bytes;
    Velkaroth::platform::read_whole_file(file, 1u << 26, bytes, error);
    // The baseline has its own target, so it never replaces the state file that save_state writes.
    const fs::path copy = m.root / "copy.toml";
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(m.save_state(&error));
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Velkaroth::platform::write_file_durable(copy, bytes, error));
        base += seconds_since(t0);
    }
    report(state, "save_state", ours, "durable_write", base);
    // The mean time a save spends over the plain durable write. Noise in the disk writes can make
    // it negative.
    state.counters["beyond_write_ms"] = (ours - base) / double(state.iterations()) * 1e3;
    state.counters["file_kib"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_ModStateSave)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ModStateLoad(benchmark::State &state) {
    ModPackageManager &m = state_manager();
    std::string error;
    if (!m.save_state(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const fs::path file = m.root / "state.toml";
    // A second manager on the same root starts without the selections held in memory, so what it
    // has after the loop came from the file.
    ModPackageManager loader(m.root);
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(loader.load_state(&error));
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        toml::value v = read_config_toml(file, uint64_t(4) << 20);
        benchmark::DoNotOptimize(v);
        base += seconds_since(t0);
    }
    // state_manager() makes 200 selections, so another count means that the timed loads did not
    // restore the state.
    if (loader.selections.size() != 200) state.SkipWithError("the load lost selections");
    report(state, "load_state", ours, "read_config_toml", base);
}
BENCHMARK(BM_ModStateLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

// A ZIP archive written here: a manifest and 999 entries of 67,200 bytes that do not compress,
// each deflated, 64 MiB in all. The raw streams are kept for the baseline.
struct BigArchive {
    fs::path path;
    // names, raw and packed are parallel: index i is the same entry in all three, and index 0 is
    // the manifest.
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> raw;    // the entries' bytes
    std::vector<std::vector<uint8_t>> packed; // their deflate streams
    // The size of the finished archive file, with headers and directory, not the sum of the
    // entries.
    uint64_t bytes = 0;
    // The size of the largest entry before compression, which goes into the reported memory
    // allowance.
    uint64_t largest = 0;
};

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &in) {
    z_stream z{};
    // Negative window bits make zlib emit a raw deflate stream without its own header and
    // checksum, the form a ZIP entry holds. Inflating has to use the same setting.
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below has room for the
    // whole stream even though random data does not shrink.
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // The buffer is cut to the bytes really produced, so its size can serve as the entry's
    // compressed size in the headers.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const BigArchive &big_archive() {
    static const BigArchive a = [] {
        BigArchive b;
        b.path = scratch() / "big.zip";
        // The seed is fixed and the standard defines this generator's sequence, so each run packs
        // the same bytes.
        std::mt19937_64 rng(7);
        const std::string manifest = "format_version = 11\nid = \"bench.zip\"\nversion = \"1.0.0\"\n"
                                     "name = \"Archive\"\n[[target]]\ngame_id = \"*\"\n";
        b.names.push_back("manifest.toml");
        b.raw.emplace_back(manifest.begin(), manifest.end());
        for (int i = 0; i < 999; ++i) {
            b.names.push_back("data/" + std::to_string(i / 100) + "/entry" + std::to_string(i) + ".bin");
            std::vector<uint8_t> d(67200);
            // 67,200 is a multiple of 8, so the last copy ends exactly at the end of the vector.
            for (size_t k = 0; k < d.size(); k += 8) {
                const uint64_t v = rng();
                std::memcpy(d.data() + k, &v, 8);
            }
            b.raw.push_back(std::move(d));
        }
        // zip collects the local headers and data while central collects the matching directory
        // records. One pass fills both, and the directory is appended last.
        std::string zip, central;
        // ZIP fields are little-endian: the low byte goes first, and the 32-bit helper writes the
        // low half first.
        const auto u16 = [](std::string &s, uint32_t v) { s.push_back(char(v)), s.push_back(char(v >> 8)); };
        const auto u32 = [&](std::string &s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
        for (size_t i = 0; i < b.raw.size(); ++i) {
            b.packed.push_back(deflate_raw(b.raw[i]));
            const uint32_t crc = crc32_compute(b.raw[i].data(), b.raw[i].size());
            // Taken before the local header is appended, because the directory record must point
            // at the start of that header.
            const uint32_t offset = uint32_t(zip.size());
            const std::string &n = b.names[i];
            // The local header and the directory record share most of their fields, so one body
            // writes both and adds the directory's extra fields where they belong. The order of
            // the writes is the file format.
            for (std::string *rec : {&zip, &central}) {
                const bool local = rec == &zip;
                u32(*rec, local ? 0x04034B50 : 0x02014B50);
                if (!local) u16(*rec, 20);
                // Version 2.0 needed to extract, no flags, method 8 (deflate), time zero, and date
                // 0x21, which is 1 January 1980: year 0, month 1 in bit 5 and day 1.
                u16(*rec, 20), u16(*rec, 0), u16(*rec, 8), u16(*rec, 0), u16(*rec, 0x21);
                u32(*rec, crc), u32(*rec, uint32_t(b.packed[i].size())), u32(*rec, uint32_t(b.raw[i].size()));
                u16(*rec, uint32_t(n.size())), u16(*rec, 0);
                // Directory only: comment length, disk number, internal and external attributes,
                // then the offset of the local header.
                if (!local) u16(*rec, 0), u16(*rec, 0), u16(*rec, 0), u32(*rec, 0), u32(*rec, offset);
                *rec += n;
            }
            zip.append(reinterpret_cast<const char *>(b.packed[i].data()), b.packed[i].size());
            b.largest = std::max<uint64_t>(b.largest, b.raw[i].size());
        }
        // The end record needs the offset of the directory, so it is taken before the directory is
        // appended.
        const uint32_t at = uint32_t(zip.size());
        zip += central;
        // The end record: two disk numbers, then the entry count for this disk and in total. The
        // 1,000 entries fit the 16-bit fields.
        u32(zip, 0x06054B50), u16(zip, 0), u16(zip, 0), u16(zip, uint32_t(b.raw.size())),
            u16(zip, uint32_t(b.raw.size()));
        u32(zip, uint32_t(central.size())), u32(zip, at), u16(zip, 0);
        std::ofstream(b.path, std::ios::binary) << zip;
        b.bytes = zip.size();
        return b;
    }();
    return a;
}

void BM_ModInstallArchive64M(benchmark::State &state) {
    const BigArchive &a = big_archive();
    const fs::path root = scratch() / "install";
    const fs::path plain = scratch() / "plain";
    double ours = 0, base = 0;
    long rise_kib = 0;
    // Kept across entries and iterations, so the baseline reuses its capacity instead of
    // allocating for each entry.
    std::vector<uint8_t> out;
    for (auto _ : state) {
        std::error_code ec;
        // Both output trees are removed outside the timed spans, so each install starts from an
        // empty root. The error-code overload does not throw.
        fs::remove_all(root, ec);
        fs::remove_all(plain, ec);
        ModPackageManager m(root);
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        // The archive's raw and packed copies, kept in memory for the baseline, are already part
        // of this reading and so do not count as a rise.
        const long before = proc_status_kib("VmRSS:");
        auto t0 = std::chrono::steady_clock::now();
        std::string error;
        if (!m.install_archive(a.path, nullptr, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ours += seconds_since(t0);
        rise_kib = std::max(rise_kib, proc_status_kib("VmHWM:") - before);

        // The same work without the archive: inflate each stream, checksum it, write it durably.
        t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < a.packed.size(); ++i) {
            // The output gets exactly the entry's known size, so one inflate call with Z_FINISH
            // can produce it whole.
            out.resize(a.raw[i].size());
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = const_cast<Bytef *>(a.packed[i].data());
            z.avail_in = uInt(a.packed[i].size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            inflate(&z, Z_FINISH);
            inflateEnd(&z);
            benchmark::DoNotOptimize(crc32_compute(out.data(), out.size()));
            const fs::path target = plain / a.names[i];
            fs::create_directories(target.parent_path(), ec);
            Velkaroth::platform::write_file_durable(target, out, error);
        }
        base += seconds_since(t0);
    }
    report(state, "install_archive", ours, "inflate_crc_durable", base);
    state.counters["archive_mib"] = double(a.bytes) / 1048576.0;
    state.counters["peak_rise_mib"] = double(rise_kib) / 1024.0;
    // The archive, its largest entry and 16 MiB of margin. It is reported beside the measured rise
    // for comparison and not enforced here.
    state.counters["peak_allowed_mib"] = double(a.bytes + a.largest) / 1048576.0 + 16.0;
}
BENCHMARK(BM_ModInstallArchive64M)->Unit(benchmark::kMillisecond)->Iterations(3);

/* Resolution ------------------------------------------------------------------------------- */

// 10 packages of one default-on feature sharing writes patches between them, each a 4-byte plain
// patch at its own address; the catalogue is scanned once.
ModPackageManager &writes_tree(int writes) {
    // References to map elements stay valid when others are inserted, so a manager returned for
    // one size remains usable after the next size is built. The 5,000-write tree also serves the
    // fingerprint benchmark.
    static std::map<int, ModPackageManager> trees;
    const auto it = trees.find(writes);
    if (it != trees.end()) return it->second;
    const fs::path root = scratch() / ("resolve-" + std::to_string(writes));
    for (int p = 0; p < 10; ++p) {
        const std::string id = "bench.p" + std::to_string(p);
        std::string t = "format_version = 11\nid = \"" + id +
                        "\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                        "[[target]]\ngame_id = \"TEST-00001\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                        "default_enabled = true\n";
        // Deals the writes out in turn: with 100 writes, package 3 gets 3, 13, up to 93, ten in
        // all.
        for (int w = p; w < writes; w += 10) {
            char address[32];
            // The addresses are 8 bytes apart and each patch covers 4, so no two packages write
            // the same bytes. Write 3 lands at 0x80010018.
            std::snprintf(address, sizeof address, "0x%x", 0x80010000u + unsigned(w) * 8u);
            t += std::string("[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = ") + address +
                 "\nexpected = \"00 00 00 00\"\nreplace = \"01 02 03 04\"\n";
        }
        fs::create_directories(root / "installed" / id / "1.0.0");
        std::ofstream(root / "installed" / id / "1.0.0" / "manifest.toml") << t;
    }
    ModPackageManager &m = trees.emplace(writes, ModPackageManager(root)).first->second;
    std::string error;
    // There is no benchmark state here to report through, so a failed scan, or one that left any
    // message, stops the process rather than letting an incomplete tree be timed.
    if (!m.scan(&error) || !m.scan_messages.empty()) std::abort();
    return m;
}

void BM_ModResolveWrites(benchmark::State &state) {
    const ModPackageManager &m = writes_tree(int(state.range(0)));
    size_t writes = 0;
    for (auto _ : state) {
        // The plan is made and destroyed in each iteration, so the reported time includes its
        // release. The write count is copied out because the plan does not outlive the loop body.
        const ModResolution plan = m.resolve("TEST-00001", "", "", false);
        if (!plan.ok) {
            state.SkipWithError(plan.errors.empty() ? "plan failed" : plan.errors[0].c_str());
            return;
        }
        writes = plan.writes.size();
    }
    state.counters["writes"] = double(writes);
}
BENCHMARK(BM_ModResolveWrites)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// One package with a verified 64 MiB file resource, chosen by the user, and a 4 MiB overlay slice
// of it.
struct MediumTree {
    ModPackageManager m;
    fs::path medium;
    std::string sha256;
    // The digest in the manifest's target, which the benchmark also passes to resolve, so both
    // sides must use this one field.
    std::string disc = std::string(64, 'd');
};

const MediumTree &medium_tree() {
    static const MediumTree tree = [] {
        MediumTree t;
        const fs::path root = scratch() / "resolve-medium";
        const fs::path dir = root / "installed" / "bench.medium" / "1.0.0";
        fs::create_directories(dir);
        std::vector<uint8_t> bytes(64u << 20);
        std::mt19937_64 rng(11);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        t.medium = dir / "medium.bin";
        std::ofstream(t.medium, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        t.sha256 = sha_text(bytes.data(), bytes.size());
        // The overlay covers bytes 8 MiB to 12 MiB of the medium. It needs the digest of that
        // slice, while the resource entry carries the digest of the whole file.
        const size_t at = 8u << 20, len = 4u << 20;
        const std::string slice = sha_text(bytes.data() + at, len);
        std::ofstream(dir / "manifest.toml")
            << "format_version = 11\nid = \"bench.medium\"\nversion = \"1.0.0\"\nname = \"M\"\n"
               "[[target]]\ngame_id = \"TEST-00001\"\ndisc_sha256 = \""
            << t.disc
            << "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
               "[[resource]]\nfeature = \"f\"\nid = \"donor\"\nlabel = \"Donor\"\nsize = "
            << bytes.size() << "\nsha256 = \"" << t.sha256
            << "\"\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nresource = \"donor\"\n"
               "resource_offset = "
            << at << "\nsize = " << len << "\nsha256 = \"" << slice << "\"\nexpected_sha256 = \"" << t.disc
            << "\"\n";
        t.m = ModPackageManager(root);
        std::string error;
        // The conditions run left to right, so the resource path is set only after a scan without
        // errors or messages has put the package in the catalogue.
        if (!t.m.scan(&error) || !t.m.scan_messages.empty() ||
            !t.m.set_feature_resource_path("bench.medium", "f", "donor", t.medium, &error))
            std::abort();
        return t;
    }();
    return tree;
}

void BM_ModResolveMedium64M(benchmark::State &state) {
    const MediumTree &t = medium_tree();
    double ours = 0, base = 0;
    long rise_kib = 0;
    for (auto _ : state) {
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const long before = proc_status_kib("VmRSS:");
        auto t0 = std::chrono::steady_clock::now();
        {
            // The inner block releases the plan, and whatever it holds, before the baseline loads
            // the medium. The time and peak are read inside the block, so that release is not
            // counted.
            const ModResolution plan = t.m.resolve("TEST-00001", "", t.disc, false);
            if (!plan.ok) {
                state.SkipWithError(plan.errors.empty() ? "plan failed" : plan.errors[0].c_str());
                return;
            }
            ours += seconds_since(t0);
            rise_kib = std::max(rise_kib, proc_status_kib("VmHWM:") - before);
        }

        t0 = std::chrono::steady_clock::now();
        std::shared_ptr<const std::vector<uint8_t>> out;
        std::string error;
        if (!load_mod_media(t.medium, "file", 64u << 20, t.sha256, out, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        base += seconds_since(t0);
    }
    report(state, "resolve", ours, "load_mod_media", base);
    state.counters["peak_rise_mib"] = double(rise_kib) / 1024;
    // The 64 MiB medium, the 4 MiB slice and 8 MiB of margin, reported for comparison with the
    // measured rise.
    state.counters["peak_allowed_mib"] = 64 + 4 + 8;
}
BENCHMARK(BM_ModResolveMedium64M)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ModFingerprint5000(benchmark::State &state) {
    const ModPackageManager &m = writes_tree(5000);
    // Resolved once before the loop, so only the fingerprint is timed.
    const ModResolution plan = m.resolve("TEST-00001", "", "", false);
    if (!plan.ok) {
        state.SkipWithError("plan failed");
        return;
    }
    for (auto _ : state) {
        std::string text, error;
        // The text is rebuilt from the plan in each iteration, so the time covers both writing it
        // and fingerprinting it.
        if (!plan_fingerprint_text(plan, "", plan.selections, text, error)) std::abort();
        benchmark::DoNotOptimize(fingerprint_text(text));
    }
    state.counters["writes"] = double(plan.writes.size());
}
BENCHMARK(BM_ModFingerprint5000)->Unit(benchmark::kMillisecond);

} // namespace
