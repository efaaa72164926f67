// The lobby in a real launcher window (under an Xvfb of its own): the launcher's own run loop over
// the scripted table, a seat dragged with the mouse events the present hook pushes through the SDL
// layer, and the room as the next frames show it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame/frame.h"
#include "launcher_platform.h"
#include "launcher_views.h"
#include "netplay_fake.h"
#include "sdl_layer.h"

namespace {

// The drag the present hook plays, one step per presented frame.
struct Drive {
    SDL_Window *window = nullptr;
    LauncherModel *model = nullptr;
    FakeNet *net = nullptr;
    int phase = 0, step = 0;
    long presents = 0;
    ImVec2 from, to;
    std::string p4_before, p2_before, p4_after, p2_after, seated;
    int moves_at_end = -1;
};
Drive s_drive;

constexpr int kSteps = 6;

ImVec2 centre_of(const char *id) {
    const LfProbeItem *it = lf_probe_find_for_test(id);
    return it ? ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2) : ImVec2(-1, -1);
}
std::string text_of(const char *id) {
    const LfProbeItem *it = lf_probe_find_for_test(id);
    return it ? it->text : "(absent)";
}

// The pointer to p: the window system's pointer (which the backend reads) and SDL's event.
void point(ImVec2 p) {
    psx_sdl_warp_mouse_in_window(s_drive.window, static_cast<int>(p.x), static_cast<int>(p.y));
    psx_sdl_push_mouse_motion(static_cast<int>(p.x), static_cast<int>(p.y), s_drive.window);
}
// A pushed press counts for one frame, so a held button is pushed again every frame.
void hold(ImVec2 p) {
    point(p);
    psx_sdl_push_mouse_button(static_cast<int>(p.x), static_cast<int>(p.y), 1, s_drive.window);
}

void present_hook(u64) {
    Drive &d = s_drive;
    ++d.presents;
    if (d.presents > 600) d.model->exit_code = 2; // never hang the test
    switch (d.phase) {
    case 0: // the room drawn and settled
        if (d.presents < 5 || !lf_probe_find_for_test("seat_P4_row") ||
            !lf_probe_find_for_test("seat_P2_grip"))
            return;
        d.from = centre_of("seat_P2_grip");
        d.to = centre_of("seat_P4_row");
        d.p2_before = text_of("seat_P2");
        d.p4_before = text_of("seat_P4");
        d.seated = text_of("lobby_seated");
        point(d.from);
        d.phase = 1;
        return;
    case 1:
        hold(d.from);
        d.phase = 2;
        return;
    case 2: { // along the way to the fourth seat, held
        ++d.step;
        const float k = static_cast<float>(d.step < kSteps ? d.step : kSteps) / kSteps;
        hold(ImVec2(d.from.x + (d.to.x - d.from.x) * k, d.from.y + (d.to.y - d.from.y) * k));
        if (d.step >= kSteps + 2) d.phase = 3; // two frames over the target
        return;
    }
    case 3:
        point(d.to);
        psx_sdl_push_mouse_button(static_cast<int>(d.to.x), static_cast<int>(d.to.y), 0, d.window);
        d.phase = 4;
        d.step = 0;
        return;
    case 4:
        if (++d.step < 4) return;
        d.p2_after = text_of("seat_P2");
        d.p4_after = text_of("seat_P4");
        d.moves_at_end = d.net->count("move_member");
        d.model->exit_code = 2;
        d.phase = 5;
        return;
    default:
        return;
    }
}

TEST(LobbyWindow, ASeatDraggedWithTheMouseMovesItsPlayer) {
    FakeNet net;
    net.seat_room();
    net.room_size_value = 4;
    net.members = {FakeNet::member(0, "Hana", 1, -1), FakeNet::member(1, "Bob", 1, 35),
                   FakeNet::member(2, "Cora", 1, 60)};
    net.members[0].host = 1;
    net.members[0].is_self = 1;
    NetModel model(&net.table);
    model->in_lobby = 1;
    model->view = 7;
    // A usable copy of the game, so that "Game ROM needed" does not cover the room.
    model->rom_selected = 1;
    std::snprintf(model->rom_size_text, sizeof model->rom_size_text, "1.0 MB");
    model->disc.verdict = 1;
    model->bios_ok = 1;

    launcher_platform_set_quit_sdl(1);
    LauncherPlatform platform{};
    ASSERT_TRUE(launcher_platform_open(&platform, "Lobby", 1280, 800)) << psx_sdl_get_error();
    s_drive = Drive{};
    s_drive.window = platform.window;
    s_drive.model = model.get();
    s_drive.net = &net;
    lf_probe_enable_for_test(true);
    psx_sdl_set_present_hook(present_hook);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    launcher_backend_run(&platform, model.get(), &theme);
    psx_sdl_set_present_hook(nullptr);
    lf_probe_enable_for_test(false);
    launcher_platform_close(&platform);

    ASSERT_EQ(s_drive.phase, 5) << "the drag did not finish in " << s_drive.presents << " frames";
    EXPECT_EQ(s_drive.seated, "  3 / 4 seated");
    EXPECT_EQ(s_drive.p2_before, "Bob");
    EXPECT_EQ(s_drive.p4_before, "Open slot");
    EXPECT_EQ(s_drive.moves_at_end, 1);
    ASSERT_EQ(net.moves.size(), 1u);
    EXPECT_EQ(net.moves[0], std::make_pair(1, 3));
    EXPECT_EQ(s_drive.p4_after, "Bob");
    EXPECT_EQ(s_drive.p2_after, "Open slot");
    EXPECT_EQ(model->view, 7);
}

} // namespace
