// The launcher's file pickers against fake zenity and kdialog programs first on PATH that record
// their arguments and answer as told: the patterns' extension check with its warning box, each
// form's arguments, bad buffers, a pick too long for the buffer, and no dialog program at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher_platform.h"
#include "sdl_layer.h"

namespace fs = std::filesystem;

namespace {

// Runs the native file pickers against small shell scripts that pose as zenity or kdialog. The
// fixture points PATH at a folder holding nothing but the scripts a test installs, so the scripts
// decide which dialog program is found. A script writes its arguments to a file and prints the
// path given in an environment variable; tests then compare the picker's result, its buffer, the
// recorded arguments and the message boxes caught by record_box. Install the script and set the
// answer before calling a picker, and read the record before the next dialog overwrites it.
struct Box {
    int kind;
    std::string title, text;
};
// Global because the message box hook is a plain function pointer with no place for a context;
// SetUp empties it for each test.
std::vector<Box> s_boxes;

// Keeps copies of the texts, with null turned into empty, so they can be compared after the picker
// has returned.
int record_box(int kind, const char *title, const char *text, SDL_Window *) {
    s_boxes.push_back({kind, title ? title : "", text ? text : ""});
    return 1;
}

const char *const kDiscs[] = {"*.cue", "*.chd"};

class LauncherPickers : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "launcher_picker_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        bin_ = dir_ / "bin";
        fs::create_directories(bin_);
        const char *path = std::getenv("PATH");
        old_path_ = path ? path : "";
        // Replaces PATH instead of adding to it, so a real zenity or kdialog on the machine cannot
        // be started by a test.
        setenv("PATH", bin_.c_str(), 1);
        setenv("FAKE_DIALOG_RECORD", (dir_ / "argv").c_str(), 1);
        s_boxes.clear();
        psx_sdl_set_message_box_fn_for_test(record_box);
    }
    // The environment and the message box hook belong to the whole process, so whatever any test
    // here may have set is undone, even where this test did not set it.
    void TearDown() override {
        psx_sdl_set_message_box_fn_for_test(nullptr);
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("FAKE_DIALOG_RECORD");
        unsetenv("FAKE_DIALOG_ANSWER");
        unsetenv("MORVEK_UI_PICKER_SELFTEST");
        fs::remove_all(dir_);
    }
    void install(const char *name) {
        const fs::path p = bin_ / name;
        // The arguments are written with a zero byte after each, so spaces and line breaks in them
        // survive. The interpreter has an absolute path and the script uses the shell's built-in
        // commands, so it works with the reduced PATH. An empty answer prints nothing, which the
        // pickers take as a cancel.
        std::ofstream(p) << "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$FAKE_DIALOG_RECORD\"\n"
                            "[ -n \"$FAKE_DIALOG_ANSWER\" ] && printf '%s\\n' \"$FAKE_DIALOG_ANSWER\"\n"
                            "exit 0\n";
        // A new file is not executable; without this the script could not be run as a program.
        fs::permissions(p, fs::perms::owner_all);
    }
    // A file that exists, which the fake dialog answers with.
    std::string answer(const std::string &name) {
        const fs::path p = dir_ / name;
        // The file has to be there, because the open pickers treat an answer that does not exist
        // as a cancel.
        std::ofstream(p) << "x";
        setenv("FAKE_DIALOG_ANSWER", p.c_str(), 1);
        return p.string();
    }
    // Splits the record at its zero bytes and deletes it, so a later look at the file shows
    // whether another dialog ran. Gives an empty list when none did.
    std::vector<std::string> recorded() {
        std::ifstream in(dir_ / "argv", std::ios::binary);
        std::vector<std::string> args;
        for (std::string a; std::getline(in, a, '\0');)
            args.push_back(a);
        fs::remove(dir_ / "argv");
        return args;
    }
    fs::path dir_, bin_;
    std::string old_path_;
};

