// The portable toolchain: its version rule, the smoke test, the cache bases, the readiness
// callback's repair, and the rule that only folders we installed are removed.
#include "fixture.h"
#include "toolchain.h"

namespace {

using namespace Velkaroth::codegen_host;

class Toolchain : public CodegenHostTest {
  protected:
    static void make_pack(const fs::path &pack, const std::string &version, bool linker = true,
                          bool clang_ok = true) {
        put_file(pack / "bin/cmake", "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n", 0755);
        put_file(pack / "bin/clang",
                 clang_ok ? "#!/bin/sh\nexec /usr/bin/clang \"$@\"\n" : "#!/bin/sh\nexit 1\n", 0755);
        if (linker) put_file(pack / "bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755);
        if (!version.empty())
            put_file(pack / "zelquor-toolchain.json",
                     "{\n  \"version\": \"" + version + "\",\n  \"x\": 1\n}\n");
    }
    fs::path shared() const { return dir_ / "home/.local/share/zelquor/toolchains/cmake-clang-v1"; }
};

TEST_F(Toolchain, VersionRule) {
    const struct {
        const char *version, *min;
        bool pass;
    } cases[] = {
        {"1.0.13", nullptr, false},
        {"1.0.14", nullptr, true},
        {"1.0.15", nullptr, true},
        {"v1.0.14", nullptr, true},
        {"1.0", "1.0.0", false},
        {"2", "1.9.9", true},
        {"1.10", "1.9", true},
        {"", "off", true},
        {"", "NONE", true},
        {"", nullptr, false},
        {"V1.0.14-rc1", nullptr, true},
    };
    for (const auto &c : cases) {
        const fs::path pack = dir_ / "p";
        fs::remove_all(pack);
        make_pack(pack, c.version);
        if (c.min)
            set_env("ZELQUOR_TOOLCHAIN_MIN_VERSION", c.min);
        else
            unset_env("ZELQUOR_TOOLCHAIN_MIN_VERSION");
        EXPECT_EQ(pack_meets_min_version(pack.string()), c.pass)
            << c.version << " against " << (c.min ? c.min : "default");
    }
}

TEST_F(Toolchain, SmokeTestNeedsALinkerAndAWorkingCompiler) {
    make_pack(dir_ / "good", "1.0.14");
    make_pack(dir_ / "nolinker", "1.0.14", false);
    make_pack(dir_ / "badclang", "1.0.14", true, false);
    EXPECT_TRUE(toolchain_bin_is_healthy((dir_ / "good/bin").string()));
    EXPECT_FALSE(toolchain_bin_is_healthy((dir_ / "nolinker/bin").string()));
    EXPECT_FALSE(toolchain_bin_is_healthy((dir_ / "badclang/bin").string()));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the probe files are removed";
}

TEST_F(Toolchain, CacheBasesAreSearchedOnceAndThePackOneFolderDeepIsFound) {
    set_env("ZELQUOR_TOOLCHAIN_CACHE", (dir_ / "Data/zelquor/toolchains/cmake-clang-v1").string());
    set_env("XDG_DATA_HOME", (dir_ / "data").string());
    set_env("LOCALAPPDATA", (dir_ / "data").string());
    const std::vector<std::string> bases = collect_toolchain_cache_bases();
    const std::vector<std::string> want = {
        (dir_ / "Data/zelquor/toolchains/cmake-clang-v1").string(),
        (dir_ / "data/velkaroth/toolchains/cmake-clang-v1").string(),
        (dir_ / "home/.local/share/zelquor/toolchains/cmake-clang-v1").string(),
        (dir_ / "home/.local/share/velkaroth/toolchains/cmake-clang-v1").string(),
    };
    EXPECT_EQ(bases, want);
    make_pack(dir_ / "data/velkaroth/toolchains/cmake-clang-v1/offline/cmake-clang-1.0.14", "1.0.14");
    EXPECT_EQ(resolve_toolchain_bin().value_or(""),
              (dir_ / "data/velkaroth/toolchains/cmake-clang-v1/offline/cmake-clang-1.0.14/bin").string());
}

TEST_F(Toolchain, APackOthersMayWriteIsNotUsed) {
    make_pack(dir_ / "pack", "1.0.14");
    set_env("ZELQUOR_TOOLCHAIN_DIR", (dir_ / "pack").string());
    EXPECT_TRUE(resolve_toolchain_bin().has_value());
    fs::permissions(dir_ / "pack/bin", fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(resolve_toolchain_bin().has_value());
}

TEST_F(Toolchain, ReadinessActivatesForChildrenOnly) {
    make_pack(dir_ / "pack", "1.0.14");
    set_env("ZELQUOR_TOOLCHAIN_DIR", (dir_ / "pack").string());
    const std::string path_before = std::getenv("PATH");
    apply();
    EXPECT_EQ(psx_game_codegen_setup_slots()->toolchain_is_ready(), 1);
    EXPECT_EQ(std::getenv("PATH"), path_before) << "our own environment is never changed";
    const auto path = host_getenv("PATH");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->rfind((dir_ / "pack/bin").string() + ":", 0), 0u) << *path;
    EXPECT_EQ(host_getenv("ZELQUOR_TOOLCHAIN_DIR").value_or(""), (dir_ / "pack").string());
}

TEST_F(Toolchain, ABrokenLatestWeInstalledIsRemovedAndOneWeDidNotStays) {
    for (const bool owned : {true, false}) {
        make_pack(shared() / "latest", "1.0.14", true, false);
        if (owned) put_file(shared() / "latest" / kOwnedStamp, "");
        apply();
        const VelkarothCodegenSetupSlots &s = *psx_game_codegen_setup_slots();
        EXPECT_EQ(s.toolchain_is_ready(), 0) << owned;
        EXPECT_EQ(fs::exists(shared() / "latest"), !owned) << owned;
        ASSERT_NE(s.toolchain_repair_note(), nullptr);
        EXPECT_STREQ(s.toolchain_repair_note(),
                     "Removed a broken portable toolchain cache (compiler/linker failed a "
                     "smoke test). Download the latest pack to continue.");
        if (owned) {
            EXPECT_EQ(s.toolchain_is_ready(), 0) << "nothing else to find";
            EXPECT_EQ(s.toolchain_repair_note(), nullptr);
        }
        fs::remove_all(shared() / "latest");
    }
}

TEST_F(Toolchain, EnsureModeZeroWithoutAPack) {
    apply();
    char status[512] = {};
    EXPECT_EQ(
        psx_game_codegen_setup_slots()->ensure_toolchain(0, nullptr, status, sizeof status, nullptr, nullptr),
        0);
    EXPECT_STREQ(status,
                 "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                 "ZELQUOR_TOOLCHAIN_DIR.");
    EXPECT_EQ(
        psx_game_codegen_setup_slots()->ensure_toolchain(1, nullptr, status, sizeof status, nullptr, nullptr),
        0);
    EXPECT_STREQ(status, "No toolchain release host is configured.");
}

} // namespace
