// The menu host without GL: the two tables' layouts against offsets written by hand, the host
// callbacks' posts and refusals, the restart bits over boot, current and requested records, the
// set-up's refusals, the debug fragment (parsed, member order checked), and the Game menu's posts
// from its items driven by input actions. Network play is a linker wrap of its probe; the mod
// runtime a recording stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom.h"
#include "frame_window.h"
#include "game_menu.h"
#include "host.h"
#include "host_osd.h"
#include "menu_handover.h"
#include "menu_host.h"
#include "mods.h"
#include "runtime_ui_render.h"

namespace {
// What the wrapped probe answers. The tests call mh_refresh_snapshot() after changing it, so that
// the host's snapshot follows before a callback is asked.
int s_netplay;
// One recorded call: what names the entry point, and arguments the call doesn't have are stored as
// empty strings.
struct ModCall {
    std::string what, mod, feature, option, value;
};
// One list for all entry points, so the order between different kinds of call can be checked too.
std::vector<ModCall> s_mod_calls;
// The answers to the two capability questions, the same for every mod and option.
int s_host_only, s_live_capable;
} // namespace

// Defined outside the unnamed namespace and with C linkage, because the linker's wrap option looks
// for exactly this symbol name.
extern "C" int __wrap_psx_netplay_active(void) { return s_netplay; }

// The recording stand-in for the mod runtime.
extern "C" {
// The arguments become std::string, so none of them may be null.
int psx_mod_feature_set_option(const char *m, const char *f, const char *o, const char *v) {
    s_mod_calls.push_back({"set_option", m, f, o, v});
    return 1;
}
int psx_mod_set_option_live(const char *m, const char *f, const char *o, const char *v) {
    s_mod_calls.push_back({"live", m, f, o, v});
    return 1;
}
// Any nonzero on is recorded as "1", so the expected text doesn't depend on which true value the
// caller passes.
int psx_mod_feature_enable(const char *m, const char *f, int on) {
    s_mod_calls.push_back({"enable", m, f, "", on ? "1" : "0"});
    return 1;
}
int psx_mod_save_selection(void) {
    s_mod_calls.push_back({"save", "", "", "", ""});
    return 1;
}
int psx_mod_option_live_capable(const char *, const char *) { return s_live_capable; }
int psx_mod_option_live_host_only(const char *, const char *) { return s_host_only; }
}

