// The file picking layer on a headless Dear ImGui context, over a temporary folder: the built-in
// browser (listing, filter, confirm rules, replacement of requests) with no dialog program on PATH,
// and the desktop path through a fake zenity that records its arguments and answers as told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <imgui.h>
#include <unistd.h>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "panels.h"

namespace fs = std::filesystem;

namespace {

// Drives the picker the way a user would and checks what its callbacks received. A test files a
// request with ui_pick, fills g_picker's buffers or types into them, presses widgets through
// press, and then compares calls_, where on_done appends each result. Widgets are looked up in the
// probe's record of drawn items, so shown and rows mean something only after a frame has been
// drawn. The picker state, the environment and the probe are shared by the whole process, so SetUp
// resets them and TearDown puts the environment back.
class filepick : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "launcher_filepick.XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "F" / "sub");
        // Several tests compare whole listings built from these four files and the folder sub, so
        // an extra entry here changes their expected rows.
        for (const char *f : {"Game.cue", "Game.bin", "disc.bin", "notes.txt"})
            touch(dir_ / "F" / f);
        for (const char *v : {"PATH", "HOME", "MORVEK_APPIMAGE_PATH", "MORVEK_DISC_HINT"}) {
            const char *old = std::getenv(v);
            // The flag keeps an unset variable apart from one set to an empty string, so TearDown
            // can unset the first and restore the second.
            saved_.push_back({v, old ? old : "", old != nullptr});
        }
        // With bin as the whole PATH, a dialog program is found only when a test puts one there.
        setenv("PATH", (dir_ / "bin").c_str(), 1);
        unsetenv("MORVEK_APPIMAGE_PATH");
        unsetenv("MORVEK_DISC_HINT");
        setenv("HOME", (dir_ / "F").c_str(), 1);
        theme_ = launcher_theme_by_name("psx");
        g_th = &theme_;
        lf_probe_enable_for_test(true);
        launcher_model_init(&m_, nullptr, nullptr, "");
        g_picker = BuiltinPickerState{};
        calls_.clear();
    }
    void TearDown() override {
        // The stored on_done captures this fixture, and some tests end with a request still open.
        // Clearing the state here drops that callback before the fixture is destroyed.
        g_picker = BuiltinPickerState{};
        lf_probe_enable_for_test(false);
        for (const Saved &s : saved_)
            s.had ? setenv(s.name, s.value.c_str(), 1) : unsetenv(s.name);
        fs::remove_all(dir_);
    }
    // The temporary stream is destroyed at the end of the statement, so the file exists with its
    // one byte when this returns.
    static void touch(const fs::path &p) { std::ofstream(p) << "x"; }
    // A request whose completion records what it got ("(null)" for a cancel).
    PickRequest request(int kind, std::vector<std::string> patterns = {}, std::string start = "") {
        PickRequest r;
        r.kind = kind;
        r.patterns = std::move(patterns);
        r.start_path = std::move(start);
        // A std::string cannot be built from a null pointer, so a cancel is stored as a marker
        // text that tests can compare.
        r.on_done = [this](const char *p) { calls_.push_back(p ? p : "(null)"); };
        return r;
    }
    void frame() {
        imgui_.frame([&] { draw_builtin_rom_picker_contents(&m_, false); });
        lf_probe_frame_end();
    }
    bool shown(const std::string &id) { return lf_probe_find_for_test(id.c_str()) != nullptr; }
    // Returns false when the widget was not drawn. The first frame gives its rectangle, the second
    // lets ImGui see the mouse over it, and the last two carry the press and the release, since an
    // ImGui button normally fires on release. The rectangle is read before another frame can
    // change the probe's record.
    bool press(const std::string &id) {
        frame();
        const LfProbeItem *it = lf_probe_find_for_test(id.c_str());
        if (!it) return false;
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        return true;
    }
    // Types text at the end of the name field, one character per frame.
    void type_in_name(const char *text) {
        // The click lands in the middle of the field, and ImGui puts the caret after the last
        // character only if the text ends before that point, so this suits short names. A failed
        // ASSERT leaves this helper, not the calling test.
        ASSERT_TRUE(press("##builtin_picker_selected"));
        for (const char *c = text; *c; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            frame();
        }
    }
    std::vector<std::string> rows() { // the listing's visible labels, top to bottom
        std::vector<std::string> out;
        for (int i = 0; i < lf_probe_count_for_test(); ++i) {
            const std::string id = lf_probe_at_for_test(i)->id;
            const size_t at = id.find("##");
            // Listing rows carry their path after the marks: "[Folder] sub##/tmp/x/sub" gives
            // "[Folder] sub". "Cancel##builtin_picker" fails the slash test, and
            // "##builtin_picker_selected" has no visible label, so neither counts as a row.
            if (at != std::string::npos && at > 0 && id.compare(at, 3, "##/") == 0)
                out.push_back(id.substr(0, at));
        }
        return out;
    }
    std::string F(const char *name = nullptr) {
        return name ? (dir_ / "F" / name).string() : (dir_ / "F").string();
    }

    struct Saved {
        const char *name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
    fs::path dir_;
    // As a member it is built before SetUp and destroyed after TearDown, so the ImGui context
    // outlives every frame a test draws.
    HeadlessImGui imgui_;
    LauncherTheme theme_{};
    LauncherModel m_{};
    std::vector<std::string> calls_;
};

