// The keyboard view through the event drain: pushed key events (which never reach SDL's own
// keyboard state) hold their keys until their key-up, also when the input sink consumes the
// key-up, and a focus loss releases every key.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>

#include "frame_window.h"
#include "input.h"
#include "input_test_util.h"
#include "sdl_layer.h"

namespace {

constexpr int kRight = 79, kX = 27;

int s_sink_calls;
// A recording sink that consumes every key-up.
int consume_key_ups(const void *event, void *) {
    SDL_Event e;
    std::memcpy(&e, event, sizeof e);
    ++s_sink_calls;
    return e.type == SDL_KEYUP;
}

class keyboard_view : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        InputTestState::reset();
        s_sink_calls = 0;
    }
    void TearDown() override {
        psx_host_set_input_sink(nullptr, nullptr);
        InputTestState::reset();
        SDL_Quit();
    }
};

TEST_F(keyboard_view, APushedKeyIsHeldUntilItsKeyUpEvenWhenTheSinkTakesIt) {
    ASSERT_EQ(psx_sdl_push_key_event(1, kRight, 0, nullptr), 1);
    ASSERT_TRUE(drain_host_events());
    EXPECT_EQ(host_keyboard_view()[kRight], 1);
    EXPECT_EQ(psx_keybinds_pad_word(host_keyboard_view(), 1), 0xFFFF & ~0x0020);
    psx_host_set_input_sink(consume_key_ups, nullptr);
    ASSERT_EQ(psx_sdl_push_key_event(0, kRight, 0, nullptr), 1);
    ASSERT_TRUE(drain_host_events());
    EXPECT_EQ(s_sink_calls, 1);
    EXPECT_EQ(host_keyboard_view()[kRight], 0);
    EXPECT_EQ(psx_keybinds_pad_word(host_keyboard_view(), 1), 0xFFFF);
}

TEST_F(keyboard_view, FocusLossReleasesAll) {
    psx_sdl_push_key_event(1, kRight, 0, nullptr);
    psx_sdl_push_key_event(1, kX, 0, nullptr);
    ASSERT_TRUE(drain_host_events());
    EXPECT_EQ(psx_keybinds_pad_word(host_keyboard_view(), 1), 0xFFFF & ~0x0020 & ~0x4000);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    ASSERT_TRUE(drain_host_events());
    EXPECT_EQ(host_keyboard_view()[kRight], 0);
    EXPECT_EQ(host_keyboard_view()[kX], 0);
}

} // namespace
