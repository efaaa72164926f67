// Native BIOS modules without a real build: the identity table, the cache path, the progress
// lines, and acquire's refusals with fake builders and a module of another interface version.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bios/bios_module_seams.h"
#include "core/hash.h"
#include "host/host_test_util.h"
#include "overlays.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

void spit(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path &p) { return host_slurp(p); }

std::string image(char fill) { return std::string(0x80000, fill); }

u32 crc_of(const std::string &s) { return crc32_compute(reinterpret_cast<const u8 *>(s.data()), s.size()); }

// The last four bytes of data set so that the whole has the wanted CRC-32: the register is run
// back through the 32 shifts of those bytes.
void force_crc(std::string &data, u32 want) {
    const u32 before =
        crc32_compute(reinterpret_cast<const u8 *>(data.data()), data.size() - 4) ^ 0xFFFFFFFFu;
    u32 r = want ^ 0xFFFFFFFFu;
    for (int i = 0; i < 32; ++i)
        r = (r & 0x80000000u) ? ((r ^ 0xEDB88320u) << 1) | 1u : r << 1;
    for (int i = 0; i < 4; ++i)
        data[data.size() - 4 + i] = static_cast<char>((r ^ before) >> (8 * i));
}

// The digest file the loader's gate accepts for a module.
void write_sidecar(const fs::path &module) {
    const std::string bytes = slurp(module);
    u8 d[32];
    psx_sha256_compute(reinterpret_cast<const u8 *>(bytes.data()), bytes.size(), d);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    fs::path side = module;
    side.replace_extension(".sha256");
    spit(side, std::string(hex) + "\n" + overlay_runtime_interface_digest() + "\n");
}

class Root {
  public:
    Root() {
        char tmpl[] = "/tmp/psx-test-bios-module-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path &dir() const { return dir_; }
    // A toolchain whose builder is the given Python text.
    void toolchain(const std::string &builder) const {
        spit(dir_ / "overlay_toolchain" / "bios_module_build.py", builder);
        spit(dir_ / "overlay_toolchain" / "velkaroth-bios", "");
    }
    std::string cache_path(const char *stem, u32 crc) const {
        char buf[1400];
        EXPECT_TRUE(psx_bios_module_cache_path(dir_.c_str(), stem, crc, buf, sizeof buf));
        return buf;
    }

  private:
    fs::path dir_;
};

struct Progress {
    float fraction = -2;
    std::string text;
    int calls = 0;
};

void on_progress(void *ctx, float fraction, const char *text) {
    auto *p = static_cast<Progress *>(ctx);
    p->fraction = fraction;
    p->text = text;
    ++p->calls;
}

} // namespace

TEST(BiosModuleIdentity, OnlyAKnownCrcAtTheImageSizeIsKnown) {
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 0x80000u), "SCPH-1001");
    EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 0x80000u), "SCPH-5552");
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 0x80001u), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 0x40000u), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 0x80000u), nullptr);
}

TEST(BiosModuleIdentity, TheCachePathNeedsRoomForItsTerminator) {
    const std::string want =
        "/r/cache/bios/" + std::string(overlay_loader_arch_abi()) + "/bm2_1bf58ed4_f0/SCPH1001_37157331.so";
    std::vector<char> buf(want.size() + 1);
    ASSERT_EQ(psx_bios_module_cache_path("/r", "SCPH1001", 0x37157331u, buf.data(), buf.size()), 1);
    EXPECT_EQ(std::string(buf.data()), want);
    EXPECT_EQ(psx_bios_module_cache_path("/r", "SCPH1001", 0x37157331u, buf.data(), want.size()), 0);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 1, buf.data(), buf.size()), 0);
    EXPECT_EQ(psx_bios_module_cache_path("/r", nullptr, 1, buf.data(), buf.size()), 0);
    EXPECT_EQ(psx_bios_module_cache_path("/r", "S", 1, buf.data(), 0), 0);
}

