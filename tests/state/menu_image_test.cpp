// The save-state menu and the rewind view as images: a few pixels computed by hand from the layout
// and the font, and the whole images against golden files (written by this code, so they catch
// regressions only; PSX_STATE_REGEN_GOLDEN=1 rewrites them).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "state_fixture.h"

using namespace state_test;
namespace fs = std::filesystem;

namespace {

void expect_golden(const char *name, const u32 *px, int w, int h) {
    const fs::path path = fs::path(STATE_GOLDEN_DIR) / name;
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        rgba[4 * i + 0] = static_cast<u8>(px[i] >> 16);
        rgba[4 * i + 1] = static_cast<u8>(px[i] >> 8);
        rgba[4 * i + 2] = static_cast<u8>(px[i]);
        rgba[4 * i + 3] = static_cast<u8>(px[i] >> 24);
    }
    const char *regen = std::getenv("PSX_STATE_REGEN_GOLDEN");
    if (regen && std::string(regen) == "1") {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4));
    }
    int gw = 0, gh = 0, n = 0;
    u8 *golden = stbi_load(path.c_str(), &gw, &gh, &n, 4);
    ASSERT_NE(golden, nullptr) << path << " is missing; run with PSX_STATE_REGEN_GOLDEN=1";
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    size_t diff = 0;
    for (size_t i = 0; i < rgba.size() && gw == w && gh == h; ++i)
        diff += golden[i] != rgba[i];
    stbi_image_free(golden);
    EXPECT_EQ(diff, 0u) << name;
}

class Images : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        psx_savestate_menu_set_state(0, 0);
        Machine::TearDown();
    }
    TempDir dir;
};

TEST_F(Images, TheMenuShowsThreeSlotsAroundTheSelection) {
    savestate_configure(dir.path().c_str(), bios(), kEntry, "openbios", 0);
    fill_machine(30);
    // Slot 01 with a thumbnail, slot 02 with a state file but no thumbnail, the rest new.
    ASSERT_EQ(savestate_request_save(0), 1);
    savestate_poll(&g_cpu, kEntry);
    ASSERT_EQ(savestate_request_save(1), 1);
    savestate_poll(&g_cpu, kEntry);
    char p[600];
    ASSERT_TRUE(savestate_slot_path(1, p, sizeof p));
    fs::remove(fs::path(p).replace_extension("thumb"));
    // 2024-03-09 14:05 UTC.
    const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1709993100}});
    for (int s = 0; s < 2; ++s) {
        savestate_slot_path(s, p, sizeof p);
        fs::last_write_time(p, when);
    }
    const u32 *px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    psx_savestate_menu_set_state(1, 0);
    // A presenter that only copies the image out gets it drawn, as the pointer getter does.
    std::vector<u32> copied(640 * 480);
    ASSERT_EQ(psx_savestate_menu_copy_image(copied.data(), copied.size()), 1);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), px));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // By hand: the header band, the page background, and the first row of "S" (0x1E) at scale 2.
    EXPECT_EQ(px[0], 0xFF171B25u);
    EXPECT_EQ(px[100 * 640], 0xFF0F1118u);
    EXPECT_EQ(px[14 * 640 + 24], 0xFF171B25u);
    EXPECT_EQ(px[14 * 640 + 26], 0xFFFFD24Du);
    EXPECT_EQ(px[15 * 640 + 33], 0xFFFFD24Du);
    EXPECT_EQ(px[14 * 640 + 34], 0xFF171B25u);
    // The selected row's outline, the second row's "NEW" box outline, the footer.
    EXPECT_EQ(px[58 * 640 + 28], 0xFFFFD24Du);
    EXPECT_EQ(px[(61 + 114) * 640 + 146], 0xFF3A4352u);
    EXPECT_EQ(px[479 * 640 + 639], 0xFF171B25u);
    expect_golden("savestate_menu_slot01.png", px, w, h);

    psx_savestate_menu_set_state(1, 11); // slots 10-12, the selected one last
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(px[(58 + 2 * 114) * 640 + 28], 0xFFFFD24Du);
    EXPECT_EQ(px[58 * 640 + 28], 0xFF303746u);
    std::vector<u32> copy(640 * 480);
    ASSERT_EQ(psx_savestate_menu_copy_image(copy.data(), copy.size()), 1);
    EXPECT_EQ(copy[(58 + 2 * 114) * 640 + 28], 0xFFFFD24Du);
    expect_golden("savestate_menu_slot12.png", px, w, h);
}

TEST_F(Images, TextFoldsCaseAndDrawsUnknownsAsQuestionMarks) {
    std::vector<u32> a(64 * 8, 0), b(64 * 8, 0);
    psx_state::Canvas ca{a.data(), 64, 8}, cb{b.data(), 64, 8};
    ca.text(0, 0, "ab{\x80", 1, 1);
    cb.text(0, 0, "AB??", 1, 1);
    EXPECT_EQ(a, b);
    std::vector<u32> c(8 * 8, 0);
    psx_state::Canvas cc{c.data(), 8, 8};
    cc.text(4, 0, "M", 1, 1); // cut at the edge, not wrapped
    EXPECT_EQ(c[0 * 8 + 0], 0u);
}

TEST_F(Images, TheRewindViewShowsTheStrip) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(1);
    psx_rewind_configure(bios(), kEntry);
    for (int i = 0; i < 5; ++i) {
        psx_rewind_note_frame();
        psx_rewind_poll(&g_cpu, kEntry);
    }
    ASSERT_EQ(psx_rewind_snap_count(), 5);
    psx_rewind_toggle();
    psx_rewind_move(-1);
    const u32 *px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0) << "not before the slide starts";
    psx_rewind_present_tick(100);
    psx_rewind_present_tick(400);
    ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 176);
    EXPECT_EQ(px[0], 0xE0101218u);
    EXPECT_EQ(px[20 * 640 + 260], 0xFFFFD24Du) << "the selected card's border";
    EXPECT_EQ(px[28 * 640 + 260 - 106], 0xFF3A3A3Au) << "the card before it";
    expect_golden("rewind_view.png", px, w, h);
}

} // namespace
