// The toolchain pack search over every place it looks: twelve folders (the four toolchain
// variables and the eight cache bases) of twenty entries each, the one pack last. The smoke test,
// which starts cmake and clang and links a program, is measured on its own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "toolchain.h"

namespace fs = std::filesystem;
using namespace Velkaroth::codegen_host;

namespace {

void put(const fs::path &p, const std::string &text, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
}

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
        for (const std::string &b : collect_toolchain_cache_bases())
            folders.push_back(b);
        for (const std::string &f : folders)
            for (int i = 0; i < 20; ++i)
                put(fs::path(f) / ("pack-" + std::to_string(i)) / "bin/readme.txt", "not a pack\n");
        const fs::path last = fs::path(folders.back()) / "pack-19";
        put(last / "bin/cmake", "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n", 0755);
        put(last / "bin/clang", "#!/bin/sh\nexec /usr/bin/clang \"$@\"\n", 0755);
        put(last / "bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755);
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_PackSearch(benchmark::State &state) {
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
    const std::string bin = resolve_toolchain_bin().value_or("");
    for (auto _ : state)
        if (!toolchain_bin_is_healthy(bin)) state.SkipWithError("the smoke test failed");
}
BENCHMARK(BM_SmokeTest)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