namespace {

const std::string kDisc1 = std::string(HOST_TEST_DISCS) + "/tray1.iso";
const std::string kDisc2 = std::string(HOST_TEST_DISCS) + "/tray2.iso";

// Mounts the first path and makes it the current disc. Positions count from 1, so the last
// argument of cdrom_disc_roster_set() is 1 with discs and 0 without; an empty list passes null for
// both the image and the roster.
void roster(const std::vector<std::string> &paths) {
    cdrom_init(paths.empty() ? nullptr : paths[0].c_str());
    std::vector<const char *> p;
    for (const std::string &s : paths)
        p.push_back(s.c_str());
    cdrom_disc_roster_set(p.empty() ? nullptr : p.data(), static_cast<i32>(p.size()), p.empty() ? 0 : 1);
    psx_runtime_menu_init();
}

// A provider that records what the host asked of it.
struct Fake {
    // attach_result is what the next attach returns, so a test can make it fail; attaches counts
    // failed attempts as well.
    int attach_result = 1, attaches = 0, detaches = 0, open = 0;
    const PsxMenuHost *host = nullptr;
};
Fake s_fake;
// The initialisers go by position: event and draw are the two null slots. user_data points at
// s_fake itself, which reset() overwrites in place, so the pointer stays good from test to test.
// The lambdas capture nothing, which is what lets them become plain function pointers.
const PsxMenuProvider kFake = {
    1,
    "fake-menu",
    &s_fake,
    [](void *u, SDL_Window *, void *, const PsxMenuHost *h) {
        auto *f = static_cast<Fake *>(u);
        ++f->attaches;
        f->host = h;
        return f->attach_result;
    },
    nullptr,
    [](void *u) { return static_cast<Fake *>(u)->open; },
    [](void *u, int open) { static_cast<Fake *>(u)->open = open; },
    nullptr,
    [](void *u) { ++static_cast<Fake *>(u)->detaches; },
};

// The host's state is in globals that outlive a test, so both SetUp and TearDown bring it back to
// the same start.
class MenuHost : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        roster({kDisc1, kDisc2});
    }
    void TearDown() override {
        // Comes first so that an attached provider is detached while it is still registered and
        // before s_fake is cleared.
        morvek_overlay_teardown();
        psx_menu_set_provider(nullptr);
        reset();
        roster({});
        // The environment belongs to the process; without this a PSX_OVERLAY value set by one test
        // would reach the next.
        unsetenv("PSX_OVERLAY");
    }
    // Static and callable in mid-test: the restart-bits test uses it to start each of its cases
    // afresh.
    static void reset() {
        s_fake = Fake{};
        s_netplay = 0;
        s_mod_calls.clear();
        s_host_only = s_live_capable = 0;
        g_gl_active = 0;
        g_headless = g_headless_opengl = false;
        g_ovl_disc_req = g_ovl_pause_wanted = g_ovl_exit = g_ovl_reload_binds = 0;
        {
            // g_ovl_mu guards the pending flags and the queue of mod posts. The inner braces
            // release it before the calls that follow.
            std::lock_guard<std::mutex> lock(g_ovl_mu);
            g_ovl_video_pending = g_ovl_ls_pending = false;
            g_ovl_mod_posts.clear();
        }
        g_video_renderer = 1;
        g_render_thread = g_present_thread = g_frame_generation = 0;
        psx_video_session_reset();
        // Last, so that the snapshot is taken from the values just reset.
        mh_refresh_snapshot();
    }
    static const PsxMenuHost &host() { return *mh_table(); }
    // The fake attached through the set-up, as start-up does on OpenGL.
    static void attach_fake() {
        // A fatal assertion in a helper leaves only the helper, not the test that called it.
        ASSERT_EQ(psx_menu_set_provider(&kFake), 1);
        // Has to be set before the set-up, which attaches nothing without OpenGL.
        g_gl_active = 1;
        morvek_overlay_setup("/opt/game/psx-runtime");
        ASSERT_EQ(g_ovl, &kFake);
    }
    static std::string json() {
        char buf[768];
        const int n = psx_debug_menu_host_json(buf, sizeof buf);
        // The result is the full length even when the buffer is too small, so a value below the
        // size proves that nothing was cut. The fragment has no braces of its own; they are added
        // to make it parse.
        EXPECT_LT(n, static_cast<int>(sizeof buf));
        return "{" + std::string(buf) + "}";
    }
};

TEST(MenuHostLayout, TheTablesFieldsAtTheirOffsets) {
    static_assert(sizeof(void *) == 8, "the tables below are for 64-bit builds");
    // Providers and host call each other through these tables by position, so a field moved or
    // inserted would make one side call the wrong slot. With 8-byte pointers the version takes 0
    // to 3, padding fills up to 8, and the nine fields end at 72.
    const size_t provider[] = {offsetof(PsxMenuProvider, version),   offsetof(PsxMenuProvider, name),
                               offsetof(PsxMenuProvider, user_data), offsetof(PsxMenuProvider, attach),
                               offsetof(PsxMenuProvider, event),     offsetof(PsxMenuProvider, is_open),
                               offsetof(PsxMenuProvider, set_open),  offsetof(PsxMenuProvider, draw),
                               offsetof(PsxMenuProvider, detach)};
    const size_t provider_want[] = {0, 8, 16, 24, 32, 40, 48, 56, 64};
    for (size_t i = 0; i < std::size(provider); ++i)
        EXPECT_EQ(provider[i], provider_want[i]) << "provider field " << i + 1;
    EXPECT_EQ(sizeof(PsxMenuProvider), 72u);
    const size_t host[] = {offsetof(PsxMenuHost, version),
                           offsetof(PsxMenuHost, set_paused),
                           offsetof(PsxMenuHost, netplay_active),
                           offsetof(PsxMenuHost, video_get),
                           offsetof(PsxMenuHost, video_apply),
                           offsetof(PsxMenuHost, mod_set),
                           offsetof(PsxMenuHost, reload_bindings),
                           offsetof(PsxMenuHost, request_exit),
                           offsetof(PsxMenuHost, disc_count),
                           offsetof(PsxMenuHost, disc_mounted),
                           offsetof(PsxMenuHost, disc_path),
                           offsetof(PsxMenuHost, disc_insert),
                           offsetof(PsxMenuHost, launcher_game_info),
                           offsetof(PsxMenuHost, launcher_settings_get),
                           offsetof(PsxMenuHost, launcher_settings_apply),
                           offsetof(PsxMenuHost, assets_dir),
                           offsetof(PsxMenuHost, default_provider)};
    // Seventeen slots of 8 bytes: default_provider starts at 128 and the size is rounded to 136.
    const size_t host_want[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128};
    for (size_t i = 0; i < std::size(host); ++i)
        EXPECT_EQ(host[i], host_want[i]) << "host field " << i + 1;
    EXPECT_EQ(sizeof(PsxMenuHost), 136u);
    EXPECT_EQ(mh_table()->version, 1u);
}

