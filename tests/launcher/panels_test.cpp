// The game and save panels and the set-up wizard on a headless Dear ImGui context with a model
// filled per case: the texts they show (read through the frame's probe), the memory cards' layout
// and block bar, a disabled card's opacity in the draw list, and new cards on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "mod_fake.h"
#include "panels.h"

namespace fs = std::filesystem;

namespace {

// Draws the launcher's panels on a headless ImGui context and checks what they show and do. The
// fixture gives each test a temporary folder, an empty program path, a theme and a freshly
// initialised model; a test sets model fields, draws through frame(), and reads widgets back by id
// with text(). Clicks are made by writing the mouse state between frames, at the centre of a
// rectangle the probe recorded, so a widget has to be drawn before it can be clicked. The theme
// pointer, picker state, probe switch and PATH are process-wide, which is why SetUp sets them and
// TearDown puts most of them back.
class Panels : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp needs the six trailing X characters and overwrites them in place, so tmpl holds
        // the real folder name afterwards.
        std::string tmpl = ::testing::TempDir() + "launcher_panels.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // No dialog program, whatever this machine has installed: the panels offer the built-in browser.
        const char *path = std::getenv("PATH");
        // PATH may be unset, and a std::string must not be built from null; an unset PATH is
        // therefore kept as empty text.
        saved_path_ = path ? path : "";
        fs::create_directories(dir_ / "bin");
        setenv("PATH", (dir_ / "bin").c_str(), 1);
        theme_ = launcher_theme_by_name("psx");
        // g_th is a global pointer into this fixture object, so drawing must happen while the
        // fixture is alive; the next test's SetUp points it at its own theme.
        g_th = &theme_;
        lf_probe_enable_for_test(true);
        ae_fill_psx_launcher_game_info(&game_, "Panels", "USA", 2, 0, 0, 0, 0, nullptr, 0);
        launcher_model_init(&m_, nullptr, &game_, "");
        // The picker state is global. Resetting it here and in TearDown keeps a picker opened by
        // one test from appearing open in the next.
        g_picker = BuiltinPickerState{};
        g_game_visible_h = 700.0f;
    }
    void TearDown() override {
        g_picker = BuiltinPickerState{};
        lf_probe_enable_for_test(false);
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // Pairs one ImGui frame with the end of the probe's frame. Tests draw through here rather than
    // through imgui_ directly, so that text() reads what the finished frame recorded.
    void frame(const std::function<void()> &body) {
        imgui_.frame(body);
        lf_probe_frame_end();
    }
    // A missing widget comes back as the text "(absent)" instead of a failure, so one string
    // comparison can check either a widget's text or that it was not drawn.
    std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : "(absent)";
    }
    fs::path dir_;
    std::string saved_path_;
    HeadlessImGui imgui_;
    LauncherTheme theme_{};
    MorvekLauncherCGameInfo game_{};
    LauncherModel m_{};
};
using game_panel = Panels;
using save_panel = Panels;
using wizard = Panels;

// With nothing selected the text is "No disc selected"; once a file is selected, verdicts 0 to 3
// pick the other four texts. The last case repeats verdict 1 with the image locked: the text stays
// and both browse buttons go.
TEST_F(game_panel, TheGamePanelShowsTheVerdictAndTheBrowseButtons) {
    struct Case {
        int selected, verdict, locked;
        const char *verdict_text;
        bool browse;
    } cases[] = {
        {0, 0, 0, "No disc selected", true},
        {1, 0, 0, "Disc not recognized", true},
        {1, 1, 0, "Disc verified", true},
        {1, 2, 0, "Disc verified (warnings)", true},
        {1, 3, 0, "Disc verification failed", true},
        {1, 1, 1, "Disc verified", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verdict_text);
        m_.rom_selected = c.selected;
        m_.disc.verdict = c.verdict;
        m_.rom_image_locked = c.locked;
        frame([&] { panel_game_draw(&m_, &theme_); });
        EXPECT_EQ(text("##verdict"), c.verdict_text);
        EXPECT_EQ(text("##browse_game") != "(absent)", c.browse);
        EXPECT_EQ(text("##browse_builtin") != "(absent)", c.browse) << "no dialog program here";
    }
    m_.rom_image_locked = 0;
    // Simulates a native dialog that failed to run. The disc is still selected and verified from
    // the last case, but the lock has to be lifted first, since a locked image hides the buttons
    // whose labels are read here.
    g_native_picker_failed = true;
    frame([&] { panel_game_draw(&m_, &theme_); });
    EXPECT_EQ(text("##browse_game"), "Browse For Disc");
    EXPECT_EQ(text("##browse_builtin"), "Browse For Disc (built-in)");
    // SetUp does not touch this global flag, so it must be cleared by hand or later tests would
    // start with a failed native picker.
    g_native_picker_failed = false;
}

