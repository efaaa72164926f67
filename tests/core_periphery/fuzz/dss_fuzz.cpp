// Fuzz target: the .dss reader, as a function's first entry meets its files. The input is the one
// file of the function named in its own header, and the entry passes the file's own arguments,
// so a well-formed shard whose read ranges hold zeros (RAM after power-on) is applied. A file the
// reader takes is applied only whole: the written bytes count as the header says. Once per
// process a capture of an empty call is written and must load back in a fresh run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/data_shards.h"
#include "state/power_on.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "core_data_shards fuzz: %s\n", what);
    std::abort();
}

u32 get_u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

// One folder per process, removed at exit; the path is never destroyed, so the exit handler can
// still read it.
const fs::path &root() {
    static const fs::path &dir = *[] {
        std::string tmpl = (fs::temp_directory_path() / "psx-dss-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return new fs::path(tmpl);
    }();
    static const bool cleanup = std::atexit([] {
        std::error_code ec;
        fs::remove_all(root(), ec);
    }) == 0;
    (void)cleanup;
    return dir;
}

CPUState g_cpu;

void power_on_once() {
    static bool done;
    if (done) return;
    done = true;
    const fs::path rom = root() / "zero_bios.bin";
    std::ofstream(rom, std::ios::binary).write(std::vector<char>(PSX_BIOS_SIZE, 0).data(), PSX_BIOS_SIZE);
    state_power_on(&g_cpu, rom.c_str());
}

std::string stats() {
    char buf[1024];
    return std::string(buf, static_cast<size_t>(ds_stats_json(buf, sizeof buf)));
}

u64 stat_of(const std::string &s, const char *name) {
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = s.find(key);
    if (at == std::string::npos) broken("a statistic is missing");
    return std::strtoull(s.c_str() + at + key.size(), nullptr, 10);
}

// A fresh run: no shard in memory, the folder set, the call's registers from args.
void begin_run(const u32 args[4]) {
    ds_test_support_reset();
    ds_set_enabled(1);
    ds_init(root().c_str(), "game");
    for (int i = 0; i < 4; ++i)
        g_cpu.gpr[4 + i] = args[i];
    g_cpu.gpr[29] = 0x801FFF00u;
    g_cpu.gpr[31] = 0x80030040u;
    g_cpu.pc = 0;
}

void clear_memory() {
    std::memset(memory_get_ram_ptr(), 0, 8u << 20);
    std::memset(memory_get_scratchpad_ptr(), 0, 1024);
}

// A capture of a call that touches nothing is written, and the next run applies it from its file.
void round_trip_once(const fs::path &dir) {
    static bool done;
    if (done) return;
    done = true;
    std::error_code ec;
    fs::remove_all(dir, ec);
    const u32 key = 0x80032000u, args[4] = {1, 2, 3, 4};
    begin_run(args);
    if (psx_datashard_enter(&g_cpu, key) != 0 || !g_ds_recording) broken("no capture was armed");
    psx_datashard_ret(&g_cpu);
    begin_run(args);
    if (psx_datashard_enter(&g_cpu, key) != 1) broken("a written shard did not load back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    power_on_once();
    const u32 key = size >= 8 ? get_u32(data + 4) : 0x80032000u;
    u32 args[4] = {};
    if (size >= 48)
        for (int i = 0; i < 4; ++i)
            args[i] = get_u32(data + 32 + 4 * i);

    const fs::path dir = root() / "game" / "datashards";
    std::error_code ec;
    fs::remove_all(dir, ec);
    begin_run(args);
    char name[32];
    std::snprintf(name, sizeof name, "%08X_FFFFFFFF.dss", key);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

    const int applied = psx_datashard_enter(&g_cpu, key);
    const std::string s = stats();
    if (stat_of(s, "shards") > 1) broken("one file made more than one shard");
    if (applied) {
        if (stat_of(s, "shards") != 1) broken("a shard was applied without being loaded");
        if (g_cpu.pc != g_cpu.gpr[31]) broken("an applied shard does not return to $31");
        if (size < 32 || stat_of(s, "bytes_replayed") != get_u32(data + 28))
            broken("an applied shard wrote other than its write bytes");
        clear_memory();
    }
    ds_test_support_reset(); // an armed capture ends unwritten
    round_trip_once(dir);
    ds_test_support_reset();
    return 0;
}