TEST_F(MenuHost, DiscInsertChecksTheRosterAndPostsTheDisc) {
    ASSERT_EQ(host().disc_count(), 2);
    EXPECT_EQ(host().disc_mounted(), 1);
    EXPECT_STREQ(host().disc_path(2), kDisc2.c_str());
    EXPECT_EQ(host().disc_path(3), nullptr);
    // Discs count from 1, so 0 and 3 both lie outside a roster of two, and a refusal leaves the
    // request slot at 0.
    EXPECT_EQ(host().disc_insert(0), -1);
    EXPECT_EQ(host().disc_insert(3), -1);
    EXPECT_EQ(g_ovl_disc_req.load(), 0);
    s_netplay = 1;
    mh_refresh_snapshot();
    // A different code from the -1 of a bad number: disc 2 exists but can't be changed under
    // network play.
    EXPECT_EQ(host().disc_insert(2), 3);
    EXPECT_EQ(g_ovl_disc_req.load(), 0);
    s_netplay = 0;
    mh_refresh_snapshot();
    EXPECT_EQ(host().disc_insert(2), 0);
    // The slot holds the disc number itself, which leaves 0 free to mean that nothing is
    // requested.
    EXPECT_EQ(g_ovl_disc_req.load(), 2);
}

TEST_F(MenuHost, ExitKindsAndTheLaterOfTwoPosts) {
    // Slots are kind + 1, since 0 means no request. Kinds outside 0 to 2 are taken as kind 0: 5,
    // -1 and 3 all post 1.
    const struct { int kind, slot; } cases[] = {{0, 1}, {1, 2}, {2, 3}, {5, 1}, {-1, 1}, {3, 1}};
    for (const auto &c : cases) {
        g_ovl_exit = 0;
        host().request_exit(c.kind);
        EXPECT_EQ(g_ovl_exit.exchange(0), c.slot) << "kind " << c.kind;
    }
    host().request_exit(2);
    host().request_exit(1); // posted twice before a service run: the later one stands, once
    // The exchange reads and clears in one step, so the second one finding 0 shows that two posts
    // left a single request.
    EXPECT_EQ(g_ovl_exit.exchange(0), 2);
    EXPECT_EQ(g_ovl_exit.exchange(0), 0);
    host().reload_bindings();
    host().reload_bindings();
    EXPECT_EQ(g_ovl_reload_binds.exchange(0), 1);
}

TEST_F(MenuHost, PauseIsRefusedUnderNetworkPlay) {
    EXPECT_EQ(host().set_paused(1), 1);
    EXPECT_EQ(g_ovl_pause_wanted.load(), 1);
    EXPECT_EQ(host().set_paused(0), 1);
    EXPECT_EQ(g_ovl_pause_wanted.load(), 0);
    s_netplay = 1;
    mh_refresh_snapshot();
    EXPECT_EQ(host().netplay_active(), 1);
    EXPECT_EQ(host().set_paused(1), 0);
    EXPECT_EQ(g_ovl_pause_wanted.load(), 0);
    EXPECT_EQ(host().set_paused(0), 1); // a release always goes through
}

