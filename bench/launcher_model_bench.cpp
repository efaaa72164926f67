// The launcher model's costs: identifying a 64 MiB cartridge image against 1,000 known dumps (one
// read, three digests), a full initialisation without an image, and one label enumeration.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"

namespace {

// A 64 MiB file on disk that lives as long as the object; the benchmark holds it in a static, so
// it is written once and removed at program exit.
struct Image {
    std::string path;
    Image() {
        char tmpl[] = "/tmp/psx-bench-launcher-XXXXXX";
        const int fd = mkstemp(tmpl);
        // The path is taken only after mkstemp has replaced the X's in tmpl with the real name.
        path = tmpl;
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        for (int i = 0; i < 64; ++i) {
            // The chunk's pattern repeats every 256 bytes; putting the chunk number in its first
            // byte makes each of the 64 MiB blocks differ from the others.
            chunk[0] = static_cast<char>(i);
            if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
        }
        close(fd);
    }
    ~Image() { std::filesystem::remove(path); }
};

// The rows hold bare pointers into texts, so the strings must neither change nor move while a view
// made from the rows is in use.
struct Dumps {
    std::vector<std::string> texts;
    std::vector<LauncherKnownDump> rows;
    Dumps() {
        texts.reserve(3000);
        for (int i = 0; i < 1000; ++i) {
            char sha[65], crc[9];
            // The digests are just the row number in hex, padded to full width: row 255 gets 62
            // zeros and ff, and the CRC text 000000FF. The buffers have one byte more for the
            // terminator.
            std::snprintf(sha, sizeof sha, "%064x", i);
            std::snprintf(crc, sizeof crc, "%08X", i);
            texts.push_back("Dump " + std::to_string(i));
            texts.push_back(sha);
            texts.push_back(crc);
        }
        // The rows are made in a second loop, once texts has stopped growing. A short string can
        // keep its characters inside the object, so a reallocation would leave earlier pointers
        // dangling. Row i uses texts 3i to 3i + 2: row 2 takes 6, 7 and 8. Only row 999 has the
        // flag set.
        for (int i = 0; i < 1000; ++i)
            rows.push_back({texts[3 * i].c_str(), texts[3 * i + 1].c_str(), nullptr, texts[3 * i + 2].c_str(),
                            i == 999, nullptr});
    }
};

// The returned view borrows everything: the rows from dumps, which must outlive it, and the label
// and value arrays, which are static so that they survive the return.
LauncherGameInfoView full_view(const Dumps &dumps) {
    static const char *const names[] = {"a", "b", "c", "d"};
    static const i32 values[] = {1, 2, 3, 4};
    LauncherGameInfoView v;
    // Fields not named below stay zero or null, so new members of the view start out unset here.
    std::memset(&v, 0, sizeof v);
    v.title = "Bench";
    v.platform_name = "SUPER NINTENDO";
    v.known_dumps = dumps.rows.data();
    v.known_dump_count = static_cast<i32>(dumps.rows.size());
    // One array of four strings serves all the label lists; each count must stay at 4 or below,
    // the length of names and values.
    v.languages = v.aspect_names = v.layout_names = names;
    v.language_count = v.aspect_name_count = v.layout_count = 4;
    v.texture_filter_names = v.internal_resolution_labels = names;
    v.texture_filter_values = v.internal_resolution_values = values;
    v.texture_filter_count = v.internal_resolution_count = 4;
    v.window_sizes_offered = v.internal_resolution_offered = v.deadzone_offered = v.mouse_offered = 1;
    v.vsync_offered = v.rewind_offered = v.renderer_choice_offered = 1;
    return v;
}

void BM_LauncherIdentifyRom(benchmark::State &state) {
    static Image image;
    static Dumps dumps;
    const LauncherGameInfoView v = full_view(dumps);
    auto m = std::make_unique<LauncherModel>();
    // The model starts without an image, so that the loop alone brings in the file.
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    for (auto _ : state) {
        launcher_model_set_rom(m.get(), image.path.c_str());
        benchmark::DoNotOptimize(m->rom_verdict);
    }
    // The long long factor keeps the product of iterations and 64 MiB in 64 bits.
    state.SetBytesProcessed(state.iterations() * (64ll << 20));
}
BENCHMARK(BM_LauncherIdentifyRom)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LauncherModelInit(benchmark::State &state) {
    static Dumps dumps;
    const LauncherGameInfoView v = full_view(dumps);
    auto settings = std::make_unique<MorvekLauncherCSettings>();
    std::memset(settings.get(), 0, sizeof *settings);
    auto m = std::make_unique<LauncherModel>();
    // The override is in place before the first initialisation and taken back after the loop, so
    // it does not carry over into benchmarks run later in the process.
    lm_set_exe_dir_for_test("");
    for (auto _ : state)
        benchmark::DoNotOptimize(lm_model_init_view(m.get(), settings.get(), &v, nullptr));
    lm_set_exe_dir_for_test(nullptr);
}
BENCHMARK(BM_LauncherModelInit)->Unit(benchmark::kMicrosecond);

void BM_LauncherEachCycleLabel(benchmark::State &state) {
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    // Only vsync is offered, as it is the one setting whose labels are enumerated below.
    v.vsync_offered = 1;
    auto m = std::make_unique<LauncherModel>();
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(launcher_model_each_cycle_label(
            m.get(), launcher_model_cycle_vsync, launcher_model_vsync_label, [](const char *, void *) {},
            nullptr));
}
BENCHMARK(BM_LauncherEachCycleLabel)->Unit(benchmark::kMicrosecond);

} // namespace
