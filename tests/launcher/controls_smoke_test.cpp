// launcher_smoke as a user runs it over a fresh state folder: a key captured for Cross on the
// controller page rewrites only that line of keybinds.ini, and the game's own reader then sees it;
// a virtual gamepad chosen as player 1's source binds through the page and Map All into input.ini,
// which the game's own controller map reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "input.h"
#include "launcher/smoke_run.h"
#include "launcher_model.h"

namespace fs = std::filesystem;

namespace {

using smoke::slurp;
using smoke::texts_of;

// Runs the tool over the state folder; its output lands beside it.
smoke::Run run_smoke(const fs::path &state, const std::string &script, const std::string &extra = "") {
    return smoke::run(state.parent_path(), script, extra + " --state '" + state.string() + "'");
}

// A script for the driver and, in step with it, the virtual pad's changes: a change is made at the
// present of the pass the script has reached, so the pass after it reads it.
struct Timeline {
    std::string script, pad;
    long passes = 0;
    int commands = 0;
    Timeline &run(const std::string &command) {
        script += command + ";";
        ++commands;
        if (command.rfind("wait:", 0) == 0)
            passes += 1 + std::stol(command.substr(5));
        else
            passes += command.rfind("clickid:", 0) == 0 ? 2 : 1;
        return *this;
    }
    // A change, then three passes for its event and the frame that shows it.
    Timeline &pad_change(const std::string &change) {
        pad += std::to_string(passes) + ":" + change + ";";
        return run("wait:3");
    }
    // A button or axis pushed and, two passes later, let go: one command of the script's 64.
    Timeline &pad_press(const std::string &which, int value) {
        pad += std::to_string(passes) + ":" + which + "=" + std::to_string(value) + ";";
        pad += std::to_string(passes + 2) + ":" + which + "=0;";
        return run("wait:4");
    }
};

// What a Map All step presses for PlayStation button b: its d-pad button, its stick direction, or
// one of the face, shoulder and stick buttons.
struct PadInput {
    bool axis;
    int index, value;
};
PadInput input_for(int b) {
    if (b <= 3) return {false, 11 + b, 1};
    if (b >= 16) return {true, (b - 16) / 2, b % 2 ? 32767 : -32768};
    static const int kButtons[12] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 15, 16};
    return {false, kButtons[b - 4], 1};
}
ControllerSource source_for(int b) {
    const PadInput in = input_for(b);
    if (!in.axis) return {CONTROLLER_SOURCE_BUTTON, static_cast<u32>(in.index)};
    return {in.value > 0 ? CONTROLLER_SOURCE_AXIS_POS : CONTROLLER_SOURCE_AXIS_NEG,
            static_cast<u32>(in.index)};
}

// The probe text of one widget at one present ("(absent)" when it was not drawn).
std::string text_at(const std::string &err, const std::string &id, long present) {
    std::istringstream in(err);
    const std::string head = "[probe] " + std::to_string(present) + " " + id + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) != 0) continue;
        std::istringstream l(line.substr(head.size()));
        std::string x0, y0, x1, y1, text;
        l >> x0 >> y0 >> x1 >> y1;
        std::getline(l, text);
        return text.empty() ? text : text.substr(1);
    }
    return "(absent)";
}

class LauncherControllerSmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "launcher_controls.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "state");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(LauncherControllerSmoke, ACapturedKeyRewritesOnlyCrossAndTheGameReadsIt) {
    const fs::path state = dir_ / "state";
    // The first run writes the stock file; the second captures Space for Cross (button 6).
    ASSERT_EQ(run_smoke(state, "quit").status, 0);
    const std::string before = slurp(state / "keybinds.ini");
    ASSERT_NE(before.find("\ncross"), std::string::npos);
    const smoke::Run r = run_smoke(state, "player:0;capbtn:6;key:space;quit");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("{\"exit\":2,", 0), 0u) << r.out;
    const std::string after = slurp(state / "keybinds.ini");

    // Only player 1's cross line changed, and only its value.
    std::istringstream a(before), b(after);
    std::string la, lb;
    int changed = 0;
    while (std::getline(a, la) && std::getline(b, lb)) {
        if (la == lb) continue;
        ++changed;
        EXPECT_EQ(la.rfind("cross", 0), 0u) << la;
        EXPECT_NE(lb.find("Space"), std::string::npos) << lb;
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), std::count(after.begin(), after.end(), '\n'));

    psx_keybinds_reset_all_for_test();
    ASSERT_EQ(psx_keybinds_init((state.string() + "/").c_str()), 1);
    int cross = -1;
    for (int i = 0; i < 24; ++i)
        if (!std::strcmp(psx_keybinds_button_name(i), "cross")) cross = i;
    ASSERT_GE(cross, 0);
    EXPECT_EQ(psx_keybinds_get_button(1, cross), SDL_SCANCODE_SPACE);
    psx_keybinds_reset_all_for_test();
}

TEST_F(LauncherControllerSmoke, AClickedKeySlotWaitsThenShowsThePressedKey) {
    const fs::path state = dir_ / "state";
    const smoke::Run r =
        run_smoke(state, "view:controller;wait:3;clickid:key_slot_6_0;wait:3;key:f10;wait:3;quit", "--probe");
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> want = {"X", "[ press... ]", "F10"};
    EXPECT_EQ(texts_of(r.err, "key_slot_6_0"), want);
    EXPECT_NE(slurp(state / "keybinds.ini").find("\ncross     = F10"), std::string::npos);
}

