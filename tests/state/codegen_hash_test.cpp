// The code-generation hash in state files comes from the generated code that wrote them: the
// builds of two corpus programs (the same BIOS and entry point, other guest code) each load their
// own state and refuse the other's with the hash as the only reason, and each writes its own hash,
// which is neither the other's nor the value of a build without generated game code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/dispatch.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string output; // standard output and error
};

Outcome probe(const char *binary, const std::string &args) {
    Outcome o;
    const std::string cmd = std::string(binary) + " " + args + " 2>&1";
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p) return o;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        o.output.append(buf, n);
    const int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

u32 header_hash(const fs::path &file) {
    std::ifstream f(file, std::ios::binary);
    unsigned char b[20] = {};
    f.read(reinterpret_cast<char *>(b), sizeof b);
    return u32(b[16]) | u32(b[17]) << 8 | u32(b[18]) << 16 | u32(b[19]) << 24;
}

TEST(CodegenHash, BuildsOfOtherGuestCodeRefuseEachOthersStates) {
    const fs::path dir = fs::temp_directory_path() / ("psx_codegen_hash_" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Build {
        const char *probe;
        fs::path state;
        u32 hash = 0;
    } builds[2] = {{PROBE_A, dir / "a.pst"}, {PROBE_B, dir / "b.pst"}};
    for (Build &b : builds) {
        SCOPED_TRACE(b.probe);
        const Outcome h = probe(b.probe, "hash");
        ASSERT_EQ(h.status, 0) << h.output;
        b.hash = static_cast<u32>(std::stoul(h.output, nullptr, 16));
        EXPECT_NE(b.hash, PSX_NO_GAME_CODEGEN_HASH);
        const Outcome s = probe(b.probe, "save " + b.state.string());
        ASSERT_EQ(s.status, 0) << s.output;
        EXPECT_EQ(header_hash(b.state), b.hash);
        const Outcome own = probe(b.probe, "load " + b.state.string());
        EXPECT_EQ(own.status, 0) << own.output;
    }
    EXPECT_NE(builds[0].hash, builds[1].hash);
    for (int i = 0; i < 2; ++i) {
        const Build &reader = builds[i], &writer = builds[1 - i];
        SCOPED_TRACE(reader.probe);
        const Outcome o = probe(reader.probe, "load " + writer.state.string());
        EXPECT_EQ(o.status, 1);
        char want[96];
        std::snprintf(want, sizeof want, "boot_state: reject \xE2\x80\x94 codegen_hash=%08X(want %08X)\n",
                      writer.hash, reader.hash);
        EXPECT_NE(o.output.find(want), std::string::npos) << o.output;
    }
    fs::remove_all(dir);
}

} // namespace
