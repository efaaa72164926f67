// psx-runtime on a native BIOS module: our own ROM, its last four padding bytes chosen so that
// the image identifies as one of the known models, is built into a module by the toolchain
// beside the program on the first run, booted, and loaded from the cache on the next.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/hash.h"
#include "host/host_child.h"
#include "host/host_test_util.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kKnownCrc = 0x37157331u; // the first known model's CRC-32

// The four bytes that, written at the end of data (replacing its last four), give the whole
// its wanted CRC-32: the register is run back through the 32 shifts of those bytes.
void force_crc(std::string &data, u32 want) {
    const u32 poly = 0xEDB88320u;
    const u32 before =
        crc32_compute(reinterpret_cast<const u8 *>(data.data()), data.size() - 4) ^ 0xFFFFFFFFu;
    u32 r = want ^ 0xFFFFFFFFu;
    for (int i = 0; i < 32; ++i)
        r = (r & 0x80000000u) ? ((r ^ poly) << 1) | 1u : r << 1;
    const u32 word = r ^ before;
    for (int i = 0; i < 4; ++i)
        data[data.size() - 4 + i] = static_cast<char>(word >> (8 * i));
}

std::vector<std::string> symbols(const std::string &nm_args, const std::string &file) {
    std::vector<std::string> names;
    FILE *p = ::popen(("nm -D " + nm_args + " '" + file + "'").c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == ' '))
            l.pop_back();
        names.push_back(l);
    }
    ::pclose(p);
    return names;
}

struct Result {
    int code = -1;
    std::string out, err;
};

// A folder with the program hard-linked in and a toolchain of the build's staged pieces whose
// one profile is our BIOS's, stated for the image above.
class Install {
  public:
    Install() {
        char tmpl[] = "/tmp/psx-test-bios-module-program-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::error_code ec;
        for (const auto &[from, to] :
             {std::pair{PSX_RUNTIME_EXE, "psx-runtime"}, std::pair{DEMO_PROBE_EXE, "psx-probe"}}) {
            fs::create_hard_link(from, dir_ / to, ec);
            if (ec) fs::copy_file(from, dir_ / to);
        }
        const fs::path staged = PSX_OVERLAY_TOOLCHAIN, tc = dir_ / "overlay_toolchain";
        fs::create_directories(tc / "bios_profiles");
        for (const char *name : {"include", "velkaroth-bios", "bios_module_build.py"})
            fs::create_symlink(staged / name, tc / name);
        std::string rom = host_slurp(PSX_RUNTIME_ROM);
        force_crc(rom, kKnownCrc);
        std::ofstream(dir_ / "ours.bin", std::ios::binary) << rom;
        std::string profile = host_slurp(staged / "bios_profiles" / "OPENBIOS.profile");
        profile = std::regex_replace(profile, std::regex("crc32 [0-9A-F]+"), "crc32 37157331");
        profile = std::regex_replace(profile, std::regex("image_id \\S+"), "image_id OURS");
        std::ofstream(tc / "bios_profiles" / "SCPH1001.profile") << profile;
    }
    ~Install() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path &dir() const { return dir_; }

    // program: psx-runtime, or its frame-logging build
    Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
               const char *program = "psx-runtime") const {
        std::vector<std::string> argv{(dir_ / program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        Velkaroth::platform::ProcessOptions o;
        o.cwd = dir_;
        o.env = {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "PSX_NETPLAY"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.stdout_file = dir_ / "stdout.txt";
        o.stderr_file = dir_ / "stderr.txt";
        Child child(argv, o);
        EXPECT_TRUE(child.started()) << child.error();
        Result r;
        if (child.wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(15)))
            r.code = child.exit_code();
        else
            child.end(SIGKILL, std::chrono::seconds(30));
        r.out = host_slurp(o.stdout_file);
        r.err = host_slurp(o.stderr_file);
        return r;
    }

  private:
    fs::path dir_;
};

} // namespace

TEST(BiosModuleProgram, OurImageIsBuiltOnceCachedAndBootsTheDemo) {
    Install in;
    const std::vector<std::string> args{"--headless",
                                        "--bios",
                                        (in.dir() / "ours.bin").string(),
                                        "--disc",
                                        DEMO_DISC_DIR "/demo_short_single.cue",
                                        "--memcard-dir",
                                        (in.dir() / "cards").string()};
    const std::string module =
        (in.dir() / "cache/bios/linux-x64/bm2_1bf58ed4_f0/SCPH1001_37157331.so").string();
    const std::string loaded = "psx_bios_module: loaded " + module + " (OURS, CRC 37157331)\n";
    const std::string building = "psx_bios_module: building SCPH1001 backend from " +
                                 (in.dir() / "ours.bin").string() +
                                 " with gcc (one-time; this can take a while)\n";

    const Result first = in.run(args);
    EXPECT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find(building), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("PSX_BIOS_MODULE_PUBLISHED " + module), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(loaded), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(" image=OURS\n"), std::string::npos) << first.out; // the module's back end runs
    EXPECT_NE(first.err.find("tty: demo: stopped after 150 frames"), std::string::npos) << first.err;
    EXPECT_TRUE(fs::is_regular_file(module.substr(0, module.size() - 3) + ".sha256"));

    // What the module leaves to be resolved: the program's own names, or the C and C++ runtimes'.
    std::vector<std::string> program = symbols("--defined-only", (in.dir() / "psx-runtime").string());
    for (std::string &l : program)
        l = l.substr(l.rfind(' ') + 1);
    std::sort(program.begin(), program.end());
    const std::regex system_lib("@(GLIBC|GLIBCXX|CXXABI|GCC)_");
    const std::vector<std::string> undefined = symbols("--undefined-only", module);
    EXPECT_FALSE(undefined.empty());
    for (const std::string &l : undefined) {
        const std::string name = l.substr(l.rfind(' ') + 1);
        const bool weak = l.find(" w ") != std::string::npos;
        EXPECT_TRUE(weak || std::regex_search(name, system_lib) ||
                    std::binary_search(program.begin(), program.end(), name))
            << "unresolved in the program: " << l;
    }

    // From the cache, with each frame's VRAM CRC logged: the same pictures as the built-in back end's.
    const fs::path module_log = in.dir() / "frames_module.txt", builtin_log = in.dir() / "frames_builtin.txt";
    fs::remove_all(in.dir() / "cards");
    const Result second = in.run(args, {"PSX_TEST_FRAME_LOG=" + module_log.string()}, "psx-probe");
    EXPECT_EQ(second.code, 0) << second.out << second.err;
    EXPECT_EQ(second.out.find("psx_bios_module: building"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find(loaded), std::string::npos) << second.out;
    EXPECT_NE(second.err.find("tty: demo: stopped after 150 frames"), std::string::npos) << second.err;

    std::vector<std::string> builtin_args = args;
    builtin_args[2] = PSX_RUNTIME_ROM;
    fs::remove_all(in.dir() / "cards");
    const Result builtin = in.run(builtin_args, {"PSX_TEST_FRAME_LOG=" + builtin_log.string()}, "psx-probe");
    EXPECT_EQ(builtin.code, 0) << builtin.out << builtin.err;
    EXPECT_NE(builtin.out.find(" image=OPENBIOS\n"), std::string::npos) << builtin.out;
    const std::string frames = host_slurp(module_log);
    EXPECT_GT(std::count(frames.begin(), frames.end(), '\n'), 150);
    EXPECT_EQ(frames, host_slurp(builtin_log));
}
