// The file helpers: capped whole-file reads of regular files only, durable replacement that
// leaves protected targets alone, including what is left on disk when a step fails, and the
// clean-up of temporaries that ended runs left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "support/ended_process.h"
#include "support/watchdog.h"

namespace fs = std::filesystem;
using Velkaroth::platform::durable_temp_path;
using Velkaroth::platform::DurableWriteOptions;
using Velkaroth::platform::file_replaceable;
using Velkaroth::platform::FileStep;
using Velkaroth::platform::read_file_head;
using Velkaroth::platform::read_whole_file;
using Velkaroth::platform::ReadStatus;
using Velkaroth::platform::remove_stale_temporaries;
using Velkaroth::platform::set_file_fault_hook;
using Velkaroth::platform::TempForm;
using Velkaroth::platform::write_file_durable;

namespace {

// Tests reading and durable writing of files on a fresh temporary folder per test. Most tests are
// tables: the inputs are prepared with put(), the call is made, and its result, message and status
// are compared along with what is really on disk, seen through slurp(), names() and mode_of().
// These helpers use plain library calls, so they do not lean on the functions under test. Failures
// in the middle of a write come from a process-wide hook, which a test sets just before the call
// and has to remove itself.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "files_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // The hook is not touched here, so a test that installs one must take it out before it ends. A
    // file with mode 0 is no obstacle, since deleting needs write permission on the folder, not on
    // the file.
    void TearDown() override { fs::remove_all(dir_); }

    // The name may contain a subfolder, as in "pack/own.png", but that folder has to exist already
    // because ofstream makes none. The stream closes at the end of its statement, so the contents
    // can be read as soon as this returns.
    fs::path put(const char *name, const std::string &text) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Reads in binary and keeps NUL bytes. A file that cannot be opened gives an empty string, the
    // same as an empty file, so expect non-empty text where existence matters.
    static std::string slurp(const fs::path &p) {
        std::string s;
        if (FILE *f = std::fopen(p.c_str(), "rb")) {
            char buf[256];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                s.append(buf, n);
            std::fclose(f);
        }
        return s;
    }
    // Directory order is unspecified, so the names are sorted to make whole lists comparable.
    // Hidden names and dangling links are listed too, which is what lets a forgotten temporary
    // show up.
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto &e : fs::directory_iterator(dir_))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    static unsigned mode_of(const fs::path &p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        // The mask drops the file type bits, so a regular file with mode 0640 compares equal to
        // 0640.
        return st.st_mode & 07777;
    }

    fs::path dir_;
};

TEST_F(Files, ReadHonoursTheCap) {
    const auto path = put("data.bin", std::string("abc\0def", 7));
    // The file holds 7 bytes. A cap of 7 still passes, since the limit is inclusive, while 6 and 0
    // are refused.
    const struct {
        uint64_t cap;
        bool ok;
    } cases[] = {{7, true}, {1 << 20, true}, {6, false}, {0, false}};
    for (const auto &c : cases) {
        std::vector<uint8_t> out{9};
        std::string err;
        // The status starts at a value that neither outcome expects, so the comparison passes only
        // if the reader has set it.
        ReadStatus status = ReadStatus::not_found;
        EXPECT_EQ(read_whole_file(path, c.cap, out, err, &status), c.ok) << c.cap;
        EXPECT_EQ(status, c.ok ? ReadStatus::ok : ReadStatus::read_failed) << c.cap;
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), std::string("abc\0def", 7));
        } else {
            EXPECT_EQ(out, std::vector<uint8_t>{9}) << "out untouched on failure";
            EXPECT_EQ(err, "\"" + path.string() + "\" is 7 bytes, more than the limit of " +
                               std::to_string(c.cap));
        }
    }
}