// An empty list accepts everything. A pattern without a star must equal the whole file name, so
// "disc.bin" refuses "mydisc.bin", and only the last path component is compared, so
// "/a.cue/README" does not pass as a .cue file.
TEST_F(filepick, PatternsFoldCaseAndAStarIsASuffix) {
    struct Case {
        std::vector<std::string> patterns;
        const char *name;
        bool match;
    } cases[] = {
        {{}, "anything.xyz", true},
        {{"*.CUE"}, "/a/Game.cue", true},
        {{"*.cue"}, "/a/Game.cue.bak", false},
        {{"disc.bin"}, "/a/DISC.BIN", true},
        {{"disc.bin"}, "/a/mydisc.bin", false},
        {{"*"}, "x", true},
        {{""}, "x", true},
        {{"*.*"}, "noext", true},
        {{"*.tar.gz"}, "a.TAR.gz", true},
        {{"*.cue", "*.chd"}, "/a/b.chd", true},
        {{"*.cue"}, "/a.cue/README", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_picker.patterns = c.patterns;
        EXPECT_EQ(builtin_picker_matches(c.name), c.match);
    }
}

TEST_F(filepick, TheListingPutsFoldersFirstAndFiltersFiles) {
    fs::create_directories(dir_ / "F" / "Alpha");
    ui_pick(&m_, request(0, {"*.CUE", "*.bin"}, F()));
    ASSERT_TRUE(g_picker.open);
    frame();
    // Files sort without regard to case: disc.bin comes before Game.bin, although a plain byte
    // comparison would put the capital G first. notes.txt matches neither pattern.
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] sub", "disc.bin", "Game.bin",
                                                "Game.cue"}));
    ui_pick(&m_, request(2, {}, F()));
    frame();
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] sub"}));
    EXPECT_FALSE(shown("##builtin_picker_selected"));
}

// Kind 0 opens a file, 1 saves one and 2 picks a folder; each has its own confirm button label.
TEST_F(filepick, ConfirmRulesPerKind) {
    // An open request started at a file shows its folder with the file chosen: one press finishes.
    ui_pick(&m_, request(0, {"*.cue"}, F("Game.cue")));
    EXPECT_STREQ(g_picker.folder, F().c_str());
    ASSERT_TRUE(press("Use selected file"));
    EXPECT_EQ(calls_, (std::vector<std::string>{F("Game.cue")}));
    EXPECT_FALSE(g_picker.open);

    // A typed relative name resolves against the browsed folder; a wrong type is refused.
    PickRequest r = request(0, {"*.cue"}, F());
    r.description = "Disc image";
    ui_pick(&m_, std::move(r));
    std::snprintf(g_picker.name, sizeof g_picker.name, "disc.bin");
    ASSERT_TRUE(press("Use selected file"));
    // The refusal names the description instead of the patterns and leaves the request open, so
    // the next press works on the same one.
    EXPECT_STREQ(g_picker.message, "Select an existing file matching: Disc image");
    std::snprintf(g_picker.name, sizeof g_picker.name, "Game.cue");
    ASSERT_TRUE(press("Use selected file"));
    EXPECT_EQ(calls_.back(), F("Game.cue"));

    // Save: a plain name joins the folder, a "/" name stands as it is.
    ui_pick(&m_, request(1, {}, F()));
    std::snprintf(g_picker.name, sizeof g_picker.name, "new.srm");
    ASSERT_TRUE(press("Save here"));
    EXPECT_EQ(calls_.back(), F("new.srm"));
    ui_pick(&m_, request(1, {}, F()));
    const std::string abs = (dir_ / "abs.srm").string();
    std::snprintf(g_picker.name, sizeof g_picker.name, "%s", abs.c_str());
    ASSERT_TRUE(press("Save here"));
    EXPECT_EQ(calls_.back(), abs);

    // A folder request finishes with the folder field.
    ui_pick(&m_, request(2, {}, F("sub")));
    ASSERT_TRUE(press("Use this folder"));
    EXPECT_EQ(calls_.back(), F("sub"));
    ui_pick(&m_, request(0));
    ASSERT_TRUE(press("Cancel##builtin_picker"));
    EXPECT_EQ(calls_.back(), "(null)");
    // Two opens, two saves, one folder and one cancel make six; the refused disc.bin added no
    // call.
    EXPECT_EQ(calls_.size(), 6u);
}

