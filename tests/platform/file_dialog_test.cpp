// The file-dialog layer against fake zenity and kdialog programs that record the arguments they
// were given and answer as a script says: every part of the request arrives as its own argument,
// and only an exit of 0 with an existing path is a pick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "file_dialog.h"

namespace fs = std::filesystem;
using namespace Velkaroth::platform;

namespace {

// Checks how a file request is turned into a command line and how the program's answer is turned
// back into a path. SetUp points PATH at a private bin_ folder, so the dialog programs that can be
// found are the scripts a test installs there. Such a script stores its arguments in a record
// file, prints the answer taken from the environment and exits with the chosen code; recorded()
// then reads the arguments back. Programs and environment variables have to be in place before
// pick_open_file runs.
class FileDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "file_dialog_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        bin_ = dir_ / "bin";
        fs::create_directories(bin_);
        picked_ = dir_ / "My Disc (1).cue";
        std::ofstream(picked_) << "FILE";
        const char *path = std::getenv("PATH");
        // The text is copied at once because the pointer from getenv may no longer hold after
        // setenv changes the same variable.
        old_path_ = path ? path : "";
        setenv("PATH", bin_.c_str(), 1);
        setenv("FAKE_DIALOG_RECORD", (dir_ / "argv").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("FAKE_DIALOG_RECORD");
        unsetenv("FAKE_DIALOG_ANSWER");
        unsetenv("FAKE_DIALOG_EXIT");
        fs::remove_all(dir_);
    }
    // A dialog program that writes each argument NUL-terminated, prints the answer and exits.
    void install(const char *name) {
        const fs::path p = bin_ / name;
        // The script names /bin/sh by its full path and otherwise uses what common shells have
        // built in, since PATH leads to nothing but bin_. The stream is a temporary and closes at
        // the end of this statement, so the script is complete before it is run.
        std::ofstream(p) << "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$FAKE_DIALOG_RECORD\"\n"
                            "[ -n \"$FAKE_DIALOG_ANSWER\" ] && printf '%s\\n' \"$FAKE_DIALOG_ANSWER\"\n"
                            "exit ${FAKE_DIALOG_EXIT:-0}\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    std::vector<std::string> recorded() const {
        std::ifstream in(dir_ / "argv", std::ios::binary);
        std::vector<std::string> args;
        std::string a;
        // Splitting at NUL keeps spaces and newlines inside an argument, which the kdialog filter
        // needs. A missing record gives an empty list.
        while (std::getline(in, a, '\0'))
            args.push_back(a);
        return args;
    }
    static FileDialogRequest request() {
        // The title is full of characters a shell would act on. It has to arrive unchanged as one
        // argument, which it would not if the command went through a shell.
        return {"Choose; rm -rf ~ $(x)",
                {{"Disc images", {"*.cue", "*.chd"}}, {"All files", {"*"}}},
                "old disc.cue"};
    }

    fs::path dir_, bin_, picked_;
    std::string old_path_;
};

TEST_F(FileDialog, ZenityGetsEachPartAsItsOwnArgument) {
    install("zenity");
    // With both programs installed, the recorded arguments show that zenity is preferred.
    install("kdialog");
    setenv("FAKE_DIALOG_ANSWER", picked_.c_str(), 1);
    const auto got = pick_open_file(request());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, picked_);
    const std::vector<std::string> want = {
        "--file-selection", "--title=Choose; rm -rf ~ $(x)", "--filename=old disc.cue",
        "--file-filter=Disc images | *.cue *.chd", "--file-filter=All files | *"};
    EXPECT_EQ(recorded(), want);
}

TEST_F(FileDialog, KdialogWhenThereIsNoZenity) {
    install("kdialog");
    setenv("FAKE_DIALOG_ANSWER", picked_.c_str(), 1);
    const auto got = pick_open_file(request());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, picked_);
    // All filters share one argument here, joined by a newline, with the patterns before the name;
    // zenity gets one argument per filter with the name first.
    const std::vector<std::string> want = {"--title", "Choose; rm -rf ~ $(x)", "--getopenfilename",
                                           "old disc.cue", "*.cue *.chd|Disc images\n*|All files"};
    EXPECT_EQ(recorded(), want);
}

TEST_F(FileDialog, AnythingButAnExistingPathWithExitZeroIsACancel) {
    install("zenity");
    struct Case {
        const char *what;
        std::string answer;
        const char *exit_code;
    } cases[] = {{"empty output", "", "0"},
                 {"non-zero exit", picked_.string(), "1"},
                 {"a path that is not there", (dir_ / "missing.cue").string(), "0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("FAKE_DIALOG_ANSWER", c.answer.c_str(), 1);
        setenv("FAKE_DIALOG_EXIT", c.exit_code, 1);
        EXPECT_FALSE(pick_open_file(request()).has_value());
    }
}

TEST_F(FileDialog, NeitherProgramSaysSoAndCancels) {
    ::testing::internal::CaptureStderr();
    // Nothing was installed, so bin_ is empty and the search through PATH finds neither program.
    const auto got = pick_open_file(request());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(err, "velkaroth: no file dialog is available (install zenity or kdialog)\n");
}

} // namespace
