// The host key map: the KeyMap section over the defaults, exact modifier groups, matching by key
// code, by scancode and from a keyboard state, the hint labels, and the gamepad hotkey codes
// decoded without a gamepad.
#include <gtest/gtest.h>

#include "input.h"
#include "input_test_util.h"

namespace {

// SDL key codes and modifier bits: printable keys are their character, the others scancode | 1 << 30.
constexpr i32 kF7 = 64 | (1 << 30), kF8 = 65 | (1 << 30), kF10 = 67 | (1 << 30), kKpPlus = 87 | (1 << 30);
// Left and right keys have separate bits. The tests press one side at a time, right Shift for
// "Shift+F8" and left Shift for "shift+ctrl+Q", because a binding names no side.
constexpr u16 kLShift = 0x0001, kRShift = 0x0002, kLCtrl = 0x0040, kRAlt = 0x0200, kCaps = 0x2000,
              kNum = 0x1000, kGui = 0x0400;

// Returns what the load printed to stderr, so a test can compare the whole report. A null text
// leaves the default bindings in force.
std::string load(const char *text) {
    testing::internal::CaptureStderr();
    host_keymap_load_text_for_test(text);
    return testing::internal::GetCapturedStderr();
}

// The std::string is built before buf goes out of scope, so the result stays valid even when the
// returned pointer points into buf.
std::string label(int action) {
    char buf[64];
    return host_keymap_label(action, buf, sizeof buf);
}

TEST(keymap, DefaultsAndExactModifierGroups) {
    InputTestState state;
    load(nullptr);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_FULLSCREEN, '\r', 0, kRAlt), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_FULLSCREEN, '\r', 0, kRAlt | kLCtrl),
              0); // not Ctrl+Alt+Return
    // Caps Lock, Num Lock and the GUI key take no part in the comparison; of these four bits Ctrl
    // alone decides.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_FULLSCREEN, 'f', 0, kLCtrl | kCaps | kNum | kGui), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_TURBO, '\t', 0, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_VOLUME_UP, kKpPlus, 0, kNum), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_DISPLAY_PERF, 'f', 0, 0), 1);
    // The default is a bare F8, so an added Shift has to refuse it.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_REWIND, kF8, 0, kLShift), 0);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_SAVE_STATE_MENU, kF7, 0, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_CAPTURE_MARK, 'm', 0, kLCtrl), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_OPEN_LAUNCHER, kF10, 0, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_OPEN_LAUNCHER, 'l', 0, kLCtrl), 1);
    EXPECT_EQ(host_keymap_match_event(11, kF10, 0, 0), 0);
    // By scancode for events, whatever the layout's key code says.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_SAVE_STATE_MENU, 0, 64, 0), 1);
    // Zero means no key in both code arguments, so an event that carries neither matches nothing.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_SAVE_STATE_MENU, 0, 0, 0), 0);
    // The state is indexed by scancode, while modifiers come separately as the last argument and
    // are compared exactly: Shift stops Tab. A null state counts as no key held.
    u8 keys[512] = {};
    keys[43] = 1; // Tab
    EXPECT_EQ(host_keymap_down(HOST_ACTION_TURBO, keys, 0), 1);
    EXPECT_EQ(host_keymap_down(HOST_ACTION_TURBO, keys, kLShift), 0);
    EXPECT_EQ(host_keymap_down(HOST_ACTION_TURBO, nullptr, 0), 0);
}