TEST_F(filepick, OverwriteNeedsTwoPressesAndAnEditReArmsTheQuestion) {
    ui_pick(&m_, request(1, {}, F()));
    std::snprintf(g_picker.name, sizeof g_picker.name, "notes.tx");
    type_in_name("t");
    ASSERT_TRUE(press("Save here"));
    EXPECT_TRUE(calls_.empty());
    EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
    // The edited name must exist too, or the next Save here would finish at once and the question
    // would not be asked again.
    touch(dir_ / "F" / "notes.txt2");
    type_in_name("2");
    EXPECT_FALSE(g_picker.overwrite_armed);
    ASSERT_STREQ(g_picker.name, "notes.txt2");
    ASSERT_TRUE(press("Save here"));
    EXPECT_TRUE(calls_.empty()) << "the edit asks again";
    ASSERT_TRUE(press("Overwrite"));
    EXPECT_EQ(calls_, (std::vector<std::string>{F("notes.txt2")}));
}

TEST_F(filepick, TheStartFallsThroughToAUsableFolder) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        // Paths are relative to dir_. An empty start or rom stays empty, and a null app unsets the
        // variable. Each row disables the earlier sources to show the order: start, model's file,
        // app folder, home, then the current directory. The app file itself need not exist, only
        // its folder.
        const char *label, *start, *rom, *app, *home;
        std::string folder, name;
    } cases[] = {
        {"start file", "F/Game.cue", "", nullptr, "F/sub", F(), F("Game.cue")},
        {"model's file", "nowhere", "F/disc.bin", nullptr, "F/sub", F(), F("disc.bin")},
        {"app folder", "nowhere", "", "F/sub/app.AppImage", "F", F("sub"), ""},
        {"home", "", "", "nowhere/app", "F/sub", F("sub"), ""},
        {"home a file", "", "", nullptr, "F/notes.txt", cwd, ""},
        {"home missing", "", "", nullptr, "gone", cwd, ""},
    };
    auto abs = [&](const char *rel) { return (dir_ / rel).string(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::snprintf(m_.rom_path, sizeof m_.rom_path, "%s", *c.rom ? abs(c.rom).c_str() : "");
        c.app ? setenv("MORVEK_APPIMAGE_PATH", abs(c.app).c_str(), 1) : unsetenv("MORVEK_APPIMAGE_PATH");
        setenv("HOME", abs(c.home).c_str(), 1);
        open_builtin_picker(&m_, request(0, {}, *c.start ? abs(c.start) : ""));
        EXPECT_EQ(std::string(g_picker.folder), c.folder);
        EXPECT_EQ(std::string(g_picker.name), c.name);
    }
}

TEST_F(filepick, ANewRequestReplacesTheOldAndACallbackMayOpenAnother) {
    int first = 0;
    PickRequest a = request(0);
    a.on_done = [&](const char *) { ++first; };
    ui_pick(&m_, std::move(a));
    PickRequest b = request(2, {}, F());
    // The callback files a new request while the old one is finishing, so the picker must not
    // clear its state after calling on_done, or the new request would be lost.
    b.on_done = [&](const char *p) {
        calls_.push_back(p);
        ui_pick(&m_, request(0, {}, F("Game.cue")));
    };
    ui_pick(&m_, std::move(b));
    ASSERT_TRUE(press("Use this folder"));
    // A replaced request is dropped silently: its callback does not run, not even with a null for
    // cancel.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(calls_, (std::vector<std::string>{F()}));
    ASSERT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, 0);
    EXPECT_STREQ(g_picker.name, F("Game.cue").c_str());
}

