// The automatic compiler over small fake children: which of their lines count, the time limit,
// the child's environment, failure accounting; the backend table; where the worker puts the store
// and which command it builds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "loader_fixture.h"
#include "overlay_autocompile.h"
#include "overlay_internal.h"
#include "overlays.h"
#include "platform.h"
#include "shard_builder.h"
#include "support/temp_dir.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::string status() {
    char buf[8192];
    const int n = autocompile_status_json(buf, sizeof buf);
    EXPECT_LT(n, static_cast<int>(sizeof buf));
    return buf;
}

std::string member(const std::string &json, const std::string &name) {
    const size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return "?";
    const size_t from = at + name.size() + 3;
    return json.substr(from, json.find_first_of(",}", from) - from);
}

class autocompile : public ::testing::Test {
  protected:
    void SetUp() override { autocompile_reset_for_test(); }
    void TearDown() override {
        autocompile_reset_for_test();
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_TIMEOUT_S");
    }
    // One run of a shell command to its end, frames polled as the host frame does.
    void run(const std::string &command) {
        autocompile_reset_for_test();
        autocompile_configure(command.c_str(), tmp.path().c_str());
        ASSERT_EQ(autocompile_request(), 1) << status();
        EXPECT_EQ(autocompile_request(), 0) << "a second request while one runs";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (autocompile_busy() && std::chrono::steady_clock::now() < end) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(autocompile_busy());
    }
    testsupport::TempDir tmp;
};

TEST_F(autocompile, TheStatusBeforeConfigurationIsIdleAndEmpty) {
    const std::string s = status();
    EXPECT_EQ(member(s, "state"), "\"idle\"");
    EXPECT_EQ(member(s, "configured"), "0");
    EXPECT_EQ(member(s, "publish_ready"), "0");
    EXPECT_EQ(member(s, "runs"), "0");
    char small[16];
    EXPECT_EQ(autocompile_status_json(small, sizeof small), static_cast<int>(s.size())) << "the whole length";
}

TEST_F(autocompile, OnlyWellFormedLinesCountAndAnythingMalformedFailsTheRun) {
    const std::string r = "PSX_SHARD_RESULT ok=2 failed=0 skipped=1";
    struct {
        std::string out;
        bool clean;
        const char *ok;
    } cases[] = {
        {r + " jobs=4 t_ms=12\n", true, "2"},
        {r + " and some words\n", false, "0"},
        {"note: " + r + "\n", true, "2"}, // not at the line's start: found in the tail at the end
        {"PSX_SHARD_PUBLISHED \n" + r + "\n", true, "2"},
        {"PSX_SHARD_PUBLISHED /" + std::string(767, 'a') + "\n" + r + "\n", false, "2"},
        {std::string(1023, 'x') + "\n" + r + "\n", true, "2"},
        {std::string(1024, 'x') + "\n" + r + "\n", false, "2"},
        {r, false, "2"}, // no final line feed
        {"PSX_SHARD_RESULT ok=1 failed=1 skipped=0\n", false, "1"},
    };
    for (const auto &c : cases) {
        shards::spit(tmp.path() / "out.txt", c.out);
        run("cat out.txt");
        const std::string s = status();
        EXPECT_EQ(member(s, "fails"), c.clean ? "0" : "1") << c.out.substr(0, 60) << "\n" << s.substr(0, 400);
        EXPECT_EQ(member(s, "shard_ok"), c.ok) << c.out.substr(0, 60);
        EXPECT_EQ(member(s, "last_exit"), "0");
    }
}

TEST_F(autocompile, TheTailKeepsTheLastBytesAndFailuresBackOff) {
    run("head -c 9000 /dev/zero | tr '\\0' 'y'; echo; exit 3");
    const std::string s = status();
    EXPECT_EQ(member(s, "last_exit"), "3");
    EXPECT_EQ(member(s, "consecutive_fails"), "1");
    const long retry = std::stol(member(s, "retry_ms"));
    EXPECT_GT(retry, 0);
    EXPECT_LE(retry, 1000) << "one second after the first failure";
    EXPECT_EQ(autocompile_request(), 0) << "inside the back-off";
    const std::string tail = member(s, "output_tail");
    EXPECT_EQ(tail, "\"" + std::string(899, 'y') + "\\n\"") << "the status shows the last 900 bytes";
}