TEST_F(LauncherControllerSmoke, AVirtualPadBindsThroughThePageAndMapAllForTheGamesControllerMap) {
    const fs::path state = dir_ / "state";
    Timeline t;
    // Tall enough for the whole gamepad table and its Map All button.
    t.run("size:1280x980")
        .run("view:controller")
        .run("wait:3")
        .run("clickid:csrc")
        .run("wait:3")
        .run("clickid:src0")
        .run("wait:3");
    // Cross is clicked while the stick is held: the capture waits for the pad to come to rest, and a
    // button pressed meanwhile is not taken.
    t.pad_change("a0=-32768").run("clickid:pad_slot_6").run("wait:3");
    t.pad_press("b0", 1).pad_change("a0=0").pad_press("b2", 1);
    // Map All: every button in its order, each pressed and let go.
    t.run("clickid:map_all").run("wait:3");
    for (int step = 0; step < 24; ++step) {
        const PadInput in = input_for(kPsxGamepadBindOrder[step]);
        t.pad_press((in.axis ? "a" : "b") + std::to_string(in.index), in.value);
    }
    // A capture whose pad is unplugged keeps waiting until Escape.
    t.run("clickid:pad_slot_4").run("wait:3").pad_change("unplug").run("wait:3");
    const long unplugged = t.passes;
    t.run("key:escape").run("wait:3");
    const long escaped = t.passes;
    t.run("quit");
    const smoke::Run r = run_smoke(state, t.script, "--probe --pad '" + t.pad + "'");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    ASSERT_LE(t.commands, 64) << "the driver runs no more";
    ASSERT_NE(r.err.find("[dbg] script: " + std::to_string(t.commands) + " commands"), std::string::npos);
    EXPECT_EQ(r.out.rfind("{\"exit\":2,", 0), 0u) << r.out;

    const std::vector<std::string> cross = texts_of(r.err, "pad_slot_6");
    ASSERT_GE(cross.size(), 4u);
    EXPECT_EQ(cross[1], "[ release button... ]") << "the stick is held";
    EXPECT_EQ(cross[2], "[ press a button... ]") << "the button pressed while held is not taken";
    EXPECT_EQ(cross[3], "x") << "button 2 is taken once the pad is at rest";
    EXPECT_EQ(text_at(r.err, "pad_slot_4", unplugged), "[ press a button... ]") << "still waiting, unplugged";
    EXPECT_EQ(text_at(r.err, "pad_slot_4", escaped), "a") << "Escape ended the capture";

    // The game's own reader of input.ini finds every Map All input for the pad's GUID.
    const std::string ini = slurp(state / "input.ini");
    const size_t at = ini.find("\n[mapping.");
    ASSERT_NE(at, std::string::npos) << ini;
    const std::string guid = ini.substr(at + 10, ini.find(']', at) - at - 10);
    input_config_parse(ini);
    const ControllerMap *map = controller_map_for_guid(guid);
    ASSERT_NE(map, nullptr) << guid;
    const char *const kKeys[24] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                   "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                   "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                   "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
    int found = 0;
    for (int b = 0; b < 24; ++b)
        for (const PsxButtonMap &e : *map)
            if (!std::strcmp(e.name, kKeys[b])) {
                ++found;
                EXPECT_EQ(e.sources, std::vector<ControllerSource>{source_for(b)}) << kKeys[b];
            }
    EXPECT_EQ(found, 24);
}

// SDL's virtual pads have no sensors: the motion region names the chosen pad as one without a gyro.
TEST_F(LauncherControllerSmoke, TheMotionRegionSaysTheChosenPadHasNoGyro) {
    const smoke::Run r = run_smoke(
        dir_ / "state", "size:1280x980;view:controller;wait:3;clickid:csrc;wait:3;clickid:src0;wait:3;quit",
        "--probe --motion --pad '1000:b0=0'");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(
        texts_of(r.err, "gyro_status"),
        (std::vector<std::string>{"No gyro controller detected", "Selected controller has no gyro sensor"}));
}

TEST_F(LauncherControllerSmoke, TheChosenPadsProfileIsRenamedThenDeletedFromThePage) {
    const fs::path state = dir_ / "state";
    const std::string choose =
        "size:1280x980;view:controller;wait:3;clickid:csrc;wait:3;clickid:src0;wait:3;";
    const std::string pad = "--probe --pad '1000:b0=0'";
    // The dialog opens on the pad's name; typing adds to it and OK keeps it.
    smoke::Run r =
        run_smoke(state,
                  choose + "clickid:profile_rename;wait:3;clickid:rename_field;wait:3;text:2;wait:2;"
                           "clickid:rename_ok;wait:3;quit",
                  pad);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const std::vector<std::string> field = texts_of(r.err, "rename_field");
    EXPECT_EQ(field, (std::vector<std::string>{"Smoke Pad", "Smoke Pad2"}));
    EXPECT_EQ(texts_of(r.err, "csrc").back(), "Smoke Pad2");
    std::string ini = slurp(state / "input.ini");
    const size_t at = ini.find("\n[mapping.");
    ASSERT_NE(at, std::string::npos) << ini;
    const std::string guid = ini.substr(at + 10, ini.find(']', at) - at - 10);
    EXPECT_NE(ini.find("\n" + guid + " = Smoke Pad2\n"), std::string::npos) << ini;

    r = run_smoke(state, choose + "clickid:profile_delete;wait:3;quit", pad);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    ini = slurp(state / "input.ini");
    EXPECT_EQ(ini.find(guid), std::string::npos) << "the pad's profile and name are forgotten\n" << ini;
}

} // namespace