// Fake covers named by their size ("w x h"); "bad" fails to decode.
int s_freed = 0;
// Reads the size out of the path itself, so no image file is needed. "4096x2048" gives two numbers
// and succeeds; "bad" gives none and returns false with the texture left zeroed.
bool fake_load(LauncherTexture *t, const char *path) {
    *t = LauncherTexture{};
    if (std::sscanf(path, "%dx%d", &t->width, &t->height) != 2) return false;
    t->tex = 1;
    return true;
}
// Counts the releases, which lets the test tell a cover that was loaded and then rejected from one
// that never loaded.
void fake_free(LauncherTexture *t) {
    ++s_freed;
    t->tex = 0;
}

// The budget is 8192 * 4096 = 33554432 pixels. The first cover takes 16777216; 8192x4096 would
// pass the limit and is freed; 4096x2048 raises the total to 25165824; the second 4096x4096 would
// pass it and is freed; 2048x4096 adds 8388608 and lands exactly on the limit, which still fits.
TEST_F(game_panel, TheGalleryKeepsTheCoversThatFitItsBudget) {
    s_freed = 0;
    // 8192x4096 alone is the whole budget; the last cover brings the total to exactly the budget.
    const std::vector<LauncherTexture> got = gallery_load_textures(
        {"4096x4096", "bad", "8192x4096", "4096x2048", "4096x4096", "2048x4096"}, fake_load, fake_free);
    std::vector<int> widths;
    for (const LauncherTexture &t : got)
        widths.push_back(t.width);
    // The order of the input is kept, and a cover that is too big is skipped without ending the
    // loop, so smaller ones after it still get in.
    EXPECT_EQ(widths, (std::vector<int>{4096, 4096, 2048}));
    // Two covers were loaded and then turned away. The one that failed to decode is not passed to
    // the free function.
    EXPECT_EQ(s_freed, 2);
}

// A cartridge profile replaces the disc verdict with a headline. The second pass sets an empty
// region, for which the row must vanish rather than show a blank value.
TEST_F(game_panel, RomProfilesShowTheHeadlineAndARegionRowOnlyWithARegion) {
    m_.profile = &kSystemProfileSnes;
    for (const char *region : {"Europe", ""}) {
        SCOPED_TRACE(region);
        m_.region = region;
        frame([&] { panel_game_draw(&m_, &theme_); });
        EXPECT_EQ(text("##verdict"), "(absent)");
        EXPECT_NE(text("##rom_headline"), "(absent)");
        EXPECT_EQ(text("##meta_region"), *region ? region : "(absent)");
        EXPECT_NE(text("##game_file"), "(absent)");
    }
}

// A card is 300 wide and the gap is 8, so two need 300 + 8 + 300 = 608 and at 607 they stack.
// Below 300 the card shrinks to the space there is, as with 250. Three cards need 916, so 1000
// holds them in one row without stretching them.
TEST_F(save_panel, MemoryCardsShareARowFrom608Pixels) {
    struct Case {
        float avail;
        int cards, per_row;
        float width;
    } cases[] = {{608, 2, 2, 300}, {607, 2, 1, 300}, {250, 2, 1, 250}, {250, 1, 1, 250}, {1000, 3, 3, 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.avail);
        int per_row = 0;
        float width = 0;
        save_card_layout(c.avail, 8.0f, c.cards, &per_row, &width);
        EXPECT_EQ(per_row, c.per_row);
        // Exact float comparison is fine here, because the expected widths are small whole numbers
        // that a float holds exactly.
        EXPECT_EQ(width, c.width);
    }
}

