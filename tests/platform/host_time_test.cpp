// Game-mode detection rule by rule, and the arithmetic of the sleeps (durations, not wall time).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform.h"

namespace {

TEST(GameMode, FirstMatchingRuleDecides) {
    const struct {
        const char *name;
        // Filled by position: PSX_GAME_MODE, desktop name, gamescope display, SteamGamepadUI, then
        // the command-line choice, where 1 is on, 0 is off and -1 is not given.
        PsxGameModeEnv env;
        int on;
        std::string reason;
    } cases[] = {
        {"nothing set", {nullptr, nullptr, nullptr, nullptr, -1}, 0, "desktop"},
        {"empty texts count as unset", {"", "", "", "", -1}, 0, "desktop"},
        {"--game-mode", {"0", nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {"--no-game-mode beats everything", {"1", "gamescope", "gs-0", "1", 0}, 0, "--no-game-mode"},
        {"PSX_GAME_MODE=1", {"1", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {"PSX_GAME_MODE=00 is on", {"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {"PSX_GAME_MODE=0 beats gamescope", {"0", "gamescope", "gs-0", "1", -1}, 0, "PSX_GAME_MODE"},
        {"gamescope desktop", {nullptr, "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {"desktop match is case-sensitive", {nullptr, "Gamescope", nullptr, nullptr, -1}, 0, "desktop"},
        {"gamescope display", {nullptr, "GNOME", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {"Steam gamepad UI", {nullptr, "GNOME", nullptr, "1", -1}, 1, "Steam gamepad session"},
        {"SteamGamepadUI=10 does not count", {nullptr, nullptr, nullptr, "10", -1}, 0, "desktop"},
    };
    for (const auto &c : cases) {
        // Cleared for every row, so a reason left by the previous row cannot pass for this one.
        const char *reason = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.on) << c.name;
        // Fatal, because the comparison below would read a std::string against a null pointer.
        ASSERT_NE(reason, nullptr) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(GameMode, NoEnvironmentAndNoReasonPointer) {
    const char *reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
    const PsxGameModeEnv env{"1", nullptr, nullptr, nullptr, -1};
    EXPECT_EQ(psx_game_mode_detect(&env, nullptr), 1);
}

// The cap is 1000000000 us. Uncapped, 5000000 ms would be 5000000000 us, which does not fit in 32
// bits.
TEST(HostSleep, MillisecondFormIsCapped) {
    const struct {
        uint32_t ms, us;
    } cases[] = {
        {0, 0},
        {1, 1000},
        {16, 16000},
        {1000000, 1000000000u},
        {5000000, 1000000000u},
        {UINT32_MAX, 1000000000u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_host_sleep_ms_to_micros(c.ms), c.us) << c.ms;
}

// Microseconds round down to whole milliseconds, 2500 to 2, but 1 to 999 give 1; only 0 gives 0.
TEST(HostSleep, CoarseFallbackNeverSleepsZero) {
    const struct {
        uint32_t us, ms;
    } cases[] = {
        {0, 0}, {1, 1}, {500, 1}, {999, 1}, {1000, 1}, {1999, 1}, {2500, 2}, {1000000000u, 1000000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_host_sleep_fallback_ms(c.us), c.ms) << c.us;
}

TEST(HostTime, MonotonicClockDoesNotGoBack) {
    const uint64_t a = psx_host_mono_ms();
    psx_host_sleep_micros(0);
    psx_host_sleep_ms(0);
    const uint64_t b = psx_host_mono_ms();
    EXPECT_GT(a, 0u);
    // Equality is allowed, since both reads can fall within the same millisecond.
    EXPECT_GE(b, a);
}

} // namespace
