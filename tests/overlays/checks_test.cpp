// The toolchain checks: each explains in the degraded reason (first one kept) why compiling
// cannot work, and none refuses anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "overlay_internal.h"
#include "overlays.h"
#include "shard_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the checks against stub programs and headers in a temporary directory, then compares the
// return value, the degraded reason or the captured stdout. The checks hold their first reason and
// their compiler answer for the process, and PATH is process-wide too, so each test starts with a
// recheck and ends by restoring PATH and rechecking again. Within a test, another recheck is
// needed wherever a fresh answer is wanted.
class checks : public ::testing::Test {
  protected:
    void SetUp() override {
        autocompile_toolchain_recheck_for_test();
        const char *p = std::getenv("PATH");
        // An unset PATH is saved as an empty string, so TearDown leaves it set but empty.
        saved_path = p ? p : "";
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        autocompile_toolchain_recheck_for_test();
    }
    fs::path program(const fs::path &dir, const char *name) {
        fs::create_directories(dir);
        const fs::path p = dir / name;
        shards::spit(p, "#!/bin/sh\n");
        chmod(p.c_str(), 0755);
        return p;
    }
    std::string reason() const { return autocompile_degraded_reason(); }
    testsupport::TempDir tmp;
    std::string saved_path;
};

// A missing header, a missing define and a define without a value all pass. The hex, decimal and
// octal spellings are the same number, 0x1bf58ed4 = 469077716 = 03375307324; the last case is one
// less and is refused.
TEST_F(checks, TheToolchainHashAcceptsWhatItCannotReadAndNamesAStaleOne) {
    const struct {
        const char *header; // null: no header file
        int ok;
    } cases[] = {{nullptr, 1},
                 {"#define SOMETHING_ELSE 1\n", 1},
                 {"#define PSX_OVERLAY_CODEGEN_HASH\n", 1},
                 {"#define PSX_OVERLAY_CODEGEN_HASH 0x1bf58ed4\n", 1},
                 {"#define PSX_OVERLAY_CODEGEN_HASH 469077716\n", 1},
                 {"#define PSX_OVERLAY_CODEGEN_HASH 03375307324\n", 1},
                 {"#define PSX_OVERLAY_CODEGEN_HASH 0x1bf58ed3\n", 0}};
    for (const auto &c : cases) {
        autocompile_toolchain_recheck_for_test();
        // The case's index names its directory, which needs c to be a reference into the array;
        // the stale header lands in "6".
        const fs::path dir = tmp.path() / std::to_string(&c - cases);
        fs::create_directories(dir);
        if (c.header) shards::spit(dir / "overlay_codegen_hash.h", c.header);
        EXPECT_EQ(autocompile_check_toolchain_hash(dir.c_str(), 0x1bf58ed4u), c.ok)
            << (c.header ? c.header : "none");
        EXPECT_EQ(reason().empty(), c.ok == 1) << reason();
    }
    // No recheck follows the last case, so its reason still stands here.
    EXPECT_EQ(reason(),
              "stale overlay toolchain: " + (tmp.path() / "6/overlay_codegen_hash.h").string() +
                  " names codegen hash 0x1bf58ed3 but this runtime was built with 0x1bf58ed4, so compiled "
                  "shards would land in a cache directory the runtime never reads and every overlay would "
                  "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built "
                  "against (velkaroth_cli.py rebuild, or tools/release_stage.py).");
    // An empty directory or a zero hash passes, the latter even with the stale header of case 6.
    EXPECT_EQ(autocompile_check_toolchain_hash("", 0x1bf58ed4u), 1);
    EXPECT_EQ(autocompile_check_toolchain_hash((tmp.path() / "6").c_str(), 0), 1);
}

TEST_F(checks, ACompilerInAPathEntryOf480CharactersIsNotSeen) {
    fs::path deep = tmp.path();
    // Built from names of at most 60 characters, as one name of this length would exceed the usual
    // file name limit. The path ends at 480 to 482 characters: from 450, a separator and 31
    // letters give 482.
    while (deep.string().size() < 480)
        deep /= std::string(std::min<size_t>(60, 480 - deep.string().size() + 1), 'd');
    program(deep, "g++");
    // Two empty entries come before the long one, and the search must still end with no compiler.
    setenv("PATH", ("::" + deep.string()).c_str(), 1);
    EXPECT_EQ(autocompile_toolchain_available(), 0);
    autocompile_toolchain_recheck_for_test();
    const fs::path near = tmp.path() / "bin";
    program(near, "clang++");
    // The overlong entry comes first, so finding clang++ shows that the search goes on past it.
    setenv("PATH", (deep.string() + ":" + near.string()).c_str(), 1);
    EXPECT_EQ(autocompile_toolchain_available(), 1);
    setenv("PATH", deep.c_str(), 1);
    EXPECT_EQ(autocompile_toolchain_available(), 1) << "the answer is kept for the run";
}

TEST_F(checks, TheCommandsInterpreterAndPathsAreLookedFor) {
    const fs::path py = program(tmp.path() / "with space", "python3");
    fs::create_directories(tmp.path() / "work/tc/include");
    program(tmp.path() / "work/tc", "velkaroth-game");
    testing::internal::CaptureStdout();
    // Covers a quoted interpreter with a space in its path, and option values given after "=" or a
    // space, quoted or bare. The relative tc/ paths exist under work, the directory passed as
    // second argument. The script itself is never created, and no reason results.
    const std::string good = "\"" + py.string() +
                             "\" tc/compile_overlays.py --recompiler=tc/velkaroth-game "
                             "--runtime-include \"tc/include\" --compiler gcc";
    autocompile_check_command(good.c_str(), (tmp.path() / "work").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: overlay autocompile interpreter: " + py.string() + "\n");
    EXPECT_EQ(reason(), "");

    // Both options wrong: the first reason found is the one kept.
    testing::internal::CaptureStdout();
    // With nothing directly after "--recompiler=", the next word, tc/none, is taken as its value,
    // as the expected reason shows.
    const std::string bad =
        "\"" + py.string() + "\" x.py --recompiler= tc/none --runtime-include /nowhere/include";
    autocompile_check_command(bad.c_str(), (tmp.path() / "work").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string resolved = (tmp.path() / "work/tc/none").string();
    EXPECT_EQ(reason(),
              "overlay autocompile cannot start: --recompiler \"tc/none\" does not exist (resolved to \"" +
                  resolved +
                  "\"). Every compile will fail and overlay execution will stay in the "
                  "interpreter. Fix the path in [runtime] overlay_autocompile_cmd, or build the recompiler "
                  "where it points.");
    // The second fault does not replace the reason but is still printed; the search allows for
    // other output around it.
    EXPECT_NE(
        out.find(
            "velkaroth: WARNING: overlay autocompile --runtime-include \"/nowhere/include\" does not exist "
            "(resolved to \"/nowhere/include\").\n"),
        std::string::npos)
        << out;

    // Without this the recompiler's reason, being first, would hide the interpreter's. The
    // directory put in PATH is never created.
    autocompile_toolchain_recheck_for_test();
    setenv("PATH", (tmp.path() / "empty").c_str(), 1);
    testing::internal::CaptureStdout();
    autocompile_check_command("python3 tool.py", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkaroth: overlay autocompile interpreter 'python3' "
                                                      "does not resolve on PATH \xe2\x80\x94 every compile "
                                                      "run will fail.\n");
    EXPECT_EQ(reason(),
              "overlay autocompile interpreter \"python3\" does not resolve on PATH; every compile run will "
              "fail and overlay execution will stay in the interpreter.");
}

} // namespace