// The block bar counts bits 0..14 only; a removed card draws its bar at 40 % opacity.
TEST_F(save_panel, TheBlockBarAndADisabledCard) {
    m_.memcard_inspected[0] = m_.memcard_inspected[1] = 1;
    // 0xFFFF has sixteen bits set, yet the text must say 15, since bit 15 is not counted. 0x0005
    // sets bits 0 and 2, which gives 2.
    m_.memcard_used_blocks[0] = 0xFFFF;
    m_.memcard_used_blocks[1] = 0x0005;
    // The value -1 is what makes the second card count as removed, so its bar is the one expected
    // in the dimmed colour.
    m_.settings.memcard_enabled[1] = -1;
    frame([&] { panel_save_draw(&m_, &theme_); });
    EXPECT_EQ(text("memcard_used0"), "15 / 15");
    EXPECT_EQ(text("memcard_used1"), "2 / 15");
    // Both colours are the theme's accent and differ in alpha alone, so a vertex can match one of
    // them but not both.
    const ImU32 used_on = im_u32(theme_.accent), used_off = im_u32(theme_.accent, 0.4f);
    int on = 0, off = 0;
    // The opacity leaves no trace in the probe's texts, so the vertices of the finished frame are
    // searched instead. The draw data belongs to the last frame and must be read before another
    // one starts.
    for (const ImDrawList *dl :
         ImGui::GetDrawData()->CmdLists
             ? std::vector<ImDrawList *>(ImGui::GetDrawData()->CmdLists,
                                         ImGui::GetDrawData()->CmdLists + ImGui::GetDrawData()->CmdListsCount)
             : std::vector<ImDrawList *>{})
        for (const ImDrawVert &v : dl->VtxBuffer)
            on += v.col == used_on, off += v.col == used_off;
    // It is enough that each colour occurs; exact vertex counts would tie the test to how the
    // bar's rectangles are built.
    EXPECT_GT(on, 0);
    EXPECT_GT(off, 0);
}

TEST_F(save_panel, NewCardsAreCreatedButNeverReplaceAFile) {
    const std::string fresh = (dir_ / "fresh.mcd").string();
    PickRequest r; // what "New" hands over, answered with the path the user typed
    for (int i = 0; i < 3; ++i) // the cards take their content's height from the frame before
        frame([&] { panel_save_draw(&m_, &theme_); });
    const LfProbeItem *it = lf_probe_find_for_test("memcard_new0");
    ASSERT_NE(it, nullptr);
    ImGuiIO &io = ImGui::GetIO();
    // Aims at the middle of the button as the last frame placed it, which is why the layout has to
    // have settled before the rectangle is taken.
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    auto body = [&] { panel_save_draw(&m_, &theme_); };
    // ImGui takes input at the start of a frame, so moving, pressing and releasing each get a
    // frame of their own; the button reports its click on release.
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
    ASSERT_TRUE(g_picker.open);
    ASSERT_EQ(g_picker.kind, 1);
    // Stands in for the user confirming this path in the built-in browser, and runs the request
    // that the click on the button left in g_picker.
    builtin_picker_finish(fresh.c_str());
    // A memory card image is 128 KiB, or 131072 bytes: 16 blocks of 8192, of which 15 can hold
    // saves. The new card must also read as having no used blocks.
    EXPECT_EQ(fs::file_size(fresh), 131072u);
    EXPECT_STREQ(m_.settings.memcard_path[0], fresh.c_str());
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m_, 0), 0);
    EXPECT_STREQ(m_.status_text, "");

    const std::string old = (dir_ / "old.mcd").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the panel can look at it.
    std::ofstream(old) << "precious";
    // The mouse has not moved since the first click and still rests on the same button, so
    // pressing and releasing is enough to ask for another new card.
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
    ASSERT_TRUE(g_picker.open);
    builtin_picker_finish(old.c_str());
    std::ifstream in(old);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "precious");
    // The refusal must name the file in the status text, and the slot must keep the card made
    // earlier instead of pointing at the refused path.
    EXPECT_NE(std::string(m_.status_text).find(old), std::string::npos) << m_.status_text;
    EXPECT_STREQ(m_.settings.memcard_path[0], fresh.c_str());
}

// A click at the centre of a widget the last frame drew: move, press, release, and a frame that
// shows its effect.
#define CLICK(id, body)                                                                                      \
    do {                                                                                                     \
        const LfProbeItem *it_ = lf_probe_find_for_test(id);                                                 \
        ASSERT_NE(it_, nullptr) << id;                                                                       \
        ImGuiIO &io_ = ImGui::GetIO();                                                                       \
        io_.MousePos = ImVec2((it_->min.x + it_->max.x) / 2, (it_->min.y + it_->max.y) / 2);                 \
        frame(body);                                                                                         \
        io_.MouseDown[0] = true;                                                                             \
        frame(body);                                                                                         \
        io_.MouseDown[0] = false;                                                                            \
        frame(body);                                                                                         \
        frame(body);                                                                                         \
    } while (0)