TEST_F(MenuHost, ModChangesPostAndTheServicePerformsThem) {
    attach_fake();
    EXPECT_EQ(host().mod_set(nullptr, "f", nullptr, "true"), 0);
    EXPECT_EQ(host().mod_set("p", nullptr, nullptr, "true"), 0);
    EXPECT_EQ(host().mod_set("p", "f", nullptr, nullptr), 0);
    // With no option the value switches the feature itself, and only the exact text "true"
    // switches it on; "True" and "1" switch it off. The result is 0 here as for the refusals
    // above, so only the recorded calls tell them apart.
    EXPECT_EQ(host().mod_set("p", "a", nullptr, "true"), 0);
    EXPECT_EQ(host().mod_set("p", "b", nullptr, "True"), 0);
    EXPECT_EQ(host().mod_set("p", "c", nullptr, "1"), 0);
    s_live_capable = 1;
    EXPECT_EQ(host().mod_set("p", "d", "speed", "2"), 1);
    // Nothing has reached the mod runtime until here; this call empties the queue.
    host_pause_service();
    // The three refused calls left nothing. A live-capable option is first stored and then applied
    // live, and one save follows the whole batch. Empty arguments keep their separators, hence the
    // double blank in "enable p a  1" and the four after "save".
    const std::vector<std::string> want = {"enable p a  1",          "enable p b  0",    "enable p c  0",
                                           "set_option p d speed 2", "live p d speed 2", "save    "};
    std::vector<std::string> got;
    for (const ModCall &c : s_mod_calls)
        got.push_back(c.what + " " + c.mod + " " + c.feature + " " + c.option + " " + c.value);
    EXPECT_EQ(got, want);

    // Under network play only host-only options may change.
    s_mod_calls.clear();
    s_netplay = 1;
    mh_refresh_snapshot();
    EXPECT_EQ(host().mod_set("p", "a", nullptr, "true"), 0);
    EXPECT_EQ(host().mod_set("p", "d", "speed", "3"), 0);
    s_host_only = 1;
    EXPECT_EQ(host().mod_set("p", "d", "speed", "4"), 1);
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    // No service has run since the last post, so exactly the accepted change is waiting; the two
    // refused ones never entered the queue.
    ASSERT_EQ(g_ovl_mod_posts.size(), 1u);
    EXPECT_EQ(g_ovl_mod_posts[0].value, "4");
}

TEST_F(MenuHost, LauncherSettingsKeepExclusiveAndMakeWindowedBorderless) {
    MorvekLauncherCSettings ls{};
    PsxHostVideoSettings current{};
    // The launcher knows only on and off, the host three states. On keeps 2 and turns 0 into 1,
    // off gives 0 whatever was current, and any nonzero launcher value counts as on, as 3 does.
    const struct {
        int ls_fullscreen, current, want;
    } cases[] = {{1, 2, 2}, {1, 0, 1}, {1, 1, 1}, {0, 2, 0}, {0, 0, 0}, {3, 0, 1}};
    for (const auto &c : cases) {
        ls.fullscreen = c.ls_fullscreen;
        current.fullscreen = c.current;
        EXPECT_EQ(mh_launcher_video(ls, current).fullscreen, c.want)
            << c.ls_fullscreen << " over " << c.current;
    }
    // Out-of-range switches become 1, while internal_resolution is carried over from the current
    // settings.
    ls.frame_generation = 5;
    ls.render_thread = 2;
    ls.present_thread = 0;
    ls.renderer_index = 0;
    current.internal_resolution = 720;
    const PsxHostVideoSettings v = mh_launcher_video(ls, current);
    EXPECT_EQ(v.frame_generation, 1);
    EXPECT_EQ(v.render_thread, 1);
    EXPECT_EQ(v.present_thread, 0);
    EXPECT_EQ(v.renderer, 0);
    EXPECT_EQ(v.internal_resolution, 720);

    EXPECT_EQ(host().launcher_settings_apply(nullptr), 0);
    ls = MorvekLauncherCSettings{};
    // Equal to the current renderer, so that the thread change is the only restart bit in the
    // result.
    ls.renderer_index = 1;
    ls.render_thread = 1;
    EXPECT_EQ(host().launcher_settings_apply(&ls), 0x04); // the thread change needs a restart
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    EXPECT_TRUE(g_ovl_ls_pending);
    EXPECT_EQ(g_ovl_ls_post.render_thread, 1);
}

