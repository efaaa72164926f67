// The router, footer and dialogs on a Dear ImGui context of the test's own, without SDL or GL: the
// atlas built, 1280 x 800, 1/60 s frames. Widgets are found through the frame's probe; a click is
// a move on one frame, the press on the next and the release on the one after.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "frame/frame.h"
#include "launcher_model.h"

namespace {

// Fixture for the router tests. Each test gets a new ImGui context, theme and model, sets fields
// of m_ directly, draws with frame(), and then reads m_ or the probe. What the probe answers
// describes the last frame drawn, so a change to m_ shows there only after another frame().
class Router : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // With no ini file name ImGui neither reads nor writes window state, so one run cannot
        // affect the next.
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels is what builds the atlas, which NewFrame needs when no renderer
        // backend does it. The pixels stay with the atlas, so nothing is freed here.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_by_name("psx");
        // g_th points into this fixture object, and each test has its own, so it must be set again
        // before the first draw.
        g_th = &theme_;
        lf_probe_enable_for_test(true);
        ae_fill_psx_launcher_game_info(&game_, "Router", "USA", 2, 0, 0, 0, 0, nullptr, 0);
        launcher_model_init(&m_, nullptr, &game_, "");
    }
    void TearDown() override {
        lf_probe_enable_for_test(false);
        // Tests point s_launch_commit at a local object. Clearing it here covers a test that stops
        // early at an ASSERT, so the next one does not start with a pointer to a dead object.
        s_launch_commit = nullptr;
        ImGui::DestroyContext();
    }
    // Draws one complete frame. The width goes both to ImGui and to draw_ui, while the height
    // stays whatever DisplaySize.y holds. The default argument matters: hover() and click() call
    // frame() bare, so they go back to 1280 after a test has drawn at another width.
    void frame(int width = 1280) {
        ImGui::GetIO().DisplaySize.x = static_cast<float>(width);
        ImGui::NewFrame();
        draw_ui(&m_, theme_, width, 0);
        ImGui::Render();
    }
    // Middle of the widget's box in the last frame: from 100 to 300 in x gives 200. An id that was
    // not drawn gives (-1, -1), a point outside the display, so the mouse then rests on no widget.
    ImVec2 centre(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        if (!it) return ImVec2(-1, -1);
        return ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    }
    bool shown(const char *id) { return lf_probe_find_for_test(id) != nullptr; }
    // The placeholder for a widget that was not drawn keeps a missing widget apart from one drawn
    // with no text when an EXPECT_EQ fails.
    std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : "(absent)";
    }
    void hover(const char *id) {
        // The position is set before NewFrame, which takes the input in. After the second frame
        // the probe describes a frame drawn with the mouse already at rest, which is when tooltips
        // are read.
        ImGui::GetIO().MousePos = centre(id);
        frame();
        frame();
    }
    // Returns false when the widget was not drawn in the last frame.
    bool click(const char *id) {
        // The caller may have changed the view since the last draw, so the widget gets one frame
        // to appear before the click is given up.
        if (!shown(id)) frame();
        if (!shown(id)) return false;
        ImGuiIO &io = ImGui::GetIO();
        // The position is worked out once, so the widget must not move during the three frames. A
        // disabled widget still counts as clicked here: true says that it was drawn and the mouse
        // went through the motions, not that anything reacted.
        io.MousePos = centre(id);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        return true;
    }
    // A disc the model takes as verified and ready to play.
    void ready_disc() {
        // These are the fields that the Play button's reasons look at; the test of those reasons
        // breaks them one at a time. Tests that want a BIOS problem must call this first, because
        // it sets bios_ok.
        m_.rom_selected = 1;
        std::snprintf(m_.rom_path, sizeof m_.rom_path, "/discs/game.cue");
        std::snprintf(m_.rom_size_text, sizeof m_.rom_size_text, "700 MB");
        m_.disc.verdict = 1;
        m_.bios_ok = 1;
    }
    LauncherTheme theme_{};
    MorvekLauncherCGameInfo game_{};
    LauncherModel m_{};
};