// Draws the save row alone, without the panel around it. The clear button is probed as "enabled"
// or "disabled", so its state can be checked without clicking it.
TEST_F(save_panel, TheSaveRowClearsOnlyAnExistingSaveAndEditsThePassword) {
    const std::string sram = (dir_ / "game.srm").string();
    m_.game.sram_path = sram.c_str();
    // This folder is not expected to exist, so no password can be read and the row starts out as
    // "(Not set)".
    m_.game.password_text_path = "/nowhere/password.txt";
    auto body = [&] { draw_save_row(&m_, theme_); };
    frame(body);
    EXPECT_EQ(text("sram_name"), "no save yet");
    EXPECT_EQ(text("sram_clear"), "disabled");
    EXPECT_EQ(text("pw_text"), "(Not set)");
    // Creating the file between two frames is enough: the row notices it on the next draw, with no
    // call to tell the model.
    std::ofstream(sram) << "save";
    frame(body);
    EXPECT_EQ(text("sram_name"), "game.srm");
    EXPECT_EQ(text("sram_clear"), "enabled");
    // CLICK contains a fatal assertion, which returns from the enclosing function, so it can be
    // used only where that function returns void.
    CLICK("pw_edit", body);
    EXPECT_NE(text("pw_cancel"), "(absent)") << "edit mode survives frames";
    frame(body);
    // Cancelling leaves edit mode and must not change the stored password, which is still empty.
    CLICK("pw_cancel", body);
    EXPECT_EQ(text("pw_text"), "(Not set)");
    EXPECT_STREQ(m_.password_text, "");
}

// Remove takes the cartridge out but leaves the port switched on, so the card goes on being drawn
// as an empty slot that offers to insert another.
TEST_F(save_panel, ATransferPakKeepsItsPortAfterRemove) {
    m_.profile = &kSystemProfileN64;
    m_.pad_port_count = 4;
    m_.game.pak_port_count = 4;
    // Setting a cartridge also enables the port, as the next check requires. The title shown is
    // the file name without its folder.
    launcher_model_set_tpak_rom(&m_, 0, "/carts/Pocket.gbc");
    ASSERT_TRUE(launcher_model_tpak_enabled(&m_, 0));
    auto body = [&] { draw_pak_card(&m_, theme_, 0, 400.0f); };
    frame(body);
    EXPECT_EQ(text("pak_title"), "Pocket.gbc");
    EXPECT_EQ(text("pak_detail"), "No save data");
    EXPECT_EQ(text("pak_save"), "Default (runtime chooses)");
    CLICK("pak_remove", body);
    EXPECT_TRUE(launcher_model_tpak_enabled(&m_, 0));
    EXPECT_EQ(text("pak_title"), "Empty");
    EXPECT_EQ(text("pak_detail"), "No cartridge");
    EXPECT_EQ(text("pak_insert"), "Insert cartridge...");
}

// The save panel with the game's quick controls, inside a region avail pixels wide.
class QuickModsCard : public Panels {
  protected:
    // The base SetUp must run first: it initialises the model, and the fields below are set
    // afterwards so that the initialisation cannot overwrite them.
    void SetUp() override {
        Panels::SetUp();
        m_.game.quick_controls = 1;
        // The model gets the address of the fake's table, so a test can change the table's entries
        // in place and see the effect on the next frame.
        m_.game.mod_provider = &fake_.table;
        m_.rom_selected = 1;
        m_.disc.verdict = 1; // a verified disc: the mods may be changed
    }
    // Returns a body that can be drawn for many frames. It captures this, so it must not outlive
    // the fixture; avail is captured by value and stays fixed.
    std::function<void()> panel(float avail) {
        return [this, avail] {
            ImGui::BeginChild("region", ImVec2(avail, 780.0f));
            panel_save_draw(&m_, &theme_);
            ImGui::EndChild();
        };
    }
    // Collects the feature names in drawing order. rfind with position 0 is a prefix test:
    // "quick_mod_2" is taken and "quick_mod_enable_2" is left out. The id "quick_mod_tooltip" has
    // the same prefix, so call this while no tooltip is shown.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < lf_probe_count_for_test(); ++i)
            if (lf_probe_at_for_test(i)->id.rfind("quick_mod_", 0) == 0 &&
                lf_probe_at_for_test(i)->id.rfind("quick_mod_enable_", 0) != 0)
                out.push_back(lf_probe_at_for_test(i)->text);
        return out;
    }
    ModFake fake_;
};
using save_panel_quick_mods = QuickModsCard;

