// The files a player keeps beside the program, read at start-up: input.ini, keybinds.ini and
// config.ini's key map (the remembered BIOS and disc paths are read beside the program itself,
// so the program's own test covers them). Each reader is handed what is not
// a file of its kind (a FIFO, a folder, a device, a 2 MB line, bytes that are not UTF-8, absurd
// numbers) and must end at once with the built-in values, one line naming a file it refused, and
// the user's file left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "host/host_test_util.h"
#include "input.h"
#include "input_test_util.h"
#include "support/watchdog.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCross = 4;

// What lies in the file's place. refused: the reader cannot take it as a file.
struct BadFile {
    const char *what;
    bool refused;
    std::function<void(const fs::path &)> make;
};

void put(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

const BadFile kBadFiles[] = {
    {"a FIFO", true, [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"a folder", true, [](const fs::path &p) { fs::create_directory(p); }},
    {"a device", true, [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }},
    {"a 2 MB line", true, [](const fs::path &p) { put(p, std::string(2u << 20, 'x') + "\n"); }},
    {"bytes that are not UTF-8", false,
     [](const fs::path &p) { put(p, "[KeyMap]\n\xff\xfe = \xc0\x80\n[player1]\ncross = \xed\xa0\x80\n"); }},
    {"absurd numbers", false,
     [](const fs::path &p) {
         put(p, "[controller]\ndeadzone = 99999999999999999999999\n[player1]\ncross = 4294967296\n"
                "[KeyMap]\nFullscreen = 1e999\n");
     }},
};

// A reader: the file it reads in dir, and what reading it with the program beside dir does.
struct Reader {
    const char *file;
    std::function<void(const fs::path &dir)> load;
};

const Reader kReaders[] = {
    {"input.ini", [](const fs::path &dir) { input_config_load_dir(dir.string()); }},
    {"keybinds.ini", [](const fs::path &dir) { psx_keybinds_init((dir.string() + "/").c_str()); }},
    {"config.ini", [](const fs::path &dir) { host_keymap_load((dir / "config.ini").c_str()); }},
};

// What the built-in values give, to compare a run with.
struct Values {
    ControllerMap map;
    int deadzone, cross;
    std::string fullscreen_label;
    bool operator==(const Values &o) const {
        for (int i = 0; i < kControllerMapEntries; ++i)
            if (map[i].sources != o.map[i].sources) return false;
        return deadzone == o.deadzone && cross == o.cross && fullscreen_label == o.fullscreen_label;
    }
};

Values values_now() {
    host_keymap_match_event(HOST_ACTION_FULLSCREEN, 0, 0, 0); // the key map as a lookup finds it
    char label[64];
    return {controller_map, controller_deadzone, psx_keybinds_get_button(1, kCross),
            host_keymap_label(HOST_ACTION_FULLSCREEN, label, sizeof label)};
}

// The file's kind and contents, to see that the reader left it alone.
std::string fingerprint(const fs::path &p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    std::string text = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) text += ":" + host_slurp(p);
    return text;
}

TEST(UserFiles, WhatIsNoFileOfItsKindEndsAtOnceWithTheBuiltInValues) {
    InputTestState state;
    const Values builtin = values_now();
    for (const Reader &r : kReaders)
        for (const BadFile &b : kBadFiles) {
            SCOPED_TRACE(std::string(r.file) + " as " + b.what);
            InputTestState fresh;
            HostTempDir dir;
            const fs::path file = dir.path / r.file;
            b.make(file);
            const std::string before = fingerprint(file);
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            {
                testsupport::Watchdog dog(std::string("reading ") + r.file + " as " + b.what,
                                          std::chrono::seconds(20));
                r.load(dir.path);
            }
            testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(fingerprint(file), before);
            if (!b.refused) continue;
            EXPECT_TRUE(values_now() == builtin);
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(file.string()), std::string::npos) << err;
        }
}

} // namespace
