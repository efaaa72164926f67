// Builds real shards for the overlay tests: hand-written C++ compiled by the system g++ into a
// shared library, installed into a cache tree with its .ranges manifest and its digest file (written
// by Python's hashlib, an oracle independent of the runtime's SHA-256). Every shard source gets the
// same prologue: the required exports and a constructor that appends to $OVL_TEST_MARKER, so a test
// sees whether a library's code ever ran.
#ifndef PSX_TESTS_OVERLAYS_SHARD_BUILDER_H
#define PSX_TESTS_OVERLAYS_SHARD_BUILDER_H

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "overlays.h"
#include "platform.h"
#include "psx_types.h"
#include "support/temp_dir.h"

namespace shards {

namespace fs = std::filesystem;

inline std::string source_dir() {
    const char *s = std::getenv("PSX_TEST_SOURCE_DIR");
    return s ? s : PSX_SOURCE_DIR;
}

inline int run(const std::vector<std::string> &argv, const fs::path &out = {}) {
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = out;
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    return pid < 0 ? -1 : Velkaroth::platform::wait_process(pid);
}

inline testsupport::TempDir &scratch() {
    static testsupport::TempDir dir;
    return dir;
}

inline std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const fs::path &p, const std::string &text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// The exports every shard has, a marker constructor, and T, the host table.
inline const char *prologue() {
    return R"(#include <cstdio>
#include <cstdlib>
#include "overlay_host.h"
static const OverlayHostCallbacks *T;
__attribute__((constructor)) static void ovl_marker() {
    if (const char *p = std::getenv("OVL_TEST_MARKER")) {
        if (FILE *f = std::fopen(p, "a")) { std::fputs("ran\n", f); std::fclose(f); }
    }
}
extern "C" void overlay_init(const OverlayHostCallbacks *t) { T = t; }
extern "C" void overlay_flush_cycles(void) {}
)";
}

// The library compiled from prologue() + body (with overlay_abi returning abi unless the body
// defines it), built once per distinct source in this process.
inline fs::path compile(const std::string &body, int abi = 34) {
    static std::map<std::string, fs::path> built;
    std::string src = prologue();
    if (abi >= 0) src += "extern \"C\" int overlay_abi(void) { return " + std::to_string(abi) + "; }\n";
    src += body;
    if (auto it = built.find(src); it != built.end()) return it->second;
    const fs::path dir = scratch().path() / ("lib" + std::to_string(built.size()));
    fs::create_directories(dir);
    spit(dir / "shard.cpp", src);
    const fs::path so = dir / "shard.so";
    const int rc =
        run({"g++", "-std=c++20", "-O2", "-fPIC", "-shared", "-I" + source_dir() + "/runtime/include",
             (dir / "shard.cpp").string(), "-o", so.string()});
    if (rc != 0) {
        std::fprintf(stderr, "shard compile failed:\n%s\n", src.c_str());
        std::abort();
    }
    built[src] = so;
    return so;
}

inline void make_private_dirs(const fs::path &dir) {
    fs::create_directories(dir);
    for (fs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p == scratch().path() || p == fs::temp_directory_path()) break;
        chmod(p.c_str(), 0700);
    }
}

inline void write_sidecar(const fs::path &so,
                          const std::string &runtime_digest = overlay_runtime_interface_digest()) {
    if (run({"python3", source_dir() + "/tests/overlays/shard_tool.py", "sidecar", so.string(),
             runtime_digest}) != 0)
        std::abort();
}

// Installs a built library as dir/<base>.so with its manifest and digest file.
inline fs::path install(const fs::path &so, const fs::path &dir, const std::string &base,
                        const std::string &ranges) {
    make_private_dirs(dir);
    const fs::path target = dir / (base + ".so");
    fs::copy_file(so, target, fs::copy_options::overwrite_existing);
    chmod(target.c_str(), 0600);
    spit(dir / (base + ".ranges"), ranges);
    write_sidecar(target);
    return target;
}

// The CRC-32 of bytes, by Python's zlib.
inline u32 crc(const void *data, size_t n) {
    const fs::path in = scratch().path() / "crc.bin", out = scratch().path() / "crc.txt";
    spit(in, std::string(static_cast<const char *>(data), n));
    run({"python3", source_dir() + "/tests/overlays/shard_tool.py", "crc", in.string()}, out);
    return static_cast<u32>(std::stoul(slurp(out), nullptr, 16));
}

// root/game/gcc/linux-x64/cg18_1bf58ed4_gc<hash>_f0 (tier "gcc" or "tcc").
inline fs::path tag_dir(const fs::path &root, const std::string &game, u32 hash, const char *tier = "gcc") {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg18_1bf58ed4_gc%08x_f0", hash);
    return root / game / tier / "linux-x64" / tag;
}

} // namespace shards

#endif
