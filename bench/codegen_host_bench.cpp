// The toolchain pack search over every place it looks: twelve folders (the four toolchain
// variables and the eight cache bases) of twenty entries each, the one pack last. The smoke test,
// which starts cmake and clang and links a program, is measured on its own, and so is the
// installation of a 200 MiB archive with the process's peak memory.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "toolchain.h"

namespace fs = std::filesystem;
using namespace Velkaroth::codegen_host;

namespace {

// The temporary stream is closed at the end of its statement, so the text is on disk before chmod
// sets the mode. A new file has no execute bit, which the scripts written with 0755 need.
void put(const fs::path &p, const std::string &text, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
}

// Points the toolchain, cache and home variables into a fresh temporary folder. The destructor
// deletes the folder but leaves the variables set, so each benchmark here builds its own Tree
// before it searches.
struct Tree {
    fs::path dir;
    Tree() {
        char tmpl[] = "/tmp/psx-bench-codegen-host-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const char *dirs[] = {"ZELQUOR_TOOLCHAIN_DIR", "VELKAROTH_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
                              "QZB_TOOLCHAIN_DIR"};
        for (const char *v : dirs)
            ::setenv(v, (dir / v).c_str(), 1);
        ::setenv("ZELQUOR_TOOLCHAIN_CACHE", (dir / "cache").c_str(), 1);
        ::setenv("ZELQUOR_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        std::vector<std::string> folders;
        for (const char *v : dirs)
            folders.push_back((dir / v).string());
        // Asked only after the variables above are set, because the loop below writes into every
        // folder returned.
        for (const std::string &b : collect_toolchain_cache_bases())
            folders.push_back(b);
        for (const std::string &f : folders)
            for (int i = 0; i < 20; ++i)
                put(fs::path(f) / ("pack-" + std::to_string(i)) / "bin/readme.txt", "not a pack\n");
        const fs::path last = fs::path(folders.back()) / "pack-19";
        // The wrappers pass their arguments unchanged to the system's cmake and clang, which must
        // exist under /usr/bin. The ld.lld script links nothing and just reports success.
        put(last / "bin/cmake", "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n", 0755);
        put(last / "bin/clang", "#!/bin/sh\nexec /usr/bin/clang \"$@\"\n", 0755);
        put(last / "bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755);
    }
    ~Tree() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_PackSearch(benchmark::State &state) {
    // Built outside the loop, so writing the decoy packs is not timed.
    Tree tree;
    reset_for_test();
    for (auto _ : state) {
        auto bin = resolve_toolchain_bin();
        if (!bin) state.SkipWithError("the pack was not found");
        benchmark::DoNotOptimize(bin);
    }
}
BENCHMARK(BM_PackSearch)->Unit(benchmark::kMillisecond);

void BM_SmokeTest(benchmark::State &state) {
    Tree tree;
    reset_for_test();
    // Resolved once before the loop, so that only the health check is timed.
    const std::string bin = resolve_toolchain_bin().value_or("");
    for (auto _ : state)
        if (!toolchain_bin_is_healthy(bin)) state.SkipWithError("the smoke test failed");
}
BENCHMARK(BM_SmokeTest)->Unit(benchmark::kMillisecond)->Iterations(3);

// A pack with a 200 MiB file, written in pieces so that writing it costs no memory either.
void write_big_pack(const fs::path &path) {
    archive *a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_open_filename(a, path.c_str());
    // When data is empty, only the header is written and it declares size bytes, which the caller
    // must then supply. Otherwise the length of data counts and size is ignored.
    auto add = [&](const char *name, const std::string &data, unsigned mode, la_int64_t size) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, mode);
        archive_entry_set_size(e, data.empty() ? size : static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        if (!data.empty()) archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    };
    add("bin/cmake", "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n", 0755, 0);
    add("bin/clang", "#!/bin/sh\nexec /usr/bin/clang \"$@\"\n", 0755, 0);
    add("bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755, 0);
    add("zelquor-toolchain.json", "{\"version\": \"1.0.14\"}\n", 0644, 0);
    const la_int64_t big = 200ll << 20;
    add("lib/big.bin", "", 0644, big);
    // 200 pieces of 1 MiB add up to exactly the 209,715,200 bytes declared in the header. done >>
    // 20 is the piece's index, 0 to 199, so each piece gets a different first byte.
    std::string piece(1 << 20, '\0');
    for (la_int64_t done = 0; done < big; done += static_cast<la_int64_t>(piece.size())) {
        piece[0] = static_cast<char>(done >> 20); // not all alike
        archive_write_data(a, piece.data(), piece.size());
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process and never falls.
long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_InstallLargeArchive(benchmark::State &state) {
    Tree tree;
    reset_for_test();
    // The cache, data and home variables still point into the tree.
    for (const char *v :
         {"ZELQUOR_TOOLCHAIN_DIR", "VELKAROTH_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QZB_TOOLCHAIN_DIR"})
        ::unsetenv(v);
    const fs::path zip = tree.dir / "big.tar.gz";
    write_big_pack(zip);
    // Taken after the archive is written, so that the growth leaves out the writer's own peak. An
    // installation that stays below an earlier peak shows a growth of 0.
    const long before = peak_rss_kib();
    for (auto _ : state) {
        char status[512] = {};
        if (!host_install_toolchain_from_zip(zip.c_str(), true, nullptr, nullptr, status, sizeof status))
            state.SkipWithError(status);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_InstallLargeArchive)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
