// The confinement helper: which outside paths land inside their folder, and that nothing else is
// created or left behind when a path is refused or a write fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

namespace fs = std::filesystem;
using namespace Velkaroth::platform;

namespace {

// Runs the confinement helpers against a scratch tree that is built anew for each test. state_ is
// the folder that written paths have to stay in, outside_ is an empty neighbour, and two links
// under state_/screenshots lead from the first to the second. The tests pass relative paths and
// then look at the disk as well as at the result, so a stray file in outside_ fails a test even
// when the call reported a refusal. Failing steps are simulated through a process-wide hook, which
// has to be cleared before the next test writes anything.
class Confined : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "confined_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        state_ = root_ / "state";
        outside_ = root_ / "outside";
        fs::create_directories(state_ / "screenshots");
        fs::create_directories(outside_);
        std::ofstream(state_ / "screenshots" / "taken.png") << "old";
        // The link's target does not exist. A write that followed the link would create target.png
        // in outside_, and entries_outside() would then give 1 instead of 0.
        fs::create_symlink(outside_ / "target.png", state_ / "screenshots" / "link.png");
        fs::create_directory_symlink(outside_, state_ / "screenshots" / "linkdir");
    }
    void TearDown() override {
        // A test that stops early at a failed ASSERT skips its own reset of the hook, so it is
        // cleared here too. remove_all deletes the links themselves and does not walk through
        // linkdir.
        set_file_fault_hook(nullptr);
        fs::remove_all(root_);
    }
    // The empty braces make a default directory_iterator, which is the end iterator. Just the
    // direct entries are counted, without going into subfolders.
    size_t entries_outside() const { return size_t(std::distance(fs::directory_iterator(outside_), {})); }

    fs::path root_, state_, outside_;
};

