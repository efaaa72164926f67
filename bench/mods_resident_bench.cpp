// Resident packs and the launcher's mod provider at the sizes a title uses: a 64 MiB pack of 64
// disc files verified from its cache and built from the disc (with its peak memory above the
// pack's size), the sector lookup over 4,096 files, the event ring, its JSON at full capacity, and
// 1,000 features listed one by one through the provider table. Discs are volumes written here;
// allocations are counted.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "launcher.h"
#include "mod_runtime_internal.h"
#include "proc_status.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;

// Measures resident packs against generated discs: volume() writes a disc once, session() points
// the process-wide runtime state at it, and a Spec names the files that psx_resident_prepare turns
// into a pack. Volumes, caches and mod folders live under this one temporary root and outlast a
// run. The pack benchmarks each set up their own session, since another may have replaced the
// shared state. The event benchmarks record without one, and the provider benchmark initializes on
// a mods root of its own.
const fs::path kRoot = fs::temp_directory_path() / "psx_mods_resident_bench";

// An ISO 9660 volume: the descriptor at 16, the root directory from 18 over as many sectors as
// its records need, then count files of size bytes, each from a sector of its own.
fs::path volume(const std::string &name, u32 count, u32 size) {
    const fs::path path = kRoot / name;
    // A volume is reused by name alone, so a change to its layout, count or size needs a new name
    // or the old file deleted.
    if (fs::exists(path)) return path;
    fs::create_directories(kRoot);
    std::vector<std::vector<u8>> records;
    // Writes the number twice, as ISO 9660 asks: little-endian in bytes 0 to 3, big-endian in 4 to
    // 7. For 20 that gives 14 00 00 00 00 00 00 14 in hex.
    const auto both = [](u8 *at, u32 v) {
        for (int i = 0; i < 4; ++i)
            at[i] = at[7 - i] = u8(v >> (8 * i));
    };
    // A record is 33 fixed bytes plus an 11-character name, so 44 bytes. Records may not cross a
    // sector, hence 46 to a sector with 24 zero bytes left over. 64 files need 2 directory sectors
    // and start at sector 20; 4,096 need 90 and start at 108.
    const u32 per_sector = 2048 / 44, dir_sectors = (count + per_sector - 1) / per_sector;
    const u32 file_sectors = (size + 2047) / 2048;
    std::vector<u8> image(size_t(18 + dir_sectors) * 2048, 0);
    for (u32 i = 0; i < count; ++i) {
        char file[16];
        // The fixed record length holds only for four-digit numbers, so count must not exceed
        // 10,000.
        std::snprintf(file, sizeof file, "F%04u.BIN;1", i);
        u8 *r = &image[size_t(18 + i / per_sector) * 2048 + (i % per_sector) * 44];
        r[0] = 44;
        both(r + 2, 18 + dir_sectors + i * file_sectors);
        both(r + 10, size);
        r[32] = u8(std::strlen(file));
        std::memcpy(r + 33, file, std::strlen(file));
    }
    image[16 * 2048] = 1;
    std::memcpy(&image[16 * 2048 + 1], "CD001", 5);
    // The root directory's own record sits inside the descriptor: 34 bytes with a one-byte zero
    // name, and flag 2 marking a directory.
    u8 *root = &image[16 * 2048 + 156];
    root[0] = 34;
    both(root + 2, 18);
    both(root + 10, dir_sectors * 2048);
    root[25] = 2;
    root[32] = 1;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    std::vector<u8> sector(size_t(file_sectors) * 2048);
    for (u32 i = 0; i < count; ++i) {
        // The b >> 11 term makes neighbouring sectors differ, because b * 7 alone repeats every
        // 256 bytes. In file 1, byte 0 is 31 and byte 2048 is 32.
        for (size_t b = 0; b < sector.size(); ++b)
            sector[b] = u8(i * 31 + b * 7 + (b >> 11));
        out.write(reinterpret_cast<const char *>(sector.data()), std::streamsize(sector.size()));
    }
    return path;
}