TEST_F(MenuHost, LauncherRecordsGetTheHostsFieldsAndNothingElse) {
    MorvekLauncherCGameInfo info;
    // A filler that no written field is expected to hold, so a field the host skipped differs from
    // one it set to 0. The copy taken next is the reference for the untouched parts.
    std::memset(&info, 0xAB, sizeof info);
    MorvekLauncherCGameInfo before = info;
    host().launcher_game_info(nullptr);
    morvek_overlay_set_game_title("Demo");
    host().launcher_game_info(&info);
    EXPECT_STREQ(info.title, "Demo");
    EXPECT_STREQ(info.platform_name, "PLAYSTATION");
    EXPECT_STREQ(info.platform_id, "psx");
    EXPECT_STREQ(info.media_word, "Disc");
    EXPECT_EQ(info.players, 1);
    EXPECT_EQ(info.renderer_count, 2);
    EXPECT_STREQ(info.renderer_labels[2], "Vulkan");
    EXPECT_EQ(info.mod_provider, VelkarothV4::mod_runtime_launcher_provider());
    EXPECT_EQ(info.has_vsync, 0);
    EXPECT_EQ(info.has_rewind, 0);
    EXPECT_EQ(info.offer_render_pipeline, 1);
    // Reads by byte offset and through memcpy, so the check pins the record's binary layout and
    // needs no aligned or typed access.
    auto at = [](const MorvekLauncherCGameInfo &r, size_t offset) {
        i32 v;
        std::memcpy(&v, reinterpret_cast<const unsigned char *>(&r) + offset, 4);
        return v;
    };
    for (size_t o : {128u, 148u, 184u, 196u, 1196u})
        EXPECT_EQ(at(info, o), 1) << o;
    for (size_t o : {56u, 144u, 156u, 160u, 164u, 168u, 172u, 176u, 180u, 664u, 780u, 908u})
        EXPECT_EQ(at(info, o), 0) << o;
    // Untouched: the subtitle, a reserved word and the disc list.
    EXPECT_EQ(std::memcmp(&info.subtitle, &before.subtitle, sizeof info.subtitle), 0);
    EXPECT_EQ(at(info, 16), at(before, 16));
    EXPECT_EQ(std::memcmp(&info.discs, &before.discs, sizeof info.discs), 0);
    EXPECT_EQ(info.disc_count, before.disc_count);

    MorvekLauncherCSettings ls;
    std::memset(&ls, 0x11, sizeof ls);
    g_render_thread = 1;
    mh_refresh_snapshot();
    host().launcher_settings_get(&ls);
    EXPECT_EQ(ls.render_thread, 1);
    EXPECT_EQ(ls.renderer_index, 1);
    EXPECT_EQ(ls.fullscreen, 0);
    EXPECT_EQ(ls.controller_mode, 1);
    EXPECT_EQ(ls.source_p1, 1); // the keyboard
    // Still the filler, 0x11 in each byte: the host leaves the volume alone.
    EXPECT_EQ(ls.volume, 0x11111111);
}

