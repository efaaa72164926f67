// The Assist Tools and Credits pages in headless Dear ImGui frames: the speed slider's rule, the
// shortcut table's columns and notes per profile and player 1's pad, and the credits fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "launcher_model.h"

namespace {

// Static storage keeps the names valid for as long as a page's model may refer to them.
const char *const kActions[] = {"Rewind", "Turbo"};

// Members are built in this order and destroyed in reverse, so the Dear ImGui context exists
// before the theme and the model and goes away last.
struct Page {
    HeadlessImGui ui;
    LauncherTheme theme = launcher_theme_by_name("psx");
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    Page(const char *platform, int ff_min, int ff_max, int ff_divisor) {
        LauncherGameInfoView v;
        // Fields not set below stay zero or null, so the view offers no default bindings and no
        // optional features.
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        v.assist_names = kActions;
        v.assist_count = 2;
        v.ff_min = ff_min;
        v.ff_max = ff_max;
        v.ff_divisor = ff_divisor;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        m->assist_controls = 1;
        // The global theme points into this object, so drawing belongs within the page's lifetime.
        // The probe is switched on before the first draw because it is what records the items the
        // tests look up.
        g_th = &theme;
        lf_probe_enable_for_test(true);
        g_pad_count = 0;
    }
    // The probe switch and the pad count are globals; they are put back so that a later test does
    // not start with them set.
    ~Page() {
        lf_probe_enable_for_test(false);
        g_pad_count = 0;
    }
    // The probe's frame is closed after drawing, and the tests look items up only after that.
    void draw() {
        ui.frame([&] { draw_assist_page(m.get(), theme); });
        lf_probe_frame_end();
    }
    bool shown(const char *id) { return lf_probe_find_for_test(id) != nullptr; }
    // An item that was not drawn gives "(absent)", so a failed comparison shows a readable text
    // instead of following a null pointer.
    std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : "(absent)";
    }
};

TEST(LauncherAssistPage, TheSpeedSliderNeedsWholeMultiplesAndARange) {
    const struct {
        int lo, hi, div;
        // A divisor of 0 counts like 1. Divisors 2 and 10 remove the slider, and so does the range
        // 4 to 4, which leaves nothing to choose.
        bool slider;
    } rows[] = {{2, 8, 1, true}, {2, 8, 0, true}, {2, 8, 10, false}, {2, 8, 2, false}, {4, 4, 1, false}};
    for (const auto &r : rows) {
        // The speed limits go in through the constructor, so each row needs a page of its own.
        Page p("SNES", r.lo, r.hi, r.div);
        p.draw();
        EXPECT_EQ(p.shown("assist_ff_slider"), r.slider) << r.lo << " " << r.hi << " " << r.div;
    }
}

TEST(LauncherAssistPage, TheShortcutTableFollowsPlayerOnesPad) {
    Page p("PLAYSTATION", 2, 8, 1);
    // A chord is 1000 plus a bit for each button: 1003 has bits 0 and 1 set, which reads "a + b".
    // A single button is its index plus one, so 4 is the button at index 3, "y".
    p.m->settings.assist_pads[0] = 1003; // a chord: its label alone
    p.m->settings.assist_pads[1] = 4;    // one button: with select held
    p.draw();                            // player 1 on the keyboard
    EXPECT_FALSE(p.shown("assist_pad_0"));
    EXPECT_TRUE(p.shown("assist_key_1"));
    EXPECT_EQ(p.text("assist_note"),
              "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    EXPECT_EQ(p.text("assist_reset"), "Reset Host Shortcuts");

    // Source 2 is a gamepad. The GUID is set while the list of connected pads is still empty,
    // which gives the second note.
    p.m->settings.player_source[0] = 2;
    std::strcpy(p.m->settings.player_guid[0], "0300aabbccdd");
    p.draw(); // its pad unplugged
    EXPECT_EQ(p.text("assist_note"), "Controller shortcuts hidden: Player 1's gamepad is not connected.");

    // The entry carries the GUID stored for player 1, and that match brings the controller column
    // back.
    g_pads[0] = LauncherGamepadInfo{7, "Pad", "0300aabbccdd", 0, 0};
    g_pad_count = 1;
    p.draw();
    EXPECT_EQ(p.text("assist_pad_0"), "a + b");
    EXPECT_EQ(p.text("assist_pad_1"), "select + y");
    // rfind from position 0 tests only how the note begins, so the rest of its wording is left
    // open.
    EXPECT_EQ(p.text("assist_note").rfind("Single-button shortcuts fire with Select held", 0), 0u);

    // With assist tools on, the reset button gets its other label. The capture is for shortcut 1's
    // pad column, and its prompt takes the place of the binding there.
    p.m->assist_tools = 1;
    launcher_model_begin_assist_capture(p.m.get(), 1, 1);
    p.draw();
    EXPECT_EQ(p.text("assist_pad_1"), "[ press a button... ]");
    EXPECT_EQ(p.text("assist_reset"), "Reset Assist Controls");
}

TEST(LauncherAssistPage, OtherConsolesAlwaysShowTheControllerColumn) {
    Page p("SNES", 2, 8, 1);
    // The same code 4 that read "select + y" on the PlayStation page is a plain "y" here, and no
    // gamepad had to be set for player 1.
    p.m->settings.assist_pads[1] = 4;
    p.draw();
    EXPECT_EQ(p.text("assist_pad_1"), "y");
    EXPECT_FALSE(p.shown("assist_note"));
}

TEST(LauncherAssistPage, CreditsFallBackToTheStockLine) {
    Page p("PLAYSTATION", 2, 8, 1);
    // Null and empty both give the stock line. The text with "%s" must come out unchanged, so it
    // cannot be used as a format string.
    for (const char *given : {static_cast<const char *>(nullptr), "", "Made by %s people"}) {
        p.m->credits_text = given;
        // The page's own draw() shows the assist page, so the credits are drawn directly and the
        // probe's frame has to be closed by hand.
        p.ui.frame([&] { draw_credits_page(p.m.get(), p.theme); });
        lf_probe_frame_end();
        EXPECT_EQ(p.text("credits_text"),
                  given && *given ? given : "Credits have not been supplied for this title.");
    }
}

} // namespace