// Two memory cards and the quick card need 3 * 300 + 2 * 8 = 916 pixels to share a row. At 915 the
// quick card moves to the start of the next row, and at 608 just the two memory cards fit side by
// side.
TEST_F(save_panel_quick_mods, TheCardFollowsTheMemoryCardsOnTheirRowOrStartsTheNext) {
    struct Case {
        float avail;
        bool same_row;
    } cases[] = {{608, false}, {915, false}, {916, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.avail);
        for (int i = 0; i < 3; ++i) // the cards take their content's height from the frame before
            frame(panel(c.avail));
        const LfProbeItem *first = lf_probe_find_for_test("mcc0");
        const LfProbeItem *quick = lf_probe_find_for_test("mcc2");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(quick, nullptr);
        EXPECT_EQ(quick->text, "quick");
        EXPECT_EQ(quick->max.x - quick->min.x, 300.0f);
        EXPECT_EQ(quick->max.y - quick->min.y, 250.0f);
        if (c.same_row) {
            EXPECT_EQ(quick->min.y, first->min.y);
        } else {
            EXPECT_EQ(quick->min.x, first->min.x);
            // the gap of 8 under the row, then the item spacing every row has
            EXPECT_EQ(quick->min.y,
                      lf_probe_find_for_test("mcc1")->max.y + 8.0f + 2.0f * ImGui::GetStyle().ItemSpacing.y);
        }
    }
    // Without quick controls the third card must disappear together with its heading, even at the
    // width where it had room on the first row.
    m_.game.quick_controls = 0;
    frame(panel(916));
    EXPECT_EQ(lf_probe_find_for_test("mcc2"), nullptr);
    EXPECT_EQ(text("quick_mods"), "(absent)");
}

TEST_F(save_panel_quick_mods, TheCardListsTheQuickFeaturesInOrderAndSwitchesThem) {
    // The last argument is the starting on or off state. The provider's order is Bravo 0, Charlie
    // 1, Alpha 2, Hidden 3, while the card sorts by name and shows Alpha before Bravo.
    fake_.feature("p", "b", "Bravo", "", 0).quick = 1;
    fake_.feature("p", "c", "Charlie", "", 1); // not marked for quick access
    fake_.feature("p", "a", "Alpha", "", 1).quick = 1;
    MorvekLauncherCModFeature &hidden = fake_.feature("p", "h", "Hidden", "", 0);
    // This feature is marked for quick access too, so it is left out for being hidden and not for
    // lacking the mark.
    hidden.quick = hidden.hidden = 1;
    fake_.table.hide_hidden = 1;
    const auto body = panel(608);
    for (int i = 0; i < 3; ++i) // the cards take their content's height from the frame before
        frame(body);
    EXPECT_EQ(text("quick_mods"), "Quick Mods");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha", "Bravo"}));
    // The number in a widget id is the feature's index at the provider, not its place in the list:
    // Alpha is drawn first but has index 2.
    EXPECT_EQ(text("quick_mod_enable_2"), "on");
    CLICK("quick_mod_0", body); // the name switches too
    CLICK("quick_mod_enable_2", body);
    // Bravo was off and is asked to go on, Alpha was on and is asked to go off. The log shows one
    // request per click, in click order.
    EXPECT_EQ(fake_.log, (std::vector<std::string>{"enable p/b 1", "enable p/a 0"}));
    EXPECT_EQ(text("quick_mod_enable_0"), "on");
    EXPECT_EQ(text("quick_mod_enable_2"), "off");

    // Without a verified disc the list stays, dimmed and deaf.
    fake_.log.clear();
    // Verdict 3 is a failed verification. The log was emptied just before, so any entry found
    // below must come from the clicks in this state.
    m_.disc.verdict = 3;
    frame(body);
    CLICK("quick_mod_0", body);
    CLICK("quick_mod_enable_2", body);
    EXPECT_TRUE(fake_.log.empty());
    EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha", "Bravo"}));
}

