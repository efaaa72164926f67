// The network-play pages in the launcher's own run loop on a real window and GL 3.3 core context
// (an Xvfb of each test's own), over the scripted table: each step waits for a widget in the
// probe's last frame, clicks are pushed to SDL's queue at its rectangle from the present hook,
// and the picture is read back through the driver's shot. Without a window the tests fail.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "launcher_platform.h"
#include "launcher_services.h"
#include "netplay_fake.h"
#include "netplay_pages.h"
#include "sdl_layer.h"
#include "widgets.h"

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

// Steps run one at a time from the present hook: each waits until its condition holds in the
// frame just shown, then acts. A click hovers on one frame, presses on the next, releases after.
struct Script {
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<Step> steps;
    size_t next = 0;
    int waited = 0;
    int click_phase = 0;
    int cx = 0, cy = 0;
    bool driver_ends = false; // the last step handed the run to the driver's script
    std::string stuck;        // the step that never became ready
    LauncherPlatform *platform = nullptr;

    void when(std::string what, std::function<bool()> ready, std::function<void()> act = {}) {
        steps.push_back({std::move(what), std::move(ready), std::move(act)});
    }
    // Clicks the widget once its rectangle has held still for a frame (a new modal is measured
    // hidden on its first frame and placed on the next).
    void click(const std::string &id) {
        auto last = std::make_shared<ImVec2>(-1.0f, -1.0f);
        when(
            "click " + id,
            [id, last] {
                const LfProbeItem *it = lf_probe_find_for_test(id.c_str());
                if (!it) return false;
                const bool still = it->min.x == last->x && it->min.y == last->y;
                *last = it->min;
                return still;
            },
            [this, id] {
                const LfProbeItem *it = lf_probe_find_for_test(id.c_str());
                cx = static_cast<int>((it->min.x + it->max.x) / 2);
                cy = static_cast<int>((it->min.y + it->max.y) / 2);
                psx_sdl_warp_mouse_in_window(platform->window, cx, cy);
                psx_sdl_push_mouse_motion(cx, cy, platform->window);
                click_phase = 1;
            });
    }
    void tick() {
        if (click_phase == 1) {
            psx_sdl_push_mouse_button(cx, cy, 1, platform->window);
            click_phase = 2;
            return;
        }
        if (click_phase == 2) {
            psx_sdl_push_mouse_button(cx, cy, 0, platform->window);
            click_phase = 0;
            return;
        }
        if (next >= steps.size()) {
            if (!driver_ends) platform->quit = true;
            return;
        }
        Step &s = steps[next];
        if (s.ready()) {
            waited = 0;
            ++next;
            if (s.act) s.act();
        } else if (++waited > 900) { // 15 s at the loop's pace: the page never got there
            stuck = s.what + "; the last frame drew:";
            for (int i = 0; i < lf_probe_count_for_test(); ++i)
                stuck += " " + lf_probe_at_for_test(i)->id;
            platform->quit = true;
        }
    }
};

Script *s_script = nullptr;
void on_present(u64) {
    if (s_script) s_script->tick();
}

bool shown(const char *id) { return lf_probe_find_for_test(id) != nullptr; }

// A UDP port free on 127.0.0.1 just now; 0 when none could be had.
int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

struct Picture : smoke::Image {
    // Strongly coloured pixels (a channel spread above 90) inside the rectangle: an emoji's, never
    // grey text on the page's background.
    int coloured(const ImVec2 &min, const ImVec2 &max) const {
        int n = 0;
        for (int y = std::max(0, int(min.y)); y < std::min(h, int(max.y)); ++y)
            for (int x = std::max(0, int(min.x)); x < std::min(w, int(max.x)); ++x) {
                const unsigned char *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                n += hi - lo > 90;
            }
        return n;
    }
};

class NetplayWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("TVR_SCRIPT"); // the driver stays idle unless a step hands it a script
        launcher_platform_set_quit_sdl(1);
        ASSERT_TRUE(launcher_platform_open(&platform_, "Netplay", 1280, 800)) << psx_sdl_get_error();
        launcher_udp_set_probe_address_for_test(0x7F000001);
        np_browser_reset_for_test();
        cwd_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("psx-test-netgl-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_); // the network settings file lands here
        script_.platform = &platform_;
        s_script = &script_;
        lf_probe_enable_for_test(true);
        psx_sdl_set_present_hook(on_present);
    }
    void TearDown() override {
        psx_sdl_set_present_hook(nullptr);
        lf_probe_enable_for_test(false);
        s_script = nullptr;
        unsetenv("TVR_SCRIPT");
        launcher_debug_init();
        launcher_platform_close(&platform_);
        emoji_reset_for_test();
        fs::current_path(cwd_);
        fs::remove_all(dir_);
    }
    // The launcher's run loop over the model until the script ends it.
    void run(LauncherModel *m) {
        const LauncherTheme theme = launcher_theme_by_name("psx");
        launcher_backend_run(&platform_, m, &theme);
        EXPECT_EQ(script_.stuck, "") << "never got there";
        EXPECT_EQ(script_.next, script_.steps.size());
    }
    LauncherPlatform platform_{};
    Script script_;
    fs::path cwd_, dir_;
};