// Restart bits over boot, current and requested records: worked by hand from the rule that a bit
// is set only where the request differs from both the boot record and the current state.
TEST_F(MenuHost, RestartBitsCompareWithBootAndCurrent) {
    struct Case {
        const char *name;
        int boot_rt, current_rt, want_rt, want_renderer, netplay, want_fg;
        int bits;
    };
    // Traced for the second case: boot 0, current 1, wanted 0. The request differs from the
    // current state but equals the boot record, so no restart is needed. In the last two the frame
    // generation changes live, which raises the top bit only under network play; the cast is there
    // because that bit doesn't fit a positive int.
    const Case cases[] = {
        {"thread on", 0, 0, 1, 1, 0, 0, 0x04},
        {"back to the boot value", 0, 1, 0, 1, 0, 0, 0},
        {"again the current value", 0, 1, 1, 1, 0, 0, 0},
        {"renderer", 0, 0, 0, 0, 0, 0, 0x01},
        {"live change under network play", 0, 0, 0, 1, 1, 1, static_cast<int>(0x80000000u)},
        {"live change alone", 0, 0, 0, 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        // Each case needs a fresh video session, or the boot record of the case before would still
        // be compared.
        reset();
        g_render_thread = c.boot_rt;
        mh_refresh_snapshot(); // the boot record
        g_render_thread = c.current_rt;
        s_netplay = c.netplay;
        mh_refresh_snapshot();
        PsxHostVideoSettings r{};
        // The request starts from the current settings, so fields the case doesn't name can't add
        // bits.
        host().video_get(&r);
        r.render_thread = c.want_rt;
        r.renderer = c.want_renderer;
        r.frame_generation = c.want_fg;
        EXPECT_EQ(mh_restart_bits(&r), c.bits) << c.name;
        EXPECT_EQ(host().video_apply(&r), c.bits) << c.name;
    }
    EXPECT_EQ(host().video_apply(nullptr), 0);
}

TEST_F(MenuHost, SetUpAttachesOnlyOnOpenGlInAWindow) {
    ASSERT_EQ(psx_menu_set_provider(&kFake), 1);
    // Expects a refusal with no output, no provider in use and no attach call. The caller changes
    // one condition at a time, so each refusal has one cause.
    const auto tries = [](const char *why) {
        ::testing::internal::CaptureStdout();
        morvek_overlay_setup("/opt/game/psx-runtime");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << why;
        EXPECT_EQ(g_ovl, nullptr) << why;
        EXPECT_EQ(s_fake.attaches, 0) << why;
    };
    tries("the software renderer");
    g_gl_active = 1;
    g_headless = true;
    tries("headless");
    g_headless = false;
    g_headless_opengl = true;
    tries("headless OpenGL");
    g_headless_opengl = false;
    // A value that begins with "0" switches the overlay off, whatever follows.
    for (const char *v : {"0", "0x", "00"}) {
        setenv("PSX_OVERLAY", v, 1);
        tries(v);
    }
    setenv("PSX_OVERLAY", "1", 1);
    s_fake.attach_result = 0;
    ::testing::internal::CaptureStdout();
    morvek_overlay_setup("/opt/game/psx-runtime");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ""); // a failed attach prints nothing
    EXPECT_EQ(s_fake.attaches, 1);
    EXPECT_EQ(g_ovl, nullptr);
    EXPECT_EQ(psx_runtime_menu_open(), 1); // the fallback menu stays
    psx_runtime_menu_close();

    s_fake.attach_result = 1;
    ::testing::internal::CaptureStdout();
    morvek_overlay_setup("/opt/game/psx-runtime");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "velkaroth: in-game menu ready (fake-menu)\n");
    EXPECT_EQ(g_ovl, &kFake);
    EXPECT_EQ(s_fake.host, mh_table());
    EXPECT_EQ(mh_table()->default_provider, 0);
    // The program's folder as start-up finds it (the running program's), not argv[0]'s.
    EXPECT_EQ(std::string(mh_table()->assets_dir),
              (exe_dir_from_argv("/opt/game/psx-runtime") / "assets").string());
    EXPECT_EQ(psx_runtime_menu_open(), 0);         // disabled while the provider serves
    morvek_overlay_setup("/opt/game/psx-runtime"); // already on: nothing
    // One failed and one successful attempt; the repeated set-up added none.
    EXPECT_EQ(s_fake.attaches, 2);

    // Teardown: pause popped, capture cleared, detached, fallback back.
    psx_host_set_ui_capture(1);
    // Builds by hand the state of an overlay that holds the pause: one push, the held flag and the
    // wanted flag. Teardown must undo all three, and the depth returning to 0 shows that the push
    // was popped.
    ASSERT_EQ(psx_host_pause_push("overlay"), 1);
    g_ovl_pause_held = 1;
    g_ovl_pause_wanted = 1;
    morvek_overlay_teardown();
    EXPECT_EQ(s_fake.detaches, 1);
    EXPECT_EQ(g_ovl, nullptr);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
    EXPECT_EQ(g_ovl_pause_wanted.load(), 0);
    EXPECT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_close();
    morvek_overlay_teardown(); // twice: nothing
    EXPECT_EQ(s_fake.detaches, 1);
}