// Owns the strings and the file array that spec points into, so it must outlive the use of spec. A
// copy's spec would still point into the original.
struct Spec {
    std::vector<std::string> names;
    std::vector<PSXResidentFileSpec> files;
    PSXResidentSpec spec{};
    Spec(const char *format, u32 count) {
        for (u32 i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%04u.BIN", i);
            names.push_back(name);
        }
        // Pointers are taken only once names is complete: growing the vector moves its strings,
        // and a short string keeps its characters inside the object. For the same reason
        // files.data() is read after the last push.
        for (const std::string &n : names)
            files.push_back({n.c_str(), 0, nullptr});
        spec.size = sizeof spec;
        spec.title = "bench";
        spec.format = format;
        spec.files = files.data();
        spec.file_count = count;
    }
};

// A session on the disc with a plan committed, so that packs are cached.
bool session(const fs::path &disc) {
    fs::create_directories(kRoot / "mods");
    setenv("PSX_RESIDENT_CACHE", (kRoot / "cache").c_str(), 1);
    std::string error;
    if (!mod_runtime_initialize(kRoot / "mods", "BENCH-00001", 0x80010000u, {}, &error)) return false;
    // No disc is committed here, so the path that a commit would otherwise provide is set by hand.
    state().measured_disc_path = disc;
    ModResolution r;
    r.ok = true;
    r.fingerprint = std::string(64, 'b');
    return install_plan(std::move(r), false, false, &error);
}

// Finds the entry by its format, then reads the first state after it, so each benchmark uses a
// format of its own. The closing quote in the search stops a longer format from matching. An
// unknown format gives an empty string.
std::string state_of(const char *format) {
    std::vector<char> buf(1 << 20);
    psx_resident_status_json(buf.data(), int(buf.size()));
    const std::string text = buf.data();
    const size_t at = text.find(std::string("\"format\":\"") + format + "\"");
    if (at == std::string::npos) return "";
    const size_t s = text.find("\"state\":\"", at) + 9;
    return text.substr(s, text.find('"', s) - s);
}

// The peak resident set since the last reset, in KiB (the kernel resets it on request).
void reset_peak() {
    if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        // The text is buffered and reaches the kernel at fclose. If the file can't be opened, the
        // old peak stays.
        std::fputs("5", f);
        std::fclose(f);
    }
}

constexpr u32 kPackFiles = 64, kPackFileBytes = 1u << 20; // 64 MiB

