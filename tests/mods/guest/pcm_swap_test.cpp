// A sound plugin on a guest program's sound: the tone guest (tone.c) booted on the built-in BIOS
// with its output ring collected, once with no plan and once with a plan whose plugin swaps left
// and right in every sound block. The second run's frames are the first's with their channels
// swapped, frame for frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mods.h"
#include "spu.h"
#include "support/guest_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;

std::vector<u32> s_frames;
CPUState g_ctx;

const bool s_registered = psx_mod_register_pcm_plugin("mod.test.swap", [](i16 *samples, u32 frames) {
    for (u32 i = 0; i < frames; ++i)
        std::swap(samples[2 * i], samples[2 * i + 1]);
});

u32 swapped(u32 frame) { return frame >> 16 | frame << 16; }

// The guest's output frames, each left in its low half; with_plugin activates a plan with the
// swapping plugin once the BIOS has booted, as a session's set-up does.
std::vector<u32> run(const fs::path &root, bool with_plugin) {
    s_frames.clear();
    const guest_run::Run r = guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE, [&] {
        psx_guest_host_set_audio_sink([](const u32 *f, u32 n) { s_frames.insert(s_frames.end(), f, f + n); });
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(root, "TEST-00001", 0x80010000u, {}, &error)) << error;
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = std::string(64, with_plugin ? 's' : 'n');
        if (with_plugin) plan.plugins = {{"mod.test.swap", "pcm.pkg", "swap"}};
        EXPECT_TRUE(install_plan(std::move(plan), false, false, &error)) << error;
        mod_runtime_activate_plugins();
        EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    });
    psx_guest_host_set_audio_sink(nullptr);
    spu_set_pcm_overlay(nullptr);
    EXPECT_EQ(r.exited, 1) << "the program never reached exit";
    return s_frames;
}

TEST(ModPcmGuest, ASwappingPluginSwapsTheGuestsToneFrameForFrame) {
    ASSERT_TRUE(s_registered);
    testsupport::TempDir tmp;
    fs::create_directories(tmp.path() / "mods");
    setenv("LOCALAPPDATA", (tmp.path() / "appdata").c_str(), 1);
    const std::vector<u32> plain = run(tmp.path() / "mods", false);
    const std::vector<u32> modded = run(tmp.path() / "mods", true);
    mod_runtime_initialize(tmp.path() / "none", "", 0, {}, nullptr);
    unsetenv("LOCALAPPDATA");

    // A tone louder on one side than the other for most of the run, so that a swap shows.
    const size_t lopsided =
        size_t(std::count_if(plain.begin(), plain.end(), [](u32 f) { return f != swapped(f); }));
    ASSERT_GT(lopsided, 30u * 700) << plain.size() << " frames";
    ASSERT_EQ(modded.size(), plain.size());
    std::vector<u32> expected(plain.size());
    std::transform(plain.begin(), plain.end(), expected.begin(), swapped);
    EXPECT_TRUE(modded == expected) << "first differing frame "
                                    << std::mismatch(modded.begin(), modded.end(), expected.begin()).first -
                                           modded.begin();
}

} // namespace