// Hovering a row tells of the feature's diagnostic, else of the last mod operation.
TEST_F(save_panel_quick_mods, ARowsTooltipIsItsDiagnosticElseTheModsStatus) {
    MorvekLauncherCModFeature &a = fake_.feature("p", "a", "Alpha", "", 1);
    a.quick = a.has_diagnostic = 1;
    // The doubled percent sign stores a literal "%s" in the diagnostic. The tooltip must show it
    // unchanged, which would go wrong if the text were used as a format string.
    std::snprintf(a.diagnostic, sizeof a.diagnostic, "needs the %%s pack");
    fake_.feature("p", "b", "Bravo", "", 1).quick = 1;
    const auto body = panel(608);
    for (int i = 0; i < 3; ++i)
        frame(body);
    const auto hover = [&](const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        // A fatal assertion cannot be used in a lambda that returns a string, so this one records
        // the failure and the null check below keeps the pointer from being followed.
        EXPECT_NE(it, nullptr) << id;
        if (it) ImGui::GetIO().MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        frame(body);
        frame(body);
        return text("quick_mod_tooltip");
    };
    EXPECT_EQ(hover("quick_mod_0"), "needs the %s pack");
    // Bravo has no diagnostic and the status is still empty, so there is nothing to tell and no
    // tooltip appears.
    EXPECT_EQ(hover("quick_mod_enable_1"), "(absent)");
    std::snprintf(m_.mods_status, sizeof m_.mods_status, "the fake refused");
    EXPECT_EQ(hover("quick_mod_1"), "the fake refused");
    // The status is set by now, yet Alpha still shows its own diagnostic, which proves that the
    // diagnostic comes first.
    EXPECT_EQ(hover("quick_mod_enable_0"), "needs the %s pack");
}

TEST_F(save_panel_quick_mods, AProviderWithoutTheSwitchGivesTheHeadingOnly) {
    fake_.feature("p", "a", "Alpha", "", 1).quick = 1;
    fake_.table.feature_enable = nullptr;
    frame(panel(608));
    EXPECT_EQ(text("quick_mods"), "Quick Mods");
    EXPECT_TRUE(rows().empty());
    // A lambda without captures converts to the plain function pointer the table wants. Putting
    // the switch back isolates the second half, where the missing feature_get alone must empty the
    // list.
    fake_.table.feature_enable = [](void *, const char *, const char *, int) { return 1; };
    fake_.table.feature_get = nullptr;
    frame(panel(608));
    EXPECT_EQ(text("quick_mods"), "Quick Mods");
    EXPECT_TRUE(rows().empty());
}