TEST_F(NetplayWindow, TheModeCardsOpenTheBrowserInEachMode) {
    FakeNet f;
    f.sign_in_offered = 0;
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Ana");
    launcher_model_set_view(m.get(), 8);
    LauncherModel *lm = m.get();
    script_.click("lan");
    script_.when("the LAN browser", [lm] { return lm->view == 3 && shown("np_join_direct"); });
    script_.when("LAN chosen", [lm] { return lm->netplay_mode == 1 && !shown("np_automatch"); });
    script_.click("nav_back");
    script_.when("the mode page again", [lm] { return lm->view == 8 && shown("online"); });
    script_.click("online");
    script_.when("the online browser", [lm] { return lm->view == 3 && shown("np_automatch"); });
    script_.when("online chosen", [lm] { return lm->netplay_mode == 2 && !shown("np_join_direct"); });
    run(m.get());
    EXPECT_GT(f.count("pump"), 0);
    EXPECT_GT(f.count("set_browse_mode"), 0);
}

TEST_F(NetplayWindow, TheHostDialogCancelsAndCreatesARoomThatOpensTheLobby) {
    FakeNet f;
    f.primary = "127.0.0.1";
    static int s_creates = 0;
    static std::string s_endpoint;
    s_creates = 0;
    f.table.create_room = [](void *, const char *, const char *endpoint, const char *,
                             const MorvekLauncherCSettings *, int lan, int) {
        ++s_creates;
        s_endpoint = endpoint;
        return lan ? 0 : -1;
    };
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Ana");
    m->rom_selected = 1; // a disc the model takes as checked and usable for network play
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "700 MB");
    m->disc.verdict = 1;
    m->disc.checked = 1;
    np_copy_text(m->disc.title_text, "Demo");
    ASSERT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    const int port = free_udp_port();
    ASSERT_GT(port, 0);
    np_copy_text(m->netplay_host_port, std::to_string(port).c_str());
    m->netplay_mode = 1;
    launcher_model_set_view(m.get(), 3);
    LauncherModel *lm = m.get();
    script_.click("np_host");
    script_.when("the host dialog", [lm] { return lm->netplay_host_dialog && shown("host_create"); });
    script_.click("host_cancel");
    script_.when("the dialog gone", [lm] { return !lm->netplay_host_dialog && !shown("host_cancel"); });
    script_.click("np_host");
    script_.click("host_create");
    script_.when("the lobby", [lm] { return lm->view == 7 && !shown("host_create"); });
    run(m.get());
    EXPECT_EQ(s_creates, 1);
    EXPECT_EQ(s_endpoint, "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(m->in_lobby, 1);
}

// Server chat of three lines, the middle one holding U+1F600: its sprite's colours are drawn in
// that line and nowhere in the lines of plain text.
TEST_F(NetplayWindow, AChatLineShowsItsEmojiSpriteInColour) {
    ASSERT_TRUE(morvek_emoji_backend_available()) << "the colour emoji font is needed";
    emoji_reset_for_test();
    FakeNet f;
    f.connected = 1;
    static std::vector<MorvekLauncherCNetplayChatLine> s_lines;
    s_lines.clear();
    const char *texts[] = {"good game everyone", "that was close \xF0\x9F\x98\x80 again?", "rematch later"};
    for (int i = 0; i < 3; ++i) {
        MorvekLauncherCNetplayChatLine l{};
        std::snprintf(l.name, sizeof l.name, "Bo");
        std::snprintf(l.account, sizeof l.account, "acct-b");
        std::snprintf(l.text, sizeof l.text, "%s", texts[i]);
        l.sequence = i + 1;
        s_lines.push_back(l);
    }
    f.table.server_chat_count = [](void *) { return static_cast<int>(s_lines.size()); };
    f.table.server_chat_get = [](void *, int i, void *out) {
        if (i < 0 || i >= static_cast<int>(s_lines.size())) return 0;
        std::memcpy(out, &s_lines[static_cast<size_t>(i)], sizeof s_lines[0]);
        return 1;
    };
    f.table.send_server_chat = [](void *, const char *) { return 0; };
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Ana");
    m->netplay_mode = 2;
    launcher_model_set_view(m.get(), 3);
    const fs::path shot = dir_ / "chat.png";
    LfProbeItem lines[3];
    int settled = 0;
    script_.when("three chat lines drawn on a settled atlas", [&] {
        if (!shown("server_chat_line_2") || g_emoji_atlas_dirty) return false;
        return ++settled > 3; // a few frames on the rebuilt atlas
    });
    script_.when(
        "the shot", [] { return true; },
        [&] {
            for (int i = 0; i < 3; ++i)
                lines[i] = *lf_probe_find_for_test(("server_chat_line_" + std::to_string(i)).c_str());
            setenv("TVR_SCRIPT", ("shot:" + shot.string() + ";quit").c_str(), 1);
            launcher_debug_init(); // the shot is read before the next frame's swap
            script_.driver_ends = true;
        });
    run(m.get());
    char want[256];
    emoji_display(texts[1], want, sizeof want); // the sprite made in the run: a hash-map hit now
    EXPECT_EQ(lines[1].text, want);
    EXPECT_NE(lines[1].text, texts[1]) << "the emoji is drawn as its sprite's code point";
    Picture pic;
    ASSERT_TRUE(pic.load(shot));
    const int with = pic.coloured(lines[1].min, lines[1].max);
    EXPECT_GT(with, 40) << "the emoji's pixels";
    for (int i : {0, 2})
        EXPECT_LT(pic.coloured(lines[i].min, lines[i].max), 3) << lines[i].text;
}

} // namespace