void BM_ModResidentVerify64MiB(benchmark::State &st) {
    if (!session(volume("pack64.iso", kPackFiles, kPackFileBytes))) return st.SkipWithError("no session");
    Spec s("verify", kPackFiles);
    // Fills the cache before timing. Its state isn't checked, as the pack may be cached from an
    // earlier run.
    if (!psx_resident_prepare(&s.spec)) return st.SkipWithError("no pack");
    long peak_over = 0;
    for (auto _ : st) {
        st.PauseTiming();
        reset_peak(); // the preparation drops the previous pack before it loads
        st.ResumeTiming();
        const PSXResidentPack *p = psx_resident_prepare(&s.spec);
        st.PauseTiming();
        // Any other state means the pass did not come from the cache, and its time would not be a
        // verification.
        if (!p || state_of("verify") != "verified") st.SkipWithError("not verified");
        // Above what stays once the pack is held: the preparation's working memory.
        peak_over = std::max(peak_over, proc_status_kib("VmHWM:") - proc_status_kib("VmRSS:"));
        st.ResumeTiming();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * kPackFiles * kPackFileBytes);
    st.counters["peak_above_pack_MiB"] = double(peak_over) / 1024.0;
}
BENCHMARK(BM_ModResidentVerify64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ModResidentBuild64MiB(benchmark::State &st) {
    if (!session(volume("pack64.iso", kPackFiles, kPackFileBytes))) return st.SkipWithError("no session");
    Spec s("build", kPackFiles);
    long peak_over = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::error_code ec;
        // Drops what is cached under the Spec's title; otherwise a later pass would find the pack
        // and not report "prepared". The verify benchmark's pack goes too, which is harmless
        // because that benchmark prepares its own first.
        fs::remove_all(kRoot / "cache" / "bench", ec);
        reset_peak();
        st.ResumeTiming();
        const PSXResidentPack *p = psx_resident_prepare(&s.spec);
        st.PauseTiming();
        if (!p || state_of("build") != "prepared") st.SkipWithError("not built");
        // Above what stays once the pack is held: the preparation's working memory.
        peak_over = std::max(peak_over, proc_status_kib("VmHWM:") - proc_status_kib("VmRSS:"));
        st.ResumeTiming();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * kPackFiles * kPackFileBytes);
    st.counters["peak_above_pack_MiB"] = double(peak_over) / 1024.0;
}
BENCHMARK(BM_ModResidentBuild64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ModResidentFindLba4096Files(benchmark::State &st) {
    if (!session(volume("files4096.iso", 4096, 2048))) return st.SkipWithError("no session");
    Spec s("lookup", 4096);
    const PSXResidentPack *p = psx_resident_prepare(&s.spec);
    if (!p) return st.SkipWithError("no pack");
    const u32 first = psx_resident_file_lba(p, 0);
    u32 i = 0, index = 0;
    for (auto _ : st) {
        // Files are one sector each and consecutive, so the offset picks a file. The multiplier is
        // odd, so 4,096 successive values of i visit each file once in scattered order: 0, 2481,
        // 866, 3347. Wrapping at 32 bits keeps this, as 4,096 divides 2^32.
        benchmark::DoNotOptimize(psx_resident_find_lba(p, first + (i * 2654435761u) % 4096, 2048, &index));
        ++i;
    }
}
BENCHMARK(BM_ModResidentFindLba4096Files);

void BM_ModResidentRecord(benchmark::State &st) {
    const long before = bench_alloc::s_allocations;
    u32 lba = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(psx_resident_record("serve", 3, lba++, 2048, 1));
    // The total is divided by the iterations, so 10 allocations in 1,000 calls show as 0.01.
    st.counters["allocs_per_iter"] =
        benchmark::Counter(double(bench_alloc::s_allocations - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ModResidentRecord);

void BM_ModResidentEventsJson8192(benchmark::State &st) {
    // Every third event, from 0 on, is a miss whose name holds quotes, so the writer has
    // characters to escape: 2,731 of the 8,192.
    for (u32 i = 0; i < 8192; ++i)
        psx_resident_record(i % 3 ? "serve" : "miss \"quoted\"", int(i % 40), 100000 + i, 2048, i % 3 != 0);
    std::vector<char> buf(4u << 20);
    for (auto _ : st)
        if (!psx_resident_events_json(buf.data(), int(buf.size()), 0, ~0ull, 8192))
            st.SkipWithError("too large");
    st.counters["json_KiB"] = double(std::strlen(buf.data())) / 1024.0;
}
BENCHMARK(BM_ModResidentEventsJson8192)->Unit(benchmark::kMillisecond);

void BM_ModResidentProviderList1000Features(benchmark::State &st) {
    const fs::path root = kRoot / "features";
    for (int p = 0; p < 10; ++p) {
        const fs::path folder = root / "installed" / ("pkg" + std::to_string(p)) / "1.0.0";
        fs::create_directories(folder);
        std::string text = "format_version = 11\nid = \"pkg" + std::to_string(p) +
                           "\"\nversion = \"1.0.0\"\nname = \"Package\"\n\n[[target]]\ngame_id = \"*\"\n\n";
        for (int f = 0; f < 100; ++f)
            text += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"Feature " +
                    std::to_string(f) + "\"\ndescription = \"What it does.\"\n\n";
        // The temporary stream closes at the end of the statement, so each manifest is complete
        // before the runtime reads it.
        std::ofstream(folder / "manifest.toml") << text;
    }
    std::string error;
    if (!mod_runtime_initialize(root, "BENCH-00001", 0x80010000u, {}, &error))
        return st.SkipWithError("no session");
    const auto &t = *static_cast<const MorvekLauncherCModProvider *>(mod_runtime_launcher_provider());
    // Ten packages of 100 features must all have been accepted, or the loop would time a shorter
    // list.
    if (t.feature_count(nullptr) != 1000) return st.SkipWithError("not 1000 features");
    MorvekLauncherCModFeature f;
    // One iteration is the whole list, so the reported time covers 1,000 calls.
    for (auto _ : st)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(t.feature_get(nullptr, i, &f));
}
BENCHMARK(BM_ModResidentProviderList1000Features)->Unit(benchmark::kMillisecond);

} // namespace
