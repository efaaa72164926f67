// The set-up window's settings record as start-up fills it from the working copy of the user's
// settings and reads it back: the value mappings by hand-computed tables, a fill and read-back of
// an untouched record giving the working copy back, and the launcher's two switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_steps.h"

namespace {

using VelkarothV4::UserSettings;

// Marks the setting present as well as writing its value. Lines that assign .value directly leave
// the present flag as it was, and a test that depends on the flag has to set it itself.
template <typename T> void set(VelkarothV4::Setting<T> &s, T v) {
    s.present = true;
    s.value = v;
}

// The values are picked to exercise the conversions: 900 is no multiple of 320, 2.46 has to be
// rounded and 27 is not a valid pad code. Each call returns a fresh copy, so a test can change one
// without touching another.
UserSettings sample() {
    UserSettings w;
    set(w.window_width, 900);
    set(w.fullscreen, 2);
    set(w.vsync, -1);
    set(w.aspect_ratio, VelkarothV4::AspectRatio{16, 9});
    set(w.deadzone, 3277);
    set(w.rewind_pad, 27);
    set(w.save_state_menu_pad, 105);
    set(w.fast_forward_pad, 1000 + 8);
    set(w.fast_forward_toggle_pad, 0);
    set(w.fast_forward_speed, 2.46);
    set(w.renderer, 1);
    set(w.enable2, false);
    // Only the value is written here, not present[0], yet the fill is still expected to show this
    // name.
    w.pad_device.value[0] = "Pad X";
    return w;
}

TEST(LauncherRecords, FillFollowsTheRecordsTable) {
    LauncherRecordContext c;
    // Above the range on purpose: the record is expected to hold 100.
    c.volume = 130;
    c.state_dir = "/state";
    MorvekLauncherCSettings r;
    // A field that the fill forgot would keep 0x5A bytes and fail its check. Starting from zeros,
    // the fields expected to be 0 would pass unnoticed.
    std::memset(&r, 0x5A, sizeof r);
    launcher_settings_fill(sample(), c, &r);
    EXPECT_EQ(r.output_method, 2);
    EXPECT_EQ(r.window_scale, 2); // 900 / 320
    EXPECT_EQ(r.fullscreen, 2);
    EXPECT_EQ(r.display_aspect, 1);
    EXPECT_EQ(r.widescreen, 1);
    EXPECT_EQ(r.widescreen_alt, 1);
    EXPECT_EQ(r.enable_audio, 1);
    EXPECT_EQ(r.audio_freq, 44100);
    EXPECT_EQ(r.volume, 100);
    // A device name that is none of the known words counts as a pad, source 2, and the name itself
    // becomes the guid.
    EXPECT_EQ(r.source_p1, 2);
    EXPECT_STREQ(r.guid_p1, "Pad X");
    EXPECT_EQ(r.deadzone, 10); // (3277 * 100 + 16383) / 32767
    EXPECT_EQ(r.vsync, 3);
    EXPECT_EQ(r.pad_hotkey_rewind, 1272); // 27 is no code
    EXPECT_EQ(r.pad_hotkey_save_state_menu, 105);
    EXPECT_EQ(r.pad_hotkey_fast_forward, 1008);
    EXPECT_EQ(r.pad_hotkey_fast_forward_toggle, 0);
    // Rounded, not cut off: 2.46 * 10 = 24.6, shown as 25.
    EXPECT_EQ(r.fast_forward_tenths, 25);
    EXPECT_EQ(r.renderer_index, 1);
    EXPECT_STREQ(r.memcard1_path, "/state/card1.mcd");
    EXPECT_STREQ(r.memcard2_path, "/state/card2.mcd");
    EXPECT_EQ(r.memcard1_inserted, 1);
    // A card that is switched off is shown as -1, not 0. Card 1 was never set in the sample and is
    // shown as inserted.
    EXPECT_EQ(r.memcard2_inserted, -1);
    EXPECT_EQ(r.window_width, 900);
    EXPECT_EQ(r.reserved_2252[0], 0); // zeroed first
    EXPECT_EQ(r.setup_window_flag, 0);

    // Renderer 0 is shown as 1 unless renderer_named is set, and 2 falls back to 1 unless Vulkan
    // is offered. Numbers outside the list, such as 7 and -1, also give 1.
    struct Row {
        int renderer;
        bool vulkan, named;
        int want;
    } const renderers[] = {{0, false, false, 1}, {0, false, true, 0}, {2, false, true, 1},
                           {2, true, true, 2},   {7, true, true, 1},  {-1, true, true, 1}};
    for (const Row &row : renderers) {
        // The settings start afresh for each row, while c and r carry over. Each fill has to
        // overwrite what the row before left in r.
        UserSettings w = sample();
        w.renderer.value = row.renderer;
        c.offer_vulkan = row.vulkan;
        c.renderer_named = row.named;
        launcher_settings_fill(w, c, &r);
        EXPECT_EQ(r.renderer_index, row.want) << row.renderer << " " << row.vulkan << " " << row.named;
    }
    // The known words choose a source and must leave the guid empty, or the word itself would be
    // taken for a device name. An empty string acts like "none", and "auto" like "gamepad".
    struct Dev {
        const char *device;
        int source;
        const char *guid;
    } const devices[] = {{"", 0, ""}, {"none", 0, ""}, {"keyboard", 1, ""}, {"gamepad", 2, ""}, {"auto", 2, ""}};
    for (const Dev &d : devices) {
        UserSettings w = sample();
        w.pad_device.value[0] = d.device;
        launcher_settings_fill(w, c, &r);
        EXPECT_EQ(r.source_p1, d.source) << d.device;
        EXPECT_STREQ(r.guid_p1, d.guid) << d.device;
    }
}

TEST(LauncherRecords, ReadBackMapsEachValueHome) {
    const LauncherRecordContext c;
    MorvekLauncherCSettings r;
    launcher_settings_fill(sample(), c, &r);
    r.deadzone = 50;
    // 99 and the 112 below are not valid codes, so each action falls back to its own default: 1272
    // for rewind, 1528 for fast-forward. A 0 is kept, because it means unbound.
    r.pad_hotkey_rewind = 99;
    r.pad_hotkey_save_state_menu = 0;
    r.pad_hotkey_fast_forward = 112;
    // 7.3 times is over the limit and is read back as 5.0.
    r.fast_forward_tenths = 73;
    r.memcard1_inserted = 0;
    r.memcard2_inserted = 1;
    r.volume = 40;
    r.controller_mode = 2;
    r.display_aspect = 2;
    UserSettings w = sample();
    // The volume is not taken from the settings but handed out through this pointer. Later calls
    // pass null when they don't want it.
    int volume = 0;
    launcher_settings_read_back(r, c, &w, &volume);
    EXPECT_EQ(w.deadzone.value, 16383); // 50 * 32767 / 100
    EXPECT_EQ(w.rewind_pad.value, 1272);
    EXPECT_EQ(w.save_state_menu_pad.value, 0); // unbound stays unbound
    EXPECT_EQ(w.fast_forward_pad.value, 1528);
    EXPECT_DOUBLE_EQ(w.fast_forward_speed.value, 5.0);
    EXPECT_FALSE(w.enable1.value);
    EXPECT_TRUE(w.enable2.value);
    EXPECT_EQ(volume, 40);
    EXPECT_EQ(w.pad_mode.value[0], 2);
    EXPECT_EQ(w.aspect_ratio.value, (VelkarothV4::AspectRatio{21, 9}));

    // The record shows swap intervals 1 and 2 both as 1, so the read-back needs the old value:
    // shown 1 over a host value of 2 stays 2, over 0 it becomes 1. A number the record does not
    // define, such as 9, leaves the host value alone.
    struct Vs {
        int shown, host, want;
    } const vsyncs[] = {{2, 1, 0}, {3, 1, -1}, {1, 0, 1}, {1, 2, 2}, {9, 5, 5}};
    for (const Vs &v : vsyncs) {
        w.vsync.value = v.host;
        r.vsync = v.shown;
        launcher_settings_read_back(r, c, &w, nullptr);
        EXPECT_EQ(w.vsync.value, v.want) << v.shown << " " << v.host;
    }
    // A game that fixes the controller mode keeps it.
    LauncherRecordContext fixed;
    fixed.pad_mode_fixed = true;
    // The record still holds controller_mode 2 from above, so a 1 that survives shows that the
    // field was skipped.
    w.pad_mode.value[0] = 1;
    launcher_settings_read_back(r, fixed, &w, nullptr);
    EXPECT_EQ(w.pad_mode.value[0], 1);
    // Speeds are held between 1.0 and 5.0: 13 tenths give 1.3, while 0 and -40 both give 1.0.
    struct Ff {
        int tenths;
        double want;
    } const speeds[] = {{13, 1.3}, {0, 1.0}, {-40, 1.0}, {50, 5.0}};
    for (const Ff &f : speeds) {
        r.fast_forward_tenths = f.tenths;
        launcher_settings_read_back(r, c, &w, nullptr);
        EXPECT_DOUBLE_EQ(w.fast_forward_speed.value, f.want) << f.tenths;
    }
}

TEST(LauncherRecords, AnUntouchedRecordGivesTheWorkingCopyBack) {
    LauncherRecordContext c;
    c.renderer_named = true;
    UserSettings w = sample();
    w.rewind_pad.value = 1272; // valid codes only, as the fill shows them
    set(w.aspect_ratio, VelkarothV4::AspectRatio{16, 10}); // not one the record can show
    set(w.card1, std::filesystem::path("/cards/a.mcd"));
    set(w.bios_path, std::filesystem::path("/bios/x.bin"));
    set(w.fast_forward_speed, 2.5);
    set(w.deadzone, 16383); // 50 %, which reads back exactly
    w.pad_mode.present[0] = true;
    w.pad_device.present[0] = true;
    set(w.multitap_analog, true);
    set(w.render_thread, true);
    set(w.disc_selected, 2);
    set(w.skip_launcher, false);
    MorvekLauncherCSettings r;
    launcher_settings_fill(w, c, &r);
    // The read-back writes over a copy of the same settings, so w stays unchanged for the
    // comparisons.
    UserSettings back = w;
    int volume = -1;
    launcher_settings_read_back(r, c, &back, &volume);
    EXPECT_EQ(back.aspect_ratio.value, w.aspect_ratio.value);
    // 16383 shows as (16383 * 100 + 16383) / 32767 = 50 and returns as 50 * 32767 / 100 = 16383.
    // The sample's 3277 would return as 3276, which is why this test sets another value.
    EXPECT_EQ(back.deadzone.value, w.deadzone.value);
    EXPECT_EQ(back.vsync.value, w.vsync.value);
    EXPECT_EQ(back.fullscreen.value, w.fullscreen.value);
    EXPECT_EQ(back.rewind_pad.value, w.rewind_pad.value);
    EXPECT_EQ(back.fast_forward_speed.value, w.fast_forward_speed.value);
    EXPECT_EQ(back.card1.value, w.card1.value);
    // An unset card is still shown with a path built from the state folder. Storing that path
    // would turn the default into a choice and stop it from following the folder.
    EXPECT_FALSE(back.card2.present); // still following the writable-state folder
    EXPECT_EQ(back.bios_path.value, w.bios_path.value);
    EXPECT_EQ(back.pad_device.value[0], w.pad_device.value[0]);
    EXPECT_EQ(back.pad_mode.value[0], w.pad_mode.value[0]);
    EXPECT_EQ(back.multitap_analog.value, true);
    EXPECT_EQ(back.render_thread.value, true);
    EXPECT_EQ(back.disc_selected.value, 2);
    EXPECT_EQ(back.window_width.value, 900);
    EXPECT_EQ(volume, 100);
}

TEST(LauncherRecords, TheLaunchersSwitches) {
    // The text shows that the call leaves the buffer alone when it returns 0.
    char buf[8] = "keep";
    EXPECT_EQ(morvek_launcher_relaunch_exe(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(morvek_launcher_relaunch_exe(nullptr, 0), 0);
    // The two functions are opposites: preserving SDL means that the launcher does not quit it.
    // The flag outlives the test, which ends with it at 0.
    morvek_launcher_set_preserve_sdl(1);
    EXPECT_EQ(morvek_launcher_quits_sdl(), 0);
    morvek_launcher_set_preserve_sdl(0);
    EXPECT_EQ(morvek_launcher_quits_sdl(), 1);
    ae_vux_set_sidecar_paths(nullptr);
    // Stops the test here on null, since a path cannot be built from a null pointer. Only file
    // names are compared, so the folder may differ from run to run.
    ASSERT_NE(g_vux_config_ini_path, nullptr);
    EXPECT_EQ(std::filesystem::path(g_vux_config_ini_path).filename(), "config.ini");
    EXPECT_EQ(std::filesystem::path(g_vux_keybinds_path).filename(), "keybinds.ini");
}

TEST(LauncherRecords, BootMarksFollowTheirVariables) {
    // The first variable decides when it is set and not empty, otherwise the second does. So "0"
    // beats a second "1", while "" lets it through. "0x" counts as off just like "0"; "2" and
    // "yes" count as on.
    struct Row {
        const char *first, *second;
        int on;
    } const rows[] = {{nullptr, nullptr, 0}, {"1", nullptr, 1}, {"0", "1", 0},   {"", "1", 1},  {"", "0", 0},
                      {nullptr, "yes", 1},   {"", "", 0},      {"0x", nullptr, 0}, {"2", "0", 1}};
    for (const Row &r : rows)
        EXPECT_EQ(launcher_boot_timing_enabled(r.first, r.second), r.on)
            << (r.first ? r.first : "(unset)") << " / " << (r.second ? r.second : "(unset)");
    EXPECT_EQ(launcher_boot_timing_line(0, 0, "host:main_enter"),
              "[boot-timing] +    0.0 ms  total     0.0 ms  host:main_enter\n");
    // Times are rounded to one decimal and padded to a fixed width so that the lines align. An
    // empty or null mark name prints as "?".
    EXPECT_EQ(launcher_boot_timing_line(12.34, 1234.56, ""), "[boot-timing] +   12.3 ms  total  1234.6 ms  ?\n");
    EXPECT_EQ(launcher_boot_timing_line(1, 2, nullptr), "[boot-timing] +    1.0 ms  total     2.0 ms  ?\n");
}

} // namespace
