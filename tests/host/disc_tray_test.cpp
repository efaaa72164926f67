// The disc tray and the fallback Game menu over the real drive and two discs mkdisc built: the
// checks and results of a change, the host hook, the rewind discard (counted through a linker
// wrap), the change log's ring, the automatic latch, and the menu's items, texts and image. One
// golden PNG of the whole fallback image (written by this code and looked at before it was
// committed) catches regressions only; PSX_HOST_REGEN_GOLDEN=1 rewrites it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "cdrom.h"
#include "config.h"
#include "host.h"
#include "host_osd.h"
#include "runtime_ui_render.h"
#include "state.h"
#include "support/temp_dir.h"

// With the linker's wrap option on psx_rewind_discard_history, calls from other objects land in
// the __wrap_ function below and the __real_ name reaches the genuine definition. C linkage keeps
// both names unmangled, as the linker matches them literally.
extern "C" int __real_psx_rewind_discard_history(void);
namespace {
int s_discards;
}
extern "C" int __wrap_psx_rewind_discard_history(void) {
    ++s_discards;
    return __real_psx_rewind_discard_history();
}

namespace {

const std::string kDisc1 = std::string(HOST_TEST_DISCS) + "/tray1.iso";
const std::string kDisc2 = std::string(HOST_TEST_DISCS) + "/tray2.iso";
// The roster takes this path like the others, since roster() asserts the full count with it in the
// list; the failure shows up later, when the tray tries to mount the disc.
const std::string kMissing = std::string(HOST_TEST_DISCS) + "/no-such-disc.iso";

// One call of the host hook. The path is copied into a string because the pointer is the caller's
// and the comparison is made after the call has returned; a null path is recorded as an empty one.
struct HookCall {
    void *context;
    int disc;
    std::string path;
};
std::vector<HookCall> s_hooks;
void hook(void *context, int disc, const char *path) { s_hooks.push_back({context, disc, path ? path : ""}); }
int s_context;

// The drive, the tray and the menu keep their state in the process, so SetUp builds a known start,
// two discs with the first mounted, and TearDown takes it down again for the next test. A test may
// call roster() again with other paths.
class DiscTray : public ::testing::Test {
  protected:
    void SetUp() override { roster({kDisc1, kDisc2}); }
    // The recorder is unhooked before the rest is undone, so that the teardown adds nothing to
    // s_hooks. The menu is set up last because it is built from the roster of the moment and must
    // see the emptied one.
    void TearDown() override {
        psx_disc_tray_set_host_hook(nullptr, nullptr);
        psx_disc_tray_reset_session();
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_init(nullptr);
        psx_runtime_menu_init();
    }
    // Disc 1 mounted, the given roster, a fresh hook record.
    static void roster(const std::vector<std::string> &paths) {
        cdrom_init(kDisc1.c_str());
        std::vector<const char *> p;
        for (const std::string &s : paths)
            p.push_back(s.c_str());
        // A failed ASSERT returns from roster() alone, not from a test body that called it. The
        // hook is then left uninstalled, though the test is still marked as failed.
        ASSERT_EQ(cdrom_disc_roster_set(p.data(), static_cast<i32>(p.size()), 1), static_cast<int>(p.size()));
        psx_disc_tray_set_host_hook(hook, &s_context);
        psx_disc_tray_reset_session();
        s_hooks.clear();
        s_discards = 0;
    }
    // The log returns how many records were ever written, so the newest is number total - 1, in
    // slot (total - 1) mod 32: after 33 records that is slot 0. Needs at least one record. The
    // reference points into the live ring, where its slot is reused 32 records later.
    static const PsxDiscTrayRecord &last() {
        const PsxDiscTrayRecord *ring = nullptr;
        const u64 total = psx_disc_tray_log(&ring);
        return ring[(total - 1) % 32];
    }
};

TEST_F(DiscTray, AChangeToTheOtherDiscMountsItAndTellsTheHost) {
    EXPECT_EQ(psx_disc_tray_disc_count(), 2);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 1);
    EXPECT_EQ(psx_disc_tray_disc_path(2), kDisc2);
    EXPECT_EQ(psx_disc_tray_disc_path(3), nullptr);
    const u64 before = psx_disc_tray_log(nullptr);
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    ASSERT_EQ(s_hooks.size(), 1u);
    EXPECT_EQ(s_hooks[0].context, &s_context);
    EXPECT_EQ(s_hooks[0].disc, 2);
    EXPECT_EQ(s_hooks[0].path, kDisc2);
    EXPECT_EQ(s_discards, 1);
    ASSERT_EQ(psx_disc_tray_log(nullptr), before + 1);
    const PsxDiscTrayRecord &r = last();
    // Sequence numbers start at 0, so the new record's number equals the total read before the
    // change.
    EXPECT_EQ(r.sequence, before);
    EXPECT_STREQ(psx_disc_tray_origin_name(r.origin), "menu");
    EXPECT_STREQ(psx_disc_tray_result_name(r.result), "ok");
    EXPECT_EQ(r.target * 100 + r.previous * 10 + r.current, 212);
}