// Shared by all tests here, so each test that uses it first assigns an empty provider, which drops
// callbacks left by an earlier one.
MorvekLauncherCModProvider s_provider{};
int s_commits = 0;
int s_commit_result = 1;
// Counts each call and answers with s_commit_result: 0 makes the press of Play fail, 1 lets it
// through. Tests set both variables before they rely on them.
int fake_commit(void *, const char *) {
    ++s_commits;
    return s_commit_result;
}
const char *fake_error(void *) { return "the plan could not be written"; }

TEST_F(Router, TheTransitionTable) {
    // The rows click the Mods, netplay, assist and credits buttons, so the model is given
    // something for each. The ready disc is needed as well, since Mods ignores clicks until a disc
    // is verified.
    s_provider = MorvekLauncherCModProvider{};
    m_.game.mod_provider = &s_provider;
    m_.game.netplay_offered = 1;
    m_.assist_tools = 1;
    m_.credits_text = "Made by us";
    ready_disc();
    struct Case {
        int from;
        const char *widget;
        int to;
    } cases[] = {
        {0, "nav_settings", 1}, {0, "nav_mods", 4}, {0, "nav_assist", 5}, {0, "nav_credits", 6},
        {0, "netplay", 8},      {1, "netplay", 8},  {2, "netplay", 8},    {1, "nav_back", 0},
        {2, "nav_back", 0},     {4, "nav_back", 0}, {5, "nav_back", 0},   {6, "nav_back", 0},
        {8, "nav_back", 0},     {3, "nav_back", 8}, {9, "nav_back", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + c.widget);
        // The view is set directly, so no row depends on where the one before ended. The frame
        // after it must come before the click: nav_back exists in many views, and the probe would
        // otherwise still answer for the old one.
        launcher_model_set_view(&m_, c.from);
        frame();
        ASSERT_TRUE(click(c.widget));
        EXPECT_EQ(m_.view, c.to);
    }
    // A room forces the lobby every frame; leaving it goes back to the browser.
    launcher_model_set_view(&m_, 1);
    // Setting in_lobby is enough: the next frame overrides view 1, and later view 0, with 7.
    // Clearing it moves the view on to 3 without any click.
    m_.in_lobby = 1;
    frame();
    EXPECT_EQ(m_.view, 7);
    launcher_model_set_view(&m_, 0);
    frame();
    EXPECT_EQ(m_.view, 7);
    m_.in_lobby = 0;
    frame();
    EXPECT_EQ(m_.view, 3);
}

TEST_F(Router, ModsIsDisabledWithItsTooltipUntilADiscIsVerified) {
    s_provider = MorvekLauncherCModProvider{};
    m_.game.mod_provider = &s_provider;
    frame();
    // The click succeeds because the disabled button is still drawn; only the unchanged view shows
    // that it was ignored.
    ASSERT_TRUE(click("nav_mods"));
    EXPECT_EQ(m_.view, 0);
    hover("nav_mods");
    EXPECT_EQ(text("nav_mods_tooltip"), "Please select a valid game disc first.");
    ready_disc();
    // No frame is needed in between: the first frame of click() draws the button enabled before
    // the press arrives.
    ASSERT_TRUE(click("nav_mods"));
    EXPECT_EQ(m_.view, 4);
    m_.game.mod_provider = nullptr; // no provider: no button
    launcher_model_set_view(&m_, 0);
    frame();
    EXPECT_FALSE(shown("nav_mods"));
}