TEST_F(MenuHost, DebugFragmentInThePartsOrder) {
    const char *const order[] = {
        "provider",   "attached",    "default_selection",   "open",       "paused",        "pause_depth",
        "ui_capture", "netplay",     "internal_resolution", "fullscreen", "render_thread", "frame_generation",
        "disc_count", "disc_mounted"};
    // Needs ordered_json, which keeps the order of the text; the plain json type sorts its keys
    // and would hide a wrong order.
    auto keys = [](const nlohmann::ordered_json &j) {
        std::vector<std::string> k;
        for (auto it = j.begin(); it != j.end(); ++it)
            k.push_back(it.key());
        return k;
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(json());
    EXPECT_EQ(keys(j), std::vector<std::string>(std::begin(order), std::end(order)));
    EXPECT_EQ(j["provider"], "");
    EXPECT_EQ(j["attached"], 0);
    EXPECT_EQ(j["open"], 0);
    EXPECT_EQ(j["disc_count"], 2);
    EXPECT_EQ(j["disc_mounted"], 1);

    attach_fake();
    s_fake.open = 1;
    j = nlohmann::ordered_json::parse(json());
    EXPECT_EQ(j["provider"], "fake-menu");
    EXPECT_EQ(j["attached"], 1);
    EXPECT_EQ(j["open"], 1);
    EXPECT_EQ(j["default_selection"], 0);

    // A short buffer holds what fits, terminated; the length is the whole fragment's.
    char whole[768], small[16];
    const int n = psx_debug_menu_host_json(whole, sizeof whole);
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(psx_debug_menu_host_json(small, sizeof small), n);
    // 15 characters and the terminator fill the 16 bytes.
    EXPECT_EQ(std::string(small), std::string(whole, sizeof small - 1));
    // A null buffer of size 0 only measures.
    EXPECT_EQ(psx_debug_menu_host_json(nullptr, 0), n);
}

// The Game menu's items post their slot values; driven by the menu's own input actions.
class MenuHostPosts : public MenuHost {
  protected:
    void SetUp() override {
        MenuHost::SetUp();
        // Attached directly to the host's table, not through the set-up, and these tests never run
        // the service, so a post stays in its slot until the test reads it.
        ASSERT_EQ(vux_psx::p_attach(nullptr, nullptr, nullptr, mh_table()), 1);
    }
    void TearDown() override {
        vux_psx::p_detach(nullptr);
        MenuHost::TearDown();
    }
    static void keys(std::initializer_list<int> actions) {
        for (int a : actions)
            morvek_ui_psx_menu_input(a);
    }
    // The row on the page now shown, or -1 if the key isn't there. It takes the menu's lock, so a
    // test that already holds it must not call this. Entries without an item are passed over.
    static int row_of(const char *key) {
        std::lock_guard<std::mutex> lock(vux_psx::lock());
        MorvekRuntimeUi *ui = vux_psx::model();
        for (int r = 0; r < morvek_runtime_ui_page_entry_count(ui); ++r) {
            char name[64];
            const MorvekRuntimeUiItem *item = morvek_runtime_ui_page_entry(ui, r, name, sizeof name);
            if (item && std::strcmp(item->key, key) == 0) return r;
        }
        return -1;
    }
    static const char *status() {
        std::lock_guard<std::mutex> lock(vux_psx::lock());
        return runtime_ui_status(vux_psx::model(), nullptr, nullptr);
    }
    // The values 0 to 6 are passed unchanged to morvek_ui_psx_menu_input(), so their order is part
    // of the meaning.
    enum { Menu, Back, Up, Down, Left, Right, Confirm };
};

TEST_F(MenuHostPosts, SectionsAndTheirItemsInOrder) {
    std::lock_guard<std::mutex> lock(vux_psx::lock());
    MorvekRuntimeUi *ui = vux_psx::model();
    // The first string of each list is the section's name, the rest are its item keys in order.
    // The key sequences of the tests below count their Down presses from this order.
    const std::vector<std::vector<std::string>> want = {
        {"Display", "display.fullscreen"},
        {"System", "system.resume", "system.pause_in_menu", "system.return_to_launcher", "system.quit"},
        {"Graphics", "graphics.render_thread"},
        {"Disc", "media.disc", "media.insert"}};
    ASSERT_EQ(runtime_ui_section_count(ui), 4);
    for (int s = 0; s < 4; ++s) {
        std::vector<std::string> got = {runtime_ui_section_name(ui, s)};
        for (int i = 0; i < morvek_runtime_ui_section_item_count(ui, s); ++i)
            got.push_back(morvek_runtime_ui_section_item(ui, s, i)->key);
        EXPECT_EQ(got, want[s]);
    }
}

TEST_F(MenuHostPosts, QuitNeedsTwoConfirmsThenPostsOne) {
    // Opens the menu, moves from Display to System and enters it. Three more Downs lead from row 0
    // to the quit item in row 3.
    keys({Menu, Down, Confirm});
    ASSERT_EQ(row_of("system.quit"), 3);
    keys({Down, Down, Down, Confirm});
    EXPECT_STREQ(status(), "Press again to quit");
    EXPECT_EQ(g_ovl_exit.load(), 0);
    keys({Confirm});
    // Slot 1 is exit kind 0. The first Confirm only armed the item, and the second also closes the
    // menu.
    EXPECT_EQ(g_ovl_exit.load(), 1);
    EXPECT_EQ(vux_psx::p_is_open(nullptr), 0);
}

TEST_F(MenuHostPosts, ReturnToLauncherPostsTwo) {
    // Row 2 of System, with the same double Confirm as quitting; slot 2 is exit kind 1.
    keys({Menu, Down, Confirm, Down, Down, Confirm, Confirm});
    EXPECT_EQ(g_ovl_exit.load(), 2);
    EXPECT_EQ(vux_psx::p_is_open(nullptr), 0);
}

TEST_F(MenuHostPosts, RenderThreadChangeRelaunchesOnClose) {
    keys({Menu, Down, Down, Confirm, Confirm}); // Graphics > Render thread flips
    EXPECT_STREQ(status(), "Applies after a quick restart on close");
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        EXPECT_TRUE(g_ovl_video_pending);
        EXPECT_EQ(g_ovl_video_post.render_thread, 1);
    }
    // The setting is posted at once but the relaunch waits for the menu to close, where exit kind
    // 2 gives slot 3.
    EXPECT_EQ(g_ovl_exit.load(), 0);
    keys({Menu});
    EXPECT_EQ(g_ovl_exit.load(), 3);
}