TEST_F(DiscTray, RequestsAreCheckedInOrder) {
    struct Case {
        int target, origin, result, hooks, discards;
    } cases[] = {
        {1, PSX_DISC_ORIGIN_MENU, PSX_DISC_TRAY_OK, 0, 0}, // the mounted disc again: nothing to tell
        {3, PSX_DISC_ORIGIN_MENU, PSX_DISC_TRAY_OUT_OF_RANGE, 0, 0},
        {-1, PSX_DISC_ORIGIN_DEBUG_SELECT, PSX_DISC_TRAY_OUT_OF_RANGE, 0, 0},
        {0, PSX_DISC_ORIGIN_HOTKEY_REINSERT, PSX_DISC_TRAY_OK, 0, 0}, // re-insert
    };
    for (const Case &c : cases) {
        s_hooks.clear();
        s_discards = 0;
        EXPECT_EQ(psx_disc_tray_cycle(c.target, c.origin), c.result) << c.target;
        EXPECT_EQ(static_cast<int>(s_hooks.size()), c.hooks) << c.target;
        EXPECT_EQ(s_discards, c.discards) << c.target;
        // A refused request is logged as well, with the target as it was asked: 3 and -1 appear
        // unclamped.
        EXPECT_EQ(last().target, c.target);
        EXPECT_EQ(last().origin, c.origin);
        EXPECT_EQ(psx_disc_tray_mounted_disc(), 1);
    }
}

TEST_F(DiscTray, ADiscThatWillNotOpenIsTriedOnceAutomatically) {
    roster({kDisc1, kMissing});
    // These three polls answer -1 without using up the one automatic attempt, which is why the
    // fourth can still reach the drive.
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1) << "no request";
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1) << "not enabled";
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1) << "already mounted";
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_OPEN_FAILED);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1) << "tried once";
    EXPECT_STREQ(psx_disc_tray_origin_name(last().origin), "auto");
    EXPECT_STREQ(psx_disc_tray_result_name(last().result), "open_failed");
    // The failed change does not go back to disc 1: the drive is left empty, the rewind history
    // has been discarded, and the host hook is not called.
    EXPECT_EQ(last().current, 0) << "no disc mounted";
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
    EXPECT_EQ(s_discards, 1);
    EXPECT_TRUE(s_hooks.empty());
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_OPEN_FAILED) << "a new session tries again";
}

TEST_F(DiscTray, TheLogKeepsTheLast32Changes) {
    const PsxDiscTrayRecord *ring = nullptr;
    const u64 start = psx_disc_tray_log(&ring);
    for (int i = 0; i < 33; ++i)
        psx_disc_tray_cycle(i % 2 + 1, PSX_DISC_ORIGIN_DEBUG_SELECT);
    EXPECT_EQ(psx_disc_tray_log(&ring), start + 33);
    const u64 newest = start + 32;
    EXPECT_EQ(ring[newest % 32].sequence, newest) << "record k in slot k mod 32";
    // newest + 1 and newest - 31 differ by 32 and so share a slot: the record to be overwritten
    // next is the oldest. Record number start, the first of the loop, is already gone.
    EXPECT_EQ(ring[(newest + 1) % 32].sequence, newest - 31) << "the oldest kept";
    EXPECT_GT(ring[newest % 32].cycle + 1, 0u);
}

TEST_F(DiscTray, AOneDiscRosterRefusesWithoutTouchingTheDrive) {
    roster({kDisc1});
    // A roster of one counts as none: the disc count and the mounted number are both 0, although
    // cdrom_has_disc() below still finds disc 1 in the drive.
    EXPECT_EQ(psx_disc_tray_disc_count(), 0);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
    EXPECT_EQ(psx_disc_tray_disc_path(1), nullptr);
    EXPECT_EQ(psx_disc_tray_cycle(1, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_NO_ROSTER);
    EXPECT_EQ(last().previous * 10 + last().current, 0);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), PSX_DISC_TRAY_NO_ROSTER);
    EXPECT_EQ(s_discards, 0);
    EXPECT_TRUE(cdrom_has_disc());
    EXPECT_EQ(psx_disc_tray_cycle(0, PSX_DISC_ORIGIN_DEBUG_REINSERT), PSX_DISC_TRAY_OK)
        << "a re-insert is allowed";
}