TEST_F(filepick, LongTypedTextStaysInItsBufferAndBadFoldersListNothing) {
    ui_pick(&m_, request(0, {}, F()));
    std::string long_name(1500, 'n');
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", long_name.c_str());
    frame();
    EXPECT_STREQ(g_picker.message, "Unable to open this folder.");
    EXPECT_TRUE(rows().empty());
    // A link loop and many entries stay bounded.
    fs::create_symlink(dir_ / "F" / "loop", dir_ / "F" / "loop");
    for (int i = 0; i < 2000; ++i)
        touch(dir_ / "F" / "sub" / ("f" + std::to_string(i) + ".cue"));
    std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", F().c_str());
    g_picker.message[0] = 0;
    frame();
    // The folder sub and the four files of SetUp; the looping link gets no row, and the 2000 files
    // inside sub are not part of this folder's listing.
    EXPECT_EQ(rows().size(), 5u);
    PickRequest r = request(0, {"*.cue"});
    r.description = std::string(400, 'd');
    ui_pick(&m_, std::move(r));
    ASSERT_TRUE(press("Use selected file"));
    // The fixed words take 34 characters and the description 400, so the 434 are cut to 255.
    EXPECT_EQ(std::strlen(g_picker.message), 255u);
}

// The desktop dialog: a fake zenity answering with a path or cancelling, then none on PATH.
TEST_F(filepick, TheDesktopDialogCompletesAtOnceOrFallsBack) {
    const fs::path z = dir_ / "bin" / "zenity";
    struct Case {
        const char *label;
        std::string script;
        std::string want;
        bool builtin;
    } cases[] = {
        {"chosen", "printf '%s\\n' \"" + F("Game.cue") + "\"", F("Game.cue"), false},
        {"cancelled", "exit 1", "(null)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The stream closes at the end of the statement, so the script is complete and no longer
        // open for writing when it is run. It names its shell by full path and uses shell
        // builtins, because PATH holds only bin.
        std::ofstream(z) << "#!/bin/sh\n" << c.script << "\n";
        fs::permissions(z, fs::perms::owner_all);
        calls_.clear();
        m_.status_text[0] = 0;
        ui_pick(&m_, request(0));
        // No frame is drawn here: ui_pick waits for the dialog and calls on_done before it
        // returns. An exit status of 1 counts as the user's cancel, so the built-in browser stays
        // closed.
        EXPECT_EQ(calls_, (std::vector<std::string>{c.want}));
        EXPECT_FALSE(g_picker.open);
        EXPECT_FALSE(g_native_picker_failed);
        EXPECT_STREQ(m_.status_text, "");
    }
    fs::remove(z);
    calls_.clear();
    ui_pick(&m_, request(0));
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(g_picker.open);
    EXPECT_FALSE(g_native_picker_failed) << "no dialog program is not a failed dialog";
}

TEST_F(filepick, EmbeddedRequestsAreLeftToTheWizard) {
    PickRequest r = request(0, {}, F());
    r.embedded = true;
    ui_pick(&m_, std::move(r));
    ImGui::NewFrame();
    draw_ui(&m_, theme_, 1280, 0);
    ImGui::Render();
    lf_probe_frame_end();
    EXPECT_FALSE(shown("##builtin_picker_selected"));
    // Only the flag changes on the open request, which shows that it alone kept draw_ui from
    // drawing the browser.
    g_picker.embedded = false;
    for (int i = 0; i < 2; ++i) {
        ImGui::NewFrame();
        draw_ui(&m_, theme_, 1280, 0);
        ImGui::Render();
    }
    EXPECT_TRUE(shown("##builtin_picker_selected"));
}

TEST_F(filepick, RequestHelpersStoreOnlyAChosenPath) {
    // The hint names an existing file, so the browser starts with that file already chosen and one
    // press can confirm it.
    setenv("MORVEK_DISC_HINT", F("Game.cue").c_str(), 1);
    request_rom_picker(&m_, nullptr, kDiscPatterns, kDiscPatternCount, "Disc image", false);
    EXPECT_STREQ(g_picker.title, "Select game file");
    EXPECT_STREQ(g_picker.name, F("Game.cue").c_str());
    ASSERT_TRUE(press("Cancel##builtin_picker"));
    // The start file was on show when the request was cancelled, yet the model's path stays empty;
    // only the confirmed second request stores it.
    EXPECT_STREQ(launcher_model_rom_path(&m_), "");
    request_rom_picker(&m_, nullptr, kDiscPatterns, kDiscPatternCount, "Disc image", false);
    ASSERT_TRUE(press("Use selected file"));
    EXPECT_STREQ(launcher_model_rom_path(&m_), F("Game.cue").c_str());
    request_bios_picker(&m_, nullptr, false);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
}

} // namespace