// Letter case does not matter and only the last extension counts: "Game.cue.bak" is refused. "*",
// "*.*" or a count of 0 let any file through. Patterns not of the form "*.ext", such as "*cue",
// match nothing. In "dir.cue/README" the dot belongs to the folder, so the file has no extension.
TEST_F(LauncherPickers, APickedFileMustMatchOneOfThePatterns) {
    install("zenity");
    const char *const any[] = {"*"};
    const char *const all[] = {"*.*", "*.cue"};
    const char *const odd[] = {"*.", "cue", "*cue"};
    struct Case {
        const char *file;
        const char *const *patterns;
        int count;
        int result;
    } cases[] = {
        {"Game (USA).CUE", kDiscs, 2, 1},
        {"Game (USA).bin", kDiscs, 2, 0},
        {"Game.cue.bak", kDiscs, 2, 0},
        {"Game.chd", kDiscs, 2, 1},
        {"README", kDiscs, 2, 0},
        {"README", any, 1, 1},
        {"README", all, 2, 1},
        {"Game.bin", all, 2, 1},
        {"Game.bin", kDiscs, 0, 1},
        {"x.cue", odd, 3, 0},
        {"dir.cue/README", kDiscs, 2, 0},
    };
    // answer() creates the file but not its folder, so the folder for the last case must exist
    // beforehand.
    fs::create_directories(dir_ / "dir.cue");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        s_boxes.clear();
        const std::string path = answer(c.file);
        // Starts with old text to prove that a refused pick empties the buffer instead of leaving
        // it as it was.
        char buf[1024] = "stale";
        EXPECT_EQ(launcher_try_pick_file("Pick a disc", c.patterns, c.count, "Discs", buf, sizeof buf),
                  c.result);
        EXPECT_EQ(std::string(buf), c.result ? path : "");
        if (c.result) {
            EXPECT_TRUE(s_boxes.empty());
        } else {
            // Fatal, because the lines below index the first box and would read past an empty
            // vector.
            ASSERT_EQ(s_boxes.size(), 1u);
            EXPECT_EQ(s_boxes[0].kind, PSX_SDL_MESSAGEBOX_WARNING);
            EXPECT_EQ(s_boxes[0].title, "Pick a disc");
            EXPECT_EQ(s_boxes[0].text,
                      "That file type is not allowed for this picker.\nPlease choose a file matching "
                      "the filter (for PlayStation discs, select the .cue sheet).");
        }
    }
    // The box takes the picker's own title without one.
    s_boxes.clear();
    answer("Game.bin");
    char buf[256];
    EXPECT_EQ(launcher_pick_file(nullptr, kDiscs, 2, nullptr, buf, sizeof buf), 0);
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_EQ(s_boxes[0].title, "Select file");
}

TEST_F(LauncherPickers, EachFormGivesItsDialogItsArguments) {
    fs::create_directories(dir_ / "start");
    const std::string folder = (dir_ / "start").string();
    const std::string file = (dir_ / "a.cue").string();
    std::ofstream(file) << "x";
    struct Case {
        const char *tool;
        // A plain function pointer, so the lambdas cannot capture the start folder and are handed
        // it as a parameter instead.
        int (*pick)(char *, size_t, const std::string &);
        const char *answer;
        std::vector<std::string> argv; // "@" stands for the start folder
    } cases[] = {
        {"zenity",
         [](char *b, size_t n, const std::string &) { return launcher_pick_rom(b, n); },
         "a.cue",
         {"--file-selection", "--title=Select game file"}},
        {"zenity",
         [](char *b, size_t n, const std::string &) { return launcher_try_pick_folder(nullptr, b, n); },
         "start",
         {"--file-selection", "--directory", "--title=Select folder"}},
        {"zenity",
         [](char *b, size_t n, const std::string &s) {
             // For zenity the start folder must end in a slash, which makes it open inside that
             // folder rather than select it by name in its parent. The kdialog form below passes
             // the folder without one.
             return launcher_try_pick_folder_in("Mods", s.c_str(), b, n);
         },
         "start",
         {"--file-selection", "--directory", "--title=Mods", "--filename=@/"}},
        {"zenity",
         [](char *b, size_t n, const std::string &) {
             return launcher_try_pick_file(nullptr, kDiscs, 2, "Discs", b, n);
         },
         "a.cue",
         {"--file-selection", "--title=Select file", "--file-filter=Discs | *.cue *.chd"}},
        {"zenity",
         [](char *b, size_t n, const std::string &) {
             // The answer new.cue is never created, since a save picker must accept a file that
             // does not exist yet. The count of 1 limits the filter to the first pattern.
             return launcher_pick_save_file(nullptr, kDiscs, 1, "Cue", b, n);
         },
         "new.cue",
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save file",
          "--file-filter=Cue | *.cue"}},
        {"kdialog",
         [](char *b, size_t n, const std::string &) { return launcher_pick_rom(b, n); },
         "a.cue",
         {"--title", "Select game file", "--getopenfilename", "."}},
        {"kdialog",
         [](char *b, size_t n, const std::string &s) {
             return launcher_try_pick_folder_in(nullptr, s.c_str(), b, n);
         },
         "start",
         {"--title", "Select folder", "--getexistingdirectory", "@"}},
        {"kdialog",
         [](char *b, size_t n, const std::string &) {
             // kdialog takes the start folder before the filter, and writes the filter as
             // patterns, a bar, then the label: the reverse of zenity's order.
             return launcher_try_pick_file("Disc", kDiscs, 2, "Discs", b, n);
         },
         "a.cue",
         {"--title", "Disc", "--getopenfilename", ".", "*.cue *.chd|Discs"}},
        {"kdialog",
         [](char *b, size_t n, const std::string &) {
             // Without patterns no filter argument is passed at all, and any name is accepted.
             return launcher_try_pick_save_file("Export", nullptr, 0, nullptr, b, n);
         },
         "new.cue",
         {"--title", "Export", "--getsavefilename", "."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.argv.back());
        // Removes the previous case's script, so that the one dialog program found is the one this
        // case is about.
        fs::remove_all(bin_);
        fs::create_directories(bin_);
        install(c.tool);
        const std::string picked = (dir_ / c.answer).string();
        // Set directly rather than through answer(), which would create the file and hide whether
        // the save forms accept a new name.
        setenv("FAKE_DIALOG_ANSWER", picked.c_str(), 1);
        char buf[1024];
        EXPECT_EQ(c.pick(buf, sizeof buf, folder), 1);
        EXPECT_EQ(std::string(buf), picked);
        std::vector<std::string> want = c.argv;
        // Puts the real folder in place of the "@", which could not be written in the table as it
        // is known only at run time.
        for (std::string &a : want)
            if (const size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, folder);
        EXPECT_EQ(recorded(), want);
    }
}