// What the game's pak callback says of a cartridge: its title, save type and ID, and its icon.
TEST_F(save_panel, ADescribedCartridgeShowsItsTitleDetailAndIcon) {
    // The callback below is a plain function pointer and cannot capture, so the data it hands out
    // has to be static.
    static LauncherPakCartInfo s_info;
    static bool s_described;
    struct Case {
        bool described;
        const char *title, *detail, *id;
        int kind;
        const char *shown_title, *shown_detail, *icon;
    } cases[] = {
        {true, "POKEMON YELLOW", "MBC5+RAM", "APSE", 3, "POKEMON YELLOW", "MBC5+RAM  \xC2\xB7  ID APSE", "3"},
        {true, "", "MBC1", "", 9, "Pocket.gbc", "MBC1", "0"},
        {true, "Tetris", "", "ABCD", 1, "Tetris", "No save data", "1"},
        {false, "Ignored", "MBC3", "X", 2, "Pocket.gbc", "No save data", "0"},
    };
    m_.profile = &kSystemProfileN64;
    m_.pad_port_count = 4;
    m_.game.pak_port_count = 4;
    m_.game.pak_describe = [](const char *, const char *, void *out, size_t size) {
        // Copies nothing unless the caller's buffer can take the whole struct; 0 means that the
        // cartridge is not described.
        if (!s_described || size < sizeof s_info) return 0;
        std::memcpy(out, &s_info, sizeof s_info);
        return 1;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown_title);
        // Cleared per case, so that a longer text from the case before leaves no bytes behind a
        // shorter one.
        s_info = LauncherPakCartInfo{};
        s_described = c.described;
        std::snprintf(s_info.title, sizeof s_info.title, "%s", c.title);
        std::snprintf(s_info.detail, sizeof s_info.detail, "%s", c.detail);
        std::snprintf(s_info.id, sizeof s_info.id, "%s", c.id);
        s_info.kind = c.kind;
        // The cartridge is set after s_info has been filled, so the card shows this case's
        // description whether it is fetched on setting or on drawing.
        launcher_model_set_tpak_rom(&m_, 0, "/carts/Pocket.gbc");
        frame([&] { draw_pak_card(&m_, theme_, 0, 400.0f); });
        EXPECT_EQ(text("pak_title"), c.shown_title);
        EXPECT_EQ(text("pak_detail"), c.shown_detail);
        EXPECT_EQ(text("pak_icon"), c.icon);
    }
    // Texts that run to the end of their fields are read within them.
    s_described = true;
    // Leaves no terminating zero in any text field. It also overwrites kind, which is why kind is
    // assigned again afterwards.
    std::memset(&s_info, 'A', sizeof s_info);
    s_info.kind = 2;
    launcher_model_set_tpak_rom(&m_, 0, "/carts/Pocket.gbc");
    frame([&] { draw_pak_card(&m_, theme_, 0, 400.0f); });
    const std::string title = text("pak_title"), detail = text("pak_detail");
    // shortened from the left, and nothing of the kind's bytes after the last letter
    EXPECT_EQ(title.find_first_not_of('A', title.find_first_of('A')), std::string::npos) << title;
    // The tail is a middle dot with two spaces on either side, then the ID. It begins with the
    // separator, so a sixteenth letter in the ID would shift the text and fail the comparison.
    const std::string id_tail = "  \xC2\xB7  ID " + std::string(15, 'A');
    // Fatal on purpose: with a shorter detail the unsigned subtraction below would wrap round and
    // substr would throw.
    ASSERT_GE(detail.size(), id_tail.size());
    EXPECT_EQ(detail.substr(detail.size() - id_tail.size()), id_tail);
    EXPECT_EQ(text("pak_icon"), "2");
}

TEST_F(wizard, FindOtherDiscsWorksOnlyBetweenNoneAndAllLocated) {
    // The default paths are not expected to exist, so a disc counts as located only through its
    // override. The array is static and outlives the frames that read it through the model.
    static const MorvekLauncherCDisc discs[2] = {{1, {}, nullptr, "/gone/d1.cue"},
                                                 {2, {}, nullptr, "/gone/d2.cue"}};
    m_.game.discs = discs;
    m_.setup_active = 1;
    m_.wizard_shown = 1;
    m_.disc_count = 2;
    std::ofstream(dir_ / "a.cue") << "x";
    const auto body = [&] { draw_setup_disc_frame(&m_, theme_); };
    // Slots below the number get the path of a.cue and the rest are emptied. One existing file can
    // serve both slots, because the test needs located discs and not different ones.
    for (int located : {0, 2, 1}) {
        SCOPED_TRACE(located);
        for (int i = 0; i < 2; ++i)
            std::snprintf(m_.disc_override[i], sizeof m_.disc_override[i], "%s",
                          i < located ? (dir_ / "a.cue").c_str() : "");
        m_.status_text[0] = '\0';
        frame(body);
        // The click also leaves the mouse resting on the button, which is what lets the tooltip be
        // read afterwards. With none located it explains why the button is off; with both located
        // the button is off without a tooltip.
        CLICK("Find other discs", body);
        if (located == 1)
            EXPECT_STREQ(m_.status_text,
                         "No sibling disc images found next to the one you picked -- browse for them.");
        else
            EXPECT_STREQ(m_.status_text, "");
        EXPECT_EQ(text("setup_tooltip"),
                  located == 0 ? "Pick one disc first, then this looks for the rest." : "(absent)");
    }
}

TEST_F(wizard, TheDiscListCountsLocatedDiscs) {
    static const MorvekLauncherCDisc discs[2] = {{1, {}, nullptr, "/gone/d1.cue"},
                                                 {2, {}, nullptr, "/gone/d2.cue"}};
    m_.game.discs = discs;
    m_.setup_active = 1;
    m_.wizard_shown = 1;
    m_.disc_count = 2;
    for (int located : {0, 1, 2}) {
        SCOPED_TRACE(located);
        for (int i = 0; i < 2; ++i)
            std::snprintf(m_.disc_override[i], sizeof m_.disc_override[i], "%s",
                          i < located ? (dir_ / "a.cue").c_str() : "");
        std::ofstream(dir_ / "a.cue") << "x";
        frame([&] { draw_setup_disc_frame(&m_, theme_); });
        // The expected text is built from the model's own count, so this checks that the label
        // agrees with the model.
        const int ready = launcher_model_discs_ready_count(&m_);
        char want[32];
        std::snprintf(want, sizeof want, "%d of 2 located", ready);
        EXPECT_EQ(text("##setup_discs_count"), want);
        EXPECT_EQ(text("Find other discs"), "Find other discs");
    }
}

