// Plugin activation and the hooks that run with the game: what activation calls with and without
// a plan, a throwing activation callback failing the session, sound blocks through the SPU passing
// each plan plugin in turn, vblanks, the disc-change poll's conditions and the vsync warning.
#include "runtime_fixture.h"

#include <functional>
#include <stdexcept>

#include "../../runtime/core/cycles_internal.h"
#include "core/cycles.h"
#include "debug.h"
#include "spu.h"

namespace {

using namespace VelkarothV4;
using modrt::SessionTest;

// What each test plugin does; empty: nothing.
std::map<std::string, std::function<void()>> g_activation, g_vblank;
std::map<std::string, std::function<void(int16_t *, uint32_t)>> g_pcm;
std::vector<std::string> g_calls;

class Activation : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Refused when an earlier test registered them already; the registry tests may clear them.
        for (const std::string id : {"act.a", "act.b"}) {
            mod_register_activation_plugin(id, [id] {
                g_calls.push_back("activate " + id + " as " + plugin_of());
                if (g_activation[id]) g_activation[id]();
            });
            mod_register_session_reset_plugin(id, [id] { g_calls.push_back("reset " + id + plugin_of()); });
            mod_register_vblank_plugin(id, [id] {
                g_calls.push_back("vblank " + id);
                if (g_vblank[id]) g_vblank[id]();
            });
            mod_register_pcm_plugin(id, [id](int16_t *s, uint32_t n) {
                if (g_pcm[id]) g_pcm[id](s, n);
            });
        }
        g_calls.clear();
        ASSERT_TRUE(init()) << error_;
    }
    void TearDown() override {
        g_activation.clear();
        g_vblank.clear();
        g_pcm.clear();
        spu_set_pcm_overlay(nullptr);
        fntrace_restore_game_started(0);
        SessionTest::TearDown();
    }
    static std::string plugin_of() {
        const ModResolution::Plugin *p = state().callback_context.plugin;
        return p ? p->package + "/" + p->feature : "";
    }
    // An installed plan running b before a, each in a package of its own.
    void install_b_then_a() {
        ModResolution r = plan();
        r.plugins = {{"act.b", "pkg.b", "fb"}, {"act.a", "pkg.a", "fa"}};
        ASSERT_TRUE(install(std::move(r))) << error_;
        g_calls.clear();
    }
    // One 64-frame block through the SPU with the sound off, as both channels of every frame.
    static std::vector<uint32_t> spu_block() {
        spu_init();
        spu_output_flush();
        psx_cycle_count = 1000000;
        spu_catch_up();
        psx_cycle_count += 64 * SPU_FRAME_CYCLES;
        spu_catch_up();
        std::vector<uint32_t> out(spu_output_available());
        out.resize(spu_output_pop(out.data(), uint32_t(out.size())));
        return out;
    }
};

// Without a plan every session reset still runs (outside any plugin's scope) and nothing is
// activated; with one, activation runs in plan order, each callback as its own plugin.
TEST_F(Activation, ActivatesThePlanInOrderAndResetsEverySession) {
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset act.a", "reset act.b"}));
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);

    install_b_then_a();
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset act.a", "reset act.b", "activate act.b as pkg.b/fb",
                                                 "activate act.a as pkg.a/fa"}));
    EXPECT_EQ(state().callback_context.plugin, nullptr);
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
}

// A throwing activation fails the session with the exception's text: the plugins after it are not
// activated, the plan is no longer ok, so no sound or vblank hook runs; the next plan starts clean.
TEST_F(Activation, AThrowingActivationFailsTheSession) {
    install_b_then_a();
    g_activation["act.b"] = [] { throw std::runtime_error("no texture folder"); };
    g_pcm["act.a"] = [](int16_t *s, uint32_t n) { std::fill(s, s + 2 * n, int16_t(5)); };
    mod_runtime_activate_plugins();
    ASSERT_NE(mod_runtime_activation_error(), nullptr);
    EXPECT_STREQ(mod_runtime_activation_error(), "no texture folder");
    EXPECT_EQ(state().last_error, "no texture folder");
    EXPECT_EQ(g_calls.back(), "activate act.b as pkg.b/fb");
    EXPECT_EQ(state().callback_context.plugin, nullptr);
    EXPECT_FALSE(state().activating);
    for (const uint32_t frame : spu_block())
        EXPECT_EQ(frame, 0u);
    g_calls.clear();
    mod_runtime_on_vblank();
    EXPECT_TRUE(g_calls.empty());

    g_activation.clear();
    install_b_then_a();
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
}