TEST_F(Router, TheDashboardStacksUnder820PixelsInItsOrder) {
    // Every dashboard panel present: the Nintendo 64 with a battery save, paks and a nickname.
    m_.profile = &kSystemProfileN64;
    // Each of these settings brings in a panel or replaces one. Leaving any out would make the
    // order checked below incomplete.
    m_.player_count = 4;
    m_.game.sram_path = "/saves/game.sav";
    m_.offers_nickname = 1;
    m_.hide_controller_summary = 1;
    m_.settings.pak_enabled[0] = 1;
    // Two frames at each width, so that what is measured comes from a frame that followed one of
    // the same size. 819 and 820 are the two sides of the switch to two columns.
    frame(819);
    frame(819);
    std::vector<std::string> order;
    // Starting at -1 lets the first panel sit at y = 0. From then on each panel must begin
    // strictly below the one before.
    float last_y = -1;
    // The Transfer Pak panel stands in for the controller summary, which then draws nothing.
    for (const char *id : {"game", "tpak", "identity", "save"}) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        // Has to be an ASSERT, as the next lines read through the pointer.
        ASSERT_NE(it, nullptr) << id;
        EXPECT_GT(it->min.y, last_y) << id;
        last_y = it->min.y;
    }
    EXPECT_FALSE(shown("dash_l"));
    frame(820);
    frame(820);
    ASSERT_TRUE(shown("dash_l"));
    ASSERT_TRUE(shown("dash_r"));
    EXPECT_FLOAT_EQ(lf_probe_find_for_test("dash_l")->max.x - lf_probe_find_for_test("dash_l")->min.x,
                    400.0f);
    // Four players: the controller area is 300 plus a gap shorter than the right column.
    ASSERT_TRUE(shown("dash_ctrl"));
    const float gap = theme_role::gap_label(theme_);
    const LfProbeItem *r = lf_probe_find_for_test("dash_r"), *c = lf_probe_find_for_test("dash_ctrl");
    // With a gap of 8 and a right column 700 high, the controller area would be 700 - 308 = 392
    // high. Comparing the difference keeps the test free of the column's actual height.
    EXPECT_FLOAT_EQ((r->max.y - r->min.y) - (c->max.y - c->min.y), 300.0f + gap);
    // Never under 100 pixels, however low the window.
    ImGui::GetIO().DisplaySize.y = 300;
    frame(1280);
    frame(1280);
    // Looked up again because the earlier result belongs to a frame drawn at the old height.
    c = lf_probe_find_for_test("dash_ctrl");
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->max.y - c->min.y, 100.0f);
    // Two players: no controller area of its own.
    ImGui::GetIO().DisplaySize.y = 800;
    m_.player_count = 2;
    frame();
    EXPECT_FALSE(shown("dash_ctrl"));
}

TEST_F(Router, SettingsSwitchAtTheMeasuredWidthAndPlaceHotkeysByProfile) {
    launcher_model_set_view(&m_, 1);
    // A frame has to come before CalcTextSize, since ImGui picks its current font in NewFrame.
    frame();
    const float gap = theme_role::gap_label(theme_);
    // Width one column needs: its longest label, 150 for the control and three gaps. This repeats
    // the layout's own sum, so a change to the label, the 150 or the gaps there has to be made
    // here too.
    const float need = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * gap;
    // The body's width is the window's less its padding on both sides.
    const float pad = 2.0f * ImGui::GetStyle().WindowPadding.x;
    // Two columns, the gap between them and the padding, rounded up to a whole pixel. With a label
    // of 200, a gap of 8 and padding of 16 in all, need is 374 and edge is 748 + 8 + 16 = 772.
    const int edge = static_cast<int>(std::ceil(2.0f * need + gap + pad));
    frame(edge);
    frame(edge);
    EXPECT_TRUE(g_settings_two_col) << edge;
    // Rounding up adds less than one pixel, so edge - 2 is more than one pixel too narrow, which
    // leaves room for float rounding.
    frame(edge - 2);
    EXPECT_FALSE(g_settings_two_col) << edge - 2;

    // PlayStation: hotkeys in the right column below audio; elsewhere last at full width.
    frame(1280);
    frame(1280);
    ASSERT_TRUE(shown("set_r_hotkeys"));
    const LfProbeItem *audio = lf_probe_find_for_test("set_r"), *hk = lf_probe_find_for_test("hotkeys");
    EXPECT_FLOAT_EQ(hk->min.x, lf_probe_find_for_test("set_r_hotkeys")->min.x);
    EXPECT_GT(hk->min.y, audio->max.y);
    m_.profile = &kSystemProfileSnes;
    frame(1280);
    frame(1280);
    EXPECT_FALSE(shown("set_r_hotkeys"));
    hk = lf_probe_find_for_test("hotkeys");
    ASSERT_NE(hk, nullptr);
    EXPECT_GT(hk->min.y, lf_probe_find_for_test("set_l")->max.y);
    // Starting left of the right column shows that the hotkeys no longer belong to it; the check
    // above puts them below the left column too.
    EXPECT_LT(hk->min.x, lf_probe_find_for_test("set_r")->min.x);
}