TEST_F(DiscTray, StartUpsHookRemembersTheDiscInTheSettings) {
    testsupport::TempDir dir;
    const std::filesystem::path file = dir.path() / "settings.toml";
    std::ofstream(file) << "[video]\n";
    psx_disc_tray_install_settings_hook(file.string().c_str());
    ASSERT_EQ(psx_disc_tray_cycle(2, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    const VelkarothV4::UserSettings s = VelkarothV4::load_user_settings(file);
    EXPECT_TRUE(s.disc_selected.present);
    EXPECT_EQ(s.disc_selected.value, 2);
    EXPECT_EQ(s.disc_path.value.string(), kDisc2);
    int w = 0, h = 0;
    std::vector<u32> img(HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H);
    ASSERT_EQ(host_osd_copy_image(img.data(), img.size(), &w, &h), 1);
    EXPECT_EQ(w, 15 * 16 + 8) << "\"Disc 2 inserted\"";
    // A file that does not parse is left as it was.
    const std::string broken = "[video\nrenderer = \n";
    std::ofstream(file, std::ios::trunc) << broken;
    // The change is still reported as OK: a settings file that cannot be updated does not fail the
    // disc change.
    ASSERT_EQ(psx_disc_tray_cycle(1, PSX_DISC_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(), broken);
}

TEST(DiscTrayNames, EveryCodeHasItsNameAndOthersAreUnknown) {
    // The index is the code, so these tables pin the numeric values as well as the names; the
    // index after the last known code must give "unknown".
    const char *const results[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed", "unknown"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(psx_disc_tray_result_name(i), results[i]);
    EXPECT_STREQ(psx_disc_tray_result_name(-1), "unknown");
    const char *const origins[] = {"unknown",    "menu", "hotkey_reinsert", "debug_select", "debug_reinsert",
                                   "debug_menu", "auto", "unknown"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(psx_disc_tray_origin_name(i), origins[i]);
}

class RuntimeMenu : public DiscTray {
  protected:
    // The menu takes its discs from the roster at its init, so that call must follow the base
    // SetUp. A test that calls roster() again has to repeat the init too.
    void SetUp() override {
        DiscTray::SetUp();
        psx_runtime_menu_init();
    }
    static std::string status() {
        return runtime_ui_status(psx_runtime_menu_model_for_test(), nullptr, nullptr);
    }
    static std::string subtitle() { return runtime_ui_subtitle(psx_runtime_menu_model_for_test()); }
};

TEST_F(RuntimeMenu, OneDiscBuildsNoMenu) {
    roster({kDisc1});
    psx_runtime_menu_init();
    EXPECT_EQ(psx_runtime_menu_model_for_test(), nullptr);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
}

TEST_F(RuntimeMenu, TheKeysOfTheGameMenuInsertTheOtherDisc) {
    MorvekRuntimeUi *ui = psx_runtime_menu_model_for_test();
    ASSERT_NE(ui, nullptr);
    EXPECT_STREQ(runtime_ui_title(ui), "Game menu");
    EXPECT_STREQ(runtime_ui_theme(ui), "psx");
    EXPECT_STREQ(runtime_ui_confirm_label(ui), "Enter / Cross");
    EXPECT_STREQ(runtime_ui_back_label(ui), "Esc / Circle");
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 0) << "closed";
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(subtitle(), "Mounted: Disc 1");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    EXPECT_EQ(psx_runtime_menu_select_disc(3), 0);
    EXPECT_EQ(psx_runtime_menu_select_disc(0), 0);
    psx_runtime_menu_input(7, 0); // not an action: ignored
    // Enter "Disc", step the disc, down to "Insert disc and resume", insert.
    for (unsigned a :
         {MORVEK_RUNTIME_UI_INPUT_CONFIRM, MORVEK_RUNTIME_UI_INPUT_RIGHT, MORVEK_RUNTIME_UI_INPUT_DOWN})
        psx_runtime_menu_input(a, 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    psx_runtime_menu_input(MORVEK_RUNTIME_UI_INPUT_CONFIRM, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    ASSERT_EQ(s_hooks.size(), 1u);
    EXPECT_EQ(s_hooks[0].disc, 2);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(subtitle(), "Mounted: Disc 2");
    EXPECT_EQ(psx_runtime_menu_insert(), 1) << "the mounted disc: ok and closed";
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
}

TEST_F(RuntimeMenu, AFailedInsertSaysSoAndStaysOpen) {
    roster({kDisc1, kMissing});
    psx_runtime_menu_init();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    EXPECT_EQ(subtitle(), "No disc inserted");
    EXPECT_EQ(status(), "Could not open that disc. Check files.");
    // 38 characters fill the panel's width exactly, so a longer text would not fit on its line.
    EXPECT_EQ(status().size(), 38u) << "the panel's columns at k = 2";
    psx_runtime_menu_close();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(status(), "") << "opening clears the status";
    EXPECT_EQ(subtitle(), "No disc inserted");
    // Reopening forgets the earlier choice of disc 2; with nothing mounted the selection falls
    // back to disc 1.
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
}

TEST_F(RuntimeMenu, DisabledItRefusesToOpen) {
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "disabling closes it";
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    // TearDown does not touch this switch, so the test has to leave it enabled for those that
    // follow.
    psx_runtime_menu_set_fallback_enabled(1);
    EXPECT_EQ(psx_runtime_menu_open(), 1);
}

TEST_F(RuntimeMenu, TheImageExistsOnlyWhileOpen) {
    const u32 *px = nullptr;
    int w = -1, h = -1;
    // 7 marks pixels not written: the refused copy into a buffer one pixel short must leave it in
    // place.
    std::vector<u32> copy(640 * 480, 7u);
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(psx_runtime_menu_copy_image(copy.data(), copy.size()), 0);
    EXPECT_EQ(psx_host_menu_copy_overlay_image(copy.data(), copy.size(), &w, &h), 0) << "no menu is open";
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(psx_runtime_menu_copy_image(copy.data(), copy.size() - 1), 0) << "short";
    EXPECT_EQ(copy[0], 7u);
    ASSERT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w * 1000 + h, 640 * 1000 + 480);
    // Alpha is kept and the colour channels fall to just under half, rounded down: 0x10 to 0x07,
    // 0x15 to 0x0A, 0x1C to 0x0D.
    EXPECT_EQ(px[0], 0xFF070A0Du) << "0xFF10151C behind the default dimming";
    ASSERT_EQ(psx_host_menu_copy_overlay_image(copy.data(), copy.size(), &w, &h), 1);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), px));
    const u32 *host = nullptr;
    ASSERT_EQ(psx_host_menu_overlay_image(&host, &w, &h), 1);
    // The pointers are equal: the host's getter passes on the fallback menu's own buffer rather
    // than a copy.
    EXPECT_EQ(host, px);
}

// The fallback image after a failed insert: the "Disc" page, "No disc inserted" and the status.
class MenuArgbGolden : public RuntimeMenu {};

TEST_F(MenuArgbGolden, TheFallbackImageMatchesItsGolden) {
    roster({kDisc1, kMissing});
    psx_runtime_menu_init();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_input(MORVEK_RUNTIME_UI_INPUT_CONFIRM, 0);
    psx_runtime_menu_input(MORVEK_RUNTIME_UI_INPUT_RIGHT, 0);
    psx_runtime_menu_input(MORVEK_RUNTIME_UI_INPUT_DOWN, 0);
    psx_runtime_menu_input(MORVEK_RUNTIME_UI_INPUT_CONFIRM, 0);
    const u32 *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 1);
    namespace fs = std::filesystem;
    const fs::path path = fs::path(HOST_GOLDEN_DIR) / "fallback_menu.png";
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4);
    // Pixels are 0xAARRGGBB words, while stb_image works on bytes in R, G, B, A order; 0xFF070A0D
    // becomes 07 0A 0D FF.
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        rgba[4 * i + 0] = static_cast<u8>(px[i] >> 16);
        rgba[4 * i + 1] = static_cast<u8>(px[i] >> 8);
        rgba[4 * i + 2] = static_cast<u8>(px[i]);
        rgba[4 * i + 3] = static_cast<u8>(px[i] >> 24);
    }
    const char *regen = std::getenv("PSX_HOST_REGEN_GOLDEN");
    // After writing the file the test goes on to load and compare it, so a regenerating run also
    // checks that the image survives the round trip through PNG.
    if (regen && std::string(regen) == "1") {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4));
    }
    int gw = 0, gh = 0, n = 0;
    u8 *golden = stbi_load(path.c_str(), &gw, &gh, &n, 4);
    ASSERT_NE(golden, nullptr) << path << " is missing; run with PSX_HOST_REGEN_GOLDEN=1";
    // Sizes are compared first, since memcmp reads rgba.size() bytes and would run past the end of
    // a smaller golden.
    const bool same = gw == w && gh == h && std::memcmp(golden, rgba.data(), rgba.size()) == 0;
    stbi_image_free(golden);
    EXPECT_TRUE(same);
}

} // namespace