TEST_F(LauncherPickers, BadBuffersOpenNothingAndAPathTooLongIsRefused) {
    install("zenity");
    // The name alone is longer than the 16 bytes of the buffer below, so the full path cannot fit
    // wherever the temporary folder is.
    const std::string path = answer("a rather long file name for a small buffer.cue");
    // A capacity of 0 or no buffer: -1 from the "try" forms, 0 from the others, and no dialog.
    char buf[16] = "stale";
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscs, 2, nullptr, buf, 0), -1);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, nullptr, 8), -1);
    EXPECT_EQ(launcher_try_pick_folder_in(nullptr, nullptr, buf, 0), -1);
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, buf, 0), -1);
    EXPECT_EQ(launcher_pick_rom(buf, 0), 0);
    EXPECT_EQ(launcher_pick_file(nullptr, kDiscs, 2, nullptr, nullptr, 8), 0);
    EXPECT_EQ(launcher_pick_folder(nullptr, buf, 0), 0);
    EXPECT_EQ(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, buf, 0), 0);
    // With a capacity of 0 nothing may be written, not even a terminating zero, so the old text
    // must survive the calls above.
    EXPECT_STREQ(buf, "stale");
    // The script records its arguments whenever it runs, so a missing record proves that no dialog
    // was started. This has to be checked before the next call, which does open one.
    EXPECT_FALSE(fs::exists(dir_ / "argv"));

    // A path that does not fit is refused whole, with one line, told apart from a cancel.
    ::testing::internal::CaptureStderr();
    // -2 sets a path that is too long apart from a cancel, which is 0, and from a bad buffer,
    // which is -1. The buffer is emptied rather than filled with a cut-off path.
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscs, 2, nullptr, buf, sizeof buf), -2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(err.rfind("[launcher] ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_NE(err.find(path), std::string::npos);
    // The plain form folds the same refusal into 0, so its callers see no difference from a
    // cancel.
    EXPECT_EQ(launcher_pick_rom(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // A dialog that answers nothing, or a path that is not there, is a cancel.
    setenv("FAKE_DIALOG_ANSWER", "", 1);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), 0);
    setenv("FAKE_DIALOG_ANSWER", (dir_ / "gone.cue").c_str(), 1);
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscs, 2, nullptr, buf, sizeof buf), 0);
}

TEST_F(LauncherPickers, WithoutADialogProgramNothingIsAvailable) {
    // No script has been installed yet, so the folder on PATH is empty.
    EXPECT_EQ(launcher_native_file_picker_available(), 0);
    char buf[64] = "stale";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscs, 2, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), 0);
    // A missing dialog program is an ordinary result: the pickers return 0, clear the buffer and
    // print nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(launcher_file_picker_selftest(), 0) << "off without the variable";
    for (const char *off : {"", "0", "false"}) {
        setenv("MORVEK_UI_PICKER_SELFTEST", off, 1);
        EXPECT_EQ(launcher_file_picker_selftest(), 0) << off;
    }
    setenv("MORVEK_UI_PICKER_SELFTEST", "1", 1);
    ::testing::internal::CaptureStdout();
    // The return value 1 says that the self-test ran, not that a file was picked; the printed
    // result is 0 here.
    EXPECT_EQ(launcher_file_picker_selftest(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
              "[picker-selftest] builtin_fallback=yes\n");

    // Installed halfway through the test, so the checks below also show that availability is
    // looked up again and not remembered from the first call.
    install("kdialog");
    const std::string path = answer("b.cue");
    EXPECT_EQ(launcher_native_file_picker_available(), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[" + path +
                  "]\n[picker-selftest] builtin_fallback=no\n");
}

} // namespace
