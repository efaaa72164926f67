// Start-up's side of the set-up window: the settings record filled from the working copy of the
// user's settings and read back into it, the BIOS the window is shown, and the sidecar paths.
// Private to the host shell and its tests.
#ifndef PSX_HOST_LAUNCHER_STEPS_H
#define PSX_HOST_LAUNCHER_STEPS_H

#include <filesystem>
#include <string>

#include "config.h"
#include "launcher.h"

// What the record shows beyond the settings themselves.
struct LauncherRecordContext {
    int volume = 100;            // the host volume, 0..100
    bool offer_vulkan = false;   // the game offers Vulkan in the launcher
    bool renderer_named = false; // settings.toml named the renderer
    bool pad_mode_fixed = false; // the game fixes the controller mode
    std::filesystem::path state_dir; // the default memory cards live here
};

// Zeroes out and fills it field by field from the working copy w.
void launcher_settings_fill(const VelkarothV4::UserSettings &w, const LauncherRecordContext &c,
                            MorvekLauncherCSettings *out);
// The record's values back into w (every value the record carries); the host volume into *volume.
void launcher_settings_read_back(const MorvekLauncherCSettings &in, const LauncherRecordContext &c,
                                 VelkarothV4::UserSettings *w, int *volume);
// The BIOS the window is shown: the explicit one, else bios.cfg's, kept canonical only when it
// exists; with neither and no bios.cfg at all, a retail image found near the program (adopted
// into bios.cfg with a line on standard error). Empty when the build offers no BIOS choice.
std::string launcher_bios_for_window(const std::string &explicit_bios, const char *argv0);
// The first accepted retail BIOS image near the executable, canonical; empty when none.
std::filesystem::path discover_retail_bios_near(const char *argv0);

// The boot marks: on when the first variable (else, when it is unset or empty, the second) is
// set, not empty and does not begin with "0"; one mark's line.
int launcher_boot_timing_enabled(const char *first, const char *second);
std::string launcher_boot_timing_line(double since_prev_ms, double total_ms, const char *label);

#endif
