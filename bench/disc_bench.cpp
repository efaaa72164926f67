// Disc reading speed: sectors per second through the iso_ interface from each container, read in
// order and with CD-DA sectors interleaved, next to what the drive asks at its fastest instant rate
// (one sector every 500 cycles of 33,868,800 Hz: 67,738 sectors per second); and identification's
// CRC-32 throughput over a 700 MB image. The benchmark writes its own images into a temporary
// folder (sync and header only: reading speed does not depend on the error-correction bytes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataSectors = 20000;
constexpr uint32_t kAudioSectors = 3000;
constexpr int kAudioTracks = 3;
constexpr double kInstantDemand = 33868800.0 / 500.0;

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "psx-disc-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Scratch &scratch() {
    static Scratch s;
    return s;
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// One raw sector: a Mode 2 data sector naming its LBA, or CD-DA samples that do.
void make_sector(uint32_t lba, bool audio, uint8_t *s) {
    if (audio) {
        for (int k = 0; k < 2352 / 4; ++k)
            std::memcpy(s + 4 * k, &lba, 4);
        return;
    }
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memset(s, 0, 2352);
    std::memcpy(s, sync, 12);
    const uint32_t abs = lba + 150;
    s[12] = bcd(abs / 4500);
    s[13] = bcd(abs / 75 % 60);
    s[14] = bcd(abs % 75);
    s[15] = 2;
    s[18] = 0x08;
    s[22] = 0x08;
    for (int k = 0; k < 2048 / 4; ++k) {
        const uint32_t w = lba << 10 | uint32_t(k);
        std::memcpy(s + 24 + 4 * k, &w, 4);
    }
    if (lba == 16) {
        s[24] = 1;
        std::memcpy(s + 25, "CD001", 5);
        s[30] = 1;
    }
}

void write_sectors(std::ofstream &out, uint32_t first, uint32_t count, bool audio, bool cooked) {
    uint8_t s[2352];
    for (uint32_t i = 0; i < count; ++i) {
        make_sector(first + i, audio, s);
        if (cooked)
            out.write(reinterpret_cast<const char *>(s + 24), 2048);
        else
            out.write(reinterpret_cast<const char *>(s), 2352);
    }
}

// The bench disc in four containers: multi-file and single-file sheets (data track and three audio
// tracks), the data track as a raw image, and as a 2048-byte image.
const fs::path &bench_disc(int container) {
    static const std::vector<fs::path> paths = [] {
        const fs::path &d = scratch().dir;
        std::string multi, single = "FILE \"single.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
        std::ofstream one(d / "single.bin", std::ios::binary);
        {
            std::ofstream t1(d / "t01.bin", std::ios::binary);
            write_sectors(t1, 0, kDataSectors, false, false);
        }
        write_sectors(one, 0, kDataSectors, false, false);
        multi = "FILE \"t01.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
        uint32_t lba = kDataSectors;
        for (int t = 0; t < kAudioTracks; ++t) {
            const std::string name = "t0" + std::to_string(t + 2) + ".bin";
            std::ofstream f(d / name, std::ios::binary);
            write_sectors(f, lba, kAudioSectors, true, false);
            write_sectors(one, lba, kAudioSectors, true, false);
            const uint32_t pos = lba, m = pos / 4500, s = pos / 75 % 60, fr = pos % 75;
            char index[32];
            std::snprintf(index, sizeof index, "%02u:%02u:%02u", m, s, fr);
            multi += "FILE \"" + name + "\" BINARY\n TRACK 0" + std::to_string(t + 2) +
                     " AUDIO\n  INDEX 01 00:00:00\n";
            single += " TRACK 0" + std::to_string(t + 2) + " AUDIO\n  INDEX 01 " + index + "\n";
            lba += kAudioSectors;
        }
        std::ofstream(d / "multi.cue") << multi;
        std::ofstream(d / "single.cue") << single;
        {
            std::ofstream bin(d / "data.bin", std::ios::binary);
            write_sectors(bin, 0, kDataSectors, false, false);
            std::ofstream iso(d / "data.iso", std::ios::binary);
            write_sectors(iso, 0, kDataSectors, false, true);
        }
        return std::vector<fs::path>{d / "multi.cue", d / "single.cue", d / "data.bin", d / "data.iso"};
    }();
    return paths[size_t(container)];
}

const char *const kContainerNames[] = {"multi_cue", "single_cue", "raw_bin", "iso_2048"};

void report(benchmark::State &state, int64_t sectors) {
    state.SetItemsProcessed(sectors);
    state.counters["instant_demand_per_s"] = kInstantDemand;
}

// The container the benchmark's argument names, mounted; null (and the run skipped) on failure.
IsoDisc *open_container(benchmark::State &state) {
    const int container = int(state.range(0));
    state.SetLabel(kContainerNames[container]);
    IsoDisc *disc = iso_open(bench_disc(container).string().c_str());
    if (!disc) state.SkipWithError("the bench disc did not open");
    return disc;
}

void BM_ReadSequential(benchmark::State &state) {
    IsoDisc *disc = open_container(state);
    if (!disc) return;
    uint8_t buf[2352];
    int lba = 0;
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iso_read_sector(disc, lba, buf, sizeof buf));
        lba = lba + 1 == int(kDataSectors) ? 0 : lba + 1;
        ++n;
    }
    report(state, n);
    iso_close(disc);
}
BENCHMARK(BM_ReadSequential)->DenseRange(0, 3);

// A data sector and a CD-DA sector in turn, as while the drive streams data over playing audio.
void BM_ReadWithCddaInterleaved(benchmark::State &state) {
    IsoDisc *disc = open_container(state);
    if (!disc) return;
    const int audio_first = int(kDataSectors), audio_count = int(kAudioSectors) * kAudioTracks;
    uint8_t buf[2352];
    int lba = 0, cdda = 0;
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iso_read_sector(disc, lba, buf, sizeof buf));
        benchmark::DoNotOptimize(iso_read_cdda_sector(disc, audio_first + cdda, buf, sizeof buf));
        lba = lba + 1 == int(kDataSectors) ? 0 : lba + 1;
        cdda = cdda + 1 == audio_count ? 0 : cdda + 1;
        n += 2;
    }
    report(state, n);
    iso_close(disc);
}
BENCHMARK(BM_ReadWithCddaInterleaved)->DenseRange(0, 1);

// The CRC-32 pass of identification over a 700 MB raw image written here once.
void BM_IdentifyCrc700MB(benchmark::State &state) {
    static const fs::path image = [] {
        const fs::path p = scratch().dir / "big.bin";
        std::ofstream out(p, std::ios::binary);
        std::vector<uint8_t> chunk(2352 * 1024);
        constexpr uint32_t kSectors = 700u * 1000 * 1000 / 2352;
        for (uint32_t lba = 0; lba < kSectors;) {
            const uint32_t n = std::min<uint32_t>(1024, kSectors - lba);
            for (uint32_t i = 0; i < n; ++i)
                make_sector(lba + i, false, chunk.data() + size_t(i) * 2352);
            out.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(size_t(n) * 2352));
            lba += n;
        }
        return p;
    }();
    const uint64_t bytes = fs::file_size(image);
    for (auto _ : state) {
        const VelkarothV4::DiscIdentity id = VelkarothV4::identify_disc(image, "", 0, false, true, nullptr);
        if (!id.crc_computed) state.SkipWithError("no CRC computed");
        benchmark::DoNotOptimize(id.crc32);
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
BENCHMARK(BM_IdentifyCrc700MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