TEST_F(Confined, FilesLandInsideTheirFolderAndNothingElseIsWritten) {
    // The 512 characters form one single name, longer than the 255 bytes that common file systems
    // allow for a component. The rows taken.png, link.png and linkdir rely on what SetUp placed in
    // screenshots.
    struct Case {
        std::string rel;
        bool ok;
        const char *lands; // path under state_ when ok
    } cases[] = {
        {"a.png", true, "screenshots/a.png"},
        {"sub/dir/b.png", true, "screenshots/sub/dir/b.png"},
        {"./c.png", true, "screenshots/c.png"},
        {"", false, nullptr},
        {"/etc/passwd", false, nullptr},
        {"../escape.png", false, nullptr},
        {"sub/../../escape.png", false, nullptr},
        {std::string(512, 'x'), false, nullptr},
        {"taken.png", false, nullptr},          // an existing file
        {"link.png", false, nullptr},           // a symlink last
        {"linkdir/inside.png", false, nullptr}, // a symlink on the way
        {"folder/", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rel.size() > 40 ? "(long)" : c.rel);
        fs::path out;
        std::string err;
        EXPECT_EQ(confined_create_file(state_, "screenshots", c.rel, out, err), c.ok) << err;
        if (c.ok) {
            EXPECT_EQ(out, state_ / c.lands);
            EXPECT_TRUE(fs::is_regular_file(out));
            // Creating makes an empty file at the returned path; filling it is left to the caller.
            EXPECT_EQ(fs::file_size(out), 0u);
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
    EXPECT_EQ(entries_outside(), 0u);
    EXPECT_FALSE(fs::exists(root_ / "escape.png"));
    // The trailing slash names a folder, not a file, and the refusal must come without that folder
    // being made as a side effect.
    EXPECT_FALSE(fs::exists(state_ / "screenshots" / "folder"));
    std::ifstream in(state_ / "screenshots" / "taken.png");
    std::string old;
    in >> old;
    EXPECT_EQ(old, "old");
}

TEST_F(Confined, TheFolderIsMadeOnDemandAndAWriteLeavesTheWholeFile) {
    const std::string text = "0123456789";
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    fs::path out;
    std::string err;
    // SetUp makes neither debug nor dumps, so the call has to create both levels before it can
    // write the file.
    ASSERT_TRUE(confined_write_file(state_, "debug", "dumps/one.bin", data, out, err)) << err;
    EXPECT_EQ(out, state_ / "debug" / "dumps" / "one.bin");
    EXPECT_EQ(fs::file_size(out), text.size());
}

TEST_F(Confined, AFailedWriteLeavesNoFile) {
    // The hook is asked before a step and answers with an errno value to make it fail, or with 0
    // to let it go ahead. Here creation succeeds and writing fails, so there is a file to clean
    // up.
    set_file_fault_hook([](FileStep step, const fs::path &) { return step == FileStep::write ? EIO : 0; });
    const uint8_t byte = 7;
    fs::path out;
    std::string err;
    EXPECT_FALSE(confined_write_file(state_, "screenshots", "failed.png", {&byte, 1}, out, err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(state_ / "screenshots" / "failed.png"));
    set_file_fault_hook(nullptr);
    // The check above sees just the final name. This one also catches a leftover under a longer
    // name that contains "failed", such as a temporary derived from the target.
    for (const auto &e : fs::directory_iterator(state_ / "screenshots"))
        EXPECT_EQ(e.path().filename().string().find("failed"), std::string::npos) << e.path();
}

// Inside an open folder: names of up to the file system's own limits, no way out, no link
// followed, no existing file replaced, and a failed step leaves no file.
TEST_F(Confined, WritesRelativeToAnOpenFolderStayInsideIt) {
    const int base = ::open(state_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(base, 0);
    const std::string text = "payload";
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    // 200 + 1 + 200 + 1 + 111 gives 513 bytes. Each component stays below the usual limit of 255,
    // so the path is long as a whole but valid in its parts.
    const std::string long_name =
        std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(111, 'c');
    // The explicit length 11 keeps the NUL and the text after it in the string; without it the
    // name would end at "nul". The backslash row lands in a folder named back, so a backslash
    // separates components here.
    const struct {
        std::string rel;
        const char *lands; // under state_, or null when refused
    } cases[] = {
        {"x.bin", "x.bin"},
        {"deep/er/y.bin", "deep/er/y.bin"},
        {"back\\slash.bin", "back/slash.bin"},
        {long_name, nullptr}, // set below: 512 bytes are fine here
        {"../escape.bin", nullptr},
        {"a/../../escape.bin", nullptr},
        {"/abs.bin", nullptr},
        {"C:drive.bin", nullptr},
        {std::string("nul\0cut.bin", 11), nullptr},
        {"screenshots/taken.png", nullptr},      // exists already
        {"screenshots/link.png", nullptr},       // a link as the file
        {"screenshots/linkdir/in.bin", nullptr}, // a link on the way
    };
    for (const auto &c : cases) {
        std::string err;
        const bool ok = confined_write_at(base, c.rel, data, err);
        // long_name has a null lands because its place is simply its own text under state_. It
        // therefore has to be told apart from the refused rows, which are null as well.
        const bool want = c.lands || c.rel == long_name;
        EXPECT_EQ(ok, want) << c.rel << ": " << err;
        if (want) {
            EXPECT_EQ(fs::file_size(state_ / (c.lands ? std::string(c.lands) : c.rel)), text.size()) << c.rel;
        } else {
            EXPECT_FALSE(err.empty()) << c.rel;
        }
    }
    EXPECT_EQ(long_name.size(), 513u);
    EXPECT_EQ(entries_outside(), 0u);
    EXPECT_EQ(fs::file_size(state_ / "screenshots" / "taken.png"), 3u); // "old", untouched

    std::string err;
    EXPECT_TRUE(confined_make_folder_at(base, "made/one/", err)) << err;
    EXPECT_TRUE(fs::is_directory(state_ / "made" / "one"));
    EXPECT_TRUE(confined_make_folder_at(base, "made/one", err)) << err; // already there
    EXPECT_FALSE(confined_make_folder_at(base, "screenshots/linkdir/sub", err));
    // x.bin was written by the first row of the table above, so this check depends on running
    // after that loop.
    EXPECT_FALSE(confined_make_folder_at(base, "x.bin/sub", err)); // a file on the way
    EXPECT_FALSE(confined_make_folder_at(base, "../up", err));
    EXPECT_EQ(entries_outside(), 0u);

    // Static storage lets the lambda below read the current step without capturing it.
    static int failing;
    for (const FileStep step : {FileStep::create, FileStep::write, FileStep::sync, FileStep::close}) {
        failing = int(step);
        set_file_fault_hook([](FileStep s, const fs::path &) { return int(s) == failing ? EIO : 0; });
        EXPECT_FALSE(confined_write_at(base, "faulty/z.bin", data, err)) << int(step);
        EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(state_ / "faulty" / "z.bin")) << int(step);
    }
    set_file_fault_hook(nullptr);
    // An existing file is refused, so success under the same name also shows that the four failed
    // rounds left nothing there.
    EXPECT_TRUE(confined_write_at(base, "faulty/z.bin", data, err)) << err;
    ::close(base);
}

} // namespace