TEST_F(autocompile, RepeatedFailuresWarnOnceBackOffToFiveMinutesAndACleanRunForgetsThem) {
    autocompile_configure("echo broken; exit 1", tmp.path().c_str());
    std::string printed;
    for (int i = 1; i <= 10; ++i) {
        autocompile_skip_backoff_for_test();
        testing::internal::CaptureStdout();
        ASSERT_EQ(autocompile_request(), 1);
        while (autocompile_busy()) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        printed += testing::internal::GetCapturedStdout();
        const long retry = std::stol(member(status(), "retry_ms"));
        const long want = std::min(1000L << (i - 1), 300000L);
        EXPECT_TRUE(retry > want - 1000 && retry <= want) << i << " failures: " << retry;
        EXPECT_EQ(std::string(autocompile_degraded_reason()).empty(), i < 3) << i;
    }
    size_t warnings = 0;
    for (size_t at = 0;
         (at = printed.find("WARNING: overlay autocompile has failed", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_NE(printed.find("has failed 3 consecutive runs (last exit 1).\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  Last compiler output:\nbroken\n"), std::string::npos) << printed;
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", tmp.path().c_str());
    autocompile_skip_backoff_for_test();
    ASSERT_EQ(autocompile_request(), 1);
    while (autocompile_busy()) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string s = status();
    EXPECT_EQ(member(s, "consecutive_fails"), "0");
    EXPECT_EQ(member(s, "retry_ms"), "0");
    EXPECT_STREQ(autocompile_degraded_reason(), "") << "the failures' reason goes with them";
}

class autocompile_timeout : public autocompile {};

TEST_F(autocompile_timeout, AHungChildAndWhatItStartedAreEndedAtTheLimit) {
    setenv("PSX_OVERLAY_AUTOCOMPILE_TIMEOUT_S", "1", 1);
    const fs::path pid = tmp.path() / "grandchild.pid";
    const auto t0 = std::chrono::steady_clock::now();
    run("sleep 3600 & echo $! > " + pid.string() + "; sleep 3600");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    const std::string s = status();
    EXPECT_EQ(member(s, "state"), "\"idle\"");
    EXPECT_EQ(member(s, "last_exit"), "-1");
    EXPECT_EQ(member(s, "fails"), "1");
    EXPECT_NE(s.find("[autocompile: killed after 1 s]"), std::string::npos) << s;
    const long grandchild = std::stol(shards::slurp(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Velkaroth::platform::process_running(static_cast<u64>(grandchild)) &&
                 ::kill(static_cast<pid_t>(grandchild), 0) == 0)
        << "the whole group is ended";
}

TEST_F(autocompile, ShutdownEndsARunningChild) {
    autocompile_configure("sleep 3600", tmp.path().c_str());
    ASSERT_EQ(autocompile_request(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    autocompile_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(autocompile_busy());
}

TEST_F(autocompile, TheChildGetsItsVariablesAndOursStayAsTheyWere) {
    std::vector<std::string> before;
    for (char **e = environ; *e; ++e)
        before.emplace_back(*e);
    autocompile_reset_for_test();
    autocompile_set_cache_paths((tmp.path() / "cache").c_str(), "/somewhere/caps.json");
    autocompile_set_child_env("SLUS", "cg18_1bf58ed4_gc00000000_f0");
    autocompile_configure_argv({"/bin/sh", "-c",
                                "env | grep -E '^(PSX_OVERLAY_|TMPDIR=|TEMP=|TMP=)' | sort; echo "
                                "'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'"},
                               tmp.path().c_str());
    ASSERT_EQ(autocompile_request(), 1);
    while (autocompile_busy()) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::string> after;
    for (char **e = environ; *e; ++e)
        after.emplace_back(*e);
    EXPECT_EQ(before, after);
    char buf[8192];
    autocompile_status_json(buf, sizeof buf);
    const std::string s = buf;
    for (const char *v :
         {"PSX_OVERLAY_CAPTURES=/somewhere/caps.json", "PSX_OVERLAY_LIVE_AUTOCOMPILE=1",
          "PSX_OVERLAY_TAG_DIR=cg18_1bf58ed4_gc00000000_f0", "PSX_OVERLAY_GAME_ID=SLUS", "TMPDIR="})
        EXPECT_NE(s.find(v), std::string::npos) << v << "\n" << s;
    EXPECT_TRUE(fs::is_directory(tmp.path() / "cache" / "tmp"));
    EXPECT_EQ(member(s, "fails"), "0");
}

// Three shards announced at once by a child that has already ended: each is loaded only after the
// one before it was handed to the game, and the game takes one a frame.
class autocompile_publish : public ovltest::Loader {
  protected:
    void TearDown() override {
        autocompile_reset_for_test();
        ovltest::Loader::TearDown();
    }
    u32 count(const char *name) {
        char buf[8192];
        autocompile_status_json(buf, sizeof buf);
        return static_cast<u32>(std::stoul(member(buf, name)));
    }
    // Until the prepare thread has gone as far as it may without a commit.
    void settle(u32 prepared) {
        for (int i = 0;
             i < 1000 && (count("publish_prepare_count") < prepared || count("publish_ready") == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room to run ahead, were it let
    }
};

TEST_F(autocompile_publish, OneShardWaitsForItsCommitAndTheGameTakesOneAFrame) {
    init();
    const fs::path so = shards::compile(ovltest::twin_source());
    std::string out;
    for (const char *base : {"000a0000_00000001", "000a0000_00000002", "000a0000_00000003"})
        out += "PSX_SHARD_PUBLISHED " + shards::install(so, tag(), base, place_routine()).string() + "\n";
    shards::spit(tmp.path() / "out.txt", out + "PSX_SHARD_RESULT ok=3 failed=0 skipped=0\n");
    autocompile_reset_for_test();
    autocompile_configure("cat out.txt", tmp.path().c_str());
    ASSERT_EQ(autocompile_request(), 1);
    for (u32 n = 1; n <= 3; ++n) {
        settle(n);
        EXPECT_EQ(count("publish_prepare_count"), n) << "the next is not loaded before this one's commit";
        EXPECT_EQ(count("publish_ready"), 1u);
        const u32 rescans = count("rescans");
        autocompile_poll_main();
        // The last frame's commit leaves nothing queued: the run ends there, with its rescan.
        EXPECT_EQ(count("rescans"), rescans + (n < 3 ? 1 : 2)) << "one commit in frame " << n;
    }
    EXPECT_FALSE(autocompile_busy());
    EXPECT_EQ(count("publish_prepare_fail"), 0u) << last();
    EXPECT_EQ(count("fails"), 0u);
}

TEST(backend, TheTableAndTheEnvironmentOverride) {
    unsetenv("PSX_OVERLAY_BACKEND");
    struct {
        const char *config, *env;
        int gcc, want;
    } cases[] = {{nullptr, nullptr, 1, 1}, {nullptr, nullptr, 0, 3}, {"auto", nullptr, 0, 3},
                 {"gcc", nullptr, 0, 1},   {"tcc", nullptr, 1, 3},   {"auto-no-gcc", nullptr, 1, 3},
                 {"tcc", "gcc", 0, 1},     {"gcc", "banana", 1, 1},  {"gcc", "auto", 0, 3}};
    for (const auto &c : cases) {
        if (c.env)
            setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.config, c.gcc), c.want)
            << (c.config ? c.config : "-") << " " << (c.env ? c.env : "-") << " " << c.gcc;
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(7), "auto");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(code_provider_active()->name, "gcc");
}

class worker : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const char *v :
             {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD"})
            unsetenv(v);
    }
    testsupport::TempDir tmp;
};

TEST_F(worker, TheStoreLiesWhereTheEnvironmentOrASettingsFileSays) {
    const fs::path g = tmp.path() / "game", e = tmp.path() / "bin" / "exe";
    fs::create_directories(g);
    fs::create_directories(e);
    OverlayWorkerInputs in;
    in.game_dir = g;
    in.game_id = "SLUS";
    struct {
        const char *env_caps, *env_root, *exe_settings;
        fs::path want;
    } cases[] = {
        {nullptr, nullptr, nullptr, e / "overlay_captures.json"},
        {"rel/caps.json", nullptr, nullptr, g / "rel/caps.json"},
        {nullptr, nullptr, "PSX_OVERLAY_CAPTURES = 'my caps.json'\n", e / "my caps.json"},
        {nullptr, nullptr, "# PSX_OVERLAY_CAPTURES=no.json\n", e / "overlay_captures.json"},
        {nullptr, nullptr, "PSX_OVERLAY_CAPTURES=x\n", e / "x"},
        {nullptr, "/roots", nullptr, fs::path("/roots/SLUS/overlay_captures.json")},
    };
    for (const auto &c : cases) {
        TearDown();
        if (c.env_caps) setenv("PSX_OVERLAY_CAPTURES", c.env_caps, 1);
        if (c.env_root) setenv("PSX_OVERLAY_CAPTURE_ROOT", c.env_root, 1);
        fs::remove(e / ".velkaroth.env");
        if (c.exe_settings) shards::spit(e / ".velkaroth.env", c.exe_settings);
        EXPECT_EQ(overlay_capture_store_path(in, e), c.want) << (c.exe_settings ? c.exe_settings : "");
    }
}

TEST_F(worker, TheBuiltCommandNamesTheToolchainBesideTheProgram) {
    const fs::path e = tmp.path();
    fs::create_directory_symlink(PSX_OVERLAY_TOOLCHAIN, e / "overlay_toolchain");
    OverlayWorkerInputs in;
    in.game_config = e / "game.toml";
    const auto has = [](const std::vector<std::string> &a, const char *s) {
        return std::find(a.begin(), a.end(), s) != a.end();
    };
    OverlayCompilePlan p = overlay_compile_plan(in, e, e / "caps.json", e / "cache", false);
    ASSERT_FALSE(p.argv.empty());
    EXPECT_EQ(fs::path(p.argv[1]).filename(), "compile_overlays.py");
    EXPECT_TRUE(has(p.argv, "--captures") && has(p.argv, (e / "caps.json").c_str()));
    EXPECT_FALSE(has(p.argv, "--cps"));
    EXPECT_FALSE(has(p.argv, "--gcc")) << "no compiler file named one";
    EXPECT_TRUE(overlay_compile_plan(in, e, e / "caps.json", e / "cache", true).argv.size() ==
                p.argv.size() + 1);

    // A toolchain of our own to change: compiler.txt, and a header naming another generator.
    const fs::path own = tmp.path() / "own";
    fs::create_directories(own / "bin");
    fs::remove(e / "overlay_toolchain");
    fs::copy(PSX_OVERLAY_TOOLCHAIN, own / "overlay_toolchain", fs::copy_options::recursive);
    const fs::path tc = own / "overlay_toolchain";
    shards::spit(tc / "compiler.txt", (own / "missing-g++").string() + "  \r\n");
    EXPECT_FALSE(has(overlay_compile_plan(in, own, e / "caps.json", e / "cache", false).argv, "--gcc"))
        << "a compiler file naming a missing file leaves gcc to PATH";
    shards::spit(own / "bin" / "g++", "#!/bin/sh\n");
    fs::permissions(own / "bin" / "g++", fs::perms::owner_all);
    shards::spit(tc / "compiler.txt", (own / "bin" / "g++").string() + "\n");
    p = overlay_compile_plan(in, own, e / "caps.json", e / "cache", false);
    const auto gcc = std::find(p.argv.begin(), p.argv.end(), "--gcc");
    ASSERT_NE(gcc, p.argv.end());
    EXPECT_EQ(gcc[1], (own / "bin" / "g++").string());
    shards::spit(tc / "include" / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n");
    setenv("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "0", 1);
    EXPECT_TRUE(overlay_compile_plan(in, own, e / "caps.json", e / "cache", false).argv.empty())
        << "\"0\" still checks the stale toolchain";
    setenv("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "1", 1);
    EXPECT_FALSE(overlay_compile_plan(in, own, e / "caps.json", e / "cache", false).argv.empty());
    unsetenv("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN");
    autocompile_toolchain_recheck_for_test();

    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "echo hi", 1);
    p = overlay_compile_plan(in, e, e / "caps.json", e / "cache", false);
    EXPECT_TRUE(p.argv.empty());
    EXPECT_EQ(p.shell_command, "echo hi");
}

} // namespace