// The intro starts with the game's name, "Panels" from SetUp, followed by wording chosen by
// platform, BIOS need and file. Only the start is compared, so the rest of the sentence may
// change.
TEST_F(wizard, TheWizardSpeaksToTheConsoleFamilyAndTheFile) {
    m_.setup_active = 1;
    m_.wizard_shown = 1;
    struct Case {
        const char *platform;
        int bios;
        const char *file;
        const char *intro_start, *track_warning;
    } cases[] = {
        {"Sony PSX", 1, "", "Panels needs a Disc to launch.", nullptr},
        {"psx gba", 0, "/d/GAME.BIN", "Panels needs a playable Disc before",
         "You picked a track image (.BIN)."},
        {"Nintendo - Game Boy Advance", 1, "", "Panels needs a Game Boy Advance BIOS dump", nullptr},
        {"snes", 0, "", "Panels needs a playable Super Nintendo Disc", nullptr},
        {"Genesis", 1, "/d/x.img", "Panels needs a BIOS image and a playable Disc", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platform);
        m_.game.platform_name = c.platform;
        m_.game.bios_applies = c.bios;
        m_.rom_selected = c.file[0] != 0;
        std::snprintf(m_.rom_path, sizeof m_.rom_path, "%s", c.file);
        for (int i = 0; i < 2; ++i)
            frame([&] { draw_setup_wizard_modal(&m_, theme_); });
        EXPECT_EQ(text("##setup_heading"), "Setup required");
        EXPECT_EQ(text("##setup_intro").rfind(c.intro_start, 0), 0u) << text("##setup_intro");
        // A file ending in .BIN draws the track warning, while .img and an empty path do not.
        const std::string warn = text("##setup_track_warning");
        if (c.track_warning)
            EXPECT_EQ(warn.rfind(c.track_warning, 0), 0u) << warn;
        else
            EXPECT_EQ(warn, "(absent)");
        // The BIOS path row must follow bios_applies alone, whatever the platform name says.
        EXPECT_EQ(text("##setup_bios_path") != "(absent)", c.bios != 0);
    }
}

TEST_F(wizard, TheBuildToolsPageOffersTheUpdate) {
    m_.setup_active = 1;
    m_.wizard_shown = 1;
    m_.game.toolchain_step_offered = 1;
    m_.toolchain_step_done = 0;
    m_.toolchain_ready = 1;
    m_.toolchain_update_offered = 1;
    std::snprintf(m_.toolchain_current_version, sizeof m_.toolchain_current_version, "v1.2");
    // No known latest version: the line must show a dash in its place, written below as the three
    // UTF-8 bytes of an em dash.
    m_.toolchain_offered_version[0] = 0;
    for (int i = 0; i < 2; ++i)
        frame([&] { draw_setup_wizard_modal(&m_, theme_); });
    EXPECT_EQ(text("##tc_versions"), "Installed: v1.2   Latest: \xE2\x80\x94");
    // The id carries the visible label before the "##", so looking for "Update##tc_next" checks
    // the wording as well; the same button is "Next##tc_next" once no update is offered.
    EXPECT_NE(text("Update##tc_next"), "(absent)");
    EXPECT_NE(text("Skip for now##tc_skip"), "(absent)");
    // With no update, no ready toolchain and no version text, the version line and the skip button
    // must both go.
    m_.toolchain_update_offered = 0;
    m_.toolchain_ready = 0;
    m_.toolchain_current_version[0] = 0;
    frame([&] { draw_setup_wizard_modal(&m_, theme_); });
    EXPECT_EQ(text("##tc_versions"), "(absent)");
    EXPECT_NE(text("Next##tc_next"), "(absent)");
    EXPECT_EQ(text("Skip for now##tc_skip"), "(absent)");
}

} // namespace