// Files whose size is not known up front are held to the cap while reading.
TEST_F(Files, ReadCapsFilesWithoutASize) {
    if (!fs::exists("/proc/self/maps")) GTEST_SKIP() << "no /proc";
    std::vector<uint8_t> out;
    std::string err;
    // Files under /proc report a size of 0, so a check of the size alone would let this one
    // through. The limit of 16 has to be noticed from the bytes that arrive, which is also why the
    // message is searched for the limit and not compared with a byte count.
    EXPECT_FALSE(read_whole_file("/proc/self/maps", 16, out, err));
    EXPECT_NE(err.find("more than the limit of 16"), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
}

TEST_F(Files, ReadFailuresNameThePath) {
    const struct {
        fs::path path;
        std::string prefix;
        ReadStatus status;
    } cases[] = {
        {dir_ / "missing", "cannot open \"" + (dir_ / "missing").string() + "\": ", ReadStatus::not_found},
        {dir_, "cannot read \"" + dir_.string() + "\": ", ReadStatus::open_failed},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        std::string err;
        ReadStatus status = ReadStatus::ok;
        EXPECT_FALSE(read_whole_file(c.path, 1 << 20, out, err, &status));
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the message is the system's own text and is left open.
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        EXPECT_EQ(status, c.status) << err;
    }
}

// Only a regular file is read: a FIFO without a writer, a folder and a device are refused at once
// by both readers, with one message, and nothing is read from them.
TEST_F(Files, ReadersTakeRegularFilesOnly) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(dir_ / "folder");
    const struct {
        const char *name;
        fs::path path;
    } cases[] = {{"a FIFO", fifo}, {"a folder", dir_ / "folder"}, {"a device", "/dev/zero"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An ordinary open of a FIFO for reading waits until a writer appears, and /dev/zero never
        // reaches an end. The time limit of 10 seconds covers one row, so a reader that hangs is
        // tied to the case that caused it.
        const testsupport::Watchdog dog(std::string("reading ") + c.name, std::chrono::seconds(10));
        const std::string want = "cannot read \"" + c.path.string() + "\": not a regular file";
        std::vector<uint8_t> out{9};
        std::string err;
        ReadStatus status = ReadStatus::ok;
        EXPECT_FALSE(read_whole_file(c.path, 1 << 20, out, err, &status));
        EXPECT_EQ(err, want);
        EXPECT_EQ(status, ReadStatus::open_failed);
        EXPECT_EQ(out, std::vector<uint8_t>{9}) << "out untouched";
        // The two readers treat their output differently on failure: the whole-file reader leaves
        // the 9 in place, while the head reader empties the vector and sets more to false.
        // Starting with true and a filled vector makes both changes visible.
        bool more = true;
        err.clear();
        EXPECT_EQ(read_file_head(c.path, 16, out, more, err), ReadStatus::open_failed);
        EXPECT_EQ(err, want);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(more);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A read confined to a folder follows no link below it, in any component, and takes no path out
// of it; what lies inside is read as usual, the folder itself may be reached through a link, and
// a FIFO inside is refused without waiting. Both readers, one message naming the link.
TEST_F(Files, AConfinedReadStaysInsideItsFolder) {
    const fs::path pack = dir_ / "pack", outside = dir_ / "outside";
    fs::create_directories(pack / "sub");
    fs::create_directories(outside);
    put("outside/secret.png", "outside");
    put("pack/own.png", "inside");
    put("pack/sub/deep.png", "deeper");
    fs::create_symlink(outside / "secret.png", pack / "link.png");
    fs::create_symlink(pack / "own.png", pack / "inner-link.png");
    fs::create_symlink(outside, pack / "linked");
    fs::create_symlink(pack, dir_ / "pack-link");
    ASSERT_EQ(::mkfifo((pack / "fifo.png").c_str(), 0644), 0);
    // The message names the first link met on the way, not always the last component: for
    // linked/secret.png it is "linked". The folder is always given as pack, which fits since the
    // rows that use this all read with pack as their folder.
    const auto refusal = [&](const fs::path &path, const char *link) {
        return "cannot open \"" + path.string() + "\": \"" + link +
               "\" is a symbolic link, not followed inside \"" + pack.string() + "\"";
    };
    // Joining paths with / does not resolve "..", so the reader really receives
    // pack/../outside/secret.png and has to judge it. The inner link would lead to a file inside
    // pack and is refused all the same, because links are not followed at all below the folder.
    const struct {
        const char *name;
        fs::path folder, path;
        ReadStatus status;
        std::string text; // the contents, or the message
    } cases[] = {
        {"a file inside", pack, pack / "own.png", ReadStatus::ok, "inside"},
        {"a file in a folder inside", pack, pack / "sub" / "deep.png", ReadStatus::ok, "deeper"},
        {"the folder through a link", dir_ / "pack-link", dir_ / "pack-link" / "own.png", ReadStatus::ok,
         "inside"},
        {"a link out", pack, pack / "link.png", ReadStatus::refused, refusal(pack / "link.png", "link.png")},
        {"a link to a file inside", pack, pack / "inner-link.png", ReadStatus::refused,
         refusal(pack / "inner-link.png", "inner-link.png")},
        {"a linked folder on the way", pack, pack / "linked" / "secret.png", ReadStatus::refused,
         refusal(pack / "linked" / "secret.png", "linked")},
        {"a path out", pack, pack / ".." / "outside" / "secret.png", ReadStatus::refused,
         "cannot open \"" + (pack / ".." / "outside" / "secret.png").string() + "\": it lies outside \"" +
             pack.string() + "\""},
        {"a FIFO inside", pack, pack / "fifo.png", ReadStatus::open_failed,
         "cannot read \"" + (pack / "fifo.png").string() + "\": not a regular file"},
        {"a missing file", pack, pack / "none.png", ReadStatus::not_found,
         "cannot open \"" + (pack / "none.png").string() + "\": No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::Watchdog dog(std::string("reading ") + c.name, std::chrono::seconds(10));
        std::vector<uint8_t> out;
        std::string err;
        ReadStatus status = ReadStatus::ok;
        const bool ok = read_whole_file(c.path, 1 << 20, out, err, &status, c.folder);
        EXPECT_EQ(ok, c.status == ReadStatus::ok);
        EXPECT_EQ(status, c.status);
        // The text column serves both outcomes: the contents when the read succeeds, the message
        // when it does not.
        EXPECT_EQ(ok ? std::string(out.begin(), out.end()) : err, c.text);
        bool more = false;
        err.clear();
        out.clear();
        // The cap of 16 is above the 6 bytes of "inside" and "deeper", so the head reader returns
        // whole contents and can be compared with the same column.
        EXPECT_EQ(read_file_head(c.path, 16, out, more, err, true, c.folder), c.status);
        EXPECT_EQ(c.status == ReadStatus::ok ? std::string(out.begin(), out.end()) : err, c.text);
    }
    EXPECT_TRUE(fs::is_fifo(pack / "fifo.png"));
}

TEST_F(Files, DurableWriteReplacesAndKeepsMode) {
    const auto path = dir_ / "settings.toml";
    std::string err;
    ASSERT_TRUE(write_file_durable(path, std::string_view("first version, longer\n"), err)) << err;
    EXPECT_EQ(slurp(path), "first version, longer\n");

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // The new contents are 5 bytes against 22 before. Overwriting in place without truncating
    // would leave a tail of the old text, and the NUL in the middle shows that the length is taken
    // from the span.
    const std::vector<uint8_t> bytes{'n', 'e', 'w', 0, '\n'};
    ASSERT_TRUE(write_file_durable(path, bytes, err)) << err;
    EXPECT_EQ(slurp(path), std::string("new\0\n", 5));
    // The mode set by chmod has to be carried over to the replacing file, which is a new file and
    // would otherwise get a mode of its own.
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.toml"}) << "no temporary left behind";
}

TEST_F(Files, DurableWriteNewFileFollowsUmask) {
    // The umask belongs to the whole process. It is fixed so that the result does not depend on
    // the environment, and put back before the ASSERT, which would leave the function on failure.
    // With 022, a request of 0666 gives 0644.
    const mode_t mask = ::umask(022);
    std::string err;
    const auto path = dir_ / "new.bin";
    const bool ok = write_file_durable(path, std::string_view(""), err);
    ::umask(mask);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(mode_of(path), 0644u);
}

// A failed replace leaves the folder as it was: no target, no temporary.
TEST_F(Files, DurableWriteFailuresLeaveNothingBehind) {
    fs::create_directory(dir_ / "folder");
    // The first row shows that a missing parent folder is not created; the second that a folder in
    // the target's place is refused and stays empty.
    const struct {
        fs::path path;
        std::string prefix;
    } cases[] = {
        {dir_ / "absent" / "x.bin",
         "cannot create a temporary file for \"" + (dir_ / "absent" / "x.bin").string() + "\": "},
        {dir_ / "folder", "\"" + (dir_ / "folder").string() + "\" is not a regular file"},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_FALSE(write_file_durable(c.path, std::string_view("data"), err));
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        EXPECT_EQ(names(), std::vector<std::string>{"folder"});
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(Files, HeadReadStopsAtTheCapAndSaysWhetherMoreFollows) {
    const auto path = put("head.bin", "0123456789");
    // The file has 10 bytes. A cap of 9 leaves one unread, so more is true; a cap of 10 is reached
    // exactly and more is false. With a cap of 0 nothing is returned, yet the file still has bytes
    // to report.
    const struct {
        uint64_t cap;
        std::string bytes;
        bool more;
    } cases[] = {{4, "0123", true}, {9, "012345678", true}, {10, "0123456789", false},
                 {64, "0123456789", false}, {0, "", true}};
    for (const auto &c : cases) {
        std::vector<uint8_t> out{7, 7};
        // Starting from the opposite of the expected value means that a reader which forgets to
        // set more fails in every row.
        bool more = !c.more;
        std::string err;
        EXPECT_EQ(read_file_head(path, c.cap, out, more, err), ReadStatus::ok) << c.cap << err;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.cap;
        EXPECT_EQ(more, c.more) << c.cap;
    }
}

// A missing file is told apart from one that exists but cannot be opened.
TEST_F(Files, HeadReadClassifiesOpenFailures) {
    fs::create_directory(dir_ / "folder");
    const auto locked = put("locked.bin", "secret");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Permission bits do not stop the superuser from reading, so the row for the locked file
    // expects success in that case.
    const bool root = ::geteuid() == 0; // root opens it anyway
    const struct {
        fs::path path;
        ReadStatus status;
    } cases[] = {
        {dir_ / "missing.bin", ReadStatus::not_found},
        {dir_ / "absent" / "x.bin", ReadStatus::not_found},
        {dir_ / "folder", ReadStatus::open_failed},
        {locked, root ? ReadStatus::ok : ReadStatus::open_failed},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        bool more = true;
        std::string err;
        EXPECT_EQ(read_file_head(c.path, 16, out, more, err), c.status) << c.path;
        if (c.status != ReadStatus::ok) {
            // A folder opens; it is refused as not a regular file.
            const char *verb = fs::is_directory(c.path) ? "cannot read \"" : "cannot open \"";
            EXPECT_EQ(err.rfind(verb + c.path.string() + "\": ", 0), 0u) << err;
            EXPECT_TRUE(out.empty());
        }
    }
}

// Parts are written in order; the chosen temporary names are tried until one is free, and a new
// file gets the requested mode.
TEST_F(Files, DurableWriteOfPartsWithChosenTemporaryNames) {
    const auto path = dir_ / "card.bin";
    put("card.bin.t0", "in the way");
    int next = 0;
    DurableWriteOptions opt;
    // Each call hands out the next number. card.bin.t0 is taken, so the writer asks again and gets
    // card.bin.t1, which leaves next at 2. The lambda holds a reference to next, so the counter
    // can be read and reset from outside.
    opt.temp_name = [&](const fs::path &target) { return fs::path(target.string() + ".t" + std::to_string(next++)); };
    opt.attempts = 4;
    opt.new_mode = 0600;
    const std::vector<uint8_t> a{'a', 'b'}, b{'c'};
    // The spans only point into a and b, so both vectors have to live until the last write with
    // parts. Written in order, they give "abc".
    const std::span<const uint8_t> parts[] = {a, b};
    std::string err;
    const mode_t mask = ::umask(022);
    const bool ok = write_file_durable(path, parts, opt, err);
    ::umask(mask);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(slurp(path), "abc");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(next, 2) << "the name in the way is skipped";
    EXPECT_EQ(names(), (std::vector<std::string>{"card.bin", "card.bin.t0"}));

    // Every name taken: nothing is written.
    next = 0;
    opt.attempts = 1;
    EXPECT_FALSE(write_file_durable(path, parts, opt, err));
    EXPECT_EQ(err.rfind("cannot create a temporary file for ", 0), 0u) << err;
    EXPECT_EQ(slurp(path), "abc");
}

// What the user protected stays as it is: a file without write permission, a FIFO or a folder in
// the target's place is refused before anything is made. The mode is judged, not access, so the
// refusal holds for the superuser, as the tests run in CI.
TEST_F(Files, DurableWriteLeavesProtectedTargetsAlone) {
    const auto read_only = put("card.mcd", "old card");
    const auto owner_only = put("owner.mcd", "owner's");
    // Neither 0444 nor 0400 has any of the write bits in 0222, so both count as protected, even
    // though the owner could change the mode back.
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(owner_only.c_str(), 0400), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir_ / "folder");
    const struct {
        fs::path path;
        const char *why;
    } cases[] = {{read_only, "is write-protected"},
                 {owner_only, "is write-protected"},
                 {dir_ / "fifo", "is not a regular file"},
                 {dir_ / "folder", "is not a regular file"}};
    // Taken once before the loop and compared after each row, so a temporary left by one refusal
    // is caught in that row.
    const auto before = names();
    for (const auto &c : cases) {
        const std::string want = "\"" + c.path.string() + "\" " + c.why;
        std::string err;
        EXPECT_FALSE(file_replaceable(c.path, err));
        EXPECT_EQ(err, want);
        err.clear();
        // The check and the write have to give the same message, so a caller may ask first and
        // show the same reason it would get from writing.
        EXPECT_FALSE(write_file_durable(c.path, std::string_view("new contents"), err));
        EXPECT_EQ(err, want);
        EXPECT_EQ(names(), before) << "nothing made, nothing replaced";
    }
    EXPECT_EQ(slurp(read_only), "old card");
    EXPECT_EQ(mode_of(read_only), 0444u);
    EXPECT_EQ(slurp(owner_only), "owner's");
    EXPECT_EQ(mode_of(owner_only), 0400u);
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    std::string err;
    EXPECT_TRUE(file_replaceable(dir_ / "missing", err)) << "a new file may be made";
    ASSERT_EQ(::chmod(read_only.c_str(), 0200), 0);
    EXPECT_TRUE(write_file_durable(read_only, std::string_view("new card"), err)) << "one write bit is enough";
    EXPECT_EQ(slurp(read_only), "new card");
}

// Publishing without replacing: whatever holds the name (a file, a dangling link) stays, also
// when it appears while the temporary is written; the write then counts as done and leaves no
// temporary. A failed step is named.
TEST_F(Files, DurableWriteWithoutReplacing) {
    DurableWriteOptions opt;
    opt.no_replace = true;
    bool existed = true;
    FileStep failed = FileStep::create;
    // The options keep pointers to these locals and are used for all the writes below, so both
    // variables must outlive the last call. existed starts as true here and as false further down,
    // against what each call should report.
    opt.existed = &existed;
    opt.failed_step = &failed;
    opt.new_mode = 0644;
    const std::vector<uint8_t> data{'n', 'e', 'w'};
    const std::span<const uint8_t> parts[] = {data};
    std::string err;
    ASSERT_TRUE(write_file_durable(dir_ / "fresh", parts, opt, err)) << err;
    EXPECT_FALSE(existed);
    EXPECT_EQ(slurp(dir_ / "fresh"), "new");
    put("kept", "old");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    for (const char *name : {"kept", "dangling"}) {
        existed = false;
        // The result is true although nothing was written. A caller that needs to know whether its
        // own data is in place has to look at existed.
        EXPECT_TRUE(write_file_durable(dir_ / name, parts, opt, err)) << name;
        EXPECT_TRUE(existed) << name;
    }
    EXPECT_EQ(slurp(dir_ / "kept"), "old");
    // The dangling link points here. A write that followed it would have created this file.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    // Another writer takes the name just before ours is published.
    set_file_fault_hook([](FileStep step, const fs::path &target) {
        // The hook runs just before the publishing step and is given the target's path, so the
        // rival file appears after the temporary was written. Returning 0 lets the step go on, and
        // it must then notice the taken name and keep "theirs".
        if (step == FileStep::rename) std::ofstream(target) << "theirs";
        return 0;
    });
    existed = false;
    EXPECT_TRUE(write_file_durable(dir_ / "raced", parts, opt, err));
    EXPECT_TRUE(existed);
    EXPECT_EQ(slurp(dir_ / "raced"), "theirs");
    set_file_fault_hook([](FileStep step, const fs::path &) { return step == FileStep::sync ? EIO : 0; });
    EXPECT_FALSE(write_file_durable(dir_ / "failed", parts, opt, err));
    set_file_fault_hook(nullptr);
    // The variable was initialised to create, so finding sync shows that the failing write stored
    // the step.
    EXPECT_EQ(failed, FileStep::sync);
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "fresh", "kept", "raced"})) << "no temporary left";
}

// The temporaries an ended run left: names of exactly the writer's form, for a target the caller
// owns, that are regular files and whose process no longer runs. A live writer's temporary and
// every look-alike stay.
TEST_F(Files, StaleTemporariesOfEndedRunsAreRemoved) {
    const std::string dead = std::to_string(testsupport::ended_process_id());
    const std::string me = std::to_string(::getpid());
    EXPECT_FALSE(Velkaroth::platform::process_running(std::stoull(dead)));
    EXPECT_TRUE(Velkaroth::platform::process_running(uint64_t(::getpid())));
    EXPECT_FALSE(Velkaroth::platform::process_running(0));
    // Both forms carry the target's name, the process id and a sequence number, here 42 and 7. The
    // clean-up pass reads these parts back from the names, so a change to the form has to be made
    // on both sides.
    EXPECT_EQ(durable_temp_path(dir_ / "card1.mcd", TempForm::suffixed, 42, 7), dir_ / "card1.mcd.tmp.42.7");
    EXPECT_EQ(durable_temp_path(dir_ / "card1.mcd", TempForm::hidden, 42, 7), dir_ / ".card1.mcd.42.7.tmp");

    // Each flag says which pass may delete the file, and just one row is set for each form. The
    // other rows differ from a valid name in one detail, or have a running writer or a target that
    // is not owned.
    const struct {
        std::string name;
        bool stale_suffixed, stale_hidden; // removed by the pass of that form
    } files[] = {
        {"card1.mcd", false, false},
        {"card1.mcd.tmp." + dead + ".3", true, false},
        {"card1.mcd.tmp." + me + ".4", false, false},      // its writer runs
        {"card2.mcd.tmp." + dead + ".1", false, false},    // a target the caller does not own
        {"card1.mcd.tmp." + dead, false, false},           // no sequence number
        {"card1.mcd.tmp.0" + dead + ".1", false, false},   // a leading zero is never printed
        {"card1.mcd.tmp." + dead + ".1.bak", false, false},
        {"card1.mcd.tmp." + dead + ".x", false, false},
        {"card1.mcd.tmp.-" + dead + ".1", false, false},
        {"card1.mcd." + dead + ".1", false, false},
        {".card1.mcd." + dead + ".2.tmp", false, true},
        {".card1.mcd." + me + ".2.tmp", false, false},
        {".card1.mcd." + dead + ".2.tmp.x", false, false},
        {"card1.mcd." + dead + ".2.tmp", false, false},
    };
    for (const auto &f : files)
        put(f.name.c_str(), std::string(64, 'x'));
    // The name is a perfect match with an ended process, so the file type is the one thing that
    // keeps it.
    fs::create_directory(dir_ / ("card1.mcd.tmp." + dead + ".5")); // not a file we write
    // The predicate is given the bare target name recovered from the temporary, without the
    // folder. That is why card2.mcd.tmp is kept even though its process has ended.
    const auto owned = [](std::string_view target) { return target == "card1.mcd"; };
    // Both passes work on the same folder, one after the other, so the second starts without the
    // file the first has removed.
    for (const TempForm form : {TempForm::suffixed, TempForm::hidden}) {
        std::vector<std::string> lines;
        const auto say = [&](const std::string &l) { lines.push_back(l); };
        const int removed = remove_stale_temporaries(dir_, form, owned, say);
        EXPECT_EQ(removed, 1);
        for (const auto &f : files) {
            // What the suffixed pass deleted is gone in both rounds, while the hidden temporary
            // disappears in the second. After the first round it therefore still has to exist.
            const bool gone = f.stale_suffixed || (form == TempForm::hidden && f.stale_hidden);
            EXPECT_EQ(fs::exists(dir_ / f.name), !gone) << f.name;
            // Picks the one row that this pass should have removed, and expects its line to be the
            // sole message of the pass.
            if (form == TempForm::suffixed ? f.stale_suffixed : f.stale_hidden) {
                EXPECT_EQ(lines, std::vector<std::string>{"removed \"" + (dir_ / f.name).string() +
                                                          "\", a temporary file left by process " + dead +
                                                          ", which no longer runs"});
            }
        }
    }
    EXPECT_TRUE(fs::is_directory(dir_ / ("card1.mcd.tmp." + dead + ".5")));
    // A folder that does not exist counts as nothing to clean: the result is 0, and neither
    // callback is needed.
    EXPECT_EQ(remove_stale_temporaries(dir_ / "missing", TempForm::hidden, nullptr, nullptr), 0);
}

// Tells fail_at_step which step to break, so it has to be set before the write starts.
FileStep g_fail_step;
// Returns EIO at the chosen step and 0 at the others, so the steps before it really run and leave
// something to clean up.
int fail_at_step(FileStep step, const fs::path &) { return step == g_fail_step ? EIO : 0; }

// Whichever step fails, the old file stays whole and no temporary is left.
TEST_F(Files, InjectedFailuresKeepTheOldFile) {
    const auto path = put("save.bin", "old contents");
    const struct {
        FileStep step;
        const char *prefix;
    } cases[] = {
        {FileStep::create, "cannot create a temporary file for "},
        {FileStep::write, "cannot write "},
        {FileStep::sync, "cannot sync "},
        {FileStep::close, "cannot close "},
        {FileStep::rename, "cannot replace "},
    };
    // The rows share one file without restoring it, which works because each failure must leave
    // "old contents" in place.
    for (const auto &c : cases) {
        g_fail_step = c.step;
        set_file_fault_hook(fail_at_step);
        std::string err;
        const bool ok = write_file_durable(path, std::string_view("new contents"), err);
        // Removed right after the call and before the checks, so an expectation that fails cannot
        // leave the hook active for later writes.
        set_file_fault_hook(nullptr);
        EXPECT_FALSE(ok) << c.prefix;
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        // The error number returned by the hook has to reach the message as the system's text for
        // EIO, after the prefix that names the step.
        EXPECT_NE(err.find(std::strerror(EIO)), std::string::npos) << err;
        EXPECT_EQ(slurp(path), "old contents");
        EXPECT_EQ(names(), std::vector<std::string>{"save.bin"});
    }
    std::string err;
    // The same write succeeds once the hook is gone, so the failures above came from the injected
    // errors and not from the path or the contents.
    EXPECT_TRUE(write_file_durable(path, std::string_view("new contents"), err)) << "hook removed";
    EXPECT_EQ(slurp(path), "new contents");
}

} // namespace
