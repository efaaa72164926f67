// A project tree in a temporary folder for the code-generation host's tests: the marker, the fake
// generator as the project's generator script, and (when asked) complete generated sources. The
// host's environment is pinned to the fixture: its root variable, TMPDIR and HOME point inside,
// the working folder is a folder of its own, and every toolchain variable is cleared.
#ifndef PSX_TESTS_CODEGEN_HOST_FIXTURE_H
#define PSX_TESTS_CODEGEN_HOST_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codegen_host.h"
#include "host_internal.h"

namespace fs = std::filesystem;

inline void put_file(const fs::path &p, const std::string &text, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

inline std::string read_text(const fs::path &p) {
    std::string out;
    if (FILE *f = std::fopen(p.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

class CodegenHostTest : public ::testing::Test {
  protected:
    fs::path dir_, root_, cwd_, tmp_;
    std::string old_cwd_;
    std::map<std::string, std::string> saved_;

    void set_env(const char *name, const std::string &value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset_env(const char *name) {
        remember(name);
        ::unsetenv(name);
    }

    void SetUp() override {
        char tmpl[] = "/tmp/psx-test-codegen-host-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = dir_ / "proj";
        cwd_ = dir_ / "cwd";
        tmp_ = dir_ / "tmp";
        fs::create_directories(cwd_);
        fs::create_directories(tmp_);
        old_cwd_ = fs::current_path().string();
        fs::current_path(cwd_);
        make_tree(root_, true);
        set_env("ZARKHOLDMORVEK_PROJECT_ROOT", root_.string());
        set_env("TMPDIR", tmp_.string());
        set_env("HOME", (dir_ / "home").string());
        set_env("ZELQUOR_PYTHON", PSX_TEST_PYTHON);
        for (const char *v :
             {"ZARKHOLDMORVEK_FORCE_SETUP", "ZARKHOLDMORVEK_BUILD_DIR", "XDG_DATA_HOME", "LOCALAPPDATA",
              "ZELQUOR_TOOLCHAIN_CACHE", "ZELQUOR_DATA_HOME", "ZELQUOR_TOOLCHAIN_DIR",
              "VELKAROTH_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QZB_TOOLCHAIN_DIR", "CMAKE", "PYTHON",
              "ZELQUOR_TOOLCHAIN_MIN_VERSION", "FAKE_CLI_EXIT", "FAKE_CLI_LINES", "FAKE_CLI_ARGS",
              "FAKE_CLI_SLEEP", "VELKAROTH_CODEGEN_TIMEOUT_S", "ZELQUOR_TOOLCHAIN_SKIP_UPDATE"})
            unset_env(v);
        Velkaroth::codegen_host::reset_for_test();
    }

    void TearDown() override {
        Velkaroth::codegen_host::reset_for_test();
        fs::current_path(old_cwd_);
        for (const auto &[k, v] : saved_) {
            if (v == "\x01")
                ::unsetenv(k.c_str());
            else
                ::setenv(k.c_str(), v.c_str(), 1);
        }
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // A project tree: the marker, the generator script, and complete sources when asked.
    static void make_tree(const fs::path &root, bool complete, const std::string &toml = "[game]\n") {
        put_file(root / "game.toml", toml);
        put_file(root / "velkaroth/velkaroth_cli.py", read_text(PSX_TEST_FAKE_CLI), 0755);
        if (!complete) return;
        put_file(root / "generated/ZKH1.EXE_dispatch.c", "/* game */\n");
        put_file(root / "velkaroth/generated/OpenBIOS_full.c", "/* bios */\n");
        put_file(root / "velkaroth/generated/OpenBIOS_dispatch.c",
                 "int x;\nvoid *OpenBIOS_psx_bios_backend;\n");
    }

    // Apply over a fresh record as start-up fills it (setup_required preset to 0).
    MorvekLauncherCGameInfo apply() {
        MorvekLauncherCGameInfo info{};
        psx_game_codegen_setup_apply(&info);
        return info;
    }

  private:
    void remember(const char *name) {
        if (saved_.count(name)) return;
        const char *v = std::getenv(name);
        saved_[name] = v ? v : "\x01";
    }
};

#endif