TEST(BiosModuleProgress, EachBuilderLineGivesItsFractionAndText) {
    const std::string long_dump = "dump: " + std::string(300, 'x');
    const struct {
        std::string line;
        int calls;
        float fraction;
        std::string text;
    } cases[] = {
        {"  compile: 12 units", 1, 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"self-check: exports\r", 1, 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"emit: SCPH1001", 1, 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED /x.so", 1, 1.0f, "BIOS backend ready."},
        {"dump: 524288 bytes\r\r", 1, 0.05f, "dump: 524288 bytes"},
        {long_dump, 1, 0.05f, long_dump.substr(0, 199)},
        {"warning: unknown opcode 0x2F at 1234", 0, 0, ""},
        {"   ", 0, 0, ""},
        {"g++: note", 1, -1.0f, "g++: note"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Progress p;
        psx_bios_module_set_progress(on_progress, &p);
        psx_bios_module_report_line_for_test(c.line.c_str());
        psx_bios_module_set_progress(nullptr, nullptr);
        ASSERT_EQ(p.calls, c.calls);
        if (!c.calls) continue;
        EXPECT_FLOAT_EQ(p.fraction, c.fraction);
        EXPECT_EQ(p.text, c.text);
    }
}

TEST(BiosModuleAcquire, RefusalsNameTheirReason) {
    Root root;
    const std::string known = image('\x11'), other = image('\x22');
    const PsxBiosKnownImage rows[] = {{"TESTA", "Test A", crc_of(known), 0x80000u}};
    psx_bios_module_set_known_images_for_test(rows, 1);
    spit(root.dir() / "known.bin", known);
    spit(root.dir() / "other.bin", other);
    spit(root.dir() / "huge.bin", std::string((8u << 20) + 1, '\0'));
    const std::string long_root = root.dir().string() + "/" + std::string(1390, 'r');
    const struct {
        std::string bios, root;
        int allow_build;
        const char *why;
    } cases[] = {
        {(root.dir() / "none.bin").string(), root.dir().string(), 1, "cannot read the BIOS file"},
        {(root.dir() / "huge.bin").string(), root.dir().string(), 1, "cannot read the BIOS file"},
        {(root.dir() / "other.bin").string(), root.dir().string(), 1,
         "no shipped profile matches this image (size/CRC)"},
        {(root.dir() / "known.bin").string(), long_root, 1, "cache path too long"},
        {(root.dir() / "known.bin").string(), root.dir().string(), 0, "not built yet"},
        {(root.dir() / "known.bin").string(), root.dir().string(), 1,
         "no overlay toolchain beside the executable (or no compiler)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        char err[256] = "unset";
        EXPECT_EQ(psx_bios_module_acquire(c.bios.c_str(), c.root.c_str(), c.allow_build, err, sizeof err),
                  nullptr);
        EXPECT_STREQ(err, c.why);
    }
    psx_bios_module_set_known_images_for_test(nullptr, 0);
}

TEST(BiosModuleAcquire, ARejectedCachedModuleIsDeletedAndOnlyAnIntactOneIsLoaded) {
    Root root;
    const std::string a = image('\x33'), b = image('\x44');
    const PsxBiosKnownImage rows[] = {{"TESTA", "Test A", crc_of(a), 0x80000u},
                                      {"TESTB", "Test B", crc_of(b), 0x80000u}};
    psx_bios_module_set_known_images_for_test(rows, 2);
    spit(root.dir() / "a.bin", a);
    spit(root.dir() / "b.bin", b);
    const fs::path marker = root.dir() / "constructor_ran";
    ::setenv("BIOS_MODULE_TEST_MARKER", marker.c_str(), 1);

    // Another interface version: loaded through the gate, refused by its tag, deleted.
    const fs::path ma = root.cache_path("TESTA", crc_of(a));
    fs::create_directories(ma.parent_path());
    fs::copy_file(BIOS_MODULE_ABI1, ma);
    write_sidecar(ma);
    char err[256] = {};
    EXPECT_EQ(psx_bios_module_acquire((root.dir() / "a.bin").c_str(), root.dir().c_str(), 0, err, sizeof err),
              nullptr);
    EXPECT_STREQ(err, "not built yet");
    EXPECT_EQ(std::string(psx_bios_module_last_message()),
              "cached module " + ma.string() + " rejected: ABI tag 00000001 != host 00000002 (rebuilding)");
    EXPECT_FALSE(fs::exists(ma));
    EXPECT_TRUE(fs::exists(marker));

    // One byte changed after its digest was written: refused before anything of it runs.
    fs::remove(marker);
    const fs::path mb = root.cache_path("TESTB", crc_of(b));
    fs::create_directories(mb.parent_path());
    fs::copy_file(BIOS_MODULE_ABI1, mb);
    write_sidecar(mb);
    std::string bytes = slurp(mb);
    bytes[bytes.size() / 2] ^= 0x01;
    spit(mb, bytes);
    EXPECT_EQ(psx_bios_module_acquire((root.dir() / "b.bin").c_str(), root.dir().c_str(), 0, err, sizeof err),
              nullptr);
    EXPECT_STREQ(err, "not built yet");
    EXPECT_NE(std::string(psx_bios_module_last_message()).find("rejected: dlopen failed (digest mismatch)"),
              std::string::npos)
        << psx_bios_module_last_message();
    EXPECT_FALSE(fs::exists(mb));
    EXPECT_FALSE(fs::exists(marker));
    ::unsetenv("BIOS_MODULE_TEST_MARKER");
    psx_bios_module_set_known_images_for_test(nullptr, 0);
}

TEST(BiosModuleAcquire, ACachedModuleIsLoadedOnceAndThenServedFromTheRegistry) {
    Root root;
    std::string a = image('\x66');
    force_crc(a, 0x12345678u); // the CRC-32 the stand-in module's image states
    ASSERT_EQ(crc_of(a), 0x12345678u);
    const PsxBiosKnownImage rows[] = {{"TESTA", "Test A", crc_of(a), 0x80000u}};
    psx_bios_module_set_known_images_for_test(rows, 1);
    spit(root.dir() / "a.bin", a);
    const fs::path m = root.cache_path("TESTA", crc_of(a));
    fs::create_directories(m.parent_path());
    fs::copy_file(BIOS_MODULE_COMPLETE, m);
    write_sidecar(m);
    EXPECT_EQ(psx_bios_module_is_cached((root.dir() / "a.bin").c_str(), root.dir().c_str()), 1);
    char err[256] = {};
    const PsxBiosBackend *b =
        psx_bios_module_acquire((root.dir() / "a.bin").c_str(), root.dir().c_str(), 0, err, sizeof err);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_STREQ(b->image->image_id, "STAND-IN");
    EXPECT_EQ(std::string(psx_bios_module_last_message()),
              "loaded " + m.string() + " (STAND-IN, CRC 12345678)");
    EXPECT_EQ(psx_bios_find("STAND-IN"), b);
    // The cache is not looked at again: the registered back end is the answer.
    fs::remove(m);
    EXPECT_EQ(psx_bios_module_is_cached((root.dir() / "a.bin").c_str(), root.dir().c_str()), 0);
    EXPECT_EQ(psx_bios_module_acquire((root.dir() / "a.bin").c_str(), root.dir().c_str(), 0, err, sizeof err),
              b);
    psx_bios_module_set_known_images_for_test(nullptr, 0);
}

TEST(BiosModuleAcquire, ABuilderThatFailsWritesNothingOrHangsIsReported) {
    Root root;
    const std::string a = image('\x55');
    const PsxBiosKnownImage rows[] = {{"TESTA", "Test A", crc_of(a), 0x80000u}};
    psx_bios_module_set_known_images_for_test(rows, 1);
    spit(root.dir() / "a.bin", a);
    const fs::path pid_file = root.dir() / "grandchild.pid";
    const struct {
        std::string builder;
        const char *why;
    } cases[] = {
        {"import sys\nprint('dump: ok')\nsys.exit(0)\n", "builder reported success but wrote no module"},
        {"import sys\nsys.exit(3)\n", "bios_module_build.py exited 3 (see log above)"},
        {"import subprocess, time\np = subprocess.Popen(['sleep', '60'])\nopen('" + pid_file.string() +
             "', 'w').write(str(p.pid))\ntime.sleep(60)\n",
         "bios_module_build.py timed out after 2 s"},
    };
    ::setenv("PSX_BIOS_MODULE_BUILD_TIMEOUT_S", "2", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        root.toolchain(c.builder);
        char err[256] = {};
        EXPECT_EQ(
            psx_bios_module_acquire((root.dir() / "a.bin").c_str(), root.dir().c_str(), 1, err, sizeof err),
            nullptr);
        EXPECT_STREQ(err, c.why);
    }
    ::unsetenv("PSX_BIOS_MODULE_BUILD_TIMEOUT_S");

    // The builder's arguments, one by one: a path with blanks and quotes stays one argument, and
    // the compiler compiler.txt names (trailing blanks and line ends cut) comes last.
    const fs::path odd = root.dir() / "a \"b\" 'c'.bin", args_file = root.dir() / "args.txt";
    spit(odd, a);
    const fs::path gxx = root.dir() / "my g++";
    spit(gxx, "");
    root.toolchain("import sys\nopen('" + args_file.string() + "', 'w').write('\\n'.join(sys.argv[1:]))\n");
    spit(root.dir() / "overlay_toolchain" / "compiler.txt", gxx.string() + "  \r\nsecond line\n");
    char err[256] = {};
    EXPECT_EQ(psx_bios_module_acquire(odd.c_str(), root.dir().c_str(), 1, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "builder reported success but wrote no module");
    const fs::path tc = root.dir() / "overlay_toolchain";
    EXPECT_EQ(slurp(args_file), "--dump\n" + odd.string() + "\n--toolchain\n" + tc.string() +
                                    "\n--stem\nTESTA\n--out\n" + root.cache_path("TESTA", crc_of(a)) +
                                    "\n--flavor\n0\n--arch-abi\nlinux-x64\n--compiler\ngcc\n--gcc\n" +
                                    gxx.string());

    // Paths that fit the cache but not, all together, the builder's command.
    fs::path deep = root.dir();
    for (int i = 0; i < 5; ++i)
        deep /= std::string(250, 'd');
    fs::path deep_bios = deep;
    for (int i = 0; i < 4; ++i)
        deep_bios /= std::string(250, 'b');
    deep_bios /= "a.bin";
    spit(deep_bios, a);
    spit(deep / "overlay_toolchain" / "bios_module_build.py", "import sys\nsys.exit(0)\n");
    spit(deep / "overlay_toolchain" / "velkaroth-bios", "");
    EXPECT_EQ(psx_bios_module_acquire(deep_bios.c_str(), deep.c_str(), 1, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "build command too long");

    // The whole group was ended: the builder's own child too.
    const u64 grandchild = std::strtoull(slurp(pid_file).c_str(), nullptr, 10);
    ASSERT_NE(grandchild, 0u);
    for (int i = 0; i < 200 && Velkaroth::platform::process_running(grandchild); ++i)
        usleep(10000); // reaped by whoever adopted it
    EXPECT_FALSE(Velkaroth::platform::process_running(grandchild));
    psx_bios_module_set_known_images_for_test(nullptr, 0);
}