TEST(keymap, TheSectionReplacesClearsAndReports) {
    InputTestState state;
    // The section header is found despite its indent and lower case, and action names ignore case
    // too.
    const std::string err = load("[Other]\nTurbo = F1\n"
                                 "  [keymap]\n"
                                 "fullscreen = None\n"
                                 "DisplayPerf =\n"
                                 "Rewind = Shift+F8\n"
                                 "SaveStateMenu = F1, F2, F3, F4, F5\n"
                                 "Turbo = Tab, Blorp\n"
                                 "Scanlines = F2\n"
                                 "scanlines = ctrl+alt+F3\n"
                                 "VolumeUp = (unbound), shift+ctrl+Q\n"
                                 "; Capturemark = F1\n"
                                 "Bogus = F1\n");
    // The comparison is exact, so it also shows what stays silent: the unknown action "Bogus", the
    // word "(unbound)" and the fifth key of a list.
    EXPECT_EQ(err, "host_keymap: unknown key 'Blorp'\n");
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_FULLSCREEN, '\r', 0, kRAlt),
              0); // cleared, defaults do not return
    EXPECT_EQ(label(HOST_ACTION_FULLSCREEN), "");
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_DISPLAY_PERF, 'f', 0, 0), 0);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_REWIND, kF8, 0, kRShift), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_REWIND, kF8, 0, 0), 0);
    // An action holds four keys. F1 to F4 are scancodes 58 to 61, so 61 is the last one kept and
    // 62 is dropped.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_SAVE_STATE_MENU, 0, 61, 0), 1); // F4 kept
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_SAVE_STATE_MENU, 0, 62, 0), 0); // F5 dropped
    // An unknown name costs just its own place in the list; Tab before it still works.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_TURBO, '\t', 0, 0), 1);
    // A repeated action replaces the earlier list instead of adding to it: F2 (59) is gone and F3
    // (60) is bound.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_SCANLINES, 0, 59, 0), 0); // the later line won
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_SCANLINES, 0, 60, kLCtrl | kRAlt), 1);
    // "(unbound)" is skipped and the list goes on after it. The "Q" of the file matches the key
    // code 'q', as SDL codes letters in lower case.
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_VOLUME_UP, 'q', 0, kLCtrl | kLShift), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_ACTION_CAPTURE_MARK, 'm', 0, kLCtrl), 1); // untouched: its default
    EXPECT_EQ(label(HOST_ACTION_SCANLINES), "Ctrl+Alt+F3");
}

TEST(keymap, Labels) {
    InputTestState state;
    // Unloaded, the save-state menu and rewind still have a hint.
    EXPECT_EQ(label(HOST_ACTION_SAVE_STATE_MENU), "F7");
    EXPECT_EQ(label(HOST_ACTION_REWIND), "F8");
    EXPECT_EQ(label(HOST_ACTION_TURBO), "");
    // These keys are also syntax. "Shift+=" is split at its first "=", which leaves "=" as the
    // key, and the last "+" of "Keypad +" is part of the name, not a joint between modifier and
    // key.
    load("[KeyMap]\nTurbo = ;\nRewind = Ctrl+Alt+Delete\nScanlines = Shift+=\nTurboToggle = [\n"
         "VolumeUp = `\nVolumeDown = '\nCaptureMark = Alt+/\nDisplayPerf = Keypad +\n");
    EXPECT_EQ(label(HOST_ACTION_REWIND), "Ctrl+Alt+DELETE");
    EXPECT_EQ(label(HOST_ACTION_SCANLINES), "Shift+EQUAL");
    EXPECT_EQ(label(HOST_ACTION_TURBO_TOGGLE), "LBRK");
    EXPECT_EQ(label(HOST_ACTION_VOLUME_UP), "GRAVE");
    EXPECT_EQ(label(HOST_ACTION_VOLUME_DOWN), "APOS");
    EXPECT_EQ(label(HOST_ACTION_CAPTURE_MARK), "Alt+SLASH");
    // Not named in the text, so the default stays. Ctrl+F is bound as well, but the hint shows a
    // single binding.
    EXPECT_EQ(label(HOST_ACTION_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(label(HOST_ACTION_DISPLAY_PERF), "KEYPAD +");
    EXPECT_EQ(label(12), "");
    char small[4];
    // Four bytes hold three characters and the terminator, so "Ctrl+Alt+DELETE" is cut to "Ctr".
    // With no buffer at all the result is still an empty string, never null.
    EXPECT_STREQ(host_keymap_label(HOST_ACTION_REWIND, small, sizeof small), "Ctr");
    EXPECT_STREQ(host_keymap_label(HOST_ACTION_REWIND, nullptr, 0), "");
    // ";" opens a comment only at the start of a line: after "=" it is the key.
    EXPECT_EQ(label(HOST_ACTION_TURBO), "SEMI");
}

TEST(keymap, TheDirectShortcutSettings) {
    int slot = -1, code = 0;
    EXPECT_TRUE(direct_shortcut_code("fast_forward", "rightshoulder", &slot, &code));
    EXPECT_EQ(slot, 2);
    // The code is 1000 plus a button mask: the right shoulder is SDL button 10, so 1000 + 1024 =
    // 2024.
    EXPECT_EQ(code, 1000 + (1 << 10));
    testing::internal::CaptureStderr();
    // "rewinds" differs from a real action by one letter, so a prefix match would wrongly accept
    // it. The next call has a good action and a bad button.
    EXPECT_FALSE(direct_shortcut_code("rewinds", "a", &slot, &code));
    EXPECT_FALSE(direct_shortcut_code("rewind", "nosuchbutton", &slot, &code));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("velkaroth: [controller] direct_shortcut 'rewinds' / button 'a' not recognised; ignored\n"),
        std::string::npos);
}

} // namespace