TEST_F(MenuHostPosts, InsertDiscPostsTheSelectedDisc) {
    keys({Menu});
    EXPECT_STREQ(runtime_ui_subtitle(vux_psx::model()), "Mounted: Disc 1");
    // Three Downs reach Disc, Confirm enters it, Right steps the selection from disc 1 to 2, and
    // Down with Confirm runs the insert item.
    keys({Down, Down, Down, Confirm, Right, Down, Confirm});
    EXPECT_EQ(g_ovl_disc_req.load(), 2);
    EXPECT_EQ(vux_psx::p_is_open(nullptr), 0);

    // Under network play the disc items are greyed and cannot run.
    g_ovl_disc_req = 0;
    s_netplay = 1;
    mh_refresh_snapshot();
    keys({Menu});
    EXPECT_STREQ(status(), "Online: the game keeps running"); // the pause was refused
    keys({Down, Down, Down, Confirm, Down, Confirm});
    EXPECT_EQ(g_ovl_disc_req.load(), 0);
}

TEST_F(MenuHostPosts, PauseInMenuHoldsWhileOpen) {
    keys({Menu});
    EXPECT_EQ(g_ovl_pause_wanted.load(), 1);
    keys({Down, Confirm, Down, Confirm}); // Pause in menu off: released at once
    EXPECT_EQ(g_ovl_pause_wanted.load(), 0);
    keys({Confirm}); // on again while open: held at once
    EXPECT_EQ(g_ovl_pause_wanted.load(), 1);
    keys({Menu});
    EXPECT_EQ(g_ovl_pause_wanted.load(), 0);
    // The setting outlives closing: it was last switched on, so reopening holds the pause again.
    keys({Menu});
    EXPECT_EQ(g_ovl_pause_wanted.load(), 1);
    keys({Menu});
    EXPECT_EQ(g_ovl_pause_wanted.load(), 0);
}

TEST_F(MenuHostPosts, OneDiscRefusedAsTheDefaultProvider) {
    // SetUp has already attached the menu, so it is detached before the roster changes and other
    // tables are tried.
    vux_psx::p_detach(nullptr);
    roster({kDisc1});
    static PsxMenuHost h; // the provider keeps the pointer until it detaches
    // A copy, so the version and the default flag can be changed without touching the host's own
    // table.
    h = *mh_table();
    h.default_provider = 1;
    EXPECT_EQ(vux_psx::p_attach(nullptr, nullptr, nullptr, &h), 0);
    h.version = 2;
    EXPECT_EQ(vux_psx::p_attach(nullptr, nullptr, nullptr, &h), 0);
    EXPECT_EQ(vux_psx::p_attach(nullptr, nullptr, nullptr, nullptr), 0);
    h.version = 1;
    h.default_provider = 0; // chosen on purpose: attaches with the render-thread item alone
    ASSERT_EQ(vux_psx::p_attach(nullptr, nullptr, nullptr, &h), 1);
    std::lock_guard<std::mutex> lock(vux_psx::lock());
    // One fewer than with two discs: the Disc section is gone.
    EXPECT_EQ(runtime_ui_section_count(vux_psx::model()), 3);
}

} // namespace