// Every SPU block goes through the plan's sound callbacks in plan order, each seeing the block as
// the one before it left it; a plan without them leaves the SPU's output as it was.
TEST_F(Activation, SoundBlocksPassThePlanPluginsInOrder) {
    install_b_then_a();
    g_pcm["act.b"] = [](int16_t *s, uint32_t n) { std::fill(s, s + 2 * n, int16_t(7)); };
    g_pcm["act.a"] = [](int16_t *s, uint32_t n) {
        for (uint32_t i = 0; i < 2 * n; ++i)
            s[i] = int16_t(s[i] * 3 + 1);
    };
    mod_runtime_activate_plugins();
    const std::vector<uint32_t> block = spu_block();
    ASSERT_EQ(block.size(), 64u);
    for (const uint32_t frame : block)
        EXPECT_EQ(frame, 22u | 22u << 16);

    // Another plan drops the sound hooks with the tables of the old one.
    ASSERT_TRUE(install(plan('b'))) << error_;
    mod_runtime_activate_plugins();
    for (const uint32_t frame : spu_block())
        EXPECT_EQ(frame, 0u);
}

// Vblanks are counted always and reach the plan's plugins in plan order, never in a network-play
// plan; the disc-change poll asks the provider only once the game has started, as its owner.
TEST_F(Activation, VblanksAndDiscRequestsFollowThePlan) {
    install_b_then_a();
    static std::string s_asker;
    g_activation["act.a"] = [] {
        psx_mod_set_disc_request_provider([](i32 *disc) {
            s_asker = plugin_of();
            *disc = 2;
            return 1;
        });
    };
    mod_runtime_activate_plugins();
    g_calls.clear();
    const uint64_t before = g_mod_vblanks;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, before + 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"vblank act.b", "vblank act.a"}));

    int disc = 9;
    EXPECT_EQ(mod_runtime_disc_request(&disc), 0);
    EXPECT_EQ(disc, 0);
    EXPECT_EQ(mod_runtime_disc_request(nullptr), 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_mod_game_started(), 1);
    EXPECT_EQ(mod_runtime_disc_request(&disc), 1);
    EXPECT_EQ(disc, 2);
    EXPECT_EQ(s_asker, "pkg.a/fa");

    mod_runtime_set_netplay_plan_for_test(true);
    g_calls.clear();
    mod_runtime_on_vblank();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_mod_vblanks, before + 2);
    EXPECT_EQ(mod_runtime_disc_request(&disc), 0);
    EXPECT_EQ(disc, 0);
    mod_runtime_set_netplay_plan_for_test(false);

    // A new activation drops the provider until a plugin registers it again.
    g_activation.clear();
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_disc_request(&disc), 0);
}

// A plugin forcing vsync off without saying so in its manifest is named once per process, however
// often it does it; the call outside any plugin says nothing.
TEST_F(Activation, TheVsyncWarningShowsOncePerFeature) {
    install_b_then_a();
    g_activation["act.a"] = [] {
        mod_runtime_note_vsync_forced_off();
        mod_runtime_note_vsync_forced_off();
    };
    testing::internal::CaptureStdout();
    mod_runtime_note_vsync_forced_off();
    mod_runtime_activate_plugins();
    mod_runtime_activate_plugins();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        out, "velkaroth: mod pkg.a/fa forces vsync off but its manifest does not declare [[feature]] vsync = "
             "\"off\"; the launcher can show that only from now on, not before the first session\n");
}

} // namespace