TEST_F(Router, TheDisabledPlayButtonGivesTheFirstReason) {
    struct Case {
        const char *name;
        void (*set)(LauncherModel &);
        const char *reason;
    } cases[] = {
        {"the BIOS before no disc",
         [](LauncherModel &m) {
             // Both faults are present at once, and the BIOS text must win. The later rows break
             // one thing each, so only this one tests the order.
             m.game.bios_applies = 1;
             m.bios_ok = 0;
             m.rom_selected = 0;
         },
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"BIOS not ok", [](LauncherModel &m) { m.game.bios_applies = 1, m.bios_ok = 0; },
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"no disc", [](LauncherModel &m) { m.rom_selected = 0; }, "Select a valid Disc first"},
        {"unreadable disc", [](LauncherModel &m) { std::snprintf(m.rom_size_text, 8, "--"); },
         "Select a valid Disc first"},
        {"unverified disc", [](LauncherModel &m) { m.disc.verdict = 3; }, "Select a verified Disc first"},
        {"a set-up job", [](LauncherModel &m) { m.job_running = 1; },
         "Wait for the current setup job to finish"},
        // A text from outside is shown as it stands, never read as a format.
        {"a ROM note",
         [](LauncherModel &m) {
             m.game.rom_patch_offered = 1;
             m.settings.rom_patch_enabled = 1;
             // snprintf turns each doubled percent sign into one, so the note holds "100%s sure
             // %n%d". Drawn as a format string it would ask for arguments that nobody passed.
             std::snprintf(m.rom_note, sizeof m.rom_note, "100%%s sure %%n%%d");
         },
         "100%s sure %n%d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        launcher_model_init(&m_, nullptr, &game_, "");
        ready_disc();
        // Turned off after the model is set up and before the row's own change, so that only rows
        // that turn it on again can give a BIOS reason.
        m_.game.bios_applies = 0;
        c.set(m_);
        frame();
        hover("##play");
        EXPECT_EQ(text("play_tooltip"), c.reason);
    }
}

TEST_F(Router, PlayButtonLabelsAndItsPressOrder) {
    ready_disc();
    m_.game_running = 1;
    frame();
    EXPECT_EQ(text("##play"), "RESUME");
    EXPECT_TRUE(shown("quit_game"));
    // Netplay has not been offered yet at this point, so its button is absent; the next line
    // offers it for the second half of the check.
    EXPECT_FALSE(shown("netplay"));
    m_.game.netplay_offered = 1;
    launcher_model_set_view(&m_, 8);
    frame();
    EXPECT_FALSE(shown("##play"));
    EXPECT_TRUE(shown("quit_game"));
    ASSERT_TRUE(click("quit_game"));
    // Quitting a running game ends with code 2, while a press of Play that goes through ends with
    // 1 and 0 means the launcher stays open.
    EXPECT_EQ(m_.exit_code, 2);

    // A launch commit that fails shows its text on the Mods view.
    launcher_model_init(&m_, nullptr, &game_, "");
    ready_disc();
    s_provider = MorvekLauncherCModProvider{};
    s_provider.commit = fake_commit;
    s_provider.error = fake_error;
    m_.game.mod_provider = &s_provider;
    s_commit_result = 0;
    s_commits = 0;
    LauncherModPreparation commit;
    s_launch_commit = &commit;
    frame();
    EXPECT_EQ(text("##play"), "PLAY");
    ASSERT_TRUE(click("##play"));
    EXPECT_EQ(s_commits, 1);
    // The failed commit moves the user to the Mods view, where the provider's error text is shown,
    // and leaves the exit code alone.
    EXPECT_EQ(m_.view, 4);
    EXPECT_STREQ(m_.mods_status, "the plan could not be written");
    EXPECT_EQ(m_.exit_code, 0);
    s_commit_result = 1;
    // The failure left the view at 4, so it is put back before the second try. Success must also
    // clear the old error text.
    launcher_model_set_view(&m_, 0);
    ASSERT_TRUE(click("##play"));
    EXPECT_EQ(m_.exit_code, 1);
    EXPECT_STREQ(m_.mods_status, "");

    // Without a commit object the mods are committed at once.
    s_launch_commit = nullptr;
    // Reset so that the 1 expected below can only come from this third press. The commit count is
    // then 3: one failed, one through the commit object and one without it.
    m_.exit_code = 0;
    ASSERT_TRUE(click("##play"));
    EXPECT_EQ(s_commits, 3);
    EXPECT_EQ(m_.exit_code, 1);
}

TEST_F(Router, ADisabledPlayClickedInSetUpModeReopensTheWizard) {
    // No disc is ready, so Play is disabled in both halves. Only setup_active decides whether a
    // click on it opens the wizard, and neither click may end the launcher.
    m_.setup_active = 0;
    frame();
    ASSERT_TRUE(click("##play"));
    EXPECT_FALSE(m_.wizard_shown);
    m_.setup_active = 1;
    ASSERT_TRUE(click("##play"));
    EXPECT_TRUE(m_.wizard_shown);
    EXPECT_EQ(m_.exit_code, 0);
}

TEST_F(Router, ARetailBiosThatBlocksPlayRaisesItsPromptFirst) {
    ready_disc();
    m_.game.bios_applies = 1;
    std::snprintf(m_.settings.bios_path, sizeof m_.settings.bios_path, "/bios/retail.bin");
    m_.bios_needs_rebuild = 1;
    m_.bios_ok = 0;
    // Checks the test's own set-up: without a blocking BIOS the click would launch and say nothing
    // about the prompt.
    ASSERT_TRUE(launcher_model_bios_blocks_play(&m_));
    frame();
    ASSERT_TRUE(click("##play"));
    EXPECT_TRUE(m_.bios_play_prompt);
    EXPECT_EQ(m_.exit_code, 0);
    // The prompt's flag is set while the click's last frame is being drawn, so one more frame is
    // drawn before its button is looked for.
    frame();
    EXPECT_TRUE(shown("bios_cancel"));
}

TEST_F(Router, DialogsFollowTheirFlagsAndNoneWhileTheCommitIsBusy) {
    struct Case {
        // A pointer to member lets one loop set, cancel and clear six different flags. The first
        // two rows share a button id, so the flag is what tells these dialogs apart.
        u8 LauncherModel::*flag;
        const char *button;
    } cases[] = {
        {&LauncherModel::bios_confirm_pending, "bios_cancel"},
        {&LauncherModel::bios_play_prompt, "bios_cancel"},
        {&LauncherModel::confirm_pgo, "pgo_cancel"},
        {&LauncherModel::confirm_fmv_timing, "fmv_cancel"},
        {&LauncherModel::skip_confirm_pending, "skip_cancel"},
        {&LauncherModel::confirm_restore_defaults, "restore_cancel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        launcher_model_init(&m_, nullptr, &game_, "");
        m_.*c.flag = 1;
        frame();
        frame();
        ASSERT_TRUE(shown(c.button));
        ASSERT_TRUE(click(c.button));
        // Cancel must clear the flag itself, or the dialog would come back in the next frame.
        EXPECT_EQ(m_.*c.flag, 0);
        frame();
        EXPECT_FALSE(shown(c.button));
        // Cleared elsewhere: the dialog closes in the next frame.
        m_.*c.flag = 1;
        frame();
        frame();
        ASSERT_TRUE(shown(c.button));
        m_.*c.flag = 0;
        frame();
        frame();
        EXPECT_FALSE(shown(c.button));
    }
    LauncherModPreparation commit;
    // A busy commit holds back the dialog although its flag is set.
    commit.busy = true;
    s_launch_commit = &commit;
    m_.confirm_pgo = 1;
    frame();
    frame();
    EXPECT_FALSE(shown("pgo_cancel"));
    commit.busy = false;
}

TEST_F(Router, RaisedTogetherTheDialogsShowOneAtATimeInTheirOrder) {
    m_.game.bios_applies = 1;
    // The flags are raised in the reverse of the expected order, so the order on screen cannot
    // come from the order they were set in.
    m_.confirm_restore_defaults = 1;
    m_.skip_confirm_pending = 1;
    m_.confirm_fmv_timing = 1;
    m_.confirm_pgo = 1;
    m_.bios_play_prompt = 1;
    m_.bios_confirm_pending = 1;
    // Six dialogs but five ids: both BIOS dialogs use bios_cancel, so it has to be clicked twice.
    // Each cancel may clear only its own flag, since a later button would otherwise be missing
    // when its turn comes.
    const char *order[] = {"bios_cancel", "bios_cancel", "pgo_cancel",
                           "fmv_cancel",  "skip_cancel", "restore_cancel"};
    for (const char *button : order) {
        SCOPED_TRACE(button);
        frame();
        frame();
        int shown_count = 0;
        for (const char *b : {"bios_cancel", "pgo_cancel", "fmv_cancel", "skip_cancel", "restore_cancel"})
            shown_count += shown(b);
        EXPECT_EQ(shown_count, 1);
        ASSERT_TRUE(shown(button));
        ASSERT_TRUE(click(button));
    }
    frame();
    EXPECT_FALSE(m_.bios_confirm_pending || m_.bios_play_prompt || m_.confirm_pgo || m_.confirm_fmv_timing ||
                 m_.skip_confirm_pending || m_.confirm_restore_defaults);
}

TEST_F(Router, UseOpenBiosCancelsTheSwitchAndSelectsTheEmptyPath) {
    m_.game.bios_applies = 1;
    std::snprintf(m_.settings.bios_path, sizeof m_.settings.bios_path, "/bios/old.bin");
    m_.bios_confirm_pending = 1;
    std::snprintf(m_.bios_pending_path, sizeof m_.bios_pending_path, "/bios/retail.bin");
    frame();
    frame();
    EXPECT_EQ(text("bios_primary"), "Generate & rebuild…");
    ASSERT_TRUE(click("bios_openbios"));
    EXPECT_FALSE(m_.bios_confirm_pending);
    EXPECT_STREQ(m_.settings.bios_path, "");
}

// The provider's features for the lobby's status line: n enabled, the first with a name that
// fills its field without an end.
int s_features = 0;
int feature_count(void *) { return s_features; }
// Clears the whole record first, so fields not set here read as zero. It answers 1 for any index,
// which leaves feature_count as the only limit.
int feature_get(void *, int i, MorvekLauncherCModFeature *out) {
    std::memset(out, 0, sizeof *out);
    if (i == 0)
        std::memset(out->name, 'A', sizeof out->name);
    else
        std::snprintf(out->name, sizeof out->name, "Feature %d", i);
    std::snprintf(out->id, sizeof out->id, "f%d", i);
    out->enabled = 1;
    return 1;
}

TEST_F(Router, TheLobbySummarisesTheEnabledFeatures) {
    m_.game.netplay_offered = 1;
    m_.in_lobby = 1;
    const std::string first(127, 'A'); // cut inside its field, never read past it
    struct Case {
        bool provider;
        // The last row has three features: the first is named and the other two are counted,
        // giving "+2 more". With one feature there is no such ending, and without a provider the
        // line is just "LOBBY".
        int features;
        std::string want;
    } cases[] = {{false, 0, "LOBBY"},
                 {true, 0, "Mods: vanilla match"},
                 {true, 1, "Mods: " + first},
                 {true, 3, "Mods: " + first + " +2 more"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        s_provider = MorvekLauncherCModProvider{};
        s_provider.feature_count = feature_count;
        s_provider.feature_get = feature_get;
        s_features = c.features;
        m_.game.mod_provider = c.provider ? &s_provider : nullptr;
        frame();
        EXPECT_EQ(m_.view, 7);
        EXPECT_EQ(text("lobby_status"), c.want);
        // The lobby offers no way back by button, in keeping with in_lobby forcing its view on
        // every frame.
        EXPECT_FALSE(shown("nav_back"));
    }
}

TEST(PanelRegistry, RowsAndLookups) {
    const LauncherPanel *all = launcher_panels_all();
    // A smaller panel count would not compile with these lists, and a larger one would leave null
    // ids at the end that match no named row. A new panel therefore needs an entry in all three
    // arrays.
    const char *const ids[LAUNCHER_PANEL_COUNT] = {"game",   "controller", "identity", "save",
                                                   "tpak",   "video",      "audio",    "input",
                                                   "system", "solar",      "hotkeys",  "controller_config"};
    const int pages[LAUNCHER_PANEL_COUNT] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2};
    const int columns[LAUNCHER_PANEL_COUNT] = {0, 1, 1, 2, 1, 0, 1, 1, 1, 1, 2, 2};
    for (int i = 0; i < LAUNCHER_PANEL_COUNT; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_STREQ(all[i].id, ids[i]);
        EXPECT_EQ(all[i].page, pages[i]);
        EXPECT_EQ(all[i].column, columns[i]);
        // Compares addresses, not contents: the lookup must return the row itself, which also
        // rules out an earlier row with the same id.
        EXPECT_EQ(launcher_panel_find(ids[i]), &all[i]);
        EXPECT_NE(all[i].draw, nullptr);
    }
    // The match is exact: a different case, an empty id, a trailing space and a longer id that
    // starts with a real one all find nothing.
    for (const char *id : {"Game", "", "game ", "controller_configx"})
        EXPECT_EQ(launcher_panel_find(id), nullptr) << id;
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    // Rows without a predicate are available for any model, even none; no panel is never.
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), nullptr));
    EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));
}

TEST_F(Router, PanelAvailabilityFollowsTheGame) {
    struct Case {
        const char *id;
        void (*set)(LauncherModel &);
    } cases[] = {
        {"identity", [](LauncherModel &m) { m.offers_nickname = 1; }},
        {"save", [](LauncherModel &m) { m.game.sram_path = "/saves/game.sav"; }},
        {"tpak",
         [](LauncherModel &m) {
             m.hide_controller_summary = 1;
             m.settings.pak_enabled[1] = 1;
         }},
        {"system", [](LauncherModel &m) { m.game.bios_applies = 1; }},
        {"solar", [](LauncherModel &m) { m.game.solar_offered = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Set up without a game, so nothing is offered at first. The panel must be unavailable
        // before the row's change and available after it, which pins the result on that change
        // alone.
        launcher_model_init(&m_, nullptr, nullptr, "");
        m_.profile = &kSystemProfileN64;
        m_.player_count = 4;
        const LauncherPanel *p = launcher_panel_find(c.id);
        EXPECT_FALSE(launcher_panel_available(p, &m_));
        c.set(m_);
        EXPECT_TRUE(launcher_panel_available(p, &m_));
    }
    // Unlike "game", this row has a predicate, and that must answer no when there is no model to
    // ask.
    EXPECT_FALSE(launcher_panel_available(launcher_panel_find("save"), nullptr));
}

} // namespace
